// The AI clients' own command-line programs, at the versions pinned beside
// this file, asked whether they see what the silent install wrote into a
// throw-away home, and whether it connects to the service running with the
// sample tab trees; then whether the uninstall takes it away again.
//
// The programs run in a network namespace that has only loopback (./run test
// clients sets it up): nothing they try reaches beyond the machine, a refused
// connection is answered at once, and the service's own port is free there,
// so it listens where every entry points.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startFakeExtension } from '../../scripts/fake-extension.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const buildDir = process.env.ORVYNE_BUILD_DIR || path.join(root, 'build');
const setup = path.join(buildDir, 'installer', 'orvyne-setup');
const sample = path.join(root, 'tests', 'fixtures', 'sample-browsers.json');
const bin = (name) => path.join(here, 'node_modules', '.bin', name);
const ENDPOINT = 'http://127.0.0.1:37421/mcp';

// Outside such a namespace a client could reach the internet, and another
// program could hold the service's port.
const interfaces = Object.keys(os.networkInterfaces());
assert.deepEqual(interfaces.filter((i) => i !== 'lo'), [],
  'the clients run only in a network namespace with nothing but loopback: start this through ./run test clients');

// Codex will not keep its helper links below the system's temporary folder,
// and says so on every run; the build folder is as throw-away for a test.
fs.mkdirSync(buildDir, { recursive: true });
const home = fs.mkdtempSync(path.join(buildDir, 'client-test-home-'));
const env = {
  PATH: process.env.PATH,
  HOME: home,
  XDG_CONFIG_HOME: path.join(home, '.config'),
  XDG_DATA_HOME: path.join(home, '.local', 'share'),
  XDG_CACHE_HOME: path.join(home, '.cache'),
  XDG_STATE_HOME: path.join(home, '.local', 'state'),
  LANG: 'C.UTF-8',
  TERM: 'dumb',
  NO_COLOR: '1',
};

// A server of the user's own that every client's file holds before the
// install: it must still be there, and still be read, after the uninstall.
// Nothing listens on its port.
const USER_SERVER = 'my-notes';
const USER_URL = 'http://127.0.0.1:9/mcp';

