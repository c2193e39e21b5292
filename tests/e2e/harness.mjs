// Starts a private X display with a window manager and WebKitWebDriver, and drives an app on it
// through selenium-webdriver. Also starts the local stand-in fund service and grabs the display.
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function until(what, ms, probe) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

async function stopProcess(p) {
  if (p && p.exitCode === null && p.signalCode === null) {
    p.kill('SIGTERM');
    await Promise.race([new Promise((r) => p.once('exit', r)), sleep(3000)]);
  }
}

function startDisplay() {
  // -displayfd lets the server pick a free display and tell us which.
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1600x1000x24'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  return new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    xvfb.stderr.on('data', (d) => { err += d; });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}: ${err}`)));
    xvfb.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve({ xvfb, display: `:${out.trim()}` });
    });
  });
}

// An X window dump (xwd's format, as `xwd -root` writes it for a TrueColor screen of 24 or 32
// bits a pixel) read as an image: pixel(x, y) answers [r, g, b].
export function parseXwd(buf) {
  const header = (i) => buf.readUInt32BE(i * 4);
  const headerSize = header(0);
  const [width, height] = [header(4), header(5)];
  const lsbFirst = header(7) === 0;
  const bitsPerPixel = header(11);
  const bytesPerLine = header(12);
  const masks = [header(14), header(15), header(16)];
  const colourCount = header(19);
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) throw new Error(`xwd: ${bitsPerPixel} bits a pixel`);
  const bytes = bitsPerPixel / 8;
  const data = headerSize + colourCount * 12;
  const shift = (mask) => Math.log2(mask & -mask);
  return {
    width,
    height,
    pixel(x, y) {
      const at = data + y * bytesPerLine + x * bytes;
      const v = lsbFirst ? buf.readUIntLE(at, bytes) : buf.readUIntBE(at, bytes);
      return masks.map((m) => (v & m) >>> shift(m));
    },
  };
}

// The local stand-in fund service on a port of its own choosing, with its own data folder. It
// prints the verification codes that the real service would e-mail.
export class Standin {
  constructor(binary, folder, args = []) {
    this.binary = binary;
    this.folder = folder;
    this.args = args;
    this.lines = [];
  }

  async start() {
    this.process = spawn(this.binary, ['--port', '0', '--data', this.folder, ...this.args],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    let partial = '';
    this.process.stdout.on('data', (d) => {
      const parts = (partial + d).split('\n');
      partial = parts.pop();
      this.lines.push(...parts);
    });
    const [, origin, ca] = await until('the stand-in service', 10000,
      () => this.lines.map((l) => l.match(/^listening on (\S+) \(CA file: (.+)\)$/)).find(Boolean));
    this.origin = origin;
    this.caFile = ca;
  }

  // The verification code printed for `email` after `seen` lines (purpose: register or
  // "password reset").
  async code(email, purpose, seen = 0) {
    const prefix = `verification code for ${email} (${purpose}): `;
    const line = await until(`a ${purpose} code for ${email}`, 10000,
      () => this.lines.slice(seen).reverse().find((l) => l.startsWith(prefix)));
    return line.slice(prefix.length);
  }

  stop() { return stopProcess(this.process); }
}

export class Harness {
  async start() {
    this.home = mkdtempSync(path.join(os.tmpdir(), 'nuvek-e2e-'));
    const { xvfb, display } = await startDisplay();
    this.xvfb = xvfb;
    this.display = display;
    this.env = {
      ...process.env,
      DISPLAY: display,
      HOME: this.home,
      APPDATA: path.join(this.home, 'appdata'),
      XDG_RUNTIME_DIR: this.home,
      XDG_DATA_HOME: path.join(this.home, 'share'),
      XDG_CONFIG_HOME: path.join(this.home, 'config'),
      XDG_CACHE_HOME: path.join(this.home, 'cache'),
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      NO_AT_BRIDGE: '1',
    };
    this.installOpener();
    this.openbox = spawn('openbox', ['--sm-disable'], { env: this.env, stdio: 'ignore' });
    this.port = await freePort();
    this.webdriver = spawn('WebKitWebDriver', [`--port=${this.port}`], { env: this.env, stdio: ['ignore', 'ignore', 'inherit'] });
    this.base = `http://127.0.0.1:${this.port}`;
    await until('WebKitWebDriver', 10000, async () => {
      try { return (await fetch(`${this.base}/status`)).ok; } catch { return false; }
    });
  }

  // The system's handler of https and mailto addresses: a script that appends each address it
  // is given to `opened`.
  installOpener() {
    this.opened = path.join(this.home, 'opened');
    const script = path.join(this.home, 'opener.sh');
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.opened}'\n`, { mode: 0o755 });
    const apps = path.join(this.env.XDG_DATA_HOME, 'applications');
    mkdirSync(apps, { recursive: true });
    writeFileSync(path.join(apps, 'nuvek-test-opener.desktop'), [
      '[Desktop Entry]', 'Type=Application', 'Name=opener', `Exec=${script} %u`,
      'MimeType=x-scheme-handler/https;x-scheme-handler/mailto;', '',
    ].join('\n'));
    mkdirSync(this.env.XDG_CONFIG_HOME, { recursive: true });
    writeFileSync(path.join(this.env.XDG_CONFIG_HOME, 'mimeapps.list'), [
      '[Default Applications]', 'x-scheme-handler/https=nuvek-test-opener.desktop',
      'x-scheme-handler/mailto=nuvek-test-opener.desktop', '',
    ].join('\n'));
  }

