import { beforeEach, describe, expect, it } from 'vitest'
import { createApp, nextTick } from 'vue'
import { createPinia } from 'pinia'
import piniaPluginPersistedstate from 'pinia-plugin-persistedstate'
import { useLocalStore } from '@/stores/local'

// The persistence plugin applies only once pinia is installed in an app.
function freshStore() {
  const pinia = createPinia()
  pinia.use(piniaPluginPersistedstate)
  createApp({ render: () => null }).use(pinia)
  return useLocalStore(pinia)
}

beforeEach(() => {
  localStorage.clear()
})

describe('local store', () => {
  it.each([
    ['nothing stored', null, { darkTheme: true, layout: 'simple' }],
    ['a stored light theme', '{"darkTheme":false,"layout":"simple"}', { darkTheme: false, layout: 'simple' }],
    ['a text that is not JSON', '{darkTheme:false', { darkTheme: true, layout: 'simple' }],
    ['members of the wrong type', '{"darkTheme":"no","layout":7}', { darkTheme: true, layout: 'simple' }],
    ['JSON that is not an object', '"light"', { darkTheme: true, layout: 'simple' }],
  ])('starts from %s', (_, stored, expected) => {
    if (stored !== null) localStorage.setItem('local', stored)
    const local = freshStore()
    expect({ darkTheme: local.darkTheme, layout: local.layout }).toEqual(expected)
  })

  it('saves every change under the key "local" and reads it back', async () => {
    const local = freshStore()
    local.toggleTheme()
    await nextTick()
    expect(JSON.parse(localStorage.getItem('local') ?? '')).toEqual({ darkTheme: false, layout: 'simple' })
    expect(freshStore().darkTheme).toBe(false)
  })
})
