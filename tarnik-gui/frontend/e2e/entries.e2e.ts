// The four entry tabs with the service running: every entry is created,
// switched on (its program really runs under core), read, switched off,
// edited and deleted through the pages.
import fs from 'node:fs'
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest'
import type { Locator, Page } from 'playwright-core'
import {
  Install,
  Session,
  eventually,
  fixture,
  fixtureFile,
  freePort,
  hostPath,
  listProcesses,
  requireStandInSystemd,
  shot,
} from './harness'

type Kind = 'Client' | 'Tunnel' | 'P2P' | 'Worker'

interface Ports {
  server: number
  tunnel: number
  p2p: number
}

interface KindCase {
  kind: Kind
  tab: string
  titles: { create: string; edit: string; log?: string }
  /** Left empty on the first save: its label and the message that follows. */
  missing: { label: string; message: string; value: string }
  /** Typed into the create form, label by label; spaces around are typed too. */
  typed: Record<string, string>
  tls?: string
  /** Filled in as they are (text areas keep what is typed). */
  areas?: Record<string, string>
  /** What the manager stored, trimmed. */
  stored: Record<string, unknown>
  cardLines: string[]
  /** The program core runs for the entry and words of its command line. */
  program: (install: Install) => string
  args: string[]
  /** The program's output as the log dialog shows it. */
  output: string[]
  /** The key cannot be changed once an entry exists. */
  keyLocked: boolean
}

function cases(ports: Ports, install: Install): KindCase[] {
  const server = `127.0.0.1:${ports.server}`
  const tunnelClient = (i: Install) => i.tunnelClient
  return [
    {
      kind: 'Client',
      tab: '客户端',
      titles: { create: '新增客户端', edit: '修改客户端', log: '客户端日志' },
      missing: { label: '名称', message: '请输入备注名称', value: '  客户端甲  ' },
      typed: { 密钥: '  ck-e2e-1  ', 服务器: `  ${server}  ` },
      tls: '禁用TLS',
      stored: { name: '客户端甲', key: 'ck-e2e-1', address: server, tls: 2 },
      cardLines: [`服务器：ws://${server}`, '密钥：ck-e2e-1'],
      program: tunnelClient,
      args: ['--tls=false', '-addr', server, '-key', 'ck-e2e-1'],
      output: [`tarnik stand-in: mode=client tls=false addr=${server}`],
      keyLocked: true,
    },
    {
      kind: 'Tunnel',
      tab: '私有隧道',
      titles: { create: '新增私有隧道', edit: '修改私有隧道', log: '私有隧道日志' },
      missing: { label: '本地端口', message: '请输入本地端口', value: ` ${ports.tunnel} ` },
      // The local address stays empty: the card reads it as loopback.
      typed: { 名称: ' 隧道乙 ', 密钥: ' tk-e2e-1 ', 服务器: server },
      stored: { name: '隧道乙', key: 'tk-e2e-1', address: server, tls: 1, bindIp: '', bindPort: String(ports.tunnel) },
      cardLines: [`服务器：wss://${server}`, '密钥：tk-e2e-1', `地址：127.0.0.1:${ports.tunnel}`],
      program: tunnelClient,
      args: ['--tls=true', '-v', '-vts', `tk-e2e-1::${ports.tunnel}`],
      output: ['tarnik stand-in: mode=visitor tls=true', `bind=127.0.0.1:${ports.tunnel}`],
      keyLocked: true,
    },
    {
      kind: 'P2P',
      tab: 'P2P隧道',
      titles: { create: '新增P2P隧道', edit: '修改P2P隧道', log: 'P2P隧道日志' },
      missing: { label: '密钥', message: '请输入密钥', value: '  pk-e2e-1' },
      typed: { 名称: 'P2P丙  ', 本地地址: ' 127.0.0.2 ', 本地端口: String(ports.p2p), 服务器: server },
      stored: { name: 'P2P丙', key: 'pk-e2e-1', bindIp: '127.0.0.2', bindPort: String(ports.p2p) },
      cardLines: [`服务器：wss://${server}`, '密钥：pk-e2e-1', `地址：127.0.0.2:${ports.p2p}`],
      program: tunnelClient,
      args: ['-p2p', '-vts', `pk-e2e-1:127.0.0.2:${ports.p2p}`],
      output: ['tarnik stand-in: mode=p2p', `bind=127.0.0.2:${ports.p2p}`],
      keyLocked: true,
    },
    {
      kind: 'Worker',
      tab: '其他进程',
      // Its log dialog's title is the view's own choice.
      titles: { create: '新增进程', edit: '修改进程' },
      missing: { label: '可执行文件(绝对路径)', message: '请输入可执行文件目录', value: `  ${fixture}  ` },
      typed: { 名称: '  进程丁 ', '工作目录(绝对路径)': ` ${hostPath(install.dir)} ` },
      areas: {
        '运行参数(一行一个)': 'outln:hello from  the worker\npwd\nenv:TARNIK_E2E\nforever',
        '环境变量(一行一个)': 'TARNIK_E2E=two  spaces',
      },
      stored: { name: '进程丁', binary: fixture, dir: hostPath(install.dir) },
      cardLines: [`可执行文件：${fixture}`],
      program: () => fixtureFile,
      args: ['outln:hello from  the worker', 'pwd', 'env:TARNIK_E2E', 'forever'],
      output: ['hello from  the worker', hostPath(install.dir), 'two  spaces'],
      keyLocked: false,
    },
  ]
}

