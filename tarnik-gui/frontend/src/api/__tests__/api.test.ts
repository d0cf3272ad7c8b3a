import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  App,
  BACKEND_UNREACHABLE,
  Client,
  P2P,
  Quit,
  Service,
  TOKEN_REFUSED,
  Tunnel,
  Worker,
  WindowMinimise,
  describeFailure,
  failureMessage,
} from '@/api'

afterEach(() => {
  delete window.tarnik
  delete window.runtime
})

/** Installs a bridge whose every operation answers `answer` and records its calls. */
function bridge(answer: unknown = '1') {
  const calls: { object: string; operation: string; args: unknown[] }[] = []
  const components = new Proxy(
    {},
    {
      get: (_, object: string) =>
        new Proxy(
          {},
          {
            get: (__, operation: string) =>
              (...args: unknown[]) => {
                calls.push({ object, operation, args })
                return Promise.resolve(answer)
              },
          },
        ),
    },
  )
  window.tarnik = { components }
  return calls
}

describe('bound operations', () => {
  const req = { name: 'n', key: 'k', address: 'a', tls: 1 }
  const cases: [string, () => Promise<unknown>, string, string, unknown[]][] = [
    ['site settings', () => App.AppConfig(), 'App', 'AppConfig', []],
    ['service status', () => Service.ServiceStatus(), 'Service', 'ServiceStatus', []],
    ['service install', () => Service.ServiceInstall(), 'Service', 'ServiceInstall', []],
    ['client list', () => Client.list(), 'Client', 'ClientList', []],
    ['client create', () => Client.create(req), 'Client', 'ClientCreate', [req]],
    ['tunnel update', () => Tunnel.update({ ...req, code: 'c', bindIp: '', bindPort: '80' }), 'Tunnel', 'TunnelUpdate', [{ ...req, code: 'c', bindIp: '', bindPort: '80' }]],
    ['tunnel switch', () => Tunnel.status('c', 1), 'Tunnel', 'TunnelStatus', ['c', 1]],
    ['p2p delete', () => P2P.remove('c'), 'P2P', 'P2PDelete', ['c']],
    ['worker log', () => Worker.logger('c', 50), 'Worker', 'WorkerLogger', ['c', 50]],
  ]

  it.each(cases)('%s goes to window.tarnik.components', async (_, call, object, operation, args) => {
    const calls = bridge()
    await expect(call()).resolves.toBe('1')
    expect(calls).toEqual([{ object, operation, args }])
  })

  it('rejects with a clear error when the bridge is missing', async () => {
    await expect(Tunnel.list()).rejects.toThrow('Tunnel.TunnelList')
    window.tarnik = { components: { Tunnel: {} } }
    await expect(Tunnel.status('c', 2)).rejects.toThrow('Tunnel.TunnelStatus')
  })

  it('turns an operation that throws into a rejection', async () => {
    window.tarnik = {
      components: {
        Worker: {
          WorkerDelete: () => {
            throw new Error('boom')
          },
        },
      },
    }
    await expect(Worker.remove('c')).rejects.toThrow('boom')
  })
})

describe('window operations', () => {
  it('call the shell runtime', async () => {
    const minimise = vi.fn(() => undefined)
    const quit = vi.fn(() => Promise.resolve())
    window.runtime = { WindowMinimise: minimise, Quit: quit }
    await WindowMinimise()
    await Quit()
    expect(minimise).toHaveBeenCalledOnce()
    expect(quit).toHaveBeenCalledOnce()
  })

  it('reject without a shell', async () => {
    await expect(Quit()).rejects.toThrow('Quit')
  })
})

describe('failureMessage', () => {
  it.each([
    [new Error('open x: 拒绝'), 'open x: 拒绝'],
    [new TypeError('Failed to fetch'), BACKEND_UNREACHABLE],
    [new Error('unauthorized'), TOKEN_REFUSED],
    ['dial tcp fail 127.0.0.1:58425 Connection refused', '无法连接内核，请确认内核服务已启动'],
    [{ message: 'something odd' }, '操作失败'],
    ['', '操作失败，没有给出原因'],
  ])('%o reads as %s', (reason, text) => {
    expect(failureMessage(reason)).toBe(text)
  })

  it('keeps the system\'s own words beside a Chinese text', () => {
    expect(describeFailure('dial tcp fail x')).toEqual({ text: '无法连接内核，请确认内核服务已启动', raw: 'dial tcp fail x' })
    expect(describeFailure('该密钥已被添加')).toEqual({ text: '该密钥已被添加', raw: '' })
  })
})
