// The search and state filter of an entry tab, and what a tab keeps of them
// while another tab is shown.
import type { ProgramKind } from '@/composables/useHostWorkers'

export type StateFilter = 'all' | 'running' | 'ended' | 'stopped' | 'unhealthy'

/** The filter's group of a card's state; a running program that fails its health check is in "unhealthy" as well. */
export function stateGroup(kind: ProgramKind): Exclude<StateFilter, 'all' | 'unhealthy'> {
  switch (kind) {
    case 'running':
    case 'starting':
      return 'running'
    case 'waiting':
    case 'gaveup':
    case 'exited':
      return 'ended'
    default:
      return 'stopped'
  }
}

/** Whether every word of the query is in the text, letter case aside. */
export function matches(text: string, query: string): boolean {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean)
  if (words.length === 0) return true
  const haystack = text.toLowerCase()
  return words.every((w) => haystack.includes(w))
}

export interface BoardKept {
  query: string
  filter: StateFilter
  page: number
}

const kept = new Map<string, BoardKept>()

/** The search, filter and page of one tab, the same object each time it is shown. */
export function boardKept(key: string): BoardKept {
  let k = kept.get(key)
  if (!k) {
    k = { query: '', filter: 'all', page: 1 }
    kept.set(key, k)
  }
  return k
}
