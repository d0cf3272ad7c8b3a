// The root view's toast, modal and dialog services, published here by small
// components placed inside their providers, so pages and plain modules can
// reach them without being children of a provider themselves.
import { shallowRef } from 'vue'
import type { DialogApi, MessageApi, ModalApi } from 'naive-ui'

export const messageService = shallowRef<MessageApi | null>(null)
export const modalService = shallowRef<ModalApi | null>(null)
export const dialogService = shallowRef<DialogApi | null>(null)

/** How long a toast stays, in milliseconds. */
export const TOAST_DURATION_MS = 1500

export type ToastType = 'success' | 'error' | 'warning' | 'info'

/** A short closable message; dropped silently before the provider is up. */
export function toast(type: ToastType, text: string) {
  messageService.value?.[type](text, { duration: TOAST_DURATION_MS, closable: true })
}
