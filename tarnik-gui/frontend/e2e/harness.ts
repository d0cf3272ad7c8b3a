// What the browser tests stand on: tarnik-web started in a fresh folder (so a
// real SQLite file and the real core it extracts), headless Chromium showing
// its pages, and the clean-up that leaves no host, service or program behind.
import { spawn, execFile, type ChildProcess } from 'node:child_process'
import { createInterface } from 'node:readline'
import { once } from 'node:events'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium, type BrowserContext, type Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, expect } from 'vitest'

const frontendDir = fileURLToPath(new URL('..', import.meta.url))

// Relative folders given in the environment are taken from the frontend folder.
export const binDir = path.resolve(frontendDir, process.env.TARNIK_BIN_DIR ?? '../../build/linux/bin')
export const screenshotDir = path.resolve(frontendDir, process.env.TARNIK_SCREENSHOT_DIR ?? '../../build/linux/screenshots')
export const chromiumPath = process.env.TARNIK_CHROMIUM ?? '/usr/bin/chromium'

/**
 * TARNIK_E2E_WINE=1: the programs are the Windows build, run under Wine. They
 * are started through wine and spell paths on its Z: drive, which holds the
 * Unix root; the service is Wine's own service manager.
 */
export const wine = process.env.TARNIK_E2E_WINE === '1'
const exe = (name: string) => (wine ? `${name}.exe` : name)

/** A path as the programs under test spell it. */
export const hostPath = (p: string) => (wine ? 'Z:' + p.replaceAll('/', '\\') : p)

/** A program path from a process's command line, as a Unix path. */
const unixPath = (p: string) => (wine && /^[zZ]:\\/.test(p) ? p.slice(2).replaceAll('\\', '/') : p)

/** How to start `program`: directly, or through wine. */
const launch = (program: string, args: string[]): [string, string[]] =>
  wine ? ['wine', [program, ...args]] : [program, args]

/** The fixture program that prints what its arguments tell it to: its file, and as the manager is given it. */
export const fixtureFile = path.join(binDir, exe('tarnik-fixture'))
export const fixture = hostPath(fixtureFile)

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms))

/** Polls until `check` answers something truthy; its last answer. */
export async function eventually<T>(
  check: () => T | Promise<T>,
  what: string,
  timeoutMs = 30_000,
): Promise<NonNullable<T>> {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const v = await check()
    if (v) return v as NonNullable<T>
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await sleep(100)
  }
}

/** The unit file core installs, as the stand-in systemd keeps it. */
export const unitFile = '/etc/systemd/system/tarnik-client-service.service'

/** On Linux, service tests need the stand-in systemd of tests/systemd-standin/run.sh around them. */
export function requireStandInSystemd() {
  if (!wine && !fs.existsSync('/run/systemd/stand-in')) {
    throw new Error('no stand-in systemd here: run the browser tests through e2e/run.sh')
  }
}

/** A loopback port nothing listens on now. */
export async function freePort(): Promise<number> {
  const srv = net.createServer()
  srv.listen(0, '127.0.0.1')
  await once(srv, 'listening')
  const port = (srv.address() as net.AddressInfo).port
  srv.close()
  await once(srv, 'close')
  return port
}

function run(program: string, args: string[], cwd: string): Promise<{ code: number | null; out: string }> {
  return new Promise((resolve) => {
    execFile(...launch(program, args), { cwd, timeout: 60_000 }, (err, stdout, stderr) => {
      const code = err ? ((err as { code?: unknown }).code as number | null) ?? null : 0
      resolve({ code: typeof code === 'number' ? code : null, out: stdout + stderr })
    })
  })
}

/** tarnik-web running in `dir` and listening on a port of our choice. */
export class Web {
  private constructor(
    private proc: ChildProcess,
    readonly port: number,
    readonly token: string,
  ) {}

