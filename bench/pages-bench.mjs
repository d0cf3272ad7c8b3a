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
    `open the tab, first cards: ${open.map(ms).join(', ')} (list answered after ${openList.map(ms).join(', ')}); longest task ${ms(Math.max(...openLong))}`,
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
}
await context.close()
