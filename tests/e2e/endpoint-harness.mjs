// Helpers for the endpoint's end-to-end tests: the real service started as a
// browser would start it (through the fake extension), on a port of its own
// (ORVYNE_MCP_PORT) and with a temporary home folder, plus a raw HTTP client
// that can send any Host and Origin.
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { once } from 'node:events';
import { fileURLToPath } from 'node:url';
import { startFakeExtension } from '../../scripts/fake-extension.mjs';
import { nativePath, programPath, windowsBuild, wineProfile } from './fixtures/programs.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '..', '..');
export const buildDir = process.env.ORVYNE_BUILD_DIR || path.join(root, 'build');
export const serviceBinary = programPath(buildDir, 'service', 'orvyne-mcp-service');
export const fixtureFile = path.join(root, 'tests', 'fixtures', 'sample-browsers.json');
export const fixture = JSON.parse(fs.readFileSync(fixtureFile, 'utf8'));

export function tempHome() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvyne-endpoint-test-'));
  return {
    dir,
    env: {
      HOME: dir,
      APPDATA: nativePath(path.join(dir, 'AppData', 'Roaming')),
      LOCALAPPDATA: nativePath(path.join(dir, 'AppData', 'Local')),
      XDG_CONFIG_HOME: path.join(dir, '.config'),
      XDG_DATA_HOME: path.join(dir, '.local', 'share'),
    },
    // On Windows the log sits beside the deployed service, below APPDATA.
    profile: windowsBuild ? wineProfile(buildDir) : dir,  // the home folder as the programs find it
    logFile: windowsBuild
      ? path.join(dir, 'AppData', 'Roaming', 'Orvyne', 'orvyne-mcp.log')
      : path.join(dir, '.local', 'share', 'orvyne', 'orvyne-mcp.log'),
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

export async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// Starts the service through the fake extension and waits for its listen
// outcome ("Listening on" or "Port ... in use"). `messages` default to none.
export async function startService({ port, home = tempHome(), messages = [], answerGetTree = true, pushOnStart = true } = {}) {
  port ??= await freePort();
  const ext = startFakeExtension({
    service: serviceBinary,
    messages,
    answerGetTree,
    pushOnStart,
    env: { ...home.env, ORVYNE_MCP_PORT: String(port) },
  });
  await ext.waitForStderr(/Listening on|in use|HTTP error/);
  return {
    ext,
    port,
    home,
    url: `http://127.0.0.1:${port}/mcp`,
    base: `http://127.0.0.1:${port}`,
    async stop() {
      if (ext.child.exitCode === null && ext.child.signalCode === null) {
        ext.kill('SIGKILL');
        await ext.exited;
      }
    },
  };
}

// One HTTP request with full control over the headers. Resolves with
// { status, headers, body (string), json() }.
export function request(port, { method = 'GET', path: target = '/', headers = {}, body, host } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port, method, path: target, agent: false, setHost: false,
        headers: { Host: host ?? `127.0.0.1:${port}`, ...headers } },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8');
          resolve({ status: res.statusCode, headers: res.headers, body: text, json: () => JSON.parse(text) });
        });
      },
    );
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

export const MCP_HEADERS = { Accept: 'application/json, text/event-stream', 'Content-Type': 'application/json' };

export function initializeBody(id = 1) {
  return JSON.stringify({
    jsonrpc: '2.0',
    id,
    method: 'initialize',
    params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'endpoint-test', version: '1.0.0' } },
  });
}

// Polls until `fn` returns a truthy value (or throws after `timeout` ms).
export async function eventually(fn, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}
