import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import type { HostWorkers } from '@/api'
import { HOST_POLL_MS, formatSince, programState, useHostWorkers } from '@/composables/useHostWorkers'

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
  const since = 1_765_800_000
  it.each<[string, HostWorkers | null, boolean, { kind: string; text: string }]>([
    ['not read yet', null, true, { kind: 'unknown', text: '读取运行状态…' }],
    ['host unreachable', { reachable: false, message: 'dial tcp fail', workers: [] }, true, { kind: 'unloaded', text: '未加载：内核未连接' }],
    ['unknown to the host', reachable(worker({ code: 'other' })), false, { kind: 'unloaded', text: '未加载' }],
    ['running', reachable(worker({ running: true, pid: '42', since, enabled: true })), true, { kind: 'running', text: `运行中 PID 42，启动于 ${formatSince(since)}` }],
    ['waiting to retry', reachable(worker({ enabled: true, pid: '42', message: 'exit status 1' })), true, { kind: 'exited', text: '已退出：exit status 1' }],
    ['given up, its log said why', reachable(worker({ enabled: true, lastLine: 'bind: port out of range' })), true, { kind: 'exited', text: '已退出：bind: port out of range' }],
    ['switched off', reachable(worker({})), false, { kind: 'stopped', text: '未运行' }],
  ])('%s', (_, answer, on, expected) => {
    expect(programState(answer, 'c1', on)).toMatchObject(expected)
  })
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
