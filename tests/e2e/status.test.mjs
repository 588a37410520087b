// `orvyne-setup --status` against real things: the deployed service running
// as a browser starts it (with the extension connected, then gone and its
// data stale), a foreign program holding the port, and a home in which the
// status must change nothing (files, and under Wine the registry keys).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { once } from 'node:events';
import { after, test } from 'node:test';
import { startFakeExtension } from '../../scripts/fake-extension.mjs';
import { buildDir, fixture, freePort, tempHome } from './endpoint-harness.mjs';
import {
  deleteRegistryKey, programPath, spawnProgramSync, windowsBuild,
} from './fixtures/programs.mjs';

const setup = programPath(buildDir, 'installer', 'orvyne-setup');
const CHECK = '\u2713  ';
const WARN = '\u26A0  ';
const BROKEN = '\u2717  ';
const CHROME_KEY = 'HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts';
// Every key the status reads a registration from.
const HOST_KEYS = [CHROME_KEY, 'HKCU\\Software\\Chromium\\NativeMessagingHosts',
  'HKCU\\Software\\Microsoft\\Edge\\NativeMessagingHosts'];
const PROFILE_CLIENT_ENTRIES = ['.claude', '.claude.json', '.cursor', '.codeium', '.continue'];

const homes = [];
after(() => {
  homes.forEach((h) => h.remove());
  if (windowsBuild && homes.length) {
    for (const e of PROFILE_CLIENT_ENTRIES) fs.rmSync(path.join(homes[0].profile, e), { recursive: true, force: true });
    deleteRegistryKey(`${CHROME_KEY}\\com.orvyne.mcp`);
  }
});

async function newHome() {
  const home = tempHome();
  homes.push(home);
  if (windowsBuild) {
    for (const e of PROFILE_CLIENT_ENTRIES) fs.rmSync(path.join(home.profile, e), { recursive: true, force: true });
  }
  const port = await freePort();
  const env = { ...process.env, ...home.env, ORVYNE_MCP_PORT: String(port) };
  delete env.ORVYNE_DEV_EXT_ID;
  const exe = path.join(home.dir, 'AppData', 'Roaming', 'Orvyne', path.basename(programPath(buildDir, 'service', 'orvyne-mcp-service')));
  return { ...home, env, port, exe };
}

function setupCli(home, args) {
  return spawnProgramSync(setup, args, { env: home.env, encoding: 'utf8' });
}

function status(home, ...extra) {
  const text = setupCli(home, ['--status', ...extra]);
  assert.equal(text.stderr, '');
  const json = setupCli(home, ['--status', ...extra, '--json']);
  assert.equal(json.stderr, '');
  assert.equal(json.status, text.status, 'both forms end alike');
  const report = JSON.parse(json.stdout);
  assert.equal(report.exitStatus, text.status);
  // The JSON carries the same lines as the text (a second later, data may
  // have aged).
  const marks = { ok: CHECK, warning: WARN, error: BROKEN };
  const aged = (l) => l.replace(/updated (just now|\d+ \w+ ago)/g, 'updated ...');
  assert.deepEqual(text.stdout.split('\n').slice(0, -1).map(aged),
    report.checks.map((c) => aged(marks[c.level] + c.text + (c.fix ? ` (${c.fix})` : ''))));
  return { code: text.status, lines: text.stdout.split('\n'), report, check: (name) => report.checks.find((c) => c.check === name) };
}

async function startDeployed(home) {
  const ext = startFakeExtension({ service: home.exe, messages: fixture, env: home.env });
  await ext.waitForStderr(/Listening on/);
  await ext.waitForStderr('Tree updated from Brave');
  return ext;
}

