// Timings of the main window's fund ranking tab in the real engine: the automation build under
// Xvfb against the stand-in fund service with 10,000 funds.
//
//   node bench/main_window.mjs <nuvek-automation> <nuvek-standin-service> [funds] [runs]
//
// 1. The index answer to the list painted: from the reply's arrival in the page to the second
//    animation frame after the list shows the new order, for each sort change; beside it
//    JSON.parse of the same reply text in the page.
// 2. Scrolling the whole list at 1,000 px per frame, and 300 frames at 100 px per frame: the
//    script, style and layout work of each frame, and the intervals between animation frames,
//    beside those of the page standing still.
// 3. The history chart of a fund with three years of daily NAVs: from the "fund-history-result"
//    event to the second animation frame after the view has taken it (the chart library is set
//    up by then: the first fund's chart drew at load).
import path from 'node:path';

import { Harness, Standin, until } from '../tests/e2e/harness.mjs';

// Locators as plain objects: selenium-webdriver is installed beside the e2e tests, not here.
const css = (selector) => ({ css: selector });

const [app, standinBinary, fundsArg = '10000', runsArg = '8'] = process.argv.slice(2);
if (!app || !standinBinary) {
  console.error('usage: node bench/main_window.mjs <nuvek-automation> <nuvek-standin-service> [funds] [runs]');
  process.exit(2);
}
const funds = Number(fundsArg);
const runs = Number(runsArg);

const quantile = (values, q) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const summary = (values) =>
  `median ${quantile(values, 0.5).toFixed(1)} ms, p95 ${quantile(values, 0.95).toFixed(1)} ms, ` +
  `min ${Math.min(...values).toFixed(1)} ms, max ${Math.max(...values).toFixed(1)} ms (n=${values.length})`;

const h = new Harness();
const standin = new Standin(standinBinary, null, ['--funds', String(funds)]);

