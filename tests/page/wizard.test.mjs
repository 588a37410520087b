// The setup wizard page in Debian's Chromium, with a stand-in for the window's
// script API that records every call and answers as each test says.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const PAGE_DIR = path.join(ROOT, 'installer/page');
const ARTIFACTS = path.join(ROOT, 'tests/artifacts');

const CATALOGUE = [
  { id: 'claude-code', label: 'Claude Code', note: null },
  { id: 'claude-desktop', label: 'Claude Desktop', note: null },
  { id: 'cursor', label: 'Cursor', note: null },
  { id: 'windsurf', label: 'Windsurf', note: null },
  { id: 'cline', label: 'Cline (VS Code extension)', note: null },
  { id: 'roo-code', label: 'Roo Code (VS Code extension)', note: null },
  { id: 'continue', label: 'Continue.dev', note: 'HTTP transport requires Continue.dev v0.9.210+' },
  { id: 'vscode', label: 'VS Code (Copilot)', note: null },
  { id: 'copilot-cli', label: 'GitHub Copilot CLI', note: null },
  { id: 'gemini-cli', label: 'Gemini CLI', note: null },
  { id: 'qwen-code', label: 'Qwen Code', note: null },
  { id: 'codex', label: 'Codex CLI', note: null },
  { id: 'opencode', label: 'opencode', note: null },
  { id: 'zed', label: 'Zed', note: null },
  { id: 'lm-studio', label: 'LM Studio', note: null },
];

// ClientInfo list with the given ids detected.
function clientsWith(...detectedIds) {
  return CATALOGUE.map((c) => ({ id: c.id, label: c.label, detected: detectedIds.includes(c.id), note: c.note }));
}
const ALL_IDS = CATALOGUE.map((c) => c.id);

const INSTALL_LINES = [
  '✓  Installed Orvyne MCP service',
  '✓  Registered Chrome native messaging host',
  '✓  Configured Cursor',
];

// What the install command answers for those lines: one step each, which
// the page marks by its outcome.
const done = (text) => ({ outcome: 'done', text });
const warning = (text) => ({ outcome: 'warning', text });
const INSTALL_STEPS = [
  done('Installed Orvyne MCP service'),
  done('Registered Chrome native messaging host'),
  done('Configured Cursor'),
];

const UA = {
  linux: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15',
  mac: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15',
  windows: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0',
};

const MEDIA_TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.png': 'image/png' };

let server;
let baseUrl;
let browser;

