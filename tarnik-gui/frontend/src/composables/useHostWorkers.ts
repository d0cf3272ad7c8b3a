// What core's host says of the programs it runs, read for the cards: after
// each switch and every few seconds, but only while the page is visible.
import { onMounted, onUnmounted, shallowRef } from 'vue'
import { Service, failureMessage, type HostWorker, type HostWorkers } from '@/api'

/** How often the program states are read while the page is visible. */
export const HOST_POLL_MS = 4000

/** The card's line about its program, and how it looks. */
export interface ProgramState {
  kind: 'running' | 'exited' | 'stopped' | 'unloaded' | 'unknown'
  text: string
  /** The longer explanation (a tooltip). */
  detail: string
}

const pad = (n: number) => String(n).padStart(2, '0')

/** A start time as the host's own table shows it, in local time. */
export function formatSince(seconds: number): string {
  const d = new Date(seconds * 1000)
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
}

/** What a card says of its program, from the host's answer (null: not read yet). */
export function programState(answer: HostWorkers | null, code: string, switchedOn: boolean): ProgramState {
  if (answer === null) return { kind: 'unknown', text: '读取运行状态…', detail: '' }
  if (!answer.reachable) {
    return { kind: 'unloaded', text: '未加载：内核未连接', detail: answer.message }
  }
  const w: HostWorker | undefined = answer.workers.find((x) => x.code === code)
  if (!w) return { kind: 'unloaded', text: '未加载', detail: '内核中没有这个条目的进程' }
  if (w.running) {
    const since = w.since > 0 ? formatSince(w.since) : ''
    return { kind: 'running', text: `运行中 PID ${w.pid}${since ? `，启动于 ${since}` : ''}`, detail: '' }
  }
  const message = w.message || w.lastLine
  if (switchedOn || w.enabled || w.message) {
    return { kind: 'exited', text: message ? `已退出：${message}` : '已退出', detail: message }
  }
  return { kind: 'stopped', text: '未运行', detail: '' }
}

const answer = shallowRef<HostWorkers | null>(null)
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

/** Reads the states now (a read already running is followed by one more). */
export function readNow(): Promise<void> {
  if (reading) {
    again = true
    return reading
  }
  reading = (async () => {
    try {
      answer.value = await Service.ServiceWorkers()
    } catch (reason) {
      answer.value = { reachable: false, message: failureMessage(reason), workers: [] }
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
