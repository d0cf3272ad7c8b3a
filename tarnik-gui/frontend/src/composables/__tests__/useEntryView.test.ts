import { describe, expect, it, vi } from 'vitest'
import type { EntryApi } from '@/api'
import { useEntryView } from '@/composables/useEntryView'

interface Item {
  code: string
  name: string
  status: number
}
type Form = { code: string; name: string }

/** A promise settled from the outside, to look at the state while a call runs. */
function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

const listed: Item[] = [
  { code: 'b', name: 'second', status: 1 },
  { code: 'a', name: 'first', status: 2 },
]

let views = 0

function setup(overrides: Partial<EntryApi<Item, Form, Form>> = {}) {
  const api = {
    list: vi.fn(() => Promise.resolve<Item[] | null>(listed.map((i) => ({ ...i })))),
    create: vi.fn(() => Promise.resolve('1')),
    update: vi.fn(() => Promise.resolve('1')),
    status: vi.fn(() => Promise.resolve('1')),
    remove: vi.fn(() => Promise.resolve('1')),
    logger: vi.fn(() => Promise.resolve('line 1\nline 2')),
    restart: vi.fn(() => Promise.resolve('1')),
    logTail: vi.fn(() => Promise.resolve({ exists: true, lines: [], begin: 0, end: 0 })),
    logAfter: vi.fn(() => Promise.resolve({ exists: true, lines: [], begin: 0, end: 0 })),
    ...overrides,
  }
  const onFailure = vi.fn()
  const view = useEntryView<Item, Form, Form, Form>({
    // Each view its own list, as each tab has.
    keep: `test-${++views}`,
    api,
    rules: {},
    createDefaults: () => ({ code: '', name: '' }),
    fromItem: (item) => ({ code: item.code, name: item.name }),
    createRequest: (form) => ({ ...form }),
    updateRequest: (form) => ({ ...form }),
    onFailure,
  })
  return { api, view, onFailure }
}

describe('listing', () => {
  it('keeps the order received and adds the busy flags', async () => {
    const { view } = setup()
    await view.refresh()
    expect(view.data.value).toEqual([
      { code: 'b', name: 'second', status: 1, statusLoading: false, deleteLoading: false },
      { code: 'a', name: 'first', status: 2, statusLoading: false, deleteLoading: false },
    ])
  })

  it('reads a missing list as empty', async () => {
    const { view } = setup({ list: () => Promise.resolve(null) })
    await view.refresh()
    expect(view.data.value).toEqual([])
  })

  it('shows the error state, not an empty list, when a listing on its own fails', async () => {
    const { view, onFailure } = setup({ list: () => Promise.reject(new TypeError('Failed to fetch')) })
    expect(view.load.state).toBe('loading')
    await view.refresh()
    expect(view.data.value).toEqual([])
    expect(view.load).toMatchObject({ state: 'error', error: '无法连接到管理程序的后台，请确认程序仍在运行后重试' })
    expect(onFailure).not.toHaveBeenCalled()
  })
})

describe('create and edit dialogs', () => {
  it('close once the backend took the values, and list again', async () => {
    const { api, view } = setup()
    view.openCreate()
    view.create.data.name = 'new'
    await view.saveCreate()
    expect(api.create).toHaveBeenCalledWith({ code: '', name: 'new' })
    expect(view.create.open).toBe(false)
    expect(api.list).toHaveBeenCalledOnce()
  })

  it.each([
    ['该密钥已被添加', '该密钥已被添加'],
    ['dial tcp fail 127.0.0.1:58425 connection refused\n', 'dial tcp fail 127.0.0.1:58425 connection refused\n'],
    ['', '操作失败，内核没有给出原因'],
  ])('stay open with the values when the answer is %j, and show it', async (answer, shown) => {
    const { api, view, onFailure } = setup({ create: vi.fn(() => Promise.resolve(answer)) })
    view.openCreate()
    view.create.data.name = 'typed'
    await view.saveCreate()
    expect(view.create.open).toBe(true)
    expect(view.create.saving).toBe(false)
    expect(view.create.data.name).toBe('typed')
    expect(view.create.error).toBe(shown)
    expect(onFailure).toHaveBeenCalledWith(shown)
    expect(api.list).toHaveBeenCalledOnce()
  })

  it('stay open when the call itself fails, and report it', async () => {
    const reason = new Error('bridge down')
    const { api, view, onFailure } = setup({ update: vi.fn(() => Promise.reject(reason)) })
    await view.refresh()
    view.openUpdate(view.data.value[0])
    await view.saveUpdate()
    expect(view.update.open).toBe(true)
    expect(view.update.saving).toBe(false)
    expect(onFailure).toHaveBeenCalledWith('bridge down')
    expect(api.list).toHaveBeenCalledOnce()
  })

  it('close but report a failed listing after the call', async () => {
    const { view, onFailure } = setup({ list: vi.fn(() => Promise.reject(new Error('list failed'))) })
    view.openCreate()
    await view.saveCreate()
    expect(view.create.open).toBe(false)
    expect(onFailure).toHaveBeenCalledOnce()
  })

  it('edit a copy and start creating from the defaults', async () => {
    const { view } = setup()
    await view.refresh()
    view.openUpdate(view.data.value[1])
    view.update.data.name = 'renamed'
    expect(view.data.value[1].name).toBe('first')

    view.create.data.name = 'left over'
    view.openCreate()
    expect(view.create.data).toEqual({ code: '', name: '' })
  })
})

