// The pages in headless Chromium through tarnik-web: page load (cold and warm
// reloads), and with N Client entries opening the tab, 刷新 and a switch,
// each with the longest main-thread task seen meanwhile. Run by bench/pages.sh,
// which starts tarnik-web and core's host; arguments: URL TOKEN ENTRY_COUNTS...
import { chromium } from '../tarnik-gui/frontend/node_modules/playwright-core/index.mjs'

const [url, token, ...counts] = process.argv.slice(2)
const origin = new URL(url).origin
const call = async (object, op, args = []) => {
  const r = await fetch(`${origin}/bind/components/${object}/${op}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  })
  return r.json()
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const ms = (x) => `${x.toFixed(0)} ms`

const context = await chromium.launchPersistentContext(`${process.env.BENCH_WORK}/profile`, {
  executablePath: process.env.TARNIK_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox'],
  viewport: { width: 1280, height: 860 },
  locale: 'zh-CN',
})
const page = context.pages()[0] ?? (await context.newPage())
// Long tasks from the first moment of every document.
await page.addInitScript(() => {
  window.__long = []
  new PerformanceObserver((l) => window.__long.push(...l.getEntries().map((e) => [e.startTime, e.duration]))).observe({
    type: 'longtask',
    buffered: true,
  })
})

// The tab that is left slides out while the new one slides in; wait until it has gone.
const onePane = () => page.waitForFunction(() => document.querySelectorAll('.n-tab-pane').length === 1, null, { timeout: 60_000 })

// The page is drawn and idle: two frames later, with nothing queued before.
const idle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => r(performance.now()))))))
const longestSince = (t0) => page.evaluate((t) => Math.max(0, ...window.__long.filter(([s, d]) => s + d >= t).map(([, d]) => d)), t0)
const noticeShown = () => page.getByTestId('service-notice').waitFor({ timeout: 60_000 })

console.log('== page load through tarnik-web (time to the service notice, from navigation start)')
await page.goto(url)
await noticeShown()
const cold = await page.evaluate(() => performance.now())
console.log(`first load (empty cache): ${ms(cold)}`)
const warm = []
for (let i = 0; i < 5; i++) {
  await page.reload()
  await noticeShown()
  warm.push(await page.evaluate(() => performance.now()))
}
console.log(`warm reloads: ${warm.map(ms).join(', ')}; median ${ms(median(warm))}`)

let made = 0
for (const count of counts.map(Number)) {
  for (; made < count; made++) {
    await call('Client', 'ClientCreate', [{ name: `c${made + 1}`, key: `bench-key-${made + 1}`, address: 'srv.example:443', tls: 1 }])
  }
  // Known to core's host, switched off: each entry's program is in the state reads.
  for (const c of await call('Client', 'ClientList')) {
    if (!c.loaded) await call('Client', 'ClientStatus', [c.code, 2])
  }
  console.log(`== ${count} Client entries`)
  await page.goto(origin + '/')
  const tabs = page.getByTestId('entry-tabs')
  await tabs.waitFor({ timeout: 60_000 })
  const open = []
  const openList = []
  const openLong = []
  for (let i = 0; i < 3; i++) {
    await tabs.locator('.n-tabs-tab').getByText('P2P隧道', { exact: true }).click()
    await onePane()
    await idle()
    // The first card is noted by the page itself, the moment it is added.
    const t0 = await page.evaluate(() => {
      window.__firstCard = 0
      new MutationObserver((_, o) => {
        if (document.querySelector('[data-testid="entry-card"]')) {
          window.__firstCard = performance.now()
          o.disconnect()
        }
      }).observe(document.body, { childList: true, subtree: true })
      const t = performance.now()
      ;[...document.querySelectorAll('.n-tabs-tab')].find((e) => e.textContent.trim() === '客户端').click()
      return t
    })
    await page.waitForFunction(() => window.__firstCard > 0, null, { timeout: 60_000 })
    const t1 = await page.evaluate(() => window.__firstCard)
    // When the backend's answer was in: the rest is the page's own work.
    const answered = await page.evaluate(
      (t) => Math.max(...performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/Client/ClientList') && e.startTime >= t).map((e) => e.responseEnd)),
      t0,
    )
    await onePane()
    await idle()
    open.push(t1 - t0)
    openList.push(answered - t0)
    openLong.push(await longestSince(t0))
  }
  console.log(
    `open the tab, first cards: ${open.map(ms).join(', ')} (list answered after ${openList.map((t) => (Number.isFinite(t) ? ms(t) : 'none: the kept list')).join(', ')}); longest task ${ms(Math.max(...openLong))}`,
  )

  const refresh = []
  const refreshLong = []
  for (let i = 0; i < 3; i++) {
    await idle()
    const listed = page.waitForResponse((r) => r.url().endsWith('/Client/ClientList'))
    const t0 = await page.evaluate(() => {
      const t = performance.now()
      ;[...document.querySelectorAll('button')].find((e) => e.textContent.trim() === '刷新').click()
      return t
    })
    await listed
    refresh.push((await idle()) - t0)
    refreshLong.push(await longestSince(t0))
  }
  console.log(`刷新 until drawn: ${refresh.map(ms).join(', ')}; longest task ${ms(Math.max(...refreshLong))}`)

  const shown = []
  const settled = []
  const switchLong = []
  for (const on of [true, false, true, false]) {
    await idle()
    const listed = page.waitForResponse((r) => r.url().endsWith('/Client/ClientList'))
    const t0 = await page.evaluate((want) => {
      const sw = document.querySelector('[data-testid="entry-switch"]')
      window.__flipped = 0
      new MutationObserver((_, o) => {
        if ((sw.getAttribute('aria-checked') === 'true') === want) {
          window.__flipped = performance.now()
          o.disconnect()
        }
      }).observe(sw, { attributes: true })
      const t = performance.now()
      sw.click()
      return t
    }, on)
    await page.waitForFunction(() => window.__flipped > 0, null, { timeout: 60_000 })
    shown.push((await page.evaluate(() => window.__flipped)) - t0)
    await listed
    settled.push((await idle()) - t0)
    switchLong.push(await longestSince(t0))
  }
  console.log(`switch shown: ${shown.map(ms).join(', ')}; switch and relisting drawn: ${settled.map(ms).join(', ')}; longest task ${ms(Math.max(...switchLong))}`)

  // Left open and idle: what the periodic reads of the program states move, and the page's CPU.
  await idle()
  const sizes = []
  const onResponse = async (r) => {
    if (!r.url().endsWith('/Service/ServiceWorkers')) return
    const body = await r.body().catch(() => Buffer.alloc(0))
    sizes.push(body.length + (r.request().postData() ?? '').length)
  }
  page.on('response', onResponse)
  const cdp = await context.newCDPSession(page)
  await cdp.send('Performance.enable')
  const busy = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value
  const idleFrom = await page.evaluate(() => performance.now())
  const cpu0 = await busy()
  const wall0 = Date.now()
  await new Promise((r) => setTimeout(r, 20_000))
  const cpu = ((await busy()) - cpu0) / ((Date.now() - wall0) / 1000)
  page.off('response', onResponse)
  const idleLong = await longestSince(idleFrom)
  console.log(
    `idle 20 s: ${sizes.length} state reads of ${sizes.map((n) => `${(n / 1024).toFixed(1)} KB`).join(', ')}; ` +
      `page busy ${(cpu * 100).toFixed(2)} % of one core; longest task ${ms(idleLong)}`,
  )
}

// A line a program writes, in the open log viewer (only pages that follow their log).
if (process.env.TARNIK_FIXTURE) {
  // One argument a line.
  const args = Array.from({ length: 12 }, (_, i) => `outln:line-${i}\nsleep:1500`).join('\n') + '\nforever'
  await call('Worker', 'WorkerCreate', [{ name: 'bench-log', dir: '', binary: process.env.TARNIK_FIXTURE, args, env: '' }])
  const worker = (await call('Worker', 'WorkerList')).find((w) => w.name === 'bench-log')
  await page.goto(origin + '/')
  await page.getByTestId('entry-tabs').locator('.n-tabs-tab').getByText('其他进程', { exact: true }).click()
  // The tab that is left slides out while the new one slides in.
  await onePane()
  await page.getByTestId('entries-search').locator('input').fill('bench-log')
  const card = page.locator('[data-testid="entry-card"]').filter({ hasText: 'bench-log' })
  await call('Worker', 'WorkerStatus', [worker.code, 1])
  await card.getByRole('button', { name: '日志', exact: true }).click()
  const viewer = page.getByTestId('entry-log')
  const fs = await import('node:fs')
  const logFile = `${process.env.BENCH_WORK}/app/data/core/logs/${worker.code}.log`
  const lags = []
  for (let i = 2; i < 10; i++) {
    // When the line reached the log file, and when the viewer showed it.
    const written = await new Promise((resolve) => {
      const poll = () => (fs.existsSync(logFile) && fs.readFileSync(logFile, 'utf8').includes(`line-${i}\n`) ? resolve(Date.now()) : setTimeout(poll, 5))
      poll()
    })
    await viewer.getByText(`line-${i}`, { exact: true }).waitFor({ timeout: 10_000 })
    lags.push(Date.now() - written)
  }
  console.log(`a written line in the open log viewer after: ${lags.map(ms).join(', ')}; median ${ms(median(lags))}`)
}
await context.close()
