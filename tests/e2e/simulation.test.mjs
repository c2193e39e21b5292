// A simulation run through its windows in the real application, against the local stand-in
// fund service: the main window's tab, the operate window, the holdings window and the fund
// chart window, each a web view of its own.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { By, Key } from 'selenium-webdriver';

import { Harness, sleep, until } from './harness.mjs';

const app = process.env.NUVEK_APP;
const h = new Harness();
let standin;
let token;

const pageReady = () => document.readyState === 'complete' && !!window.__nuvek;
const invoke = (cmd, args) => h.run((c, a) => window.__nuvek.invoke(c, a), cmd, args);
const text = (testid) => h.run((id) => document.querySelector(`[data-testid="${id}"]`)?.textContent.trim() ?? null, testid);
const texts = (selector) => h.run((sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent.trim()), selector);
const exists = (selector) => h.run((sel) => document.querySelector(sel) !== null, selector);
const visibleText = (selector) => h.run((sel) => [...document.querySelectorAll(sel)]
  .filter((e) => e.getClientRects().length > 0).map((e) => e.textContent.trim()), selector);
// No dialog (or its fading overlay) lies over the page.
const noOverlay = () => h.run(() => ![...document.querySelectorAll('.el-overlay')]
  .some((o) => o.getClientRects().length > 0));
const click = async (selector) => (await h.driver.findElement(By.css(selector))).click();

async function waitText(testid, expected, ms = 15000) {
  let last;
  await until(`${testid} to read ${expected}`, ms, async () => (last = await text(testid)) === expected)
    .catch((e) => { throw new Error(`${e.message} (reads ${last})`); });
}

function waitToast(message) {
  return until(`the message ${message}`, 15000, async () => (await visibleText('.el-message__content')).includes(message));
}

// Types a date into the picker's field as a user would, key by key once the calendar is open.
const calendarOpen = () => h.run(() => [...document.querySelectorAll('.el-picker-panel')]
  .some((panel) => panel.getClientRects().length > 0));
const dateInput = () => h.driver.findElement(By.css('[data-testid="create-date"] input'));
const dateValue = () => h.run(() => document.querySelector('[data-testid="create-date"] input').value);
async function typeDate(date) {
  if (!(await calendarOpen())) await (await dateInput()).click();
  await until('the calendar', 5000, calendarOpen);
  await sleep(200);
  await (await dateInput()).sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  await (await dateInput()).sendKeys(date);
  await (await dateInput()).sendKeys(Key.ENTER);
  await sleep(200);
}

const nextDay = (date) => {
  const d = new Date(`${date}T00:00:00Z`);
  d.setUTCDate(d.getUTCDate() + 1);
  return d.toISOString().slice(0, 10);
};

before(async () => {
  standin = await h.startAgainstStandin(app);
  h.handles = { main: await h.driver.getWindowHandle() };

  token = await h.register(standin, 'simulation@example.com');
  await h.run((t) => localStorage.setItem('nuvek_auth_token', t), token);
  await h.driver.navigate().refresh();
  await h.waitFor('the page', pageReady);
});

after(async () => {
  await h.stop();
  await standin?.stop();
});

