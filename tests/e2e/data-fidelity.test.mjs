// Data as the extension's runtime reads and prints it, through the real
// service: sent as a frame and as an /update body, answered by the tools.
// Members named twice count with their last value at the first one's place;
// numbers come out as JavaScript prints them (integer literals with all
// their digits); global notes of any type come back as they were sent.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { encodeFrame } from '../../scripts/fake-extension.mjs';
import { startService, request } from './endpoint-harness.mjs';

// Written by hand: JSON.stringify cannot make repeated names or these numbers.
const data = `{"tree":[
  {"id":"w","type":"window","incognito":true,"incognito":false,"children":[
    {"id":"t","type":"group","type":"tab","title":"Shown","chromeId":1,"chromeId":null,"_depth":1,"_depth":2,
     "children":[{"id":"old","type":"tab","title":"old"}],"x":1E2,"children":[]},
    {"id":"n","type":"tab","title":"Numbers","n":[1e-6,1.5e-7,1e21,-0.0,1.23e22,1e400,12345678901234567890123,100.0]}]},
  {"id":"hidden","type":"window","incognito":false,"incognito":1,"children":[]}],
 "globalNotes":[{"id":"g","title":"a","title":"b","size":2.50}]}`;

const tree =
  '[{"id":"w","type":"window","incognito":false,"children":[' +
  '{"id":"t","type":"tab","title":"Shown","chromeId":null,"children":[],"x":100},' +
  '{"id":"n","type":"tab","title":"Numbers","n":[0.000001,1.5e-7,1e+21,0,1.23e+22,null,12345678901234567890123,100],"children":[]}]}]';

let service;
before(async () => {
  service = await startService();
  service.ext.sendRaw(
    encodeFrame(`{"type":"treeUpdate","browserId":"frame","browserBrand":"Framed","data":${data}}`),
  );
  await service.ext.waitForStderr('Tree updated from Framed');
  const posted = await request(service.port, {
    method: 'POST',
    path: '/update',
    headers: { 'Content-Type': 'application/json' },
    body: `{"browserId":"post","browserBrand":"Posted","data":${data},"browserBrand":"Posted twice"}`,
  });
  assert.equal(posted.status, 200);
  for (const [id, notes] of [['obj', '{"a":1,"a":2}'], ['str', '"plain text"'], ['num', '1E2'], ['yes', 'true'], ['none', '0']]) {
    const r = await request(service.port, {
      method: 'POST',
      path: '/update',
      headers: { 'Content-Type': 'application/json' },
      body: `{"browserId":"${id}","browserBrand":"N","data":{"globalNotes":${notes}}}`,
    });
    assert.equal(r.status, 200);
  }
});
after(async () => {
  await service?.stop();
  service?.home.remove();
});

async function texts(calls) {
  const client = new Client({ name: 'fidelity-e2e', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(service.url)));
  try {
    const out = [];
    for (const [name, args] of calls) {
      const r = await client.callTool({ name, arguments: args });
      assert.ok(!r.isError, r.content[0].text);
      out.push(r.content[0].text);
    }
    return out;
  } finally {
    await client.close();
  }
}

test('a frame and an /update body are judged and shown by the last of repeated names, numbers as JavaScript prints them', async () => {
  for (const [browser, brand] of [['frame', 'Framed'], ['post', 'Posted twice']]) {
    const [got, found, notes, browsers] = await texts([
      ['get_tree', { browser }],
      ['search_tabs', { browser, query: 'o' }],
      ['get_global_notes', { browser }],
      ['list_browsers', {}],
    ]);
    assert.equal(got.replace(/"updatedAt":\d+/, '"updatedAt":0'),
      `{"browser":"${brand}","browserId":"${browser}","tree":${tree},"updatedAt":0}`);
    // The old children are neither shown nor searched.
    assert.equal(found,
      `{"browser":"${brand}","results":[{"id":"t","type":"tab","title":"Shown","chromeId":null,"children":[],"x":100}],"count":1}`);
    assert.equal(notes, `{"browser":"${brand}","globalNotes":[{"id":"g","title":"b","size":2.5}]}`);
    const entry = JSON.parse(browsers).browsers.find((b) => b.browserId === browser);
    assert.equal(entry.windowCount, 1);
  }
});

test('global notes of any type are answered as sent, unless missing or empty', async () => {
  const ids = ['obj', 'str', 'num', 'yes', 'none'];
  const got = await texts(ids.map((browser) => ['get_global_notes', { browser }]));
  assert.deepEqual(got, [
    '{"browser":"N","globalNotes":{"a":2}}',
    '{"browser":"N","globalNotes":"plain text"}',
    '{"browser":"N","globalNotes":100}',
    '{"browser":"N","globalNotes":true}',
    '{"browser":"N","globalNotes":[]}',
  ]);
});
