import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { NModal, type DialogApi } from 'naive-ui'
import AppModal from '@/components/AppModal.vue'
import { dialogService } from '@/providers'

// What Escape or a click outside (the modal asking to hide) does to the dialog.
describe('closing the shared dialog', () => {
  afterEach(() => {
    dialogService.value = null
  })

  function asked(props: Record<string, unknown>) {
    const warning = vi.fn()
    dialogService.value = { warning } as unknown as DialogApi
    const modal = mount(AppModal, { props: { show: true, ...props } })
    modal.findComponent(NModal).vm.$emit('update:show', false)
    return { modal, warning }
  }

  it.each([
    ['nothing typed', {}, true, false],
    ['something typed', { dirty: true }, false, true],
    ['a save running', { confirmLoading: true }, false, false],
    ['a save running with something typed', { confirmLoading: true, dirty: true }, false, false],
  ])('%s: cancels %s, asks %s', (_, props, cancels, asks) => {
    const { modal, warning } = asked(props)
    expect(modal.emitted('onCancel') !== undefined).toBe(cancels)
    expect(warning.mock.calls.length > 0).toBe(asks)
  })

  it('throws typed input away only when the user says so', () => {
    const { modal, warning } = asked({ dirty: true })
    const options = warning.mock.calls[0][0] as { positiveText: string; negativeText: string; onPositiveClick: () => void }
    expect([options.positiveText, options.negativeText]).toEqual(['放弃', '继续编辑'])
    expect(modal.emitted('onCancel')).toBeUndefined()
    options.onPositiveClick()
    expect(modal.emitted('onCancel')).toHaveLength(1)
  })
})
