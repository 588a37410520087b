// The bridge in front of the real service (fed the sample data by the fake
// extension): the official SDK's stdio client gets the same answers as a
// direct HTTP session, and a restart of the service goes unnoticed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { fixture, startService, tempHome } from './endpoint-harness.mjs';
import { initializeRequest, serviceBinary, startBridge } from './fixtures/bridge-harness.mjs';
import { commandLine } from './fixtures/programs.mjs';

const okEnd = { code: 0, signal: null };

let service;
before(async () => {
  service = await startService({ messages: fixture });
  await service.ext.waitForStderr('Tree updated from Brave');
});
after(async () => {
  await service?.stop();
  service?.home.remove();
});

// The same conversation over any transport; returns every answer.
async function conversation(transport) {
  const client = new Client({ name: 'bridge-e2e', version: '1.0.0' });
  await client.connect(transport);
  try {
    return {
      server: client.getServerVersion(),
      capabilities: client.getServerCapabilities(),
      instructions: client.getInstructions(),
      tools: await client.listTools(),
      tree: await client.callTool({ name: 'get_tree', arguments: { browser: 'chrome' } }),
      ambiguous: await client.callTool({ name: 'get_tree', arguments: {} }),
      search: await client.callTool({ name: 'search_tabs', arguments: { query: '', browser: 'Brave' } }),
      browsers: await client.callTool({ name: 'list_browsers', arguments: {} }),
      badArguments: await client.callTool({ name: 'search_tabs', arguments: { query: 7 } }),
    };
  } finally {
    await client.close();
  }
}

test('through the bridge the SDK stdio client gets what a direct HTTP session gets', { timeout: 60000 }, async () => {
  const direct = await conversation(new StreamableHTTPClientTransport(new URL(service.url)));
  const home = tempHome();
  const stdio = new StdioClientTransport({ ...commandLine(serviceBinary, ['--stdio-mcp', service.url]), env: home.env, stderr: 'pipe' });
  const stderr = [];
  stdio.stderr.on('data', (d) => stderr.push(String(d)));
  try {
    const bridged = await conversation(stdio);
    assert.equal(bridged.server.name, 'orvyne');
    assert.equal(bridged.tools.tools.length, 6);
    assert.equal(JSON.parse(bridged.tree.content[0].text).browser, 'Chrome');
    assert.equal(bridged.ambiguous.isError, true);
    assert.ok(JSON.parse(bridged.search.content[0].text).count > 0);
    assert.equal(JSON.parse(bridged.browsers.content[0].text).count, 2);
    assert.deepEqual(bridged, direct);
  } finally {
    home.remove();
  }
  const lines = stderr.join('').split('\n').filter(Boolean);
  assert.equal(lines[0], `[stdio-mcp] connected to ${service.url}`);
  assert.equal(lines.at(-1), '[stdio-mcp] stdin closed, shutting down');
  assert.deepEqual(lines.filter((l) => /error/.test(l)), [], 'no failure along the way');
});

// The browser restarts the service at will; a stdio client cannot open a new
// session by itself, so the bridge does it for it.
test('an SDK stdio client keeps working across a restart of the real service', { timeout: 60000 }, async () => {
  const home = tempHome();
  let current = await startService({ messages: fixture.slice(0, 1), home });
  const port = current.port;
  const stdio = new StdioClientTransport({ ...commandLine(serviceBinary, ['--stdio-mcp', current.url]), env: home.env, stderr: 'pipe' });
  const stderr = [];
  stdio.stderr.on('data', (d) => stderr.push(String(d)));
  const client = new Client({ name: 'bridge-restart', version: '1.0.0' });
  const count = async () => {
    const r = await client.callTool({ name: 'list_browsers', arguments: {} });
    assert.notEqual(r.isError, true, JSON.stringify(r));
    return JSON.parse(r.content[0].text).count;
  };
  try {
    await client.connect(stdio);
    assert.equal(await count(), 1);

    // Restarted in place: the old session is unknown to the new instance.
    for (const browsers of [fixture.slice(0, 2), fixture.slice(0, 1)]) {
      await current.stop();
      current = await startService({ messages: browsers, home, port });
      await current.ext.waitForStderr('Tree updated from');
      assert.equal(await count(), browsers.length);
      assert.equal((await client.listTools()).tools.length, 6);
    }
  } finally {
    await client.close();
    await current.stop();
    home.remove();
  }
  const lines = stderr.join('').split('\n').filter(Boolean);
  assert.equal(lines.filter((l) => l === '[stdio-mcp] session lost; initializing a new one').length, 2, lines.join('\n'));
  assert.deepEqual(lines.filter((l) => /forward error/.test(l)), [], 'no request failed');
});

test('after a restart the bridge opens a new session itself; answers to its own initialize stay with it', { timeout: 60000 }, async () => {
  const home = tempHome();
  let first = await startService({ messages: fixture.slice(0, 1), home });
  const b = startBridge(first.url);
  let current = first;
  try {
    b.send(initializeRequest(1));
    await b.waitForMessage((m) => m.id === 1 && m.result);
    b.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
    b.send({ jsonrpc: '2.0', id: 2, method: 'tools/list' });
    assert.equal((await b.waitForMessage((m) => m.id === 2)).result.tools.length, 6);

    // Gone: nothing accepts the connection. The request is tried once more
    // after a pause, then fails; the session counts as lost.
    await first.stop();
    b.send({ jsonrpc: '2.0', id: 3, method: 'tools/list' });
    const failed = await b.waitForMessage((m) => m.id === 3);
    assert.equal(failed.error.code, -32603);
    assert.match(failed.error.message, /^Orvyne bridge: .*could not connect.*\. Make sure the Orvyne extension is open\.$/);

    // Back: the next request goes out on a new session without a word from
    // the client.
    current = await startService({ messages: fixture.slice(0, 1), home, port: first.port });
    b.send({ jsonrpc: '2.0', id: 4, method: 'tools/call', params: { name: 'list_browsers', arguments: {} } });
    const browsers = await b.waitForMessage((m) => m.id === 4);
    assert.equal(JSON.parse(browsers.result.content[0].text).count, 1);

    // An initialize of the client's own still works, and is answered to it.
    b.send(initializeRequest(5));
    const again = await b.waitForMessage((m) => m.id === 5);
    assert.equal(again.result.serverInfo.name, 'orvyne');
    b.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
    b.send({ jsonrpc: '2.0', id: 6, method: 'tools/list' });
    assert.equal((await b.waitForMessage((m) => m.id === 6)).result.tools.length, 6);

    // Every answer the client saw was to one of its own requests, each once.
    assert.deepEqual(b.messages().map((m) => m.id), [1, 2, 3, 4, 5, 6]);
  } finally {
    assert.deepEqual(await b.stop(), okEnd);
    await current.stop();
    home.remove();
  }
});
