// The MCP conformance suite's server scenarios against the real endpoint.
// Scenarios that need what a tools-only JSON server does not offer are listed
// in conformance-expected-failures.yml; any other failure, or a listed
// scenario that starts passing, fails this test.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fixture, root, startService } from './endpoint-harness.mjs';

const cli = path.join(root, 'node_modules', '@modelcontextprotocol', 'conformance', 'dist', 'index.js');
const expected = path.join(root, 'tests', 'e2e', 'conformance-expected-failures.yml');

let service;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvyne-conformance-'));
after(async () => {
  await service?.stop();
  service?.home.remove();
  fs.rmSync(work, { recursive: true, force: true });
});

function run(args) {
  return new Promise((resolve) => {
    // The suite writes its results folder into the working directory.
    const child = spawn(process.execPath, [cli, ...args], { cwd: work, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.on('close', (code) => resolve({ code, out }));
  });
}

test('server scenarios pass, apart from the expected failures', { timeout: 300000 }, async () => {
  service = await startService({ messages: fixture });
  const { code, out } = await run(['server', '--url', service.url, '--expected-failures', expected]);
  const summary = out.split('\n').filter((l) => /^[✓✗]|Total|expected|unexpected|stale/i.test(l)).join('\n');
  assert.equal(code, 0, summary || out);
  for (const must of ['server-initialize', 'ping', 'tools-list', 'tools-call-error', 'dns-rebinding-protection']) {
    assert.match(out, new RegExp(`✓ ${must}:`), `${must} must pass`);
  }
});