try {
  await h.start();
  standin.folder = path.join(h.home, 'standin');
  await standin.start();
  await h.startSession(app, ['--automation', '--service-origin', standin.origin, '--ca-file', standin.caFile]);
  const ready = () => document.readyState === 'complete' && !!window.__nuvek;
  await h.waitFor('the page', ready);
  await h.driver.manage().setTimeouts({ script: 600000 });
  const email = 'bench@example.com';
  await h.run((e) => window.__nuvek.invoke('user_register_send_code', { email: e }), email);
  const code = await standin.code(email, 'register');
  const { token } = await h.run((e, c) => window.__nuvek.invoke('user_register', { email: e, code: c, password: 'secret1' }), email, code);
  await h.run((t) => localStorage.setItem('nuvek_auth_token', t), token);
  await h.driver.navigate().refresh();
  await h.waitFor('the page', ready);
  await until('the list', 60000, () => h.run((n) =>
    document.querySelector('[data-testid="fund-list-count"]')?.textContent.trim() === `${n} 只`, funds));

  // 1. Index answer to list painted.
  await h.run(() => {
    const b = (window.__bench = { replies: [] });
    // Capturing at the window runs before the shell bridge's own listener parses the reply
    // (the event after its head "{id} {ok}").
    window.addEventListener('__nuvekReply', (e) => {
      const d = e.detail;
      if (typeof d === 'string' && d.length > 100000) b.replies.push({ at: performance.now(), text: d });
    }, { capture: true });
  });
  const sorts = [['补涨分', 'catch_up_score'], ['回撤分', 'drawdown_score'], ['ATH 分', 'ath_score'], ['稳定分', 'total_score']];
  const painted = [];
  const updated = [];
  const requestToReply = [];
  let bytes = 0;
  for (let i = 0; i < runs; ++i) {
    const [label, sortBy] = sorts[i % sorts.length];
    const top = await h.run(async (t, s) => (await window.__nuvek.invoke('get_fund_index_from_server', { token: t, sortBy: s }))[0].code, token, sortBy);
    // Past the back end's 480 ms cache of the index, so that every change asks the service.
    await new Promise((r) => setTimeout(r, 600));
    await h.run(() => {
      const b = window.__bench;
      b.replies = [];
      b.clicked = performance.now();
      b.updated = undefined;
      b.observer?.disconnect();
      b.observer = new MutationObserver(() => { if (b.replies.length && b.updated === undefined) b.updated = performance.now(); });
      b.observer.observe(document.querySelector('[data-testid="fund-list"]'), { childList: true, subtree: true });
    });
    await h.chooseOption('fund-sort', label);
    const t = await h.run((topCode) => new Promise((resolve, reject) => {
      const b = window.__bench;
      const give_up = performance.now() + 20000;
      const check = () => {
        if (performance.now() > give_up) {
          const first = document.querySelector('[data-testid="fund-row"]')?.dataset.code;
          return reject(new Error(`no paint: ${b.replies.length} replies, first row ${first}, want ${topCode}`));
        }
        const first = document.querySelector('[data-testid="fund-row"]');
        if (b.replies.length && first?.dataset.code === topCode) {
          requestAnimationFrame(() => requestAnimationFrame(() => {
            const reply = b.replies.at(-1);
            resolve({ arrival: reply.at, updated: b.updated, painted: performance.now(), clicked: b.clicked, bytes: reply.text.length });
          }));
        } else {
          setTimeout(check, 1);
        }
      };
      check();
    }), top);
    painted.push(t.painted - t.arrival);
    updated.push(t.updated - t.arrival);
    requestToReply.push(t.arrival - t.clicked);
    bytes = t.bytes;
  }
  const parse = await h.run((n) => {
    const text = window.__bench.replies.at(-1).text;
    const out = [];
    for (let i = 0; i < n; ++i) {
      const t0 = performance.now();
      JSON.parse(text);
      out.push(performance.now() - t0);
    }
    return out;
  }, runs);

  console.log(`funds: ${funds}; index reply ${(bytes / 1e6).toFixed(2)} MB of JSON text`);
  console.log(`sort change → reply in the page: ${summary(requestToReply)}`);
  console.log(`reply in the page → rows in the document: ${summary(updated)}`);
  console.log(`reply in the page → list painted: ${summary(painted)}`);
  console.log(`JSON.parse of the same reply in the page: ${summary(parse)}`);

  // 2. Scrolling the whole list, beside the frame intervals of the same page standing still.
  const idle = await h.run(() => new Promise((resolve) => {
    const intervals = [];
    let last;
    const frame = (ts) => {
      if (last !== undefined) intervals.push(ts - last);
      last = ts;
      if (intervals.length < 120) requestAnimationFrame(frame);
      else resolve(intervals);
    };
    requestAnimationFrame(frame);
  }));
  const scrollBy = (step, maxFrames) => h.run((px, most) => new Promise((resolve) => {
    const list = document.querySelector('[data-testid="fund-list"]');
    list.scrollTop = 0;
    list.dispatchEvent(new Event('scroll'));
    const work = [];
    const intervals = [];
    let last;
    const frame = async (ts) => {
      if (last !== undefined) intervals.push(ts - last);
      last = ts;
      const t0 = performance.now();
      list.scrollTop += px;
      list.dispatchEvent(new Event('scroll'));
      await Promise.resolve(); // the view's update runs as a microtask
      void list.querySelector('[data-testid="fund-row"]')?.getBoundingClientRect();
      work.push(performance.now() - t0);
      const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 1;
      if (atEnd || work.length >= most) {
        resolve({ work, intervals, rows: list.querySelectorAll('[data-testid="fund-row"]').length });
      } else {
        requestAnimationFrame(frame);
      }
    };
    requestAnimationFrame(frame);
  }), step, maxFrames);
  const scroll = await scrollBy(1000, 1e9);
  const wheel = await scrollBy(100, 300);
  // Control: a plain element of the list's size and place holding 10,000 static rows, scrolled
  // the same way, for what the engine itself costs per scrolled frame here.
  const control = await h.run(() => new Promise((resolve) => {
    const list = document.querySelector('[data-testid="fund-list"]');
    const r = list.getBoundingClientRect();
    const plain = document.createElement('div');
    plain.style.cssText = `position:fixed;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px;overflow:auto;z-index:9999;background:#0b1e21`;
    plain.innerHTML = Array.from({ length: 10000 }, (_, i) => `<div style="height:82px;border-bottom:1px solid #264653">基金 ${i}</div>`).join('');
    document.body.appendChild(plain);
    const intervals = [];
    let last;
    const frame = (ts) => {
      if (last !== undefined) intervals.push(ts - last);
      last = ts;
      plain.scrollTop += 100;
      if (intervals.length < 300) requestAnimationFrame(frame);
      else {
        plain.remove();
        resolve(intervals);
      }
    };
    requestAnimationFrame(frame);
  }));

  // 3. The history chart over three years.
  await h.run(() => {
    const b = window.__bench;
    b.events = [];
    return window.__nuvek.listen('fund-history-result', (e) => {
      b.events.push({ at: performance.now(), points: e.payload.history?.points.length ?? 0, code: e.payload.code });
    });
  });
  await h.chooseOption('fund-period', '近三年');
  await until('the period', 5000, async () => (await h.driver.findElement(css('[data-testid="fund-period"]')).getText()) === '近三年');
  await until('the list', 60000, () => h.run((n) =>
    document.querySelector('[data-testid="fund-list-count"]')?.textContent.trim() === `${n} 只`, funds));
  await h.run(() => {
    const list = document.querySelector('[data-testid="fund-list"]');
    list.scrollTop = 0;
    list.dispatchEvent(new Event('scroll'));
  });
  // Wait for the selection's own history, then time each further fund.
  await until('the first history', 30000, () => h.run(() => window.__bench.events.length > 0));
  const charts = [];
  const seen = [];
  const codes = await h.run(() => [...document.querySelectorAll('[data-testid="fund-row"]')].map((r) => r.dataset.code));
  // Only funds with three whole years of NAVs count; younger ones are clicked past.
  for (const c of codes.slice(1)) {
    if (charts.length === runs) break;
    await h.run(() => { window.__bench.events = []; });
    await h.driver.findElement(css(`[data-testid="fund-row"][data-code="${c}"]`)).click();
    const t = await h.run((fundCode) => new Promise((resolve) => {
      const b = window.__bench;
      const check = () => {
        const e = b.events.find((x) => x.code === fundCode);
        const heading = document.querySelector('[data-testid="history-subline"]')?.textContent.trim();
        if (e && heading === fundCode && !document.querySelector('[data-testid="history-loading"]')) {
          requestAnimationFrame(() => requestAnimationFrame(() => resolve({ ms: performance.now() - e.at, points: e.points })));
        } else {
          setTimeout(check, 1);
        }
      };
      check();
    }), c);
    seen.push(t.points);
    if (t.points >= 700) charts.push(t);
  }
  if (charts.length === 0) throw new Error(`no fund with three years of NAVs among ${seen.join(', ')} points`);

  console.log(`scroll, work per frame (${scroll.work.length} frames, ${scroll.rows} rows rendered): ${summary(scroll.work)}`);
  console.log(`scroll, interval between frames: ${summary(scroll.intervals)}`);
  console.log(`scroll at 100 px per frame, work per frame: ${summary(wheel.work)}`);
  console.log(`scroll at 100 px per frame, interval between frames: ${summary(wheel.intervals)}`);
  console.log(`standing still, interval between frames: ${summary(idle)}`);
  console.log(`control (a plain scrolling element) at 100 px per frame, interval between frames: ${summary(control)}`);
  console.log(`history chart, event → drawn (${charts.map((c) => c.points).join(', ')} points): ${summary(charts.map((c) => c.ms))}`);
  console.log(`  each: ${charts.map((c) => c.ms.toFixed(1)).join(', ')} ms`);
} finally {
  await h.stop();
  await standin.stop();
}