test('the deployed service running with the extension connected, then gone with its data stale', async () => {
  const home = await newHome();
  fs.mkdirSync(path.join(home.profile, '.cursor'), { recursive: true });
  assert.equal(setupCli(home, ['--install', 'cursor']).status, 0);

  const before = status(home);
  assert.equal(before.code, 3, 'nothing runs yet: a warning');
  assert.ok(before.lines.includes(`${WARN}Service not running: nothing listens on 127.0.0.1:${home.port} ` +
    '(open a browser with the Orvyne extension; it starts the service)'), before.lines.join('\n'));

  const ext = await startDeployed(home);
  try {
    const running = status(home, 'cursor');
    assert.equal(running.code, 0, running.lines.join('\n'));
    assert.equal(running.check('service').state, 'current');
    assert.equal(running.check('browser').state, 'registered');
    const endpoint = running.check('endpoint');
    assert.equal(endpoint.state, 'ours');
    assert.equal(endpoint.extensionConnected, true);
    assert.deepEqual(endpoint.browsers.map((b) => b.browserBrand), fixture.map((m) => m.browserBrand));
    // The age in words as the text says it, for each browser.
    const line = running.lines.find((l) => l.startsWith(`${CHECK}Service running on 127.0.0.1:${home.port}`));
    assert.match(line, new RegExp(`, extension connected: ${fixture.map((m) => `${m.browserBrand}, updated (just now|\\d+ s ago)`).join('; ')}$`));
    if (!windowsBuild) {
      assert.equal(endpoint.process.pid, ext.child.pid);
      assert.equal(endpoint.process.name, 'orvyne-mcp-service');
    }
    assert.ok(running.lines.includes(`${CHECK}Cursor: entry present and current in ${running.check('client').files[0].path}`));

    // The browser lets go of the extension: the service serves what it has
    // for a while, and the status says so.
    ext.close();
    await ext.waitForStderr('Extension disconnected. Serving stale cache');
    const stale = status(home, 'cursor');
    assert.equal(stale.code, 3);
    assert.equal(stale.check('endpoint').extensionConnected, false);
    assert.match(stale.lines.join('\n'), new RegExp(`\\n${WARN}Service running on 127\\.0\\.0\\.1:${home.port}[^\\n]*, but the ` +
      'extension is not connected; last data: Chrome, updated [^\\n]+ \\(open the browser with the Orvyne extension; ' +
      'without it the service stops within 30 s\\)\\n'));
  } finally {
    ext.kill('SIGKILL');
    await ext.exited;
  }
});

test('a foreign program on the port is named, and the run is broken', async () => {
  const home = await newHome();
  assert.equal(setupCli(home, ['--install', '']).status, 0);
  // Another program, in a process of its own, that answers every request with a 404.
  const server = spawn(process.execPath, ['-e', `
    const s = require('node:http').createServer((req, res) => { res.writeHead(404); res.end('not here'); });
    s.listen(${home.port}, '127.0.0.1', () => console.log('listening'));`], { stdio: ['ignore', 'pipe', 'inherit'] });
  await once(server.stdout, 'data');
  try {
    const r = status(home);
    assert.equal(r.code, 1);
    const endpoint = r.check('endpoint');
    assert.equal(endpoint.state, 'foreign');
    assert.equal(endpoint.answer, 'HTTP 404');
    // Under Wine the program is a Linux one, which the Windows side may not name.
    const who = windowsBuild ? '(?:[^)]*, )?' : `pid ${server.pid}, node, `;
    assert.match(r.lines.join('\n'), new RegExp(`\\n${BROKEN}Port ${home.port} is held by another program \\(${who}` +
      'answers HTTP 404\\): the service cannot listen \\(end that program, then restart the browser\\)\\n'));
    if (!windowsBuild) assert.deepEqual(endpoint.process, { pid: server.pid, name: 'node' });
  } finally {
    server.kill('SIGKILL');
    await once(server, 'exit');
  }
});

