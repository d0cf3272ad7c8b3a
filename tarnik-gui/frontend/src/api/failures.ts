// Every failure a person reads is said in Chinese; the system's own text,
// when it is not Chinese already, goes with it in smaller type.

/** Shown when the backend cannot be reached at all (the server or the window's backend is gone). */
export const BACKEND_UNREACHABLE = '无法连接到管理程序的后台，请确认程序仍在运行后重试'

/** Shown when the page's key is refused: tarnik-web was started again with a new one. */
export const TOKEN_REFUSED = '页面的访问凭据已失效（管理程序可能已重新启动），请打开 tarnik-web 启动时打印的地址'

// What browsers say when a request never got an answer.
const networkFailures = ['Failed to fetch', 'NetworkError when attempting to fetch resource.', 'Load failed', 'Network request failed']

/** The system's own words of a failure. */
export function rawMessage(reason: unknown): string {
  if (reason instanceof Error) return reason.message
  if (typeof reason === 'string') return reason
  if (reason && typeof reason === 'object' && 'message' in reason) return String(reason.message)
  return String(reason)
}

/** Whether a rejected call never reached the backend. */
export function isUnreachable(reason: unknown): boolean {
  return networkFailures.includes(rawMessage(reason))
}

/** Whether the backend refused the page's key. */
export function isTokenRefused(reason: unknown): boolean {
  return rawMessage(reason).trim() === 'unauthorized'
}

// What core and the system say, by their words, and what it means for the user.
const known: [RegExp, string][] = [
  [/dial tcp fail|connection refused|read data fail|write data fail|timed out/i, '无法连接内核，请确认内核服务已启动'],
  [/service does not exist/i, '内核中没有这个条目，请先启动内核或重新保存条目'],
  [/^is running$/i, '程序已在运行'],
  [/too many open files/i, '系统可打开的文件数已用尽，请提高上限后重试'],
  [/no such file or directory|path not found|cannot find/i, '找不到文件或文件夹'],
  [/permission denied|access is denied/i, '没有权限'],
  [/expected .*, got/i, '请求的内容有误'],
  [/not available/i, '管理程序没有提供这项操作'],
]

const chinese = /[\u4e00-\u9fff]/

/** The Chinese text of a failure, and the system's own text when it differs ('' when not). */
export function describeFailure(reason: unknown): { text: string; raw: string } {
  if (isUnreachable(reason)) return { text: BACKEND_UNREACHABLE, raw: '' }
  if (isTokenRefused(reason)) return { text: TOKEN_REFUSED, raw: '' }
  const raw = rawMessage(reason).trim()
  if (chinese.test(raw)) return { text: raw, raw: '' }
  if (raw === '') return { text: '操作失败，没有给出原因', raw: '' }
  for (const [pattern, text] of known) if (pattern.test(raw)) return { text, raw }
  return { text: '操作失败', raw }
}
