import { defineStore } from 'pinia'
import { ref } from 'vue'

export interface LocalState {
  darkTheme: boolean
  layout: string
}

/** The web view's local storage key that holds this store. */
export const LOCAL_STORAGE_KEY = 'local'

/**
 * Reads the stored JSON text back. Members of the wrong type are dropped so
 * their initial values apply; a text that is not JSON throws, and the
 * persistence plugin then ignores it.
 */
export function parseLocalState(text: string): Partial<LocalState> {
  const raw: unknown = JSON.parse(text)
  const state: Partial<LocalState> = {}
  if (raw && typeof raw === 'object') {
    const { darkTheme, layout } = raw as Record<string, unknown>
    if (typeof darkTheme === 'boolean') state.darkTheme = darkTheme
    if (typeof layout === 'string') state.layout = layout
  }
  return state
}

// Saved after every change, so the theme survives reloads and restarts.
export const useLocalStore = defineStore(
  'local',
  () => {
    const darkTheme = ref(true)
    const layout = ref('simple')

    function toggleTheme() {
      darkTheme.value = !darkTheme.value
    }

    return { darkTheme, layout, toggleTheme }
  },
  {
    persist: {
      key: LOCAL_STORAGE_KEY,
      serializer: {
        serialize: (state) => JSON.stringify(state),
        deserialize: parseLocalState,
      },
    },
  },
)
