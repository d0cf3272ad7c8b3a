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
  /** The health check: "" (none), "tcp", "http" or "command". */
  checkKind: string
  /** host:port, an http:// address, or the command's program and arguments one per line. */
  checkTarget: string
  status: number
}

export interface WorkerCreateReq {
  name: string
  dir: string
  binary: string
  args: string
  env: string
  checkKind: string
  checkTarget: string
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
  /** Starts the entry's program again; "1" or why not. */
  restart(code: string): Promise<string>
  /** The last lines before offset `before` (-1: the end); a text when the entry is unknown. */
  logTail(code: string, lines: number, before: number): Promise<LogPiece | string>
  /** The whole lines after offset `from`. */
  logAfter(code: string, from: number): Promise<LogPiece | string>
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
  /** The worker's phase: "idle", "running", "pausing", "queued", "stopping" or "given up". */
  phase?: string
  /** Starts the worker made by itself after an end, since it was made. */
  restarts?: number
  /** How the last run ended ("exit status 3") or why it could not start; kept after giving up. */
  lastExit?: string
  /** Unix seconds of that end; 0 when none. */
  lastExitAt?: number
  givenUp?: boolean
  /** Unix seconds of the next start of a pausing worker; 0 when none comes. */
  retryAt?: number
  /** The health check's verdict on the running program: "" (no check), "starting", "healthy" or "unhealthy". */
  health?: string
  /** Why the last check failed; empty once one passes. */
  healthReason?: string
  /** The running program's share of one core, in %. */
  cpu?: number
  /** Its resident memory in bytes. */
  memory?: number
}

/** The figures that change on every read, sent only for the cards on screen. */
export interface HostFigures {
  cpu: number
  memory: number
  /** Unix seconds of the last health check; 0 when none. */
  healthAt?: number
}

/**
 * The answer of ServiceWorkers: the host's workers, or why it could not be
 * asked. Asked with a query, only what changed since the query's generation
 * (all of it when `full`), and the figures of the codes asked for.
 */
export interface HostWorkers {
  reachable: boolean
  message: string
  workers: HostWorker[]
  epoch?: string
  generation?: number
  full?: boolean
  removed?: string[]
  figures?: Record<string, HostFigures>
}

/** What the page sends ServiceWorkers: where its last read left it, and the cards it shows. */
export interface HostQuery {
  epoch: string
  since: number
  codes: string[]
}

/** A piece of an entry's output log and where it lies (byte offsets). */
export interface LogPiece {
  exists: boolean
  lines: string[]
  begin: number
  end: number
}
