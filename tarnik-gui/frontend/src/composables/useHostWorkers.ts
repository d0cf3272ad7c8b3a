// What core's host says of the programs it runs, read for the cards: after
// each switch and every few seconds, but only while the page is visible.
// Each read brings only what changed since the last, and the figures (CPU,
// memory) of the cards on screen; the page keeps the rest.
import { onMounted, onUnmounted, shallowRef } from 'vue'
import { Service, failureMessage, type HostFigures, type HostWorker, type HostWorkers } from '@/api'

/** How often the program states are read while the page is visible. */
export const HOST_POLL_MS = 4000

/** The state of a card's program; one word for each, the same everywhere. */
export type ProgramKind = 'running' | 'starting' | 'waiting' | 'gaveup' | 'exited' | 'stopped' | 'unloaded' | 'unknown'

/** The word shown for each state. */
export const PROGRAM_WORDS: Record<ProgramKind, string> = {
  running: '运行中',
  starting: '启动中',
  waiting: '等待重启',
  gaveup: '已放弃',
  exited: '已退出',
  stopped: '已停止',
  unloaded: '未加载',
  unknown: '读取中',
}

/** The health check's verdict on a running program. */
export type HealthKind = 'starting' | 'healthy' | 'unhealthy'

/** The word shown for each verdict. */
export const HEALTH_WORDS: Record<HealthKind, string> = {
  starting: '待检查',
  healthy: '健康',
  unhealthy: '异常',
}

/** The verdict beside a running program's state, with the reason and when it was checked. */
export interface HealthState {
  kind: HealthKind
  word: string
  detail: string
}

/** The card's line about its program, and how it looks. */
export interface ProgramState {
  kind: ProgramKind
  /** The state's word. */
  word: string
  /** What goes with it: figures for a running program, the reason for an ended one. */
  text: string
  /** The longer explanation (a tooltip). */
  detail: string
  /** The health check's verdict, for a running program that has a check. */
  health?: HealthState
}

/** What the page knows of the host: every worker, kept across reads. */
export interface HostView {
  reachable: boolean
  message: string
  workers: Map<string, HostWorker>
  figures: Map<string, HostFigures>
  /** When the read that brought this began (Date.now()); 0 when not known. */
  readAt: number
}

const pad = (n: number) => String(n).padStart(2, '0')

/** A start time as the host's own table shows it, in local time. */
export function formatSince(seconds: number): string {
  const d = new Date(seconds * 1000)
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
}

/** Elapsed time in words: "45秒", "3分12秒", "2小时5分", "3天4小时". */
export function formatElapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds))
  if (s < 60) return `${s}秒`
  if (s < 3600) return `${Math.floor(s / 60)}分${s % 60}秒`
  if (s < 86400) return `${Math.floor(s / 3600)}小时${Math.floor((s % 3600) / 60)}分`
  return `${Math.floor(s / 86400)}天${Math.floor((s % 86400) / 3600)}小时`
}

