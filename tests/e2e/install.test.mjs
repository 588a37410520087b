// The silent command line of orvyne-setup doing whole install runs with the
// real embedded service, in a temporary home and application-data folder;
// then the deployed service started the way Chrome starts it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { buildDir, fixture, freePort, tempHome } from './endpoint-harness.mjs';
import { startFakeExtension } from '../../scripts/fake-extension.mjs';
import {
  localPath, nativePath, programPath, registryDefaultValue, spawnProgramSync as spawnSync, windowsBuild,
} from './fixtures/programs.mjs';

const setup = programPath(buildDir, 'installer', 'orvyne-setup');
const builtService = programPath(buildDir, 'service', 'orvyne-mcp-service');
const serviceName = path.basename(builtService);
const HOST_KEY = 'HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\com.orvyne.mcp';
const PUBLISHED = 'chrome-extension://nbdjhkgolfpeamcinbodhfkgjelpamci/';

const homes = [];
after(() => {
  homes.forEach((h) => h.remove());
  if (windowsBuild) {
    for (const f of PROFILE_CLIENT_FOLDERS) fs.rmSync(path.join(homes[0].profile, f), { recursive: true, force: true });
  }
});

// Client folders below the profile; under Wine the profile is shared by
// every test, so each starts without them.
const PROFILE_CLIENT_FOLDERS = ['.claude', '.cursor', '.codeium', '.continue'];

function newHome() {
  const home = tempHome();
  homes.push(home);
  if (windowsBuild) {
    for (const f of PROFILE_CLIENT_FOLDERS) fs.rmSync(path.join(home.profile, f), { recursive: true, force: true });
  }
  const env = { ...process.env, ...home.env };
  delete env.ORVYNE_DEV_EXT_ID;
  const serviceDir = path.join(home.dir, 'AppData', 'Roaming', 'Orvyne');
  return {
    ...home,
    env,
    serviceDir,
    exe: path.join(serviceDir, serviceName),
    manifest: path.join(serviceDir, 'orvyne-native-host.json'),
    chromeHost: path.join(home.env.XDG_CONFIG_HOME, 'google-chrome', 'NativeMessagingHosts', 'com.orvyne.mcp.json'),
  };
}

function setupCli(home, args, extraEnv = {}) {
  return spawnSync(setup, args, { env: { ...home.env, ...extraEnv }, encoding: 'utf8' });
}

function expectedManifest(home, origins) {
  return (
    '{\n' +
    '  "allowed_origins": [\n' +
    origins.map((o) => `    "${o}"`).join(',\n') + '\n' +
    '  ],\n' +
    '  "description": "Orvyne MCP bridge \u2014 connects Orvyne extension to AI clients",\n' +
    '  "name": "com.orvyne.mcp",\n' +
    `  "path": ${JSON.stringify(nativePath(home.exe))},\n` +
    '  "type": "stdio"\n' +
    '}\n'
  );
}

const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

