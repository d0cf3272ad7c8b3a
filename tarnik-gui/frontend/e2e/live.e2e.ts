// The live view against the real core and tarnik-web: a search among a
// thousand entries, a log viewer that follows its program, deletion from
// the keyboard, a stop that asks first, and a panel that sees its host gone.
import net, { type AddressInfo } from 'node:net'
import { describe, expect, test } from 'vitest'
import { fixture, freePort, suiteWithService, wine } from './harness'
import { cardOf, openTab, shotBothThemes, switchSettles } from './ui'

describe('the live view', () => {
  const s = suiteWithService('live')
  const home = () => s.page.goto(s.web.origin + '/')
  // Switches an entry on from its tab and waits for its first passing check;
  // its switch, its health word and a reader of the verdict.
  async function switchedOnHealthy(tab: string, name: string) {
    await home()
    await openTab(s.page, tab)
    const card = cardOf(s.page, name)
    const toggle = card.getByTestId('entry-switch')
    await toggle.click()
    await switchSettles(toggle, true)
    const health = card.getByTestId('entry-health')
    const verdict = () => health.getAttribute('data-health', { timeout: 1000 }).catch(() => null)
    await expect.poll(verdict, { timeout: 60_000 }).toBe('healthy')
    return { toggle, health, verdict }
  }
  const noticeTitle = () => s.page.getByTestId('service-notice').locator('.n-alert-body__title').innerText()

  test('log: a line the program writes shows in the open viewer, which follows it', async () => {
    const { page, web } = s
    // One argument a line; ASCII, as under Wine the fixture's narrow argv cannot carry other text.
    const args = 'outln:line-one\nsleep:2500\noutln:line-two\nforever'
    expect(await web.call('Worker', 'WorkerCreate', [{ name: '写日志', dir: '', binary: fixture, args, env: '' }])).toBe('1')
    await home()
    await openTab(page, '其他进程')
    const card = cardOf(page, '写日志')
    // Before it ever ran, the viewer says there is no log yet.
    await card.getByRole('button', { name: '日志', exact: true }).click()
    const state = page.getByTestId('entry-log-state')
    await expect.poll(() => state.innerText(), { timeout: 30_000 }).toContain('还没有日志')
    await page.getByRole('button', { name: '关闭', exact: true }).click()

    const toggle = card.getByTestId('entry-switch')
    await toggle.click()
    await switchSettles(toggle, true)
    await card.getByRole('button', { name: '日志', exact: true }).click()
    const log = page.getByTestId('entry-log')
    await expect.poll(() => log.innerText(), { timeout: 30_000 }).toContain('line-one')
    expect(await log.innerText()).not.toContain('line-two')
    // Written seconds later, while the viewer is open.
    await expect.poll(() => log.innerText(), { timeout: 15_000 }).toContain('line-two')
    expect(await state.innerText()).toContain('正在跟随')
    await shotBothThemes(page, 'log-following')
    await page.getByRole('button', { name: '关闭', exact: true }).click()
    await toggle.click()
    await switchSettles(toggle, false)
  })

  test('health: a port that stops answering shows on the card, with the reason', async () => {
    const { page, web } = s
    const server = net.createServer((c) => c.destroy())
    await new Promise<void>((ready) => server.listen(0, '127.0.0.1', ready))
    const target = `127.0.0.1:${(server.address() as AddressInfo).port}`
    const entry = { name: '带检查', dir: '', binary: fixture, args: 'forever', env: '', checkKind: 'tcp', checkTarget: target }
    expect(await web.call('Worker', 'WorkerCreate', [entry])).toBe('1')
    const { toggle, health, verdict } = await switchedOnHealthy('其他进程', '带检查')
    expect(await health.innerText()).toBe('健康')

    await new Promise((closed) => server.close(closed))
    await expect.poll(verdict, { timeout: 60_000 }).toBe('unhealthy')
    expect(await health.innerText()).toBe('异常')
    expect(await health.getAttribute('title')).toContain(`health check failed: connect ${target}: `)
    await shotBothThemes(page, 'card-unhealthy')
    // The filter finds it among the unhealthy.
    await page.getByTestId('entries-filter').click()
    await page.locator('.n-base-select-option').filter({ hasText: /^异常 1$/ }).click()
    await expect.poll(() => page.getByTestId('entry-card').count()).toBe(1)
    await page.getByTestId('entries-filter').click()
    await page.locator('.n-base-select-option').filter({ hasText: /^全部/ }).click()
    await toggle.click()
    await switchSettles(toggle, false)
    // The suite's later counts are of its own entries.
    const listed = (await web.call('Worker', 'WorkerList')) as Array<{ name: string; code: string }>
    const code = listed.find((w) => w.name === entry.name)?.code
    expect(await web.call('Worker', 'WorkerDelete', [code])).toBe('1')
  })

  // A frozen visitor still has its port, but answers nothing once the
  // connections it never takes fill its queue. Linux only: a Windows
  // process cannot be stopped from outside.
  test.skipIf(wine)('health: a visitor that stops answering shows it on its card', async () => {
    const { web, install } = s
    const port = await freePort()
    const visitor = { name: '访问者', key: 'vk-health', address: 'srv:1', tls: 2, bindIp: '127.0.0.1', bindPort: String(port) }
    expect(await web.call('Tunnel', 'TunnelCreate', [visitor])).toBe('1')
    const { toggle, health, verdict } = await switchedOnHealthy('私有隧道', visitor.name)

    const standIn = install.supervised().find((p) => p.args.includes(`${visitor.key}:127.0.0.1:${port}`))
    expect(standIn).toBeDefined()
    const held: net.Socket[] = []
    process.kill(standIn!.pid, 'SIGSTOP')
    try {
      for (let i = 0; i < 40; i++) held.push(net.connect(port, '127.0.0.1').on('error', () => {}))
      await expect.poll(verdict, { timeout: 60_000 }).toBe('unhealthy')
      expect(await health.getAttribute('title')).toContain(`health check failed: connect 127.0.0.1:${port}: `)
    } finally {
      for (const c of held) c.destroy()
      try {
        process.kill(standIn!.pid, 'SIGCONT')
      } catch {}
    }
    await toggle.click()
    await switchSettles(toggle, false)
    const listed = (await web.call('Tunnel', 'TunnelList')) as Array<{ name: string; code: string }>
    expect(await web.call('Tunnel', 'TunnelDelete', [listed.find((t) => t.name === visitor.name)?.code])).toBe('1')
  })

  test('two tabs: a switch set in one, or by core cli, shows in the other', async () => {
    const { page, web, install } = s
    const name = 'two-tabs'
    expect(await web.call('Worker', 'WorkerCreate', [{ name, dir: '', binary: fixture, args: 'forever', env: '' }])).toBe('1')
    await home()
    await openTab(page, '其他进程')
    const other = await page.context().newPage()
    try {
      await other.goto(web.origin + '/')
      await openTab(other, '其他进程')
      const mine = cardOf(page, name).getByTestId('entry-switch')
      const theirs = cardOf(other, name).getByTestId('entry-switch')
      await mine.click()
      await switchSettles(mine, true)
      // The other tab's periodic read brings it; no reload.
      await switchSettles(theirs, true)
      await expect.poll(() => cardOf(other, name).getByTestId('entry-word').innerText(), { timeout: 30_000 }).toBe('运行中')
      // An operator switches it off by the entry's name.
      expect((await install.runCore('cli', 'disable', name)).out).toContain('success')
      await switchSettles(mine, false)
      await switchSettles(theirs, false)
      await expect.poll(() => cardOf(page, name).getByTestId('entry-word').innerText(), { timeout: 30_000 }).toBe('已停止')
    } finally {
      await other.close()
    }
    const listed = (await web.call('Worker', 'WorkerList')) as Array<{ name: string; code: string }>
    expect(await web.call('Worker', 'WorkerDelete', [listed.find((w) => w.name === name)?.code])).toBe('1')
  })

  test('keyboard: a delete is confirmed in three keys, and Escape cancels it', async () => {
    const { page, web } = s
    for (const name of ['留下', '删掉']) {
      expect(await web.call('Worker', 'WorkerCreate', [{ name, dir: '', binary: fixture, args: 'forever', env: '' }])).toBe('1')
    }
    await home()
    await openTab(page, '其他进程')
    const keep = cardOf(page, '留下')
    await keep.waitFor()
    // From the card's edit button: Tab to delete, Enter opens the question on its confirm button, Escape cancels.
    await keep.getByRole('button', { name: '编辑', exact: true }).focus()
    await page.keyboard.press('Tab')
    await page.keyboard.press('Enter')
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('确认')
    await shotBothThemes(page, 'delete-confirm')
    await page.keyboard.press('Escape')
    await expect.poll(() => page.locator('.n-popconfirm').count()).toBe(0)
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('删除')

    const gone = cardOf(page, '删掉')
    await gone.getByRole('button', { name: '编辑', exact: true }).focus()
    for (const key of ['Tab', 'Enter', 'Enter']) {
      await page.keyboard.press(key)
      // The question draws in a frame after it opens.
      if (key === 'Enter') await page.waitForTimeout(150)
    }
    await gone.waitFor({ state: 'detached', timeout: 30_000 })
    expect(await keep.isVisible()).toBe(true)
    const names = ((await web.call('Worker', 'WorkerList')) as Array<{ name: string }>).map((w) => w.name)
    expect(names).toContain('留下')
    expect(names).not.toContain('删掉')
  })

  test('stop: the panel asks first, saying how many programs run', async () => {
    const { page } = s
    await home()
    await openTab(page, '其他进程')
    const toggle = cardOf(page, '留下').getByTestId('entry-switch')
    await toggle.click()
    await switchSettles(toggle, true)
    await page.getByTestId('service-card').getByRole('button', { name: '停止', exact: true }).click()
    const question = page.locator('.n-dialog').filter({ hasText: '停止内核吗？' })
    await question.waitFor()
    expect(await question.innerText()).toContain('正在运行的 1 个程序都会停止')
    await shotBothThemes(page, 'stop-asks')
    await question.getByRole('button', { name: '取消', exact: true }).click()
    await question.waitFor({ state: 'detached' })
    // Nothing was stopped.
    expect(s.install.hosts().length).toBe(1)
    expect(await noticeTitle()).toBe('内核已启动')
    await toggle.click()
    await switchSettles(toggle, false)
  })

  test('search: one query finds entry 500 of 1,000, and the tab keeps it', async () => {
    const { page, web } = s
    const calls: Promise<unknown>[] = []
    for (let i = 1; i <= 1000; i++) {
      const name = `批量${String(i).padStart(4, '0')}`
      calls.push(web.call('Worker', 'WorkerCreate', [{ name, dir: '', binary: `/opt/prog${i}`, args: '', env: '' }]))
      if (calls.length === 20) await Promise.all(calls.splice(0))
    }
    await Promise.all(calls)
    await home()
    await openTab(page, '其他进程')
    const counts = page.getByTestId('entries-counts')
    await expect.poll(() => counts.innerText(), { timeout: 30_000 }).toContain('共 1002 个')
    await page.getByTestId('entries-search').locator('input').fill('批量0500')
    await expect.poll(() => page.getByTestId('entry-card').count()).toBe(1)
    await cardOf(page, '批量0500').waitFor()
    // The program's path finds it too.
    await page.getByTestId('entries-search').locator('input').fill('/opt/prog500')
    await expect.poll(() => page.getByTestId('entry-card').count()).toBe(1)
    await shotBothThemes(page, 'search')
    // Another tab and back: the search and its one card are shown at once.
    await openTab(page, '客户端')
    await openTab(page, '其他进程')
    expect(await page.getByTestId('entries-search').locator('input').inputValue()).toBe('/opt/prog500')
    await cardOf(page, '批量0500').waitFor()
    await page.getByTestId('entries-search').locator('input').fill('')
  })

  // Wine's service manager starts its services its own way; a kill of a Wine process is Linux's.
  test.skipIf(wine)('host gone: the panel sees a killed host within 10 s, without a reload', async () => {
    const { page } = s
    await home()
    await expect.poll(noticeTitle, { timeout: 30_000 }).toBe('内核已启动')
    const [host] = s.install.hosts()
    expect(host).toBeGreaterThan(0)
    const killed = Date.now()
    process.kill(host, 'SIGKILL')
    await expect.poll(noticeTitle, { timeout: 10_000, interval: 200 }).not.toBe('内核已启动')
    expect(Date.now() - killed).toBeLessThan(10_000)
    await shotBothThemes(page, 'host-gone')
    // Started again, the panel says so by itself too.
    await s.install.runCore('stop')
    expect((await s.install.runCore('start')).out).toContain('start success')
    await expect.poll(noticeTitle, { timeout: 30_000 }).toBe('内核已启动')
  })

  test('the pages raised no uncaught errors', () => {
    expect(s.pageErrors).toEqual([])
  })
})
