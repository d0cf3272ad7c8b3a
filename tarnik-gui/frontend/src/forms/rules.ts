import type { FormItemRule } from 'naive-ui'

const trigger = ['blur', 'input']

/** A required field, checked when it loses focus and on every input. */
export function required(message: string): FormItemRule {
  return { required: true, trigger, message }
}

/** Whether a text is a port number, 1 to 65535. */
export function isPort(text: string): boolean {
  return /^\d{1,5}$/.test(text) && Number(text) >= 1 && Number(text) <= 65535
}

/** Whether a text is an IPv4 address in dotted form. */
export function isIPv4(text: string): boolean {
  const parts = text.split('.')
  return parts.length === 4 && parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255)
}

/**
 * Whether a text is a server address as the tunnel client takes it: a host
 * name, an IPv4 address or a bracketed IPv6 address, with an optional port;
 * no scheme, path or blanks.
 */
export function isServerAddress(text: string): boolean {
  const m = /^(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9._-]+)(?::(\d+))?$/.exec(text)
  if (!m) return false
  return m[2] === undefined || isPort(m[2])
}

export const PORT_MESSAGE = '端口应为 1 到 65535 之间的整数'
export const SERVER_ADDRESS_MESSAGE = '服务器地址应为 主机 或 主机:端口，例如 example.com:443，不含 ws:// 或 wss://'
export const LOCAL_ADDRESS_MESSAGE = '本地地址应为 IPv4 地址，例如 127.0.0.1，或留空'

/** A required field that must also pass `valid`; `requiredMessage` when empty, `message` when malformed. */
export function requiredChecked(requiredMessage: string, valid: (text: string) => boolean, message: string): FormItemRule {
  return {
    required: true,
    trigger,
    validator: (_rule: unknown, value: unknown) => {
      const text = typeof value === 'string' ? value : ''
      if (text === '') return new Error(requiredMessage)
      return valid(text) ? true : new Error(message)
    },
  }
}

/** An optional field that, when filled, must pass `valid`. */
export function optionalChecked(valid: (text: string) => boolean, message: string): FormItemRule {
  return {
    trigger,
    validator: (_rule: unknown, value: unknown) => {
      const text = typeof value === 'string' ? value : ''
      return text === '' || valid(text) ? true : new Error(message)
    },
  }
}
