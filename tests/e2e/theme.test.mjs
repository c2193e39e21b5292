// The UI library's components draw with the app's dark palette: each colour the engine computes
// for them, in their real hover, press, focus and disabled states, is a palette colour or a mix
// of two, and text on accent-filled buttons stays readable.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { By, Key } from 'selenium-webdriver';

import { Harness, sleep, until } from './harness.mjs';

const app = process.env.NUVEK_APP;
const h = new Harness();
let standin;

// The dark palette as the product defines it, independent of the style sheet under test.
const PALETTE = {
  'bg-app': '#0b1e21', 'bg-sidebar': '#152c2e', 'bg-elevated': '#1a3336',
  'text-primary': '#f7fff7', 'text-secondary': '#708d81', border: '#264653', accent: '#4ecdc4',
  'hover-fill': [78, 205, 196, 0.15], shadow: [0, 0, 0, 0.25], 'shadow-strong': [0, 0, 0, 0.35],
  'title-bar-bg': '#152c2e', 'title-bar-border': '#264653', 'board-bg': '#1a3336',
  'row-muted': '#14282b', 'code-bg': [247, 255, 247, 0.08], rise: '#ff7c7c', fall: '#4fd08b',
  yield: '#7ee8c0', 'chart-line': '#4ecdc4', 'chart-line-soft': [78, 205, 196, 0.35],
  'chart-line-fade': [78, 205, 196, 0.04], 'chart-axis-label': '#708d81',
  'chart-split': [112, 141, 129, 0.2], 'chart-axis-line': '#264653',
  'chart-tooltip-bg': [11, 30, 33, 0.95], 'chart-tooltip-text': '#f7fff7',
  'chart-tooltip-border': [78, 205, 196, 0.25], 'chart-asset-line': '#f0c14d',
  'chart-score-line': '#5f8fa4', 'chart-score-soft': [95, 143, 164, 0.22],
  'chart-score-fade': [95, 143, 164, 0.04], 'scrollbar-track': '#0f2428',
  'scrollbar-thumb': [78, 205, 196, 0.25], 'scrollbar-thumb-hover': [78, 205, 196, 0.4],
  'danger-text': '#ffb4b4', 'danger-bg': [255, 120, 120, 0.12], 'danger-border': [255, 140, 140, 0.45],
};
// Colours the views give themselves: the grades and the holdings' ratio red and green.
const OWN = { 'grade-b': '#8ecae6', 'grade-d': '#ff9aa2', 'pnl-red': '#d64545', 'pnl-green': '#1a7f5a' };

const rgba = (v) => (Array.isArray(v) ? v : [1, 3, 5].map((i) => parseInt(v.slice(i, i + 2), 16)).concat(1));
const named = Object.entries({ ...PALETTE, ...OWN }).map(([name, v]) => ({ name, c: rgba(v) }));
// Colours to mix from: every palette colour's own hue (a translucent one drawn at any strength),
// but not the shadows' black, which the palette only has faint.
const bases = named.filter(({ c }) => c.slice(0, 3).some((x) => x > 0));

// A computed colour as [r, g, b, a] (0–255, alpha 0–1): rgb(), rgba(), color(srgb …) or
// transparent.
function parseColour(text) {
  if (text === 'transparent') return [0, 0, 0, 0];
  let m = text.match(/^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/);
  if (m) return [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]];
  m = text.match(/^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.e-]+))?\)$/);
  if (m) return [m[1] * 255, m[2] * 255, m[3] * 255, m[4] === undefined ? 1 : +m[4]];
  throw new Error(`unreadable colour ${text}`);
}

// How `text` is made from the palette: "name", "a t% + b", "name at alpha", or null when it is
// no mix of two palette colours (within rounding).
function paletteSource(text) {
  const c = parseColour(text);
  if (c[3] === 0) return 'transparent';
  const exact = named.find(({ c: p }) => p.every((x, i) => Math.abs(x - c[i]) <= (i === 3 ? 0.01 : 1)));
  if (exact) return exact.name;
  let best = { error: Infinity };
  for (const a of bases) {
    for (const b of bases) {
      const d = [0, 1, 2].map((i) => a.c[i] - b.c[i]);
      const dd = d.reduce((s, x) => s + x * x, 0);
      const t = dd === 0 ? 1 : Math.min(1, Math.max(0, d.reduce((s, x, i) => s + x * (c[i] - b.c[i]), 0) / dd));
      const error = Math.max(...[0, 1, 2].map((i) => Math.abs(b.c[i] + t * d[i] - c[i])));
      if (error < best.error) best = { error, text: `${a.name} ${Math.round(t * 100)}% + ${b.name}` };
    }
  }
  if (best.error > 1.6) return null;
  return c[3] < 1 ? `${best.text} at ${c[3]}` : best.text;
}