// Each client: its installer id; the folder its first run creates (what
// detection looks for); the file the user already has, written as people
// write them (comments where the client takes them) and, for the clients
// whose files are edited in place, given back byte for byte by the
// uninstall; the command that shows our entry and what it prints when the
// entry is seen (and connected, where the command checks); and the command
// that lists every server it knows.
const clients = [
  {
    id: 'claude-code', folder: '.claude',
    user: ['.claude.json', `{\n  "mcpServers": {\n    "${USER_SERVER}": { "type": "http", "url": "${USER_URL}" }\n  }\n}\n`],
    show: ['claude', 'mcp', 'get', 'orvyne'], seen: /Status: ✔ Connected/,
    list: ['claude', 'mcp', 'list'],
  },
  {
    id: 'gemini-cli', folder: '.gemini', keepsBytes: true,
    user: ['.gemini/settings.json', `// Gemini CLI settings
{
  /* servers of my own */
  "mcpServers": {
    "${USER_SERVER}": {
      "httpUrl": "${USER_URL}" // not always running
    }
  }
}
`],
    show: ['gemini', 'mcp', 'list'], seen: /orvyne: http:\/\/127\.0\.0\.1:37421\/mcp \(http\) - Connected/,
    list: ['gemini', 'mcp', 'list'],
  },
  {
    id: 'qwen-code', folder: '.qwen', keepsBytes: true,
    // Qwen Code adds the version of its settings' layout when it first reads
    // a file without one.
    user: ['.qwen/settings.json',
      `{\r\n\t// servers of my own\r\n\t"mcpServers": {\r\n\t\t"${USER_SERVER}": {"httpUrl": "${USER_URL}"}\r\n\t},\r\n\t"$version": 4\r\n}\r\n`],
    show: ['qwen', 'mcp', 'list'], seen: /orvyne: http:\/\/127\.0\.0\.1:37421\/mcp \(http\) - Connected/,
    list: ['qwen', 'mcp', 'list'],
  },
  {
    id: 'opencode', folder: path.join('.config', 'opencode'), keepsBytes: true,
    user: ['.config/opencode/opencode.json', `{
  "$schema": "https://opencode.ai/config.json",
  // servers of my own
  "mcp": {
    "${USER_SERVER}": { "type": "remote", "url": "${USER_URL}", "enabled": true, },
  },
}
`],
    show: ['opencode', 'mcp', 'list', '--pure'], seen: /orvyne connected/,
    list: ['opencode', 'mcp', 'list', '--pure'],
  },
  {
    id: 'codex', folder: '.codex', keepsBytes: true,
    user: ['.codex/config.toml', `# Codex settings
model = "o3"

# servers of my own
[mcp_servers.${USER_SERVER}]
url = "${USER_URL}"  # not always running
`],
    show: ['codex', 'mcp', 'get', 'orvyne'], seen: /transport: streamable_http\n\s*url: http:\/\/127\.0\.0\.1:37421\/mcp/,
    list: ['codex', 'mcp', 'list'],
  },
  {
    id: 'copilot-cli', folder: '.copilot', keepsBytes: true,
    user: ['.copilot/mcp-config.json',
      `{\n  "mcpServers": {\n    "${USER_SERVER}": {"type": "http", "url": "${USER_URL}", "tools": ["*"]}\n  }\n}\n`],
    show: ['copilot', 'mcp', 'get', 'orvyne'], seen: /Type: http\n\s*URL: http:\/\/127\.0\.0\.1:37421\/mcp/,
    list: ['copilot', 'mcp', 'list'],
  },
  {
    // The command-line edition has no command that lists or checks its
    // servers; its own library reads the settings file and probes the server.
    id: 'cline', folder: '.cline',
    user: ['.cline/data/settings/cline_mcp_settings.json',
      `{\n  "mcpServers": {\n    "${USER_SERVER}": { "type": "streamableHttp", "url": "${USER_URL}" }\n  }\n}\n`],
    show: ['node', path.join(here, 'cline-probe.mjs')], seen: /"probe":\{"serverName":"orvyne","connected":true/,
    list: ['node', path.join(here, 'cline-probe.mjs')],
  },
];

// What a program printed, as the log shows it and the tests match it: no
// colours, and the home and this folder by short names (so that no folder
// name of the checkout can read as a server name).
function shown(text) {
  return text.replace(/\x1b\[[0-9;?]*[A-Za-z]/g, '').replaceAll(home, '~').replaceAll(here, 'tests/clients')
    .replaceAll(buildDir, 'build').replace(/\s+$/, '');
}

function show(command, status, output) {
  console.log([`$ ${shown(command.join(' '))}   (exit ${status})`, ...output.split('\n').map((l) => `  | ${l}`)].join('\n'));
}

// Runs one of the clients' programs in the home and resolves with what it
// printed (both streams, colours taken out) and its exit status. The output
// goes to the stage's log as it is. A program that never ends (one waiting
// for a person, say) is stopped after a few minutes so that the run ends.
function runClient([program, ...args]) {
  return new Promise((resolve, reject) => {
    const file = program === 'node' ? process.execPath : bin(program);
    const child = spawn(file, args, { cwd: home, env, stdio: ['ignore', 'pipe', 'pipe'], timeout: 300_000 });
    const chunks = [];
    child.stdout.on('data', (c) => chunks.push(c));
    child.stderr.on('data', (c) => chunks.push(c));
    child.on('error', reject);
    child.on('close', (status, signal) => {
      const output = shown(Buffer.concat(chunks).toString('utf8'));
      show([program, ...args], status ?? signal, output);
      resolve({ output, status });
    });
  });
}

function orvyneSetup(args) {
  const r = spawnSync(setup, args, { env, encoding: 'utf8' });
  show(['orvyne-setup', ...args], r.status, shown(r.stdout + r.stderr));
  return r;
}

let service;

before(async () => {
  for (const c of clients) {
    fs.mkdirSync(path.join(home, c.folder), { recursive: true });
    fs.mkdirSync(path.dirname(path.join(home, c.user[0])), { recursive: true });
    fs.writeFileSync(path.join(home, c.user[0]), c.user[1]);
  }
  fs.mkdirSync(path.join(home, '.config', 'Claude'), { recursive: true });
  // Gemini CLI shows a user's servers only in a folder the user has trusted;
  // the clients run in the home.
  fs.writeFileSync(path.join(home, '.gemini', 'trustedFolders.json'), JSON.stringify({ [home]: 'TRUST_FOLDER' }));

  const install = orvyneSetup(['--install', ['claude-desktop', ...clients.map((c) => c.id)].join(',')]);
  assert.equal(install.status, 0, install.stdout + install.stderr);
  for (const c of clients) {
    console.log([`~/${c.user[0]} as installed:`,
      ...shown(fs.readFileSync(path.join(home, c.user[0]), 'utf8')).split('\n').map((l) => `  | ${l}`)].join('\n'));
  }

  // The service the install deployed, started as the browser starts it.
  const desktop = JSON.parse(fs.readFileSync(path.join(home, '.config', 'Claude', 'claude_desktop_config.json'), 'utf8'));
  service = startFakeExtension({ service: desktop.mcpServers.orvyne.command, file: sample, env });
  const line = await service.waitForStderr(/Listening on|in use|HTTP error/);
  assert.equal(line.replace(/^.*?(Listening on)/, '$1'), `Listening on ${ENDPOINT}`);
});

after(async () => {
  if (service && service.child.exitCode === null && service.child.signalCode === null) {
    service.kill('SIGKILL');
    await service.exited;
  }
  fs.rmSync(home, { recursive: true, force: true });
});

describe('each client sees the installed entry and connects to the service', () => {
  for (const c of clients) {
    test(c.id, async () => {
      const { output } = await runClient(c.show);
      assert.match(output, c.seen);
    });
  }
});

test("Claude Desktop's bridge entry connects when Claude Code runs it as a stdio server", async () => {
  const desktop = JSON.parse(fs.readFileSync(path.join(home, '.config', 'Claude', 'claude_desktop_config.json'), 'utf8'));
  const { command, args } = desktop.mcpServers.orvyne;
  assert.deepEqual(args, ['--stdio-mcp', ENDPOINT]);
  const entry = JSON.stringify({ type: 'stdio', command, args });
  assert.equal((await runClient(['claude', 'mcp', 'add-json', '--scope', 'user', 'orvyne-bridge', entry])).status, 0);
  try {
    const { output } = await runClient(['claude', 'mcp', 'get', 'orvyne-bridge']);
    assert.match(output, /Status: ✔ Connected/);
    assert.match(output, /Type: stdio/);
  } finally {
    await runClient(['claude', 'mcp', 'remove', '--scope', 'user', 'orvyne-bridge']);
  }
});

describe('after the uninstall no client sees "orvyne"', () => {
  before(() => {
    const r = orvyneSetup(['--uninstall']);
    assert.equal(r.status, 0, r.stdout + r.stderr);
  });
  for (const c of clients) {
    test(c.id, async () => {
      const { output } = await runClient(c.list);
      assert.doesNotMatch(output, /orvyne/);
      assert.match(output, new RegExp(USER_SERVER));
      if (c.keepsBytes) assert.equal(fs.readFileSync(path.join(home, c.user[0]), 'utf8'), c.user[1]);
    });
  }
});
