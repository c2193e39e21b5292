// Timings and memory of the simulation windows in the real engine: the automation build under
// Xvfb against the stand-in fund service (10,000 funds by default).
//
//   node bench/simulation_windows.mjs <nuvek-automation> <nuvek-standin-service> [funds] [runs]
//
// 1. A one-day step (key S) in the operate window: its result, and any dashboard reload that
//    follows (the window reloads only for changes made elsewhere). Each is timed from its event's
//    arrival in the page (its payload already parsed by the shell's event script) to the second
//    animation frame after the view's update (the board repainted); beside it JSON.parse of the
//    same dashboard's text in the page.
// 2. PSS summed over the application's processes (UI, web and network processes) with the main
//    window alone, then with the operate, holdings and fund chart windows open as well.
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

import { Harness, Standin, sleep, until } from '../tests/e2e/harness.mjs';

const css = (selector) => ({ css: selector });

const [app, standinBinary, fundsArg = '10000', runsArg = '8'] = process.argv.slice(2);
if (!app || !standinBinary) {
  console.error('usage: node bench/simulation_windows.mjs <nuvek-automation> <nuvek-standin-service> [funds] [runs]');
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

// The processes below `root` (itself excluded) and their summed PSS in KiB.
function descendants(root) {
  const parent = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const out = [];
  const walk = (pid) => {
    for (const [child, p] of parent) if (p === pid) { out.push(child); walk(child); }
  };
  walk(root);
  return out;
}
function pss(pids) {
  let total = 0;
  const parts = [];
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kib = Number(rollup.match(/^Pss:\s+(\d+) kB/m)[1]);
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      total += kib;
      parts.push(`${name} ${(kib / 1024).toFixed(0)}`);
    } catch { /* gone */ }
  }
  return { total, parts };
}

const h = new Harness();
const standin = new Standin(standinBinary, null, ['--funds', String(funds)]);
const handles = {};
const ready = () => document.readyState === 'complete' && !!window.__nuvek;

async function switchTo(label) {
  if (handles[label]) return h.driver.switchTo().window(handles[label]);
  handles[label] = await until(`the window ${label}`, 30000, async () => {
    for (const candidate of await h.driver.getAllWindowHandles()) {
      if (Object.values(handles).includes(candidate)) continue;
      await h.driver.switchTo().window(candidate);
      if (await h.run(() => window.__nuvek?.label ?? null) === label) return candidate;
    }
    return null;
  });
  await h.waitFor(`the page of ${label}`, ready);
  await h.driver.manage().setTimeouts({ script: 600000 });
}

async function memory(label) {
  // Let the engines settle before reading.
  await sleep(3000);
  const m = pss(descendants(h.webdriver.pid));
  console.log(`PSS with ${label}: ${(m.total / 1024).toFixed(0)} MiB (${m.parts.join(', ')} MiB)`);
  return m.total;
}

