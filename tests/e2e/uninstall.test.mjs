// A whole install and uninstall with the silent command line, in a throw-away
// home that already holds what a real user has: the seven clients' own
// configuration files with servers and settings of their own, and five
// Chromium browsers with other native-messaging hosts. Every file is checked
// byte for byte after the install, and against its earlier meaning after the
// uninstall.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { buildDir, tempHome } from './endpoint-harness.mjs';
import { launcher } from './fixtures/programs.mjs';

const onWindowsBuild = launcher !== '';

const setup = path.join(buildDir, 'installer', 'orvyne-setup');
const builtService = path.join(buildDir, 'service', 'orvyne-mcp-service');
const URL = 'http://127.0.0.1:37421/mcp';
const ALL = 'claude-code,claude-desktop,cursor,windsurf,cline,roo-code,continue';

const homes = [];
after(() => homes.forEach((h) => h.remove()));

// Every object's members in byte order, two-space indent, one final line
// feed: the form the installer writes.
function canonical(value) {
  const sort = (v) => {
    if (Array.isArray(v)) return v.map(sort);
    if (v && typeof v === 'object') {
      return Object.fromEntries(Object.keys(v).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b))).map((k) => [k, sort(v[k])]));
    }
    return v;
  };
  return JSON.stringify(sort(value), null, 2) + '\n';
}

// An empty server container tells a client no more than a missing one; the
// install may have had to create one, and the uninstall leaves it.
function meaning(value) {
  if (Array.isArray(value)) return value.map(meaning);
  if (!value || typeof value !== 'object') return value;
  const out = {};
  for (const [k, v] of Object.entries(value)) {
    const m = meaning(v);
    if (k === 'mcpServers' && m && typeof m === 'object' && !Array.isArray(m) && Object.keys(m).length === 0) continue;
    if (k === 'modelContextProtocolServers' && Array.isArray(m) && m.length === 0) continue;
    if (k === 'experimental' && m && typeof m === 'object' && Object.keys(m).length === 0) continue;
    out[k] = m;
  }
  return out;
}

function listFiles(dir) {
  const out = {};
  const walk = (d) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, entry.name);
      if (entry.isDirectory()) walk(p);
      else out[path.relative(dir, p)] = fs.readFileSync(p);
    }
  };
  walk(dir);
  return out;
}

const BROWSERS = [
  ['Chrome', 'google-chrome'],
  ['Chromium', 'chromium'],
  ['Edge', 'microsoft-edge'],
  ['Brave', 'BraveSoftware/Brave-Browser'],
  ['Vivaldi', 'vivaldi'],
];

function realisticHome() {
  const home = tempHome();
  homes.push(home);
  const env = { ...process.env, ...home.env };
  delete env.ORVYNE_DEV_EXT_ID;
  const rel = (p) => path.relative(home.dir, p);
  const appData = rel(home.env.APPDATA);
  const config = rel(home.env.XDG_CONFIG_HOME);
  const packaged = path.join(rel(home.env.LOCALAPPDATA), 'Packages', 'Claude_pzs8sxrjxfjjc', 'LocalCache', 'Roaming', 'Claude');
  const files = {
    '.claude/settings.json': { permissions: { allow: ['Bash(npm test)'], deny: [] }, model: 'opus', env: { DEBUG: '1' } },
    '.claude.json': {
      numStartups: 42,
      userID: 'c0ffee',
      projects: { '/home/u/work': { allowedTools: [], mcpServers: { local: { command: 'node', args: ['srv.js'] } } } },
      mcpServers: { github: { type: 'http', url: 'https://api.githubcopilot.com/mcp/' } },
    },
    [`${appData}/Claude/claude_desktop_config.json`]: {
      mcpServers: { filesystem: { command: 'npx', args: ['-y', '@modelcontextprotocol/server-filesystem', '/home/u/Desktop'] } },
      globalShortcut: 'Ctrl+Alt+Space',
    },
    [`${packaged}/claude_desktop_config.json`]: { mcpServers: {} },
    '.cursor/mcp.json': { mcpServers: { context7: { url: 'https://mcp.context7.com/mcp', headers: { 'X-Key': 'k' } } } },
    '.codeium/windsurf/mcp_config.json': {
      mcpServers: { 'brave-search': { command: 'npx', args: ['-y', 'brave-search'], env: { BRAVE_API_KEY: 'sk-ünïcode' } } },
    },
    [`${appData}/Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json`]: { mcpServers: {} },
    [`${appData}/Code/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json`]: {
      mcpServers: { memory: { command: 'npx', args: ['-y', 'memory'], alwaysAllow: ['read'], disabled: false } },
    },
    '.continue/config.json': {
      models: [{ title: 'Llama 3', provider: 'ollama', model: 'llama3' }],
      experimental: { modelContextProtocolServers: [{ transport: { type: 'stdio', command: 'uvx', args: ['mcp-server-sqlite'] } }] },
    },
  };
  // Written the way the clients write them: their own member order and
  // indent, so the install's rewrite shows.
  for (const [file, value] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(home.dir, file)), { recursive: true });
    fs.writeFileSync(path.join(home.dir, file), JSON.stringify(value, null, '\t'));
  }
  const plain = {
    '.continue/config.yaml': 'name: Local Assistant\nversion: 1.0.0\nschema: v1\nmodels: []\n',
    '.continue/mcpServers/sqlite.yaml': 'name: SQLite\nversion: 0.0.1\nschema: v1\nmcpServers:\n  - name: sqlite\n    command: uvx\n',
  };
  for (const [, folder] of BROWSERS) {
    plain[`${config}/${folder}/Local State`] = '{"browser":{"enabled_labs_experiments":[]}}';
    plain[`${config}/${folder}/NativeMessagingHosts/com.other.host.json`] = '{"name": "com.other.host"}\n';
  }
  for (const [file, text] of Object.entries(plain)) {
    fs.mkdirSync(path.dirname(path.join(home.dir, file)), { recursive: true });
    fs.writeFileSync(path.join(home.dir, file), text);
  }
  return { ...home, env, files, appData, config, packaged, before: listFiles(home.dir) };
}

