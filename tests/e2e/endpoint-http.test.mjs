// The endpoint at the HTTP level: routes, statuses, bodies and log lines of
// the real service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { MCP_HEADERS, initializeBody, request, startService } from './endpoint-harness.mjs';

let svc;
before(async () => {
  svc = await startService();
});
after(async () => {
  await svc?.stop();
  svc?.home.remove();
});

const rpcError = (message) => ({ jsonrpc: '2.0', error: { code: -32000, message }, id: null });
const JSON_TYPE = { 'Content-Type': 'application/json' };
const listTools = JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/list' });

test('status right after start: connected, no browsers', async () => {
  const r = await request(svc.port, { path: '/health' });
  assert.equal(r.status, 200);
  assert.match(r.headers['content-type'], /^application\/json/);
  assert.deepEqual(r.json(), { ok: true, extensionConnected: true, browsers: [] });
});

test('routes and refusals', async (t) => {
  const cases = [
    { name: 'query string is no route', method: 'GET', path: '/mcp?x=1', status: 404, expectBody: '' },
    { name: 'GET /update', method: 'GET', path: '/update', status: 404, expectBody: '' },
    { name: 'unknown path', method: 'POST', path: '/nowhere', status: 404, expectBody: '' },
    { name: 'debug answers any method', method: 'DELETE', path: '/debug', status: 200 },
    { name: 'POST /mcp without session', method: 'POST', path: '/mcp', headers: MCP_HEADERS, body: listTools,
      status: 400, json: rpcError('Bad Request: call initialize first') },
    { name: 'GET /mcp without session', method: 'GET', path: '/mcp', headers: { Accept: 'text/event-stream' },
      status: 400, json: rpcError('Bad Request: session not found') },
    { name: 'unknown session on GET', method: 'GET', path: '/mcp',
      headers: { Accept: 'text/event-stream', 'Mcp-Session-Id': 'f00dfeed-0000-4000-8000-000000000000' },
      status: 404, json: rpcError('Bad Request: session not found') },
    { name: 'foreign Origin', method: 'POST', path: '/mcp', headers: { ...MCP_HEADERS, Origin: 'https://evil.example.com' },
      body: initializeBody(), status: 403, json: rpcError('Invalid Origin header: https://evil.example.com') },
    { name: 'foreign Host', method: 'GET', path: '/health', host: 'evil.example.com:37421',
      status: 403, json: rpcError('Invalid Host header: evil.example.com:37421') },
    { name: 'plain-text POST from a page to /update', method: 'POST', path: '/update',
      headers: { 'Content-Type': 'text/plain', Origin: 'http://attacker.test' }, body: '{"data":{}}',
      status: 403, json: rpcError('Invalid Origin header: http://attacker.test') },
    { name: 'update with {}', method: 'POST', path: '/update', headers: JSON_TYPE, body: '{}', status: 200, expectBody: '' },
    { name: 'update with non-JSON', method: 'POST', path: '/update', headers: JSON_TYPE, body: 'hello', status: 400, expectBody: '' },
    { name: 'update without a JSON content type', method: 'POST', path: '/update', body: '{}', status: 415, expectBody: '' },
    { name: 'update as a form post', method: 'POST', path: '/update',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: '{"data":{}}', status: 415, expectBody: '' },
    { name: 'half an emoji in an /mcp body is U+FFFD, not a parse error', method: 'POST', path: '/mcp', headers: MCP_HEADERS,
      body: initializeBody().replace(/"name":"[^"]*"/, '"name":"x\\ud83d"'), status: 200 },
    { name: '/mcp body over its cap', method: 'POST', path: '/mcp', headers: MCP_HEADERS,
      body: '"' + 'x'.repeat(5 * 1024 * 1024) + '"', status: 413 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const r = await request(svc.port, c);
      assert.equal(r.status, c.status, r.body);
      if (c.expectBody !== undefined) assert.equal(r.body, c.expectBody);
      if (c.json) assert.deepEqual(r.json(), c.json);
    });
  }
  // Nothing of the above changed the cache.
  assert.deepEqual((await request(svc.port, { path: '/health' })).json().browsers, []);
  await svc.ext.waitForStderr(/POST \/mcp rejected: no session \(mcp-session-id=undefined\)$/);
});

test('session: initialize, DELETE, then the old id is unknown', async () => {
  const init = await request(svc.port, { method: 'POST', path: '/mcp', headers: MCP_HEADERS, body: initializeBody() });
  assert.equal(init.status, 200);
  const id = init.headers['mcp-session-id'];
  assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(init.json().result.serverInfo.name, 'orvyne');

  const del = await request(svc.port, { method: 'DELETE', path: '/mcp', headers: { 'Mcp-Session-Id': id } });
  assert.equal(del.status, 200);
  await svc.ext.waitForStderr(`MCP session closed: ${id}`);

  const after = await request(svc.port, { method: 'POST', path: '/mcp', headers: { ...MCP_HEADERS, 'Mcp-Session-Id': id }, body: listTools });
  assert.equal(after.status, 404);
  assert.deepEqual(after.json(), rpcError('Bad Request: call initialize first'));
});

test('/debug lists the last 10 /mcp requests, oldest first', async () => {
  for (let i = 0; i < 11; i++) {
    const empty = i === 6;
    await request(svc.port, {
      method: i % 2 && !empty ? 'GET' : 'POST',
      path: '/mcp',
      headers: { 'X-Seq': String(i), ...(empty ? {} : MCP_HEADERS) },
      body: i % 2 && !empty ? undefined : empty ? '' : listTools,
    });
  }
  const r = await request(svc.port, { path: '/debug' });
  assert.equal(r.status, 200);
  assert.ok(r.body.startsWith('{\n  "recentRequests": [\n'));
  const list = r.json().recentRequests;
  assert.equal(list.length, 10);
  assert.deepEqual(list.map((e) => e.headers['x-seq']), ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10']);
  assert.deepEqual(Object.keys(list[1]), ['time', 'label', 'method', 'url', 'headers', 'body']);
  assert.match(list[0].time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.equal(list[0].label, 'GET /mcp');
  assert.equal(list[0].body, null);
  assert.equal(list[1].label, 'POST /mcp');
  assert.equal(list[1].body, listTools);  // shown as text, as received
  const empty = list.find((e) => e.headers['x-seq'] === '6');
  assert.equal(empty.method, 'POST');
  assert.ok(!('body' in empty));
});

test('request lines go to the log file as well', async () => {
  const log = fs.readFileSync(svc.home.logFile, 'utf8');
  assert.match(log, /^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] POST \/mcp: POST \/mcp \| headers: \{.*\} \| body: undefined$/m);
  assert.match(log, /\] GET \/mcp: GET \/mcp \| headers: \{.*"x-seq":"1".*\} \| body: null$/m);
  assert.match(log, /\] POST \/mcp rejected: no session \(mcp-session-id=undefined\)$/m);
});

test('a stalled client holds up nobody', async () => {
  // Half a request head, then silence.
  const stalled = net.connect(svc.port, '127.0.0.1');
  await new Promise((r) => stalled.once('connect', r));
  stalled.write('POST /update HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{"da');
  const r = await request(svc.port, { path: '/health' });
  assert.equal(r.status, 200);
  stalled.destroy();
});
