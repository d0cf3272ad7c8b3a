// Form logic shared by the three tunnel-client kinds: Client, Tunnel and P2P.
import type { FormRules } from 'naive-ui'
import type {
  AppConfigResp,
  ClientCreateReq,
  ClientItem,
  ClientUpdateReq,
  TunnelClientKind,
  TunnelCreateReq,
  TunnelItem,
  TunnelUpdateReq,
} from '@/api'
import {
  LOCAL_ADDRESS_MESSAGE,
  PORT_MESSAGE,
  SERVER_ADDRESS_MESSAGE,
  isIPv4,
  isPort,
  isServerAddress,
  optionalChecked,
  required,
  requiredChecked,
} from './rules'

/** The values of the create and edit forms; `code` is empty while creating. */
export interface TunnelClientForm {
  code: string
  name: string
  key: string
  address: string
  tls: number
  bindIp: string
  bindPort: string
}

export type TunnelClientItem = ClientItem & Partial<Pick<TunnelItem, 'bindIp' | 'bindPort'>>

export interface KindTexts {
  createTitle: string
  updateTitle: string
  loggerTitle: string
}

export const tunnelClientTexts: Record<TunnelClientKind, KindTexts> = {
  Client: { createTitle: '新增客户端', updateTitle: '修改客户端', loggerTitle: '客户端日志' },
  Tunnel: { createTitle: '新增私有隧道', updateTitle: '修改私有隧道', loggerTitle: '私有隧道日志' },
  P2P: { createTitle: '新增P2P隧道', updateTitle: '修改P2P隧道', loggerTitle: 'P2P隧道日志' },
}

export const tlsOptions = [
  { label: '启用TLS', value: 1 },
  { label: '禁用TLS', value: 2 },
]

/** Tunnel and P2P visitors listen on a local address and port; a Client does not. */
export function hasBinding(kind: TunnelClientKind): boolean {
  return kind !== 'Client'
}

/** A fresh create form: empty texts, the server taken from the site settings. */
export function tunnelClientDefaults(site: AppConfigResp): TunnelClientForm {
  return {
    code: '',
    name: '',
    key: '',
    address: site.defaultAddress,
    tls: site.defaultTls,
    bindIp: '',
    bindPort: '',
  }
}

/** A copy of a listed entry for the edit form, so editing leaves the card alone. */
export function tunnelClientFromItem(item: TunnelClientItem): TunnelClientForm {
  return {
    code: item.code,
    name: item.name,
    key: item.key,
    address: item.address,
    tls: item.tls,
    bindIp: item.bindIp ?? '',
    bindPort: item.bindPort ?? '',
  }
}

export function tunnelClientRules(kind: TunnelClientKind): FormRules {
  const rules: FormRules = {
    name: required('请输入备注名称'),
    key: required('请输入密钥'),
    address: requiredChecked('请输入服务器地址', isServerAddress, SERVER_ADDRESS_MESSAGE),
  }
  if (hasBinding(kind)) rules.bindPort = requiredChecked('请输入本地端口', isPort, PORT_MESSAGE)
  return rules
}

/** Checks of the optional fields: a local address, when one is typed, is an IPv4 address. */
export function tunnelClientOptionalRules(kind: TunnelClientKind): FormRules {
  return hasBinding(kind) ? { bindIp: optionalChecked(isIPv4, LOCAL_ADDRESS_MESSAGE) } : {}
}

export function tunnelClientCreateRequest(
  kind: TunnelClientKind,
  form: TunnelClientForm,
): ClientCreateReq | TunnelCreateReq {
  const req: ClientCreateReq = {
    name: form.name,
    key: form.key,
    address: form.address,
    tls: form.tls,
  }
  return hasBinding(kind) ? { ...req, bindIp: form.bindIp, bindPort: form.bindPort } : req
}

export function tunnelClientUpdateRequest(
  kind: TunnelClientKind,
  form: TunnelClientForm,
): ClientUpdateReq | TunnelUpdateReq {
  return { code: form.code, ...tunnelClientCreateRequest(kind, form) }
}

/** The server as shown on a card: a secure scheme when TLS is on. */
export function serverUrl(item: Pick<ClientItem, 'address' | 'tls'>): string {
  return (item.tls === 1 ? 'wss://' : 'ws://') + item.address
}

/** The local listening address as shown on a card; "all addresses" reads as loopback. */
export function localAddress(item: Pick<TunnelItem, 'bindIp' | 'bindPort'>): string {
  const ip = item.bindIp === '' || item.bindIp === '0.0.0.0' ? '127.0.0.1' : item.bindIp
  return `${ip}:${item.bindPort}`
}