try {
  await h.start();
  standin.folder = path.join(h.home, 'standin');
  await standin.start();
  await h.startSession(app, ['--automation', '--service-origin', standin.origin, '--ca-file', standin.caFile]);
  await h.waitFor('the page', ready);
  handles.main = await h.driver.getWindowHandle();
  await h.driver.manage().setTimeouts({ script: 600000 });
  const email = 'bench@example.com';
  await h.run((e) => window.__nuvek.invoke('user_register_send_code', { email: e }), email);
  const code = await standin.code(email, 'register');
  const { token } = await h.run((e, c) => window.__nuvek.invoke('user_register', { email: e, code: c, password: 'secret1' }), email, code);
  await h.run((t) => localStorage.setItem('nuvek_auth_token', t), token);
  const project = await h.run((t) => window.__nuvek.invoke('create_simulation_project',
    { token: t, name: 'bench', startDate: '2024-01-01', rankingPeriod: 'one_year' }), token);
  await h.driver.navigate().refresh();
  await h.waitFor('the page', ready);
  await until('the ranking list', 60000, () => h.run((n) =>
    document.querySelector('[data-testid="fund-list-count"]')?.textContent.trim() === `${n} 只`, funds));
  const oneWindow = await memory('the main window alone');

  await h.driver.findElement(css('[data-testid="tab-simulation"]')).click();
  await until('the project card', 30000, () => h.run(() => !!document.querySelector('[data-testid="project-card"]')));
  await h.driver.findElement(css('[data-testid="project-card"]')).click();
  await until('the mode bar', 30000, () => h.run(() => !!document.querySelector('[data-testid="open-operate"]')));
  await h.driver.findElement(css('[data-testid="open-operate"]')).click();
  await switchTo('simulation-operate');
  await until('the board', 60000, () => h.run(() => !!document.querySelector('[data-testid="board-row"]')));

  // A held fund, so that each step values a lot.
  const first = await h.run(() => document.querySelector('[data-testid="board-row"]').dataset.code);
  await h.run((t, id, c) => window.__nuvek.invoke('buy_simulation_fund', { token: t, id, fundCode: c, amount: 20000 }), token, project.id, first);

  await h.run(() => {
    const b = (window.__bench = { samples: [] });
    for (const name of ['simulation-step-result', 'simulation-dashboard-result']) {
      // Registered after the page's own listener, so this runs right after it in the same
      // dispatch; the view's update runs in the microtasks after it, before this timer.
      window.__nuvek.listen(name, (e) => {
        const at = performance.now();
        const payload = e.payload;
        setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => {
          b.samples.push({ name, at, painted: performance.now(), payload });
        })), 0);
      });
    }
  });
  const painted = { 'simulation-step-result': [], 'simulation-dashboard-result': [] };
  const perStep = [];
  const parse = [];
  let reloads = 0;
  let bytes = 0;
  for (let i = 0; i < runs; ++i) {
    await sleep(600); // past the back end's 480 ms cache of the index
    const t = await h.run(() => new Promise((resolve, reject) => {
      const b = window.__bench;
      b.samples = [];
      const giveUp = performance.now() + 60000;
      let stepSeen;
      const check = () => {
        // The step's own result, and whatever else arrives within 800 ms of its repaint.
        stepSeen ??= b.samples.find((x) => x.name === 'simulation-step-result') ? performance.now() : undefined;
        if (stepSeen !== undefined && performance.now() - stepSeen > 800) {
          const text = JSON.stringify(b.samples[0].payload);
          const t0 = performance.now();
          JSON.parse(text);
          const parseMs = performance.now() - t0;
          return resolve({ samples: b.samples.map(({ name, at, painted }) => ({ name, at, painted })), parse: parseMs, bytes: text.length });
        }
        if (performance.now() > giveUp) return reject(new Error(`${b.samples.length} dashboards after a step`));
        setTimeout(check, 5);
      };
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 's', bubbles: true, cancelable: true }));
      check();
    }));
    for (const s of t.samples) painted[s.name].push(s.painted - s.at);
    reloads += t.samples.length - 1;
    perStep.push(Math.max(...t.samples.map((s) => s.painted)) - Math.min(...t.samples.map((s) => s.at)));
    parse.push(t.parse);
    bytes = t.bytes;
  }
  console.log(`funds: ${funds}; a dashboard is ${(bytes / 1e6).toFixed(2)} MB of JSON text`);
  console.log(`step result in the page → board repainted: ${summary(painted['simulation-step-result'])}`);
  if (reloads) console.log(`state-changed reload result in the page → board repainted: ${summary(painted['simulation-dashboard-result'])}`);
  console.log(`JSON.parse of the same dashboard text in the page: ${summary(parse)}`);
  console.log(`first dashboard of a step in the page → last repaint: ${summary(perStep)} ` +
    `(${reloads} further dashboards over ${runs} steps)`);

  // The holdings and fund chart windows.
  await h.driver.findElement(css('[data-testid="open-holdings"]')).click();
  await switchTo('simulation-holdings');
  await until('the holding card', 60000, () => h.run(() => !!document.querySelector('[data-testid="holding-card"]')));
  await h.driver.findElement(css('[data-testid="holding-card"]')).click();
  await switchTo('simulation-fund-chart');
  await until('the chart', 60000, () => h.run(() => !!document.querySelector('[data-testid="fund-chart"] canvas')));
  const fourWindows = await memory('the four windows');
  console.log(`four windows / one window: ${(fourWindows / oneWindow).toFixed(2)}×`);
} finally {
  await h.stop();
  await standin.stop();
}
