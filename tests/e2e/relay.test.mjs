// Two instances: the second finds the port taken and relays its browser's
// data to the first through /update.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { fixture, request, startService } from './endpoint-harness.mjs';

const chrome = fixture.find((m) => m.browserBrand === 'Chrome');
const brave = fixture.find((m) => m.browserBrand === 'Brave');

async function brands(port) {
  const h = await request(port, { path: '/health' });
  return h.json().browsers.map((b) => b.browserBrand);
}

function refused(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.once('connect', () => { s.destroy(); resolve(false); });
    s.once('error', () => resolve(true));
  });
}

test('a second instance relays; its update keeps a disconnected primary alive; a gone primary means relay errors', { timeout: 90000 }, async () => {
  const primary = await startService({ messages: [chrome] });
  const relay = await startService({ messages: [brave], port: primary.port });
  try {
    await primary.ext.waitForStderr('Tree updated from Chrome');
    assert.ok(relay.ext.stderrLines.includes(`[orvyne-mcp] Port ${primary.port} in use \u2014 relaying to existing instance.`));
    // Relay mode sends getTree too; the answer is relayed like any tree message.
    await relay.ext.waitForFrame((f) => f.type === 'getTree');
    await relay.ext.waitForStderr('[orvyne-mcp] Relayed tree update from Brave.');
    await primary.ext.waitForStderr('[orvyne-mcp] Cache refreshed via /update from Brave.');
    // The push on start and the answer to getTree are both relayed; the
    // second must be stored before the primary's extension goes, or it would
    // count as the update that ends the grace period.
    const relayedCount = () => relay.ext.stderrLines.filter((l) => l.includes('Relayed tree update from Brave')).length;
    const storedCount = () => primary.ext.stderrLines.filter((l) => l.includes('Cache refreshed via /update from Brave')).length;
    for (let i = 0; i < 400 && !(relayedCount() >= 2 && storedCount() === relayedCount()); i++) {
      await new Promise((r) => setTimeout(r, 25));
    }
    assert.equal(storedCount(), relayedCount());
    assert.deepEqual(await brands(primary.port), ['Chrome', 'Brave']);
    assert.ok(!relay.ext.stderrLines.some((l) => l.includes('Tree updated from')), 'a relay stores nothing itself');

    // The primary's extension goes away; a relayed update cancels its grace timer.
    primary.ext.close();
    await primary.ext.waitForStderr('[orvyne-mcp] Extension disconnected. Serving stale cache for 30s.');
    assert.equal((await request(primary.port, { path: '/health' })).json().extensionConnected, false);
    const refreshed = primary.ext.stderrLines.filter((l) => l.includes('Cache refreshed via /update')).length;
    relay.ext.push();
    await (async () => {
      for (;;) {
        if (primary.ext.stderrLines.filter((l) => l.includes('Cache refreshed via /update')).length > refreshed) return;
        await new Promise((r) => setTimeout(r, 50));
      }
    })();
    assert.equal((await request(primary.port, { path: '/health' })).json().extensionConnected, true);
    // Past the grace period the primary still serves.
    await new Promise((r) => setTimeout(r, 31000));
    assert.equal(primary.ext.child.exitCode, null);
    assert.ok(!primary.ext.stderrLines.some((l) => l.includes('Grace period expired')));
    assert.deepEqual(await brands(primary.port), ['Chrome', 'Brave']);

    // The primary is gone: every relayed message fails on its own, and the
    // relay never takes the port.
    await primary.stop();
    const errorsBefore = relay.ext.stderrLines.filter((l) => l.startsWith('[orvyne-mcp] Relay error: ')).length;
    relay.ext.push();
    relay.ext.push();
    const errorLines = () => relay.ext.stderrLines.filter((l) => l.startsWith('[orvyne-mcp] Relay error: '));
    for (let i = 0; i < 200 && errorLines().length < errorsBefore + 2; i++) await new Promise((r) => setTimeout(r, 25));
    assert.equal(errorLines().length, errorsBefore + 2);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(errorLines().length, errorsBefore + 2, 'no retry');
    assert.ok(!relay.ext.stderrLines.some((l) => l.includes('Listening on')));
    assert.ok(await refused(primary.port));
  } finally {
    await relay.stop();
    await primary.stop();
    relay.home.remove();
    primary.home.remove();
  }
});
