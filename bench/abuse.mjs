// Abuse figures for the bridge service (not tests): what a hostile local
// process or an unlucky setup costs it. Session churn without DELETE, the
// relay while the primary instance is paused, accepting with no file handle
// left, one batch of 100 large searches, readers that never read while the
// data changes, and large bodies that are refused anyway. Run through
// bench/run.sh (./run bench); BENCH_ABUSE_TABS sets the data set's size.
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { BROWSER_ARGS, encodeFrame, startFakeExtension } from '../scripts/fake-extension.mjs';
import { freePort } from '../tests/e2e/endpoint-harness.mjs';
import { message } from './data.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = process.env.ORVYNE_BUILD_DIR || path.join(root, 'build');
const service = path.join(buildDir, 'service', 'orvyne-mcp-service');
const CHURN = Number(process.env.BENCH_CHURN || 100000);
const TABS = Number(process.env.BENCH_ABUSE_TABS || 100000);
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvyne-abuse-'));
const env = { HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share'), APPDATA: path.join(home, 'AppData', 'Roaming') };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const out = (k, v) => console.log(`${k.padEnd(58)} ${v}`);
const statusKiB = (pid, field) => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${field}:\\s+(\\d+) kB`))[1]);
const rssKiB = (pid) => statusKiB(pid, 'VmRSS');
const cpuTicks = (pid) => {
  const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(f[11]) + Number(f[12]);
};

async function start(port, { command = service, args = BROWSER_ARGS } = {}) {
  const ext = startFakeExtension({ service: command, args, env: { ...env, ORVYNE_MCP_PORT: String(port) }, pushOnStart: false });
  await ext.waitForStderr(/Listening on|in use/, { timeout: 20000 });
  // Keep only a bounded tail: the churn writes hundreds of thousands of lines.
  setInterval(() => { if (ext.stderrLines.length > 20000) ext.stderrLines.splice(0, ext.stderrLines.length - 1000); }, 500).unref();
  return ext;
}

const agent = new http.Agent({ keepAlive: true, maxSockets: 16 });
function post(port, target, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: target, agent,
      headers: { Host: `127.0.0.1:${port}`, 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', ...headers } },
    (res) => { const c = []; res.on('data', (d) => c.push(d)); res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(c).toString() })); });
    req.on('error', reject);
    req.end(body);
  });
}
function health(port, timeoutMs) {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/health', agent: false, headers: { Host: `127.0.0.1:${port}` } }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.setTimeout(timeoutMs, () => { req.destroy(); resolve('no answer'); });
    req.on('error', () => resolve('error'));
  });
}
const initialize = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'abuse', version: '1' } } });

// A tree of `tabs` tabs in windows of ten groups of twenty, like the data
// benchmark's; `seed` changes every title, so each update is new data.
function treeUpdate(tabs, seed = 0) {
  const tree = [];
  for (let i = 0; i < tabs;) {
    const win = { id: `w${tree.length}`, type: 'window', title: `Window ${tree.length}`, children: [] };
    for (let g = 0; g < 10 && i < tabs; g++) {
      const group = { id: `g${tree.length}-${g}`, type: 'group', title: `Group ${g}`, color: 'blue', children: [] };
      for (let t = 0; t < 20 && i < tabs; t++, i++) {
        group.children.push({ id: `t${i}`, type: 'tab', title: `Page ${i} of update ${seed} about things`,
          url: `https://example.com/${seed}/${i}?ref=abuse`, favIconUrl: 'https://example.com/favicon.ico',
          memoText: i % 7 === 0 ? `memo ${i}` : '', tags: i % 3 === 0 ? ['abuse'] : [], notes: [], collapsed: false, children: [] });
      }
      win.children.push(group);
    }
    tree.push(win);
  }
  return { type: 'treeUpdate', browserId: 'abuse', browserBrand: 'Abuse', data: { tree, libraries: [], globalNotes: [] } };
}

async function store(ext, message) {
  const before = ext.stderrLines.filter((l) => l.includes('Tree updated from')).length;
  ext.send(message);
  while (ext.stderrLines.filter((l) => l.includes('Tree updated from')).length === before) await sleep(20);
}

