// The main window's fund ranking and real-holdings tabs in the real application, against the
// local stand-in fund service.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { By, Key } from 'selenium-webdriver';

import { Harness, sleep, until } from './harness.mjs';

const app = process.env.NUVEK_APP;
const h = new Harness();
let standin;
let token;
let index; // the ranking as the back end answers it, by total score

const pageReady = () => document.readyState === 'complete' && !!window.__nuvek;
const invoke = (cmd, args) => h.run((c, a) => window.__nuvek.invoke(c, a), cmd, args);
const text = (testid) => h.run((id) => document.querySelector(`[data-testid="${id}"]`)?.textContent.trim() ?? null, testid);
const visibleText = (selector) => h.run((sel) => [...document.querySelectorAll(sel)]
  .filter((e) => e.getClientRects().length > 0).map((e) => e.textContent.trim()), selector);
const rowCodes = () => h.run(() => [...document.querySelectorAll('[data-testid="fund-row"]')].map((r) => r.dataset.code));
const scorePercent = (v) => (v * 100).toFixed(2);

async function waitText(testid, expected, ms = 15000) {
  let last;
  await until(`${testid} to read ${expected}`, ms, async () => (last = await text(testid)) === expected)
    .catch((e) => { throw new Error(`${e.message} (reads ${last})`); });
}

// A message (toast) of the UI library with exactly `message`.
function waitToast(message) {
  return until(`the message ${message}`, 15000, async () => (await visibleText('.el-message__content')).includes(message));
}

// Clicks `selector` once nothing lies over it (a closing dialog's mask, a loading mask).
async function clickFree(selector) {
  await until(`${selector} to take a click`, 10000, () => h.tryClick(selector));
}

async function typeInto(selector, value) {
  const input = await h.driver.findElement(By.css(selector));
  await input.click();
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  if (value) await input.sendKeys(value);
  return input;
}

before(async () => {
  standin = await h.startAgainstStandin(app);

  // An account of the stand-in; the token goes where a log-in puts it, and the page starts
  // again logged in.
  token = await h.register(standin, 'ranking@example.com');
  index = await invoke('get_fund_index_from_server', { token, sortBy: 'total_score' });
  await h.run((t) => localStorage.setItem('nuvek_auth_token', t), token);
  await h.driver.navigate().refresh();
  await h.waitFor('the page', pageReady);
});

after(async () => {
  await h.stop();
  await standin?.stop();
});

describe('fund ranking tab', () => {
  test('after log-in the ranking list loads with its count label and banner', async () => {
    await waitText('fund-list-count', `${index.length} 只`);
    assert.equal(await h.run(() => document.querySelector('[data-testid="auth-gate"]')), null);
    const codes = await rowCodes();
    // Only the rows on screen and the overscan are rendered.
    assert.ok(codes.length > 0 && codes.length < 40, `${codes.length} rows rendered`);
    assert.deepEqual(codes, index.slice(0, codes.length).map((r) => r.code));
    assert.equal(await text('leaderboard-banner'), `榜首稳定分 ${scorePercent(index[0].score)} 分`);
    assert.deepEqual(await visibleText('[data-testid="tab-ranking"], [data-testid="tab-simulation"], [data-testid="tab-actual"]'),
      ['基金排行', '模拟投资', '实盘追踪']);
  });

  test('search narrows the list in any letter case and the count follows', async () => {
    const expected = index.filter((r) => r.name.toLowerCase().includes('(qdii)'));
    assert.ok(expected.length > 0);
    await typeInto('input[data-testid="fund-search"]', '(qDiI)');
    await waitText('fund-list-count', `${expected.length} 只`);
    const codes = await rowCodes();
    assert.deepEqual(codes, expected.slice(0, codes.length).map((r) => r.code));
    assert.equal(await text('leaderboard-banner'), `榜首稳定分 ${scorePercent(expected[0].score)} 分`);
    await typeInto('input[data-testid="fund-search"]', '');
    await waitText('fund-list-count', `${index.length} 只`);
  });

  test('the ATH sort reorders the list and the banner, funds without a score last', async () => {
    const byAth = await invoke('get_fund_index_from_server', { token, sortBy: 'ath_score' });
    await h.chooseOption('fund-sort', 'ATH 分');
    await until('the ATH order', 15000, async () => (await rowCodes())[0] === byAth[0].code);
    await waitText('leaderboard-banner', `榜首 ATH 分 ${byAth[0].ath_score.toFixed(2)} 分`);
    await waitText('fund-list-count', `${index.length} 只`);
    // The end of the list: the funds without an ATH score, showing "—".
    await h.run(() => {
      const list = document.querySelector('[data-testid="fund-list"]');
      list.scrollTop = list.scrollHeight;
      list.dispatchEvent(new Event('scroll'));
    });
    await until('the last rows', 5000, async () =>
      (await visibleText('[data-testid="fund-row-score"]')).slice(-3).every((t) => t === '—ATH'));
    await h.chooseOption('fund-sort', '稳定分');
    await until('the total order', 15000, async () => (await rowCodes())[0] === index[0].code);
  });

  test('clicking a fund draws its history chart from the history event', async () => {
    const fund = index[3];
    // The list's loading overlay of the sort change may still lie over the row.
    await clickFree(`[data-testid="fund-row"][data-code="${fund.code}"]`);
    await waitText('history-subline', fund.code);
    await until('the history', 15000, async () => (await text('history-loading')) === null
      && (await text('metric-total-profit-rank')) === `总盈利排名${fund.metrics.total_profit_rank}`);
    assert.equal(await text('history-heading'), fund.name);
    assert.equal(await text('metric-profitable-periods'), `盈利月数${fund.metrics.profitable_periods}`);
    const canvas = await h.run(() => {
      const c = document.querySelector('[data-testid="history-chart"] canvas');
      return c && { width: c.width, height: c.height };
    });
    assert.ok(canvas && canvas.width > 200 && canvas.height > 100, JSON.stringify(canvas));
    assert.equal(await h.run(() => document.querySelector('.fund-row--selected')?.dataset.code), fund.code);
  });
});

