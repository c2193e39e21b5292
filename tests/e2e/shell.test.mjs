import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { By, Key } from 'selenium-webdriver';

import { Harness, freePort, sleep, until } from './harness.mjs';

const app = process.env.NUVEK_SHELL_TEST_APP;
const h = new Harness();
let appArgs;

const pageReady = () => document.readyState === 'complete' && !!window.__nuvek;

// The handle of a window that is not `known`, once WebDriver sees one.
async function newWindow(known) {
  const end = Date.now() + 10000;
  for (;;) {
    const other = (await h.driver.getAllWindowHandles()).find((w) => w !== known);
    if (other) return other;
    if (Date.now() > end) throw new Error('no new window');
    await sleep(50);
  }
}

// Closes the current window from its own page and goes back to `main`.
async function closeFromPage(main) {
  await h.driver.executeScript('setTimeout(() => window.__nuvek.window.close(), 0);');
  await h.driver.switchTo().window(main);
  for (let i = 0; i < 200 && (await h.driver.getAllWindowHandles()).length > 1; i++) await sleep(50);
}

before(async () => {
  await h.start();
  // A port nothing listens on: fund requests fail at once.
  const closed = await freePort();
  appArgs = ['--automation', '--service-origin', `https://127.0.0.1:${closed}`];
  await h.startSession(app, appArgs);
  await h.waitFor('the page', pageReady);
});

after(() => h.stop());

