// Form logic of the Worker kind: any program, its folder, arguments and environment.
import type { FormRules } from 'naive-ui'
import type { WorkerCreateReq, WorkerItem, WorkerUpdateReq } from '@/api'
import { required } from './rules'

/** The values of the create and edit forms; `code` is empty while creating. */
export interface WorkerForm {
  code: string
  name: string
  binary: string
  dir: string
  args: string
  env: string
  checkKind: CheckKind
  checkTarget: string
}

/** How the supervisor tells that the program serves: not at all, a port, an address, a command. */
export type CheckKind = '' | 'tcp' | 'http' | 'command'

export const checkOptions: { label: string; value: CheckKind }[] = [
  { label: '不检查', value: '' },
  { label: 'TCP 端口', value: 'tcp' },
  { label: 'HTTP 地址', value: 'http' },
  { label: '命令', value: 'command' },
]

/** What the target field asks for, by kind. */
export const checkTargetLabels: Record<Exclude<CheckKind, ''>, string> = {
  tcp: '检查端口(主机:端口)',
  http: '检查地址(http://)',
  command: '检查命令(一行一项)',
}

function checkKindOf(text: string | undefined): CheckKind {
  return text === 'tcp' || text === 'http' || text === 'command' ? text : ''
}

export const workerTexts = {
  createTitle: '新增进程',
  updateTitle: '修改进程',
  loggerTitle: '进程日志',
}

export function workerDefaults(): WorkerForm {
  return { code: '', name: '', binary: '', dir: '', args: '', env: '', checkKind: '', checkTarget: '' }
}

export function workerFromItem(item: WorkerItem): WorkerForm {
  return {
    code: item.code,
    name: item.name,
    binary: item.binary,
    dir: item.dir,
    args: item.args,
    env: item.env,
    checkKind: checkKindOf(item.checkKind),
    checkTarget: item.checkTarget ?? '',
  }
}

export const workerRules: FormRules = {
  name: required('请输入备注名称'),
  binary: required('请输入可执行文件目录'),
  checkTarget: required('请输入检查的目标'),
}

// Arguments and environment travel as the whole multi-line texts, as typed.
export function workerCreateRequest(form: WorkerForm): WorkerCreateReq {
  return {
    name: form.name,
    dir: form.dir,
    binary: form.binary,
    args: form.args,
    env: form.env,
    checkKind: form.checkKind,
    checkTarget: form.checkKind ? form.checkTarget : '',
  }
}

export function workerUpdateRequest(form: WorkerForm): WorkerUpdateReq {
  return { code: form.code, ...workerCreateRequest(form) }
}
