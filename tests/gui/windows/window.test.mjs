// The setup wizard's Windows window under Wine, in a real X server (./run
// runs this folder inside xvfb-run). No WebView2 runtime runs under Wine, so
// the window runs against the fake environment of the window's unit tests
// (fake_webview_window.exe), and the real lookup is shown failing as a
// person would see it: one dialog, then exit 101. Screenshots land in
// tests/artifacts/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { geometry, hasCommand, tool, waitFor } from '../x11.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '../../..');
const winBuild = process.env.ORVYNE_WINDOWS_BUILD_DIR ?? join(root, 'build-windows');
const fakeWindow = join(winBuild, 'tests/unit/fake_webview_window.exe');
const setupExe = join(winBuild, 'installer/orvyne-setup.exe');
const artifacts = join(root, 'tests/artifacts');
const TITLE = 'Orvyne AI Bridge Setup';

const skip = !process.env.DISPLAY
  ? 'needs an X display (run under xvfb-run)'
  : !hasCommand('wine')
    ? 'needs wine'
    : !existsSync(fakeWindow)
      ? `${fakeWindow} is not built (./run build-windows)`
      : false;

let scratch;
let wineEnv;
let wmClose;

before(() => {
  if (skip) return;
  scratch = mkdtempSync(join(tmpdir(), 'orvyne-wine-gui-'));
  mkdirSync(artifacts, { recursive: true });
  wineEnv = { ...process.env, WINEPREFIX: join(scratch, 'prefix'), WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' };
  // Our own prefix and server, started before any test so that no helper of
  // Wine's holds a test's pipes. Wine draws the frames itself, as Windows
  // does, instead of leaving them to a window manager.
  mkdirSync(wineEnv.WINEPREFIX);
  const quiet = { env: wineEnv, stdio: 'ignore' };
  tool('wineserver', ['-p'], quiet);
  tool('wine', ['wineboot', '-i'], { ...quiet, timeout: 180000 });
  tool('wine', ['reg', 'add', 'HKCU\\Software\\Wine\\X11 Driver', '/v', 'Decorated', '/d', 'N', '/f'], quiet);
  wmClose = join(scratch, 'wm_close');
  tool('cc', ['-O1', '-o', wmClose, join(root, 'tests/gui/wm_close.c'), '-lX11']);
});

after(() => {
  if (!scratch) return;
  // Only the server of the prefix made above.
  spawnSync('wineserver', ['-k'], { env: wineEnv, stdio: 'ignore' });
  rmSync(scratch, { recursive: true, force: true });
});

// Output goes to files: Wine's helpers would keep pipes open past the exit.
function start(exe, args = []) {
  const out = join(scratch, `out-${Date.now()}`);
  const err = `${out}.err`;
  const fds = [openSync(out, 'w'), openSync(err, 'w')];
  const child = spawn('wine', [exe, ...args], { env: wineEnv, stdio: ['ignore', fds[0], fds[1]] });
  fds.forEach(closeSync);
  const run = { child, exit: null };
  run.exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      run.exit = { code, signal };
      resolve(run.exit);
    });
  });
  run.stdout = () => readFileSync(out, 'utf8');
  run.stderr = () => readFileSync(err, 'utf8');
  return run;
}

async function findWindow(run) {
  return waitFor('the window', () => {
    if (run.exit !== null) assert.fail(`ended early: ${JSON.stringify(run.exit)}\n${run.stderr()}`);
    const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${TITLE}$`], { encoding: 'utf8' });
    const ids = r.stdout.split('\n').filter(Boolean);
    return ids.length ? ids[0] : null;
  }, { tries: 160 });
}

// Distinct colours in the window: more than the frame and the page's
// background once something is drawn inside.
function colours(win) {
  const rgb = execFileSync('import', ['-window', win, '-depth', '8', 'rgb:-'], { maxBuffer: 64 * 1024 * 1024 });
  const seen = new Set();
  for (let i = 0; i < rgb.length; i += 3) seen.add((rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2]);
  return seen.size;
}

function screenshot(name) {
  tool('import', ['-window', 'root', join(artifacts, `gui-windows-${name}.png`)]);
}

test('the window opens centred with its frame, serves the page and closing it exits 0', { skip }, async () => {
  const run = start(fakeWindow);
  try {
    const win = await findWindow(run);
    await waitFor('the served files', () => colours(win) > 8);
    await sleep(300);
    screenshot('fake-webview');

    const g = geometry(win);
    // 700 x 520 of client area inside a frame without a sizing border.
    assert.ok(g.width > 700 && g.width < 720, `width ${g.width}`);
    assert.ok(g.height > 520 && g.height < 560, `height ${g.height}`);
    const [sw, sh] = tool('xdotool', ['getdisplaygeometry']).trim().split(' ').map(Number);
    assert.ok(Math.abs(g.x + g.width / 2 - sw / 2) <= 2, `x ${g.x} on a ${sw} wide screen`);
    assert.ok(Math.abs(g.y + g.height / 2 - sh / 2) <= 2, `y ${g.y} on a ${sh} high screen`);

    tool(wmClose, [win]);
    const exit = await run.exited;
    assert.deepEqual(exit, { code: 0, signal: null }, run.stderr());
    assert.equal(run.stdout().trim(), 'closed');
    assert.equal(run.stderr(), '');
  } finally {
    if (run.exit === null) run.child.kill('SIGKILL');
  }
});

// Wine has no WebView2 runtime: the real lookup fails as on a machine
// without one.
for (const [name, exe, args] of [
  ['the window', fakeWindow, ['--system-runtime']],
  ['orvyne-setup.exe', setupExe, []],
]) {
  const skipThis = skip || (!existsSync(exe) ? `${exe} is not built` : false);
  test(`${name} without a runtime shows one dialog and exits 101 with the error on standard error`, { skip: skipThis }, async () => {
    const run = start(exe, args);
    try {
      const dialog = await findWindow(run);
      await sleep(300);
      screenshot(`runtime-missing${exe === setupExe ? '-setup' : ''}`);
      // Dismissed as a person would: Return on its OK button.
      tool('xdotool', ['windowfocus', '--sync', dialog, 'key', 'Return']);
      const exit = await run.exited;
      assert.deepEqual(exit, { code: 101, signal: null });
      assert.equal(run.stderr(), 'error while running Orvyne installer: the WebView2 runtime is not installed\n');
      // One dialog: nothing of ours is left on the screen.
      const left = spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${TITLE}$`], { encoding: 'utf8' });
      assert.equal(left.stdout.trim(), '');
    } finally {
      if (run.exit === null) run.child.kill('SIGKILL');
    }
  });
}
