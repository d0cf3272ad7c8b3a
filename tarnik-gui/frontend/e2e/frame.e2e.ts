// The window frame: document titles, theme persistence, the not-found page
// and the header at a narrow width.
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Page } from 'playwright-core'
import { Session, shot } from './harness'

const header = (page: Page) => ({
  title: page.getByTestId('header-title'),
  reload: page.getByTestId('header-reload'),
  theme: page.getByTestId('header-theme'),
  minimise: page.getByTestId('header-minimise'),
  quit: page.getByTestId('header-quit'),
})

// What the user sees: the page's background under the header is dark or light.
async function theme(page: Page): Promise<'dark' | 'light' | null> {
  return page.evaluate(() => {
    const layout = document.querySelector('.n-layout')
    if (!layout) return null
    const [r, g, b, a = 1] = (getComputedStyle(layout).backgroundColor.match(/[\d.]+/g) ?? []).map(Number)
    if (a === 0) return null
    return (r + g + b) / 3 < 128 ? 'dark' : 'light'
  })
}

describe('window frame', () => {
  let s: Session
  let siteTitle: string

  beforeAll(async () => {
    s = await Session.open()
    siteTitle = ((await s.web.call('App', 'AppConfig')) as { title: string }).title
  })
  afterAll(async () => {
    await s?.close()
  })

  test('the home page is titled by its route first, then by the configured title', async () => {
    // Every title the document carries, from its very start.
    await s.page.addInitScript(() => {
      const seen: string[] = []
      ;(window as unknown as { titles: string[] }).titles = seen
      const note = () => {
        if (document.title && seen[seen.length - 1] !== document.title) seen.push(document.title)
      }
      new MutationObserver(note).observe(document, { subtree: true, childList: true, characterData: true })
    })
    await s.page.goto(s.web.origin + '/')
    await expect.poll(() => s.page.title(), { timeout: 30_000 }).toBe(siteTitle)
    const titles = await s.page.evaluate(() => (window as unknown as { titles: string[] }).titles)
    expect(titles).toContain('TARNIK - 首页')
    expect(titles.indexOf('TARNIK - 首页')).toBeLessThan(titles.lastIndexOf(siteTitle))
    await expect.poll(() => header(s.page).title.textContent()).toBe(siteTitle)
  })

  test('the theme starts dark; light survives a reload and a restart of the manager', async () => {
    const page = s.page
    await expect.poll(() => theme(page), { timeout: 30_000 }).toBe('dark')
    await page.getByTestId('service-notice').waitFor()
    await shot(page, 'home-dark')

    await header(page).theme.click()
    await expect.poll(() => theme(page)).toBe('light')
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('local'))) ?? '{}')).toMatchObject({
      darkTheme: false,
    })

    // The header's reload starts the page over.
    await Promise.all([page.waitForEvent('load'), header(page).reload.click()])
    await header(page).title.waitFor()
    await expect.poll(() => theme(page), { timeout: 30_000 }).toBe('light')
    await page.getByTestId('service-notice').waitFor()
    await shot(page, 'home-light')

    await s.restartWeb()
    await expect.poll(() => header(page).title.textContent(), { timeout: 30_000 }).toBe(siteTitle)
    await expect.poll(() => theme(page), { timeout: 30_000 }).toBe('light')

    // And back, so the choice is a toggle.
    await header(page).theme.click()
    await expect.poll(() => theme(page)).toBe('dark')
  })

  test('an unknown path shows the not-found page inside the header layout', async () => {
    await s.page.goto(s.web.origin + '/nope/deeper')
    await s.page.getByText('404 资源不存在', { exact: true }).waitFor()
    await expect.poll(() => header(s.page).title.textContent(), { timeout: 30_000 }).toBe(siteTitle)
    for (const button of ['reload', 'theme', 'minimise', 'quit'] as const) {
      expect(await header(s.page)[button].isVisible()).toBe(true)
    }
    // The page's content sits below the header, not over it.
    const bar = await s.page.locator('.app-header').boundingBox()
    const result = await s.page.getByText('404 资源不存在', { exact: true }).boundingBox()
    expect(result!.y).toBeGreaterThanOrEqual(bar!.y + bar!.height)
    // And a way back home.
    await s.page.getByTestId('back-home').click()
    await s.page.getByTestId('service-notice').waitFor()
    expect(new URL(s.page.url()).pathname).toBe('/')
  })

  test('a window 350 pixels wide hides the header title but keeps its buttons', async () => {
    await s.page.goto(s.web.origin + '/')
    const h = header(s.page)
    await h.title.waitFor()
    await s.page.setViewportSize({ width: 350, height: 700 })
    await h.title.waitFor({ state: 'hidden' })
    for (const button of ['reload', 'theme', 'minimise', 'quit'] as const) {
      expect(await h[button].isVisible()).toBe(true)
    }
    await s.page.setViewportSize({ width: 351, height: 700 })
    await h.title.waitFor({ state: 'visible' })
  })

  test('the pages raised no uncaught errors', () => {
    expect(s.pageErrors).toEqual([])
  })
})