const run = (home, args) => spawnSync(setup, args, { env: home.env, encoding: 'utf8' });

test('install into a lived-in home, then uninstall: every file as it was meant before', {
  skip: onWindowsBuild && 'uninstall and its exit statuses are not yet ported to the Windows build',
}, () => {
  const home = realisticHome();
  const r = run(home, ['--install', ALL]);
  assert.equal(r.stderr, '');
  assert.deepEqual(r.stdout.split('\n'), [
    '\u2713  Installed Orvyne MCP service',
    ...BROWSERS.map(([name]) => `\u2713  Registered ${name} native messaging host`),
    '\u2713  Configured Claude Code',
    '\u2713  Configured Claude Desktop',
    '\u2713  Configured Cursor',
    '\u2713  Configured Windsurf',
    '\u2713  Configured Cline',
    '\u2713  Configured Roo Code',
    '\u2713  Configured Continue.dev',
    '',
  ]);
  assert.equal(r.status, 0);

  // The whole home, byte for byte: the clients' files merged, everything else
  // as it was, and our own new files.
  const exe = path.join(home.dir, home.appData, 'Orvyne', 'orvyne-mcp-service');
  const typedHttp = { type: 'http', url: URL };
  const bridge = { command: exe, args: ['--stdio-mcp', URL] };
  const add = (file, entry) => {
    const doc = structuredClone(home.files[file]);
    doc.mcpServers = { ...doc.mcpServers, orvyne: entry };
    return canonical(doc);
  };
  const cont = structuredClone(home.files['.continue/config.json']);
  cont.experimental.modelContextProtocolServers.push({ transport: { type: 'streamableHttp', url: URL } });
  const cline = `${home.appData}/Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json`;
  const roo = `${home.appData}/Code/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json`;
  const manifest = canonical({
    allowed_origins: ['chrome-extension://nbdjhkgolfpeamcinbodhfkgjelpamci/'],
    description: 'Orvyne MCP bridge \u2014 connects Orvyne extension to AI clients',
    name: 'com.orvyne.mcp',
    path: exe,
    type: 'stdio',
  });
  const expected = { ...home.before };
  Object.assign(expected, Object.fromEntries(Object.entries({
    '.claude/settings.json': add('.claude/settings.json', typedHttp),
    '.claude.json': add('.claude.json', typedHttp),
    [`${home.appData}/Claude/claude_desktop_config.json`]: add(`${home.appData}/Claude/claude_desktop_config.json`, bridge),
    [`${home.packaged}/claude_desktop_config.json`]: add(`${home.packaged}/claude_desktop_config.json`, bridge),
    '.cursor/mcp.json': add('.cursor/mcp.json', { url: URL }),
    '.codeium/windsurf/mcp_config.json': add('.codeium/windsurf/mcp_config.json', { serverUrl: URL, url: URL }),
    [cline]: add(cline, { autoApprove: [], disabled: false, type: 'streamableHttp', url: URL }),
    [roo]: add(roo, { autoApprove: [], disabled: false, type: 'streamable-http', url: URL }),
    '.continue/config.json': canonical(cont),
    '.continue/mcpServers/orvyne.json': canonical({ mcpServers: { orvyne: typedHttp } }),
    [`${home.appData}/Orvyne/orvyne-native-host.json`]: manifest,
    ...Object.fromEntries(BROWSERS.map(([, folder]) => [`${home.config}/${folder}/NativeMessagingHosts/com.orvyne.mcp.json`, manifest])),
  }).map(([k, v]) => [k, Buffer.from(v)])));
  expected[`${home.appData}/Orvyne/orvyne-mcp-service`] = fs.readFileSync(builtService);
  const installed = listFiles(home.dir);
  assert.deepEqual(Object.keys(installed).sort(), Object.keys(expected).sort());
  for (const [file, bytes] of Object.entries(expected)) {
    assert.ok(installed[file].equals(bytes), `${file}:\n${installed[file]}\n---- expected ----\n${bytes}`);
  }

  // Uninstall: one line per step, and every file of the user's means what
  // it meant; untouched ones are the same bytes, ours are gone.
  const u = run(home, ['--uninstall']);
  assert.equal(u.stderr, '');
  assert.deepEqual(u.stdout.split('\n'), [
    ...['Claude Code', 'Claude Desktop', 'Cursor', 'Windsurf', 'Cline', 'Roo Code', 'Continue.dev'].map((n) => `\u2713  Removed Orvyne from ${n}`),
    ...BROWSERS.map(([name]) => `\u2713  Removed ${name} native messaging host`),
    '\u2713  Removed Orvyne MCP service',
    '',
  ]);
  assert.equal(u.status, 0);
  const removed = listFiles(home.dir);
  assert.deepEqual(Object.keys(removed).sort(), Object.keys(home.before).sort());
  for (const [file, bytes] of Object.entries(home.before)) {
    if (file in home.files) {
      assert.deepEqual(meaning(JSON.parse(removed[file])), meaning(home.files[file]), file);
    } else {
      assert.ok(removed[file].equals(bytes), file);
    }
  }
  assert.ok(!fs.existsSync(path.join(home.dir, home.appData, 'Orvyne')));

  // Again: nothing left to remove, nothing changed, nothing failed.
  const again = run(home, ['--uninstall']);
  assert.equal(again.status, 0, again.stdout);
  assert.ok(again.stdout.split('\n').filter(Boolean).every((l) => l.startsWith('\u2713  ')), again.stdout);
  const still = listFiles(home.dir);
  for (const [file, bytes] of Object.entries(removed)) assert.ok(still[file].equals(bytes), file);
});