  /**
   * A fresh address for a page to open, as tarnik-web prints one: its token
   * buys the run's secret once (the page keeps that in its own storage).
   */
  async address(): Promise<string> {
    const r = await fetch(`${this.origin}/_tarnik/address`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${this.token}` },
    })
    if (!r.ok) throw new Error(`no fresh address: HTTP ${r.status}`)
    return `${this.origin}/?token=${(await r.text()).trim()}`
  }
  get origin() {
    return `http://127.0.0.1:${this.port}`
  }

  static async start(dir: string, port: number): Promise<Web> {
    const proc = spawn(...launch(path.join(binDir, exe('tarnik-web')), ['--listen', `127.0.0.1:${port}`]), {
      cwd: dir,
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    let stderr = ''
    proc.stderr!.on('data', (d) => (stderr += d))
    const lines = createInterface({ input: proc.stdout! })
    const first = await Promise.race([
      once(lines, 'line').then(([l]) => l as string),
      once(proc, 'exit').then(([code]) => {
        throw new Error(`tarnik-web ended (${code}) before it listened:\n${stderr}`)
      }),
      sleep(30_000).then(() => {
        throw new Error(`tarnik-web printed no address within 30 s:\n${stderr}`)
      }),
    ])
    // The rest of its output is not read but must not block it.
    proc.stdout!.resume()
    const m = /^tarnik-web listening on http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{32}) /.exec(first)
    if (!m || Number(m[1]) !== port) {
      proc.kill('SIGKILL')
      throw new Error(`unexpected first line from tarnik-web: ${first}`)
    }
    // The printed token buys the run's secret once, as the page's own trade does.
    const traded = await fetch(`http://127.0.0.1:${port}/_tarnik/session`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${m[2]}` },
    })
    if (!traded.ok) {
      proc.kill('SIGKILL')
      throw new Error(`the printed token bought nothing: HTTP ${traded.status}`)
    }
    return new Web(proc, port, (await traded.text()).trim())
  }

  /** One bound operation over HTTP, as the page's bridge calls it. */
  async call(object: string, op: string, args: unknown[] = []): Promise<unknown> {
    const r = await fetch(`${this.origin}/bind/components/${object}/${op}`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${this.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    })
    if (!r.ok) throw new Error(`${object}.${op}: HTTP ${r.status}`)
    return r.json()
  }

  get running() {
    return this.proc.exitCode === null && this.proc.signalCode === null
  }

  /** Quits as the page's quit button does; signals when that does not end it. */
  async quit(): Promise<void> {
    if (!this.running) return
    const ended = once(this.proc, 'exit')
    try {
      await fetch(`${this.origin}/runtime/Quit`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${this.token}`, 'Content-Type': 'application/json' },
        body: '',
        signal: AbortSignal.timeout(10_000),
      })
    } catch {
      // It may close the connection as it goes.
    }
    for (const [signal, wait] of [[null, 30_000], ['SIGTERM', 10_000], ['SIGKILL', 10_000]] as const) {
      if (signal) this.proc.kill(signal)
      if (await Promise.race([ended.then(() => true), sleep(wait).then(() => false)])) return
    }
  }
}

/** The manager's folder: tarnik-web's working folder and what it extracts. */
export class Install {
  constructor(readonly dir: string) {}

  get coreDir() {
    return path.join(this.dir, 'data/core')
  }
  get core() {
    return path.join(this.coreDir, exe('core'))
  }
  get tunnelClient() {
    return path.join(this.dir, 'data/tarnik', exe('tarnik'))
  }

  /** One run of the extracted core, from its own folder, as the manager runs it. */
  runCore(...args: string[]) {
    return run(this.core, args, this.coreDir)
  }

  /** The running core hosts of this folder, by pid. */
  hosts(): number[] {
    return listProcesses()
      .filter((p) => p.exe === this.core && p.args.includes('--base-path'))
      .map((p) => p.pid)
  }

  /** Programs running as children of this folder's core host. */
  supervised(): ProcessInfo[] {
    // Wine's processes all have init as their parent: there any program but core counts.
    if (wine) return listProcesses().filter((p) => p.exe !== this.core)
    const hosts = new Set(this.hosts())
    return listProcesses().filter((p) => hosts.has(p.ppid))
  }

  /** Leaves no service behind: stop and uninstall, whatever state it is in. */
  async removeService() {
    if (!fs.existsSync(this.core)) return
    await this.runCore('stop')
    await this.runCore('uninstall')
  }
}

export interface ProcessInfo {
  pid: number
  ppid: number
  exe: string
  args: string[]
}

