// The state and flows of one entry tab, the same for every kind: listing,
// create and edit dialogs, the switch, deletion and the log dialog.
import { reactive, ref, type Ref } from 'vue'
import type { FormRules } from 'naive-ui'
import type { EntryApi, Flag } from '@/api'

/** How many of the last log lines the log dialog shows. */
export const LOG_LINES = 50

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
}

export interface EntryViewOptions<Item extends EntryBase, Form, CreateReq, UpdateReq> {
  api: EntryApi<Item, CreateReq, UpdateReq>
  rules: FormRules
  createDefaults: () => Form
  fromItem: (item: Item) => Form
  createRequest: (form: Form) => CreateReq
  updateRequest: (form: Form) => UpdateReq
  /**
   * Told about a call that failed outright during an action (not a listing
   * on its own); by default nothing is shown.
   */
  onFailure?: (reason: unknown) => void
}

export function useEntryView<Item extends EntryBase, Form extends object, CreateReq, UpdateReq>(
  options: EntryViewOptions<Item, Form, CreateReq, UpdateReq>,
) {
  const { api } = options
  const fail = options.onFailure ?? (() => undefined)

  const data = ref([]) as Ref<Listed<Item>[]>
  const create = reactive({
    data: options.createDefaults(),
    dataRules: options.rules,
    open: false,
    saving: false,
  }) as FormState<Form>
  const update = reactive({
    data: options.createDefaults(),
    dataRules: options.rules,
    open: false,
    saving: false,
  }) as FormState<Form>
  const logger = reactive({ content: '', open: false })

  // Rejects when the call fails; callers decide whether that is shown.
  async function fetchList() {
    const items = (await api.list()) ?? []
    data.value = items.map((item) => ({ ...item, statusLoading: false, deleteLoading: false }))
  }

  /** Lists on its own (view built, "刷新"): a failure shows nothing. */
  async function refresh() {
    await fetchList().catch(() => undefined)
  }

  // Runs an action and then lists; a rejected call stops the sequence there.
  async function thenList(action: () => Promise<unknown>): Promise<boolean> {
    try {
      await action()
    } catch (reason) {
      fail(reason)
      return false
    }
    try {
      await fetchList()
    } catch (reason) {
      fail(reason)
    }
    return true
  }

  function openCreate() {
    create.data = options.createDefaults()
    create.open = true
  }

  function openUpdate(item: Item) {
    update.data = options.fromItem(item)
    update.open = true
  }

  // The dialog closes once the call has answered, whatever the answer says;
  // it stays open only when the call itself failed.
  async function save(form: FormState<Form>, call: () => Promise<unknown>) {
    form.saving = true
    try {
      await thenList(async () => {
        await call()
        form.open = false
      })
    } finally {
      form.saving = false
    }
  }

  const saveCreate = () => save(create, () => api.create(options.createRequest(create.data)))
  const saveUpdate = () => save(update, () => api.update(options.updateRequest(update.data)))

  async function toggle(item: Listed<Item>, on: boolean) {
    const status: Flag = on ? 1 : 2
    item.status = status
    item.statusLoading = true
    try {
      await thenList(() => api.status(item.code, status))
    } finally {
      item.statusLoading = false
    }
  }

  async function remove(item: Listed<Item>) {
    item.deleteLoading = true
    try {
      await thenList(() => api.remove(item.code))
    } finally {
      item.deleteLoading = false
    }
  }

  async function showLogger(item: Item) {
    try {
      logger.content = (await api.logger(item.code, LOG_LINES)) ?? ''
    } catch (reason) {
      fail(reason)
      return
    }
    logger.open = true
  }

  return {
    data,
    create,
    update,
    logger,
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
