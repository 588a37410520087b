// `orvyne-setup --webview-info`: under Wine, with no WebView2 runtime, it
// reports every key it read and "not installed"; with the stand-in runtime
// library of the Windows build (found through a variable, a relative folder
// or the registry, as a real one would be) it reports the runtime chosen and
// the arguments the runtime's entry received. On Linux it is a usage error.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { buildDir, tempHome } from './endpoint-harness.mjs';
import { nativePath, programPath, spawnProgramSync, windowsBuild } from './fixtures/programs.mjs';

const setup = programPath(buildDir, 'installer', 'orvyne-setup');
const runtimeFolder = path.join(buildDir, 'tests', 'fake-webview-runtime', '120.0.2210.91');
const CHANNELS = {
  stable: '{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}',
  beta: '{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}',
  dev: '{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}',
  canary: '{65C35B14-6C1D-4122-AC46-7148CC9D6497}',
};
const CLIENT_STATE = `HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\${CHANNELS.stable}`;

const homes = [];
after(() => homes.forEach((h) => h.remove()));

function info(extraEnv = {}) {
  const home = tempHome();
  homes.push(home);
  const env = { ...process.env, ...home.env, ...extraEnv };
  for (const name of ['WEBVIEW2_BROWSER_EXECUTABLE_FOLDER', 'WEBVIEW2_USER_DATA_FOLDER',
    'WEBVIEW2_RELEASE_CHANNEL_PREFERENCE', 'ORVYNE_FAKE_RUNTIME_FAILURES']) {
    if (!(name in extraEnv)) delete env[name];
  }
  const r = spawnProgramSync(setup, ['--webview-info'], { env, encoding: 'utf8' });
  return { ...r, home, lines: r.stdout.split('\n') };
}

function reg(args) {
  return spawnProgramSync('C:\\windows\\system32\\reg.exe', args, { encoding: 'utf8' });
}

const onWindows = windowsBuild ? false : 'the Windows build only';
const withRuntime = onWindows || (!fs.existsSync(runtimeFolder) ? `${runtimeFolder} is not built` : false);

test('on Linux --webview-info is a usage error that names WebView2', { skip: windowsBuild }, () => {
  const r = spawnProgramSync(setup, ['--webview-info'], { encoding: 'utf8' });
  assert.equal(r.status, 2);
  assert.equal(r.stdout, '');
  assert.match(r.stderr, /^orvyne-setup: --webview-info\b.*WebView2.*\n$/);
});

test('without a runtime it lists every key it read and says not installed, exit 101', { skip: onWindows }, () => {
  const r = info();
  assert.equal(r.stderr, '');
  assert.equal(r.status, 101, r.stdout);
  assert.ok(r.lines.some((l) => /^program: .*orvyne-setup\.exe$/.test(l)), r.stdout);
  for (const guid of Object.values(CHANNELS)) {
    for (const root of ['HKCU', 'HKLM']) {
      const line = `  ${root}\\SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\${guid} [EBWebView] (32-bit view): not set`;
      assert.ok(r.lines.includes(line), `${line}\n${r.stdout}`);
    }
    assert.ok(r.lines.includes(`  HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\${guid} [pv] (32-bit view): not set`));
  }
  for (const name of ['BrowserExecutableFolder', 'ReleaseChannelPreference', 'UserDataFolder']) {
    assert.ok(r.lines.includes(`  HKLM\\SOFTWARE\\Policies\\Microsoft\\Edge\\WebView2\\${name} [orvyne-setup.exe] (64-bit view): not set`), name);
    assert.ok(r.lines.includes(`  HKCU\\SOFTWARE\\Policies\\Microsoft\\Edge\\WebView2\\${name} [*] (64-bit view): not set`), name);
  }
  assert.ok(r.lines.includes('  variable WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: not set'));
  assert.ok(r.lines.includes('channel order: stable, beta, dev, canary'));
  assert.ok(r.lines.includes('runtime: none: the WebView2 runtime is not installed'), r.stdout);
  assert.ok(r.lines.includes(`user data folder: ${r.home.env.LOCALAPPDATA}\\pro.orvyne.installer (default)`), r.stdout);
  assert.ok(r.lines.includes('target compatible version: 86.0.622.22'));
  assert.equal(r.lines.at(-2), 'environment: not created: the WebView2 runtime is not installed');
});

