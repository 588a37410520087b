// What a request costs going through the stdio bridge instead of straight to
// the endpoint: the same MCP requests, one at a time, over a direct HTTP
// session and through `orvyne-mcp-service --stdio-mcp`, against one running
// service; then the bridge's resident memory. Prints a small table.
//
//   node bench/bridge-latency.mjs [requests]      (ORVYNE_BUILD_DIR picks the build)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = process.env.ORVYNE_BUILD_DIR || path.join(root, 'build');
const binary = path.join(buildDir, 'service', 'orvyne-mcp-service');
// A port of its own (ORVYNE_MCP_PORT), so a running service is left alone.
const port = await new Promise((resolve) => {
  const srv = net.createServer().listen(0, '127.0.0.1', () => { const p = srv.address().port; srv.close(() => resolve(p)); });
});
const url = `http://127.0.0.1:${port}/mcp`;
const N = Number(process.argv[2] || 2000);
const WARMUP = 200;

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvyne-bench-bridge-'));
const env = { ...process.env, ORVYNE_MCP_PORT: String(port), HOME: home, APPDATA: path.join(home, 'AppData', 'Roaming'), LOCALAPPDATA: path.join(home, 'AppData', 'Local') };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

const initialize = (id) => ({
  jsonrpc: '2.0', id, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } },
});

// The service in host mode, its standard input held open as the extension's.
async function startService() {
  const child = spawn(binary, [], { env, stdio: ['pipe', 'ignore', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  for (let i = 0; i < 200; i++) {
    if (/Listening on/.test(err)) return child;
    if (child.exitCode !== null) break;
    await sleep(50);
  }
  child.kill('SIGKILL');
  throw new Error(`the service did not start listening:\n${err}`);
}

async function direct() {
  const headers = { 'content-type': 'application/json', accept: 'application/json, text/event-stream' };
  let res = await fetch(url, { method: 'POST', headers, body: JSON.stringify(initialize(1)) });
  const sid = res.headers.get('mcp-session-id');
  await res.text();
  headers['mcp-session-id'] = sid;
  res = await fetch(url, { method: 'POST', headers, body: JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) });
  await res.text();
  const times = [];
  for (let i = 0; i < WARMUP + N; i++) {
    const t0 = process.hrtime.bigint();
    res = await fetch(url, { method: 'POST', headers, body: JSON.stringify({ jsonrpc: '2.0', id: i + 2, method: 'tools/list' }) });
    await res.json();
    if (i >= WARMUP) times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return times.sort((a, b) => a - b);
}

async function bridged() {
  const child = spawn(binary, ['--stdio-mcp', url], { env, stdio: ['pipe', 'pipe', 'ignore'] });
  let buffer = '';
  let waiting = null;
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    buffer += d;
    let i;
    while ((i = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, i);
      buffer = buffer.slice(i + 1);
      const w = waiting;
      waiting = null;
      w?.(JSON.parse(line));
    }
  });
  const call = (msg) => new Promise((resolve) => { waiting = resolve; child.stdin.write(JSON.stringify(msg) + '\n'); });
  await call(initialize(1));
  child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
  const times = [];
  for (let i = 0; i < WARMUP + N; i++) {
    const t0 = process.hrtime.bigint();
    const answer = await call({ jsonrpc: '2.0', id: i + 2, method: 'tools/list' });
    if (answer.error) throw new Error(JSON.stringify(answer.error));
    if (i >= WARMUP) times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  const status = fs.readFileSync(`/proc/${child.pid}/status`, 'utf8');
  const rssKb = Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
  const hwmKb = Number(/VmHWM:\s+(\d+)/.exec(status)[1]);
  child.stdin.end();
  await new Promise((r) => child.on('close', r));
  return { times: times.sort((a, b) => a - b), rssKb, hwmKb };
}

const service = await startService();
try {
  const d = await direct();
  const b = await bridged();
  const row = (name, t) => `${name.padEnd(28)} ${percentile(t, 50).toFixed(3).padStart(8)} ${percentile(t, 99).toFixed(3).padStart(8)}`;
  console.log(`bridge latency: tools/list, ${N} sequential requests after ${WARMUP} warm-up (ms)`);
  console.log(`${''.padEnd(28)} ${'p50'.padStart(8)} ${'p99'.padStart(8)}`);
  console.log(row('direct HTTP session', d));
  console.log(row('through the stdio bridge', b.times));
  console.log(`${'added by the bridge'.padEnd(28)} ${(percentile(b.times, 50) - percentile(d, 50)).toFixed(3).padStart(8)} ${(percentile(b.times, 99) - percentile(d, 99)).toFixed(3).padStart(8)}`);
  console.log(`bridge resident memory: ${(b.rssKb / 1024).toFixed(1)} MiB now, ${(b.hwmKb / 1024).toFixed(1)} MiB peak`);
} finally {
  service.kill('SIGTERM');
  fs.rmSync(home, { recursive: true, force: true });
}
