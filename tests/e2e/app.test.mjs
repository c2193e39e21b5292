// The real application (its automation build) in a window under Xvfb, against the stand-in fund
// service: the log-in gate, the title bar, a second launch and what the page looks like.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { By, Key, until as wdUntil } from 'selenium-webdriver';

import { Harness, Standin, sleep, until } from './harness.mjs';

const app = process.env.NUVEK_APP;
const h = new Harness();
let standin;

const testId = (id) => By.css(`[data-testid="${id}"]`);
// Element Plus puts a field's attributes on its <input>.
const field = (id) => h.driver.findElement(By.css(`input[data-testid="${id}"]`));
const element = (id) => h.driver.findElement(testId(id));
const present = async (id) => (await h.driver.findElements(testId(id))).length > 0;
const click = async (id) => (await element(id)).click();
const text = async (id) => (await element(id)).getText();

// Types into a field as a user does. WebDriver's clear would empty only the element, and the
// UI library writes its model's old value back.
async function fill(id, value) {
  const input = await field(id);
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  if (value) await input.sendKeys(value);
  const typed = value.replace(/[\uE000-\uF8FF]/g, '');
  assert.equal(await input.getAttribute('value'), typed, `typed into ${id}`);
}

async function mode() {
  return (await element('auth-gate')).getAttribute('data-mode');
}

// Runs `action` and answers the text and kind of the first toast that it brings up.
async function toastOf(action) {
  await h.driver.executeScript(`for (const m of document.querySelectorAll('.el-message')) m.dataset.seen = '1';`);
  await action();
  return until('a toast', 10000, () => h.driver.executeScript(`
    const m = document.querySelector('.el-message:not([data-seen])');
    if (!m) return null;
    const kind = ['error', 'success', 'warning', 'info'].find((k) => m.classList.contains('el-message--' + k));
    return { kind, text: m.querySelector('.el-message__content').textContent };`));
}

const error = (text) => ({ kind: 'error', text });
const success = (text) => ({ kind: 'success', text });

async function gateShown(shown) {
  await until(`the gate ${shown ? 'shown' : 'gone'}`, 10000, async () => (await present('auth-gate')) === shown);
}

// The message boxes on screen: a closed one stays in the document, hidden, for a while.
async function shownMessageBoxes() {
  const shown = [];
  for (const box of await h.driver.findElements(By.css('.el-message-box'))) {
    if (await box.isDisplayed().catch(() => false)) shown.push(box);
  }
  return shown;
}

async function shownMessageBox() {
  return h.driver.wait(async () => (await shownMessageBoxes())[0], 10000, 'no message box on screen');
}

async function messageBoxesGone() {
  await h.driver.wait(async () => (await shownMessageBoxes()).length === 0, 10000, 'the box still on screen');
}

async function messageBoxButton(label) {
  return (await shownMessageBox()).findElement(By.xpath(`.//button[normalize-space()='${label}']`));
}

async function logOut() {
  await click('title-bar-logout');
  const box = await shownMessageBox();
  assert.equal(await box.findElement(By.css('.el-message-box__title')).getText(), '确认退出登录？');
  assert.equal(await box.findElement(By.css('.el-message-box__message')).getText(),
    '退出后将清除本地登录信息，需要重新登录才能使用相关功能。');
  assert.deepEqual(await toastOf(async () => (await messageBoxButton('退出登录')).click()), success('已退出登录'));
  await gateShown(true);
  assert.equal(await h.run(() => localStorage.getItem('nuvek_auth_token')), null);
  // The fading box still covers the gate and would take the next click.
  await messageBoxesGone();
}

// The X window state of the window "main", from the window manager.
// The X windows titled `title`.
function windowsTitled(title) {
  const tree = execFileSync('xwininfo', ['-root', '-tree', '-display', h.display], { encoding: 'utf8' });
  return [...tree.matchAll(/^\s+(0x[0-9a-f]+) "([^"]*)"/gm)].filter((m) => m[2] === title).map((m) => m[1]);
}

const xprop = (id, property) => execFileSync('xprop', ['-display', h.display, '-id', id, property], { encoding: 'utf8' });

async function netWmState() {
  return windowsTitled(await h.driver.getTitle()).map((id) => xprop(id, '_NET_WM_STATE')).join('');
}

