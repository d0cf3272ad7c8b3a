import { describe, expect, it } from 'vitest'
import Schema from 'async-validator'
import type { FormRules } from 'naive-ui'
import type { TunnelClientKind } from '@/api'
import {
  localAddress,
  serverUrl,
  tunnelClientCreateRequest,
  tunnelClientDefaults,
  tunnelClientFromItem,
  tunnelClientOptionalRules,
  tunnelClientRules,
  tunnelClientUpdateRequest,
  type TunnelClientForm,
} from '@/forms/tunnelClient'
import { LOCAL_ADDRESS_MESSAGE, PORT_MESSAGE, SERVER_ADDRESS_MESSAGE } from '@/forms/rules'
import {
  workerCreateRequest,
  workerDefaults,
  workerRules,
  workerUpdateRequest,
  type WorkerForm,
} from '@/forms/worker'

// The form component validates with async-validator; it warns on the console by default.
Schema.warning = () => undefined

// The messages of the fields that fail, checked the way the form component does.
async function failing(rules: FormRules, values: object): Promise<Record<string, string>> {
  try {
    await new Schema(rules as ConstructorParameters<typeof Schema>[0]).validate(values)
    return {}
  } catch (error) {
    const { fields } = error as { fields: Record<string, { message: string }[]> }
    return Object.fromEntries(Object.entries(fields).map(([field, errors]) => [field, errors[0].message]))
  }
}

const site = { title: 'T', defaultAddress: 'tunnel.example:443', defaultTls: 2 }

const filled: TunnelClientForm = {
  code: 'c-1',
  name: 'home',
  key: 'k-1',
  address: 'srv:443',
  tls: 1,
  bindIp: '',
  bindPort: '8080',
}

describe('tunnel-client forms', () => {
  it('start a new entry from the site settings', () => {
    expect(tunnelClientDefaults(site)).toEqual({
      code: '',
      name: '',
      key: '',
      address: 'tunnel.example:443',
      tls: 2,
      bindIp: '',
      bindPort: '',
    })
  })

  it.each<[TunnelClientKind, Partial<TunnelClientForm>, Record<string, string>]>([
    ['Client', {}, {}],
    ['Tunnel', {}, {}],
    ['Client', { bindPort: '' }, {}],
    ['Tunnel', { bindPort: '' }, { bindPort: '请输入本地端口' }],
    ['P2P', { bindPort: '' }, { bindPort: '请输入本地端口' }],
    ['P2P', { bindIp: '' }, {}],
    ['Client', { name: '', key: '', address: '' }, { name: '请输入备注名称', key: '请输入密钥', address: '请输入服务器地址' }],
    ['Tunnel', { name: '' }, { name: '请输入备注名称' }],
    ['Tunnel', { bindPort: '0' }, { bindPort: PORT_MESSAGE }],
    ['Tunnel', { bindPort: '70000' }, { bindPort: PORT_MESSAGE }],
    ['P2P', { bindPort: '80a' }, { bindPort: PORT_MESSAGE }],
    ['Tunnel', { bindPort: '65535' }, {}],
    ['P2P', { bindPort: '1' }, {}],
    ['Client', { address: 'wss://srv:443' }, { address: SERVER_ADDRESS_MESSAGE }],
    ['Client', { address: 'srv:0' }, { address: SERVER_ADDRESS_MESSAGE }],
    ['Client', { address: 'srv 1' }, { address: SERVER_ADDRESS_MESSAGE }],
    ['Client', { address: 'tunnel.example.com' }, {}],
    ['Tunnel', { address: '[::1]:7000' }, {}],
    ['P2P', { address: '10.0.0.1:65535' }, {}],
  ])('%s with %o fails on %o', async (kind, change, messages) => {
    expect(await failing(tunnelClientRules(kind), { ...filled, ...change })).toEqual(messages)
  })

  it.each<[TunnelClientKind, string, Record<string, string>]>([
    ['Tunnel', '', {}],
    ['Tunnel', '127.0.0.2', {}],
    ['P2P', '0.0.0.0', {}],
    ['Tunnel', '300.1.1.1', { bindIp: LOCAL_ADDRESS_MESSAGE }],
    ['P2P', 'localhost', { bindIp: LOCAL_ADDRESS_MESSAGE }],
    ['Client', 'anything', {}],
  ])('%s local address %j fails on %o', async (kind, bindIp, messages) => {
    expect(await failing(tunnelClientOptionalRules(kind), { ...filled, bindIp })).toEqual(messages)
  })

  it('check their fields on blur and on every input', () => {
    for (const rule of Object.values(tunnelClientRules('Tunnel'))) {
      expect(rule).toMatchObject({ required: true, trigger: ['blur', 'input'] })
    }
  })

  it.each<[TunnelClientKind, object, object]>([
    [
      'Client',
      { name: 'home', key: 'k-1', address: 'srv:443', tls: 1 },
      { code: 'c-1', name: 'home', key: 'k-1', address: 'srv:443', tls: 1 },
    ],
    [
      'Tunnel',
      { name: 'home', key: 'k-1', address: 'srv:443', tls: 1, bindIp: '', bindPort: '8080' },
      { code: 'c-1', name: 'home', key: 'k-1', address: 'srv:443', tls: 1, bindIp: '', bindPort: '8080' },
    ],
    [
      'P2P',
      { name: 'home', key: 'k-1', address: 'srv:443', tls: 1, bindIp: '', bindPort: '8080' },
      { code: 'c-1', name: 'home', key: 'k-1', address: 'srv:443', tls: 1, bindIp: '', bindPort: '8080' },
    ],
  ])('%s sends its own request records', (kind, create, update) => {
    expect(tunnelClientCreateRequest(kind, filled)).toEqual(create)
    expect(tunnelClientUpdateRequest(kind, filled)).toEqual(update)
  })

  it('edit a copy of the listed entry', () => {
    const item = { code: 'c-1', name: 'home', key: 'k', address: 'a', tls: 1, bindIp: '', bindPort: '1', status: 2 }
    const form = tunnelClientFromItem(item)
    form.name = 'changed'
    expect(item.name).toBe('home')
    expect(tunnelClientFromItem({ code: 'c', name: 'n', key: 'k', address: 'a', tls: 2, status: 1 })).toMatchObject({
      bindIp: '',
      bindPort: '',
    })
  })
})