// Every file below the folders, with its bytes and modification time.
function snapshot(roots) {
  const out = {};
  const walk = (p) => {
    if (!fs.existsSync(p)) return;
    const st = fs.lstatSync(p);
    if (st.isDirectory()) {
      out[p] = `dir ${st.mtimeMs}`;
      for (const e of fs.readdirSync(p)) walk(path.join(p, e));
    } else {
      out[p] = `${st.mtimeMs} ${fs.readFileSync(p).toString('base64')}`;
    }
  };
  roots.forEach(walk);
  return out;
}

function registrySnapshot() {
  return HOST_KEYS.map((k) => spawnProgramSync('C:\\windows\\system32\\reg.exe', ['query', k, '/s'], { encoding: 'utf8' }).stdout);
}

test('the status changes nothing on disk or in the registry, however broken the home', async () => {
  const home = await newHome();
  for (const f of ['.cursor', '.continue', '.claude']) fs.mkdirSync(path.join(home.profile, f), { recursive: true });
  assert.equal(setupCli(home, ['--install', 'cursor,continue,claude-code']).status, 0);
  // A file each writer would refuse, an entry changed, a block file gone,
  // another build of the service, and a folder where a client file goes.
  fs.writeFileSync(path.join(home.profile, '.cursor', 'mcp.json'), '{ "mcpServers": { // mine\n} }');
  fs.writeFileSync(path.join(home.profile, '.claude.json'), '{"mcpServers":{"orvyne":{"type":"sse","url":"http://localhost:1/x"}}}');
  fs.writeFileSync(path.join(home.profile, '.continue', 'mcpServers', 'orvyne.json'),
    '{"mcpServers":{"orvyne":{"type":"sse","url":"http://127.0.0.1:37421/mcp"}}}');
  fs.writeFileSync(home.exe, 'another build');

  const roots = [home.dir, ...PROFILE_CLIENT_ENTRIES.map((e) => path.join(home.profile, e))];
  const files = snapshot(roots);
  const keys = windowsBuild ? registrySnapshot() : [];
  const r = status(home);
  assert.equal(r.code, 3, r.lines.join('\n'));
  assert.ok(r.lines.some((l) => l.startsWith(`${WARN}Service at `) && l.includes(`(13 bytes deployed, `)), r.lines.join('\n'));
  assert.ok(r.lines.some((l) => l.startsWith(`${WARN}Cursor: `) && l.includes(' is not valid JSON (line 1, column ')));
  assert.ok(r.lines.some((l) => l.startsWith(`${WARN}Claude Code (.claude.json): "type" is "sse", not "http"; entry points to http://localhost:1/x in `)));
  assert.ok(r.lines.some((l) => l.startsWith(`${WARN}Continue.dev: "type" is "sse", not "http" in `)));
  assert.deepEqual(snapshot(roots), files);
  if (windowsBuild) assert.deepEqual(registrySnapshot(), keys);
});

test('--status takes ids and --json in either order; anything else is a usage error', async () => {
  const home = await newHome();
  for (const args of [['--status', 'cursor', '--json'], ['--status', '--json', 'cursor'], ['--status=cursor', '--json']]) {
    const r = setupCli(home, args);
    assert.equal(r.stderr, '', JSON.stringify(args));
    const clients = JSON.parse(r.stdout).checks.filter((c) => c.check === 'client');
    assert.deepEqual(clients.map((c) => c.id), ['cursor'], JSON.stringify(args));
    assert.equal(r.status, 1, 'nothing installed: broken');
  }
  for (const args of [['--status', 'a', 'b'], ['--status', '--json', '--json'], ['--status', '--bogus']]) {
    const r = setupCli(home, args);
    assert.equal(r.status, 2, JSON.stringify(args));
    assert.match(r.stderr, /^orvyne-setup: unexpected argument '.+'\nusage: orvyne-setup /);
  }
  const help = setupCli(home, ['--help']);
  assert.match(help.stdout, /\n  --status \[<ids>\] /);
  assert.match(help.stdout, /\n  --status --json /);
});
