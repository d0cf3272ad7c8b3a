import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useAppStore } from '@/stores/app'

beforeEach(() => {
  setActivePinia(createPinia())
  document.title = 'tarnik-gui'
})

afterEach(() => {
  delete window.tarnik
  vi.useRealTimers()
})

describe('site settings', () => {
  it('takes the answer of AppConfig and titles the document with it', async () => {
    const config = { title: 'My Tunnels', defaultAddress: 'example.org:443', defaultTls: 2 }
    window.tarnik = { components: { App: { AppConfig: () => Promise.resolve(config) } } }
    const app = useAppStore()
    await expect(app.loadSiteConfig()).resolves.toBe(true)
    expect(app.siteConfig).toEqual(config)
    expect(document.title).toBe('My Tunnels')
  })

  it('keeps the initial values when AppConfig fails', async () => {
    window.tarnik = { components: { App: { AppConfig: () => Promise.reject(new Error('gone')) } } }
    const app = useAppStore()
    await expect(app.loadSiteConfig()).resolves.toBe(false)
    expect(app.siteConfig).toEqual({ title: 'TARNIK', defaultAddress: '', defaultTls: 1 })
    expect(document.title).toBe('tarnik-gui')
  })
})

describe('window size', () => {
  // happy-dom's own handle on the window size.
  const viewport = window as unknown as { happyDOM: { setViewport(size: { width: number; height: number }): void } }

  function resizeTo(width: number, height: number) {
    viewport.happyDOM.setViewport({ width, height })
    window.dispatchEvent(new Event('resize'))
  }

  it('records at most one resize per 300 ms, the first of a burst', () => {
    vi.useFakeTimers()
    const app = useAppStore()
    app.listenResize()

    resizeTo(800, 600)
    resizeTo(900, 700)
    expect([app.width, app.height]).toEqual([800, 600])

    vi.advanceTimersByTime(299)
    resizeTo(1000, 750)
    expect(app.width).toBe(800)

    vi.advanceTimersByTime(1)
    resizeTo(1100, 800)
    expect([app.width, app.height]).toEqual([1100, 800])

    app.stopResize()
    vi.advanceTimersByTime(300)
    resizeTo(1200, 900)
    expect(app.width).toBe(1100)
  })
})
