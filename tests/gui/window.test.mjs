// The setup wizard's real window, driven like a user would drive it: under an
// X server (./run runs this folder inside xvfb-run) with a window manager, a
// temporary home and application-data folder, mouse clicks on the buttons.
// Screenshots of each screen land in tests/artifacts/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { geometry, hasCommand, tool, waitFor } from './x11.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = process.env.ORVYNE_BUILD_DIR ?? join(root, 'build');
const setup = join(buildDir, 'installer/orvyne-setup');
const artifacts = join(root, 'tests/artifacts');
const TITLE = 'Orvyne AI Bridge Setup';
const WIDTH = 700;
const HEIGHT = 520;
// The footer's primary button (Next, Install, Finish): the footer is 62 px
// high with 44 px side padding and the button sits at its right end.
const PRIMARY_BUTTON = { x: WIDTH - 44 - 20, y: HEIGHT - 31 };

const withDisplay = { skip: process.env.DISPLAY ? false : 'needs an X display (run under xvfb-run)' };

let scratch;
let wmClose;
let windowManager;

before(() => {
  assert.ok(existsSync(setup), `${setup} is not built`);
  scratch = mkdtempSync(join(tmpdir(), 'orvyne-gui-'));
  mkdirSync(artifacts, { recursive: true });
  if (!process.env.DISPLAY) return;
  // xdotool can only destroy or kill a window; a user's close button sends
  // WM_DELETE_WINDOW, so a tiny helper does that.
  wmClose = join(scratch, 'wm_close');
  tool('cc', ['-O1', '-o', wmClose, join(root, 'tests/gui/wm_close.c'), '-lX11']);
  // A window manager makes the size hints count, as on a desktop.
  if (hasCommand('openbox')) {
    windowManager = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  }
});

after(() => {
  if (windowManager) windowManager.kill();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// A fresh user: home, application data, XDG folders, all under one temp dir.
function makeUser(name) {
  const base = join(scratch, name);
  const user = {
    base,
    home: join(base, 'home'),
    appData: join(base, 'appdata'),
    localAppData: join(base, 'localappdata'),
    configHome: join(base, 'home/.config'),
    dataHome: join(base, 'home/.local/share'),
    cacheHome: join(base, 'cache'),
    runtimeDir: join(base, 'runtime'),
  };
  for (const dir of Object.values(user)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  return user;
}

function userEnv(user, extra = {}) {
  const env = {
    PATH: process.env.PATH,
    HOME: user.home,
    APPDATA: user.appData,
    LOCALAPPDATA: user.localAppData,
    XDG_CONFIG_HOME: user.configHome,
    XDG_DATA_HOME: user.dataHome,
    XDG_CACHE_HOME: user.cacheHome,
    XDG_RUNTIME_DIR: user.runtimeDir,
    LANG: 'C.UTF-8',
    NO_AT_BRIDGE: '1',
    ...extra,
  };
  if (process.env.DISPLAY && !('DISPLAY' in extra)) env.DISPLAY = process.env.DISPLAY;
  if (process.env.XAUTHORITY) env.XAUTHORITY = process.env.XAUTHORITY;
  for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
  return env;
}

function listFiles(dir) {
  const out = [];
  const walk = (d) => {
    for (const entry of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, entry.name);
      if (entry.isDirectory()) walk(p);
      else out.push(relative(dir, p));
    }
  };
  if (existsSync(dir)) walk(dir);
  return out.sort();
}

function startSetup(user) {
  const child = spawn(setup, [], { env: userEnv(user), stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, stdout: '', stderr: '', exit: null };
  child.stdout.on('data', (d) => (run.stdout += d));
  child.stderr.on('data', (d) => (run.stderr += d));
  run.exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      run.exit = { code, signal };
      resolve(run.exit);
    });
  });
  return run;
}

async function exitOf(run, what, tries = 80) {
  await waitFor(what, () => run.exit !== null, { tries });
  return run.exit;
}

function stop(run) {
  if (run.exit === null) run.child.kill('SIGKILL');
}

