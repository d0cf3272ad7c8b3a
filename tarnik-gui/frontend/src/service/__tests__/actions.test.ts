import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { MessageApi } from 'naive-ui'
import { messageService } from '@/providers'
import { runServiceAction, serviceActions, serviceView } from '@/service/actions'

describe('service view', () => {
  it.each([
    [0, 'warning', '内核未安装', [['安装', 'primary']], false],
    [1, 'success', '内核已启动', [['停止', 'error']], true],
    [2, 'warning', '内核未启动', [['卸载', 'warning'], ['启动', 'success']], false],
  ])('status %i: %s notice "%s"', (status, type, title, buttons, showEntries) => {
    const view = serviceView(status)
    expect(view.notice).toMatchObject({ type, title })
    expect(view.actions.map((a) => [a.label, a.type])).toEqual(buttons)
    expect(view.showEntries).toBe(showEntries)
  })

  it.each([3, -1, 4])('status %i shows nothing', (status) => {
    expect(serviceView(status)).toEqual({ notice: null, actions: [], showEntries: false })
  })
})

describe('service actions', () => {
  const success = vi.fn()
  const error = vi.fn()
  const ServiceStatus = vi.fn(() => Promise.resolve(2))

  beforeEach(() => {
    messageService.value = { success, error } as unknown as MessageApi
  })

  afterEach(() => {
    messageService.value = null
    delete window.tarnik
    vi.clearAllMocks()
  })

  function serviceAnswering(operation: string, answer: Promise<number>) {
    window.tarnik = { components: { Service: { ServiceStatus, [operation]: () => answer } } }
  }

  it('reports a success and reads the state again', async () => {
    serviceAnswering('ServiceInstall', Promise.resolve(1))
    await expect(runServiceAction(serviceActions.install)).resolves.toBe(2)
    expect(success).toHaveBeenCalledWith('安装完成', { duration: 1500, closable: true })
    expect(ServiceStatus).toHaveBeenCalledOnce()
  })

  it.each([
    ['install', 'ServiceInstall', '安装失败'],
    ['uninstall', 'ServiceUninstall', '卸载失败'],
    ['start', 'ServiceStart', '启动失败'],
    ['stop', 'ServiceStop', '停止失败'],
  ] as const)('%s answering 0 shows "%s" and leaves the state alone', async (name, operation, text) => {
    serviceAnswering(operation, Promise.resolve(0))
    await expect(runServiceAction(serviceActions[name])).resolves.toBeUndefined()
    expect(error).toHaveBeenCalledWith(text, { duration: 1500, closable: true })
    expect(ServiceStatus).not.toHaveBeenCalled()
  })

  it('shows nothing when the call fails outright', async () => {
    serviceAnswering('ServiceStop', Promise.reject(new Error('bridge down')))
    await expect(runServiceAction(serviceActions.stop)).resolves.toBeUndefined()
    expect(success).not.toHaveBeenCalled()
    expect(error).not.toHaveBeenCalled()
    expect(ServiceStatus).not.toHaveBeenCalled()
  })
})
