// The executable embeds dist as it is: exactly index.html, one script, one style sheet and
// logo.png, with absolute asset URLs.
import { readdirSync, readFileSync } from 'node:fs'
import { join, relative, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const dist = process.argv[2] ? resolve(process.argv[2]) : fileURLToPath(new URL('../dist/', import.meta.url))

function list(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? list(join(dir, entry.name)) : [relative(dist, join(dir, entry.name))],
  )
}

const problems = []
let files = []
try {
  files = list(dist).sort()
} catch (err) {
  problems.push(`cannot read ${dist}: ${err.message}`)
}
const script = files.filter((f) => /^assets\/index-[\w-]+\.js$/.test(f))
const style = files.filter((f) => /^assets\/index-[\w-]+\.css$/.test(f))
const expected = new Set(['index.html', 'logo.png', ...script, ...style])
if (script.length !== 1) problems.push(`expected one assets/index-{hash}.js, found ${script.length}`)
if (style.length !== 1) problems.push(`expected one assets/index-{hash}.css, found ${style.length}`)
for (const f of files) if (!expected.has(f)) problems.push(`unexpected file ${f}`)
for (const f of ['index.html', 'logo.png']) if (!files.includes(f)) problems.push(`missing ${f}`)

if (files.includes('index.html')) {
  const html = readFileSync(join(dist, 'index.html'), 'utf8')
  for (const f of [...script, ...style]) {
    if (!html.includes(`"/${f}"`)) problems.push(`index.html does not load /${f} by an absolute URL`)
  }
}
if (files.includes('logo.png')) {
  const png = readFileSync(join(dist, 'logo.png'))
  const [w, h] = [png.readUInt32BE(16), png.readUInt32BE(20)]
  if (png.toString('latin1', 1, 4) !== 'PNG' || w !== 600 || h !== 600) {
    problems.push(`logo.png must be a 600 × 600 PNG, is ${w} × ${h}`)
  }
}

if (problems.length) {
  console.error(`dist check failed:\n  ${problems.join('\n  ')}`)
  process.exit(1)
}
console.log(`dist check: ${files.join(', ')}`)