function rssPeak(pid) {
  let peak = rssKiB(pid);
  const timer = setInterval(() => { try { peak = Math.max(peak, rssKiB(pid)); } catch { /* gone */ } }, 5);
  return () => { clearInterval(timer); return peak; };
}

async function session(port) {
  const init = await post(port, '/mcp', initialize);
  const sid = init.headers['mcp-session-id'];
  await post(port, '/mcp', JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }), { 'Mcp-Session-Id': sid, 'MCP-Protocol-Version': '2025-06-18' });
  return sid;
}

// /health back to back on one kept-alive connection until stopped; gives the
// longest wait.
function healthProbe(port) {
  const probeAgent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  let longest = 0;
  let running = true;
  const done = (async () => {
    while (running) {
      const t0 = process.hrtime.bigint();
      await new Promise((resolve) => {
        http.get({ host: '127.0.0.1', port, path: '/health', agent: probeAgent, headers: { Host: `127.0.0.1:${port}` } }, (res) => {
          res.resume();
          res.on('end', resolve);
        }).on('error', resolve);
      });
      longest = Math.max(longest, Number(process.hrtime.bigint() - t0) / 1e6);
    }
  })();
  return async () => { running = false; await done; probeAgent.destroy(); return longest; };
}

async function batchOfSearches() {
  const port = await freePort();
  const ext = await start(port);
  await store(ext, treeUpdate(TABS));
  const sid = await session(port);
  const pid = ext.child.pid;
  const base = rssKiB(pid);
  const calls = Array.from({ length: 100 }, (_, i) => ({ jsonrpc: '2.0', id: 10 + i, method: 'tools/call', params: { name: 'search_tabs', arguments: { query: '' } } }));
  const peak = rssPeak(pid);
  const probe = healthProbe(port);
  const t0 = Date.now();
  // The probe stops as the answer ends, before this process spends its own
  // time joining and parsing it.
  let longest;
  const chunks = await new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/mcp', agent: false,
      headers: { Host: `127.0.0.1:${port}`, 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream',
        'Mcp-Session-Id': sid, 'MCP-Protocol-Version': '2025-06-18' } },
    (res) => { const c = []; res.on('data', (d) => c.push(d)); res.on('end', async () => { longest = await probe(); resolve(c); }); });
    req.on('error', reject);
    req.end(JSON.stringify(calls));
  });
  const took = Date.now() - t0;
  const r = { body: Buffer.concat(chunks).toString() };
  const answers = JSON.parse(r.body);
  const busy = answers.filter((a) => a.error && /busy/i.test(a.error.message)).length;
  out(`One batch of 100 search_tabs (empty query), ${TABS.toLocaleString('en')} tabs`, `${answers.length - busy} answered, ${busy} busy, ${(r.body.length / 1048576).toFixed(0)} MiB in ${took} ms`);
  out('  resident memory before / peak (goal: peak - before <= 192 MiB answer budget)', `${(base / 1024).toFixed(0)} / ${(peak() / 1024).toFixed(0)} MiB`);
  out('  longest /health wait during the batch (goal <= 100 ms)', `${longest.toFixed(1)} ms`);
  ext.kill('SIGKILL');
  await ext.exited;
}