// The top-level window of our process with the wizard's title.
async function findWindow(run) {
  return waitFor('the wizard window', () => {
    if (run.exit !== null) assert.fail(`installer ended early: ${JSON.stringify(run.exit)}\n${run.stderr}`);
    const r = spawnSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(run.child.pid), '--name', `^${TITLE}$`], {
      encoding: 'utf8',
    });
    const ids = r.stdout.split('\n').filter(Boolean);
    return ids.length ? ids[0] : null;
  });
}

function screenshot(name) {
  tool('import', ['-window', 'root', join(artifacts, `gui-${name}.png`)]);
}

// The window's pixels in a page rectangle, as raw RGB bytes.
function grab(win, { x, y, width, height }) {
  const full = execFileSync('import', ['-window', win, '-depth', '8', 'rgb:-'], { maxBuffer: 64 * 1024 * 1024 });
  const { width: w } = geometry(win);
  const rows = [];
  for (let row = y; row < y + height; row++) rows.push(full.subarray((row * w + x) * 3, (row * w + x + width) * 3));
  return Buffer.concat(rows);
}

// Fails with both pictures saved when the page's layout changed. Colours
// may drift a shade (the wordmark's glow tints the page); a zoom moves text
// and changes pixels far beyond that.
function changedPixels(before, now) {
  let moved = 0;
  for (let i = 0; i < before.length; i += 3) {
    const d = Math.max(...[0, 1, 2].map((c) => Math.abs(before[i + c] - now[i + c])));
    if (d > 24) moved++;
  }
  return moved;
}

function assertSamePixels(before, now, rect, what) {
  const moved = changedPixels(before, now);
  if (moved === 0) return;
  const size = `${rect.width}x${rect.height}`;
  for (const [name, bytes] of [['before', before], ['after', now]]) {
    execFileSync('convert', ['-size', size, '-depth', '8', 'rgb:-', join(artifacts, `gui-${what}-${name}.png`)], {
      input: bytes,
    });
  }
  assert.fail(`${what}: ${moved} pixels changed (see tests/artifacts/gui-${what}-*.png)`);
}

function click(win, { x, y }) {
  tool('xdotool', ['mousemove', '--window', win, String(x), String(y)]);
  tool('xdotool', ['click', '1']);
}

// The screen's body, below the wordmark and above the footer.
const BODY = { x: 40, y: 140, width: 620, height: 300 };

// Clicks the footer's primary button and waits until the screen shows
// something else, then lets it settle for the screenshot.
async function pressPrimary(win) {
  const before = grab(win, BODY);
  click(win, PRIMARY_BUTTON);
  await waitFor('the next screen', () => changedPixels(before, grab(win, BODY)) > 200, { tries: 80 });
  await sleep(300);
}

// The page asks for the client list once it has loaded; the welcome screen
// is drawn when the answer is in. Wait until the window's pixels settle on
// something other than the empty background.
async function waitForPage(win) {
  const body = { x: 40, y: 140, width: 500, height: 180 };
  await waitFor('the welcome screen', () => {
    const pixels = grab(win, body);
    return new Set(pixels).size > 8;
  });
  await sleep(500);
}

// Orange pixels in a grabbed rectangle: the page draws warning lines in
// orange and nothing else in that hue (thin text is mostly blended with the
// background, so the hue counts, not the exact colour).
function orangePixels(pixels) {
  let n = 0;
  for (let i = 0; i < pixels.length; i += 3) {
    const [r, g, b] = [pixels[i], pixels[i + 1], pixels[i + 2]];
    if (r > 100 && r - g > 35 && g - b > 35) n++;
  }
  return n;
}

// The done screen is the only one after the welcome screen with the primary
// button again (Finish); the installing screen has none.
async function waitForDoneScreen(win) {
  const button = { x: PRIMARY_BUTTON.x - 20, y: PRIMARY_BUTTON.y - 8, width: 40, height: 16 };
  await waitFor('the done screen', () => new Set(grab(win, button)).size > 8);
  await sleep(300);
}

function readJson(path) {
  return JSON.parse(readFileSync(path, 'utf8'));
}

