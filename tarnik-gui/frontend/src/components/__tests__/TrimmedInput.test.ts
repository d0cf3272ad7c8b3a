import { describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import TrimmedInput from '@/components/TrimmedInput.vue'

function mountBound(initial: string) {
  const value = ref(initial)
  const wrapper = mount(
    defineComponent({
      setup: () => () =>
        h(TrimmedInput, { value: value.value, 'onUpdate:value': (v: string) => (value.value = v) }),
    }),
  )
  return { value, wrapper, input: wrapper.get('input') }
}

/** Types `text` one character at a time, as a user does. */
async function typeInto(input: ReturnType<typeof mountBound>['input'], text: string) {
  for (let i = 1; i <= text.length; i++) {
    await input.setValue(text.slice(0, i))
  }
}

describe('TrimmedInput', () => {
  it.each([
    ['  my tunnel  ', 'my tunnel'],
    ['\tkey ', 'key'],
    ['   ', ''],
    ['a  b', 'a  b'],
  ])('typing %o stores %o and keeps inner spaces typeable', async (typed, stored) => {
    const { value, input } = mountBound('')
    await typeInto(input, typed)
    expect(value.value).toBe(stored)
    expect((input.element as HTMLInputElement).value).toBe(typed)
  })

  it('shows the stored value after losing focus', async () => {
    const { input } = mountBound('')
    await typeInto(input, ' home ')
    await input.trigger('blur')
    expect((input.element as HTMLInputElement).value).toBe('home')
  })

  it('follows a value set from outside', async () => {
    const { value, input } = mountBound('old')
    expect((input.element as HTMLInputElement).value).toBe('old')
    value.value = 'reset'
    await nextTick()
    expect((input.element as HTMLInputElement).value).toBe('reset')
  })
})