  // The addresses handed to the system so far.
  openedUrls() {
    return existsSync(this.opened) ? readFileSync(this.opened, 'utf8').split('\n').filter(Boolean) : [];
  }

  async stop() {
    if (this.driver) await this.endSession().catch(() => {});
    for (const p of [this.webdriver, this.openbox, this.xvfb]) await stopProcess(p);
    if (this.home) rmSync(this.home, { recursive: true, force: true });
  }

  // WebKitWebDriver starts `binary` with `args` and drives its first window. It waits for
  // ever on a program that ends before taking the session, hence the time limit.
  async startSession(binary, args) {
    const session = WebDriver.createSession(new Executor(new HttpClient(this.base)),
      { 'webkitgtk:browserOptions': { binary, args } });
    let timer;
    const limit = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${binary} did not start a WebDriver session in 30 s`)), 30000);
    });
    try {
      this.driver = await Promise.race([session, limit]);
    } finally {
      clearTimeout(timer);
    }
  }

  // The display, a stand-in service in this test's home and a session of `binary` against it,
  // once its page is there: the stand-in.
  async startAgainstStandin(binary) {
    await this.start();
    const standin = new Standin(process.env.NUVEK_STANDIN, path.join(this.home, 'standin'));
    await standin.start();
    await this.startSession(binary, ['--automation', '--service-origin', standin.origin, '--ca-file', standin.caFile]);
    await this.waitFor('the page', () => document.readyState === 'complete' && !!window.__nuvek);
    return standin;
  }

  // A new account of `standin`, made through the page's commands: its token.
  async register(standin, email, password = 'secret1') {
    const invoke = (cmd, args) => this.run((c, a) => window.__nuvek.invoke(c, a), cmd, args);
    await invoke('user_register_send_code', { email });
    const code = await standin.code(email, 'register');
    return (await invoke('user_register', { email, code, password })).token;
  }

  async endSession() {
    const driver = this.driver;
    this.driver = undefined;
    await driver.quit();
  }

  // Runs `fn` (an async function) in the current window; resolves with its result or rejects
  // with {rejection: text} when the function's promise rejects.
  async run(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn})(...Array.from(arguments).slice(0, -1)))
        .then((value) => done({ value }), (error) => done({ error: String(error?.message ?? error) }));`;
    const out = await this.driver.executeAsyncScript(script, ...args);
    if ('error' in out) {
      const e = new Error(out.error);
      e.rejection = out.error;
      throw e;
    }
    return out.value;
  }

  // The text a call of the page rejects with, or throws if it resolves.
  async rejection(fn, ...args) {
    try {
      await this.run(fn, ...args);
    } catch (e) {
      if (e.rejection !== undefined) return e.rejection;
      throw e;
    }
    throw new Error('the call resolved');
  }

  async waitFor(what, fn, ...args) {
    return until(what, 10000, () => this.run(fn, ...args));
  }

  // Clicks `selector`; false when something fading out (a mask, a dropdown) took the click.
  async tryClick(selector) {
    try {
      await this.driver.findElement({ css: selector }).click();
      return true;
    } catch (e) {
      if (e.name === 'ElementClickInterceptedError') return false;
      throw e;
    }
  }

  // Chooses `label` in the select with data-testid `testid`, until the select shows it: a click
  // that lands while the last dropdown or a loading mask is still fading out is intercepted,
  // closes the dropdown again or misses the option.
  async chooseOption(testid, label) {
    const shown = () => this.run((id) => document.querySelector(`[data-testid="${id}"]`).textContent.trim(), testid);
    await until(`the select to show ${label}`, 20000, async () => {
      if (!(await this.tryClick(`[data-testid="${testid}"]`))) return false;
      const option = await until(`the option ${label}`, 5000, async () => {
        for (const item of await this.driver.findElements({ css: '.el-select-dropdown__item' })) {
          if ((await item.getText()) === label && (await item.isDisplayed())) return item;
        }
        return null;
      });
      await option.click().catch(() => {});
      return until(`the select to take ${label}`, 1000, async () => (await shown()) === label).catch(() => false);
    });
  }

  // Switches to the window of the application whose page has the label `label`: the handle it
  // had, or a new one whose page says so.
  async switchToLabel(label) {
    this.handles ??= {};
    if (this.handles[label]) {
      await this.driver.switchTo().window(this.handles[label]);
      return;
    }
    this.handles[label] = await until(`the window ${label}`, 15000, async () => {
      for (const candidate of await this.driver.getAllWindowHandles()) {
        if (Object.values(this.handles).includes(candidate)) continue;
        await this.driver.switchTo().window(candidate);
        if (await this.run(() => window.__nuvek?.label ?? null) === label) return candidate;
      }
      return null;
    });
    await this.waitFor(`the page of ${label}`, () => document.readyState === 'complete' && !!window.__nuvek);
  }

  // The whole display as an image, grabbed from the X server (a WebDriver screenshot of a
  // transparent, undecorated window does not answer under Xvfb).
  async grab() {
    const { stdout } = await promisify(execFile)('xwd', ['-root', '-silent', '-display', this.display],
      { encoding: 'buffer', maxBuffer: 64 << 20 });
    return parseXwd(stdout);
  }
}
