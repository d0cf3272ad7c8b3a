// The licences of everything tarnik's programs carry, gathered from where the
// build takes each work, so what a package names is what it holds:
//   - tarnik itself: the MIT licence in LICENSE;
//   - the pages: every npm package whose code the Vite build puts into the
//     bundle (its module list, not the dependency tree: a dependency the
//     bundle leaves out is not carried), with its package.json licence and
//     its own licence file;
//   - header-only C++ libraries compiled in (asio, nlohmann-json, cpp-httplib):
//     the upstream part of their Debian copyright files;
//   - on Windows, the libraries linked statically: their upstream licence
//     files from the Debian sources scripts/windows-deps.sh built, and the
//     compiler's runtime libraries.
//
//   node licenses.mjs debian FRONTEND LICENSE OUT_FILE
//       the Debian copyright file both packages install
//   node licenses.mjs windows FRONTEND LICENSE DEPS DEPS_SRC OUT_DIR
//       the zip's licenses/ folder: one file per work and README.txt naming them
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { createRequire } from 'node:module'
import { pathToFileURL } from 'node:url'

const read = (file) => fs.readFileSync(file, 'utf8')
const fail = (message) => {
  throw new Error(`licenses: ${message}`)
}

// ---------------------------------------------------------------- the pages

// Modules the build makes itself (helpers it injects into the bundle), by the
// package whose code they are.
const helpers = [
  ['\0vite/', 'vite'],
  ['\0plugin-vue:', '@vitejs/plugin-vue'],
]

// What a package's own files leave unsaid of what it carries.
const notes = {
  '@vicons/ionicons5': 'Its icons are those of Ionicons, Copyright (c) 2015-present Ionic\n(http://ionic.io/), MIT License.',
}

