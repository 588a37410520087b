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
import { startFakeExtension } from '../scripts/fake-extension.mjs';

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
const requests = [
  ['tools/list', { method: 'tools/list' }],
  ['get_tree', { method: 'tools/call', params: { name: 'get_tree', arguments: { browser: 'Chrome' } } }],
];
let currentRequest = requests[0][1];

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

// The service in host mode, fed the sample data by the fake extension.
async function startService() {
  const ext = startFakeExtension({ service: binary, file: path.join(root, 'tests', 'fixtures', 'sample-browsers.json'), env });
  await ext.waitForStderr('Tree updated from Brave', { timeout: 20000 });
  return ext;
}

// A direct session over one kept-alive connection, with raw bytes on a
// socket: Node's HTTP clients cost more per request than the bridge itself,
// which would hide what the bridge adds.
async function rawConnection() {
  const socket = net.connect(port, '127.0.0.1');
  socket.setNoDelay(true);
  await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('error', reject); });
  let buffer = Buffer.alloc(0);
  let waiting = null;
  const tryParse = () => {
    const end = buffer.indexOf('\r\n\r\n');
    if (end < 0 || !waiting) return;
    const head = buffer.subarray(0, end).toString('latin1');
    const length = /\r\ncontent-length:\s*(\d+)/i.exec(head);
    if (!length) throw new Error(`answer without Content-Length:\n${head}`);
    const total = end + 4 + Number(length[1]);
    if (buffer.length < total) return;
    const body = buffer.subarray(end + 4, total).toString('utf8');
    buffer = buffer.subarray(total);
    const sid = /\r\nmcp-session-id:\s*([^\r]+)/i.exec(head);
    const w = waiting;
    waiting = null;
    w({ status: Number(head.split(' ')[1]), sessionId: sid?.[1], body });
  };
  socket.on('data', (d) => { buffer = Buffer.concat([buffer, d]); tryParse(); });
  return {
    post(sessionId, body) {
      return new Promise((resolve) => {
        waiting = resolve;
        const bytes = Buffer.from(body, 'utf8');
        socket.write(`POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/json\r\n` +
          `Accept: application/json, text/event-stream\r\n${sessionId ? `mcp-session-id: ${sessionId}\r\n` : ''}` +
          `Content-Length: ${bytes.length}\r\n\r\n`);
        socket.write(bytes);
      });
    },
    close() { socket.destroy(); },
  };
}

async function openDirect() {
  const conn = await rawConnection();
  const { sessionId } = await conn.post(null, JSON.stringify(initialize(1)));
  await conn.post(sessionId, JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }));
  let id = 1;
  return {
    async request() {
      const answer = JSON.parse((await conn.post(sessionId, JSON.stringify({ jsonrpc: '2.0', id: ++id, ...currentRequest }))).body);
      if (answer.error) throw new Error(JSON.stringify(answer.error));
    },
    close: () => conn.close(),
  };
}

async function openBridge() {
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
  let id = 1;
  return {
    child,
    async request() {
      const answer = await call({ jsonrpc: '2.0', id: ++id, ...currentRequest });
      if (answer.error) throw new Error(JSON.stringify(answer.error));
    },
    memory() {
      const status = fs.readFileSync(`/proc/${child.pid}/status`, 'utf8');
      return { rssKb: Number(/VmRSS:\s+(\d+)/.exec(status)[1]), hwmKb: Number(/VmHWM:\s+(\d+)/.exec(status)[1]) };
    },
    async close() {
      child.stdin.end();
      await new Promise((r) => child.on('close', r));
    },
  };
}

async function timed(fn, n, into) {
  for (let i = 0; i < n; i++) {
    const t0 = process.hrtime.bigint();
    await fn();
    into?.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
}

const service = await startService();
try {
  const direct = await openDirect();
  const bridge = await openBridge();
  const idleMemory = bridge.memory();
  const row = (name, t) => `${name.padEnd(32)} ${percentile(t, 50).toFixed(3).padStart(8)} ${percentile(t, 99).toFixed(3).padStart(8)}`;
  console.log(`bridge latency: ${N} sequential requests per path after ${WARMUP} warm-up (ms)`);
  console.log(`${''.padEnd(32)} ${'p50'.padStart(8)} ${'p99'.padStart(8)}`);
  for (const [label, request] of requests) {
    currentRequest = request;
    await timed(direct.request, WARMUP);
    await timed(bridge.request, WARMUP);
    // Alternating rounds, so both paths see the same machine load.
    const d = [];
    const b = [];
    const ROUNDS = 10;
    for (let r = 0; r < ROUNDS; r++) {
      await timed(direct.request, N / ROUNDS, d);
      await timed(bridge.request, N / ROUNDS, b);
    }
    d.sort((x, y) => x - y);
    b.sort((x, y) => x - y);
    console.log(row(`${label}: direct HTTP session`, d));
    console.log(row(`${label}: through the bridge`, b));
    console.log(`${`${label}: added by the bridge`.padEnd(32)} ${(percentile(b, 50) - percentile(d, 50)).toFixed(3).padStart(8)} ${(percentile(b, 99) - percentile(d, 99)).toFixed(3).padStart(8)}`);
  }
  const mem = bridge.memory();
  await bridge.close();
  direct.close();
  console.log(`bridge resident memory: ${(idleMemory.rssKb / 1024).toFixed(1)} MiB after initialize, ${(mem.rssKb / 1024).toFixed(1)} MiB after the run, ${(mem.hwmKb / 1024).toFixed(1)} MiB peak`);
} finally {
  service.kill('SIGKILL');
  await service.exited;
  fs.rmSync(home, { recursive: true, force: true });
}
