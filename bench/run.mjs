// Benchmark figures for the bridge service (not tests): tool latency over
// keep-alive HTTP with concurrent sessions, tools/list throughput, memory,
// update-to-served time of a 32 MB frame, start-up time, executable size.
// Run through bench/run.sh (./run bench).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { once } from 'node:events';
import { fileURLToPath } from 'node:url';
import { encodeFrame, startFakeExtension } from '../scripts/fake-extension.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = process.env.ORVYNE_BUILD_DIR || path.join(root, 'build');
const service = path.join(buildDir, 'service', 'orvyne-mcp-service');
const load = path.join(buildDir, 'bench', 'orvyne-bench-load');
const SESSIONS = Number(process.env.BENCH_SESSIONS || 4);
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvyne-bench-'));
const env = { HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share'), APPDATA: path.join(home, 'AppData', 'Roaming') };

async function freePort() {
  const s = net.createServer().listen(0, '127.0.0.1');
  await once(s, 'listening');
  const { port } = s.address();
  s.close();
  await once(s, 'close');
  return port;
}

const WORDS = ['alpha', 'budget', 'cooking', 'design', 'energy', 'finance', 'garden', 'history', 'travel', 'music'];
function makeTree(tabs, seed = 0) {
  const tree = [];
  let i = 0;
  while (i < tabs) {
    const win = { id: `w${tree.length}`, type: 'window', title: `Window ${tree.length}`, collapsed: false, children: [], _depth: 0 };
    for (let g = 0; g < 10 && i < tabs; g++) {
      const group = { id: `g${tree.length}-${g}`, type: 'group', title: `Group ${g}`, color: 'blue', children: [], _depth: 1 };
      for (let t = 0; t < 20 && i < tabs; t++, i++) {
        const w = WORDS[(i + seed) % WORDS.length];
        group.children.push({
          id: `t${i}`, type: 'tab', title: `Page ${i} on ${w} and more`, url: `https://example.com/${w}/${i}?ref=bench`,
          favIconUrl: 'https://example.com/favicon.ico', chromeId: i % 10 === 0 ? null : 1000 + i, openedDate: 1714564800000 + i,
          memoText: i % 7 === 0 ? `memo for ${w} number ${i}` : '', tags: i % 3 === 0 ? [w, 'bench'] : [],
          notes: [], collapsed: false, children: [], _depth: 2, _parentId: group.id, _isLastChild: false, _ancestorIds: [win.id, group.id],
          isEditing: false, rowColorIsCustom: false,
        });
      }
      win.children.push(group);
    }
    tree.push(win);
  }
  return tree;
}
function message(browserId, tabs, seed = 0) {
  return { type: 'treeUpdate', browserId, browserBrand: 'Bench', data: { tree: makeTree(tabs, seed), libraries: [], globalNotes: [] } };
}

function rssKiB(pid) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
  return m ? Number(m[1]) : NaN;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const mb = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

// Asynchronous, so the service's standard error keeps being drained meanwhile.
function runLoad(port, method, params, requests) {
  const args = ['--port', String(port), '--sessions', String(SESSIONS), '--requests', String(requests), '--warmup', '2', '--method', method, '--params', JSON.stringify(params)];
  return new Promise((resolve, reject) => {
    const child = spawn(load, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.on('close', (code) => (code === 0 ? resolve(JSON.parse(stdout.trim())) : reject(new Error(`load generator failed: ${stderr}`))));
  });
}

async function startService(port) {
  const ext = startFakeExtension({ service, env: { ...env, ORVYNE_MCP_PORT: String(port) } });
  const t0 = process.hrtime.bigint();
  await ext.waitForStderr('Listening on', { timeout: 20000 });
  return { ext, ms: Number(process.hrtime.bigint() - t0) / 1e6 };
}

// Sends the message as one frame; resolves with ms from the frame's last
// byte leaving us to the service's line saying the data is stored.
async function feed(ext, msg) {
  const frame = encodeFrame(msg);
  const before = ext.stderrLines.filter((l) => l.includes(`Tree updated from ${msg.browserBrand} (`)).length;
  let written;
  await new Promise((resolve) => ext.child.stdin.write(frame, () => { written = process.hrtime.bigint(); resolve(); }));
  for (;;) {
    const lines = ext.stderrLines.filter((l) => l.includes(`Tree updated from ${msg.browserBrand} (`));
    if (lines.length > before) break;
    await new Promise((r) => setImmediate(r));
  }
  return { ms: Number(process.hrtime.bigint() - written) / 1e6, bytes: frame.length };
}

const rows = [];
const out = (k, v) => { rows.push([k, v]); console.log(`${k.padEnd(58)} ${v}`); };

try {
  for (const f of [service, load]) if (!fs.existsSync(f)) throw new Error(`missing ${f}; build first`);
  console.log(`Orvyne bridge service benchmark (${os.cpus().length} cores, ${SESSIONS} concurrent sessions, keep-alive)\n`);

  const stripped = path.join(home, 'stripped');
  execFileSync('strip', ['-o', stripped, service]);
  out('Executable size, stripped', `${(fs.statSync(stripped).size / 1024 / 1024).toFixed(2)} MiB`);

  const starts = [];
  for (let i = 0; i < 5; i++) {
    const s = await startService(await freePort());
    starts.push(s.ms);
    s.ext.kill('SIGKILL');
    await s.ext.exited;
  }
  out('Start to "Listening on" (median of 5, process spawn included)', `${median(starts).toFixed(1)} ms`);

  const port = await freePort();
  const { ext } = await startService(port);
  await sleep(300);
  out('Resident memory, idle', mb(rssKiB(ext.child.pid)));

  const list = await runLoad(port, 'tools/list', {}, 2000);
  out('tools/list throughput', `${Math.round(list.rps)} req/s (p50 ${list.p50_ms.toFixed(2)} ms)`);

  for (const [tabs, reqs] of [[1000, 300], [10000, 60], [100000, 8]]) {
    const fed = await feed(ext, message('bench', tabs));
    await sleep(200);
    out(`Resident memory, ${tabs.toLocaleString('en')}-tab tree cached (${(fed.bytes / 1048576).toFixed(1)} MB frame)`, mb(rssKiB(ext.child.pid)));
    const tree = await runLoad(port, 'tools/call', { name: 'get_tree', arguments: {} }, reqs);
    out(`get_tree, ${tabs.toLocaleString('en')} tabs: p50 / p99`, `${tree.p50_ms.toFixed(2)} / ${tree.p99_ms.toFixed(2)} ms`);
    const search = await runLoad(port, 'tools/call', { name: 'search_tabs', arguments: { query: 'number 7' } }, reqs * 3);
    out(`search_tabs, ${tabs.toLocaleString('en')} tabs: p50 / p99`, `${search.p50_ms.toFixed(2)} / ${search.p99_ms.toFixed(2)} ms`);
  }

  // About 32 MB: scale the tab count from the size of a 10,000-tab frame.
  const per = encodeFrame(message('big', 10000)).length / 10000;
  const tabs32 = Math.round((32 * 1024 * 1024) / per);
  const times = [];
  let bytes = 0;
  for (let i = 0; i < 3; i++) {
    const r = await feed(ext, message('big', tabs32, i + 1));
    times.push(r.ms);
    bytes = r.bytes;
  }
  out(`Last byte of a ${(bytes / 1048576).toFixed(1)} MB treeUpdate frame to data served (median of 3)`, `${median(times).toFixed(1)} ms`);

  ext.kill('SIGKILL');
  await ext.exited;
} catch (e) {
  console.error(`bench failed: ${e.message}`);
  process.exitCode = 1;
} finally {
  fs.rmSync(home, { recursive: true, force: true });
}