/** Bytes as "512 B", "1.5 KB", "12.3 MB", "1.20 GB". */
export function formatMemory(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`
}

function state(kind: ProgramKind, text = '', detail = ''): ProgramState {
  return { kind, word: PROGRAM_WORDS[kind], text, detail }
}

function healthState(health: string | undefined, reason = '', at = 0): HealthState | undefined {
  if (health !== 'starting' && health !== 'healthy' && health !== 'unhealthy') return undefined
  const when = at > 0 ? `检查于 ${formatSince(at)}` : '尚未检查'
  const detail = health === 'starting' ? '启动后尚未检查' : reason ? `${reason}（${when}）` : when
  return { kind: health, word: HEALTH_WORDS[health], detail }
}

/**
 * What a card says of its program, from what the page knows of the host
 * (null: not read yet); `now` in Unix seconds.
 */
export function programState(
  view: HostView | null,
  code: string,
  switchedOn: boolean,
  now = Date.now() / 1000,
): ProgramState {
  if (view === null) return state('unknown')
  if (!view.reachable) return state('unloaded', '内核未连接', view.message)
  const w = view.workers.get(code)
  if (!w) return state('unloaded', '', '内核中没有这个条目的进程')
  if (w.running) {
    const parts = [`PID ${w.pid}`]
    if (w.since > 0) parts.push(`已运行 ${formatElapsed(now - w.since)}`)
    if (w.restarts) parts.push(`重启 ${w.restarts} 次`)
    const figures = view.figures.get(code)
    if (figures) parts.push(`CPU ${figures.cpu.toFixed(1)}%`, `内存 ${formatMemory(figures.memory)}`)
    const running = state('running', parts.join(' · '), w.since > 0 ? `启动于 ${formatSince(w.since)}` : '')
    const health = healthState(w.health, w.healthReason, figures?.healthAt)
    return health ? { ...running, health } : running
  }
  // Switched on here, and the host has not taken it yet: the last run's end is not news.
  if (switchedOn && !w.enabled && !w.message && !w.givenUp) return state('starting')
  const reason = w.message || w.lastExit || w.lastLine || ''
  const when = w.lastExitAt ? `，于 ${formatSince(w.lastExitAt)}` : ''
  if (w.givenUp) return state('gaveup', reason ? `${reason} · 连续失败，不再重启` : '连续失败，不再重启', reason + when)
  if (w.phase === 'pausing' || w.phase === 'queued') {
    const left = w.retryAt ? Math.max(0, Math.ceil(w.retryAt - now)) : 0
    const parts = [reason, left > 0 ? `${left} 秒后重启` : '即将重启']
    if (w.restarts) parts.push(`已重启 ${w.restarts} 次`)
    return state('waiting', parts.filter(Boolean).join(' · '), reason + when)
  }
  if (switchedOn || w.enabled || w.message) return state('exited', reason, reason + when)
  return state('stopped')
}

const answer = shallowRef<HostView | null>(null)
// Where the last read left us, sent with the next so only changes come.
let epoch = ''
let since = 0
let visibleCodes: string[] = []
let users = 0
let timer: ReturnType<typeof setTimeout> | undefined
let reading: Promise<void> | null = null
let again = false

function visible() {
  return typeof document === 'undefined' || document.visibilityState === 'visible'
}

function schedule() {
  clearTimeout(timer)
  timer = undefined
  if (users > 0 && visible()) timer = setTimeout(() => void readNow(), HOST_POLL_MS)
}

/** Folds one answer into what the page knows; `readAt`: when its read began. */
export function merge(known: HostView | null, got: HostWorkers, readAt = 0): HostView {
  if (!got.reachable) {
    return { reachable: false, message: got.message, workers: known?.workers ?? new Map(), figures: new Map(), readAt }
  }
  // An answer to a read without a query is a whole list, as one with "full" is.
  const full = got.full ?? got.epoch === undefined
  const workers = full || !known ? new Map<string, HostWorker>() : new Map(known.workers)
  for (const w of got.workers) workers.set(w.code, w)
  for (const code of got.removed ?? []) workers.delete(code)
  const figures = new Map<string, HostFigures>()
  if (got.figures) for (const [code, f] of Object.entries(got.figures)) figures.set(code, f)
  else for (const w of got.workers) if (w.cpu !== undefined) figures.set(w.code, { cpu: w.cpu, memory: w.memory ?? 0 })
  return { reachable: true, message: '', workers, figures, readAt }
}

/** Reads the states now (a read already running is followed by one more). */
export function readNow(): Promise<void> {
  if (reading) {
    again = true
    return reading
  }
  reading = (async () => {
    const began = Date.now()
    try {
      // After a failed read, the next asks for everything again.
      const got = await Service.ServiceWorkers({ epoch, since: answer.value?.reachable ? since : 0, codes: visibleCodes })
      answer.value = merge(answer.value, got, began)
      if (got.reachable) {
        epoch = got.epoch ?? ''
        since = got.generation ?? 0
      }
    } catch (reason) {
      answer.value = merge(answer.value, { reachable: false, message: failureMessage(reason), workers: [] }, began)
    } finally {
      reading = null
      if (again) {
        again = false
        void readNow()
      } else {
        schedule()
      }
    }
  })()
  return reading
}

/** A read that begins after this call (one under way may have begun before what the caller just did). */
export async function readFresh(): Promise<void> {
  if (reading) await reading
  // Its end may have begun the next read already: that one began after this call.
  await readNow()
}

// When each switch was last set on this page: a read begun before that says nothing of it.
const switchedAt = new Map<string, number>()

/** Notes that the entry's switch was just set here. */
export function noteSwitched(code: string) {
  switchedAt.set(code, Date.now())
}

/**
 * The switch position the host reports for an entry (1 on, 2 off), or
 * undefined where it says nothing new: not reached, the entry not loaded, or
 * a read begun before this page last set that switch.
 */
export function hostSwitch(view: HostView | null, code: string): 1 | 2 | undefined {
  if (!view?.reachable) return undefined
  const w = view.workers.get(code)
  if (!w || view.readAt < (switchedAt.get(code) ?? 0)) return undefined
  return w.enabled ? 1 : 2
}

/** The cards on screen, whose figures the reads bring. */
export function showCodes(codes: string[]) {
  const before = visibleCodes
  visibleCodes = codes
  // Cards newly on screen get their figures at once rather than at the next read.
  if (users > 0 && codes.some((c) => !before.includes(c))) void readNow()
}

function onVisibility() {
  if (visible()) void readNow()
  else schedule()
}

/**
 * The host's answer, kept fresh while a view that uses it is mounted. With
 * `readOnMount` false the view asks for the first read itself (after its
 * list is drawn, so the two do not compete).
 */
export function useHostWorkers({ readOnMount = true } = {}) {
  onMounted(() => {
    users += 1
    if (users === 1) document.addEventListener('visibilitychange', onVisibility)
    if (readOnMount) void readNow()
  })
  onUnmounted(() => {
    users -= 1
    if (users === 0) {
      document.removeEventListener('visibilitychange', onVisibility)
      clearTimeout(timer)
      timer = undefined
    }
  })
  return { answer, readNow }
}
