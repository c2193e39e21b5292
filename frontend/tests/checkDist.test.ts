// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest'
import { spawnSync } from 'node:child_process'
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

const script = fileURLToPath(new URL('../scripts/check-dist.mjs', import.meta.url))
const logo = fileURLToPath(new URL('../public/logo.png', import.meta.url))
let dir = ''

function makeDist(extra: Record<string, string> = {}, html?: string) {
  dir = mkdtempSync(join(tmpdir(), 'nuvek-dist-'))
  mkdirSync(join(dir, 'assets'))
  writeFileSync(join(dir, 'assets/index-Ab1_x.js'), '')
  writeFileSync(join(dir, 'assets/index-Cd2-y.css'), '')
  writeFileSync(
    join(dir, 'index.html'),
    html ?? '<script src="/assets/index-Ab1_x.js"></script><link href="/assets/index-Cd2-y.css">',
  )
  copyFileSync(logo, join(dir, 'logo.png'))
  for (const [name, text] of Object.entries(extra)) writeFileSync(join(dir, name), text)
  return spawnSync(process.execPath, [script, dir], { encoding: 'utf8' })
}

afterEach(() => rmSync(dir, { recursive: true, force: true }))

describe('check-dist', () => {
  it('accepts exactly the page, one script, one style sheet and the logo', () => {
    expect(makeDist().status).toBe(0)
  })

  it.each([
    [{ 'assets/index-Zz9.js': '' }, 'expected one assets/index-{hash}.js, found 2'],
    [{ 'assets/logo-abc.png': '' }, 'unexpected file assets/logo-abc.png'],
    [{ 'favicon.ico': '' }, 'unexpected file favicon.ico'],
  ])('refuses the extra %j', (extra, message) => {
    const run = makeDist(extra)
    expect(run.status).toBe(1)
    expect(run.stderr).toContain(message)
  })

  it('refuses relative asset addresses', () => {
    const run = makeDist({}, '<script src="./assets/index-Ab1_x.js"></script><link href="./assets/index-Cd2-y.css">')
    expect(run.status).toBe(1)
    expect(run.stderr).toContain('index.html does not load /assets/index-Ab1_x.js by an absolute URL')
  })
})