describe('card lines', () => {
  it.each([
    [1, 'wss://srv:443'],
    [2, 'ws://srv:443'],
  ])('tls %i shows %s', (tls, text) => {
    expect(serverUrl({ address: 'srv:443', tls })).toBe(text)
  })

  it.each([
    ['', '8080', '127.0.0.1:8080'],
    ['0.0.0.0', '8080', '127.0.0.1:8080'],
    ['192.168.1.5', '22', '192.168.1.5:22'],
  ])('bind ip %o and port %s show %s', (bindIp, bindPort, text) => {
    expect(localAddress({ bindIp, bindPort })).toBe(text)
  })
})

describe('worker forms', () => {
  const form: WorkerForm = {
    code: 'w-1',
    name: 'web',
    binary: '/usr/bin/python3',
    dir: '',
    args: ' -m \n\n  http.server  \n',
    env: 'A=1\n B = 2 ',
    checkKind: '',
    checkTarget: 'left from another kind',
  }

  it('start empty', () => {
    expect(workerDefaults()).toEqual({
      code: '',
      name: '',
      binary: '',
      dir: '',
      args: '',
      env: '',
      checkKind: '',
      checkTarget: '',
    })
  })

  it('send the multi-line texts exactly as typed, and a target only with its check', () => {
    const create = {
      name: 'web',
      dir: '',
      binary: '/usr/bin/python3',
      args: form.args,
      env: form.env,
      checkKind: '',
      checkTarget: '',
    }
    expect(workerCreateRequest(form)).toEqual(create)
    expect(workerUpdateRequest(form)).toEqual({ code: 'w-1', ...create })
    expect(workerCreateRequest({ ...form, checkKind: 'tcp', checkTarget: '127.0.0.1:80' })).toMatchObject({
      checkKind: 'tcp',
      checkTarget: '127.0.0.1:80',
    })
  })

  it.each<[Partial<WorkerForm>, Record<string, string>]>([
    [{}, {}],
    [{ dir: '', args: '', env: '' }, {}],
    [{ name: '' }, { name: '请输入备注名称' }],
    [{ binary: '' }, { binary: '请输入可执行文件目录' }],
  ])('with %o fail on %o', async (change, messages) => {
    expect(await failing(workerRules, { ...form, ...change })).toEqual(messages)
  })
})