function dialog(page: Page, title: string): Locator {
  const heading = page.locator('.n-card-header__main').getByText(title, { exact: true })
  return page.locator('.app-modal').filter({ has: heading })
}

function formItem(page: Page, scope: Locator, label: string): Locator {
  const text = page.locator('.n-form-item-label').getByText(label, { exact: true })
  return scope.locator('.n-form-item').filter({ has: text })
}

function cardOf(page: Page, name: string): Locator {
  return page.getByTestId('entry-card').filter({ has: page.getByTestId('entry-name').getByText(name, { exact: true }) })
}

const textInput = (item: Locator) => item.locator('input.n-input__input-el, textarea.n-input__textarea-el')

// Typed key by key, as a user would, so the trimming sees every keystroke.
async function type(page: Page, scope: Locator, label: string, value: string) {
  const input = textInput(formItem(page, scope, label))
  await input.fill('')
  await input.pressSequentially(value)
}

// The pane that is left slides out while the new one slides in; only once it
// is gone does the page hold one toolbar.
async function openTab(page: Page, tab: string) {
  const tabs = page.getByTestId('entry-tabs')
  await tabs.waitFor({ timeout: 60_000 })
  await tabs.locator('.n-tabs-tab').getByText(tab, { exact: true }).click()
  await tabs.locator('.n-tabs-tab--active').getByText(tab, { exact: true }).waitFor()
  await expect.poll(() => tabs.locator('.n-tab-pane').count(), { timeout: 30_000 }).toBe(1)
}

// The switch flips at once and stays busy until the list fetched after the
// call has the last word; a busy switch ignores clicks.
async function switchSettles(toggle: Locator, on: boolean) {
  const state = async () => ({
    on: (await toggle.getAttribute('aria-checked')) === 'true',
    busy: ((await toggle.getAttribute('class')) ?? '').includes('n-switch--loading'),
  })
  await expect.poll(state, { timeout: 60_000 }).toEqual({ on, busy: false })
}

// Whether the user sees the element: what is drawn at its first line is the
// element itself, not the dialog's frame or whatever scrolled over it.
function onScreen(target: Locator): Promise<boolean> {
  return target.first().evaluate((el) => {
    const r = el.getBoundingClientRect()
    const hit = document.elementFromPoint(r.left + 2, r.top + Math.min(r.height, 16) / 2)
    return hit !== null && (hit === el || el.contains(hit))
  })
}

const normalize = (text: string) => text.replace(/\s+/g, ' ').trim()