const luminance = (c) => 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
function lin(v) {
  const s = v / 255;
  return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
}
const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
// The contrast ratio of `fg` drawn on the stack of backgrounds `layers` (topmost first, the last
// one opaque).
function contrast(fg, layers) {
  const bg = layers.map(parseColour).reduceRight((under, top) => over(top, under));
  const [hi, lo] = [luminance(over(parseColour(fg), bg)), luminance(bg)].sort((a, b) => b - a);
  return (hi + 0.05) / (lo + 0.05);
}

const pageReady = () => document.readyState === 'complete' && !!window.__nuvek;
const invoke = (cmd, args) => h.run((c, a) => window.__nuvek.invoke(c, a), cmd, args);
const find = (selector) => h.driver.findElement(By.css(selector));
async function firstShown(selector) {
  return until(`a shown ${selector}`, 10000, async () => {
    for (const e of await h.driver.findElements(By.css(selector))) if (await e.isDisplayed()) return e;
    return null;
  });
}

// The colours the engine paints `element` with, its backgrounds down to the page's opaque one,
// and which of the states hover, active and focus-visible it is in.
function paintOf(element) {
  return h.run((e) => {
    const s = getComputedStyle(e);
    const layers = [];
    for (let n = e; n; n = n.parentElement) {
      const bg = getComputedStyle(n).backgroundColor;
      if (bg !== 'rgba(0, 0, 0, 0)' && bg !== 'transparent') layers.push(bg);
      if (/^rgb\(|^color\(srgb [\d.e-]+ [\d.e-]+ [\d.e-]+\)$/.test(bg)) break;
    }
    return {
      color: s.color, background: s.backgroundColor, border: s.borderTopColor,
      outline: s.outlineStyle === 'none' ? null : s.outlineColor, layers,
      hover: e.matches(':hover'), active: e.matches(':active'), focus: e.matches(':focus-visible'),
    };
  }, element);
}

// The paint once its transitions have run out.
async function settledPaint(element) {
  let last = await paintOf(element);
  for (;;) {
    await sleep(150);
    const now = await paintOf(element);
    if (JSON.stringify(now) === JSON.stringify(last)) return now;
    last = now;
  }
}

function assertPalette(what, paint) {
  for (const key of ['color', 'background', 'border', 'outline']) {
    if (paint[key] === null) continue;
    assert.ok(paletteSource(paint[key]), `${what}: ${key} ${paint[key]} is no palette colour`);
  }
}

function assertReadable(what, paint) {
  const ratio = contrast(paint.color, paint.layers);
  const figure = `${what}: text ${paint.color} on ${paint.layers.join(' over ')} is ${ratio.toFixed(2)}:1`;
  assert.ok(ratio >= 4.5, figure);
  console.log(figure);
}

// Every colour of the library's components now on screen: text, fills, borders, outlines and
// shadows. Answers "selector: property value" for each one that is no palette colour.
async function strayColours(what) {
  const seen = await h.run(() => {
    const out = [];
    const colours = (text) => text.match(/(rgba?|color)\([^)]*\)/g) ?? [];
    for (const e of document.querySelectorAll('[class*="el-"], [class*="el-"] *')) {
      if (e.getClientRects().length === 0) continue;
      const s = getComputedStyle(e);
      if (s.visibility === 'hidden' || s.opacity === '0') continue;
      const classed = e.closest('[class]:not(svg *)');
      const where = `${e.tagName.toLowerCase()}${classed === e ? '' : ' in '}${classed ? `.${[...classed.classList].join('.')}` : ''}`;
      // Text colour shows only in text and icons.
      const drawsText = e instanceof SVGElement || [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
      if (drawsText) out.push([where, 'color', s.color]);
      out.push([where, 'background', s.backgroundColor]);
      for (const side of ['Top', 'Right', 'Bottom', 'Left']) {
        if (s[`border${side}Style`] !== 'none' && parseFloat(s[`border${side}Width`]) > 0) {
          out.push([where, `border-${side.toLowerCase()}`, s[`border${side}Color`]]);
        }
      }
      if (s.outlineStyle !== 'none') out.push([where, 'outline', s.outlineColor]);
      for (const c of colours(s.boxShadow)) out.push([where, 'box-shadow', c]);
    }
    return out;
  });
  assert.ok(seen.length > 0, `${what}: no component of the library on screen`);
  const stray = new Set();
  for (const [where, property, value] of seen) if (!paletteSource(value)) stray.add(`${where}: ${property} ${value}`);
  return [...stray];
}

async function assertNoStrayColours(what) {
  assert.deepEqual(await strayColours(what), [], `${what}: colours outside the palette`);
}

before(async () => {
  standin = await h.startAgainstStandin(app);

  // Two tracked holdings, so the table has a striped row.
  const token = await h.register(standin, 'theme@example.com');
  const index = await invoke('get_fund_index_from_server', { token, sortBy: 'total_score' });
  for (const fund of index.slice(0, 2)) {
    await invoke('upsert_actual_holding', { token, fundCode: fund.code, fundName: fund.name, amount: 1000, buyDate: '2024-03-01' });
  }
  await h.run((t) => localStorage.setItem('nuvek_auth_token', t), token);
  await h.driver.navigate().refresh();
  await h.waitFor('the page', pageReady);
  h.handles = { main: await h.driver.getWindowHandle() };
});

after(async () => {
  await h.stop();
  await standin?.stop();
});

async function closeDialog() {
  await until('the cancel button to take a click', 10000, () => h.tryClick('[data-testid="actual-cancel"]'));
  await until('the dialog to close', 10000, async () => !(await h.run(() =>
    [...document.querySelectorAll('.el-dialog, .el-overlay')].some((e) => e.getClientRects().length > 0))));
}

// Moves the pointer off every control, onto the window's empty corner.
const pointerAway = () => h.driver.actions().move({ x: 2, y: 2 }).perform();

describe('palette of the UI library', () => {
  test('the check tells mixes of the palette from the library\'s own colours', () => {
    const cases = [
      ['rgb(78, 205, 196)', true], // the accent
      ['rgb(58, 153, 147)', true], // 70 % accent into the page background
      ['color(srgb 0.1745 0.4608 0.4490)', true], // half accent, half page background
      ['rgba(78, 205, 196, 0.15)', true], // the hover fill
      ['rgba(11, 30, 33, 0.5)', true], // the page background at half strength
      ['rgba(0, 0, 0, 0.25)', true], // the shadow
      ['rgb(214, 69, 69)', true], // the ratio red the view sets itself
      ['rgb(29, 29, 29)', false], // the library's stripe and light fill
      ['rgb(51, 117, 185)', false], // its hovered primary
      ['rgb(42, 89, 138)', false], // its disabled primary
      ['rgb(102, 177, 255)', false], // its pressed primary
      ['rgb(255, 255, 255)', false],
      ['rgba(0, 0, 0, 0.8)', false], // its black mask
    ];
    for (const [colour, ok] of cases) assert.equal(paletteSource(colour) !== null, ok, `${colour}: ${paletteSource(colour)}`);
    assert.ok(Math.abs(contrast('rgb(255, 255, 255)', ['rgb(78, 205, 196)']) - 1.93) < 0.01);
  });

  test('a primary button at rest, hovered, pressed and focused', async () => {
    await (await find('[data-testid="tab-actual"]')).click();
    const add = await firstShown('[data-testid="actual-add"]');
    const refresh = await firstShown('[data-testid="actual-refresh"]');
    await pointerAway();
    const rest = await settledPaint(add);
    assert.equal(rest.hover, false);

    await h.driver.actions().move({ origin: add }).perform();
    const hovered = await settledPaint(add);
    assert.equal(hovered.hover, true);
    assert.notEqual(hovered.background, rest.background, 'hovering changes the fill');

    await h.driver.actions().move({ origin: add }).press().perform();
    const pressed = await settledPaint(add);
    await h.driver.actions().release().perform();
    // The press opened the add dialog; close it again.
    await closeDialog();
    assert.equal(pressed.active, true);
    assert.notEqual(pressed.background, hovered.background, 'pressing changes the fill');

    // Focus by keyboard, as focus-visible asks: back from the button after it.
    await pointerAway();
    await h.run((e) => e.focus(), refresh);
    await h.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
    const focused = await settledPaint(add);
    assert.equal(focused.focus, true);
    assert.ok(focused.outline, 'a focused button shows its outline');

    for (const [state, paint] of Object.entries({ rest, hovered, pressed, focused })) {
      assertPalette(`${state} primary button`, paint);
      assertReadable(`${state} primary button`, paint);
    }
  });

  test('a disabled primary button, hovered', async () => {
    await pointerAway();
    await (await firstShown('[data-testid="actual-add"]')).click();
    try {
      const confirm = await firstShown('[data-testid="actual-confirm"]');
      await h.driver.actions().move({ origin: confirm }).perform();
      const disabled = await settledPaint(confirm);
      assert.equal(await h.run((e) => e.disabled, confirm), true);
      assertPalette('disabled primary button', disabled);
      assertReadable('disabled primary button', disabled);
      await assertNoStrayColours('the add dialog');
    } finally {
      await closeDialog();
    }
  });

  test('striped and hovered table rows', async () => {
    await pointerAway();
    const cell = (row) => firstShown(`[data-testid="actual-table"] .el-table__body tr:nth-child(${row}) td`);
    const plain = await settledPaint(await cell(1));
    const striped = await settledPaint(await cell(2));
    assert.equal(await h.run((e) => e.parentElement.classList.contains('el-table__row--striped'), await cell(2)), true);
    assert.notEqual(striped.background, plain.background, 'the striped row has a fill of its own');

    for (const row of [1, 2]) {
      await h.driver.actions().move({ origin: await cell(row) }).perform();
      const hovered = await settledPaint(await cell(row));
      assert.equal(hovered.hover, true);
      assert.notEqual(hovered.background, row === 1 ? plain.background : striped.background, `row ${row} shows the hover`);
      for (const [state, paint] of Object.entries({ plain, striped, hovered })) assertPalette(`${state} row ${row}`, paint);
    }
    await assertNoStrayColours('the holdings table');
    // Every accent-filled button of the tab is readable.
    for (const button of await h.driver.findElements(By.css('.el-button--primary:not(.is-link):not(.is-text):not(.is-plain)'))) {
      if (await button.isDisplayed()) assertReadable(await button.getText(), await settledPaint(button));
    }
  });

  test('a hovered option of a select', async () => {
    await pointerAway();
    await (await find('[data-testid="tab-ranking"]')).click();
    const select = await firstShown('[data-testid="fund-sort"]');
    // Resting on the select shows its tooltip.
    await h.driver.actions().move({ origin: select }).perform();
    const tooltip = await firstShown('.el-popper.is-dark');
    assertReadable('tooltip', await settledPaint(tooltip));
    await assertNoStrayColours('the tooltip');
    await select.click();
    await firstShown('.el-select-dropdown__item');
    const options = [];
    for (const o of await h.driver.findElements(By.css('.el-select-dropdown__item'))) if (await o.isDisplayed()) options.push(o);
    // The last option: the list opens with the first one chosen.
    const resting = await settledPaint(options.at(-1));
    await h.driver.actions().move({ origin: options.at(-1) }).perform();
    const hovered = await settledPaint(options.at(-1));
    assert.equal(await h.run((e) => e.classList.contains('is-hovering'), options.at(-1)), true);
    assert.notEqual(hovered.background, resting.background, 'the hovered option is filled');
    assertPalette('hovered option', hovered);
    assertReadable('hovered option', hovered);
    await assertNoStrayColours('the open select');
    await h.driver.actions().sendKeys(Key.ESCAPE).perform();
  });

  test('the date picker: a disabled day and the chosen day', async () => {
    await pointerAway();
    await (await find('[data-testid="tab-simulation"]')).click();
    await (await firstShown('[data-testid="create-date"] input')).click();
    // The calendar opens on January 2020, its leading days of December 2019 disabled.
    const disabled = await settledPaint(await firstShown('.el-date-table td.disabled .el-date-table-cell'));
    const chosen = await settledPaint(await firstShown('.el-date-table td.current .el-date-table-cell__text'));
    assertPalette('disabled day', disabled);
    assertPalette('chosen day', chosen);
    assertReadable('chosen day', chosen);
    await assertNoStrayColours('the open date picker');
  });

  test('a confirmation and the toast after it', async () => {
    await pointerAway();
    await (await find('[data-testid="tab-actual"]')).click();
    await (await firstShown('[data-testid="actual-delete"]')).click();
    const confirm = await until('the 删除 button', 10000, async () => {
      for (const b of await h.driver.findElements(By.css('.el-message-box__btns .el-button--primary'))) {
        if ((await b.isDisplayed()) && (await b.getText()) === '删除') return b;
      }
      return null;
    });
    assertReadable('confirmation button', await settledPaint(confirm));
    await assertNoStrayColours('the confirmation');
    await confirm.click();
    const toast = await firstShown('.el-message--success');
    await pointerAway();
    const paint = await settledPaint(toast);
    assertPalette('success toast', paint);
    assertReadable('success toast', await settledPaint(await h.run((e) => e.querySelector('.el-message__content'), toast)));
    await assertNoStrayColours('the toast');
  });

  test('the simulation windows show no colour of the library\'s own', async () => {
    await pointerAway();
    await (await find('[data-testid="tab-simulation"]')).click();
    await until('the create button to take a click', 10000, () => h.tryClick('[data-testid="create-submit"]'));
    await firstShown('[data-testid="open-operate"]');
    await until('the operate button to take a click', 15000, () => h.tryClick('[data-testid="open-operate"]'));
    await h.switchToLabel('simulation-operate');
    const row = await firstShown('[data-testid="board-column-score"] [data-testid="board-row"]');
    await assertNoStrayColours('the operate window');

    // The step button with its tooltip.
    const step = await firstShown('[data-testid="step-day"]');
    await h.driver.actions().move({ origin: step }).perform();
    await firstShown('.el-popper.is-dark');
    assertReadable('hovered step button', await settledPaint(step));
    await assertNoStrayColours('the step button\'s tooltip');

    await (await row.findElement(By.css('[data-testid="board-buy"]'))).click();
    await firstShown('[data-testid="buy-confirm"]');
    await pointerAway();
    await sleep(400);
    await assertNoStrayColours('the buy dialog');
    await until('the buy to take a click', 10000, () => h.tryClick('[data-testid="buy-confirm"]'));
    await firstShown('[data-testid="board-held"]');

    await until('the holdings button to take a click', 10000, () => h.tryClick('[data-testid="open-holdings"]'));
    await h.switchToLabel('simulation-holdings');
    await firstShown('[data-testid="holding-card"]');
    await sleep(400);
    await assertNoStrayColours('the holdings window');
    // The fund chart window has nothing of the library's but the loading mask, checked below.
    await h.switchToLabel('main');
  });

  test('the windows\' tabs show no colour of the library\'s own', async () => {
    await h.driver.actions().sendKeys(Key.ESCAPE).perform();
    for (const tab of ['tab-ranking', 'tab-simulation', 'tab-actual']) {
      await pointerAway();
      await (await find(`[data-testid="${tab}"]`)).click();
      await sleep(500);
      await assertNoStrayColours(tab);
      // The loading mask, as the library's rule paints it, over the tab's panel.
      const mask = await h.run(() => {
        const e = document.createElement('div');
        e.className = 'el-loading-mask';
        document.querySelector('.view-panel, main, #app').append(e);
        const background = getComputedStyle(e).backgroundColor;
        e.remove();
        return background;
      });
      assert.ok(paletteSource(mask), `${tab}: loading mask ${mask}`);
      for (const button of await h.driver.findElements(By.css('.el-button--primary:not(.is-link):not(.is-text):not(.is-plain)'))) {
        if (await button.isDisplayed()) assertReadable(`${tab}: ${await button.getText()}`, await settledPaint(button));
      }
    }
  });
});