test('exit status: 0 all done, 3 done with warnings; the same for --uninstall', {
  skip: onWindowsBuild && 'uninstall and its exit statuses are not yet ported to the Windows build',
}, () => {
  const home = realisticHome();
  const cases = [
    { args: ['--install', 'cursor'], status: 0 },
    { args: ['--install', 'cursor,vscode'], status: 3, line: '\u26A0  vscode: Unknown client id: vscode' },
    { args: ['--uninstall', 'windsurf,cursor'], status: 0, line: '\u2713  Removed Orvyne from Cursor' },
    { args: ['--uninstall=vscode'], status: 3, line: '\u26A0  vscode: Unknown client id: vscode' },
  ];
  for (const c of cases) {
    const r = run(home, c.args);
    assert.equal(r.status, c.status, `${c.args}: ${r.stdout}${r.stderr}`);
    if (c.line) assert.ok(r.stdout.split('\n').includes(c.line), r.stdout);
  }
  // A client file the installer cannot use is a warning too.
  fs.writeFileSync(path.join(home.dir, '.cursor/mcp.json'), '{"mcpServers": {"orvyne": {}},');
  for (const args of [['--install', 'cursor'], ['--uninstall', 'cursor']]) {
    const r = run(home, args);
    assert.equal(r.status, 3, `${args}: ${r.stdout}`);
    assert.match(r.stdout, /\u26A0  Cursor: .*mcp\.json is not valid JSON/);
  }
});