test('without a display the installer exits 101 with one line on standard error', () => {
  const cases = [
    { name: 'none', env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined } },
    { name: 'unreachable X', env: { DISPLAY: ':4711', WAYLAND_DISPLAY: undefined } },
    { name: 'unreachable Wayland', env: { DISPLAY: undefined, WAYLAND_DISPLAY: 'orvyne-no-such-socket' } },
  ];
  for (const c of cases) {
    const user = makeUser(`no-display-${cases.indexOf(c)}`);
    const r = spawnSync(setup, [], { env: userEnv(user, c.env), encoding: 'utf8', timeout: 60000 });
    assert.equal(r.status, 101, `${c.name}: ${r.stderr}`);
    assert.match(r.stderr, /^error while running Orvyne installer: .+\n$/, c.name);
    assert.equal(r.stdout, '', c.name);
    assert.deepEqual([...listFiles(user.home), ...listFiles(user.appData)], [], c.name);
  }
});

test('the window opens centred at 700 x 520, does not resize and closing it writes nothing', withDisplay, async () => {
  const user = makeUser('close');
  mkdirSync(join(user.home, '.cursor'));
  const before = [...listFiles(user.home), ...listFiles(user.appData)];
  const run = startSetup(user);
  try {
    const win = await findWindow(run);
    await waitForPage(win);

    const g = geometry(win);
    assert.deepEqual([g.width, g.height], [WIDTH, HEIGHT]);
    const screen = /(\d+)x(\d+)/.exec(tool('xdotool', ['getdisplaygeometry']).replace(' ', 'x'));
    const [sw, sh] = [Number(screen[1]), Number(screen[2])];
    // Centred, give or take the window manager's frame.
    assert.ok(Math.abs(g.x + WIDTH / 2 - sw / 2) <= 40, `x ${g.x} on a ${sw} wide screen`);
    assert.ok(Math.abs(g.y + HEIGHT / 2 - sh / 2) <= 40, `y ${g.y} on a ${sh} high screen`);

    // A window manager reads these to refuse a border drag.
    const hints = tool('xprop', ['-id', win, 'WM_NORMAL_HINTS']);
    assert.match(hints, /minimum size: 700 by 520/);
    assert.match(hints, /maximum size: 700 by 520/);
    if (windowManager) {
      tool('xdotool', ['windowsize', win, '900', '700']);
      await sleep(500);
      const after = geometry(win);
      assert.deepEqual([after.width, after.height], [WIDTH, HEIGHT]);
    }
    screenshot('1-welcome');

    // Ctrl with plus, minus or 0 and Ctrl with the wheel leave the page's
    // scale alone.
    // Below the wordmark, whose glow animates.
    const text = { x: 40, y: 140, width: 620, height: 190 };
    const still = grab(win, text);
    // Real input (XTEST) to the focused window: GTK and WebKit may ignore
    // events sent straight to a window.
    tool('xdotool', ['windowfocus', '--sync', win]);
    tool('xdotool', ['mousemove', '--window', win, '300', '250']);
    tool('xdotool', ['key', 'ctrl+plus', 'ctrl+equal', 'ctrl+KP_Add']);
    tool('xdotool', ['keydown', 'ctrl', 'click', '4', 'click', '4', 'keyup', 'ctrl']);
    await sleep(700);
    assertSamePixels(still, grab(win, text), text, 'zoom-in');
    tool('xdotool', ['key', 'ctrl+minus', 'ctrl+0', 'ctrl+KP_Subtract']);
    tool('xdotool', ['keydown', 'ctrl', 'click', '5', 'keyup', 'ctrl']);
    await sleep(700);
    assertSamePixels(still, grab(win, text), text, 'zoom-out');

    tool(wmClose, [win]);
    const exit = await exitOf(run, 'the installer to end after closing');
    assert.deepEqual(exit, { code: 0, signal: null }, run.stderr);
  } finally {
    stop(run);
  }
  const afterFiles = [...listFiles(user.home), ...listFiles(user.appData)];
  assert.deepEqual(afterFiles, before, 'closing on the welcome screen wrote files');
  assert.ok(!existsSync(join(user.appData, 'Orvyne')));
});

