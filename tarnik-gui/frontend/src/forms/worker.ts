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
}

export const workerTexts = {
  createTitle: '新增进程',
  updateTitle: '修改进程',
  loggerTitle: '进程日志',
}

export function workerDefaults(): WorkerForm {
  return { code: '', name: '', binary: '', dir: '', args: '', env: '' }
}

export function workerFromItem(item: WorkerItem): WorkerForm {
  return {
    code: item.code,
    name: item.name,
    binary: item.binary,
    dir: item.dir,
    args: item.args,
    env: item.env,
  }
}

export const workerRules: FormRules = {
  name: required('请输入备注名称'),
  binary: required('请输入可执行文件目录'),
}

// Arguments and environment travel as the whole multi-line texts, as typed.
export function workerCreateRequest(form: WorkerForm): WorkerCreateReq {
  return { name: form.name, dir: form.dir, binary: form.binary, args: form.args, env: form.env }
}

export function workerUpdateRequest(form: WorkerForm): WorkerUpdateReq {
  return { code: form.code, ...workerCreateRequest(form) }
}
