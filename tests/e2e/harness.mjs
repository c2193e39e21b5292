// Starts a private X display with a window manager and WebKitWebDriver, and drives the shell
// test app through the W3C WebDriver protocol.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

async function until(what, ms, probe) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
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

export class Harness {
  async start() {
    this.home = mkdtempSync(path.join(os.tmpdir(), 'nuvek-e2e-'));
    const { xvfb, display } = await startDisplay();
    this.xvfb = xvfb;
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
    this.driver = spawn('WebKitWebDriver', [`--port=${this.port}`], { env: this.env, stdio: ['ignore', 'ignore', 'inherit'] });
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
    if (this.session) await this.endSession().catch(() => {});
    for (const p of [this.driver, this.openbox, this.xvfb]) {
      if (p && p.exitCode === null) {
        p.kill('SIGTERM');
        await Promise.race([new Promise((r) => p.once('exit', r)), sleep(3000)]);
      }
    }
    if (this.home) rmSync(this.home, { recursive: true, force: true });
  }

  async request(method, url, body) {
    const res = await fetch(`${this.base}${url}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${url}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  }

  async startSession(binary, args) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    this.session = value.sessionId;
  }

  async endSession() {
    const id = this.session;
    this.session = undefined;
    await this.request('DELETE', `/session/${id}`);
  }

  command(method, suffix, body) {
    return this.request(method, `/session/${this.session}${suffix}`, body);
  }

  // Runs `fn` (source of an async function) in the current window; resolves with its result or
  // rejects with {error: text} when the function's promise rejects.
  async run(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn})(...Array.from(arguments).slice(0, -1)))
        .then((value) => done({ value }), (error) => done({ error: String(error?.message ?? error) }));`;
    const out = await this.command('POST', '/execute/async', { script, args });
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
}