export function listProcesses(): ProcessInfo[] {
  const out: ProcessInfo[] = []
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8')
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      if (fields[0] === 'Z') continue
      const argv = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0')
      // Wine pads the line it writes there with NULs.
      while (argv.length > 0 && argv[argv.length - 1] === '') argv.pop()
      out.push({
        pid: Number(name),
        ppid: Number(fields[1]),
        // Under Wine the process is Wine's loader; the program is the line's first word.
        exe: wine ? unixPath(argv[0] ?? '') : fs.readlinkSync(`/proc/${name}/exe`).replace(/ \(deleted\)$/, ''),
        args: argv.slice(1),
      })
    } catch {
      // It ended while we looked.
    }
  }
  return out
}

export interface SessionOptions {
  viewport?: { width: number; height: number }
}

/**
 * A manager in a fresh folder with a browser on its pages. The port is kept
 * across restarts: the theme lives in the origin's local storage.
 */
export class Session {
  web!: Web
  context!: BrowserContext
  page!: Page
  readonly install: Install
  /** Uncaught errors of the pages. */
  readonly pageErrors: string[] = []
  private port = 0

  private constructor(readonly root: string) {
    this.install = new Install(path.join(root, 'app'))
  }

  static async open(options: SessionOptions = {}): Promise<Session> {
    const s = new Session(fs.mkdtempSync(path.join(os.tmpdir(), 'tarnik-e2e-')))
    try {
      fs.mkdirSync(s.install.dir)
      s.port = await freePort()
      s.web = await Web.start(s.install.dir, s.port)
      s.context = await chromium.launchPersistentContext(path.join(s.root, 'profile'), {
        executablePath: chromiumPath,
        headless: true,
        args: ['--no-sandbox'],
        viewport: options.viewport ?? { width: 1280, height: 860 },
        locale: 'zh-CN',
      })
      s.page = s.context.pages()[0] ?? (await s.context.newPage())
      s.page.on('pageerror', (e) => s.pageErrors.push(String(e)))
      await s.page.goto(await s.web.address())
      return s
    } catch (e) {
      await s.close()
      throw e
    }
  }

  /** Quits tarnik-web and starts it again in the same folder, on the same port. */
  async restartWeb() {
    await this.web.quit()
    this.web = await Web.start(this.install.dir, this.port)
    await this.page.goto(await this.web.address())
  }

  async close() {
    const steps: Array<() => Promise<unknown>> = [
      () => this.context?.close() ?? Promise.resolve(),
      () => this.install.removeService(),
      () => this.web?.quit() ?? Promise.resolve(),
    ]
    for (const step of steps) {
      try {
        await step()
      } catch (e) {
        console.error('clean-up:', e)
      }
    }
    if (!process.env.TARNIK_E2E_KEEP) fs.rmSync(this.root, { recursive: true, force: true })
  }
}

/**
 * Waits until no CSS transition or animation runs (Naive UI's dialogs fade and
 * scale in); a spinner's endless turning is no transition and is not waited for.
 */
export async function settled(page: Page) {
  const quiet = () =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)
  await page.waitForFunction(quiet, null, {
    timeout: 30_000,
  })
}

/** A screenshot for people to look at; not compared with anything. */
export async function shot(page: Page, name: string) {
  await settled(page)
  fs.mkdirSync(screenshotDir, { recursive: true })
  await page.screenshot({ path: path.join(screenshotDir, name + '.png') })
}

/**
 * One session for a whole suite, with core's service installed and started:
 * opened before the suite's first test and closed after its last; a test
 * that fails leaves a screenshot (`failed-<suite>-<the test's first word>`).
 * What it returns stands for the session once it is open.
 */
export function suiteWithService(suite: string): Session {
  let session: Session | undefined
  beforeAll(async () => {
    requireStandInSystemd()
    session = await Session.open()
    expect((await session.install.runCore('install')).out).toContain('install success')
    expect((await session.install.runCore('start')).out).toContain('start success')
  })
  afterEach(async (ctx) => {
    if (session && ctx.task.result?.state === 'fail') {
      await shot(session.page, `failed-${suite}-${ctx.task.name.split(' ')[0]}`).catch(() => undefined)
    }
  })
  afterAll(async () => {
    await session?.close()
  })
  return new Proxy({} as Session, {
    get(_, key) {
      if (!session) throw new Error(`the ${suite} session is not open yet`)
      const value = Reflect.get(session, key)
      return typeof value === 'function' ? value.bind(session) : value
    },
  })
}