describe('simulation windows', () => {
  let projectId;
  let fund; // the fund bought: the first of the board's score column

  test('a date before 2020-01-01 is refused before anything is sent', async () => {
    await click('[data-testid="tab-simulation"]');
    await until('the create form', 10000, () => exists('[data-testid="create-section"]'));
    assert.equal(await dateValue(), '2020-01-01');
    await (await dateInput()).click();
    // The calendar opens on January 2020; its leading days of December 2019 cannot be picked.
    await until('the calendar', 5000, calendarOpen);
    assert.equal(await h.run(() => [...document.querySelectorAll('.el-date-table td.prev-month')]
      .every((td) => td.classList.contains('disabled'))), true);
    assert.equal(await h.run(() => [...document.querySelectorAll('.el-date-table td.available')]
      .find((td) => td.textContent.trim() === '1')?.classList.contains('disabled')), false);
    // Typed, it is refused too: the field goes back to the last date it took.
    await typeDate('2019-12-31');
    await click('[data-testid="create-name"]');
    await sleep(300);
    assert.equal(await dateValue(), '2020-01-01');
    assert.deepEqual(await invoke('list_simulation_projects', { token }), []);
    assert.equal(await exists('[data-testid="project-card"]'), false);
  });

  test('a project made in the tab is run in the operate window', async () => {
    await typeDate('2024-03-01');
    assert.equal(await dateValue(), '2024-03-01');
    const name = await h.driver.findElement(By.css('input[data-testid="create-name"]'));
    await name.click();
    await name.sendKeys('端到端');
    await click('[data-testid="create-submit"]');
    await until('the project view', 15000, () => exists('[data-testid="summary-row"]'));
    [{ id: projectId }] = await invoke('list_simulation_projects', { token });
    await waitText('summary-total', '¥100,000.00 (0.00%)');
    assert.equal(await text('trade-list'), '全部基金买卖记录暂无买卖记录');

    await click('[data-testid="open-operate"]');
    await h.switchToLabel('simulation-operate');
    await until('the operate section', 20000, () => exists('[data-testid="operate-section"]'));
    await waitText('current-date', '当前日期 2024-03-01');
    assert.equal(await h.run(() => location.search), `?project=${projectId}`);

    // S steps one day.
    await h.driver.findElement(By.css('body')).sendKeys('s');
    await waitText('current-date', '当前日期 2024-03-02');
  });

  test('a fund bought on the board shows in the holdings window, and its sale settles a day later', async () => {
    fund = await h.run(() => document.querySelector('[data-testid="board-column-score"] [data-testid="board-row"]').dataset.code);
    const row = `[data-testid="board-column-score"] [data-code="${fund}"]`;
    await click(`${row} [data-testid="board-buy"]`);
    await until('the buy dialog', 5000, () => exists('[data-testid="buy-confirm"]'));
    // Escape is no way out of it: only its buttons and its close mark are.
    await (await h.driver.switchTo().activeElement()).sendKeys(Key.ESCAPE);
    await sleep(600);
    assert.deepEqual(await visibleText('[data-testid="buy-confirm"]'), ['确认买入']);
    await click('[data-testid="buy-confirm"]');
    await until('the held mark', 15000, () => exists(`${row} [data-testid="board-held"]`));
    await until('the dialog to close', 5000, noOverlay);
    // Bought today: not yet sellable.
    assert.equal(await h.run((sel) => document.querySelector(sel).disabled, `${row} [data-testid="board-sell"]`), true);

    await click('[data-testid="open-holdings"]');
    await h.switchToLabel('simulation-holdings');
    await until('the holding card', 20000, () => exists(`[data-testid="holding-card"][data-code="${fund}"]`));
    assert.equal(await h.run(() => document.querySelector('[data-testid="holding-sell"]').disabled), true);

    // A step in the operate window makes the lot sellable here too.
    await h.switchToLabel('simulation-operate');
    await h.driver.findElement(By.css('body')).sendKeys('S');
    await waitText('current-date', '当前日期 2024-03-03');
    await h.switchToLabel('simulation-holdings');
    await until('the sellable card', 15000, () => h.run(() => document.querySelector('[data-testid="holding-sell"]')?.disabled === false));

    await click('[data-testid="holding-sell"]');
    await until('the sell card', 5000, () => exists('[data-testid="sell-card"]'));
    assert.match(await text('sell-target'), new RegExp(`^目标基金：.+ \\(${fund}\\)$`));
    await click('[data-testid="sell-confirm"]');
    await until('the empty holdings', 15000, async () => (await text('holdings-empty')) === '当前无持仓基金。');
    await until('the dialog to close', 5000, noOverlay);
    assert.equal(await exists('[data-testid="sell-dialog"] [data-testid="sell-card"]'), false);

    // The main tab follows without any action in it: the proceeds wait, then settle.
    await h.switchToLabel('main');
    await until('the pending proceeds', 15000, async () => (await text('summary-pending')) !== '¥0.00');
    const pending = await text('summary-pending');
    const cash = await text('summary-cash');
    assert.equal((await texts('[data-testid="trade-row"]')).length, 2);

    await h.switchToLabel('simulation-operate');
    await h.driver.findElement(By.css('body')).sendKeys('s');
    await waitText('current-date', '当前日期 2024-03-04');
    await h.switchToLabel('main');
    await waitText('summary-pending', '¥0.00');
    const toYuan = (t) => Number(t.replace(/[¥,]/g, ''));
    assert.ok(Math.abs(toYuan(await text('summary-cash')) - toYuan(cash) - toYuan(pending)) < 0.011,
      `cash ${cash} + pending ${pending} → ${await text('summary-cash')}`);
  });

  test('opening the fund chart twice keeps one window and retargets it', async () => {
    await h.switchToLabel('simulation-operate');
    const [first, second] = await h.run(() =>
      [...document.querySelectorAll('[data-testid="board-column-score"] [data-testid="board-row"]')].slice(0, 2).map((r) => r.dataset.code));
    // A click on the row itself, beside its buttons.
    await click(`[data-testid="board-column-score"] [data-code="${first}"] .board-row__code`);
    await h.switchToLabel('simulation-fund-chart');
    const heading = async () => text('fund-chart-heading');
    await until('the first fund', 20000, async () => (await heading())?.endsWith(`(${first})`));
    await waitText('fund-chart-subline', '模拟日期 2024-03-04 · 排行区间 近一年');
    await until('the chart', 20000, () => exists('[data-testid="fund-chart"] canvas'));
    const count = (await h.driver.getAllWindowHandles()).length;

    await h.switchToLabel('simulation-operate');
    await click(`[data-testid="board-column-score"] [data-code="${second}"] .board-row__code`);
    await h.switchToLabel('simulation-fund-chart');
    await until('the second fund', 20000, async () => (await heading())?.endsWith(`(${second})`));
    assert.equal(await h.run(() => new URLSearchParams(location.search).get('fund')), second);
    assert.equal((await h.driver.getAllWindowHandles()).length, count);
  });

  test('closing the operate window during a week step lets the back end finish its step', async () => {
    await h.switchToLabel('simulation-operate');
    const before = (await text('current-date')).replace('当前日期 ', '');
    await click('[data-testid="step-week"]');
    // Close the window just after the second step went out: one second after the first step's
    // progress, while the request is in flight.
    await h.run(() => new Promise((resolve) => {
      const check = () => {
        const panel = document.querySelector('[data-testid="step-progress"]');
        if (panel?.getAttribute('aria-label') !== '按日推进 1 / 7 天') return requestAnimationFrame(check);
        setTimeout(() => { window.__nuvek.window.close(); }, 1010);
        resolve();
      };
      check();
    }));
    await until('the operate window to close', 10000, async () =>
      !(await h.driver.getAllWindowHandles()).includes(h.handles['simulation-operate']));
    delete h.handles['simulation-operate'];

    const twoDaysOn = nextDay(nextDay(before));
    // The other windows hear of the step that was in flight, and of nothing after it.
    await h.switchToLabel('simulation-fund-chart');
    await waitText('fund-chart-subline', `模拟日期 ${twoDaysOn} · 排行区间 近一年`);
    await h.switchToLabel('main');
    await sleep(2500);
    const board = await invoke('get_simulation_dashboard_overview', { id: projectId });
    assert.equal(board.current_date, twoDaysOn);
    await h.switchToLabel('simulation-fund-chart');
    assert.equal(await text('fund-chart-subline'), `模拟日期 ${twoDaysOn} · 排行区间 近一年`);
  });

  test('the operate window opens again from the tab and shows the project where it stands', async () => {
    await h.switchToLabel('main');
    await click('[data-testid="open-operate"]');
    await h.switchToLabel('simulation-operate');
    await until('the operate section', 20000, () => exists('[data-testid="operate-section"]'));
    const board = await invoke('get_simulation_dashboard_overview', { id: projectId });
    await waitText('current-date', `当前日期 ${board.current_date}`);
  });

  test('the tab scrolls to its last project and to its last trade by the wheel', async () => {
    await h.switchToLabel('main');
    // 30 projects; the last in the list's order holds 20 purchases more.
    for (let i = (await invoke('list_simulation_projects', { token })).length; i < 30; ++i) {
      await invoke('create_simulation_project', { token, name: `滚动${String(i).padStart(2, '0')}`, startDate: '2024-03-01', rankingPeriod: 'one_year' });
    }
    const projects = await invoke('list_simulation_projects', { token });
    const last = projects[projects.length - 1];
    const index = await invoke('get_fund_index_from_server', { token, sortBy: 'total_score' });
    let trades = 0;
    for (const { code } of index) {
      if (trades === 20) break;
      // Funds younger than the start date have no NAV to buy at.
      await invoke('buy_simulation_fund', { token, id: last.id, fundCode: code, amount: 1000 }).then(() => ++trades, () => {});
    }
    assert.equal(trades, 20);

    // A new page lists them all; the tab opens on the list.
    await h.driver.navigate().refresh();
    await h.waitFor('the page', pageReady);
    await click('[data-testid="tab-simulation"]');
    await until('30 cards', 15000, async () => (await texts('[data-testid="project-card"]')).length === 30);
    if (await exists('[data-testid="project-back"]')) await click('[data-testid="project-back"]');

    const lastCard = `[data-testid="project-card"][data-project="${last.id}"]`;
    await wheelIntoView(lastCard);
    await click(lastCard);
    await until('the project view', 15000, () => exists('[data-testid="summary-row"]'));
    // The list's last project may be the one run above, with its own trades besides.
    const { trade_history: history } = await invoke('get_simulation_dashboard_overview', { id: last.id });
    assert.ok(history.length >= 20);
    await until(`${history.length} trades`, 15000, async () => (await texts('[data-testid="trade-row"]')).length === history.length);
    await wheelIntoView('[data-testid="trade-row"]:last-of-type');
  });
});