describe('entry tabs', () => {
  let s: Session
  let ports: Ports
  let defaults: { defaultAddress: string; defaultTls: number }

  beforeAll(async () => {
    requireStandInSystemd()
    s = await Session.open()
    ports = { server: await freePort(), tunnel: await freePort(), p2p: await freePort() }
    defaults = (await s.web.call('App', 'AppConfig')) as typeof defaults
    // The service panel has its own tests; here the service is simply there.
    expect((await s.install.runCore('install')).out).toContain('install success')
    expect((await s.install.runCore('start')).out).toContain('start success')
  })
  afterEach(async (ctx) => {
    if (ctx.task.result?.state === 'fail') {
      await shot(s.page, `failed-${ctx.task.name.split(':')[0]}`).catch(() => undefined)
    }
  })
  afterAll(async () => {
    await s?.close()
  })

  // The table is built once the session exists; vitest names the tests up front.
  const kinds: Kind[] = ['Client', 'Tunnel', 'P2P', 'Worker']
  test.each(kinds)('%s: create, run, read, stop, edit, delete', async (kind) => {
    const k = cases(ports, s.install).find((c) => c.kind === kind)!
    const { page, web } = s
    const list = async () => ((await web.call(k.kind, `${k.kind}List`)) ?? []) as Array<Record<string, unknown>>

    // A fresh page, so nothing a failed kind left open stands in the way.
    await page.goto(web.origin + '/')
    await openTab(page, k.tab)
    await page.getByRole('button', { name: '新增', exact: true }).click()
    const create = dialog(page, k.titles.create)
    await create.waitFor()

    if (k.kind !== 'Worker') {
      // A new tunnel-client entry starts with the site's server.
      expect(await textInput(formItem(page, create, '服务器')).inputValue()).toBe(defaults.defaultAddress)
      expect(await formItem(page, create, '服务器').locator('.n-base-selection').innerText()).toContain(
        defaults.defaultTls === 1 ? '启用TLS' : '禁用TLS',
      )
    }
    for (const [label, value] of Object.entries(k.typed)) await type(page, create, label, value)
    for (const [label, value] of Object.entries(k.areas ?? {})) {
      await textInput(formItem(page, create, label)).fill(value)
    }
    if (k.tls) {
      await formItem(page, create, '服务器').locator('.n-base-selection').click()
      await page.locator('.n-base-select-option').getByText(k.tls, { exact: true }).click()
    }

    // Saving without a required field shows its message and creates nothing.
    await create.getByRole('button', { name: '保存', exact: true }).click()
    const feedback = formItem(page, create, k.missing.label).locator('.n-form-item-feedback__line')
    await feedback.getByText(k.missing.message, { exact: true }).waitFor()
    expect(await create.isVisible()).toBe(true)
    expect(await list()).toEqual([])

    await type(page, create, k.missing.label, k.missing.value)
    await feedback.waitFor({ state: 'detached' })
    if (k.kind === 'Client') await shot(page, 'create-dialog')
    await create.getByRole('button', { name: '保存', exact: true }).click()
    await create.waitFor({ state: 'detached' })

    const name = k.stored.name as string
    const card = cardOf(page, name)
    await card.waitFor()
    const [entry] = await list()
    expect(entry).toMatchObject({ ...k.stored, status: 2 })
    const text = normalize(await card.innerText())
    for (const line of k.cardLines) expect(text).toContain(line)

    // On: core runs the entry's program; a running entry cannot be edited or deleted.
    const toggle = card.getByTestId('entry-switch')
    await toggle.click()
    await switchSettles(toggle, true)
    const program = fs.realpathSync(k.program(s.install))
    const running = () =>
      s.install.supervised().find((p) => p.exe === program && k.args.every((a) => p.args.includes(a)))
    const proc = await eventually(running, `${k.kind}'s program under core`)
    expect(await card.getByRole('button', { name: '编辑' }).isDisabled()).toBe(true)
    expect(await card.getByRole('button', { name: '删除' }).isDisabled()).toBe(true)
    if (k.kind === 'Client') await shot(page, 'home-entries')

    // The log dialog fetches the log when opened, so wait for the output first.
    await eventually(async () => {
      const text = (await web.call(k.kind, `${k.kind}Logger`, [entry.code, 50])) as string
      return k.output.every((o) => text.includes(o))
    }, `${k.kind}'s output in its log`)
    await card.getByRole('button', { name: '日志' }).click()
    const viewer = page.getByTestId('entry-log')
    await viewer.waitFor()
    const logDialog = page.locator('.app-modal').filter({ has: viewer })
    if (k.titles.log) {
      await logDialog.locator('.n-card-header__main').getByText(k.titles.log, { exact: true }).waitFor()
    }
    // The dialog reads the log once it is open.
    for (const o of k.output) await expect.poll(() => viewer.innerText(), { timeout: 10_000 }).toContain(o)
    // And in sight: not scrolled away inside the dialog.
    await expect
      .poll(() => onScreen(viewer.getByText(k.output[0])), {
        timeout: 10_000,
        message: `the log's first line "${k.output[0]}" is in sight in the log dialog`,
      })
      .toBe(true)
    if (k.kind === 'Worker') await shot(page, 'log-viewer')
    await logDialog.getByRole('button', { name: '关闭', exact: true }).click()
    await viewer.waitFor({ state: 'detached' })

    // Off: the program ends and the card may be changed again.
    await toggle.click()
    await switchSettles(toggle, false)
    await eventually(() => !listProcesses().some((p) => p.pid === proc.pid), `${k.kind}'s program to end`)
    expect(await card.getByRole('button', { name: '编辑' }).isEnabled()).toBe(true)

    await card.getByRole('button', { name: '编辑' }).click()
    const edit = dialog(page, k.titles.edit)
    await edit.waitFor()
    expect(await textInput(formItem(page, edit, '名称')).inputValue()).toBe(name)
    if (k.keyLocked) expect(await textInput(formItem(page, edit, '密钥')).isDisabled()).toBe(true)
    const renamed = name + '改'
    await type(page, edit, '名称', ` ${renamed} `)
    await edit.getByRole('button', { name: '保存', exact: true }).click()
    await edit.waitFor({ state: 'detached' })
    const renamedCard = cardOf(page, renamed)
    await renamedCard.waitFor()
    await card.waitFor({ state: 'detached' })
    expect(await list()).toMatchObject([{ ...k.stored, name: renamed, code: entry.code }])

    await renamedCard.getByRole('button', { name: '删除' }).click()
    const confirm = page.locator('.n-popconfirm')
    await confirm.getByText('确认删除吗？', { exact: true }).waitFor()
    await confirm.getByRole('button', { name: '确认', exact: true }).click()
    await renamedCard.waitFor({ state: 'detached' })
    expect(await list()).toEqual([])
  })
})
