// Records exchanged with the manager's bound objects, with their JSON member names.

/** On and off: TLS and an entry's switch are encoded as 1 (on) and 2 (off). */
export type Flag = 1 | 2

/** Supervisor state: 0 not installed or unreadable, 1 running, 2 stopped. */
export type ServiceState = number

export interface AppConfigResp {
  title: string
  defaultAddress: string
  defaultTls: number
}

export interface ClientItem {
  code: string
  name: string
  key: string
  address: string
  tls: number
  status: number
}

export interface ClientCreateReq {
  name: string
  key: string
  address: string
  tls: number
}

// The key of an entry is fixed at creation; it travels with the edited entry
// and the backend ignores it.
export interface ClientUpdateReq extends ClientCreateReq {
  code: string
}

export interface TunnelItem extends ClientItem {
  bindIp: string
  bindPort: string
}

export interface TunnelCreateReq extends ClientCreateReq {
  bindIp: string
  bindPort: string
}

export interface TunnelUpdateReq extends TunnelCreateReq {
  code: string
}

export type P2PItem = TunnelItem
export type P2PCreateReq = TunnelCreateReq
export type P2PUpdateReq = TunnelUpdateReq

export interface WorkerItem {
  code: string
  name: string
  dir: string
  binary: string
  args: string
  env: string
  status: number
}

export interface WorkerCreateReq {
  name: string
  dir: string
  binary: string
  args: string
  env: string
}

export interface WorkerUpdateReq extends WorkerCreateReq {
  code: string
}

/** The six operations every entry kind offers. Text results are "1" or a message. */
export interface EntryApi<Item, CreateReq, UpdateReq> {
  list(): Promise<Item[] | null>
  create(req: CreateReq): Promise<string>
  update(req: UpdateReq): Promise<string>
  status(code: string, status: Flag): Promise<string>
  remove(code: string): Promise<string>
  logger(code: string, lines: number): Promise<string>
}

export type EntryKind = 'Client' | 'Tunnel' | 'P2P' | 'Worker'
export type TunnelClientKind = Exclude<EntryKind, 'Worker'>

export type BoundObject = 'App' | 'Service' | EntryKind

/** One program as core's host reports it. */
export interface HostWorker {
  code: string
  pid: string
  /** The program is alive now. */
  running: boolean
  /** Unix seconds of its latest start; 0 when never started. */
  since: number
  enabled: boolean
  /** The last run failure, while the host waits to retry. */
  message: string
  /** The last line of its output log, for a program that is not running. */
  lastLine: string
}

/** The answer of ServiceWorkers: the host's workers, or why it could not be asked. */
export interface HostWorkers {
  reachable: boolean
  message: string
  workers: HostWorker[]
}
