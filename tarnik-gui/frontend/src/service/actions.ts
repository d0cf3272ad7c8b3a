// What the service panel shows for each supervisor state, and what its buttons do.
import type { DialogApi } from 'naive-ui'
import { Service, type ServiceOperation } from '@/api'
import { toast } from '@/providers'

export type ButtonType = 'primary' | 'error' | 'warning' | 'success'

export interface ServiceAction {
  label: string
  type: ButtonType
  operation: Exclude<ServiceOperation, 'ServiceStatus'>
  success: string
  failure: string
  /** Ends every program: asked first, saying how many run. */
  asks?: boolean
}

export interface ServiceNotice {
  type: 'warning' | 'success'
  title: string
  text: string
}

export const serviceActions = {
  install: { label: '安装', type: 'primary', operation: 'ServiceInstall', success: '安装完成', failure: '安装失败' },
  uninstall: {
    label: '卸载',
    type: 'warning',
    operation: 'ServiceUninstall',
    success: '卸载完成',
    failure: '卸载失败',
    asks: true,
  },
  start: { label: '启动', type: 'success', operation: 'ServiceStart', success: '启动完成', failure: '启动失败' },
  stop: { label: '停止', type: 'error', operation: 'ServiceStop', success: '停止完成', failure: '停止失败', asks: true },
} satisfies Record<string, ServiceAction>

export interface ServiceView {
  notice: ServiceNotice | null
  actions: ServiceAction[]
  /** Entries can be managed only while the supervisor runs. */
  showEntries: boolean
}

export function serviceView(status: number): ServiceView {
  switch (status) {
    case 0:
      return {
        notice: {
          type: 'warning',
          title: '内核未安装',
          text: '安装后，内核会以系统服务方式，实现开机自启和进程守护',
        },
        actions: [serviceActions.install],
        showEntries: false,
      }
    case 1:
      return {
        notice: {
          type: 'success',
          title: '内核已启动',
          text: '请注意：删除程序前，请先卸载内核，避免内核残留',
        },
        actions: [serviceActions.stop],
        showEntries: true,
      }
    case 2:
      return {
        notice: {
          type: 'warning',
          title: '内核未启动',
          text: '未启动内核，所有客户端、隧道已停止运行，启动内核后，才能管理客户端、隧道',
        },
        actions: [serviceActions.uninstall, serviceActions.start],
        showEntries: false,
      }
    default:
      return { notice: null, actions: [], showEntries: false }
  }
}

/** Reads the supervisor state; undefined when the call failed outright. */
export async function readServiceStatus(): Promise<number | undefined> {
  try {
    return await Service.ServiceStatus()
  } catch {
    return undefined
  }
}

/**
 * Runs one button's operation and reports it with a toast. Only a success
 * reads the state again; a call that fails outright shows nothing. Resolves
 * to the new state, or undefined when the state was not read.
 */
export async function runServiceAction(action: ServiceAction): Promise<number | undefined> {
  let result: number
  try {
    result = await Service[action.operation]()
  } catch {
    return undefined
  }
  if (result !== 1) {
    toast('error', action.failure)
    return undefined
  }
  toast('success', action.success)
  return readServiceStatus()
}

/** The question before a change that ends every program; true when the user goes on. */
export function askFirst(dialog: DialogApi | null, action: ServiceAction, running: number): Promise<boolean> {
  const title = `${action.label}内核吗？`
  const content =
    running > 0
      ? `正在运行的 ${running} 个程序都会停止，所有客户端和隧道将断开。`
      : '目前没有正在运行的程序。'
  if (!dialog) return Promise.resolve(window.confirm(`${title}\n${content}`))
  return new Promise((resolve) => {
    let answered = false
    dialog.warning({
      title,
      content,
      positiveText: action.label,
      negativeText: '取消',
      onPositiveClick: () => {
        answered = true
        resolve(true)
      },
      onAfterLeave: () => {
        if (!answered) resolve(false)
      },
    })
  })
}
