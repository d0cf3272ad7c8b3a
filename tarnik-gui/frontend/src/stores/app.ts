import { defineStore } from 'pinia'
import { ref } from 'vue'
import { App, type AppConfigResp } from '@/api'

/** How long further window resizes are ignored after one was recorded. */
export const RESIZE_INTERVAL_MS = 300

export function defaultSiteConfig(): AppConfigResp {
  return { title: 'TARNIK', defaultAddress: '', defaultTls: 1 }
}

// Kept in memory only: rebuilt on every page load.
export const useAppStore = defineStore('app', () => {
  const siteConfig = ref<AppConfigResp>(defaultSiteConfig())
  const width = ref(window.innerWidth)
  const height = ref(window.innerHeight)

  /** Asks the backend for the site settings; false when the call failed. */
  async function loadSiteConfig(): Promise<boolean> {
    try {
      siteConfig.value = await App.AppConfig()
    } catch {
      return false
    }
    document.title = siteConfig.value.title
    return true
  }

  let resizeBlocked = false
  let resizeTimer: ReturnType<typeof setTimeout> | undefined

  // Leading-edge throttle: the first resize is recorded, the rest of the
  // burst within the interval is dropped.
  function onResize() {
    if (resizeBlocked) return
    resizeBlocked = true
    width.value = window.innerWidth
    height.value = window.innerHeight
    resizeTimer = setTimeout(() => {
      resizeBlocked = false
    }, RESIZE_INTERVAL_MS)
  }

  function listenResize() {
    window.addEventListener('resize', onResize)
  }

  function stopResize() {
    window.removeEventListener('resize', onResize)
    clearTimeout(resizeTimer)
    resizeBlocked = false
  }

  return { siteConfig, width, height, loadSiteConfig, onResize, listenResize, stopResize }
})