test('Next, Install and Finish install the service, the host and the detected clients', withDisplay, async () => {
  const user = makeUser('install');
  mkdirSync(join(user.home, '.cursor'));
  mkdirSync(join(user.home, '.codeium', 'windsurf'), { recursive: true });
  const run = startSetup(user);
  try {
    const win = await findWindow(run);
    await waitForPage(win);

    await pressPrimary(win); // Next
    screenshot('2-apps');

    await pressPrimary(win); // Install
    screenshot('3-installing');

    const service = join(user.appData, 'Orvyne', 'orvyne-mcp-service');
    const manifest = join(user.appData, 'Orvyne', 'orvyne-native-host.json');
    const chromeHost = join(user.configHome, 'google-chrome', 'NativeMessagingHosts', 'com.orvyne.mcp.json');
    const cursor = join(user.home, '.cursor', 'mcp.json');
    const windsurf = join(user.home, '.codeium', 'windsurf', 'mcp_config.json');
    await waitFor('the installed files', () => [service, manifest, chromeHost, cursor, windsurf].every(existsSync));
    // The page shows the done screen 900 ms after the install answer.
    await waitForDoneScreen(win);
    screenshot('4-done');
    assert.equal(orangePixels(grab(win, BODY)), 0, 'a clean run shows no warning on the done screen');

    assert.ok(statSync(service).size > 0);
    assert.ok(statSync(service).mode & 0o100, 'the service is executable');
    assert.equal(readJson(manifest).name, 'com.orvyne.mcp');
    assert.equal(readJson(chromeHost).name, 'com.orvyne.mcp');
    assert.equal(readJson(cursor).mcpServers.orvyne.url, 'http://127.0.0.1:37421/mcp');
    assert.ok(readJson(windsurf).mcpServers.orvyne, 'windsurf configured');
    // Clients that are not installed are left alone.
    assert.ok(!existsSync(join(user.home, '.claude')));
    assert.ok(!existsSync(join(user.home, '.continue')));

    // Finish ends the process at once with 0. A click that lands before the
    // done screen is drawn hits no button, so try again until it counts.
    for (let i = 0; i < 10 && run.exit === null; i++) {
      click(win, PRIMARY_BUTTON);
      await waitFor('Finish', () => run.exit !== null, { tries: 8 }).catch(() => {});
    }
    const exit = await exitOf(run, 'the installer to end after Finish', 4);
    assert.deepEqual(exit, { code: 0, signal: null }, run.stderr);
  } finally {
    stop(run);
  }
});

test('a run with a warning says so on the done screen and keeps the warning in sight', withDisplay, async () => {
  const user = makeUser('warned');
  // Claude Desktop, traditional and packaged; the packaged copy cannot be
  // written (a folder stands where its file goes).
  mkdirSync(join(user.appData, 'Claude'));
  const packaged = join(user.localAppData, 'Packages', 'Claude_pzs8', 'LocalCache', 'Roaming', 'Claude');
  mkdirSync(join(packaged, 'claude_desktop_config.json'), { recursive: true });
  const run = startSetup(user);
  try {
    const win = await findWindow(run);
    await waitForPage(win);
    await pressPrimary(win); // Next
    await pressPrimary(win); // Install
    const traditional = join(user.appData, 'Claude', 'claude_desktop_config.json');
    await waitFor('the traditional file', () => existsSync(traditional));
    await waitForDoneScreen(win);
    screenshot('4-done-warned');
    assert.ok(orangePixels(grab(win, BODY)) > 200, 'the warning line stays visible on the done screen');
    assert.ok(readJson(traditional).mcpServers.orvyne.command.endsWith('orvyne-mcp-service'));
    assert.ok(statSync(join(packaged, 'claude_desktop_config.json')).isDirectory());
  } finally {
    stop(run);
  }
});

test('a web view that dies leaves no empty window: the installer ends with 101', withDisplay, async () => {
  const user = makeUser('crash');
  const run = startSetup(user);
  try {
    const win = await findWindow(run);
    await waitForPage(win);
    const pid = run.child.pid;
    const children = readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ').filter(Boolean);
    const web = children.find((c) => readFileSync(`/proc/${c}/comm`, 'utf8').startsWith('WebKitWebProces'));
    assert.ok(web, `no web process among ${children}`);
    process.kill(Number(web), 'SIGKILL');
    const exit = await exitOf(run, 'the installer to end after its web view died');
    assert.deepEqual(exit, { code: 101, signal: null });
    assert.match(run.stderr, /error while running Orvyne installer: the web view crashed\n/);
  } finally {
    stop(run);
  }
});
