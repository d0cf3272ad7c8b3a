// A stand-in for systemctl, for the browser tests: no systemd runs on a build
// machine. It knows the unit files in /etc/systemd/system and keeps what it
// started under /run/systemd/stand-in (both are private to the test's mount
// namespace, see run.sh). Only the verbs core uses are answered.
'use strict'

const fs = require('node:fs')
const path = require('node:path')
const net = require('node:net')
const crypto = require('node:crypto')
const { spawn } = require('node:child_process')

const UNIT_DIR = '/etc/systemd/system'
const STATE_DIR = '/run/systemd/stand-in'
// The unit we stand in for opens this port once its host is up; start waits
// for it, so a caller may talk to the host as soon as start returns.
const CONTROL_PORT = 58425

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function unitFile(unit) {
  return path.join(UNIT_DIR, unit)
}

function known(unit) {
  return fs.existsSync(unitFile(unit))
}

// /proc/PID/stat: the state and the start time (to tell a reused pid apart).
function procStat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8')
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ')
    return { state: rest[0], session: Number(rest[3]), start: rest[19] }
  } catch {
    return null
  }
}

function readMain(unit) {
  try {
    const [pid, start] = fs.readFileSync(path.join(STATE_DIR, unit + '.pid'), 'utf8').trim().split(' ')
    return { pid: Number(pid), start }
  } catch {
    return null
  }
}

// The main process of the unit, when it still runs (a zombie has ended).
function alive(unit) {
  const main = readMain(unit)
  if (!main) return null
  const st = procStat(main.pid)
  if (!st || st.state === 'Z' || st.start !== main.start) return null
  return main
}

// ExecStart= split into words as systemd does: blanks separate words, double
// or single quotes group them, backslash escapes, %% and $$ stand for % and $.
function splitExec(line) {
  const words = []
  let i = 0
  const escapes = { n: '\n', r: '\r', t: '\t', '\\': '\\', '"': '"', "'": "'", ' ': ' ' }
  while (i < line.length) {
    while (i < line.length && /\s/.test(line[i])) i++
    if (i >= line.length) break
    let word = ''
    let quote = null
    for (; i < line.length; i++) {
      const c = line[i]
      if (quote === null && /\s/.test(c)) break
      if (c === '\\' && i + 1 < line.length) {
        const n = line[++i]
        if (n === 'x') {
          word += String.fromCharCode(parseInt(line.slice(i + 1, i + 3), 16))
          i += 2
        } else {
          word += escapes[n] ?? n
        }
      } else if (quote === null && (c === '"' || c === "'")) {
        quote = c
      } else if (c === quote) {
        quote = null
      } else if ((c === '%' || c === '$') && line[i + 1] === c) {
        word += c
        i++
      } else {
        word += c
      }
    }
    words.push(word)
  }
  return words
}

function execStart(unit) {
  const text = fs.readFileSync(unitFile(unit), 'utf8')
  const line = text.split('\n').find((l) => l.startsWith('ExecStart='))
  if (!line) return null
  return splitExec(line.slice('ExecStart='.length))
}

function portOpen(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port })
    s.once('connect', () => {
      s.destroy()
      resolve(true)
    })
    s.once('error', () => resolve(false))
  })
}

async function start(unit) {
  if (!known(unit)) {
    process.stderr.write(`Failed to start ${unit}: Unit ${unit} not found.\n`)
    return 5
  }
  if (alive(unit)) return 0
  const argv = execStart(unit)
  if (!argv || argv.length === 0) {
    process.stderr.write(`Failed to start ${unit}: Unit ${unit} has a bad unit file setting.\n`)
    return 1
  }
  fs.mkdirSync(STATE_DIR, { recursive: true })
  const log = fs.openSync(path.join(STATE_DIR, unit + '.log'), 'a')
  // As systemd starts a system service: its own session, working folder /,
  // a bare environment with an invocation id, output to the journal (here a file).
  const child = spawn(argv[0], argv.slice(1), {
    cwd: '/',
    detached: true,
    stdio: ['ignore', log, log],
    env: {
      PATH: '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin',
      LANG: 'C.UTF-8',
      INVOCATION_ID: crypto.randomBytes(16).toString('hex'),
    },
  })
  const failed = await new Promise((resolve) => {
    child.once('error', (e) => resolve(e))
    child.once('spawn', () => resolve(null))
  })
  fs.closeSync(log)
  if (failed) {
    process.stderr.write(`Job for ${unit} failed because the control process exited with error code.\n`)
    return 1
  }
  const stat = procStat(child.pid)
  fs.writeFileSync(path.join(STATE_DIR, unit + '.pid'), `${child.pid} ${stat ? stat.start : ''}\n`)
  let ended = false
  child.once('exit', () => {
    ended = true
  })
  child.unref()

  for (let waited = 0; waited < 30000; waited += 100) {
    if (ended || !alive(unit)) {
      process.stderr.write(`Job for ${unit} failed because the control process exited with error code.\n`)
      return 1
    }
    if (await portOpen(CONTROL_PORT)) break
    await sleep(100)
  }
  return 0
}

