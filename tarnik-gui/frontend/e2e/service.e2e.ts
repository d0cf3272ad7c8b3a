// The service panel against the real core and the stand-in systemd: each
// button really installs, starts, stops or uninstalls the service.
import fs from 'node:fs'
import { afterEach, beforeEach, describe, expect, test } from 'vitest'
import type { Page } from 'playwright-core'
import { Session, fixture, requireStandInSystemd, unitFile, wine } from './harness'

interface PanelState {
  title: string
  text: string
  buttons: string[]
  tabs: boolean
}

const states: Record<0 | 1 | 2, PanelState> = {
  0: {
    title: '内核未安装',
    text: '安装后，内核会以系统服务方式，实现开机自启和进程守护',
    buttons: ['安装'],
    tabs: false,
  },
  1: {
    title: '内核已启动',
    text: '请注意：删除程序前，请先卸载内核，避免内核残留',
    buttons: ['停止'],
    tabs: true,
  },
  2: {
    title: '内核未启动',
    text: '未启动内核，所有客户端、隧道已停止运行，启动内核后，才能管理客户端、隧道',
    buttons: ['卸载', '启动'],
    tabs: false,
  },
}

async function panel(page: Page): Promise<PanelState> {
  const notice = page.getByTestId('service-notice')
  const texts = async (selector: string) => (await notice.locator(selector).allTextContents()).join('').trim()
  return {
    title: await texts('.n-alert-body__title'),
    text: await texts('.n-alert-body__content'),
    buttons: (await page.getByTestId('service-card').getByRole('button').allTextContents()).map((t) => t.trim()),
    tabs: await page.getByTestId('entry-tabs').isVisible(),
  }
}

const showsState = (page: Page, state: 0 | 1 | 2) =>
  expect.poll(() => panel(page), { timeout: 60_000 }).toEqual(states[state])

/** Presses a panel button and waits for its toast; the question it asked first, if any. */
async function press(page: Page, button: string, toast: { type: 'success' | 'error'; text: string }) {
  await page.getByTestId('service-card').getByRole('button', { name: button, exact: true }).click()
  // Stop and uninstall end every program: they ask first.
  let asked = ''
  if (button === '停止' || button === '卸载') {
    const question = page.locator('.n-dialog').filter({ hasText: `${button}内核吗？` })
    asked = await question.innerText()
    await question.getByRole('button', { name: button, exact: true }).click()
  }
  const message = page.locator(`.n-message--${toast.type}-type`).filter({ hasText: toast.text })
  try {
    await message.waitFor({ timeout: 90_000 })
  } catch (e) {
    // Says what the page showed instead.
    const shown = await page.locator('.n-message').allInnerTexts()
    throw new Error(`no "${toast.text}" toast; the page shows ${JSON.stringify(shown)}: ${String(e)}`)
  }
  expect(await message.locator('.n-message__close').count()).toBe(1)
  return asked
}

/** Stops the panel's own reading every few seconds: the page says it is hidden. */
async function pauseReading(page: Page) {
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' })
    document.dispatchEvent(new Event('visibilitychange'))
  })
}

describe('service panel', () => {
  let s: Session

  beforeEach(async () => {
    requireStandInSystemd()
    s = await Session.open()
  })
  afterEach(async () => {
    await s?.close()
  })

  test('install, start, stop and uninstall in turn, each with its toast', async () => {
    const { page, install } = s
    await showsState(page, 0)
    // The unit file is the stand-in systemd's; Wine keeps its services in its registry.
    if (!wine) expect(fs.existsSync(unitFile)).toBe(false)

    await press(page, '安装', { type: 'success', text: '安装完成' })
    await showsState(page, 2)
    if (!wine) {
      expect(fs.readFileSync(unitFile, 'utf8')).toContain(`ExecStart=${install.core} --base-path ${install.coreDir}`)
    }
    expect(install.hosts()).toEqual([])

    await press(page, '启动', { type: 'success', text: '启动完成' })
    await showsState(page, 1)
    expect(install.hosts()).toHaveLength(1)
    expect((await install.runCore('cli', 'ping')).out).toContain('success')
    const tabs = page.getByTestId('entry-tabs')
    expect((await tabs.locator('.n-tabs-tab').allTextContents()).map((t) => t.trim())).toEqual([
      '客户端',
      '私有隧道',
      'P2P隧道',
      '其他进程',
    ])
    expect((await tabs.locator('.n-tabs-tab--active').textContent())?.trim()).toBe('客户端')

    // One program runs: the stop says so; once stopped, the uninstall counts afresh and finds none.
    const web = s.web
    expect(await web.call('Worker', 'WorkerCreate', [{ name: '常驻', dir: '', binary: fixture, args: 'forever', env: '' }])).toBe('1')
    const code = ((await web.call('Worker', 'WorkerList')) as Array<{ code: string }>)[0].code
    expect(await web.call('Worker', 'WorkerStatus', [code, 1])).toBe('1')
    expect(await press(page, '停止', { type: 'success', text: '停止完成' })).toContain('正在运行的 1 个程序都会停止')
    await showsState(page, 2)
    expect(install.hosts()).toEqual([])

    expect(await press(page, '卸载', { type: 'success', text: '卸载完成' })).not.toContain('个程序都会停止')
    await showsState(page, 0)
    if (!wine) expect(fs.existsSync(unitFile)).toBe(false)
  })

  test('a failed start says so and leaves the panel until the page is reloaded', async () => {
    const { page, install } = s
    await showsState(page, 0)
    await press(page, '安装', { type: 'success', text: '安装完成' })
    await showsState(page, 2)

    // The service goes away behind the manager's back: starting it fails, and
    // the panel, which is not asked again, still offers what it did. Its
    // reading every few seconds would show the change on a slow machine
    // before the check below: it is paused, so only the failed start could ask.
    await pauseReading(page)
    expect((await install.runCore('uninstall')).out).toContain('uninstall success')
    await press(page, '启动', { type: 'error', text: '启动失败' })
    expect(await panel(page)).toEqual(states[2])
    expect(install.hosts()).toEqual([])

    await page.reload()
    await showsState(page, 0)
  })
})
