import { useTemplateRef } from 'vue'
import type { FormInst } from 'naive-ui'

/**
 * Validation of the form behind the template ref `name`. Resolves to true when
 * every rule passes; failing fields show their messages instead.
 */
export function useFormValidate(name: string) {
  const form = useTemplateRef<FormInst>(name)
  return async function validate(): Promise<boolean> {
    try {
      await form.value?.validate()
      return true
    } catch {
      return false
    }
  }
}