describe('switch and delete', () => {
  it('show the new state at once and are busy until the listing is back', async () => {
    const call = deferred<string>()
    const { api, view } = setup({ status: vi.fn(() => call.promise) })
    await view.refresh()
    const item = view.data.value[0]

    const done = view.toggle(item, false)
    expect(api.status).toHaveBeenCalledWith('b', 2)
    expect([item.status, item.statusLoading]).toEqual([2, true])

    call.resolve('1')
    await done
    expect(item.statusLoading).toBe(false)
    expect(api.list).toHaveBeenCalledTimes(2)
  })

  it.each([
    ['switch', (v: ReturnType<typeof setup>['view']) => v.toggle(v.data.value[1], true), 'status', 'statusLoading'],
    ['delete', (v: ReturnType<typeof setup>['view']) => v.remove(v.data.value[1]), 'remove', 'deleteLoading'],
  ] as const)('%s that fails outright stops there and clears its flag', async (_, act, operation, flag) => {
    const { api, view, onFailure } = setup({ [operation]: vi.fn(() => Promise.reject('refused')) })
    await view.refresh()
    const item = view.data.value[1]
    await act(view)
    expect(item[flag]).toBe(false)
    expect(onFailure).toHaveBeenCalledWith('refused')
    expect(api.list).toHaveBeenCalledOnce()
  })

  it('a switch whose answer is a failure returns to where it was and shows the answer', async () => {
    const { view, onFailure } = setup({ status: vi.fn(() => Promise.resolve('dial tcp fail')) })
    await view.refresh()
    const item = view.data.value[1]
    await view.toggle(item, true)
    expect(view.data.value.find((i) => i.code === 'a')?.status).toBe(2)
    expect(onFailure).toHaveBeenCalledWith('dial tcp fail')
  })

  it('delete by code and list again', async () => {
    const { api, view } = setup()
    await view.refresh()
    const item = view.data.value[1]
    const done = view.remove(item)
    expect(item.deleteLoading).toBe(true)
    await done
    expect(api.remove).toHaveBeenCalledWith('a')
    expect(api.list).toHaveBeenCalledTimes(2)
  })
})

describe('log dialog', () => {
  it('opens for the entry, which the dialog then reads', () => {
    const { api, view } = setup()
    view.showLogger(listed[0])
    expect(view.logger).toEqual({ code: 'b', open: true })
    expect(api.logger).not.toHaveBeenCalled()
  })
})

describe('restart', () => {
  it('restarts through the backend, then lists and reports a refusal', async () => {
    const { api, view, onFailure } = setup({ restart: vi.fn(() => Promise.resolve('service does not exist')) })
    await view.refresh()
    const done = view.restart(listed[0])
    expect(view.restarting.value).toBe('b')
    await done
    expect(api.restart).toHaveBeenCalledWith('b')
    expect(onFailure).toHaveBeenCalledWith('service does not exist')
    expect(view.restarting.value).toBe('')
    expect(api.list).toHaveBeenCalledTimes(2)
  })
})

describe('a tab shown again', () => {
  it('shows its last list at once and reads it again', async () => {
    const first = setup()
    await first.view.refresh()
    const again = useEntryView<Item, Form, Form, Form>({
      keep: `test-${views}`,
      api: first.api,
      rules: {},
      createDefaults: () => ({ code: '', name: '' }),
      fromItem: (item) => ({ code: item.code, name: item.name }),
      createRequest: (form) => ({ ...form }),
      updateRequest: (form) => ({ ...form }),
    })
    expect(again.load.state).toBe('ready')
    expect(again.data.value.map((i) => i.code)).toEqual(['b', 'a'])
  })
})
