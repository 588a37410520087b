// Benchmark figures for the bridge service (not tests): tool latency over
// keep-alive HTTP with concurrent sessions, tools/list throughput, memory
// cached and under load, update-to-served time, a 60 MB /update (peak memory,
// longest stall of a concurrent /health probe), start-up time, executable
// size; each against its target. Run through bench/run.sh (./run bench).
// The machine is usually shared: figures vary with its load.
import { execFileSync, spawn } from 'node:child_process';
import http from 'node:http';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { once } from 'node:events';
import { fileURLToPath } from 'node:url';
import { encodeFrame, startFakeExtension } from '../scripts/fake-extension.mjs';
import { message, SEARCHES } from './data.mjs';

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

function statusKiB(pid, field) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${field}:\\s+(\\d+) kB`));
  return m ? Number(m[1]) : NaN;
}
const rssKiB = (pid) => statusKiB(pid, 'VmRSS');
// CPU time the process has used, in ms (user + system; 10 ms ticks).
function cpuMs(pid) {
  const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(f[11]) + Number(f[12])) * (1000 / 100);
}

// Samples resident memory every few milliseconds until stopped; gives the peak.
function rssSampler(pid) {
  let peak = rssKiB(pid);
  const timer = setInterval(() => { try { peak = Math.max(peak, rssKiB(pid)); } catch { /* gone */ } }, 5);
  return { stop: () => { clearInterval(timer); return peak; } };
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const mb = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

// Asynchronous, so the service's standard error keeps being drained meanwhile.
function runLoad(port, method, params, requests, { sessions = SESSIONS, warmup = 2 } = {}) {
  const args = ['--port', String(port), '--sessions', String(sessions), '--requests', String(requests), '--warmup', String(warmup), '--method', method, '--params', JSON.stringify(params)];
  return new Promise((resolve, reject) => {
    const child = spawn(load, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.on('close', (code) => (code === 0 ? resolve(JSON.parse(stdout.trim())) : reject(new Error(`load generator failed: ${stderr}`))));
  });
}

// Runs the load, and adds the service's CPU time per call and per answer
// megabyte (10 ms ticks of the whole run, over every call it answered) and
// the answer's size. For a search, the number of results too.
async function measureCalls(port, pid, params, requests) {
  const cpu0 = cpuMs(pid);
  const r = await runLoad(port, 'tools/call', params, requests);
  // Each session also initialises and sends two warm-up calls.
  const cpuPerCall = (cpuMs(pid) - cpu0) / (r.count + SESSIONS * 3);
  const answerMB = r.answer_bytes / 1048576;
  return { ...r, cpuPerCall, answerMB, cpuPerMB: cpuPerCall / answerMB, results: r.results };
}
const perCall = (m) => `${m.cpuPerCall.toFixed(2)} ms / ${m.answerMB >= 0.1 ? `${m.answerMB.toFixed(2)} MB` : `${(m.answer_bytes / 1024).toFixed(1)} KiB`} / ${m.cpuPerMB.toFixed(2)} ms`;

async function startService(port) {
  const ext = startFakeExtension({ service, env: { ...env, ORVYNE_MCP_PORT: String(port) } });
  const t0 = process.hrtime.bigint();
  await ext.waitForStderr('Listening on', { timeout: 20000 });
  return { ext, ms: Number(process.hrtime.bigint() - t0) / 1e6 };
}

// Sends the message as one frame; resolves with ms from the frame's last
// byte leaving us to the service's line saying the data is stored. The line
// is awaited as an event (a scan of every line logged so far on each turn
// of our loop would add its own delay once the load runs have logged many).
async function feed(ext, msg) {
  const frame = encodeFrame(msg);
  const line = `Tree updated from ${msg.browserBrand} (`;
  let written;
  let seen;
  const stored = new Promise((resolve) => {
    const onLine = (l) => {
      if (!l.includes(line)) return;
      seen = process.hrtime.bigint();
      ext.events.off('stderr', onLine);
      resolve();
    };
    ext.events.on('stderr', onLine);
  });
  await new Promise((resolve) => ext.child.stdin.write(frame, () => { written = process.hrtime.bigint(); resolve(); }));
  await stored;
  // Both are seen by our loop: the line may be handled before the write's callback.
  return { ms: Math.max(0, Number(seen - written) / 1e6), bytes: frame.length };
}

const rows = [];
const out = (k, v, target = '') => {
  rows.push([k, v]);
  console.log(`${k.padEnd(66)} ${String(v).padEnd(22)} ${target ? `target ${target}` : ''}`);
};
const ms = (x) => `${x.toFixed(2)} ms`;

// POSTs a body to /update while a keep-alive /health probe runs back to back;
// resolves with the answer's status and the probe's longest wait.
function updateWithProbe(port, body) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  let probing = true;
  let longest = 0;
  let probes = 0;
  const probe = () => new Promise((resolve) => {
    const t0 = process.hrtime.bigint();
    http.get({ host: '127.0.0.1', port, path: '/health', agent }, (res) => {
      res.resume();
      res.on('end', () => { longest = Math.max(longest, Number(process.hrtime.bigint() - t0) / 1e6); probes++; resolve(); });
    }).on('error', resolve);
  });
  const probing_done = (async () => { while (probing) await probe(); })();
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: '/update', method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Content-Length': body.length } }, (res) => {
      res.resume();
      res.on('end', async () => {
        await sleep(50);
        probing = false;
        await probing_done;
        agent.destroy();
        resolve({ status: res.statusCode, longest, probes });
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

try {
  for (const f of [service, load]) if (!fs.existsSync(f)) throw new Error(`missing ${f}; build first`);
  console.log(`Orvyne bridge service benchmark (${os.cpus().length} cores, ${SESSIONS} concurrent sessions, keep-alive; load average ${os.loadavg()[0].toFixed(1)})\n`);

  const stripped = path.join(home, 'stripped');
  execFileSync('strip', ['-o', stripped, service]);
  out('Executable size, stripped', `${(fs.statSync(stripped).size / 1024 / 1024).toFixed(2)} MiB`, '≤ 3 MB deployed');
  const setup = path.join(buildDir, 'installer', 'orvyne-setup');
  if (fs.existsSync(setup)) out('Installer as built (the embedded service stripped)', `${(fs.statSync(setup).size / 1024 / 1024).toFixed(2)} MiB`, '≤ 6 MB');

  const starts = [];
  for (let i = 0; i < 5; i++) {
    const s = await startService(await freePort());
    starts.push(s.ms);
    s.ext.kill('SIGKILL');
    await s.ext.exited;
  }
  out('Start to "Listening on" (median of 5, process spawn included)', ms(median(starts)), '≤ 10 ms');

  const port = await freePort();
  const { ext } = await startService(port);
  await sleep(300);
  out('Resident memory, idle', mb(rssKiB(ext.child.pid)), '≤ 5 MiB');

  const list = await runLoad(port, 'tools/list', {}, 2000);
  out('tools/list throughput', `${Math.round(list.rps)} req/s (p50 ${list.p50_ms.toFixed(2)} ms)`);

  const targets = {
    1000: {},
    10000: { tree: '≤ 5 ms', search: '≤ 2 ms', served: '≤ 10 ms' },
    100000: { tree: '≤ 60 ms', search: '≤ 20 ms', served: '≤ 120 ms' },
  };
  // BENCH_TABS=10000,100000 measures only those sizes.
  const sizes = (process.env.BENCH_TABS || '1000,10000,100000').split(',').map(Number);
  for (const [tabs, reqs] of [[1000, 300], [10000, 100], [100000, 24]].filter(([t]) => sizes.includes(t))) {
    const label = tabs.toLocaleString('en');
    // Median of 3 updates of the same size (the last one stays cached).
    const served = [];
    let bytes = 0;
    for (let i = 0; i < 3; i++) {
      const r = await feed(ext, message('bench', tabs, i));
      served.push(r.ms);
      bytes = r.bytes;
    }
    const json = bytes / 1048576;
    out(`Last byte of a ${json.toFixed(1)} MB ${label}-tab frame to data served (median of 3)`, ms(median(served)), targets[tabs].served);
    await sleep(200);
    const cached = rssKiB(ext.child.pid);
    out(`Resident memory, ${label}-tab tree cached`, `${mb(cached)} (${(cached / 1024 / json).toFixed(2)}× the JSON)`, tabs === 100000 ? '≤ 2.5× the JSON' : '');
    const sampler = rssSampler(ext.child.pid);
    const tree = await measureCalls(port, ext.child.pid, { name: 'get_tree', arguments: {} }, reqs);
    const peak = sampler.stop();
    out(`get_tree, ${label} tabs: p50 / p99`, `${tree.p50_ms.toFixed(2)} / ${tree.p99_ms.toFixed(2)} ms`, targets[tabs].tree);
    // The latency includes the client reading the answer on the same
    // (often shared) cores; the service's own CPU time per call does not.
    out(`get_tree, ${label} tabs: service CPU per call / answer / CPU per answer MB`, perCall(tree));
    out(`Resident memory peak answering get_tree, ${label} tabs`, `${mb(peak)} (${(peak / 1024 / json).toFixed(2)}× the JSON)`, tabs === 100000 ? '≤ 3× the JSON' : '');
    for (const { label: what, query, quarter } of SEARCHES) {
      const search = await measureCalls(port, ext.child.pid, { name: 'search_tabs', arguments: { query } }, quarter ? reqs * 2 : reqs * 3);
      const name = `search_tabs "${query}" (${what}, ${search.results} results), ${label} tabs`;
      out(`${name}: p50 / p99`, `${search.p50_ms.toFixed(2)} / ${search.p99_ms.toFixed(2)} ms`, quarter ? '' : targets[tabs].search);
      const ratio = search.cpuPerMB / tree.cpuPerMB;
      out(`${name}: CPU per call / answer / CPU per answer MB`, `${perCall(search)} = ${ratio.toFixed(2)}× get_tree's`,
        quarter && tabs >= 10000 ? '≤ 1.5× get_tree\'s per MB' : '');
    }
    if (tabs === 100000) {
      // Peak memory while a new 100,000-tab data set is read and stored and
      // get_tree answers keep the old one in use (before the view without
      // ghost tabs is made below): the kernel's high-water mark, reset first
      // where the kernel allows it.
      const pid = ext.child.pid;
      const msg = message('bench', 100000, 3);
      let reset = true;
      try { fs.writeFileSync(`/proc/${pid}/clear_refs`, '5'); } catch { reset = false; }
      const loading = runLoad(port, 'tools/call', { name: 'get_tree', arguments: {} }, 30);
      await sleep(500);
      const r = await feed(ext, msg);
      const load = await loading;
      const hwm = statusKiB(pid, 'VmHWM');
      const mib = r.bytes / 1048576;
      out(`VmHWM while a ${mib.toFixed(1)} MB 100,000-tab update is read under get_tree load${reset ? '' : ' (peak since start)'}`,
        `${mb(hwm)} (${(hwm / 1024 / mib).toFixed(2)}× the JSON)`, '≤ 2.5× the JSON');
      out('  get_tree meanwhile: p50 / p99', `${load.p50_ms.toFixed(2)} / ${load.p99_ms.toFixed(2)} ms`);
    }
    // The view without ghost tabs is made when first asked for, then kept.
    const live = { name: 'get_tree', arguments: { include_ghost_tabs: false } };
    const first = await runLoad(port, 'tools/call', live, 1, { sessions: 1, warmup: 0 });
    const again = await runLoad(port, 'tools/call', live, 20, { sessions: 1, warmup: 0 });
    out(`get_tree without ghost tabs, ${label} tabs: first call / p50 after, one session`, `${first.p50_ms.toFixed(2)} / ${again.p50_ms.toFixed(2)} ms`);
  }
  ext.kill('SIGKILL');
  await ext.exited;

  // A 60 MB /update on a fresh primary: its peak memory and how long the
  // loop is held, as a /health probe on another connection sees it.
  const per = encodeFrame(message('big', 10000)).length / 10000;
  const body = Buffer.from(JSON.stringify({ data: message('big', Math.round((60 * 1024 * 1024) / per)).data, browserId: 'big', browserBrand: 'Big' }));
  const port2 = await freePort();
  const fresh = await startService(port2);
  await sleep(200);
  const before = rssKiB(fresh.ext.child.pid);
  const r = await updateWithProbe(port2, body);
  const hwm = statusKiB(fresh.ext.child.pid, 'VmHWM');
  const mib = body.length / 1048576;
  out(`/update of ${mib.toFixed(1)} MB: status`, String(r.status));
  out(`/update of ${mib.toFixed(1)} MB: peak resident memory (idle before: ${mb(before)})`, `${mb(hwm)} (${(hwm / 1024 / mib).toFixed(2)}× the body)`, '≤ 4× the body');
  out(`/update of ${mib.toFixed(1)} MB: longest /health wait (${r.probes} probes)`, ms(r.longest), '≤ 200 ms');
  fresh.ext.kill('SIGKILL');
  await fresh.ext.exited;

  // The JSON readers that build for Linux and the Windows cross build, over
  // the 100,000-tab message: the one the data path uses was chosen by these.
  const sample = path.join(home, 'tabs-100k.json');
  fs.writeFileSync(sample, JSON.stringify(message('bench', 100000)));
  console.log();
  process.stdout.write(execFileSync(path.join(buildDir, 'bench', 'orvyne-bench-json-readers'), [sample, '3']));
  // What the service does with that message: the data set it prepares, and searching it.
  process.stdout.write(execFileSync(path.join(buildDir, 'bench', 'orvyne-bench-snapshot'), [sample, '3']));
} catch (e) {
  console.error(`bench failed: ${e.message}`);
  process.exitCode = 1;
} finally {
  fs.rmSync(home, { recursive: true, force: true });
}
