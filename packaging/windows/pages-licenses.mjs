// Prints the licence texts of every npm package the built pages carry: the
// pages' dependencies and theirs, never the build tools (devDependencies).
//   node pages-licenses.mjs <frontend folder>
import fs from 'node:fs'
import path from 'node:path'

const front = path.resolve(process.argv[2] ?? '.')
const seen = new Map()

// Node's own lookup: the nearest node_modules up from the package that needs it.
function find(name, from) {
  for (let dir = from; ; dir = path.dirname(dir)) {
    const candidate = path.join(dir, 'node_modules', name, 'package.json')
    if (fs.existsSync(candidate)) return path.dirname(candidate)
    if (dir === path.dirname(dir)) return null
  }
}

function walk(dir) {
  const pkg = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'))
  for (const name of Object.keys({ ...pkg.dependencies, ...pkg.optionalDependencies })) {
    const found = find(name, dir)
    if (!found || seen.has(found)) continue
    seen.set(found, name)
    walk(found)
  }
}

walk(front)
const out = []
for (const [dir, name] of [...seen].sort((a, b) => a[1].localeCompare(b[1]))) {
  const pkg = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'))
  const file = fs.readdirSync(dir).find((f) => /^(licen[cs]e|copying)/i.test(f))
  const text = file ? fs.readFileSync(path.join(dir, file), 'utf8').trim() : `Licence: ${pkg.license ?? 'not stated'}`
  out.push(`${'='.repeat(72)}\n${name} ${pkg.version} (${pkg.license ?? 'no licence field'})\n${'='.repeat(72)}\n${text}\n`)
}
process.stdout.write(out.join('\n'))
