// The only place that talks to the window shell: its bound objects under
// window.tarnik.components and its window operations under window.runtime.
import { ref } from 'vue'
import { describeFailure, isUnreachable } from './failures'
import type {
  AppConfigResp,
  BoundObject,
  ClientCreateReq,
  ClientItem,
  ClientUpdateReq,
  EntryApi,
  EntryKind,
  Flag,
  HostQuery,
  HostWorkers,
  LogPiece,
  P2PCreateReq,
  P2PItem,
  P2PUpdateReq,
  ServiceState,
  TunnelCreateReq,
  TunnelItem,
  TunnelUpdateReq,
  WorkerCreateReq,
  WorkerItem,
  WorkerUpdateReq,
} from './types'

export type * from './types'

type Operation = (...args: unknown[]) => unknown

/** False once a call found the backend gone; true again with the next answered call. */
export const backendReachable = ref(true)

declare global {
  interface Window {
    tarnik?: { components?: Partial<Record<string, Partial<Record<string, Operation>>>> }
    runtime?: Partial<Record<'WindowReload' | 'WindowMinimise' | 'Quit', () => unknown>>
  }
}

/**
 * Calls one bound operation. The binding is looked up at call time, and a
 * missing one rejects like any failed call, so a page opened outside the
 * shell stays usable.
 */
export function invoke<T>(object: BoundObject, operation: string, ...args: unknown[]): Promise<T> {
  const fn = window.tarnik?.components?.[object]?.[operation]
  if (typeof fn !== 'function') {
    return Promise.reject(new Error(`backend operation ${object}.${operation} is not available`))
  }
  let call: Promise<T>
  try {
    call = Promise.resolve(fn(...args) as T)
  } catch (error) {
    call = Promise.reject(error)
  }
  return call.then(
    (value) => {
      backendReachable.value = true
      return value
    },
    (reason) => {
      // A refusal is an answer too: the backend is there.
      backendReachable.value = !isUnreachable(reason)
      throw reason
    },
  )
}

export { BACKEND_UNREACHABLE, TOKEN_REFUSED, describeFailure, isUnreachable } from './failures'

/** The Chinese text to show for a rejected call (describeFailure without the system's own words). */
export function failureMessage(reason: unknown): string {
  return describeFailure(reason).text
}

export const App = {
  AppConfig: () => invoke<AppConfigResp>('App', 'AppConfig'),
}

export const Service = {
  ServiceStatus: () => invoke<ServiceState>('Service', 'ServiceStatus'),
  ServiceInstall: () => invoke<ServiceState>('Service', 'ServiceInstall'),
  ServiceUninstall: () => invoke<ServiceState>('Service', 'ServiceUninstall'),
  ServiceStart: () => invoke<ServiceState>('Service', 'ServiceStart'),
  ServiceStop: () => invoke<ServiceState>('Service', 'ServiceStop'),
  ServiceWorkers: (query?: HostQuery) =>
    query ? invoke<HostWorkers>('Service', 'ServiceWorkers', query) : invoke<HostWorkers>('Service', 'ServiceWorkers'),
}

export type ServiceOperation = Exclude<keyof typeof Service, 'ServiceWorkers'>

function entryApi<Item, CreateReq, UpdateReq>(kind: EntryKind): EntryApi<Item, CreateReq, UpdateReq> {
  return {
    list: () => invoke<Item[] | null>(kind, `${kind}List`),
    create: (req) => invoke<string>(kind, `${kind}Create`, req),
    update: (req) => invoke<string>(kind, `${kind}Update`, req),
    status: (code: string, status: Flag) => invoke<string>(kind, `${kind}Status`, code, status),
    remove: (code: string) => invoke<string>(kind, `${kind}Delete`, code),
    logger: (code: string, lines: number) => invoke<string>(kind, `${kind}Logger`, code, lines),
    restart: (code: string) => invoke<string>(kind, `${kind}Restart`, code),
    logTail: (code: string, lines: number, before: number) =>
      invoke<LogPiece | string>(kind, `${kind}LogTail`, code, lines, before),
    logAfter: (code: string, from: number) => invoke<LogPiece | string>(kind, `${kind}LogAfter`, code, from),
  }
}

export const Client = entryApi<ClientItem, ClientCreateReq, ClientUpdateReq>('Client')
export const Tunnel = entryApi<TunnelItem, TunnelCreateReq, TunnelUpdateReq>('Tunnel')
export const P2P = entryApi<P2PItem, P2PCreateReq, P2PUpdateReq>('P2P')
export const Worker = entryApi<WorkerItem, WorkerCreateReq, WorkerUpdateReq>('Worker')

function runtimeCall(name: 'WindowReload' | 'WindowMinimise' | 'Quit'): Promise<void> {
  const fn = window.runtime?.[name]
  if (typeof fn !== 'function') {
    return Promise.reject(new Error(`window operation ${name} is not available`))
  }
  try {
    return Promise.resolve(fn()).then(() => undefined)
  } catch (error) {
    return Promise.reject(error)
  }
}

/** Reloads the page; a plain browser reload when no shell is around. */
export function WindowReload(): Promise<void> {
  if (typeof window.runtime?.WindowReload !== 'function') {
    window.location.reload()
    return Promise.resolve()
  }
  return runtimeCall('WindowReload')
}

export const WindowMinimise = () => runtimeCall('WindowMinimise')
export const Quit = () => runtimeCall('Quit')
