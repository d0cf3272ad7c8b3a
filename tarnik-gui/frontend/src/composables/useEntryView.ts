// The state and flows of one entry tab, the same for every kind: listing,
// create and edit dialogs, the switch, restart, deletion and the log dialog.
import { reactive, ref, type Ref } from 'vue'
import type { FormRules } from 'naive-ui'
import { failureMessage, type EntryApi, type Flag } from '@/api'
import { rawMessage } from '@/api/failures'

/** How many of the last log lines the log dialog shows at first, and loads at a time. */
export const LOG_LINES = 50

// Each tab's last list, shown at once when the tab is shown again while a
// fresh one is read.
const keptLists = new Map<string, unknown[]>()

/** The page's own busy flags of a listed entry; never sent anywhere. */
export interface EntryFlags {
  statusLoading: boolean
  deleteLoading: boolean
}

export interface EntryBase {
  code: string
  status: number
}

export type Listed<Item> = Item & EntryFlags

export interface FormState<Form> {
  data: Form
  dataRules: FormRules
  open: boolean
  saving: boolean
  /** The values as the dialog opened with them, to tell whether anything was typed. */
  initial: string
  /** Why the last save did not take, shown in the dialog; empty otherwise. */
  error: string
}

/** Whether a form holds anything the user typed since it opened. */
export function formDirty<Form>(form: FormState<Form>): boolean {
  return JSON.stringify(form.data) !== form.initial
}

/** The text shown for an answer that is not "1": the answer itself, or a plain word when it is empty. */
export const REFUSED_EMPTY = '操作失败，内核没有给出原因'

/** Where the listing stands: first load, shown, or failed (with the reason). */
export type LoadState = 'loading' | 'ready' | 'error'

export interface EntryViewOptions<Item extends EntryBase, Form, CreateReq, UpdateReq> {
  /** Whose list this is (the kind): kept while another tab is shown. */
  keep: string
  api: EntryApi<Item, CreateReq, UpdateReq>
  rules: FormRules
  createDefaults: () => Form
  fromItem: (item: Item) => Form
  createRequest: (form: Form) => CreateReq
  updateRequest: (form: Form) => UpdateReq
  /**
   * Told about an action that failed: a call that failed outright, or an
   * answer other than "1" (given as its text); by default nothing is shown.
   */
  onFailure?: (message: string) => void
  /** Told after a switch, whatever its outcome, so the program states can be read again. */
  onSwitched?: (code: string) => void
}

export function useEntryView<Item extends EntryBase, Form extends object, CreateReq, UpdateReq>(
  options: EntryViewOptions<Item, Form, CreateReq, UpdateReq>,
) {
  const { api } = options
  const report = options.onFailure ?? (() => undefined)

  const kept = keptLists.get(options.keep) as Listed<Item>[] | undefined
  const data = ref(kept ?? []) as Ref<Listed<Item>[]>
  const newForm = () =>
    reactive({
      data: options.createDefaults(),
      dataRules: options.rules,
      open: false,
      saving: false,
      initial: '',
      error: '',
    }) as FormState<Form>
  const create = newForm()
  const update = newForm()
  const logger = reactive({ code: '', open: false })
  const load = reactive({ state: (kept ? 'ready' : 'loading') as LoadState, error: '', refreshing: false })
  const restarting = ref('')

  // Rejects when the call fails; callers decide whether that is shown.
  async function fetchList() {
    const items = (await api.list()) ?? []
    data.value = items.map((item) => ({ ...item, statusLoading: false, deleteLoading: false }))
    keptLists.set(options.keep, data.value)
    load.state = 'ready'
    load.error = ''
  }

  // A listing that failed never leaves an empty list that reads as "no entries".
  function listFailed(reason: unknown) {
    load.state = 'error'
    load.error = failureMessage(reason)
  }

  /** Lists on its own (view built, "刷新", "重试"): a failure shows the error state. */
  async function refresh() {
    load.refreshing = true
    try {
      await fetchList()
    } catch (reason) {
      listFailed(reason)
    } finally {
      load.refreshing = false
    }
  }

  // Runs an action and then lists. A call that fails outright stops the
  // sequence there; an answer other than "1" is reported, and the list is
  // read again, since part of the action may have been done.
  // Resolves to the failure shown, or '' when the action took.
  async function thenList(action: () => Promise<string>): Promise<string> {
    let answer: string
    try {
      answer = (await action()) ?? ''
    } catch (reason) {
      // The system's own words: whoever shows them says them in Chinese.
      const message = rawMessage(reason)
      report(message)
      return message
    }
    const refused = answer === '1' ? '' : answer === '' ? REFUSED_EMPTY : answer
    if (refused) report(refused)
    try {
      await fetchList()
    } catch (reason) {
      listFailed(reason)
      report(failureMessage(reason))
    }
    return refused
  }

  function openForm(form: FormState<Form>, values: Form) {
    form.data = values
    form.initial = JSON.stringify(values)
    form.error = ''
    form.open = true
  }

  function openCreate() {
    openForm(create, options.createDefaults())
  }

  function openUpdate(item: Item) {
    openForm(update, options.fromItem(item))
  }

  // The dialog closes only when the backend took the values; otherwise it
  // stays open with them and the answer is shown.
  async function save(form: FormState<Form>, call: () => Promise<string>) {
    if (form.saving) return
    form.saving = true
    try {
      form.error = await thenList(call)
      if (form.error === '') form.open = false
    } finally {
      form.saving = false
    }
  }

  const saveCreate = () => save(create, () => api.create(options.createRequest(create.data)))
  const saveUpdate = () => save(update, () => api.update(options.updateRequest(update.data)))

  async function toggle(item: Listed<Item>, on: boolean) {
    if (item.statusLoading) return
    const before = item.status
    const status: Flag = on ? 1 : 2
    item.status = status
    item.statusLoading = true
    try {
      // A switch that did not take returns to where it was.
      if ((await thenList(() => api.status(item.code, status))) !== '') {
        const listed = data.value.find((i) => i.code === item.code)
        for (const shown of new Set([item, listed])) if (shown) shown.status = before
      }
    } finally {
      item.statusLoading = false
      options.onSwitched?.(item.code)
    }
  }

  async function remove(item: Listed<Item>) {
    if (item.deleteLoading) return
    item.deleteLoading = true
    try {
      await thenList(() => api.remove(item.code))
    } finally {
      item.deleteLoading = false
    }
  }

  // The log dialog reads the log itself, and goes on reading while open.
  function showLogger(item: Item) {
    logger.code = item.code
    logger.open = true
  }

  async function restart(item: Item) {
    if (restarting.value) return
    restarting.value = item.code
    try {
      await thenList(() => api.restart(item.code))
    } finally {
      restarting.value = ''
      options.onSwitched?.(item.code)
    }
  }

  return {
    data,
    load,
    create,
    update,
    logger,
    restarting,
    restart,
    refresh,
    openCreate,
    openUpdate,
    saveCreate,
    saveUpdate,
    toggle,
    remove,
    showLogger,
  }
}
