// The bridge between the official SDK's stdio client and a server made with
// the official SDK that answers in event-stream mode.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ToolListChangedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';
import { serviceBinary, startSdkServer, tempHome } from './fixtures/bridge-harness.mjs';
import { commandLine } from './fixtures/programs.mjs';
import fs from 'node:fs';

let server;
before(async () => { server = await startSdkServer(); });
after(async () => { await server?.stop(); });

test('the SDK stdio client reaches an event-stream server through the bridge', { timeout: 30000 }, async () => {
  const home = tempHome();
  const stderr = [];
  const transport = new StdioClientTransport({ ...commandLine(serviceBinary, ['--stdio-mcp', server.url]), env: home.env, stderr: 'pipe' });
  transport.stderr.on('data', (d) => stderr.push(String(d)));
  const client = new Client({ name: 'bridge-e2e', version: '1.0.0' });
  const changed = new Promise((resolve) => client.setNotificationHandler(ToolListChangedNotificationSchema, resolve));
  try {
    await client.connect(transport);
    assert.equal(client.getServerVersion().name, 'bridge-test-server');

    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['echo', 'announce', 'hang', 'drop']);

    // Several requests in flight at once, each answered as an event stream.
    const texts = ['eins', 'zwei', 'drei', 'ünïcödé ✓'];
    const answers = await Promise.all(texts.map((text) => client.callTool({ name: 'echo', arguments: { text } })));
    assert.deepEqual(answers.map((a) => a.content[0].text), texts);

    // A message the server sends unasked arrives over the GET stream, which
    // the bridge opened after the initialized notification.
    while (!(await server.requests()).some((r) => r.method === 'GET'))
      await new Promise((r) => setTimeout(r, 20));
    const announced = await client.callTool({ name: 'announce', arguments: {} });
    assert.equal(announced.content[0].text, 'announced');
    const note = await changed;
    assert.equal(note.method, 'notifications/tools/list_changed');
  } finally {
    await client.close();
    fs.rmSync(home.dir, { recursive: true, force: true });
  }

  const seen = await server.requests();
  const posts = seen.filter((r) => r.method === 'POST');
  assert.ok(posts.length >= 7);
  for (const r of posts) {
    assert.equal(r.headers.accept, 'application/json, text/event-stream');
    assert.equal(r.headers['content-type'], 'application/json');
    assert.equal(r.headers['mcp-protocol-version'], undefined, 'the bridge adds no protocol-revision header');
  }
  assert.equal(posts[0].headers['mcp-session-id'], undefined);
  const sid = posts[1].headers['mcp-session-id'];
  assert.match(sid, /^[0-9a-f-]{36}$/);
  assert.ok(posts.slice(1).every((r) => r.headers['mcp-session-id'] === sid), 'the session id goes with every later request');
  const gets = seen.filter((r) => r.method === 'GET');
  assert.equal(gets.length, 1);
  assert.equal(gets[0].headers.accept, 'text/event-stream');
  assert.equal(gets[0].headers['mcp-session-id'], sid);
  assert.equal(seen.filter((r) => r.method === 'DELETE').length, 0, 'closing sends no DELETE');
  assert.match(stderr.join(''), new RegExp(`^\\[stdio-mcp\\] connected to ${server.url.replace(/[.]/g, '\\.')}\n`));
  assert.match(stderr.join(''), /\[stdio-mcp\] stdin closed, shutting down\n/);
});
