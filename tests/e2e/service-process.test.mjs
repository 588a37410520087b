// The real service executable in host mode, driven by the fake extension, and
// its command-line usage error.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { BROWSER_ARGS, encodeFrame, loadMessages, startFakeExtension } from '../../scripts/fake-extension.mjs';
import { freePort } from './endpoint-harness.mjs';
import { nativePath, programPath, spawnProgramSync as spawnSync } from './fixtures/programs.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const buildDir = process.env.ORVYNE_BUILD_DIR ?? join(root, 'build');
const service = programPath(buildDir, 'service', 'orvyne-mcp-service');
const fixture = join(root, 'tests', 'fixtures', 'sample-browsers.json');

const home = mkdtempSync(join(tmpdir(), 'orvyne-service-'));
const env = {
  HOME: home,
  APPDATA: nativePath(join(home, 'AppData', 'Roaming')),
  LOCALAPPDATA: nativePath(join(home, 'AppData', 'Local')),
};
after(() => rmSync(home, { recursive: true, force: true }));

// A loopback port nobody holds, so a service already running on the default
// port (a demo, say) cannot turn these instances into relays.

test('--stdio-mcp without a URL: the two usage lines and exit code 1', () => {
  const usage = [
    'Error: --stdio-mcp requires a URL argument',
    'Usage: orvyne-mcp-service --stdio-mcp http://localhost:37421/mcp',
    '',
  ].join('\n');
  for (const args of [['--stdio-mcp'], ['--stdio-mcp', ''], [...BROWSER_ARGS, '--stdio-mcp'], ['--stdio-mcp', '', 'http://127.0.0.1:37421/mcp']]) {
    const r = spawnSync(service, args, { env: { ...process.env, ...env }, input: '', encoding: 'utf8' });
    assert.equal(r.status, 1, `args ${JSON.stringify(args)}`);
    assert.equal(r.stderr, usage, `args ${JSON.stringify(args)}`);
    assert.equal(r.stdout, '', `args ${JSON.stringify(args)}`);
  }
  // Only the first --stdio-mcp counts: the argument after it is the URL,
  // even when it is a second --stdio-mcp (which is no URL: a fatal start).
  const r = spawnSync(service, ['--stdio-mcp', '--stdio-mcp'], { env: { ...process.env, ...env }, input: '', encoding: 'utf8' });
  assert.equal(r.status, 1);
  assert.match(r.stderr, /^\[orvyne-mcp stdio bridge\] fatal: /);
  assert.equal(r.stdout, '');
});

test('host mode: frames in, only getTree out, exit 0 once the grace period after disconnect has run', { timeout: 90_000 }, async () => {
  const messages = loadMessages(fixture);
  const [first, second] = messages;
  const ext = startFakeExtension({
    service,
    messages,
    args: [...BROWSER_ARGS, '--parent-window=0'],
    env: { ...env, ORVYNE_MCP_PORT: String(await freePort()) },
  });
  try {
    const windows = (m) => m.data.tree.length;
    await ext.waitForStderr(
      `[orvyne-mcp] Tree updated from ${first.browserBrand} (${first.browserId.slice(0, 16)}…): ${windows(first)} windows.`,
    );
    await ext.waitForStderr(
      `[orvyne-mcp] Tree updated from ${second.browserBrand} (${second.browserId.slice(0, 16)}…): ${windows(second)} windows.`,
    );
    await ext.waitForFrame((m) => m.type === 'getTree');

    // A broken frame is reported and the one after it is read normally.
    ext.sendRaw(encodeFrame('this is not JSON'));
    ext.send({ type: 'treeUpdate', browserId: 'abc', browserBrand: 'Firefox', data: { tree: [] } });
    await ext.waitForStderr(/^\[orvyne-mcp\] Bad message: /);
    await ext.waitForStderr('[orvyne-mcp] Tree updated from Firefox (abc…): 0 windows.');

    // A frame over 64 MiB is skipped as it streams past.
    const huge = Buffer.alloc(4 + 64 * 1024 * 1024 + 1, 0x20);
    huge.writeUInt32LE(64 * 1024 * 1024 + 1, 0);
    ext.sendRaw(huge);
    ext.send({ type: 'treeResponse', data: {} });
    await ext.waitForStderr(/^\[orvyne-mcp\] Bad message: frame of 67108865 bytes/);
    await ext.waitForStderr('[orvyne-mcp] Tree updated from Unknown (unknown…): 0 windows.', { timeout: 30_000 });

    ext.close();
    await ext.waitForStderr('[orvyne-mcp] Extension disconnected. Serving stale cache for 30s.');
    const { code } = await ext.exited;
    assert.equal(code, 0);
    assert.equal(ext.stderrLines.at(-1), '[orvyne-mcp] Grace period expired. Exiting.');

    // Standard output held whole frames and nothing else: one getTree.
    assert.deepEqual(ext.frames, [{ type: 'getTree' }]);
    assert.deepEqual(ext.badFrames, []);
    assert.equal(ext.stdoutRest, 0);
    // Standard error: diagnostic lines, or timestamped log lines.
    for (const line of ext.stderrLines) {
      assert.match(line, /^(\[orvyne-mcp\] |\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] )/);
    }
  } finally {
    ext.kill('SIGKILL');
  }
});

test('host mode outlives a browser that stopped reading its output', { timeout: 30_000 }, async () => {
  const ext = startFakeExtension({
    service,
    env: { ...env, ORVYNE_MCP_PORT: String(await freePort()) },
    pushOnStart: false,
  });
  // The read end goes before the service has written anything, so its
  // getTree meets a pipe nobody reads.
  ext.child.stdout.destroy();
  try {
    await ext.waitForStderr(/Listening on|in use/);
    ext.send({ type: 'treeUpdate', browserId: 'abc', browserBrand: 'Chrome', data: { tree: [{}] } });
    await ext.waitForStderr('[orvyne-mcp] Tree updated from Chrome (abc…): 1 windows.');
    ext.close();
    await ext.waitForStderr('[orvyne-mcp] Extension disconnected. Serving stale cache for 30s.');
    assert.equal(ext.child.exitCode, null);
    assert.equal(ext.child.signalCode, null);
  } finally {
    ext.kill('SIGKILL');
    await ext.exited;
  }
});
