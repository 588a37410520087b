// Only the user's own programs: a client of another account is refused on
// every route before anything of its request is read, and neither a relaying
// instance nor the stdio bridge sends anything to a port that another
// account's program holds. Needs a second account: runs as root and starts
// the other side as `nobody` through setpriv (Linux build only).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { fixture, freePort, request, serviceBinary, startService, tempHome } from './endpoint-harness.mjs';
import { windowsBuild } from './fixtures/programs.mjs';

const kNobody = 65534;
const canSwitchUser = !windowsBuild && process.platform === 'linux' && process.getuid?.() === 0 &&
  spawnSync('setpriv', ['--version']).status === 0;
const skip = canSwitchUser ? false : 'needs root, setpriv and the Linux build';

// Runs node code as another account; resolves with its standard output.
function asNobody(code, args = []) {
  const child = spawn('setpriv', [`--reuid=${kNobody}`, `--regid=${kNobody}`, '--clear-groups',
    process.execPath, '--input-type=module', '-e', code, ...args], { cwd: '/', stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '', err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  const done = new Promise((resolve) => child.on('close', (status) => resolve({ status, out, err })));
  return { child, done, output: () => out };
}

const kClient = `
import http from 'node:http';
const port = Number(process.argv[1]);
const routes = JSON.parse(process.argv[2]);
const results = [];
for (const [method, path, body] of routes) {
  results.push(await new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers: {
      Host: '127.0.0.1:' + port, 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' } },
      (res) => { let b = ''; res.on('data', (d) => { b += d; }); res.on('end', () => resolve({ status: res.statusCode, body: b })); });
    req.on('error', (e) => resolve({ error: e.message }));
    req.end(body ?? undefined);
  }));
}
process.stdout.write(JSON.stringify(results));
`;

const initialize = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'other', version: '1' } } });
const routes = [
  ['GET', '/health'],
  ['GET', '/debug'],
  ['POST', '/mcp', initialize],
  ['GET', '/mcp'],
  ['DELETE', '/mcp'],
  ['POST', '/update', JSON.stringify({ data: { tree: [] }, browserId: 'intruder', browserBrand: 'Intruder' })],
  ['GET', '/nowhere'],
];
const refusalLine = `[orvyne-mcp] Refused a connection from another user's program (uid ${kNobody}).`;

test('another account is refused on every route, the same account is served', { skip, timeout: 60000 }, async () => {
  const svc = await startService({ messages: [fixture[0]] });
  try {
    await svc.ext.waitForStderr('Tree updated from');
    const { done } = asNobody(kClient, [String(svc.port), JSON.stringify(routes)]);
    const r = await done;
    assert.equal(r.status, 0, r.err);
    const results = JSON.parse(r.out);
    assert.deepEqual(results, routes.map(() => ({ status: 403, body: '' })));
    // Nothing was read: no request line, no session, no stored data. The
    // refusal's line comes through the log's writer, after the answers.
    await svc.ext.waitForStderr("another user's program");
    assert.deepEqual(svc.ext.stderrLines.filter((l) => l.includes("another user's program")), [refusalLine]);
    assert.ok(!svc.ext.stderrLines.some((l) => / \/mcp/.test(l) || l.includes('Intruder')), svc.ext.stderrLines.join('\n'));

    // The service's own account is served as before.
    const health = await request(svc.port, { path: '/health' });
    assert.equal(health.status, 200);
    assert.deepEqual(health.json().browsers.map((b) => b.browserBrand), [fixture[0].browserBrand]);
    const init = await request(svc.port, { method: 'POST', path: '/mcp', body: initialize,
      headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' } });
    assert.equal(init.status, 200);
  } finally {
    await svc.stop();
    svc.home.remove();
  }
});

// A listener of another account on the port; resolves once it listens.
// Whatever reaches it is counted.
async function foreignListener(port) {
  const code = `
import net from 'node:net';
let bytes = 0, connections = 0;
net.createServer((s) => { connections++; s.on('data', (d) => { bytes += d.length; process.stdout.write('bytes ' + bytes + '\\n'); }); })
  .listen(Number(process.argv[1]), '127.0.0.1', () => process.stdout.write('listening\\n'));
`;
  const l = asNobody(code, [String(port)]);
  for (let i = 0; i < 200 && !l.output().includes('listening'); i++) await new Promise((r) => setTimeout(r, 25));
  assert.ok(l.output().includes('listening'), 'the other account listens');
  return l;
}

test('a relaying instance sends nothing to another account\'s listener', { skip, timeout: 60000 }, async () => {
  const port = await freePort();
  const listener = await foreignListener(port);
  const svc = await startService({ port, messages: [fixture[0]] });
  try {
    assert.ok(svc.ext.stderrLines.includes(`[orvyne-mcp] Port ${port} in use \u2014 relaying to existing instance.`));
    const line = `[orvyne-mcp] Port ${port} is held by another user's program; not relaying`;
    await svc.ext.waitForStderr(line);
    // Every tree message is refused on its own.
    const count = () => svc.ext.stderrLines.filter((l) => l === line).length;
    const before = count();
    svc.ext.push();
    while (count() === before) await new Promise((r) => setTimeout(r, 25));
    assert.ok(!svc.ext.stderrLines.some((l) => l.includes('Relayed tree update')));
    assert.equal(listener.output().includes('bytes'), false, 'the listener received nothing');
  } finally {
    await svc.stop();
    listener.child.kill('SIGKILL');
    svc.home.remove();
  }
});

test('the stdio bridge sends nothing to another account\'s listener', { skip, timeout: 60000 }, async () => {
  const port = await freePort();
  const listener = await foreignListener(port);
  const home = tempHome();
  const bridge = spawn(serviceBinary, ['--stdio-mcp', `http://127.0.0.1:${port}/mcp`], { env: { ...process.env, ...home.env } });
  let out = '', err = '';
  bridge.stdout.on('data', (d) => { out += d; });
  bridge.stderr.on('data', (d) => { err += d; });
  try {
    bridge.stdin.write(initialize + '\n');
    for (let i = 0; i < 200 && !out.includes('\n'); i++) await new Promise((r) => setTimeout(r, 25));
    assert.ok(err.includes(`Port ${port} is held by another user's program; not relaying`), err);
    // The client hears of the failure as an answer to its request.
    const answer = JSON.parse(out.split('\n')[0]);
    assert.equal(answer.id, 1);
    assert.ok(answer.error, out);
    assert.equal(listener.output().includes('bytes'), false, 'the listener received nothing');
  } finally {
    bridge.kill('SIGKILL');
    listener.child.kill('SIGKILL');
    home.remove();
  }
  assert.ok(fs.existsSync(serviceBinary));
});