// Whether the element lies wholly inside the window and inside every scroller around it.
const inView = (selector) => h.run((sel) => {
  const all = document.querySelectorAll(sel);
  const e = all[all.length - 1];
  const r = e.getBoundingClientRect();
  if (r.top < 0 || r.bottom > innerHeight) return false;
  for (let p = e.parentElement; p; p = p.parentElement) {
    const b = p.getBoundingClientRect();
    if (getComputedStyle(p).overflowY !== 'visible' && (r.top < b.top || r.bottom > b.bottom)) return false;
  }
  return true;
}, selector);

// Turns the mouse wheel over the simulation tab once, as far as `selector` lies below the tab's
// bottom edge, and checks that it is in view then (once: under this driver a second turn right
// after the first scrolls nothing). The page itself never scrolls; the tab does.
async function wheelIntoView(selector) {
  assert.equal(await inView(selector), false, `${selector} starts out of view`);
  const panel = await h.driver.findElement(By.css('[data-testid="simulation-invest-panel"]'));
  const below = await h.run((sel) => {
    const all = document.querySelectorAll(sel);
    const tab = document.querySelector('[data-testid="simulation-invest-panel"]');
    return Math.ceil(all[all.length - 1].getBoundingClientRect().bottom - tab.getBoundingClientRect().bottom) + 40;
  }, selector);
  // Over the tab's left padding, clear of the chart, which takes the wheel for its zoom. The
  // pointer moves there first: a wheel right after a click that replaced the view scrolls nothing.
  const { width } = await panel.getRect();
  const x = -Math.floor(width / 2) + 6;
  await h.driver.actions().move({ origin: panel, x, y: 0 }).scroll(x, 0, 0, below, panel).perform();
  await until(`${selector} to come into view`, 5000, () => inView(selector));
  assert.equal(await h.run(() => document.scrollingElement.scrollTop), 0);
}