before(async () => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    const file = path.join(PAGE_DIR, rel === '/' ? 'index.html' : rel);
    if (!file.startsWith(PAGE_DIR + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': MEDIA_TYPES[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  baseUrl = `http://127.0.0.1:${server.address().port}/index.html`;

  // A plain launch runs on a fresh throw-away profile (a persistent context
  // would pin one user agent for the whole run); each test opens its own context.
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
});

// Runs in the page before its own scripts. `plan` names, per command, how the
// stand-in answers: {resolve: value}, {reject: value}, {defer: true} (the test
// settles it later), or nothing (never settles, like quit).
function installStandIn(plan) {
  const calls = [];
  const pending = {};
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  window.__ORVYNE__ = {
    core: {
      invoke(name, args) {
        calls.push({ name, args: clone(args), argCount: arguments.length });
        const how = plan.commands[name] || {};
        if ('resolve' in how) return Promise.resolve(clone(how.resolve));
        if ('reject' in how) return Promise.reject(how.reject);
        return new Promise((resolve, reject) => {
          if (how.defer) (pending[name] ||= []).push({ resolve, reject });
        });
      },
    },
  };
  if (plan.config) window.__ORVYNE__.config = plan.config;
  window.__standIn = {
    calls,
    settle(name, outcome, value) {
      const waiter = pending[name].shift();
      waiter[outcome](value);
    },
  };
}

async function openWizard({ commands = {}, config, userAgent, clock = false, bridge = true } = {}) {
  const plan = {
    commands: { detect_clients: { resolve: clientsWith('claude-code', 'cursor', 'continue') }, install: { resolve: INSTALL_STEPS }, open_url: { resolve: null }, ...commands },
    config,
  };
  const context = await browser.newContext({ viewport: { width: 700, height: 520 }, ...(userAgent ? { userAgent } : {}) });
  const page = await context.newPage();
  const consoleErrors = [];
  const pageErrors = [];
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  if (clock) {
    // Paused: the page's timers move only when a test runs the clock on.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(60_000);
  }
  if (bridge) await page.addInitScript(installStandIn, plan);
  await page.goto(baseUrl);
  return { page, context, consoleErrors, pageErrors };
}

// Polls from the test side (the page's own timers may be on a fake clock).
async function until(page, fn, arg, what = 'condition') {
  for (let i = 0; i < 250; i++) {
    if (await page.evaluate(fn, arg)) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail(`timed out waiting for ${what}`);
}

const activeScreenIs = (page, id) => until(page, (i) => document.querySelector('.screen.active')?.id === i, id, `screen ${id}`);
const calls = (page, name) => page.evaluate((n) => window.__standIn.calls.filter((c) => c.name === n), name);

// What a user can see of the screens, dots and buttons.
function readState(page) {
  return page.evaluate(() => {
    const shown = (el) => getComputedStyle(el).display !== 'none';
    const next = document.getElementById('btn-next');
    return {
      screens: [...document.querySelectorAll('.screen')].filter(shown).map((s) => s.id),
      dots: [0, 1, 2].map((i) => document.getElementById('dot-' + i).classList.contains('active')),
      back: shown(document.getElementById('btn-back')),
      next: shown(next) ? { text: next.textContent, enabled: !next.disabled } : null,
    };
  });
}

async function tick(page, ids, checked) {
  for (const id of ids) await page.locator('#chk-' + id).setChecked(checked);
}

describe('screens, dots and buttons', () => {
  test('each step shows one screen, its dots and its buttons', async () => {
    const { page, context, pageErrors } = await openWizard({
      commands: { detect_clients: { defer: true }, install: { defer: true } },
    });
    try {
      const NEXT = (text) => ({ text, enabled: true });
      const expected = {
        loading: { screens: [], dots: [false, false, false], back: false, next: NEXT('Next') },
        welcome: { screens: ['s-welcome'], dots: [true, false, false], back: false, next: NEXT('Next') },
        apps: { screens: ['s-apps'], dots: [true, true, false], back: true, next: NEXT('Install') },
        installing: { screens: ['s-installing'], dots: [false, false, false], back: false, next: null },
        done: { screens: ['s-done'], dots: [true, true, true], back: false, next: NEXT('Finish') },
      };

      assert.deepEqual(await readState(page), expected.loading);
      await page.evaluate(() => window.__standIn.settle('detect_clients', 'resolve',
        [{ id: 'cursor', label: 'Cursor', detected: true, note: null }]));
      await activeScreenIs(page, 's-welcome');
      assert.deepEqual(await readState(page), expected.welcome);
      await page.screenshot({ path: path.join(ARTIFACTS, 'page-welcome.png') });

      await page.click('#btn-next');
      assert.deepEqual(await readState(page), expected.apps);
      await page.screenshot({ path: path.join(ARTIFACTS, 'page-apps.png') });

      await page.click('#btn-next');
      assert.deepEqual(await readState(page), expected.installing);
      await page.evaluate((lines) => window.__standIn.settle('install', 'resolve', lines),
        [...INSTALL_STEPS, warning('Claude Code: could not write file (os error 13)')]);
      await until(page, () => document.querySelectorAll('.log-line').length === 4, undefined, 'log lines');
      assert.deepEqual(await readState(page), expected.installing);
      await page.screenshot({ path: path.join(ARTIFACTS, 'page-installing.png') });

      await activeScreenIs(page, 's-done');
      assert.deepEqual(await readState(page), expected.done);
      await page.screenshot({ path: path.join(ARTIFACTS, 'page-done.png') });

      assert.deepEqual(await calls(page, 'quit'), []);
      await page.click('#btn-next');
      const quits = await calls(page, 'quit');
      assert.equal(quits.length, 1);
      assert.equal(quits[0].argCount, 1, 'quit takes no argument object');
      // quit never answers; the page stays where it was.
      assert.deepEqual(await readState(page), expected.done);

      // Back does nothing outside the apps screen.
      await page.evaluate(() => back());
      assert.deepEqual(await readState(page), expected.done);
      assert.deepEqual(pageErrors, []);
    } finally {
      await context.close();
    }
  });

  test('texts, title and wordmark', async () => {
    const { page, context } = await openWizard();
    try {
      await activeScreenIs(page, 's-welcome');
      const texts = await page.evaluate(() => {
        const t = (sel) => document.querySelector(sel).textContent.replace(/\s+/g, ' ').trim();
        const img = document.getElementById('wordmark');
        return {
          title: document.title,
          lang: document.documentElement.lang,
          welcome: [...document.querySelectorAll('#s-welcome h2, #s-welcome p')].map((e) => e.textContent.replace(/\s+/g, ' ').trim()),
          apps: t('#s-apps h2'),
          intro: t('#apps-detected p'),
          none: [...document.querySelectorAll('#apps-none p')].map((e) => e.textContent.replace(/\s+/g, ' ').trim()),
          installing: t('#s-installing h2'),
          done: [...document.querySelectorAll('#s-done h2, #s-done p, #s-done span, #s-done code, #s-done button')].map((e) => e.textContent.trim()),
          wordmark: { alt: img.alt, w: img.naturalWidth, h: img.naturalHeight, shownWidth: Math.round(img.getBoundingClientRect().width) },
          labelCase: getComputedStyle(document.querySelector('.mcp-label')).textTransform,
        };
      });
      assert.deepEqual(texts, {
        title: 'Orvyne AI Bridge Setup',
        lang: 'en',
        welcome: [
          'Welcome to Orvyne AI Bridge',
          'This connects your AI apps to your Orvyne tab trees.',
          'Your AI assistant will be able access and navigate your tabs, libraries, notes, tags, memos and chronology, all through natural language.',
          'The installer will detect your AI apps, write their MCP config files, and install the Orvyne MCP service to ~/.config/Orvyne/.',
          'By clicking Next, you agree to orvyne.app/terms.',
        ],
        apps: 'Configure AI Apps',
        intro: 'The following apps were detected. Select which to configure:',
        none: [
          'No supported AI apps found on this computer.',
          'Orvyne AI Bridge will still be installed. After setting up a supported app (Claude Code, Claude Desktop, Cursor, Windsurf, Cline, Roo Code, Continue.dev, VS Code, GitHub Copilot CLI, Gemini CLI, Qwen Code, Codex CLI, opencode, Zed or LM Studio), re-run this installer to configure it.',
        ],
        installing: 'Installing…',
        done: [
          'Installation Complete',
          'Orvyne AI Bridge has been installed successfully.',
          'MCP Server URL',
          'http://127.0.0.1:37421/mcp',
          'Restart any configured AI apps to pick up the new settings.',
          "If your AI app doesn't see your Orvyne trees right away, click the Orvyne icon in your browser toolbar to activate the connection.",
          'Open Documentation',
        ],
        wordmark: { alt: 'Orvyne', w: 1200, h: 241, shownWidth: 200 },
        labelCase: 'uppercase',
      });
      const detect = await calls(page, 'detect_clients');
      assert.equal(detect.length, 1);
      assert.equal(detect[0].argCount, 1, 'detect_clients takes no argument object');
    } finally {
      await context.close();
    }
  });
});

describe('apps screen', () => {
  const noneCases = [
    { name: 'nothing detected', detect: { resolve: clientsWith() } },
    { name: 'detection rejected', detect: { reject: 'could not determine home directory' } },
    { name: 'detection answered an empty list', detect: { resolve: [] } },
  ];
  for (const c of noneCases) {
    test(`none-found screen, Install still installs with no ids: ${c.name}`, async () => {
      const { page, context, consoleErrors } = await openWizard({ commands: { detect_clients: c.detect } });
      try {
        await activeScreenIs(page, 's-welcome');
        await page.click('#btn-next');
        const shown = await page.evaluate(() => ({
          detected: getComputedStyle(document.getElementById('apps-detected')).display !== 'none',
          none: getComputedStyle(document.getElementById('apps-none')).display !== 'none',
          rows: document.querySelectorAll('.app-item').length,
        }));
        assert.deepEqual(shown, { detected: false, none: true, rows: 0 });
        if (c.name === 'nothing detected') await page.screenshot({ path: path.join(ARTIFACTS, 'page-apps-none.png') });
        if ('reject' in c.detect) {
          assert.ok(consoleErrors.some((e) => e.includes('detect_clients failed:') && e.includes(c.detect.reject)), consoleErrors.join('\n'));
        }
        await page.click('#btn-next');
        await activeScreenIs(page, 's-done');
        assert.deepEqual((await calls(page, 'install')).map((x) => x.args), [{ selectedIds: [] }]);
      } finally {
        await context.close();
      }
    });
  }

  test('without the window\'s script API the page still walks to the done screen', async () => {
    const { page, context, pageErrors } = await openWizard({ bridge: false });
    try {
      await activeScreenIs(page, 's-welcome');
      await page.click('#btn-next');
      assert.equal(await page.locator('#apps-none').isVisible(), true);
      await page.click('#btn-next');
      await activeScreenIs(page, 's-done');
      const log = await page.locator('#install-log .log-line').allTextContents();
      assert.equal(log.length, 1);
      assert.match(log[0], /^Error: /);
      // The done screen says so and keeps the line.
      assert.equal(await page.locator('#done-lead').textContent(), 'Orvyne AI Bridge could not be installed.');
      assert.deepEqual(await page.locator('#done-log .log-line').allTextContents(), log);
      assert.deepEqual(pageErrors, []);
    } finally {
      await context.close();
    }
  });

  const orderCases = [
    { name: 'all ticked as built', untick: [], tick: [], expected: ['claude-code', 'cursor', 'windsurf', 'roo-code', 'continue'] },
    { name: 'reticked in reverse', untick: ['claude-code', 'cursor', 'windsurf', 'roo-code', 'continue'], tick: ['continue', 'roo-code', 'claude-code'], expected: ['claude-code', 'roo-code', 'continue'] },
    { name: 'reticked shuffled', untick: ['claude-code', 'windsurf', 'continue'], tick: ['continue', 'claude-code'], expected: ['claude-code', 'cursor', 'roo-code', 'continue'] },
    { name: 'all unticked', untick: ['claude-code', 'cursor', 'windsurf', 'roo-code', 'continue'], tick: [], expected: [] },
  ];
  for (const c of orderCases) {
    test(`selectedIds follow the detection order: ${c.name}`, async () => {
      const { page, context } = await openWizard({
        commands: { detect_clients: { resolve: clientsWith('claude-code', 'cursor', 'windsurf', 'roo-code', 'continue') } },
      });
      try {
        await activeScreenIs(page, 's-welcome');
        await page.click('#btn-next');
        await tick(page, c.untick, false);
        await tick(page, c.tick, true);
        await page.click('#btn-next');
        await activeScreenIs(page, 's-done');
        assert.deepEqual((await calls(page, 'install')).map((x) => x.args), [{ selectedIds: c.expected }]);
      } finally {
        await context.close();
      }
    });
  }

  test('a click on the row text toggles its box', async () => {
    const { page, context } = await openWizard();
    try {
      await activeScreenIs(page, 's-welcome');
      await page.click('#btn-next');
      const row = page.locator('.app-item', { hasText: 'Cursor' });
      await row.locator('.app-name').click();
      assert.equal(await page.locator('#chk-cursor').isChecked(), false);
      await row.locator('.app-name').click();
      assert.equal(await page.locator('#chk-cursor').isChecked(), true);
    } finally {
      await context.close();
    }
  });

  const rowCases = [
    {
      name: 'catalogue with some detected',
      clients: clientsWith('claude-desktop', 'cline'),
      rows: [
        { box: 'chk-claude-desktop', checked: true, name: 'Claude Desktop', note: null },
        { box: 'chk-cline', checked: true, name: 'Cline (VS Code extension)', note: null },
      ],
    },
    {
      name: 'note under a detected client',
      clients: clientsWith('cursor', 'continue'),
      rows: [
        { box: 'chk-cursor', checked: true, name: 'Cursor', note: null },
        { box: 'chk-continue', checked: true, name: 'Continue.dev', note: 'HTTP transport requires Continue.dev v0.9.210+' },
      ],
    },
    {
      name: 'empty note and notes on undetected clients',
      clients: [
        { id: 'a', label: 'A', detected: true, note: '' },
        { id: 'b', label: 'B', detected: false, note: 'hidden note' },
        { id: 'c', label: 'C', detected: true, note: 'shown note' },
      ],
      rows: [
        { box: 'chk-a', checked: true, name: 'A', note: null },
        { box: 'chk-c', checked: true, name: 'C', note: 'shown note' },
      ],
    },
  ];
  for (const c of rowCases) {
    test(`one row per detected client, note only where given: ${c.name}`, async () => {
      const { page, context } = await openWizard({ commands: { detect_clients: { resolve: c.clients } } });
      try {
        await activeScreenIs(page, 's-welcome');
        await page.click('#btn-next');
        const rows = await page.evaluate(() => [...document.querySelectorAll('#app-list > .app-item')].map((r) => ({
          box: r.querySelector('input[type=checkbox]').id,
          checked: r.querySelector('input[type=checkbox]').checked,
          name: r.querySelector('.app-body > .app-name').textContent,
          note: r.querySelector('.app-body > .app-note')?.textContent ?? null,
        })));
        assert.deepEqual(rows, c.rows);
        await page.click('#btn-next');
        await activeScreenIs(page, 's-done');
        const detectedIds = c.clients.filter((x) => x.detected).map((x) => x.id);
        assert.deepEqual((await calls(page, 'install'))[0].args, { selectedIds: detectedIds });
      } finally {
        await context.close();
      }
    });
  }

  // Fifteen rows do not fit in the 700 x 520 window: the list scrolls by
  // itself while the heading and the buttons stay where they are, and every
  // row can be reached and unticked.
  test('fifteen detected clients: the list scrolls inside the window', async () => {
    const { page, context } = await openWizard({ commands: { detect_clients: { resolve: clientsWith(...ALL_IDS) } } });
    try {
      await activeScreenIs(page, 's-welcome');
      await page.click('#btn-next');
      await activeScreenIs(page, 's-apps');
      assert.equal(await page.locator('#app-list > .app-item').count(), 15);
      const layout = () => page.evaluate(() => {
        const box = (sel) => document.querySelector(sel).getBoundingClientRect();
        const list = document.getElementById('app-list');
        const main = document.querySelector('main');
        return {
          page: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
          mainScrolls: main.scrollHeight > main.clientHeight,
          listScrolls: list.scrollHeight > list.clientHeight,
          listTop: list.scrollTop,
          heading: box('#s-apps h2').top,
          next: box('#btn-next').bottom,
          listBottom: box('#app-list').bottom,
          footerTop: box('footer').top,
        };
      });
      const first = await layout();
      assert.deepEqual(first.page, [700, 520]);
      assert.equal(first.mainScrolls, false);
      assert.equal(first.listScrolls, true);
      assert.ok(first.next <= 520, `Next at ${first.next}`);
      assert.ok(first.listBottom <= first.footerTop, `list ends at ${first.listBottom}, footer at ${first.footerTop}`);
      await page.screenshot({ path: path.join(ARTIFACTS, 'page-apps-fifteen.png') });

      // The last row scrolled to and unticked; the heading did not move.
      const last = page.locator('.app-item', { hasText: 'LM Studio' });
      await last.scrollIntoViewIfNeeded();
      await last.locator('.app-name').click();
      const scrolled = await layout();
      assert.ok(scrolled.listTop > 0);
      assert.equal(scrolled.heading, first.heading);
      assert.deepEqual(scrolled.page, [700, 520]);
      await page.screenshot({ path: path.join(ARTIFACTS, 'page-apps-fifteen-scrolled.png') });
      await page.click('#btn-next');
      await activeScreenIs(page, 's-done');
      assert.deepEqual((await calls(page, 'install'))[0].args.selectedIds, ALL_IDS.filter((id) => id !== 'lm-studio'));
    } finally {
      await context.close();
    }
  });

  test('Back and Next keep the ticks and add no rows', async () => {
    const { page, context } = await openWizard({ commands: { detect_clients: { resolve: clientsWith(...ALL_IDS) } } });
    try {
      await activeScreenIs(page, 's-welcome');
      await page.click('#btn-next');
      await tick(page, ['claude-desktop', 'windsurf'], false);
      const snapshot = () => page.evaluate(() => [...document.querySelectorAll('.app-item input')].map((b) => [b.id, b.checked]));
      const before = await snapshot();
      for (let i = 0; i < 3; i++) {
        await page.click('#btn-back');
        await activeScreenIs(page, 's-welcome');
        await page.click('#btn-next');
        await activeScreenIs(page, 's-apps');
      }
      assert.deepEqual(await snapshot(), before);
      assert.equal(before.length, 15);
      await page.click('#btn-next');
      await activeScreenIs(page, 's-done');
      assert.deepEqual((await calls(page, 'install'))[0].args.selectedIds,
        ALL_IDS.filter((id) => id !== 'claude-desktop' && id !== 'windsurf'));
    } finally {
      await context.close();
    }
  });

  test('Next before the detection answer shows the apps screen, the answer brings back the welcome screen', async () => {
    const { page, context } = await openWizard({ commands: { detect_clients: { defer: true } } });
    try {
      await page.waitForSelector('#btn-next');
      await page.click('#btn-next');
      await activeScreenIs(page, 's-apps');
      await page.evaluate((list) => window.__standIn.settle('detect_clients', 'resolve', list), clientsWith('cursor'));
      await activeScreenIs(page, 's-welcome');
      assert.deepEqual((await readState(page)).dots, [true, false, false]);
      await page.click('#btn-next');
      assert.equal(await page.locator('.app-item').count(), 1);
      assert.equal(await page.locator('#chk-cursor').isChecked(), true);
    } finally {
      await context.close();
    }
  });
});

describe('install log and done screen', () => {
  const SUB = 'rgb(136, 136, 136)';
  const logCases = [
    {
      name: 'success lines',
      // A bare string is shown as it is: the mark comes from the outcome,
      // never from the text.
      install: { resolve: [...INSTALL_STEPS, warning('Native host skipped: permission denied (os error 13)'), warning('Cursor: invalid JSON'), 'plain line', ' ✓ not first', '⚠  a bare string'] },
      lines: [
        ['✓  Installed Orvyne MCP service', 'log-line success', 'rgb(87, 181, 122)'],
        ['✓  Registered Chrome native messaging host', 'log-line success', 'rgb(87, 181, 122)'],
        ['✓  Configured Cursor', 'log-line success', 'rgb(87, 181, 122)'],
        ['⚠  Native host skipped: permission denied (os error 13)', 'log-line warn', 'rgb(212, 149, 58)'],
        ['⚠  Cursor: invalid JSON', 'log-line warn', 'rgb(212, 149, 58)'],
        ['plain line', 'log-line', SUB],
        [' ✓ not first', 'log-line', SUB],
        ['⚠  a bare string', 'log-line', SUB],
      ],
      title: 'Installation Complete',
      lead: 'Orvyne AI Bridge has been installed with warnings.',
      kept: true,
    },
    {
      name: 'one warning among successes',
      install: { resolve: [...INSTALL_STEPS, done('Configured Claude Desktop'), warning('Claude Desktop packaged app: Access is denied. (os error 5)')] },
      lines: [
        ['✓  Installed Orvyne MCP service', 'log-line success', 'rgb(87, 181, 122)'],
        ['✓  Registered Chrome native messaging host', 'log-line success', 'rgb(87, 181, 122)'],
        ['✓  Configured Cursor', 'log-line success', 'rgb(87, 181, 122)'],
        ['✓  Configured Claude Desktop', 'log-line success', 'rgb(87, 181, 122)'],
        ['⚠  Claude Desktop packaged app: Access is denied. (os error 5)', 'log-line warn', 'rgb(212, 149, 58)'],
      ],
      title: 'Installation Complete',
      lead: 'Orvyne AI Bridge has been installed with warnings.',
      kept: true,
    },
    {
      name: 'rejection',
      install: { reject: 'could not create service folder: Permission denied (os error 13)' },
      lines: [['Error: could not create service folder: Permission denied (os error 13)', 'log-line', SUB]],
      title: 'Installation Failed',
      lead: 'Orvyne AI Bridge could not be installed.',
      kept: true,
    },
    {
      name: 'only successes',
      install: { resolve: INSTALL_STEPS },
      lines: INSTALL_LINES.map((t) => [t, 'log-line success', 'rgb(87, 181, 122)']),
      title: 'Installation Complete',
      lead: 'Orvyne AI Bridge has been installed successfully.',
      kept: false,
    },
    {
      name: 'no lines', install: { resolve: [] }, lines: [],
      title: 'Installation Complete', lead: 'Orvyne AI Bridge has been installed successfully.', kept: false,
    },
  ];
  for (const c of logCases) {
    test(`log lines, then the done screen 900 ms after the call settles: ${c.name}`, async () => {
      const { page, context } = await openWizard({ clock: true, commands: { install: { defer: true } } });
      try {
        await activeScreenIs(page, 's-welcome');
        await page.click('#btn-next');
        await page.click('#btn-next');
        await activeScreenIs(page, 's-installing');
        // Nothing is shown while the call runs.
        assert.equal(await page.locator('.log-line').count(), 0);
        await page.evaluate(([outcome, value]) => window.__standIn.settle('install', outcome, value),
          'resolve' in c.install ? ['resolve', c.install.resolve] : ['reject', c.install.reject]);
        await until(page, (n) => document.querySelectorAll('.log-line').length === n && window.__standIn.calls.length >= 2, c.lines.length, 'log lines');
        const shown = await page.evaluate(() => [...document.querySelectorAll('#install-log > div')].map((d) => [d.textContent, d.className, getComputedStyle(d).color]));
        assert.deepEqual(shown, c.lines);
        await page.clock.runFor(899);
        assert.deepEqual((await readState(page)).screens, ['s-installing']);
        await page.clock.runFor(1);
        await activeScreenIs(page, 's-done');
        assert.equal(await page.locator('#s-done h2').textContent(), c.title);
        assert.equal(await page.locator('#s-done p.lead').textContent(), c.lead);
        // A run that went wrong keeps its lines readable on the done screen.
        const kept = await page.evaluate(() => {
          const box = document.getElementById('done-log');
          return {
            visible: box.getBoundingClientRect().height > 0,
            lines: [...box.children].map((d) => [d.textContent, d.className, getComputedStyle(d).color]),
          };
        });
        assert.deepEqual(kept, c.kept ? { visible: true, lines: c.lines } : { visible: false, lines: [] });
      } finally {
        await context.close();
      }
    });
  }
});

describe('links and settings', () => {
  const cases = [
    { name: 'built-in addresses', config: undefined, terms: 'https://orvyne.app/terms', docs: 'https://orvyne.app/docs/ai-connect', text: 'orvyne.app/terms' },
    {
      name: 'addresses from the window',
      config: { termsUrl: 'https://example.test/legal/terms?x=1&y=2', docsUrl: 'http://docs.example.test/guide' },
      terms: 'https://example.test/legal/terms?x=1&y=2', docs: 'http://docs.example.test/guide', text: 'example.test/legal/terms?x=1&y=2',
    },
    { name: 'empty or wrong-typed settings', config: { termsUrl: '', docsUrl: 42 }, terms: 'https://orvyne.app/terms', docs: 'https://orvyne.app/docs/ai-connect', text: 'orvyne.app/terms' },
  ];
  for (const c of cases) {
    test(`terms link and documentation button open their pages: ${c.name}`, async () => {
      const { page, context } = await openWizard({ config: c.config, commands: { install: { resolve: [] } } });
      try {
        await activeScreenIs(page, 's-welcome');
        assert.equal(await page.locator('#terms-link').textContent(), c.text);
        await page.click('#terms-link');
        const url = page.url();
        await page.click('#btn-next');
        await page.click('#btn-next');
        await activeScreenIs(page, 's-done');
        await page.click('.docs-btn');
        await until(page, () => window.__standIn.calls.filter((x) => x.name === 'open_url').length === 2, undefined, 'open_url calls');
        assert.deepEqual((await calls(page, 'open_url')).map((x) => x.args), [{ url: c.terms }, { url: c.docs }]);
        assert.equal(url, baseUrl, 'the link does not navigate the page');
      } finally {
        await context.close();
      }
    });
  }

  test('a refused link changes nothing on the page', async () => {
    const { page, context, consoleErrors, pageErrors } = await openWizard({ commands: { open_url: { reject: 'no browser' } } });
    try {
      await activeScreenIs(page, 's-welcome');
      const before = await readState(page);
      await page.click('#terms-link');
      await until(page, () => window.__standIn.calls.some((x) => x.name === 'open_url'), undefined, 'open_url call');
      await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(await readState(page), before);
      assert.ok(consoleErrors.some((e) => e.includes('no browser')), consoleErrors.join('\n'));
      assert.deepEqual(pageErrors, []);
    } finally {
      await context.close();
    }
  });
});

describe('platform and text handling', () => {
  const pathCases = [
    { os: 'linux', expected: '~/.config/Orvyne/' },
    { os: 'mac', expected: '~/Library/Application Support/Orvyne/' },
    { os: 'windows', expected: '%APPDATA%\\Orvyne\\' },
  ];
  for (const c of pathCases) {
    test(`install path for a ${c.os} user agent`, async () => {
      const { page, context } = await openWizard({ userAgent: UA[c.os] });
      try {
        await activeScreenIs(page, 's-welcome');
        assert.equal(await page.locator('#install-path').textContent(), c.expected);
      } finally {
        await context.close();
      }
    });
  }

  test('no text can be selected with the mouse', async () => {
    const { page, context } = await openWizard({ commands: { install: { resolve: INSTALL_STEPS } } });
    try {
      await activeScreenIs(page, 's-welcome');
      const selection = () => page.evaluate(() => window.getSelection().toString());
      const dragAcross = async (selector) => {
        const box = await page.locator(selector).first().boundingBox();
        await page.mouse.move(box.x + 2, box.y + box.height / 2);
        await page.mouse.down();
        await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2, { steps: 8 });
        await page.mouse.up();
      };
      await page.locator('#s-welcome p.lead').click({ clickCount: 3 });
      assert.equal(await selection(), '');
      await dragAcross('#s-welcome h2');
      assert.equal(await selection(), '');
      await page.click('#btn-next');
      await page.click('#btn-next');
      await activeScreenIs(page, 's-done');
      await page.locator('.mcp-url').click({ clickCount: 3 });
      assert.equal(await selection(), '');
      await dragAcross('.mcp-url');
      assert.equal(await selection(), '');
    } finally {
      await context.close();
    }
  });

  test('markup in a label, a note, a log line or an error is shown as text', async () => {
    const evil = '<img src=x onerror="window.__ran=1"><b>bold</b>';
    const clients = [
      { id: 'x', label: 'Label ' + evil, detected: true, note: 'Note ' + evil },
    ];
    for (const install of [{ resolve: [done(evil)] }, { reject: evil }]) {
      const { page, context } = await openWizard({ commands: { detect_clients: { resolve: clients }, install } });
      try {
        await activeScreenIs(page, 's-welcome');
        await page.click('#btn-next');
        const row = await page.evaluate(() => ({
          name: document.querySelector('.app-name').textContent,
          note: document.querySelector('.app-note').textContent,
          elements: document.querySelectorAll('.app-item img, .app-item b').length,
        }));
        assert.deepEqual(row, { name: 'Label ' + evil, note: 'Note ' + evil, elements: 0 });
        await page.click('#btn-next');
        await activeScreenIs(page, 's-done');
        const log = await page.evaluate(() => ({
          text: document.querySelector('.log-line').textContent,
          elements: document.querySelectorAll('#install-log img, #install-log b').length,
          ran: window.__ran === 1,
        }));
        assert.deepEqual(log, { text: 'resolve' in install ? '✓  ' + evil : 'Error: ' + evil, elements: 0, ran: false });
      } finally {
        await context.close();
      }
    }
  });
});

describe('wordmark animation', () => {
  test('glow ramps, the dot sweeps, the glow fades and the cycle repeats', async () => {
    const { page, context } = await openWizard({ clock: true });
    try {
      await activeScreenIs(page, 's-welcome');
      const look = () => page.evaluate(() => {
        const wm = document.getElementById('wordmark');
        const dot = document.getElementById('streak-dot');
        const anims = dot.getAnimations().map((a) => ({ duration: a.effect.getTiming().duration, easing: a.effect.getTiming().easing, fill: a.effect.getTiming().fill, frames: a.effect.getKeyframes().map((k) => [k.offset, k.opacity, k.transform]) }));
        return { filter: wm.style.filter, duration: wm.style.transitionDuration, line: document.getElementById('streak-line').style.opacity, anims };
      });
      const FULL = 'drop-shadow(rgba(165, 44, 221, 0.9) 0px 0px 4px) drop-shadow(rgba(165, 44, 221, 0.8) 0px 0px 12px) drop-shadow(rgba(165, 44, 221, 0.65) 0px 0px 24px) drop-shadow(rgba(165, 44, 221, 0.45) 0px 0px 40px)';
      const OFF = 'drop-shadow(rgba(165, 44, 221, 0) 0px 0px 0px)';

      assert.deepEqual(await look(), { filter: '', duration: '', line: '', anims: [] });
      await page.clock.runFor(1000);
      assert.deepEqual(await look(), { filter: FULL, duration: '10400ms', line: '', anims: [] });
      await page.clock.runFor(6399);
      assert.equal((await look()).line, '');
      await page.clock.runFor(1);
      const sweeping = await look();
      assert.equal(sweeping.line, '1');
      assert.deepEqual(sweeping.anims, [{
        duration: 820,
        easing: 'cubic-bezier(0.45, 0, 0.95, 0.35)',
        fill: 'none',
        frames: [
          [0, '0', 'translate(-115%, -50%) scale(1)'],
          [0.1, '1', 'translate(-115%, -50%) scale(1)'],
          [0.82, '1', 'translate(218px, -50%) scale(1)'],
          [0.92, '1', 'translate(224px, -50%) scale(2.8)'],
          [1, '0', 'translate(224px, -50%) scale(7)'],
        ],
      }]);
      // The sweep runs on the animation timeline, not on timers: wait for it.
      await until(page, () => document.getElementById('streak-line').style.opacity === '0', undefined, 'end of the sweep');
      assert.deepEqual(await look(), { filter: OFF, duration: '1300ms', line: '0', anims: [] });
      await page.clock.runFor(1300 + 999);
      assert.equal((await look()).filter, OFF);
      await page.clock.runFor(1);
      assert.deepEqual(await look(), { filter: FULL, duration: '10400ms', line: '0', anims: [] });
    } finally {
      await context.close();
    }
  });
});