// The deployed service runs on a machine with nothing but a base system: it
// needs only the C and C++ runtime and the system's own libraries.
test('the deployed service needs no library beyond the C and C++ runtime', { skip: windowsBuild }, () => {
  const home = newHome();
  assert.equal(setupCli(home, ['--install', 'cursor']).status, 0);
  const r = spawnSync('ldd', [home.exe], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const allowed = /^(linux-vdso\.so|ld-linux[-\w.]*\.so|libc\.so|libm\.so|libstdc\+\+\.so|libgcc_s\.so|libpthread\.so|libdl\.so|librt\.so)/;
  const needed = r.stdout.split('\n').map((l) => l.trim().split(/\s+/)[0]).filter(Boolean).map((l) => path.basename(l));
  assert.ok(needed.some((n) => n.startsWith('libc.so')), r.stdout);
  assert.deepEqual(needed.filter((n) => !allowed.test(n)), [], r.stdout);
});

test('an install run deploys the service, registers the host and configures the chosen clients', () => {
  const home = newHome();
  const r = setupCli(home, ['--install', 'cursor,cline']);
  assert.equal(r.stderr, '');
  assert.equal(r.status, 0);
  assert.equal(r.stdout, [
    '\u2713  Installed Orvyne MCP service',
    '\u2713  Registered Chrome native messaging host',
    '\u2713  Configured Cursor',
    '\u2713  Configured Cline',
    '',
  ].join('\n'));

  // The image is the service as built, byte for byte, and it runs.
  assert.ok(fs.readFileSync(home.exe).equals(fs.readFileSync(builtService)));
  if (!windowsBuild) assert.ok(fs.statSync(home.exe).mode & 0o100);
  const usage = spawnSync(home.exe, ['--stdio-mcp'], { env: home.env, input: '', encoding: 'utf8' });
  assert.equal(usage.status, 1);
  assert.match(usage.stderr, /^Error: --stdio-mcp requires a URL argument\n/);

  const manifest = fs.readFileSync(home.manifest, 'utf8');
  assert.equal(manifest, expectedManifest(home, [PUBLISHED]));
  if (windowsBuild) assert.equal(registryDefaultValue(HOST_KEY), nativePath(home.manifest));
  else assert.equal(fs.readFileSync(home.chromeHost, 'utf8'), manifest);

  const endpoint = { url: 'http://127.0.0.1:37421/mcp' };
  assert.deepEqual(readJson(path.join(home.profile, '.cursor', 'mcp.json')).mcpServers.orvyne, endpoint);
  const cline = path.join(home.dir, 'AppData', 'Roaming', 'Code', 'User', 'globalStorage', 'saoudrizwan.claude-dev', 'settings',
    'cline_mcp_settings.json');
  assert.equal(readJson(cline).mcpServers.orvyne.url, endpoint.url);

  // Detection sees what the run configured.
  const detect = setupCli(home, ['--detect']);
  assert.equal(detect.status, 0);
  const clients = JSON.parse(detect.stdout);
  assert.deepEqual(Object.keys(clients[0]), ['id', 'label', 'detected', 'note']);
  assert.equal(clients.find((c) => c.id === 'cursor').detected, true);
});

test('a second run replaces everything and keeps earlier origins', () => {
  const home = newHome();
  const dev = 'chrome-extension://' + 'd'.repeat(32) + '/';
  assert.equal(setupCli(home, ['--install', ''], { ORVYNE_DEV_EXT_ID: 'd'.repeat(32) }).status, 0);
  assert.equal(fs.readFileSync(home.manifest, 'utf8'), expectedManifest(home, [dev, PUBLISHED]));

  fs.writeFileSync(home.exe, 'damaged');
  if (!windowsBuild) fs.writeFileSync(home.chromeHost, '{}');
  const r = setupCli(home, ['--install=continue,vscode']);
  assert.equal(r.status, 3, 'an unknown id is a warning, and the exit status says so');
  assert.deepEqual(r.stdout.split('\n'), [
    '\u2713  Installed Orvyne MCP service',
    '\u2713  Registered Chrome native messaging host',
    '\u2713  Configured Continue.dev',
    '\u26A0  vscode: Unknown client id: vscode',
    '',
  ]);
  assert.ok(fs.readFileSync(home.exe).equals(fs.readFileSync(builtService)));
  assert.equal(fs.readFileSync(home.manifest, 'utf8'), expectedManifest(home, [dev, PUBLISHED]));
  if (windowsBuild) assert.equal(registryDefaultValue(HOST_KEY), nativePath(home.manifest));
  else assert.equal(fs.readFileSync(home.chromeHost, 'utf8'), expectedManifest(home, [dev, PUBLISHED]));
});

test('a failed deployment ends the run: error text on standard error, non-zero exit', () => {
  const home = newHome();
  fs.mkdirSync(home.exe, { recursive: true });
  const r = setupCli(home, ['--install', 'cursor']);
  assert.equal(r.status, 1);
  assert.equal(r.stdout, '');
  // The system's wording of the error is its own (and Wine's differs from Windows').
  if (windowsBuild) assert.match(r.stderr, /^Failed to install orvyne-mcp-service\.exe: .+ \(os error \d+\)\n$/);
  else assert.equal(r.stderr, 'Failed to install orvyne-mcp-service: Is a directory (os error 21)\n');
  assert.ok(!fs.existsSync(home.manifest));
  assert.ok(!fs.existsSync(path.join(home.profile, '.cursor')));
});

test('options: --help, and a usage error for anything unknown', () => {
  const home = newHome();
  const help = setupCli(home, ['--help']);
  assert.equal(help.status, 0);
  assert.match(help.stdout, /^usage: orvyne-setup /);
  for (const args of [['--bogus'], ['install'], ['--install'], ['--detect', 'x'], ['--install', 'a', 'b']]) {
    const r = setupCli(home, args);
    assert.equal(r.status, 2, JSON.stringify(args));
    assert.equal(r.stdout, '');
    assert.match(r.stderr, /^orvyne-setup: .+\nusage: orvyne-setup /, JSON.stringify(args));
  }
  assert.ok(!fs.existsSync(home.serviceDir));
});

async function startHost(exe, home, messages = []) {
  const port = await freePort();
  const ext = startFakeExtension({ service: exe, messages, env: { ...home.env, ORVYNE_MCP_PORT: String(port) } });
  await ext.waitForStderr(/Listening on/);
  return { ext, port };
}

// On Windows the stop command ends every copy by its image name, wherever
// it lies; on POSIX only the deployed executable is matched.
test('the next install stops the running deployed service; a copy running from elsewhere is untouched', async () => {
  const home = newHome();
  assert.equal(setupCli(home, ['--install', '']).status, 0);
  const other = path.join(home.dir, 'elsewhere', serviceName);
  fs.mkdirSync(path.dirname(other));
  fs.copyFileSync(builtService, other);
  fs.chmodSync(other, 0o755);

  const deployed = await startHost(home.exe, home);
  const copy = await startHost(other, home);
  try {
    const r = setupCli(home, ['--install', 'cursor']);
    assert.equal(r.stderr, '');
    assert.equal(r.status, 0);
    if (windowsBuild) {
      // Both ended by taskkill (its exit code differs between Windows and Wine).
      for (const ext of [deployed.ext, copy.ext]) {
        const { code, signal } = await ext.exited;
        assert.equal(signal, null);
        assert.equal(typeof code, 'number');
      }
    } else {
      assert.deepEqual(await deployed.ext.exited, { code: null, signal: 'SIGKILL' });
      assert.equal(copy.ext.child.exitCode, null);
      assert.equal(copy.ext.child.signalCode, null);
    }
    assert.ok(fs.readFileSync(home.exe).equals(fs.readFileSync(builtService)));
  } finally {
    for (const { ext } of [deployed, copy]) {
      if (ext.child.exitCode === null && ext.child.signalCode === null) ext.kill('SIGKILL');
      await ext.exited;
    }
  }
});

test('the deployed service, started as Chrome starts it from the manifest, answers an MCP client', async () => {
  const home = newHome();
  assert.equal(setupCli(home, ['--install', 'cursor']).status, 0);
  const manifestPath = windowsBuild ? localPath(registryDefaultValue(HOST_KEY)) : home.chromeHost;
  const { path: hostPath } = readJson(manifestPath);
  const chrome = fixture.find((m) => m.browserBrand === 'Chrome');

  const { ext, port } = await startHost(hostPath, home, fixture);
  const client = new Client({ name: 'install-e2e', version: '1.0.0' });
  try {
    await ext.waitForStderr('Tree updated from Brave');
    await client.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`)));
    const result = await client.callTool({ name: 'get_tree', arguments: { browser: 'chrome' } });
    assert.notEqual(result.isError, true, JSON.stringify(result));
    const tree = JSON.parse(result.content[0].text);
    assert.equal(tree.browserId, chrome.browserId);
    assert.ok(tree.tree.length > 0);
  } finally {
    await client.close();
    ext.kill('SIGKILL');
    await ext.exited;
  }
});
