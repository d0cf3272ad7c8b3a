import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import type { HostWorkers } from '@/api'
import { HOST_POLL_MS, formatElapsed, merge, programState, useHostWorkers } from '@/composables/useHostWorkers'

const worker = (over: Partial<HostWorkers['workers'][number]>) => ({
  code: 'c1',
  pid: '',
  running: false,
  since: 0,
  enabled: false,
  message: '',
  lastLine: '',
  ...over,
})
const reachable = (...workers: HostWorkers['workers']): HostWorkers => ({ reachable: true, message: '', workers })

describe('a card\'s program line', () => {
  const now = 1_765_800_000
  const view = (answer: HostWorkers | null) => (answer === null ? null : merge(null, answer))
  it.each<[string, HostWorkers | null, boolean, { kind: string; word: string; text: string }]>([
    ['not read yet', null, true, { kind: 'unknown', word: '读取中', text: '' }],
    ['host unreachable', { reachable: false, message: 'dial tcp fail', workers: [] }, true, { kind: 'unloaded', word: '未加载', text: '内核未连接' }],
    ['unknown to the host', reachable(worker({ code: 'other' })), false, { kind: 'unloaded', word: '未加载', text: '' }],
    [
      'running, with its figures',
      reachable(worker({ running: true, pid: '42', since: now - 3725, enabled: true, restarts: 2, cpu: 12.34, memory: 5 * 1024 * 1024 })),
      true,
      { kind: 'running', word: '运行中', text: 'PID 42 · 已运行 1小时2分 · 重启 2 次 · CPU 12.3% · 内存 5.0 MB' },
    ],
    [
      'waiting to restart',
      reachable(worker({ enabled: true, message: 'exit status 3', phase: 'pausing', retryAt: now + 4, restarts: 1 })),
      true,
      { kind: 'waiting', word: '等待重启', text: 'exit status 3 · 4 秒后重启 · 已重启 1 次' },
    ],
    [
      'given up: the reason stays',
      reachable(worker({ enabled: true, phase: 'given up', givenUp: true, lastExit: 'exec x: No such file or directory' })),
      true,
      { kind: 'gaveup', word: '已放弃', text: 'exec x: No such file or directory · 连续失败，不再重启' },
    ],
    ['ended, its log said why', reachable(worker({ enabled: true, lastLine: 'bind: port out of range' })), true, { kind: 'exited', word: '已退出', text: 'bind: port out of range' }],
    ['switched off', reachable(worker({})), false, { kind: 'stopped', word: '已停止', text: '' }],
    // Switched on here, not yet taken by the host: the last run's end is not shown as news.
    ['just switched on', reachable(worker({ lastLine: 'old news' })), true, { kind: 'starting', word: '启动中', text: '' }],
  ])('%s', (_, answer, on, expected) => {
    expect(programState(view(answer), 'c1', on, now)).toMatchObject(expected)
  })
})

describe('a card\'s health word', () => {
  const now = 1_765_800_000
  const running = { running: true, pid: '42', since: now - 5 }
  it.each<[string, Partial<HostWorkers['workers'][number]>, number, { kind: string; word: string } | undefined, string]>([
    ['no check', running, 0, undefined, ''],
    ['not checked yet', { ...running, health: 'starting' }, 0, { kind: 'starting', word: '待检查' }, '启动后尚未检查'],
    ['passing', { ...running, health: 'healthy' }, now - 3, { kind: 'healthy', word: '健康' }, '检查于'],
    [
      'failing, with the reason',
      { ...running, health: 'unhealthy', healthReason: 'health check failed: connect 127.0.0.1:6000: Connection refused' },
      now - 3,
      { kind: 'unhealthy', word: '异常' },
      'health check failed: connect 127.0.0.1:6000: Connection refused（检查于',
    ],
    ['not running: no verdict', { health: 'unhealthy', enabled: true }, 0, undefined, ''],
  ])('%s', (_, over, checkedAt, expected, detail) => {
    const view = merge(null, { ...reachable(worker(over)), figures: { c1: { cpu: 0, memory: 0, healthAt: checkedAt } } })
    const health = programState(view, 'c1', true, now).health
    if (!expected) return expect(health).toBeUndefined()
    expect(health).toMatchObject(expected)
    expect(health?.detail).toContain(detail)
  })
})

