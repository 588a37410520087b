// The page's script bridge as the WebView2 window injects it, run in a
// script context whose chrome.webview is a stand-in: calls leave with ids,
// answers come back as web messages in any order, and each settles its own
// promise. The script is the one built into the program (the raw strings of
// installer/shell/app_context.cpp, put together as the program does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const root = join(dirname(fileURLToPath(import.meta.url)), '../..');
const source = readFileSync(join(root, 'installer/shell/app_context.cpp'), 'utf8');

function rawString(name) {
  const m = new RegExp(`${name} = R"js\\(([\\s\\S]*?)\\)js";`).exec(source);
  assert.ok(m, `${name} not found`);
  return m[1];
}

const bridge = rawString('kBridgeTemplate')
  .replace('@POST@', rawString('kWebview2PostScript'))
  .replace('@CONFIG@', JSON.stringify({ termsUrl: 'https://t.example/terms' }));

// A page with chrome.webview; `posted` holds what the page sent, `answer`
// delivers a web message as PostWebMessageAsJson would (event.data parsed).
function makePage({ postThrows = false, withWebView = true } = {}) {
  const listeners = [];
  const posted = [];
  const window = {};
  if (withWebView) {
    window.chrome = {
      webview: {
        postMessage(message) {
          if (postThrows) throw new Error('channel closed');
          posted.push(structuredClone(message));
        },
        addEventListener(type, fn) {
          if (type === 'message') listeners.push(fn);
        },
      },
    };
  }
  const context = vm.createContext(window);
  window.window = context;
  vm.runInContext(bridge, context);
  const answer = (json) => {
    for (const fn of listeners) fn({ data: JSON.parse(json) });
  };
  return { api: context.__ORVYNE__, posted, answer };
}

const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));

test('each call leaves with its own id and the call as JSON text', () => {
  const { api, posted } = makePage();
  api.core.invoke('detect_clients');
  api.core.invoke('install', { selectedIds: ['cursor', 'cline'] });
  assert.deepEqual(posted, [
    { id: 1, call: '{"cmd":"detect_clients","args":{}}' },
    { id: 2, call: '{"cmd":"install","args":{"selectedIds":["cursor","cline"]}}' },
  ]);
  assert.deepEqual({ ...api.config }, { termsUrl: 'https://t.example/terms' });
});

test('answers settle the promise of their id, in whatever order they come', async () => {
  const { api, answer } = makePage();
  const calls = [
    settle(api.core.invoke('detect_clients')),
    settle(api.core.invoke('install', { selectedIds: [1] })),
    settle(api.core.invoke('open_url', { url: 'https://orvyne.app/docs' })),
  ];
  answer('{"id":3,"ok":true,"value":null}');
  answer('{"id":99,"ok":true,"value":"for nobody"}');
  answer('{"ok":true,"value":"no id"}');
  answer('{"id":2,"ok":false,"error":"invalid args `selectedIds` for command `install`: bad"}');
  answer('{"id":1,"ok":true,"value":[{"id":"cursor","label":"Cursor","detected":true,"note":null}]}');
  // A second answer for a settled id changes nothing.
  answer('{"id":1,"ok":false,"error":"late"}');
  const [detect, install, open] = await Promise.all(calls);
  assert.deepEqual(detect.value.map((c) => c.id), ['cursor']);
  // The rejection is the plain error text, not an Error.
  assert.equal(install.error, 'invalid args `selectedIds` for command `install`: bad');
  assert.equal(open.value, null);
});

test('a call that cannot leave is rejected with text', async () => {
  const cases = [
    { name: 'the channel throws', page: makePage({ postThrows: true }), args: {}, error: 'channel closed' },
    { name: 'arguments that are not JSON', page: makePage(), args: { n: 10n }, error: /BigInt/ },
  ];
  for (const c of cases) {
    const r = await settle(c.page.api.core.invoke('detect_clients', c.args));
    assert.equal(typeof r.error, 'string', c.name);
    if (c.error instanceof RegExp) assert.match(r.error, c.error, c.name);
    else assert.equal(r.error, c.error, c.name);
  }
});

test('without chrome.webview the page finds no script API', () => {
  const { api } = makePage({ withWebView: false });
  assert.equal(api, undefined);
});