describe('serving the page', () => {
  test('the window "main" loads the page from the app scheme and shows it', async () => {
    assert.equal(await h.driver.getCurrentUrl(), 'nuvek://localhost/');
    assert.equal(await h.run(() => document.getElementById('route').textContent), '/');
    assert.equal(await h.driver.getTitle(), 'nuvek e2e');
    assert.equal(await h.run(() => window.__nuvek.label), 'main');
    assert.equal(await h.waitFor('the page to show its window', () => window.__nuvek.window.isVisible()), true);
  });

  test('a route of the page serves the page', async () => {
    await h.driver.get('nuvek://localhost/simulation/holdings?project=sim-1');
    await h.waitFor('the page', pageReady);
    assert.equal(await h.run(() => document.getElementById('route').textContent), '/simulation/holdings');
  });

  test('files answer with their type; an invalid path answers an error status', async () => {
    const probe = async (url) => {
      const res = await fetch(url);
      return [res.status, res.headers.get('content-type')];
    };
    assert.deepEqual(await h.run(probe, '/fixture.js'), [200, 'text/javascript; charset=utf-8']);
    const [status] = await h.run(probe, '/bad%00path');
    assert.equal(status, 400);
  });

  test('navigations away from the app are blocked', async () => {
    await h.run(() => { location.href = 'https://example.invalid/'; });
    await h.run(() => new Promise((r) => setTimeout(r, 300)));
    assert.match(await h.driver.getCurrentUrl(), /^nuvek:\/\/localhost\//);
    assert.equal(await h.run(pageReady), true);
  });
});

describe('commands', () => {
  test('a command resolves with the back end answer', async () => {
    const added = await h.run(() => window.__nuvek.invoke('add_fund_config', { code: '000001', name: 'Fund A' }));
    assert.deepEqual(added, [{ code: '000001', name: 'Fund A' }]);
    const doc = await h.run(() => window.__nuvek.invoke('get_fund_config'));
    assert.deepEqual(doc, { funds: [{ code: '000001', name: 'Fund A' }] });
    assert.ok(existsSync(path.join(h.env.APPDATA, 'nuvek', 'fund_config.json')));
  });

  test('rejections carry the back end text', async () => {
    const cases = [
      ['x', {}, 'Command x not found'],
      ['Get_fund_config', {}, 'Command Get_fund_config not found'],
      ['delete_fund_config', {}, 'invalid args `code` for command `delete_fund_config`: command delete_fund_config missing required key code'],
      ['delete_fund_config', { code: 'nope' }, 'fund code not found: nope'],
    ];
    for (const [cmd, args, text] of cases) {
      assert.equal(await h.rejection((c, a) => window.__nuvek.invoke(c, a), cmd, args), text, cmd);
    }
  });
});

describe('large payloads', () => {
  test('a megabyte crosses the channel both ways intact', async () => {
    const out = await h.run(async () => {
      const entries = Array.from({ length: 20000 }, (_, i) => ({ code: String(i).padStart(6, '0'), name: `基金 "${i}" \\ ${'x'.repeat(20)}` }));
      const answer = await window.__nuvek.invoke('replace_fund_config', { entries });
      const big = 'é\u2028'.repeat(300000);
      const got = await new Promise(async (resolve) => {
        await window.__nuvek.listen('big', (e) => resolve(e.payload));
        await window.__nuvek.emitTo('main', 'big', { big });
      });
      await window.__nuvek.invoke('replace_fund_config', { entries: [] });
      return { same: JSON.stringify(answer) === JSON.stringify(entries), eventSame: got.big === big };
    });
    assert.deepEqual(out, { same: true, eventSame: true });
  });
});

describe('events', () => {
  test('an event of the back end reaches a listener before the call answers', async () => {
    const out = await h.run(async () => {
      const got = [];
      const unlisten = await window.__nuvek.listen('fund-history-result', (e) => got.push(e.payload));
      const answer = await window.__nuvek.invoke('get_fund_history', { token: 't', code: '000001' });
      unlisten();
      return { answer, got };
    });
    assert.equal(out.answer, null);
    assert.equal(out.got.length, 1);
    assert.equal(out.got[0].code, '000001');
    assert.equal(out.got[0].period, 'one_year');
    assert.equal(out.got[0].history, null);
    assert.equal(typeof out.got[0].error, 'string');
  });

  test('emitTo delivers any payload unchanged; unlisten stops delivery', async () => {
    const payload = { text: "quote ' \" back \\ line \n\r sep \u2028\u2029 </script> 中文 \u0001", n: [1, 2.5, null, true] };
    const out = await h.run(async (p) => {
      const kept = [];
      const dropped = [];
      const stop = await window.__nuvek.listen('probe', (e) => dropped.push(e.payload));
      stop();
      await new Promise(async (resolve) => {
        await window.__nuvek.listen('probe', (e) => { kept.push(e.payload); resolve(); });
        await window.__nuvek.emitTo('main', 'probe', p);
      });
      return { kept, dropped };
    }, payload);
    assert.deepEqual(out, { kept: [payload], dropped: [] });
  });
});

describe('capability', () => {
  test('operations that are not granted reject', async () => {
    const cases = [
      [() => window.__nuvek.window.setTitle('x'), 'window main is not allowed to setTitle'],
      [() => window.__nuvek.window.setSize(10, 10), 'window main is not allowed to setSize'],
      [() => window.__nuvek.window.setFocus(), 'window main is not allowed to setFocus'],
      [() => window.__nuvek.openUrl('file:///etc/passwd'), 'the URL opener does not open file:///etc/passwd'],
    ];
    for (const [fn, text] of cases) assert.equal(await h.rejection(fn), text);
    assert.equal(await h.driver.getTitle(), 'nuvek e2e');
  });

  test('the updater answers its calls; a manifest it cannot fetch is the rejection', async () => {
    const calls = [() => window.__nuvek.updater.check(), () => window.__nuvek.updater.downloadAndInstall()];
    for (const fn of calls) assert.match(await h.rejection(fn), /^cannot fetch the update manifest: ./);
  });

  test('a frame of the page cannot reach the channel', async () => {
    const out = await h.run(() => new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts';
      frame.srcdoc = `<script>
        const seen = { webkit: typeof window.webkit, own: typeof window.__nuvek };
        try { seen.parent = typeof parent.__nuvek; } catch (e) { seen.parent = 'blocked'; }
        // A forged call in the form the page's interface posts.
        parent.postMessage({ __nuvekCall: 1, message: JSON.stringify({ op: 'invoke', cmd: 'add_fund_config', args: { code: 'IFRAME', name: 'x' } }) }, '*');
        parent.postMessage({ frameDone: seen }, '*');
      <\/script>`;
      window.addEventListener('message', async (e) => {
        if (!e.data || !e.data.frameDone) return;
        const doc = await window.__nuvek.invoke('get_fund_config');
        resolve({ seen: e.data.frameDone, codes: doc.funds.map((f) => f.code) });
      });
      document.body.append(frame);
    }));
    assert.deepEqual(out.seen, { webkit: 'undefined', own: 'undefined', parent: 'blocked' });
    assert.ok(!out.codes.includes('IFRAME'), out.codes.join());
  });
});

const xdotool = (...args) => execFileSync('xdotool', args, { env: h.env, encoding: 'utf8' });