// Connections that ask for the tree and never read, a few more before each
// update, while an update arrives every second.
async function stalledReaders() {
  const port = await freePort();
  const ext = await start(port);
  await store(ext, treeUpdate(TABS));
  const sid = await session(port);
  const pid = ext.child.pid;
  const base = rssKiB(pid);
  const peak = rssPeak(pid);
  const body = JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'get_tree' } });
  const request = `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n` +
    `Mcp-Session-Id: ${sid}\r\nMCP-Protocol-Version: 2025-06-18\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
  const readers = [];
  const updates = 20;
  for (let u = 1; u <= updates; u++) {
    while (readers.length < Math.round((50 * u) / updates)) {
      const s = net.connect(port, '127.0.0.1', () => s.write(request));
      s.on('error', () => {});
      s.pause();  // never read
      readers.push(s);
    }
    const t0 = Date.now();
    await store(ext, treeUpdate(TABS, u));
    await sleep(Math.max(0, 1000 - (Date.now() - t0)));
  }
  const top = peak();
  const after = rssKiB(pid);
  out(`50 readers that never read, ${updates} updates at 1/s, ${TABS.toLocaleString('en')} tabs`, `peak ${(top / 1024).toFixed(0)} MiB (start ${(base / 1024).toFixed(0)}, end ${(after / 1024).toFixed(0)})`);
  out('  goal: peak < 400 MB', top * 1024 < 400e6 ? 'met' : 'NOT MET');
  for (const s of readers) s.destroy();
  ext.kill('SIGKILL');
  await ext.exited;
}

// Bodies of 64 MiB - 1 that would be refused anyway (foreign Host, text):
// answered from their heads, so nothing of them is kept.
async function refusedBodies() {
  const port = await freePort();
  const ext = await start(port);
  const pid = ext.child.pid;
  const base = rssKiB(pid);
  const peak = rssPeak(pid);
  const size = 64 * 1048576 - 1;
  const chunk = Buffer.alloc(1 << 20, 'x');
  const statuses = await Promise.all(Array.from({ length: 20 }, (_, i) => new Promise((resolve) => {
    const head = i % 2 === 0
      ? `POST /update HTTP/1.1\r\nHost: evil.example\r\nContent-Type: application/json\r\nContent-Length: ${size}\r\n\r\n`
      : `POST /update HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: text/plain\r\nContent-Length: ${size}\r\n\r\n`;
    const s = net.connect(port, '127.0.0.1', async () => {
      s.write(head);
      let sent = 0;
      while (sent < size && !s.destroyed) {
        const n = Math.min(chunk.length, size - sent);
        if (!s.write(n === chunk.length ? chunk : chunk.subarray(0, n))) await new Promise((r) => { s.once('drain', r); s.once('close', r); });
        sent += n;
      }
    });
    let got = '';
    s.on('data', (d) => { got += d; });
    s.on('error', () => {});
    s.on('close', () => resolve(got.split(' ')[1] || 'none'));
  })));
  const top = peak();
  const counts = statuses.reduce((m, x) => ({ ...m, [x]: (m[x] || 0) + 1 }), {});
  out('20 bodies of 64 MiB - 1 with a foreign Host or text/plain', Object.entries(counts).map(([k, v]) => `${v}× ${k}`).join(', '));
  out('  resident memory before / peak (goal: no body kept)', `${(base / 1024).toFixed(0)} / ${(top / 1024).toFixed(0)} MiB`);
  ext.kill('SIGKILL');
  await ext.exited;
}

async function sessionChurn() {
  const port = await freePort();
  const ext = await start(port);
  const pid = ext.child.pid;
  await sleep(300);
  const before = rssKiB(pid);
  let next = 0;
  let failed = 0;
  const t0 = Date.now();
  await Promise.all(Array.from({ length: 16 }, async () => {
    while (next < CHURN) {
      next++;
      const r = await post(port, '/mcp', initialize);
      if (r.status !== 200) failed++;
    }
  }));
  const secs = (Date.now() - t0) / 1000;
  await sleep(300);
  out(`Session churn: ${CHURN.toLocaleString('en')} initialize, no DELETE (${failed} failed)`, `${(CHURN / secs).toFixed(0)} req/s`);
  out('  resident memory before / after (goal: after <= 64 MB)', `${(before / 1024).toFixed(1)} / ${(rssKiB(pid) / 1024).toFixed(1)} MiB`);
  ext.kill('SIGKILL');
  await ext.exited;
}

// The /update figures of a 60 MB body (peak memory, longest /health stall)
// come from the data-path benchmark (bench/run.mjs), which owns that parser.

async function relayUnderPausedPrimary() {
  const port = await freePort();
  const primary = await start(port);
  const relay = await start(port);
  const updates = 1000;
  process.kill(primary.child.pid, 'SIGSTOP');
  for (let i = 0; i < updates; i++) {
    relay.send({ type: 'treeUpdate', browserId: 'paused', browserBrand: 'Relay',
      data: { tree: [{ id: 'w', type: 'window', title: `seq ${i}`, children: [] }], libraries: [], globalNotes: [] } });
    if (i % 50 === 49) await sleep(100);  // 500 updates a second
  }
  await sleep(1000);
  process.kill(primary.child.pid, 'SIGCONT');
  const refreshed = () => primary.stderrLines.filter((l) => l.includes('Cache refreshed via /update')).length;
  let last = -1;
  for (let i = 0; i < 100 && refreshed() !== last; i++) { last = refreshed(); await sleep(300); }
  const init = await post(port, '/mcp', initialize);
  const sid = init.headers['mcp-session-id'];
  const tree = await post(port, '/mcp', JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'get_tree', arguments: { browser: 'paused' } } }),
    { 'Mcp-Session-Id': sid, 'MCP-Protocol-Version': '2025-06-18' });
  const title = (tree.body.match(/seq (\d+)/) || [])[1];
  const errors = relay.stderrLines.filter((l) => l.includes('Relay error')).length;
  out(`Relay, primary paused 3 s, ${updates} updates at 500/s`, `${refreshed()} delivered, ${updates - refreshed()} superseded or lost, ${errors} relay errors`);
  out('  primary serves the newest data set', title === String(updates - 1) ? `yes (seq ${title})` : `NO (seq ${title ?? 'none'})`);
  for (const e of [primary, relay]) { e.kill('SIGKILL'); await e.exited; }
}

// A second browser's instance passes a large frame on: its peak memory while
// it turns the frame into the /update body and posts it.
async function relayPeak() {
  const port = await freePort();
  const primary = await start(port);
  const relay = await start(port);
  const pid = relay.child.pid;
  await sleep(300);
  const idle = rssKiB(pid);
  const per = encodeFrame(message('relay', 10000)).length / 10000;
  const frame = encodeFrame(message('relay', Math.round((39 * 1024 * 1024) / per)));
  const mib = frame.length / 1048576;
  const delivered = primary.waitForStderr('Cache refreshed via /update from Bench', { timeout: 120000 });
  relay.sendRaw(frame);
  await relay.waitForStderr(/Relayed tree update|Relay error/, { timeout: 120000 });
  await delivered;
  const hwm = statusKiB(pid, 'VmHWM');
  out(`Relay of a ${mib.toFixed(1)} MB frame: peak resident memory`, `${(hwm / 1024).toFixed(1)} MiB = ${(hwm / 1024 / mib).toFixed(2)}× the frame (idle ${(idle / 1024).toFixed(1)} MiB; goal <= 2×)`);
  for (const e of [primary, relay]) { e.kill('SIGKILL'); await e.exited; }
}

async function acceptWithoutHandles() {
  const port = await freePort();
  const limit = 40;
  const ext = await start(port, { command: 'prlimit', args: [`--nofile=${limit}:${limit}`, service, ...BROWSER_ARGS] });
  const pid = ext.child.pid;
  const held = [];
  for (let i = 0; i < limit + 20; i++) {
    const s = net.connect(port, '127.0.0.1');
    s.on('error', () => {});
    held.push(s);
  }
  await sleep(500);
  const c0 = cpuTicks(pid);
  const t0 = Date.now();
  await sleep(2000);
  const cpu = ((cpuTicks(pid) - c0) / 100) / ((Date.now() - t0) / 1000);
  const during = await health(port, 1000);
  for (const s of held) s.destroy();
  const t1 = Date.now();
  const after = await health(port, 10000);
  const lines = ext.stderrLines.filter((l) => l.includes('Cannot accept connections')).length;
  out(`Accept with no file handle left (limit ${limit}, ${held.length} idle connections)`, `${(cpu * 100).toFixed(1)} % of a core, ${lines} log line(s)`);
  out('  /health while exhausted / after the connections close', `${during} / ${after} in ${Date.now() - t1} ms`);
  ext.kill('SIGKILL');
  await ext.exited;
}

try {
  if (!fs.existsSync(service)) throw new Error(`missing ${service}; build first`);
  console.log('Abuse figures\n');
  // BENCH_ABUSE_ONLY=stalledReaders,refusedBodies runs only those.
  const only = process.env.BENCH_ABUSE_ONLY?.split(',');
  for (const f of [batchOfSearches, stalledReaders, refusedBodies, sessionChurn, relayUnderPausedPrimary, relayPeak, acceptWithoutHandles]) {
    if (!only || only.includes(f.name)) await f();
  }
} catch (e) {
  console.error(`abuse bench failed: ${e.stack}`);
  process.exitCode = 1;
} finally {
  agent.destroy();
  fs.rmSync(home, { recursive: true, force: true });
}