// The folder of the package a module belongs to: the last node_modules/<name>.
function packageDir(id) {
  const m = id.match(/^(.*\/node_modules\/(?:@[^/]+\/)?[^/]+)\//)
  return m ? m[1] : null
}

// What one package says of its licence: the text it ships, or the MIT text
// with its author where it ships none.
function describe(dir, mitTemplate) {
  const pkg = JSON.parse(read(path.join(dir, 'package.json')))
  const spdx = typeof pkg.license === 'string' ? pkg.license : fail(`${pkg.name} names no licence`)
  const files = fs.readdirSync(dir)
  const licenseFile = files.find((f) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(f))
  const noticeFile = files.find((f) => /^notice(\.(md|txt))?$/i.test(f))
  const author = typeof pkg.author === 'string' ? pkg.author : pkg.author?.name
  let text
  let note = notes[pkg.name] ?? ''
  if (licenseFile) {
    text = read(path.join(dir, licenseFile))
    // Vite's file goes on with the licences of its own build tools, which the
    // bundle does not carry.
    text = text.split(/\n#+ Licenses of bundled dependencies/)[0]
  } else if (spdx === 'MIT') {
    text = mitTemplate.replace(/^Copyright .*$/m, `Copyright (c) ${author ?? `the ${pkg.name} authors`}`)
    note = [`The package ships no licence file; its package.json names MIT${author ? ` and its author, ${author}` : ''}.`, note]
      .filter(Boolean)
      .join('\n')
  } else {
    fail(`${pkg.name} (${spdx}) ships no licence text`)
  }
  text = text.replace(/\r\n/g, '\n').trim()
  const copyright = text
    .split('\n')
    .map((l) => l.replace(/^[\s*#>]+|\*+$/g, '').trim())
    .filter((l) => /^(copyright\b(?!\s+(notice|license|licence|and|holder|owner|statement))|\(c\)\s*\d|©)/i.test(l) && !l.includes('['))
  return {
    name: pkg.name,
    version: pkg.version,
    spdx,
    text,
    notice: noticeFile ? read(path.join(dir, noticeFile)).trim() : '',
    copyright: copyright.length ? copyright.map((l) => l.replace(/^copyright\s*(\(c\)|©)?\s*/i, '')) : [author ?? `the ${pkg.name} authors`],
    note,
  }
}

// The npm packages in the built pages, from the module list of a Vite build
// of the same configuration that writes nothing.
async function bundled(front, mitTemplate) {
  const require = createRequire(path.join(front, 'package.json'))
  const vite = await import(pathToFileURL(require.resolve('vite')).href)
  const ids = new Set()
  await vite.build({
    root: front,
    configFile: path.join(front, 'vite.config.ts'),
    logLevel: 'error',
    build: { write: false, outDir: path.join(os.tmpdir(), 'tarnik-licenses-unused'), emptyOutDir: false },
    plugins: [
      {
        name: 'tarnik-carried-modules',
        generateBundle(_, bundle) {
          for (const chunk of Object.values(bundle)) if (chunk.type === 'chunk') chunk.moduleIds.forEach((id) => ids.add(id))
        },
      },
    ],
  })
  if (ids.size === 0) fail('the Vite build reported no modules')
  const dirs = new Set()
  const own = path.join(front, path.sep)
  for (const raw of ids) {
    const id = raw.split('?')[0]
    const helper = helpers.find(([prefix]) => id.startsWith(prefix))
    if (helper) {
      dirs.add(path.dirname(require.resolve(`${helper[1]}/package.json`)))
    } else if (id.startsWith('\0')) {
      fail(`the bundle holds a generated module of unknown origin: ${JSON.stringify(id)}`)
    } else if (packageDir(id)) {
      dirs.add(packageDir(id))
    } else if (!id.startsWith(own)) {
      fail(`the bundle holds a file outside the pages and their packages: ${id}`)
    }
  }
  // Named in the copyright file by their folder in the source tree.
  const top = path.dirname(path.dirname(front))
  return [...dirs]
    .map((d) => ({ ...describe(d, mitTemplate), dir: path.relative(top, d) }))
    .sort((a, b) => a.name.localeCompare(b.name))
}

// ------------------------------------------------------ Debian copyright files

// The paragraphs of a machine-readable copyright file, each a map of its fields.
function paragraphs(text) {
  return text
    .split(/\n\s*\n/)
    .map((block) => {
      const fields = new Map()
      let last
      for (const line of block.split('\n')) {
        if (/^\s/.test(line) && last) fields.set(last, `${fields.get(last)}\n${line}`)
        else if (/^[\w-]+:/.test(line)) {
          last = line.slice(0, line.indexOf(':'))
          fields.set(last, line.slice(line.indexOf(':') + 1).trim())
        }
      }
      return fields
    })
    .filter((f) => f.size)
}

// A field's continuation lines as plain text (" ." is an empty line).
const unfold = (value) =>
  value
    .split('\n')
    .map((l) => (l.trim() === '.' ? '' : l.replace(/^ /, '')))
    .join('\n')
    .trim()

// The upstream part of a Debian copyright file (its "Files: *" paragraph, not
// the packaging's): copyright holders, licence name and text.
function upstreamOf(copyrightFile, spdx) {
  const all = paragraphs(read(copyrightFile))
  const files = all.find((p) => p.get('Files') === '*') ?? fail(`${copyrightFile} has no "Files: *" paragraph`)
  const [name, ...inline] = files.get('License').split('\n')
  const standalone = all.find(
    (p) => !p.has('Files') && !p.has('Format') && p.get('License')?.split('\n')[0].trim() === name.trim(),
  )
  const body = inline.length ? inline.join('\n') : standalone?.get('License').split('\n').slice(1).join('\n')
  if (!body) fail(`${copyrightFile} gives no text for ${name}`)
  return { spdx, copyright: unfold(files.get('Copyright')).split('\n').map((l) => l.trim()).filter(Boolean), text: unfold(body) }
}

const doc = (pkg) => `/usr/share/doc/${pkg}/copyright`
const headerOnly = [
  { name: 'asio', from: 'libasio-dev', spdx: 'BSL-1.0' },
  { name: 'nlohmann-json', from: 'nlohmann-json3-dev', spdx: 'MIT' },
  { name: 'cpp-httplib', from: 'libcpp-httplib-dev', spdx: 'MIT' },
]

// A text as the lines of a field in a copyright file.
const fold = (text) =>
  text
    .split('\n')
    .map((l) => (l.trim() === '' ? ' .' : ` ${l}`))
    .join('\n')

function debianCopyright(tarnik, libs, pages) {
  const out = []
  out.push(
    [
      'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/',
      'Upstream-Name: tarnik',
      'Upstream-Contact: tarnik developers <developers@tarnik.invalid>',
      'Comment:',
      fold(
        [
          'The programs carry, compiled in, the header-only libraries named below;',
          'tarnik-web and tarnik-gui also carry the manager\'s pages, with the code of',
          'the npm packages below that the pages\' build bundles, and core and the',
          'stand-in tunnel client, which are tarnik\'s own. The shared libraries the',
          'programs use come from Debian packages with their own copyright files.',
        ].join('\n'),
      ),
    ].join('\n'),
  )
  out.push(['Files: *', 'Copyright: 2026 the tarnik developers', `License: MIT\n${fold(tarnik.replace(/^MIT License\n\n/, ''))}`].join('\n'))
  for (const lib of libs) {
    out.push(
      [
        `Files: ${lib.name}/*`,
        `Copyright: ${lib.copyright.join('\n ')}`,
        `License: ${lib.spdx}\n${fold(lib.text)}`,
        `Comment: compiled in from the headers of the Debian package ${lib.from}`,
      ].join('\n'),
    )
  }
  for (const p of pages) {
    // Debian has the Apache licence in common-licenses: the file refers to it.
    const text =
      p.spdx === 'Apache-2.0'
        ? 'On Debian systems, the complete text of the Apache License, Version 2.0\ncan be found in "/usr/share/common-licenses/Apache-2.0".'
        : p.text
    const lines = [`Files: ${p.dir}/*`, `Copyright: ${p.copyright.join('\n ')}`, `License: ${p.spdx}\n${fold(text)}`]
    const comment = [`npm package ${p.name} ${p.version}.`, p.note, p.notice ? `Its notice:\n${p.notice}` : ''].filter(Boolean)
    lines.push(`Comment:\n${fold(comment.join('\n'))}`)
    out.push(lines.join('\n'))
  }
  return `${out.join('\n\n')}\n`
}

// ------------------------------------------------------------------ Windows

// The first folder inside the Debian source a library was built from.
function sourceDir(depsSrc, pkg) {
  const top = path.join(depsSrc, pkg)
  const dir = fs.existsSync(top) && fs.readdirSync(top).find((d) => fs.statSync(path.join(top, d)).isDirectory())
  return dir ? path.join(top, dir) : fail(`no source of ${pkg} in ${depsSrc} (scripts/windows-deps.sh fetches it)`)
}

// zlib states its licence at the head of zlib.h.
function zlibText(header) {
  const comment = read(header).match(/\/\*([\s\S]*?)\*\//)[1]
  // From its copyright line to the authors' addresses, where the text on the format begins.
  let text = comment.slice(comment.indexOf('Copyright')).replace(/^ {2}/gm, '')
  const end = text.search(/\n\s*\n\s*The data format/)
  text = (end > 0 ? text.slice(0, end) : text).trim()
  return text.includes('This software is provided') ? text : fail(`${header} does not state the zlib licence`)
}

// The GCC Runtime Library Exception, as the compiler's Debian copyright file quotes it.
function gccException(copyrightFile) {
  const text = read(copyrightFile)
  const start = text.indexOf('GCC RUNTIME LIBRARY EXCEPTION')
  const end = text.indexOf('requirements of the license of GCC.', start)
  if (start < 0 || end < 0) fail(`${copyrightFile} does not quote the GCC Runtime Library Exception`)
  return text.slice(start, end + 'requirements of the license of GCC.'.length)
}

// The mingw-w64 runtime (C runtime start-up, its stdio and maths, winpthreads)
// is licensed file by file: the paragraphs of Debian's record that cover those
// parts, with the licence texts they name.
function mingwRuntime(copyrightFile) {
  const all = paragraphs(read(copyrightFile))
  const linked = (files) =>
    files.split(/\s+/).some((f) => f === '*' || f.startsWith('mingw-w64-crt/') || (f.startsWith('mingw-w64-libraries/winpthreads/') && !f.includes('tests')))
  const chosen = all.filter((p) => p.has('Files') && linked(p.get('Files')))
  const names = new Set(chosen.map((p) => p.get('License').split('\n')[0].trim()))
  const standalone = all.filter(
    (p) => !p.has('Files') && !p.has('Format') && names.has(p.get('License')?.split('\n')[0].trim()),
  )
  const render = (p) => [...p].map(([k, v]) => `${k}: ${v}`).join('\n')
  // Debian's names as SPDX has them; the others are this record's own.
  const known = { 'ZPL-2.1': 'ZPL-2.1', expat: 'MIT', 'BSD-3-clause': 'BSD-3-Clause', 'BSD-2-clause-NetBSD': 'BSD-2-Clause-NetBSD', ISC: 'ISC' }
  const spdx = [...new Set([...names].flatMap((n) => n.split(/\s+and\s+/)).map((n) => known[n] ?? `LicenseRef-mingw-w64-${n}`))]
  return { spdx: spdx.join(' AND '), text: [...chosen, ...standalone].map(render).join('\n\n') }
}

function windowsLicenses(deps, depsSrc, pages, out) {
  const mingw = mingwRuntime(doc('mingw-w64-common'))
  const works = [
    { file: 'yaml-cpp.txt', name: 'yaml-cpp', spdx: 'MIT', text: () => read(path.join(sourceDir(depsSrc, 'yaml-cpp'), 'LICENSE')) },
    { file: 'libzip.txt', name: 'libzip', spdx: 'BSD-3-Clause', text: () => read(path.join(sourceDir(depsSrc, 'libzip'), 'LICENSE')) },
    { file: 'sqlite.txt', name: 'SQLite', spdx: 'blessing', text: () => read(path.join(sourceDir(depsSrc, 'sqlite3'), 'LICENSE.md')) },
    {
      file: 'utf8proc.txt',
      name: 'utf8proc',
      spdx: 'MIT AND Unicode-DFS-2015',
      text: () => read(path.join(sourceDir(depsSrc, 'utf8proc'), 'LICENSE.md')),
    },
    { file: 'cpp-httplib.txt', name: 'cpp-httplib', spdx: 'MIT', text: () => read(path.join(sourceDir(depsSrc, 'cpp-httplib'), 'LICENSE')) },
    { file: 'zlib.txt', name: 'zlib', spdx: 'Zlib', text: () => zlibText('/usr/x86_64-w64-mingw32/include/zlib.h') },
    ...headerOnly
      .filter((lib) => lib.name !== 'cpp-httplib')
      .map((lib) => ({
        file: `${lib.name}.txt`,
        name: lib.name,
        spdx: lib.spdx,
        text: () => {
          const u = upstreamOf(doc(lib.from), lib.spdx)
          return `${u.copyright.map((c) => `Copyright (c) ${c}`).join('\n')}\n\n${u.text}`
        },
      })),
    {
      file: 'gcc-runtime-libraries.txt',
      name: 'GCC runtime libraries (libstdc++, libgcc)',
      spdx: 'GPL-3.0-or-later WITH GCC-exception-3.1',
      text: () =>
        [
          'libstdc++ and libgcc are linked into the programs under the GNU General Public',
          'License, version 3 or later, with the GCC Runtime Library Exception, version 3.1;',
          'the exception lets a program compiled with GCC be conveyed under terms of its',
          'own choice.',
          '',
          gccException(doc('gcc-mingw-w64-base')),
          '',
          '',
          read('/usr/share/common-licenses/GPL-3'),
        ].join('\n'),
    },
    {
      file: 'mingw-w64-runtime.txt',
      name: 'mingw-w64 runtime (C runtime, winpthreads)',
      spdx: mingw.spdx,
      text: () =>
        [
          'The mingw-w64 C runtime and winpthreads linked into the programs, file by file',
          '(from the record of the mingw-w64 sources Debian keeps; LicenseRef-mingw-w64-NAME',
          'below is the licence this record calls NAME):',
          '',
          mingw.text,
        ].join('\n'),
    },
  ]
  const webview2 = path.join(deps, 'webview2')
  if (fs.existsSync(path.join(webview2, 'LICENSE.txt'))) {
    const text = (file) => () => read(path.join(webview2, file))
    works.push(
      { file: 'WebView2-LICENSE.txt', name: 'WebView2 loader (WebView2Loader.dll)', spdx: 'BSD-3-Clause', text: text('LICENSE.txt') },
      { file: 'WebView2-NOTICE.txt', name: 'WebView2 loader: third-party notices', spdx: '', text: text('NOTICE.txt') },
    )
  }

  const index = [
    'What the programs carry, and under which licence',
    '================================================',
    '',
    'tarnik itself (tarnik-gui.exe, tarnik-web.exe, and core.exe and the stand-in',
    'tunnel client inside them): MIT, in ../LICENSE.txt.',
    '',
    'Compiled into the programs:',
    '',
  ]
  // A work's file and name, then its SPDX expression, cut between terms to fit.
  const entry = (file, name, spdx) => {
    index.push(`  ${file.padEnd(26)} ${name}`)
    const lines = []
    for (const [i, term] of (spdx ? spdx.split(' AND ') : []).entries()) {
      if (i === 0) lines.push(term)
      else if (lines.at(-1).length + term.length > 40) lines.push(`AND ${term}`)
      else lines[lines.length - 1] += ` AND ${term}`
    }
    for (const l of lines) index.push(`${' '.repeat(29)}${l}`)
  }
  fs.rmSync(out, { recursive: true, force: true })
  fs.mkdirSync(out, { recursive: true })
  for (const w of works) {
    fs.writeFileSync(path.join(out, w.file), `${w.text().replace(/\r\n/g, '\n').trim()}\n`)
    entry(w.file, w.name, w.spdx)
  }
  entry('pages-packages.txt', 'the npm packages in the pages, each named there', [...new Set(pages.map((p) => p.spdx))].sort().join(' AND '))
  fs.writeFileSync(path.join(out, 'README.txt'), `${index.join('\n')}\n`)

  const bar = '='.repeat(72)
  const sections = pages.map((p) =>
    [bar, `${p.name} ${p.version} (${p.spdx})`, bar, ...(p.note ? [p.note, ''] : []), p.text, ...(p.notice ? ['', 'NOTICE:', p.notice] : []), ''].join('\n'),
  )
  fs.writeFileSync(
    path.join(out, 'pages-packages.txt'),
    `The npm packages whose code the manager's pages carry, each with its licence.\n\n${sections.join('\n')}`,
  )
}

// ------------------------------------------------------------------ main

const [mode, frontArg, licenseFile, ...rest] = process.argv.slice(2)
const front = path.resolve(frontArg ?? '.')
const tarnik = read(licenseFile ?? fail('no LICENSE given'))
const pages = await bundled(front, tarnik)
if (mode === 'debian') {
  const libs = headerOnly.map((lib) => ({ ...lib, ...upstreamOf(doc(lib.from), lib.spdx) }))
  fs.writeFileSync(rest[0] ?? fail('no output file given'), debianCopyright(tarnik, libs, pages))
} else if (mode === 'windows') {
  const [deps, depsSrc, out] = rest
  windowsLicenses(path.resolve(deps), path.resolve(depsSrc), pages, path.resolve(out ?? fail('no output folder given')))
} else {
  fail('usage: node licenses.mjs debian|windows FRONTEND LICENSE ...')
}
