import type { FormItemRule } from 'naive-ui'

/** A required field, checked when it loses focus and on every input. */
export function required(message: string): FormItemRule {
  return { required: true, trigger: ['blur', 'input'], message }
}