// Processes left in the unit's session once its main process ended; systemd
// kills what is left of the unit's cgroup (KillMode=mixed).
function killLeftovers(session) {
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    const st = procStat(Number(name))
    if (st && st.session === session && st.state !== 'Z') {
      try {
        process.kill(Number(name), 'SIGKILL')
      } catch {}
    }
  }
}

async function stop(unit) {
  if (!known(unit) && !readMain(unit)) {
    process.stderr.write(`Failed to stop ${unit}: Unit ${unit} not loaded.\n`)
    return 5
  }
  const main = alive(unit)
  if (main) {
    try {
      process.kill(main.pid, 'SIGTERM')
    } catch {}
    // TimeoutStopSec, then the kill.
    for (let waited = 0; alive(unit); waited += 100) {
      if (waited === 90000) {
        try {
          process.kill(main.pid, 'SIGKILL')
        } catch {}
      }
      await sleep(100)
    }
    killLeftovers(main.pid)
  }
  fs.rmSync(path.join(STATE_DIR, unit + '.pid'), { force: true })
  return 0
}

function show(args) {
  const props = []
  let unit = null
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '-p' || args[i] === '--property') props.push(...args[++i].split(','))
    else if (args[i].startsWith('--property=')) props.push(...args[i].slice(11).split(','))
    else if (!args[i].startsWith('-')) unit = args[i]
  }
  if (!unit) {
    process.stderr.write('This stand-in shows units only.\n')
    return 1
  }
  const values = {
    LoadState: known(unit) ? 'loaded' : 'not-found',
    ActiveState: alive(unit) ? 'active' : 'inactive',
    UnitFileState: fs.existsSync(path.join(STATE_DIR, unit + '.enabled')) ? 'enabled' : 'disabled',
  }
  for (const p of props.length ? props : Object.keys(values)) {
    if (p in values) process.stdout.write(`${p}=${values[p]}\n`)
  }
  return 0
}

function enable(unit, on) {
  if (!known(unit)) {
    process.stderr.write(`Failed to ${on ? 'enable' : 'disable'} unit: Unit file ${unit} does not exist.\n`)
    return 1
  }
  fs.mkdirSync(STATE_DIR, { recursive: true })
  const marker = path.join(STATE_DIR, unit + '.enabled')
  if (on) fs.writeFileSync(marker, '')
  else fs.rmSync(marker, { force: true })
  return 0
}

async function main(args) {
  const verb = args[0]
  const unit = args.slice(1).find((a) => !a.startsWith('-'))
  switch (verb) {
    case 'daemon-reload':
      return 0
    case 'show':
      return show(args.slice(1))
    case 'start':
      return start(unit)
    case 'stop':
      return stop(unit)
    case 'enable':
      return enable(unit, true)
    case 'disable':
      return enable(unit, false)
    case 'is-active': {
      const on = alive(unit) !== null
      process.stdout.write(on ? 'active\n' : 'inactive\n')
      return on ? 0 : 3
    }
    // Units this stand-in started, one a line, for the clean-up in run.sh.
    case 'list-started':
      if (fs.existsSync(STATE_DIR)) {
        for (const f of fs.readdirSync(STATE_DIR)) if (f.endsWith('.pid')) process.stdout.write(f.slice(0, -4) + '\n')
      }
      return 0
    default:
      process.stderr.write(`Unknown command verb ${verb}.\n`)
      return 1
  }
}

main(process.argv.slice(2)).then(
  (code) => process.exit(code),
  (e) => {
    process.stderr.write(`${e && e.message ? e.message : e}\n`)
    process.exit(1)
  },
)
