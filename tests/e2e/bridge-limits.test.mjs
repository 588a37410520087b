// What the bridge holds for a client that asks much and reads little: a
// bounded number of requests in flight, no reading of standard input while
// much output waits, and an end soon after standard input ends even when
// nobody reads the output.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startBridge } from './fixtures/bridge-harness.mjs';

const okEnd = { code: 0, signal: null };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// An endpoint that answers every request with `size` bytes of text after
// `delay` ms, and counts what it sees.
async function startEndpoint({ size = 100, delay = 0 } = {}) {
  const seen = { requests: 0, open: 0, maxOpen: 0, answered: 0 };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      seen.requests++;
      seen.open++;
      seen.maxOpen = Math.max(seen.maxOpen, seen.open);
      const message = JSON.parse(Buffer.concat(chunks).toString());
      setTimeout(() => {
        seen.open--;
        if (message.id === undefined) {
          res.writeHead(202).end();
          return;
        }
        const body = JSON.stringify({ jsonrpc: '2.0', id: message.id, result: { text: 'x'.repeat(size) } });
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(body, () => { seen.answered++; });
      }, delay);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/mcp`, seen, stop: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
}

const request = (id) => ({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'get_tree' } });

// Waits until `count()` has not changed for `quiet` ms.
async function settled(count, quiet = 1000) {
  let last = -1;
  while (count() !== last) {
    last = count();
    await sleep(quiet);
  }
  return last;
}

test('no more than 64 requests are in flight; the others wait their turn', { timeout: 60000 }, async () => {
  const endpoint = await startEndpoint({ delay: 20 });
  const b = startBridge(endpoint.url);
  try {
    for (let id = 1; id <= 200; id++) b.send(request(id));
    await b.out.waitFor(() => b.out.lines.length === 200, 'every answer');
    assert.ok(endpoint.seen.maxOpen <= 64, `${endpoint.seen.maxOpen} requests were open at once`);
    assert.deepEqual(new Set(b.messages().map((m) => m.id)).size, 200);
  } finally {
    assert.deepEqual(await b.stop(), okEnd);
    await endpoint.stop();
  }
});

test('standard input waits while the answers are not read', { timeout: 120000 }, async () => {
  const endpoint = await startEndpoint({ size: 1 << 20 });
  const b = startBridge(endpoint.url);
  try {
    b.child.stdout.pause();
    const total = 200;
    for (let id = 1; id <= total; id++) b.send(request(id));
    const reached = await settled(() => endpoint.seen.requests);
    assert.ok(reached < total, `all ${reached} requests reached the endpoint though no answer was read`);
    b.child.stdout.resume();
    await b.out.waitFor(() => b.out.lines.length === total, 'every answer once read');
  } finally {
    assert.deepEqual(await b.stop(), okEnd);
    await endpoint.stop();
  }
});

test('with its output unread the bridge still ends after standard input, and says what it dropped', { timeout: 60000 }, async () => {
  const endpoint = await startEndpoint({ size: 1 << 20 });
  const b = startBridge(endpoint.url);
  // 'exit', not the harness's end: that waits for the unread output too.
  const exited = new Promise((resolve) => b.child.on('exit', (code, signal) => resolve({ code, signal })));
  b.child.stdout.pause();
  for (let id = 1; id <= 20; id++) b.send(request(id));
  // A slow start (the Windows build under Wine) is no quiet spell.
  while (endpoint.seen.answered === 0) await sleep(50);
  await settled(() => endpoint.seen.answered, 500);
  assert.equal(endpoint.seen.answered, 20);
  b.child.stdin.end();
  const end = await exited;
  b.child.stdout.resume();
  await b.exited;
  await endpoint.stop();
  assert.deepEqual(end, okEnd);
  const dropped = b.err.lines.find((l) => / dropped: standard output was not read$/.test(l));
  assert.ok(dropped, JSON.stringify(b.err.lines));
  assert.match(dropped, /^\[stdio-mcp\] \d+ repl(y|ies) dropped/);
});

test('an answer already on its way when standard input ends is still passed on', { timeout: 30000 }, async () => {
  const endpoint = await startEndpoint({ delay: 200 });
  const b = startBridge(endpoint.url);
  try {
    b.send(request(1));
    while (endpoint.seen.requests === 0) await sleep(20);
    b.child.stdin.end();
    assert.deepEqual(await b.exited, okEnd);
    assert.deepEqual(b.messages().map((m) => m.id), [1]);
  } finally {
    await endpoint.stop();
  }
});

// An endpoint that starts each answer and never ends it: half a JSON body,
// or an event stream with half an event. `begun` counts answers whose start
// has been handed to the connection.
async function startStallingEndpoint(kind) {
  const seen = { begun: 0 };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const { id } = JSON.parse(Buffer.concat(chunks).toString());
      const half = JSON.stringify({ jsonrpc: '2.0', id, result: { text: 'x'.repeat(1000) } }).slice(0, 500);
      if (kind === 'json') res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': 2 * half.length });
      else res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.write(kind === 'json' ? half : `event: message\ndata: ${half}`, () => { seen.begun++; });
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/mcp`, seen, stop: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
}

test('an answer still arriving when the bridge gives up on it is counted as dropped', { timeout: 60000 }, async (t) => {
  for (const kind of ['json', 'event-stream']) {
    await t.test(kind, async () => {
      const endpoint = await startStallingEndpoint(kind);
      const b = startBridge(endpoint.url);
      try {
        b.send(request(1));
        while (endpoint.seen.begun === 0) await sleep(20);
        b.child.stdin.end();
        assert.deepEqual(await b.exited, okEnd);
        assert.equal(b.out.lines.length, 0);
        assert.equal(b.err.lines.at(-1), '[stdio-mcp] 1 reply dropped: still arriving 2 s after standard input ended');
      } finally {
        await endpoint.stop();
      }
    });
  }
});
