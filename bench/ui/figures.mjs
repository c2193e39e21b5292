// The application's start-up and memory beside a bare WebKitGTK window, and a large command
// answer beside JSON.parse in the page; run by hand, under a private Xvfb + openbox:
//
//   node bench/ui/figures.mjs [--runs 8] [--only abc] [--app build/release/nuvek]
//     [--automation build/release/nuvek-automation]
//
// (a) exec until the log-in gate's panel is on screen (the bare window: its page), polled on the X
//     display by nuvek-bench-first-paint; (b) PSS summed over the UI process and WebKit's
//     processes 3 s later; both interleaved over the runs, medians reported. (c) get_fund_config
//     answering a ~3 MB watch list against JSON.parse of the same text, timed in the page.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { Harness, sleep, until } from '../../tests/e2e/harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.join(root, 'build/release');
const { values: opts } = parseArgs({
  options: {
    runs: { type: 'string', default: '8' },
    only: { type: 'string', default: 'abc' }, // which figures: a and b come together
    app: { type: 'string', default: path.join(build, 'nuvek') },
    automation: { type: 'string', default: path.join(build, 'nuvek-automation') },
    bare: { type: 'string', default: path.join(build, 'bench/nuvek-bench-bare-window') },
    probe: { type: 'string', default: path.join(build, 'bench/nuvek-bench-first-paint') },
  },
});

// A point inside the gate's panel (centred, 400 px wide) that only its padding covers, in
// --vq-bg-elevated; the bare page is all that colour. openbox places the first window at 100,100.
const [probeX, probeY, colour] = [100 + 510, 100 + 400, '1a3336'];
// The bare window's web process draws nothing inside WebKit's sandbox here (it cannot reach the
// display); both programs run without it so that they start the same processes.
const env = (h) => ({ ...h.env, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1' });

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function descendants(pid) {
  const parent = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone meanwhile */ }
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) {
    for (const [child, p] of parent) if (p === out[i]) out.push(child);
  }
  return out;
}

function pssKiB(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (m) sum += Number(m[1]);
    } catch { /* gone meanwhile */ }
  }
  return sum;
}

const alive = (pid) => {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').match(/\) [ZX] /);
  } catch {
    return false;
  }
};

async function startOnce(h, binary) {
  const out = execFileSync(opts.probe, [String(probeX), String(probeY), colour, '60000', '--', binary],
    { env: env(h), encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] }).trim().split(' ');
  const [ms, pid] = [Number(out[0]), Number(out[1])];
  await sleep(3000);
  const pids = descendants(pid);
  const pss = pssKiB(pids);
  for (const p of pids.reverse()) try { process.kill(p, 'SIGTERM'); } catch { /* gone */ }
  await until('the program to end', 10000, () => pids.every((p) => !alive(p)));
  // Its window must be off the display before the next run's probe looks.
  const hex = (rgb) => rgb.map((v) => v.toString(16).padStart(2, '0')).join('');
  await until('the window to leave the display', 10000,
    async () => hex((await h.grab().catch(() => ({ pixel: () => [0xff, 0xff, 0xff] }))).pixel(probeX, probeY)) !== colour);
  return { ms, pss, processes: pids.length };
}

async function startFigures(h, runs) {
  const programs = { bare: opts.bare, app: opts.app };
  const got = { bare: [], app: [] };
  for (let i = 0; i < runs; i++) {
    for (const name of i % 2 ? ['app', 'bare'] : ['bare', 'app']) {
      const r = await startOnce(h, programs[name]);
      got[name].push(r);
      console.error(`run ${i + 1} ${name}: ${r.ms} ms, ${(r.pss / 1024).toFixed(1)} MiB PSS in ${r.processes} processes`);
    }
  }
  const summary = (rs) => ({ ms: median(rs.map((r) => r.ms)), mib: median(rs.map((r) => r.pss)) / 1024 });
  return { bare: summary(got.bare), app: summary(got.app) };
}

// A watch list whose get_fund_config answer is about 3 MB.
function writeWatchList(h) {
  const funds = Array.from({ length: 44000 }, (_, i) => ({ code: String(i).padStart(6, '0'), name: `测试基金${i}号 成长混合A 示例` }));
  const folder = path.join(h.env.APPDATA, 'nuvek');
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, 'fund_config.json'), JSON.stringify({ funds }, null, 2));
}

async function answerFigures(h, runs) {
  writeWatchList(h);
  await h.startSession(opts.automation, ['--automation']);
  await h.driver.manage().setTimeouts({ script: 600000 });
  const out = await h.run(async (n) => {
    // A hidden page is throttled; the user's page is on screen.
    await window.__nuvek.window.show();
    await new Promise((r) => requestAnimationFrame(r));
    const invoke = () => window.__nuvek.invoke('get_fund_config');
    const first = await invoke();
    const text = JSON.stringify(first);
    const command = [];
    const parse = [];
    for (let i = 0; i < n; i++) {
      let t = performance.now();
      await invoke();
      command.push(performance.now() - t);
      t = performance.now();
      JSON.parse(text);
      parse.push(performance.now() - t);
    }
    return { bytes: new TextEncoder().encode(text).length, command, parse };
  }, runs * 2);
  await h.endSession();
  return { bytes: out.bytes, commandMs: median(out.command), parseMs: median(out.parse) };
}

const h = new Harness();
await h.start();
try {
  const runs = Number(opts.runs);
  const ratio = (a, b) => (a / b).toFixed(2);
  console.log(`runs: ${runs}, interleaved; medians`);
  if (/[ab]/.test(opts.only)) {
    const start = await startFigures(h, runs);
    console.log(`(a) exec to first paint: app ${start.app.ms.toFixed(0)} ms, bare window ${start.bare.ms.toFixed(0)} ms, ` +
      `${ratio(start.app.ms, start.bare.ms)}x (bar 1.2x)`);
    console.log(`(b) PSS at rest: app ${start.app.mib.toFixed(1)} MiB, bare window ${start.bare.mib.toFixed(1)} MiB, ` +
      `${ratio(start.app.mib, start.bare.mib)}x (bar 1.2x)`);
  }
  if (opts.only.includes('c')) {
    const answer = await answerFigures(h, runs);
    console.log(`(c) get_fund_config answer of ${(answer.bytes / 1e6).toFixed(2)} MB: ${answer.commandMs.toFixed(1)} ms, ` +
      `JSON.parse of it ${answer.parseMs.toFixed(1)} ms, ${ratio(answer.commandMs, answer.parseMs)}x (bar 2x)`);
  }
} finally {
  await h.stop();
}