// Focuses the X window `id` and types `keys` into it as a user would (xdotool key names, or
// "type:" and a text).
async function typeInto(id, keys) {
  xdotool('windowactivate', '--sync', id);
  // A dialog takes keys once it has drawn its widgets; until then a key can be lost.
  await sleep(300);
  for (const key of keys) {
    if (key.startsWith('type:')) xdotool('type', '--delay', '20', key.slice(5));
    else xdotool('key', key);
    await sleep(100);
  }
}

// Answers the native dialog titled `title` with `keys`.
async function answerDialog(title, ...keys) {
  const id = await until(`the dialog "${title}"`, 10000, () => {
    try { return xdotool('search', '--name', `^${title}$`).trim().split('\n')[0]; } catch { return ''; }
  });
  await typeInto(id, keys);
}

// Starts a shell call whose answer comes only once a dialog is answered; the answer (or the
// rejection) lands in window.dialogAnswer.
async function startDialog(call) {
  await h.driver.executeScript(`window.dialogAnswer = undefined;
    (${call})().then((v) => { window.dialogAnswer = { value: v }; },
      (e) => { window.dialogAnswer = { error: String(e) }; });`);
}

const dialogAnswer = () => h.waitFor('the dialog\'s answer', () => window.dialogAnswer);

describe('dialogs', () => {
  test('a message box answers null once closed', async () => {
    await startDialog(`() => window.__nuvek.dialog.message('备份已完成', { title: '消息测试', kind: 'warning' })`);
    await answerDialog('消息测试', 'Return');
    assert.deepEqual(await dialogAnswer(), { value: null });
  });

  test('the save dialog answers the chosen path, and null when cancelled', async () => {
    const folder = mkdtempSync(path.join(h.home, 'save-'));
    await startDialog(`() => window.__nuvek.dialog.save({ title: '保存测试',
      defaultPath: ${JSON.stringify(path.join(folder, 'holdings.json'))},
      filters: [{ name: 'JSON', extensions: ['json'] }] })`);
    await answerDialog('保存测试', 'Return');
    assert.deepEqual(await dialogAnswer(), { value: path.join(folder, 'holdings.json') });

    await startDialog(`() => window.__nuvek.dialog.save({ title: '保存测试' })`);
    await answerDialog('保存测试', 'Escape');
    assert.deepEqual(await dialogAnswer(), { value: null });
  });

  test('the open dialog answers the file typed in it', async () => {
    const folder = mkdtempSync(path.join(h.home, 'open-'));
    const file = path.join(folder, 'holdings backup.json');
    writeFileSync(file, '{}');
    await startDialog(`() => window.__nuvek.dialog.open({ title: '打开测试',
      defaultPath: ${JSON.stringify(folder)} })`);
    // Ctrl+L opens the location entry, where a path is typed whole (in ASCII: xdotool can drop
    // a character it has to map to a spare key first).
    await answerDialog('打开测试', 'ctrl+l', `type:${file}`, 'Return');
    assert.deepEqual(await dialogAnswer(), { value: file });
  });


  test('without WebDriver, alert, confirm and prompt are native boxes that answer the page', async () => {
    await h.run(() => localStorage.setItem('scriptDialogs', '1'));
    await h.endSession();
    const run = spawn(app, appArgs.filter((a) => a !== '--automation'), { env: h.env, stdio: 'ignore' });
    try {
      const shown = () => {
        try { return xdotool('search', '--onlyvisible', '--pid', String(run.pid)).trim().split('\n'); } catch { return []; }
      };
      const [main] = await until('the main window', 10000, () => (shown().length === 1 ? shown() : undefined));
      // Each box in turn: focused, answered with keys, gone before the next one comes.
      for (const keys of [['Return'], ['Escape'], ['Return'], ['ctrl+a', 'type:Fund A', 'Return']]) {
        const box = await until('a message box', 10000, () => shown().find((w) => w !== main));
        await typeInto(box, keys);
        await until('the box to close', 10000, () => !shown().includes(box));
      }
      await until('the run to end', 10000, () => run.exitCode !== null);
    } finally {
      if (run.exitCode === null) {
        run.kill('SIGTERM');
        await new Promise((r) => run.once('exit', r));
      }
      await h.startSession(app, appArgs);
      await h.waitFor('the page', pageReady);
    }
    const answers = await h.run(() => localStorage.getItem('scriptDialogAnswers'));
    assert.deepEqual(JSON.parse(answers), { confirmed: [false, true], name: 'Fund A' });
  });

  test('the page\'s alert is a dialog that WebDriver can read and accept', async () => {
    await h.driver.executeScript('setTimeout(() => { alert("hello"); window.afterAlert = 1; }, 0);');
    let alert;
    for (let i = 0; i < 100 && alert === undefined; i++) {
      alert = await h.driver.switchTo().alert().catch(() => undefined);
      if (alert === undefined) await sleep(50);
    }
    assert.equal(await alert.getText(), 'hello');
    await alert.accept();
    assert.equal(await h.waitFor('the script to go on', () => window.afterAlert), 1);
  });
});