// Runs a launch of the app to its end: its exit code, standard error and time taken.
async function launchAgain() {
  const start = Date.now();
  const run = spawn(app, [], { env: h.env, stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  run.stderr.on('data', (d) => { err += d; });
  const code = await new Promise((resolve) => run.once('exit', resolve));
  return { code, err, ms: Date.now() - start };
}

// The processes running the app's binary in this suite's home (other suites run beside it).
const appProcesses = () => execFileSync('ps', ['-eo', 'pid=,args='], { encoding: 'utf8' })
  .split('\n').filter((l) => {
    const [pid, binary] = l.trim().split(/\s+/);
    if (binary !== app) return false;
    try {
      return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${h.home}`);
    } catch {
      return false;  // ended meanwhile
    }
  });

// What the main window loaded for the user just logged in, without any other action: the ranking
// list with its count, funds in the real-holdings add dialog, and `holdings` rows in the table.
async function mainWindowLoaded(holdings) {
  const count = () => h.run(() => document.querySelector('[data-testid="fund-list-count"]')?.textContent.trim());
  await until('the ranking count', 15000, async () => /^[1-9]\d* 只$/.test(await count()));
  await click('tab-actual');
  const rows = () => h.run(() => document.querySelectorAll('[data-testid="actual-table"] .el-table__body-wrapper tbody tr').length);
  await until(`${holdings} holdings`, 15000, async () => (await rows()) === holdings);
  await until('the add button free of the loading mask', 10000, () => h.tryClick('[data-testid="actual-add"]'));
  await until('funds in the add dialog', 10000, async () =>
    (await h.driver.findElements(By.css('[data-testid="actual-candidate"]'))).length > 0);
  assert.equal(await present('actual-candidates') && (await text('actual-candidates')).includes('无匹配基金'), false);
  await click('actual-cancel');
  await until('the dialog to close', 10000, async () =>
    !(await h.run(() => [...document.querySelectorAll('.el-overlay')].some((o) => o.getClientRects().length > 0))));
  await click('tab-ranking');
}

const email = 'investor@example.com';
let password = 'first-pass';
let token;
let shownByPage;

before(async () => {
  await h.start();
  standin = new Standin(process.env.NUVEK_STANDIN, path.join(h.home, 'standin'));
  await standin.start();
  h.appArgs = ['--automation', '--service-origin', standin.origin, '--ca-file', standin.caFile];
  await h.startSession(app, h.appArgs);
  await h.driver.wait(wdUntil.elementLocated(testId('auth-gate')), 20000);
  shownByPage = await until('the page to show its window', 10000, () => h.run(() => window.__nuvek.window.isVisible()))
    .catch(() => false);
  // The other checks need a window on screen whoever shows it.
  if (!shownByPage) await h.run(() => window.__nuvek.window.show());
});

after(async () => {
  await h.stop();
  await standin?.stop();
});

describe('the log-in gate', () => {
  test('the page shows the window "main" once loaded', () => {
    assert.ok(shownByPage, 'the window "main" stayed hidden');
  });

  test('covers the page in three modes, each with its heading, description and links', async () => {
    const login = '登录后继续使用基金排行、模拟投资与配置同步能力。';
    const steps = [
      [null, 'login', '用户登录', login, { 'auth-link-forgot': '忘记密码', 'auth-link-register': '还没有账号？点击注册' }],
      ['auth-link-register', 'register', '用户注册', login, { 'auth-link-login': '已有账号？返回登录' }],
      ['auth-link-login', 'login', '用户登录', login, {}],
      ['auth-link-forgot', 'reset', '重置密码', '向注册邮箱收取验证码，设置新密码后将自动登录。', { 'auth-link-back': '返回登录' }],
      ['auth-link-back', 'login', '用户登录', login, {}],
    ];
    for (const [link, want, heading, description, links] of steps) {
      if (link) await click(link);
      assert.equal(await mode(), want, link);
      assert.equal(await text('auth-heading'), heading);
      assert.equal(await text('auth-description'), description);
      for (const [id, label] of Object.entries(links)) assert.equal(await text(id), label);
    }
    const placeholders = { 'auth-login-email': 'name@example.com', 'auth-login-password': '请输入密码' };
    for (const [id, placeholder] of Object.entries(placeholders)) {
      assert.equal(await (await field(id)).getAttribute('placeholder'), placeholder);
    }
    assert.equal(await (await field('auth-login-password')).getAttribute('type'), 'password');
  });

  test('checks each form before sending anything', async () => {
    const before = standin.lines.length;
    const cases = [
      // mode link, fields, submit, toast
      [null, { 'auth-login-email': 'a@b', 'auth-login-password': 'x' }, 'auth-login-submit', '请输入有效邮箱地址'],
      [null, { 'auth-login-email': ' a@b.cn ', 'auth-login-password': '  ' }, 'auth-login-submit', '请输入密码'],
      ['auth-link-register', { 'auth-register-email': 'no-at.example.com', 'auth-register-code': '1', 'auth-register-password': '123456', 'auth-register-confirm': '123456' }, 'auth-register-submit', '请输入有效邮箱地址'],
      [null, { 'auth-register-email': 'a@b.cn', 'auth-register-code': ' ' }, 'auth-register-submit', '请输入验证码'],
      [null, { 'auth-register-code': '123456', 'auth-register-password': '12345 ', 'auth-register-confirm': '12345 ' }, 'auth-register-submit', '密码长度至少 6 位'],
      [null, { 'auth-register-password': '123456', 'auth-register-confirm': '123457' }, 'auth-register-submit', '两次输入的密码不一致'],
      ['auth-link-login', {}, null, null],
      ['auth-link-forgot', { 'auth-reset-email': 'a@b.cn', 'auth-reset-code': '' }, 'auth-reset-submit', '请输入验证码'],
      [null, { 'auth-reset-code': '123456', 'auth-reset-password': '1234567', 'auth-reset-confirm': '1234567' }, 'auth-reset-submit', '密码长度至少 8 位'],
      [null, { 'auth-reset-password': '12345678', 'auth-reset-confirm': '12345679' }, 'auth-reset-submit', '两次输入的密码不一致'],
      // Enter in the confirmation field submits as the button does.
      [null, { 'auth-reset-confirm': `12345670${Key.ENTER}` }, null, '两次输入的密码不一致'],
      ['auth-link-back', { 'auth-login-email': 'a@b' }, null, null],
      [null, { 'auth-login-password': `pw${Key.ENTER}` }, null, '请输入有效邮箱地址'],
    ];
    for (const [link, fields, submit, want] of cases) {
      if (link) await click(link);
      const entries = Object.entries(fields);
      const last = want && !submit ? entries.pop() : undefined;
      for (const [id, value] of entries) await fill(id, value);
      if (!want) continue;
      const got = await toastOf(async () => {
        if (submit) return click(submit);
        await fill(last[0], last[1]);
      });
      assert.deepEqual(got, error(want), JSON.stringify(fields));
    }
    assert.deepEqual(standin.lines.slice(before), [], 'the stand-in heard nothing');
    // The log-in form's e-mail was remembered only by real attempts, none of which were made.
    assert.equal(await h.run(() => localStorage.getItem('nuvek_login_remember')), null);
  });

  test('the send-code button is disabled and counts down after a send', async () => {
    await click('auth-link-register');
    await fill('auth-register-email', '');
    const button = await element('auth-register-send-code');
    assert.equal(await button.isEnabled(), false, 'no e-mail: disabled');
    await fill('auth-register-email', `  ${email} `);
    assert.equal(await button.isEnabled(), true);
    assert.equal(await button.getText(), '发送验证码');
    const seen = standin.lines.length;
    assert.deepEqual(await toastOf(() => button.click()), success('验证码已发送，请查收邮箱'));
    // Sent trimmed: the stand-in printed a code for the bare address.
    await standin.code(email, 'register', seen);
    const first = await button.getText();
    assert.match(first, /^(60|59)s 后重试$/);
    assert.equal(await button.isEnabled(), false);
    await sleep(2100);
    const later = await button.getText();
    const n = (label) => Number(label.match(/^(\d+)s/)[1]);
    assert.ok(n(later) <= n(first) - 2 && n(later) >= n(first) - 3, `${first} then ${later}`);
    assert.equal(await button.isEnabled(), false);
    // Switching modes keeps the countdown running.
    await click('auth-link-login');
    await click('auth-link-register');
    assert.match(await text('auth-register-send-code'), /^\d+s 后重试$/);
    assert.equal(await (await element('auth-register-send-code')).isEnabled(), false);
  });
});

describe('an account through the gate', () => {
  test('register logs in; log-out asks first and brings the gate back', async () => {
    const code = await standin.code(email, 'register');
    await fill('auth-register-code', ` ${code} `);
    await fill('auth-register-password', password);
    await fill('auth-register-confirm', password);
    assert.deepEqual(await toastOf(() => click('auth-register-submit')), success('注册成功，已自动登录'));
    await gateShown(false);
    token = await h.run(() => localStorage.getItem('nuvek_auth_token'));
    assert.match(token, /^[0-9a-f]{64}$/);
    await mainWindowLoaded(0);
    // Cancelling the confirmation keeps the user logged in.
    await click('title-bar-logout');
    await (await messageBoxButton('取消')).click();
    await messageBoxesGone();
    await sleep(300);
    assert.equal(await present('auth-gate'), false);
    assert.ok(await h.run(() => localStorage.getItem('nuvek_auth_token')));
    await logOut();
  });

  test('a failed send leaves the button enabled and shows the back end text', async () => {
    await click('auth-link-register');
    await fill('auth-register-email', email);
    const button = await element('auth-register-send-code');
    assert.equal(await button.getText(), '发送验证码', 'a new gate has no countdown');
    assert.deepEqual(await toastOf(() => button.click()), error('register send code HTTP 409 Conflict'));
    assert.equal(await button.isEnabled(), true);
    assert.equal(await button.getText(), '发送验证码');
    await click('auth-link-login');
  });

  test('a refused log-in shows the command rejection unchanged; the right password logs in', async () => {
    await fill('auth-login-email', ` ${email}`);
    await fill('auth-login-password', 'wrong-pass');
    assert.deepEqual(await toastOf(() => click('auth-login-submit')), error('login HTTP 401 Unauthorized'));
    assert.equal(await mode(), 'login');
    assert.equal(await h.run(() => localStorage.getItem('nuvek_login_remember')), JSON.stringify({ email }));
    // A holding added while logged out shows once the user logs in again.
    const [fund] = await h.run((t) => window.__nuvek.invoke('get_fund_index_from_server', { token: t, sortBy: 'total_score' }), token);
    await h.run((t, code) => window.__nuvek.invoke('upsert_actual_holding',
      { token: t, fundCode: code, fundName: null, amount: 1000, buyDate: new Date().toISOString().slice(0, 10) }), token, fund.code);
    await fill('auth-login-password', password);
    assert.deepEqual(await toastOf(async () => (await field('auth-login-password')).sendKeys(Key.ENTER)),
      success('登录成功'));
    await gateShown(false);
    await mainWindowLoaded(1);
    await logOut();
  });

  test('a password reset logs in with the new password', async () => {
    assert.equal(await (await field('auth-login-email')).getAttribute('value'), email, 'the remembered e-mail');
    await click('auth-link-forgot');
    assert.equal(await (await field('auth-reset-email')).getAttribute('value'), email);
    const seen = standin.lines.length;
    assert.deepEqual(await toastOf(() => click('auth-reset-send-code')), success('验证码已发送，请查收邮箱'));
    const code = await standin.code(email, 'password reset', seen);
    password = 'second-pass';
    await fill('auth-reset-code', code);
    await fill('auth-reset-password', password);
    await fill('auth-reset-confirm', password);
    assert.deepEqual(await toastOf(() => click('auth-reset-submit')), success('密码已重置，已自动登录'));
    await gateShown(false);
    await logOut();
    await fill('auth-login-password', 'first-pass');
    assert.deepEqual(await toastOf(() => click('auth-login-submit')), error('login HTTP 401 Unauthorized'));
    await fill('auth-login-password', password);
    assert.deepEqual(await toastOf(() => click('auth-login-submit')), success('登录成功'));
    await gateShown(false);
  });
});

describe('what the page looks like', () => {
  test('Chinese labels are drawn with a CJK font', async () => {
    const out = await h.run(() => {
      const label = [...document.querySelectorAll('button, span, h2, p')].find((e) => /[\u4e00-\u9fff]/.test(e.textContent)) ??
        document.querySelector('[title="最小化"]');
      const font = getComputedStyle(label).font || getComputedStyle(document.body).font;
      const draw = (ch) => {
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = 64;
        const ctx = canvas.getContext('2d');
        ctx.font = font.replace(/\d+(\.\d+)?px/, '40px');
        ctx.fillStyle = '#000';
        ctx.textBaseline = 'top';
        ctx.fillText(ch, 4, 4);
        return { width: ctx.measureText(ch).width, ink: Array.from(ctx.getImageData(0, 0, 64, 64).data.filter((_, i) => i % 4 === 3)).join() };
      };
      // A code point no font has: what a missing glyph looks like in this font list.
      const missing = draw('\u{10FFFD}');
      const yong = draw('用');
      const hu = draw('户');
      return { font, yongWidth: yong.width, same: yong.ink === hu.ink, tofu: yong.ink === missing.ink || hu.ink === missing.ink };
    });
    assert.equal(out.same, false, `two Chinese characters look alike in ${out.font}`);
    assert.equal(out.tofu, false, `Chinese characters drawn as missing glyphs in ${out.font}`);
    assert.ok(Math.abs(out.yongWidth - 40) <= 2, `a CJK glyph is full width: ${out.yongWidth}`);
  });

  test('the page background on screen is #0b1e21', async () => {
    // A point of the page whose layers are all clear or in the page's background colour.
    const point = await h.run(() => {
      const bg = getComputedStyle(document.body).backgroundColor;
      const plain = (e) => {
        const style = getComputedStyle(e);
        return ['rgba(0, 0, 0, 0)', bg].includes(style.backgroundColor) && style.backgroundImage === 'none';
      };
      for (let y = innerHeight - 5; y > 40; y -= 20) {
        for (let x = 5; x < innerWidth; x += 20) {
          if (document.elementsFromPoint(x, y).every(plain)) return { x, y, bg };
        }
      }
      return null;
    });
    assert.ok(point, 'no bare page area');
    assert.equal(point.bg, 'rgb(11, 30, 33)');
    const rect = await h.driver.manage().window().getRect();
    const image = await h.grab();
    assert.deepEqual(image.pixel(rect.x + point.x, rect.y + point.y), [0x0b, 0x1e, 0x21],
      `pixel at ${rect.x + point.x},${rect.y + point.y}`);
    // The title bar is drawn in its own colour above it.
    assert.deepEqual(image.pixel(rect.x + 200, rect.y + 5), [0x15, 0x2c, 0x2e]);
  });
});

describe('the title bar and the window', () => {
  test('maximise and restore switch the glyph and title', async () => {
    const button = await element('title-bar-maximize');
    assert.deepEqual([await button.getText(), await button.getAttribute('title')], ['□', '最大化']);
    await button.click();
    await until('maximised', 10000, () => h.run(() => window.__nuvek.window.isMaximized()));
    await until('the restore glyph', 10000, async () => (await button.getText()) === '❐');
    assert.equal(await button.getAttribute('title'), '还原');
    assert.match(await netWmState(), /_NET_WM_STATE_MAXIMIZED_VERT/);
    await button.click();
    await until('restored', 10000, async () => !(await h.run(() => window.__nuvek.window.isMaximized())));
    await until('the maximise glyph', 10000, async () => (await button.getText()) === '□');
    assert.equal(await button.getAttribute('title'), '最大化');
  });

  test('minimise hides the window; a second launch shows and focuses it and exits 0', async () => {
    assert.equal(await (await element('title-bar-minimize')).getAttribute('title'), '最小化');
    await click('title-bar-minimize');
    await until('minimised', 10000, async () => /_NET_WM_STATE_HIDDEN/.test(await netWmState()));
    const { code, err } = await launchAgain();
    assert.equal(code, 0, err);
    await until('shown again', 10000, async () => !/_NET_WM_STATE_HIDDEN/.test(await netWmState()));
    assert.equal(await h.run(() => document.visibilityState), 'visible');
    assert.equal(await h.run(() => document.hasFocus()), true);
    assert.equal((await h.driver.getAllWindowHandles()).length, 1, 'no second window');
  });

  test('a second launch beside a stopped instance ends with exit 0 and runs no second copy', async () => {
    const title = await h.driver.getTitle();
    const [window] = windowsTitled(title);
    const pid = Number(xprop(window, '_NET_WM_PID').match(/= (\d+)/)[1]);
    const before = appProcesses();
    assert.equal(before.length, 1, `the app's processes: ${before}`);
    process.kill(pid, 'SIGSTOP');
    let stopped;
    try {
      stopped = await launchAgain();
    } finally {
      process.kill(pid, 'SIGCONT');
    }
    assert.equal(stopped.code, 0, stopped.err);
    assert.match(stopped.err, /^nuvek: the running instance did not answer; this launch ends: no answer on \S+ within 10000 ms$/m);
    // The hand-over limit is 10 s.
    assert.ok(stopped.ms < 15000, `${stopped.ms} ms`);
    assert.deepEqual(appProcesses(), before);
    assert.deepEqual(windowsTitled(title), [window], 'no second window');
    // The first instance still holds the place: the next launch is handed to it.
    const next = await launchAgain();
    assert.equal(next.code, 0, next.err);
    assert.doesNotMatch(next.err, /did not answer/);
    assert.equal((await h.driver.getAllWindowHandles()).length, 1);
  });

  test('close ends the application', async () => {
    const button = await element('title-bar-close');
    assert.deepEqual([await button.getText(), await button.getAttribute('title')], ['×', '关闭']);
    // The window may be gone before WebDriver has answered the click.
    await button.click().catch(() => {});
    await until('the window to close', 10000,
      () => h.driver.getAllWindowHandles().then((w) => w.length === 0, () => true));
  });
});