describe('real-holdings tab', () => {
  const rows = () => h.run(() => [...document.querySelectorAll('[data-testid="actual-table"] .el-table__body-wrapper tbody tr')]
    .map((tr) => tr.textContent));

  // The table's loading mask takes the clicks while a command runs.
  const idle = () => until('the holdings to load', 15000, async () =>
    (await visibleText('[data-testid="actual-invest-panel"] .el-loading-mask')).length === 0);

  async function addHolding(code, date) {
    await idle();
    const opener = (await visibleText('[data-testid="actual-add-now"]')).length ? 'actual-add-now' : 'actual-add';
    await clickFree(`[data-testid="${opener}"]`);
    await until('the add dialog', 5000, async () => (await visibleText('.el-dialog__title')).includes('新增实盘追踪'));
    await typeInto('input[data-testid="actual-search"]', code);
    const candidate = await until('the candidate', 5000, async () => {
      const found = await h.driver.findElements(By.css(`[data-testid="actual-candidate"][data-code="${code}"]`));
      return found[0];
    });
    await candidate.click();
    if (date) {
      const input = await typeInto('.el-dialog input[placeholder="选择日期"]', date);
      await input.sendKeys(Key.ENTER);
      await until('the date', 5000, async () => (await input.getAttribute('value')) === date);
    }
    await clickFree('[data-testid="actual-confirm"]');
  }

  const dialogOpen = async () => (await visibleText('.el-dialog__title')).includes('新增实盘追踪');

  test('an empty table offers to add', async () => {
    await clickFree('[data-testid="tab-actual"]');
    await until('the empty table', 15000, async () => (await text('actual-empty')) === '暂无实盘追踪记录。现在新增');
  });

  test('adding a holding shows its ratio in its colour; the same fund again merges into one row', async () => {
    const fund = index[0];
    await addHolding(fund.code);
    await waitToast('已加入实盘追踪');
    await until('the dialog to close', 5000, async () => !(await dialogOpen()));
    await until('one row', 15000, async () => (await rows()).length === 1);
    const cell = async () => h.run(() => {
      const c = document.querySelector('[data-testid="cell-pnl"]');
      return { text: c.textContent.trim(), color: getComputedStyle(c).color };
    });
    const first = await cell();
    assert.match(first.text, /^-?\d+\.\d{2}%$/);
    assert.equal(first.color, first.text.startsWith('-') ? 'rgb(26, 127, 90)' : 'rgb(214, 69, 69)');
    const [only] = await rows();
    assert.ok(only.includes(fund.name) && only.includes(fund.code), only);
    assert.ok(only.includes(`${scorePercent(fund.score)}`) && only.includes('买入：'), only);

    // A second purchase a year earlier: one row, principal 2000, a new ratio.
    const yearAgo = new Date(Date.now() - 365 * 86400000).toISOString().slice(0, 10);
    await addHolding(fund.code, yearAgo);
    await waitToast('已加入实盘追踪');
    await until('the merged row', 15000, async () => (await cell()).text !== first.text);
    await until('the dialog to close', 5000, async () => !(await dialogOpen()));
    assert.equal((await rows()).length, 1);
    const [merged] = await invoke('list_actual_holdings', { token });
    assert.equal(merged.principal_total, 2000);
    assert.equal((await cell()).text, `${(merged.pnl_rate * 100).toFixed(2)}%`);
  });

  test("a buy date before the fund's first NAV shows the back end's text and keeps the dialog open", async () => {
    const young = index.find((r) => r.ath_score === null);
    await addHolding(young.code, '2020-01-02');
    await waitToast('买入日期之前没有可用净值，无法买入');
    assert.equal(await text('actual-error'), '买入日期之前没有可用净值，无法买入');
    await sleep(300);
    assert.equal(await dialogOpen(), true);
    assert.equal(await text('actual-chosen'), `${young.name}${young.code}`);
    await clickFree('[data-testid="actual-cancel"]');
    await until('the dialog to close', 5000, async () => !(await dialogOpen()));
    assert.equal((await rows()).length, 1);
  });

  test('deleting asks first, then shows 已删除', async () => {
    const fund = index[0];
    await idle();
    await clickFree('[data-testid="actual-delete"]');
    await until('the confirmation', 5000, async () =>
      (await visibleText('.el-message-box__message')).includes(`确定要删除 ${fund.name} 的实盘追踪记录吗？`));
    assert.deepEqual(await visibleText('.el-message-box__title'), ['删除追踪']);
    const confirm = await until('the 删除 button', 5000, async () => {
      for (const b of await h.driver.findElements(By.css('.el-message-box__btns button'))) {
        if ((await b.getText()) === '删除') return b;
      }
      return null;
    });
    await confirm.click();
    await waitToast('已删除');
    await until('the empty table', 15000, async () => (await text('actual-empty')) === '暂无实盘追踪记录。现在新增');
    assert.deepEqual(await invoke('list_actual_holdings', { token }), []);
  });
});
