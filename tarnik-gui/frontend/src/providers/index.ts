// The root view's toast, modal and dialog services, published here by small
// components placed inside their providers, so pages and plain modules can
// reach them without being children of a provider themselves.
import { h, shallowRef } from 'vue'
import type { DialogApi, MessageApi, ModalApi } from 'naive-ui'
import { describeFailure } from '@/api/failures'

export const messageService = shallowRef<MessageApi | null>(null)
export const modalService = shallowRef<ModalApi | null>(null)
export const dialogService = shallowRef<DialogApi | null>(null)

/** How long a toast stays, in milliseconds. */
export const TOAST_DURATION_MS = 1500

export type ToastType = 'success' | 'error' | 'warning' | 'info'

/**
 * A short closable message; dropped silently before the provider is up. The
 * system's own words, when given, follow in smaller type.
 */
export function toast(type: ToastType, text: string, raw = '') {
  const content = raw ? () => h('span', [text, h('small', { style: 'display:block;opacity:.75' }, raw)]) : text
  messageService.value?.[type](content, { duration: raw ? TOAST_DURATION_MS * 2 : TOAST_DURATION_MS, closable: true })
}

/** A failure as a toast: in Chinese, with the system's words beside it. */
export function toastFailure(reason: unknown) {
  const { text, raw } = describeFailure(reason)
  toast('error', text, raw)
}
