// What the pages show when things go wrong, against the real core and
// tarnik-web: refused saves, programs that do not run, switches core never
// took, a backend that went away, the service panel's own waits, the
// keyboard path through a dialog and the log viewer's end.
import fs from 'node:fs'
import { describe, expect, test } from 'vitest'
import type { Page } from 'playwright-core'
import { eventually, fixture, suiteWithService, wine } from './harness'
import { cardOf, dialog, errorToast, formItem, openTab, shotBothThemes, switchSettles, textInput, type } from './ui'

const unreachable = '无法连接到管理程序的后台，请确认程序仍在运行后重试'

/** What a card says of its program: the kind of state, its word and what goes with it. */
async function program(page: Page, name: string) {
  const line = cardOf(page, name).getByTestId('entry-program')
  const detail = line.getByTestId('entry-detail')
  return {
    state: await line.getAttribute('data-state'),
    word: (await line.getByTestId('entry-word').innerText()).trim(),
    text: (await detail.count()) > 0 ? (await detail.innerText()).trim() : '',
  }
}

/** The element the keyboard is on: its tag, its text and its form label. */
function focused(page: Page) {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null
    if (!el) return { tag: '', text: '', label: '', aria: '' }
    // The label without its required mark.
    const label = (el.closest('.n-form-item')?.querySelector('.n-form-item-label')?.textContent ?? '').replace(/\*/g, '').trim()
    return { tag: el.tagName, text: (el.textContent ?? '').trim(), label, aria: el.getAttribute('aria-label') ?? '' }
  })
}

/** Presses Tab until `want` holds for the focused element; how many presses it took. */
async function tabTo(page: Page, want: (f: Awaited<ReturnType<typeof focused>>) => boolean, limit = 40) {
  for (let i = 1; i <= limit; i++) {
    await page.keyboard.press('Tab')
    if (want(await focused(page))) return i
  }
  throw new Error(`Tab never reached the element; last: ${JSON.stringify(await focused(page))}`)
}