test('a folder variable that names no runtime is reported, with no other runtime taken', { skip: onWindows }, () => {
  const empty = fs.mkdtempSync(path.join(buildDir, 'no-runtime-'));
  try {
    const r = info({ WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: nativePath(empty) });
    assert.equal(r.status, 101);
    const library = `${nativePath(empty)}\\EBWebView\\x64\\EmbeddedBrowserWebView.dll`;
    assert.ok(r.lines.includes(`runtime: none: the WebView2 runtime named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER was not found at ${library}`), r.stdout);
    assert.ok(!r.lines.some((l) => l.includes('EdgeUpdate')), 'no registry lookup after an override');
  } finally {
    fs.rmSync(empty, { recursive: true, force: true });
  }
});

// What the stand-in runtime's environment answers: the entry's arguments.
function created(r) {
  const line = r.lines.find((l) => l.startsWith('environment: created (browser version fake '));
  assert.ok(line, r.stdout + r.stderr);
  return Object.fromEntries(line.replace(/\)$/, '').split(' ').slice(5).map((kv) => kv.split(/=(.*)/s).slice(0, 2)));
}

test('a runtime folder from the variable starts as a fixed-version runtime (type 1), data folder overridable', { skip: withRuntime }, () => {
  const dataFolder = 'Z:\\tmp\\orvyne-webview-data';
  for (const [folder, name] of [
    [nativePath(runtimeFolder), 'absolute'],
    ['..\\tests\\fake-webview-runtime\\120.0.2210.91', 'relative to the program'],
  ]) {
    const r = info({ WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: folder, WEBVIEW2_USER_DATA_FOLDER: dataFolder });
    assert.equal(r.status, 0, `${name}\n${r.stdout}${r.stderr}`);
    assert.equal(r.stderr, '');
    assert.ok(r.lines.includes('runtime type: 1 (fixed version, named by a folder)'), r.stdout);
    assert.ok(r.lines.includes('runtime version: not registered (fixed-version folder)'));
    assert.ok(r.lines.includes(`user data folder: ${dataFolder} (from WEBVIEW2_USER_DATA_FOLDER)`));
    assert.deepEqual(created(r), {
      share: '1', type: '1', attempt: '1', data: dataFolder,
      target: '"86.0.622.22"', language: 'null', arguments: 'null',
    }, name);
  }
});

test('a runtime registered in ClientState starts as Evergreen (type 0), in the default data folder', { skip: withRuntime }, () => {
  const add = reg(['add', CLIENT_STATE, '/v', 'EBWebView', '/d', nativePath(runtimeFolder), '/f', '/reg:32']);
  assert.equal(add.status, 0, add.stdout + add.stderr);
  try {
    const r = info();
    assert.equal(r.status, 0, r.stdout + r.stderr);
    assert.ok(r.lines.includes(`  ${CLIENT_STATE} [EBWebView] (32-bit view) = "${nativePath(runtimeFolder)}"`), r.stdout);
    assert.ok(r.lines.includes(`runtime folder: ${nativePath(runtimeFolder)}`));
    assert.ok(r.lines.includes('runtime version: 120.0.2210.91'));
    assert.ok(r.lines.includes('runtime type: 0 (Evergreen, found in the registry)'));
    const args = created(r);
    assert.equal(args.type, '0');
    assert.equal(args.share, '1');
    assert.equal(args.data, `${r.home.env.LOCALAPPDATA}\\pro.orvyne.installer`);
  } finally {
    reg(['delete', CLIENT_STATE, '/f', '/reg:32']);
  }
});

test('a failed creation is tried once more; two end with 101', { skip: withRuntime }, () => {
  const folder = nativePath(runtimeFolder);
  const once = info({ WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: folder, ORVYNE_FAKE_RUNTIME_FAILURES: '1' });
  assert.equal(once.status, 0, once.stdout);
  assert.equal(created(once).attempt, '2');
  const twice = info({ WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: folder, ORVYNE_FAKE_RUNTIME_FAILURES: '2' });
  assert.equal(twice.status, 101, twice.stdout);
  assert.match(twice.lines.at(-2), /^environment: not created: the WebView2 environment could not be created: .*0x80070002/);
});
