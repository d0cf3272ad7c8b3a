import { defineComponent, onUnmounted, type PropType, type ShallowRef } from 'vue'
import { useDialog, useMessage, useModal } from 'naive-ui'
import { dialogService, messageService, modalService } from '.'

function publish<T>(slot: ShallowRef<T | null>, service: T) {
  slot.value = service
  onUnmounted(() => {
    if (slot.value === service) slot.value = null
  })
}

/** Placed inside a provider, publishes that provider's service; renders nothing. */
export default defineComponent({
  name: 'ServicePublisher',
  props: {
    service: { type: String as PropType<'message' | 'modal' | 'dialog'>, required: true },
  },
  setup(props) {
    switch (props.service) {
      case 'message':
        publish(messageService, useMessage())
        break
      case 'modal':
        publish(modalService, useModal())
        break
      case 'dialog':
        publish(dialogService, useDialog())
        break
    }
    return () => null
  },
})