describe('outcomes on the pages', () => {
  const s = suiteWithService('outcomes')
  const home = () => s.page.goto(s.web.origin + '/')

  test('refused: a create the backend refuses keeps its dialog and values, and shows the answer', async () => {
    const { page, web } = s
    expect(await web.call('Tunnel', 'TunnelCreate', [{ name: '先有', key: 'dup-key', address: 'srv:1', tls: 1, bindIp: '', bindPort: '7001' }])).toBe('1')
    await home()
    await openTab(page, '私有隧道')
    await cardOf(page, '先有').waitFor()
    await page.getByRole('button', { name: '新增', exact: true }).click()
    const create = dialog(page, '新增私有隧道')
    await create.waitFor()
    await type(page, create, '名称', '重复的')
    await type(page, create, '密钥', 'dup-key')
    await type(page, create, '本地端口', '7002')
    await type(page, create, '服务器', 'srv:1')
    await create.getByRole('button', { name: '保存', exact: true }).click()

    await errorToast(page, '该密钥已被添加')
    expect(await create.isVisible()).toBe(true)
    expect((await create.getByTestId('dialog-error').innerText()).trim()).toBe('该密钥已被添加')
    expect(await textInput(formItem(page, create, '名称')).inputValue()).toBe('重复的')
    expect(await textInput(formItem(page, create, '本地端口')).inputValue()).toBe('7002')
    expect(await create.getByRole('button', { name: '保存', exact: true }).isEnabled()).toBe(true)
    expect(await web.call('Tunnel', 'TunnelList')).toHaveLength(1)
    await shotBothThemes(page, 'refused-create')

    // A port out of range is caught before anything is sent.
    await type(page, create, '本地端口', '70000')
    await formItem(page, create, '本地端口').getByText('端口应为 1 到 65535 之间的整数').waitFor()
  })

  test('programs: each card says whether its program runs, with its pid, or why it exited', async () => {
    const { page, web } = s
    const worker = (name: string, binary: string, args: string) =>
      web.call('Worker', 'WorkerCreate', [{ name, dir: '', binary, args, env: '' }])
    expect(await worker('缺程序', '/nonexistent/tarnik-e2e-missing', '')).toBe('1')
    expect(await worker('常驻', fixture, 'forever')).toBe('1')
    await home()
    await openTab(page, '其他进程')
    // New entries are not yet known to the host: they are switched on first.
    for (const name of ['缺程序', '常驻']) {
      await expect.poll(() => program(page, name), { timeout: 30_000 }).toMatchObject({ state: 'unloaded', word: '未加载' })
    }
    for (const name of ['缺程序', '常驻']) {
      const toggle = cardOf(page, name).getByTestId('entry-switch')
      await toggle.click()
      await switchSettles(toggle, true)
    }
    // The missing program: switched on, the host waits to start it again, and says why.
    const missing = await eventually(async () => {
      const p = await program(page, '缺程序')
      return p.state === 'waiting' && p.text.length > 0 ? p : null
    }, 'the missing program shown as waiting to restart, with its reason')
    expect(missing).toMatchObject({ word: '等待重启', text: expect.stringMatching(/tarnik-e2e-missing.* · (\d+ 秒后重启|即将重启)( · 已重启 \d+ 次)?$/) })
    // The running one: its pid is the one core started.
    const running = await eventually(async () => {
      const p = await program(page, '常驻')
      return p.state === 'running' ? p : null
    }, 'the running program shown with its pid')
    // Under Wine core reports Windows process ids, which /proc does not know.
    if (!wine) {
      const pid = /PID (\d+)/.exec(running.text)?.[1]
      expect(s.install.supervised().map((p) => String(p.pid))).toContain(pid)
    }
    expect(running.word).toBe('运行中')
    // Its figures come with the next read of the cards on screen.
    await expect
      .poll(async () => (await program(page, '常驻')).text, { timeout: 30_000 })
      .toMatch(/^PID \d+ · 已运行 \d+(秒|分\d+秒) · CPU \d+\.\d% · 内存 [\d.]+ (KB|MB)$/)
    await shotBothThemes(page, 'program-states')

    // After seven failures in a row the worker gives up; the card keeps the reason.
    const gaveUp = await eventually(
      async () => {
        const p = await program(page, '缺程序')
        return p.state === 'gaveup' ? p : null
      },
      'the missing program shown as given up, with its reason',
      90_000,
    )
    expect(gaveUp).toMatchObject({ word: '已放弃', text: expect.stringMatching(/tarnik-e2e-missing.* · 连续失败，不再重启$/) })
    await shotBothThemes(page, 'program-gave-up')
    // It offers a retry without switching off and on: the host tries again, and the count starts afresh.
    await cardOf(page, '缺程序').getByRole('button', { name: '重试', exact: true }).click()
    await eventually(async () => ((await program(page, '缺程序')).state === 'waiting' ? true : null), 'the retried program waiting again')

    for (const name of ['缺程序', '常驻']) {
      const toggle = cardOf(page, name).getByTestId('entry-switch')
      await toggle.click()
      await switchSettles(toggle, false)
    }
  })

  test('switch: a switch core does not take returns to where it was and says why', async () => {
    const { page, web, install } = s
    expect(await web.call('Client', 'ClientCreate', [{ name: '开不了', key: 'ck-off', address: 'srv:1', tls: 2 }])).toBe('1')
    await home()
    await openTab(page, '客户端')
    const card = cardOf(page, '开不了')
    await card.waitFor()
    // The host goes away behind the page's back.
    expect((await install.runCore('stop')).out).toContain('stop success')
    try {
      const toggle = card.getByTestId('entry-switch')
      await toggle.click()
      // Said in Chinese, with core's own words beside it.
      const toast = await errorToast(page, '无法连接内核')
      expect(await toast.first().innerText()).toContain('dial tcp fail 127.0.0.1:58425')
      await switchSettles(toggle, false)
      expect(((await web.call('Client', 'ClientList')) as Array<{ status: number }>)[0].status).toBe(2)
      await expect
        .poll(() => program(page, '开不了'), { timeout: 30_000 })
        .toMatchObject({ state: 'unloaded', word: '未加载', text: '内核未连接' })
    } finally {
      expect((await install.runCore('start')).out).toContain('start success')
    }
  })

  test('gone: with the backend gone a tab shows an error with a retry, never an empty list', async () => {
    const { page } = s
    await home()
    await openTab(page, '客户端')
    await cardOf(page, '开不了').waitFor()
    await s.web.quit()
    await page.getByRole('button', { name: '刷新', exact: true }).click()
    const failed = page.getByTestId('entries-error')
    await failed.waitFor({ timeout: 30_000 })
    expect(await failed.innerText()).toContain(unreachable)
    expect(await failed.innerText()).not.toContain('Failed to fetch')
    expect(await page.getByTestId('entry-card').count()).toBe(0)
    expect(await failed.getByRole('button', { name: '重试', exact: true }).isVisible()).toBe(true)
    // The panel no longer claims the core runs.
    const notice = page.getByTestId('service-notice')
    await expect.poll(() => notice.locator('.n-alert-body__title').innerText()).toBe('后台连接已断开')
    await shotBothThemes(page, 'backend-gone')

    await s.restartWeb()
    await openTab(page, '客户端')
    await cardOf(page, '开不了').waitFor()
  })

  test('loading: until ServiceStatus answers the panel says so and offers no button', async () => {
    const { page } = s
    let release!: () => void
    const held = new Promise<void>((r) => (release = r))
    await page.route('**/bind/components/Service/ServiceStatus', async (route) => {
      await held
      // The page may have gone on without it meanwhile.
      await route.continue().catch(() => undefined)
    })
    try {
      await home()
      const notice = page.getByTestId('service-notice')
      await expect.poll(() => notice.getAttribute('data-state'), { timeout: 30_000 }).toBe('loading')
      expect(await notice.locator('.n-alert-body__title').innerText()).toBe('正在读取内核状态')
      expect(await page.getByTestId('service-card').getByRole('button').count()).toBe(0)
      await shotBothThemes(page, 'service-loading')
    } finally {
      release()
      await page.unroute('**/bind/components/Service/ServiceStatus')
    }
    await expect.poll(() => page.getByTestId('service-notice').getAttribute('data-state'), { timeout: 30_000 }).toBe('1')
  })

  test('keyboard: Tab reaches the create dialog and its buttons, Enter saves, Escape asks first', async () => {
    const { page, web } = s
    await home()
    await page.getByTestId('entry-tabs').waitFor({ timeout: 60_000 })
    await page.locator('body').focus()
    // The header's buttons, the service button, the tabs and the toolbar are on the way.
    const seen: string[] = []
    await tabTo(page, (f) => {
      seen.push(f.aria || f.text)
      return f.tag === 'BUTTON' && f.text === '新增'
    })
    expect(seen).toEqual(
      expect.arrayContaining(['reload', 'light theme', 'minimise', 'quit', '停止', '客户端', '私有隧道', 'P2P隧道', '其他进程', '刷新']),
    )
    const ring = await page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle)
    expect(ring).not.toBe('none')
    await page.keyboard.press('Enter')
    const create = dialog(page, '新增客户端')
    await create.waitFor()

    // Every control of the dialog, 取消 and 保存 included.
    const inDialog: string[] = []
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab')
      const f = await focused(page)
      inDialog.push(f.label || f.text)
    }
    expect(inDialog).toEqual(expect.arrayContaining(['名称', '密钥', '服务器', '取消', '保存']))

    await tabTo(page, (f) => f.tag === 'INPUT' && f.label === '名称')
    await page.keyboard.type('键盘建的')
    // Escape with something typed asks; staying keeps the dialog and its text.
    await page.keyboard.press('Escape')
    const ask = page.locator('.n-dialog').filter({ hasText: '放弃已输入的内容吗？' })
    await ask.waitFor()
    await ask.getByRole('button', { name: '继续编辑', exact: true }).click()
    await ask.waitFor({ state: 'detached' })
    expect(await create.isVisible()).toBe(true)
    expect(await textInput(formItem(page, create, '名称')).inputValue()).toBe('键盘建的')

    await textInput(formItem(page, create, '名称')).focus()
    await tabTo(page, (f) => f.tag === 'INPUT' && f.label === '密钥')
    await page.keyboard.type('ck-keyboard')
    await tabTo(page, (f) => f.tag === 'INPUT' && f.label === '服务器')
    await page.keyboard.press('ControlOrMeta+a')
    await page.keyboard.type('srv.example:443')
    await page.keyboard.press('Enter')
    await create.waitFor({ state: 'detached', timeout: 60_000 })
    await cardOf(page, '键盘建的').waitFor()
    expect(await web.call('Client', 'ClientList')).toEqual(
      expect.arrayContaining([expect.objectContaining({ name: '键盘建的', key: 'ck-keyboard', address: 'srv.example:443' })]),
    )

    // The cards' buttons are on the way too.
    await page.getByRole('button', { name: '新增', exact: true }).focus()
    await tabTo(page, (f) => f.tag === 'BUTTON' && f.text === '日志')

    // The delete confirmation closes on Escape.
    await cardOf(page, '键盘建的').getByRole('button', { name: '删除' }).click()
    const confirm = page.locator('.n-popconfirm')
    await confirm.getByText('确认删除吗？', { exact: true }).waitFor()
    await page.keyboard.press('Escape')
    await confirm.waitFor({ state: 'detached' })
  })

  test('log: the log viewer opens at its newest line', async () => {
    const { page, web } = s
    const lines = Array.from({ length: 120 }, (_, i) => `outln:line-${i + 1}`)
    expect(await web.call('Worker', 'WorkerCreate', [{ name: '话多', dir: '', binary: fixture, args: [...lines, 'forever'].join('\n'), env: '' }])).toBe('1')
    await home()
    await openTab(page, '其他进程')
    const card = cardOf(page, '话多')
    const toggle = card.getByTestId('entry-switch')
    await toggle.click()
    await switchSettles(toggle, true)
    const code = ((await web.call('Worker', 'WorkerList')) as Array<{ code: string; name: string }>).find((w) => w.name === '话多')!.code
    await eventually(async () => ((await web.call('Worker', 'WorkerLogger', [code, 50])) as string).includes('line-120'), 'the last line in the log')

    await card.getByRole('button', { name: '日志' }).click()
    const viewer = page.getByTestId('entry-log')
    await viewer.waitFor()
    const inSight = (text: string) =>
      viewer.getByText(text, { exact: true }).evaluate((el) => {
        const r = el.getBoundingClientRect()
        const box = el.closest('[data-testid="entry-log"]')!.getBoundingClientRect()
        const hit = document.elementFromPoint(r.left + 2, r.top + r.height / 2)
        return r.top >= box.top && r.bottom <= box.bottom + 1 && hit !== null && (hit === el || el.contains(hit))
      })
    await expect.poll(() => inSight('line-120'), { timeout: 10_000 }).toBe(true)
    // The oldest of the 50 lines is scrolled away inside the viewer, not the dialog.
    expect(await inSight('line-71')).toBe(false)
    const dialogBox = await page.locator('.app-modal').filter({ has: viewer }).boundingBox()
    const viewerBox = await viewer.boundingBox()
    expect(viewerBox!.y + viewerBox!.height).toBeLessThanOrEqual(dialogBox!.y + dialogBox!.height)
    await shotBothThemes(page, 'log-end')
    await page.getByRole('button', { name: '关闭', exact: true }).click()
    await toggle.click()
    await switchSettles(toggle, false)
  })

  test('narrow: at 350 px the fourth tab shows whole and the Worker dialog stays usable', async () => {
    const { page } = s
    await page.setViewportSize({ width: 350, height: 700 })
    try {
      await home()
      const tabs = page.getByTestId('entry-tabs')
      await tabs.waitFor({ timeout: 60_000 })
      const label = (await tabs.locator('.n-tabs-tab').getByText('其他进程', { exact: true }).boundingBox())!
      const bar = (await tabs.locator('.n-tabs-nav').boundingBox())!
      expect(label.x + label.width).toBeLessThanOrEqual(bar.x + bar.width)
      await openTab(page, '其他进程')
      await page.getByRole('button', { name: '新增', exact: true }).click()
      const create = dialog(page, '新增进程')
      await create.waitFor()
      const box = (await create.boundingBox())!
      expect(box.x).toBeGreaterThanOrEqual(0)
      expect(box.x + box.width).toBeLessThanOrEqual(350)
      // The labels go above their fields, which keep most of the dialog's width.
      for (const field of ['名称', '可执行文件(绝对路径)', '运行参数(一行一个)']) {
        const input = (await formItem(page, create, field).locator('.n-input').boundingBox())!
        expect(input.width).toBeGreaterThan(box.width * 0.75)
      }
      expect(await create.getByRole('button', { name: '保存', exact: true }).isVisible()).toBe(true)
      await shotBothThemes(page, 'narrow-worker-dialog')
      await create.getByRole('button', { name: '取消', exact: true }).click()
    } finally {
      await page.setViewportSize({ width: 1280, height: 860 })
    }
  })

  test('busy: three clicks on 停止 give one stop', async () => {
    const { page } = s
    await home()
    const stop = page.getByTestId('service-card').getByRole('button', { name: '停止', exact: true })
    await stop.waitFor({ timeout: 60_000 })
    let stops = 0
    page.on('request', (r) => {
      if (r.url().endsWith('/bind/components/Service/ServiceStop')) stops += 1
    })
    // Three clicks before the page can answer any: clicks at the button's
    // place would land on the question's mask once it shows, which closes it.
    await stop.evaluate((button: HTMLElement) => {
      for (let i = 0; i < 3; i++) button.click()
    })
    // One question, however many clicks; its answer gives the one stop.
    const question = page.locator('.n-dialog').filter({ hasText: '停止内核吗？' })
    await question.waitFor()
    expect(await question.count()).toBe(1)
    await question.getByRole('button', { name: '停止', exact: true }).click()
    await page.locator('.n-message--success-type').filter({ hasText: '停止完成' }).first().waitFor({ timeout: 60_000 })
    await page.getByTestId('service-card').getByRole('button', { name: '启动', exact: true }).waitFor()
    expect(stops).toBe(1)
    expect(await page.locator('.n-message').filter({ hasText: '停止' }).count()).toBe(1)
  })

  test('the pages raised no uncaught errors', () => {
    expect(s.pageErrors).toEqual([])
    expect(fs.existsSync(s.install.core)).toBe(true)
  })
})