describe('external links', () => {
  const waitOpened = async (url) => {
    for (let i = 0; i < 200 && !h.openedUrls().includes(url); i++) await sleep(50);
    return h.openedUrls();
  };

  test('a target=_blank link and a Ctrl-click go to the system; a plain click goes nowhere', async () => {
    const link = await h.driver.findElement(By.css('#external'));
    await link.click();
    assert.ok((await waitOpened('https://example.invalid/blank')).includes('https://example.invalid/blank'));
    const retarget = (href) => { const a = document.getElementById('external'); a.removeAttribute('target'); a.href = href; };
    // A plain click on an external link is only blocked; the Ctrl-click after it is opened.
    await h.run(retarget, 'https://example.invalid/plain');
    await link.click();
    await h.run(retarget, 'https://example.invalid/ctrl');
    await h.driver.actions().keyDown(Key.CONTROL).click(link).keyUp(Key.CONTROL).perform();
    const opened = await waitOpened('https://example.invalid/ctrl');
    assert.ok(opened.includes('https://example.invalid/ctrl'));
    assert.ok(!opened.includes('https://example.invalid/plain'), opened.join());
    assert.match(await h.driver.getCurrentUrl(), /^nuvek:\/\/localhost\//);
  });

  test('openUrl hands allowed addresses to the system', async () => {
    await h.run(() => window.__nuvek.openUrl('mailto:someone@example.invalid'));
    assert.ok((await waitOpened('mailto:someone@example.invalid')).includes('mailto:someone@example.invalid'));
  });
});

describe('windows', () => {
  test('a page creates a window at a route, and events reach it by label', async () => {
    const options = { url: '/simulation/operate?project=sim-1', title: 'Operate', width: 700, height: 500, decorations: false, visible: false };
    await h.run((o) => window.__nuvek.createWindow('simulation-operate', o), options);
    assert.equal(await h.rejection((o) => window.__nuvek.createWindow('simulation-operate', o), options),
      'a window labelled simulation-operate already exists');
    const main = await h.driver.getWindowHandle();
    const other = await newWindow(main);
    await h.driver.switchTo().window(other);
    await h.waitFor('the page', pageReady);
    assert.equal(await h.run(() => window.__nuvek.label), 'simulation-operate');
    assert.equal(await h.run(() => location.href), 'nuvek://localhost/simulation/operate?project=sim-1');
    assert.equal(await h.driver.getTitle(), 'nuvek e2e');
    await h.run(() => window.__nuvek.listen('to-operate', (e) => { window.received.push(e.payload); }));
    await h.driver.switchTo().window(main);
    await h.run(() => window.__nuvek.emitTo('simulation-operate', 'to-operate', { n: 1 }));
    await h.driver.switchTo().window(other);
    assert.deepEqual(await h.waitFor('the event', () => window.received.length && window.received), [{ n: 1 }]);
    await closeFromPage(main);
    assert.deepEqual(await h.driver.getAllWindowHandles(), [main]);
  });

  test('a page closes another window of the app by label, which frees the label at once', async () => {
    const options = { url: '/simulation/holdings?project=sim-1', visible: false };
    const main = await h.driver.getWindowHandle();
    await h.run((o) => window.__nuvek.createWindow('simulation-holdings', o), options);
    const first = await newWindow(main);
    assert.equal(await h.run(() => window.__nuvek.window.exists('simulation-holdings')), true);
    // Closed and made again in one go, as the page reopens a sub-window.
    const out = await h.run(async (o) => {
      await window.__nuvek.window.close('simulation-holdings');
      const open = await window.__nuvek.window.exists('simulation-holdings');
      await window.__nuvek.createWindow('simulation-holdings', o);
      return { open, again: await window.__nuvek.window.exists('simulation-holdings') };
    }, options);
    assert.deepEqual(out, { open: false, again: true });
    const handles = await until('the first window to go', 10000, async () => {
      const all = await h.driver.getAllWindowHandles();
      return all.length === 2 && !all.includes(first) && all;
    });
    assert.ok(handles.includes(main));
    assert.equal(await h.run(() => window.__nuvek.window.close('simulation-holdings')), null);
    await until('the second window to go', 10000, async () => (await h.driver.getAllWindowHandles()).length === 1);
    assert.equal(await h.run(() => window.__nuvek.window.exists('simulation-holdings')), false);
  });

  test('window operations by label take only the app\'s windows; focus stays refused', async () => {
    const cases = [
      [() => window.__nuvek.window.close('other'), '`other` is not a window of the app'],
      [() => window.__nuvek.window.exists('other'), '`other` is not a window of the app'],
      [() => window.__nuvek.window.exists('Main'), '`Main` is not a window of the app'],
      [() => window.__nuvek.window.close('simulation-operate'), 'no window labelled simulation-operate is open'],
      [() => window.__nuvek.window.setFocus('simulation-operate'), 'window main is not allowed to setFocus'],
    ];
    for (const [fn, text] of cases) assert.equal(await h.rejection(fn), text);
    assert.equal(await h.run(() => window.__nuvek.window.exists('main')), true);
    assert.equal(await h.run(() => window.__nuvek.window.exists('simulation-fund-chart')), false);
  });

  test('the page maximises, restores and minimises its window', async () => {
    const maximized = (want) => h.waitFor(`maximised ${want}`, async (w) => (await window.__nuvek.window.isMaximized()) === w, want);
    assert.equal(await h.run(() => window.__nuvek.window.isMaximized()), false);
    await h.run(() => window.__nuvek.window.toggleMaximize());
    await maximized(true);
    await h.run(() => window.__nuvek.window.toggleMaximize());
    await maximized(false);
    assert.equal(await h.run(() => window.__nuvek.window.minimize()), null);
    assert.equal(await h.run(() => window.__nuvek.window.show()), null);
    assert.equal(await h.rejection(() => window.__nuvek.window.startDragging()), 'no mouse button is pressed in the window');
  });

  test('a window outside the capability may call commands but no shell operation', async () => {
    await h.run(() => window.__nuvek.createWindow('other', { url: '/' }));
    const main = await h.driver.getWindowHandle();
    const other = await newWindow(main);
    assert.equal(await h.rejection(() => window.__nuvek.window.close('other')), '`other` is not a window of the app');
    await h.driver.switchTo().window(other);
    await h.waitFor('the page', pageReady);
    const doc = await h.run(() => window.__nuvek.invoke('get_fund_config'));
    assert.ok(Array.isArray(doc.funds));
    assert.equal(await h.rejection(() => window.__nuvek.listen('x', () => {})), 'window other is not allowed to listen');
    assert.equal(await h.rejection(() => window.__nuvek.window.close()), 'window other is not allowed to close');
    assert.equal(await h.rejection(() => window.__nuvek.window.exists('main')), 'window other is not allowed to exists');
    await h.driver.close();
    await h.driver.switchTo().window(main);
  });

  test('windows open centred on the screen, inside it, once their page shows them', async () => {
    const screen = { width: 1600, height: 1000 };  // the harness's display, with no panels
    // The X window titled `title` and its frame's place on the screen, once the window manager
    // has framed it.
    const frame = (title) => {
      let id;
      try { [id] = xdotool('search', '--onlyvisible', '--name', `^${title}$`).trim().split('\n'); } catch { return undefined; }
      const extents = execFileSync('xprop', ['-display', h.display, '-id', id, '_NET_FRAME_EXTENTS'], { encoding: 'utf8' })
        .match(/= (\d+), (\d+), (\d+), (\d+)/);
      if (!extents) return undefined;
      const [left, right, top, bottom] = extents.slice(1).map(Number);
      const info = execFileSync('xwininfo', ['-display', h.display, '-id', id], { encoding: 'utf8' });
      const value = (name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
      return {
        x: value('Absolute upper-left X') - left,
        y: value('Absolute upper-left Y') - top,
        width: value('Width') + left + right,
        height: value('Height') + top + bottom,
      };
    };
    const main = await h.driver.getWindowHandle();
    const cases = [
      ['simulation-operate', 1100, 760],
      ['simulation-holdings', 720, 640],
      ['simulation-fund-chart', 2400, 1500],  // larger than the screen
    ];
    for (const [label, width, height] of cases) {
      const title = `placed ${label}`;
      await h.run((l, o) => window.__nuvek.createWindow(l, o), label,
        { url: '/', title, width, height, decorations: false, visible: false });
      await h.driver.switchTo().window(await newWindow(main));
      await h.waitFor('the page', pageReady);
      await h.run(() => window.__nuvek.window.show());
      let last;
      const placed = await until(`${label} placed`, 10000, async () => {
        // The same place twice in a row: the window manager is done with it.
        const now = frame(title);
        const same = now && last && JSON.stringify(now) === JSON.stringify(last);
        last = now;
        if (!same) await sleep(100);
        return same && now;
      });
      await closeFromPage(main);
      const inside = placed.x >= 0 && placed.y >= 0 && placed.x + placed.width <= screen.width &&
        placed.y + placed.height <= screen.height;
      assert.ok(inside, `${label} at ${JSON.stringify(placed)}`);
      const centre = [placed.x + placed.width / 2, placed.y + placed.height / 2];
      assert.ok(Math.abs(centre[0] - screen.width / 2) <= 1 && Math.abs(centre[1] - screen.height / 2) <= 1,
        `${label} at ${JSON.stringify(placed)}`);
      if (width > screen.width) assert.deepEqual([placed.width, placed.height], [screen.width, screen.height]);
      else assert.deepEqual([placed.width, placed.height], [width, height]);
    }
  });

  test('a window that opens wholly inside another shows its page', async () => {
    // Centred windows nest; without a compositing manager an inner window in GDK's GL visual
    // stayed black on screen.
    const main = await h.driver.getWindowHandle();
    const handles = [main];
    for (const [label, width, height] of [['simulation-operate', 1100, 760], ['simulation-holdings', 720, 640]]) {
      await h.run((l, o) => window.__nuvek.createWindow(l, o), label,
        { url: '/', title: `nested ${label}`, width, height, decorations: false, visible: false });
      const handle = await until(`the window ${label}`, 10000, async () =>
        (await h.driver.getAllWindowHandles()).find((w) => !handles.includes(w)));
      handles.push(handle);
      await h.driver.switchTo().window(handle);
      await h.waitFor('the page', pageReady);
      await h.run(() => window.__nuvek.window.show());
    }
    // The screen's centre lies in the inner window, on its page's blank white.
    let pixel;
    await until('the inner window painted', 10000, async () => {
      pixel = (await h.grab()).pixel(800, 500);
      return pixel.join() === '255,255,255';
    }).catch((e) => { throw new Error(`${e.message}: the centre reads ${pixel}`); });
    for (const handle of handles.slice(1)) {
      await h.driver.switchTo().window(handle);
      await h.driver.executeScript('setTimeout(() => window.__nuvek.window.close(), 0);');
    }
    await h.driver.switchTo().window(main);
    await until('the nested windows to close', 10000, async () => (await h.driver.getAllWindowHandles()).length === 1);
  });

  test('bad window requests reject with a clear text', async () => {
    const cases = [
      ['', {}, 'invalid window label ``: use letters, digits and - / : _ only'],
      ['a b', {}, 'invalid window label `a b`: use letters, digits and - / : _ only'],
      ['w1', { url: 'https://example.invalid/' }, 'window url is not a path of the app: https://example.invalid/'],
      ['w2', { url: 'javascript:alert(1)' }, 'window url is not a path of the app: javascript:alert(1)'],
      ['w3', { width: 0 }, 'window size needs a positive width and height'],
    ];
    for (const [label, options, text] of cases) {
      assert.equal(await h.rejection((l, o) => window.__nuvek.createWindow(l, o), label, options), text, label);
    }
  });
});

describe('storage', () => {
  test('local storage persists across runs in the data folder', async () => {
    await h.run(() => localStorage.setItem('nuvek_auth_token', 'kept'));
    await h.endSession();
    await h.startSession(app, appArgs);
    await h.waitFor('the page', pageReady);
    assert.equal(await h.run(() => localStorage.getItem('nuvek_auth_token')), 'kept');
    assert.ok(existsSync(path.join(h.env.APPDATA, 'nuvek', 'webview', 'data')));
  });
});