describe('the switch as the host reports it', () => {
  it('follows the host, but not a read begun before this page set the switch', async () => {
    const { hostSwitch, noteSwitched } = await import('@/composables/useHostWorkers')
    const at = Date.now()
    const read = (enabled: boolean, readAt: number) => merge(null, reachable(worker({ code: 'sw', enabled })), readAt)
    expect(hostSwitch(read(true, at), 'sw')).toBe(1)
    expect(hostSwitch(read(false, at), 'sw')).toBe(2)
    expect(hostSwitch(read(true, at), 'missing')).toBeUndefined()
    expect(hostSwitch(merge(null, { reachable: false, message: 'x', workers: [] }, at), 'sw')).toBeUndefined()
    noteSwitched('sw')
    expect(hostSwitch(read(true, at - 1000), 'sw')).toBeUndefined()
    expect(hostSwitch(read(false, Date.now() + 1), 'sw')).toBe(2)
  })
})

describe('folding answers in', () => {
  it('keeps what did not change, drops what went, and takes figures for the cards on screen only', () => {
    const first = merge(null, { ...reachable(worker({ code: 'a' }), worker({ code: 'b' })), epoch: 'e', generation: 1, full: true })
    const next = merge(first, {
      ...reachable(worker({ code: 'b', running: true, pid: '7' })),
      epoch: 'e',
      generation: 2,
      full: false,
      removed: ['a'],
      figures: { b: { cpu: 1, memory: 2 } },
    })
    expect([...next.workers.keys()]).toEqual(['b'])
    expect(next.workers.get('b')?.pid).toBe('7')
    expect(next.figures.get('b')).toEqual({ cpu: 1, memory: 2 })
    // A full answer starts over.
    expect([...merge(next, { ...reachable(worker({ code: 'c' })), epoch: 'f', generation: 1, full: true }).workers.keys()]).toEqual(['c'])
    // An unreachable host keeps the last list but no figures.
    const gone = merge(next, { reachable: false, message: 'x', workers: [] })
    expect(gone.reachable).toBe(false)
    expect(gone.figures.size).toBe(0)
  })

  it.each([
    [5, '5秒'],
    [125, '2分5秒'],
    [7260, '2小时1分'],
    [90000, '1天1小时'],
  ])('%i seconds read as %s', (s, text) => expect(formatElapsed(s)).toBe(text))
})

describe('reading the program states', () => {
  let visibility: DocumentVisibilityState = 'visible'
  const ServiceWorkers = vi.fn(() => Promise.resolve(reachable()))

  beforeEach(() => {
    vi.useFakeTimers()
    visibility = 'visible'
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility })
    window.tarnik = { components: { Service: { ServiceWorkers } } }
  })
  afterEach(() => {
    vi.useRealTimers()
    delete window.tarnik
    vi.clearAllMocks()
  })

  const View = defineComponent({
    setup() {
      useHostWorkers()
      return () => h('div')
    },
  })

  it('reads at once, then every few seconds, and not while the page is hidden', async () => {
    const view = mount(View)
    await vi.advanceTimersByTimeAsync(0)
    expect(ServiceWorkers).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(HOST_POLL_MS)
    expect(ServiceWorkers).toHaveBeenCalledTimes(2)

    visibility = 'hidden'
    document.dispatchEvent(new Event('visibilitychange'))
    await vi.advanceTimersByTimeAsync(HOST_POLL_MS * 5)
    expect(ServiceWorkers).toHaveBeenCalledTimes(2)

    // Shown again: read at once, and the rhythm resumes.
    visibility = 'visible'
    document.dispatchEvent(new Event('visibilitychange'))
    await vi.advanceTimersByTimeAsync(0)
    expect(ServiceWorkers).toHaveBeenCalledTimes(3)
    await vi.advanceTimersByTimeAsync(HOST_POLL_MS)
    expect(ServiceWorkers).toHaveBeenCalledTimes(4)

    // Nothing is read once no view uses it.
    view.unmount()
    await vi.advanceTimersByTimeAsync(HOST_POLL_MS * 5)
    expect(ServiceWorkers).toHaveBeenCalledTimes(4)
  })
})
