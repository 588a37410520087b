// The bridge's command line, what it does with each kind of input line, and
// its behaviour when the endpoint is not running.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { freePort, initializeRequest, startBridge, startSdkServer, startService } from './fixtures/bridge-harness.mjs';

const okEnd = { code: 0, signal: null };
const initialized = { jsonrpc: '2.0', method: 'notifications/initialized' };

test('command line errors', async (t) => {
  const cases = [
    { name: 'no URL', args: ['--stdio-mcp'], stderr: ['Error: --stdio-mcp requires a URL argument', 'Usage: orvyne-mcp-service --stdio-mcp http://localhost:37421/mcp'] },
    { name: 'empty URL', args: ['--stdio-mcp', ''], stderr: ['Error: --stdio-mcp requires a URL argument', 'Usage: orvyne-mcp-service --stdio-mcp http://localhost:37421/mcp'] },
    { name: 'a bare word', args: ['--stdio-mcp', 'endpoint'], fatal: true },
    { name: 'no host', args: ['--stdio-mcp', 'http:/mcp'], fatal: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const p = startService(c.args);
      const end = await p.exited;
      assert.equal(end.code, 1);
      assert.deepEqual(p.out.lines, []);
      if (c.fatal) {
        assert.equal(p.err.lines.length, 1);
        assert.match(p.err.lines[0], /^\[orvyne-mcp stdio bridge\] fatal: .+/);
      } else {
        assert.deepEqual(p.err.lines, c.stderr);
      }
    });
  }
});

test('endpoint not running', { timeout: 20000 }, async () => {
  const url = `http://127.0.0.1:${await freePort()}/mcp`;
  const b = startBridge(url);
  try {
    await b.err.waitFor((l) => l === `[stdio-mcp] connected to ${url}`, 'the connected line');
    // The notification fails quietly; the request gets the error reply.
    b.send(initialized);
    b.send(initializeRequest(1));
    const reply = await b.waitForMessage((m) => m.id === 1, 'the error reply');
    assert.deepEqual(Object.keys(reply), ['jsonrpc', 'id', 'error']);
    assert.equal(reply.jsonrpc, '2.0');
    assert.equal(reply.error.code, -32603);
    assert.ok(reply.error.message.startsWith('Orvyne bridge: '), reply.error.message);
    assert.ok(reply.error.message.endsWith('. Make sure the Orvyne extension is open.'), reply.error.message);
    // Each failed POST: one remote transport error and one forward error.
    await b.err.waitFor((l) => l.startsWith('[stdio-mcp] forward error: ') && b.err.lines.filter((x) => x.startsWith('[stdio-mcp] forward error: ')).length === 2, 'two forward errors');
    assert.equal(b.err.lines.filter((l) => l.startsWith('[stdio-mcp] remote transport error: ')).length, 2);
    // A request with a string id is answered with that id.
    b.send({ jsonrpc: '2.0', id: 'abc', method: 'tools/list' });
    await b.waitForMessage((m) => m.id === 'abc');
  } finally {
    assert.deepEqual(await b.stop(), okEnd);
  }
  assert.equal(b.out.lines.length, 2, 'no output line for the notification');
});

test('standard output gone: each reply that cannot be written is a reply error line', { timeout: 20000 }, async () => {
  const url = `http://127.0.0.1:${await freePort()}/mcp`;
  const b = startBridge(url);
  try {
    await b.err.waitFor((l) => l === `[stdio-mcp] connected to ${url}`, 'the connected line');
    // The AI client stops reading; the error reply for this request has nowhere to go.
    b.child.stdout.destroy();
    b.send(initializeRequest(1));
    const line = await b.err.waitFor((l) => l.startsWith('[stdio-mcp] reply error: '), 'the reply error line');
    assert.match(line, /\(os error \d+\)$/);
  } finally {
    assert.deepEqual(await b.stop(), okEnd);
  }
});

test('input lines', async (t) => {
  const server = await startSdkServer();
  t.after(() => server.stop());
  const init = JSON.stringify(initializeRequest(1));
  const cases = [
    { name: 'LF line', writes: [init + '\n'], answered: true },
    { name: 'CRLF line', writes: [init + '\r\n'], answered: true },
    { name: 'line split across writes', writes: [init.slice(0, 10), init.slice(10, 40), init.slice(40) + '\r', '\n'], answered: true },
    { name: 'two JSON objects on one line', writes: [init + init + '\n'], answered: false },
    { name: 'plain text', writes: ['hello bridge\n'], answered: false },
    { name: 'JSON that is no JSON-RPC message', writes: ['{"id":1,"method":"initialize"}\n'], answered: false },
    { name: 'a batch', writes: [`[${init}]\n`], answered: false },
  ];
  for (const c of cases) {
    await t.test(c.name, { timeout: 20000 }, async () => {
      const b = startBridge(server.url);
      for (const w of c.writes) {
        b.write(w);
        await new Promise((r) => setTimeout(r, 20));
      }
      if (c.answered) {
        const m = await b.waitForMessage((m) => m.id === 1);
        assert.equal(m.result.serverInfo.name, 'bridge-test-server');
      } else {
        await b.err.waitFor((l) => l.startsWith('[stdio-mcp] stdio transport error: '), 'the stdio transport error');
        // A line that follows is still read.
        b.write(init + '\n');
        await b.waitForMessage((m) => m.id === 1);
        assert.equal(b.out.lines.length, 1, 'the bad line produced no output');
      }
      assert.deepEqual(await b.stop(), okEnd);
    });
  }
});

test('stdin closed while a request is in flight', { timeout: 20000 }, async (t) => {
  const server = await startSdkServer();
  t.after(() => server.stop());
  const b = startBridge(server.url);
  b.send(initializeRequest(1));
  await b.waitForMessage((m) => m.id === 1);
  b.send(initialized);
  // The tool never answers: were the bridge to wait for it, this would time out.
  b.send({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'hang', arguments: {} } });
  while (!(await server.requests()).some((r) => r.body?.params?.name === 'hang'))
    await new Promise((r) => setTimeout(r, 50));
  b.child.stdin.end();
  const end = await b.exited;
  assert.deepEqual(end, okEnd);
  assert.equal(b.err.lines.at(-1), '[stdio-mcp] stdin closed, shutting down');
  assert.equal(b.out.lines.length, 1, 'the request in flight was abandoned');
  const seen = await server.requests();
  assert.equal(seen.filter((r) => r.method === 'DELETE').length, 0);
});

test('an answer stream that ends unanswered fails that request', { timeout: 20000 }, async (t) => {
  const server = await startSdkServer();
  t.after(() => server.stop());
  const b = startBridge(server.url);
  b.send(initializeRequest(1));
  await b.waitForMessage((m) => m.id === 1);
  b.send(initialized);
  b.send({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'drop', arguments: {} } });
  const reply = await b.waitForMessage((m) => m.id === 2);
  assert.equal(reply.error.code, -32603);
  assert.match(reply.error.message, /^Orvyne bridge: .+\. Make sure the Orvyne extension is open\.$/);
  await b.err.waitFor((l) => l.startsWith('[stdio-mcp] forward error: '));
  // The session goes on.
  b.send({ jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'echo', arguments: { text: 'still here' } } });
  assert.equal((await b.waitForMessage((m) => m.id === 3)).result.content[0].text, 'still here');
  assert.deepEqual(await b.stop(), okEnd);
});
