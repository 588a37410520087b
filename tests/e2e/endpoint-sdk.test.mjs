// The official MCP SDK client against the real service, fed the sample data
// through the fake extension.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { fixture, startService, eventually, tempHome } from './endpoint-harness.mjs';

const INTERNAL = ['_depth', '_parentId', '_isLastChild', '_ancestorIds', 'isEditing', 'rowColorIsCustom'];
const chrome = fixture.find((m) => m.browserBrand === 'Chrome');
const brave = fixture.find((m) => m.browserBrand === 'Brave');

let service;
before(async () => {
  service = await startService({ messages: fixture });
  await service.ext.waitForStderr('Tree updated from Brave');
});
after(async () => {
  await service?.stop();
  service?.home.remove();
});

async function connect(url) {
  const client = new Client({ name: 'endpoint-e2e', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(url));
  await client.connect(transport);
  return { client, transport };
}

function answer(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return JSON.parse(result.content[0].text);
}

function walk(nodes, visit) {
  for (const n of nodes ?? []) {
    visit(n);
    walk(n.children, visit);
  }
}

function assertNoInternalKeys(nodes) {
  walk(nodes, (n) => {
    for (const k of INTERNAL) assert.ok(!(k in n), `internal key ${k} leaked`);
  });
}

test('an SDK client lists the tools and calls each one', async () => {
  const { client, transport } = await connect(service.url);
  try {
    assert.equal(client.getServerVersion().name, 'orvyne');
    assert.ok(transport.sessionId);

    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name),
      ['get_tree', 'search_tabs', 'list_libraries', 'get_library', 'get_global_notes', 'list_browsers']);

    const browsers = answer(await client.callTool({ name: 'list_browsers', arguments: {} }));
    assert.equal(browsers.count, 2);
    assert.deepEqual(browsers.browsers.map((b) => [b.browserBrand, b.browserId]),
      [['Chrome', chrome.browserId], ['Brave', brave.browserId]]);

    const ambiguous = await client.callTool({ name: 'get_tree', arguments: {} });
    assert.equal(ambiguous.isError, true);
    assert.match(ambiguous.content[0].text, /^Multiple Orvyne installs detected: Chrome, Brave\./);

    const tree = answer(await client.callTool({ name: 'get_tree', arguments: { browser: 'chrome' } }));
    assert.equal(tree.browser, 'Chrome');
    assert.equal(tree.browserId, chrome.browserId);
    const liveWindows = chrome.data.tree.filter((w) => !w.incognito);
    assert.deepEqual(tree.tree.map((w) => w.id), liveWindows.map((w) => w.id));
    assertNoInternalKeys(tree.tree);

    const all = answer(await client.callTool({ name: 'search_tabs', arguments: { query: '', browser: 'Chrome' } }));
    assert.equal(all.count, all.results.length);
    assert.ok(all.count > 0);
    assert.ok(all.results.every((t) => t.type === 'tab'));
    assertNoInternalKeys(all.results);
    const some = all.results.find((t) => t.title);
    const hits = answer(await client.callTool({
      name: 'search_tabs', arguments: { query: some.title.toUpperCase(), browser: brave.browserId === some.id ? 'Brave' : 'Chrome' },
    }));
    assert.ok(hits.results.some((t) => t.id === some.id));

    const libs = answer(await client.callTool({ name: 'list_libraries', arguments: { browser: 'Brave' } }));
    assert.equal(libs.browser, 'Brave');
    assert.deepEqual(libs.libraries.map((l) => l.id), brave.data.libraries.map((l) => l.id));

    const first = brave.data.libraries[0];
    const lib = answer(await client.callTool({ name: 'get_library', arguments: { library_id: first.id, browser: 'Brave' } }));
    assert.equal(lib.library.id, first.id);
    assertNoInternalKeys(lib.library.children);
    const missing = await client.callTool({ name: 'get_library', arguments: { library_id: 'nope', browser: 'Brave' } });
    assert.equal(missing.isError, true);
    assert.equal(missing.content[0].text, 'Library not found: nope (in Brave)');

    const notes = answer(await client.callTool({ name: 'get_global_notes', arguments: { browser: 'Chrome' } }));
    assert.deepEqual(notes.globalNotes, chrome.data.globalNotes);

    // DELETE ends the session on the server.
    const id = transport.sessionId;
    await transport.terminateSession();
    await service.ext.waitForStderr(`MCP session closed: ${id}`);
  } finally {
    await client.close();
  }
});

test('a client whose service restarted gets 404 and can initialize again', async () => {
  const home = tempHome();
  let first = await startService({ messages: [chrome], home });
  const { client } = await connect(first.url);
  try {
    assert.equal((await client.listTools()).tools.length, 6);
    await first.stop();
    const second = await startService({ messages: [chrome], home, port: first.port });
    first = second;
    await assert.rejects(client.listTools(), (e) => e.code === 404);

    const again = await connect(second.url);
    await eventually(async () => {
      const r = answer(await again.client.callTool({ name: 'list_browsers', arguments: {} }));
      return r.count === 1;
    }, { what: 'the new instance to have the data' });
    await again.client.close();
  } finally {
    await client.close().catch(() => {});
    await first.stop();
    home.remove();
  }
});
