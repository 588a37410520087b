// A parent that never reads the service's standard error (the pipe fills up)
// must cost log lines, not the service: requests keep being answered, and
// the loss is reported once somebody reads again.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { BROWSER_ARGS } from '../../scripts/fake-extension.mjs';
import { freePort, request, serviceBinary, tempHome } from './endpoint-harness.mjs';
import { spawnProgram } from './fixtures/programs.mjs';

// The timer is cleared once the promise settles: a pending one would keep the
// test process alive for its whole length.
async function withTimeout(promise, ms, what) {
  let timer;
  const expired = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`no answer: ${what}`)), ms); });
  try {
    return await Promise.race([promise, expired]);
  } finally {
    clearTimeout(timer);
  }
}

test('a full standard-error pipe loses lines instead of stalling requests', async () => {
  const home = tempHome();
  const port = await freePort();
  const child = spawnProgram(serviceBinary, BROWSER_ARGS, {
    env: { ...process.env, ...home.env, ORVYNE_MCP_PORT: String(port) },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  try {
    child.stdout.resume();
    // Read standard error only until the service listens, then stop reading.
    let seen = '';
    await new Promise((resolve, reject) => {
      const onData = (d) => {
        seen += d;
        if (seen.includes('Listening on')) {
          child.stderr.off('data', onData);
          child.stderr.pause();
          resolve();
        }
      };
      child.stderr.on('data', onData);
      child.once('exit', () => reject(new Error(`service ended: ${seen}`)));
    });

    // Each request line holds the request's headers: 100 requests with a
    // 48 KiB header are more than the pipe and the writer's queue hold.
    const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/list' });
    const headers = { Accept: 'application/json, text/event-stream', 'Content-Type': 'application/json', 'X-Pad': 'x'.repeat(48 * 1024) };
    for (let i = 0; i < 100; i++) {
      const r = await withTimeout(request(port, { method: 'POST', path: '/mcp', headers, body }), 20000, `request ${i}`);
      assert.equal(r.status, 400);
    }
    const h = await withTimeout(request(port, { path: '/health' }), 20000, '/health');
    assert.equal(h.status, 200);

    // Reading again: the loss is reported.
    let rest = '';
    child.stderr.on('data', (d) => (rest += d));
    child.stderr.resume();
    await withTimeout(
      (async () => {
        while (!/\] \d+ lines for standard error were lost: it was not being read\.\n/.test(rest)) {
          await new Promise((r) => setTimeout(r, 50));
        }
      })(),
      20000,
      'the loss report',
    );
  } finally {
    child.kill('SIGKILL');
    home.remove();
  }
});
