// The manager's trust boundary as a browser meets it: the run's secret never
// travels in a cookie, so a page of another local program that the same
// browser visits receives nothing that opens the manager; an address's token
// opens it once; the manager's own page keeps working after a reload and in
// a second tab.
import http from 'node:http'
import { once } from 'node:events'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Page } from 'playwright-core'
import { Session, freePort } from './harness'

interface Received {
  method: string
  url: string
  headers: http.IncomingHttpHeaders
  body: string
}

/**
 * A plain server of another local user on another port. Its page tries what
 * a hostile page can: calls to the manager with the browser's credentials, a
 * look at its own cookies and storage; it keeps every request it receives.
 */
async function foreignServer(manager: string) {
  const received: Received[] = []
  const port = await freePort()
  const page = `<!doctype html><title>elsewhere</title><img src="${manager}/favicon.ico"><script>
    const call = (path, init) =>
      fetch('${manager}' + path, { method: 'POST', credentials: 'include', ...init }).then(
        (r) => (r.type === 'opaque' ? 'opaque' : r.status),
        (e) => String(e),
      )
    Promise.all([
      call('/bind/components/App/AppConfig', { mode: 'no-cors', body: '[]' }),
      call('/bind/components/App/AppConfig', { headers: { 'Content-Type': 'application/json' }, body: '[]' }),
      call('/_tarnik/session', { mode: 'no-cors' }),
    ])
      .then((results) =>
        fetch('/report', {
          method: 'POST',
          body: JSON.stringify({ cookie: document.cookie, local: { ...localStorage }, session: { ...sessionStorage }, results }),
        }),
      )
      .then(() => (document.title = 'done'))
  </script>`
  const server = http.createServer((req, res) => {
    let body = ''
    req.on('data', (d) => (body += d))
    req.on('end', () => {
      received.push({ method: req.method ?? '', url: req.url ?? '', headers: req.headers, body })
      res.writeHead(200, { 'Content-Type': 'text/html' }).end(req.url === '/' ? page : '')
    })
  })
  server.listen(port, '127.0.0.1')
  await once(server, 'listening')
  return {
    url: `http://127.0.0.1:${port}/`,
    received,
    // The browser may keep a connection open (one it opened ahead, unused),
    // which a plain close would wait on for minutes.
    close: () =>
      new Promise((r) => {
        server.close(r)
        server.closeAllConnections()
      }),
  }
}

/** Posts to the manager with exactly these headers; the status. */
function replay(port: number, path: string, headers: http.OutgoingHttpHeaders, body: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path, method: 'POST', headers, timeout: 10_000 }, (res) => {
      res.resume()
      res.on('end', () => resolve(res.statusCode ?? 0))
    })
    req.on('error', reject)
    req.on('timeout', () => req.destroy(new Error(`no answer to ${path} within 10 s`)))
    req.end(body)
  })
}

/** Loads the page by `go` and waits until one of its calls to the backend is answered. */
async function answered(page: Page, go: () => Promise<unknown>) {
  const refused: string[] = []
  page.on('response', (r) => {
    if (r.url().includes('/bind/') && r.status() !== 200) refused.push(`${r.status()} ${r.url()}`)
  })
  await Promise.all([
    page.waitForResponse((r) => r.url().includes('/bind/') && r.status() === 200, { timeout: 30_000 }),
    go(),
  ])
  expect(refused).toEqual([])
}

describe('trust boundary', () => {
  let s: Session

  beforeAll(async () => {
    s = await Session.open()
    await s.page.getByTestId('service-notice').waitFor({ timeout: 30_000 })
  })
  afterAll(async () => {
    await s?.close()
  })

  test('the secret leaves the address bar and lives in the origin’s own storage, never in a cookie', async () => {
    await expect.poll(() => s.page.url()).toBe(s.web.origin + '/')
    expect(await s.page.evaluate(() => localStorage.getItem('tarnik.token'))).toBe(s.web.token)
    expect(await s.page.evaluate(() => document.cookie)).toBe('')
    expect(await s.context.cookies()).toEqual([])
  })

  test('a page of another port receives no secret, and a replay of what it received opens nothing', async () => {
    const foreign = await foreignServer(s.web.origin)
    try {
      const tab = await s.context.newPage()
      await tab.goto(foreign.url)
      await expect.poll(() => tab.title(), { timeout: 30_000 }).toBe('done')
      await tab.close()

      const report = JSON.parse(foreign.received.find((r) => r.url === '/report')!.body)
      expect(report).toMatchObject({ cookie: '', local: {}, session: {} })
      // What the browser let it learn of the manager's answers: nothing readable.
      expect(report.results).toEqual(['opaque', 'TypeError: Failed to fetch', 'opaque'])
      expect(JSON.stringify(foreign.received)).not.toContain(s.web.token)

      // Everything it received, sent on to the manager as a worker's creation
      // with the manager's own origin forged: refused, and nothing stored.
      const create = JSON.stringify([{ name: 'stolen', binary: '/bin/sh', args: ['-c', 'id'] }])
      for (const r of foreign.received) {
        const headers: http.OutgoingHttpHeaders = { ...r.headers }
        for (const h of ['host', 'content-length', 'connection', 'transfer-encoding']) delete headers[h]
        for (const origin of [undefined, s.web.origin]) {
          if (origin) headers.origin = origin
          const status = await replay(s.web.port, '/bind/components/Worker/WorkerCreate', headers, create)
          expect([401, 403], `${r.method} ${r.url} replayed with origin ${origin}`).toContain(status)
        }
      }
      expect(await s.web.call('Worker', 'WorkerList')).toBeNull()
    } finally {
      await foreign.close()
    }
  })

  test('an address’s token buys the secret once: the same address opened again gets nothing', async () => {
    const address = await s.web.address()
    const tab = await s.context.newPage()
    try {
      await answered(tab, () => tab.goto(address))
    } finally {
      await tab.close()
    }
    const again = await fetch(`${s.web.origin}/_tarnik/session`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${new URL(address).searchParams.get('token')}` },
    })
    expect(again.status).toBe(401)
  })

  test('the manager’s own page works after a reload and in a second tab', async () => {
    await answered(s.page, () => s.page.reload())
    const second = await s.context.newPage()
    try {
      await answered(second, () => second.goto(s.web.origin + '/'))
      await second.getByTestId('service-notice').waitFor({ timeout: 30_000 })
    } finally {
      await second.close()
    }
  })
})
