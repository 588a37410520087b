// A whole install and uninstall with the silent command line, in a throw-away
// home that already holds what a real user has: the clients' own
// configuration files with servers and settings of their own, and five
// Chromium browsers with other native-messaging hosts. Every file is checked
// byte for byte after the install, and after the uninstall against its
// earlier meaning (files rewritten whole) or its earlier bytes (files edited
// in place).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { startFakeExtension } from '../../scripts/fake-extension.mjs';
import { buildDir, freePort, tempHome } from './endpoint-harness.mjs';
import {
  deleteRegistryKey, localPath, nativePath, programPath, registryDefaultValue, setRegistryDefaultValue,
  spawnProgramSync, windowsBuild,
} from './fixtures/programs.mjs';

const setup = programPath(buildDir, 'installer', 'orvyne-setup');
const builtService = programPath(buildDir, 'service', 'orvyne-mcp-service');
const URL = 'http://127.0.0.1:37421/mcp';
const ALL = 'claude-code,claude-desktop,cursor,windsurf,cline,roo-code,continue,'
  + 'vscode,copilot-cli,gemini-cli,qwen-code,codex,opencode,zed,lm-studio';
const NAMES = ['Claude Code', 'Claude Desktop', 'Cursor', 'Windsurf', 'Cline', 'Roo Code', 'Continue.dev',
  'VS Code (Copilot)', 'GitHub Copilot CLI', 'Gemini CLI', 'Qwen Code', 'Codex CLI', 'opencode', 'Zed', 'LM Studio'];
const HOST = 'com.orvyne.mcp';

// What the clients keep below the home folder. Under Wine the programs' home
// folder is the prefix's user folder, shared by every test: these are
// cleared before and after each use.
const HOME_CLIENT_ENTRIES = ['.claude', '.claude.json', '.cursor', '.codeium', '.continue', '.cline', '.copilot', '.gemini',
  '.qwen', '.codex', '.config', '.lmstudio'];

const homes = [];
after(() => {
  homes.forEach((h) => h.remove());
  if (windowsBuild && homes.length) {
    clearProfile(homes[0].profile);
    for (const key of HOST_KEYS) {
      deleteRegistryKey(`${key}\\com.other.host`);
      deleteRegistryKey(`${key}\\${HOST}`);
    }
  }
});

function clearProfile(profile) {
  for (const entry of HOME_CLIENT_ENTRIES) fs.rmSync(path.join(profile, entry), { recursive: true, force: true });
}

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

// Every file below the given folders and files, by path.
function listFiles(roots) {
  const out = {};
  const walk = (p) => {
    if (!fs.existsSync(p)) return;
    if (!fs.statSync(p).isDirectory()) {
      out[p] = fs.readFileSync(p);
      return;
    }
    for (const name of fs.readdirSync(p)) walk(path.join(p, name));
  };
  roots.forEach(walk);
  return out;
}

// Each browser with where it keeps its profile and reads native-messaging
// hosts: a folder below the XDG config folder on Linux; on Windows a
// profile folder below the local application data and a key below
// HKEY_CURRENT_USER (Brave and Vivaldi read Chrome's).
const CHROME_KEY = 'HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts';
const BROWSERS = [
  { name: 'Chrome', folder: 'google-chrome', userData: 'Google/Chrome/User Data', key: CHROME_KEY },
  { name: 'Chromium', folder: 'chromium', userData: 'Chromium/User Data', key: 'HKCU\\Software\\Chromium\\NativeMessagingHosts' },
  { name: 'Edge', folder: 'microsoft-edge', userData: 'Microsoft/Edge/User Data', key: 'HKCU\\Software\\Microsoft\\Edge\\NativeMessagingHosts' },
  { name: 'Brave', folder: 'BraveSoftware/Brave-Browser', userData: 'BraveSoftware/Brave-Browser/User Data', key: CHROME_KEY },
  { name: 'Vivaldi', folder: 'vivaldi', userData: 'Vivaldi/User Data', key: CHROME_KEY },
];
const HOST_KEYS = [...new Set(BROWSERS.map((b) => b.key))];
// Another program's host beside ours, in every key.
const OTHER_HOST_KEYS = HOST_KEYS.map((k) => `${k}\\com.other.host`);

function realisticHome() {
  const home = tempHome();
  homes.push(home);
  const env = { ...process.env, ...home.env };
  delete env.ORVYNE_DEV_EXT_ID;
  for (const name of ['CODEX_HOME', 'CLINE_DIR', 'CLINE_DATA_DIR']) delete env[name];
  // A folder of this machine means nothing to a Windows program: opencode's
  // folder is then found below the profile.
  if (windowsBuild) delete env.XDG_CONFIG_HOME;
  // The folders as the programs find them, as paths of this machine.
  const at = {
    home: (p) => path.join(home.profile, p),
    appData: (p) => path.join(localPath(home.env.APPDATA), p),
    localAppData: (p) => path.join(localPath(home.env.LOCALAPPDATA), p),
  };
  const browserProfile = (b) => (windowsBuild ? at.localAppData(b.userData) : path.join(home.env.XDG_CONFIG_HOME, b.folder));
  const hostFolder = (b) => path.join(browserProfile(b), 'NativeMessagingHosts');
  const packaged = at.localAppData('Packages/Claude_pzs8sxrjxfjjc/LocalCache/Roaming/Claude');
  const clientFiles = {
    claudeSettings: at.home('.claude/settings.json'),
    claudeJson: at.home('.claude.json'),
    claudeDesktop: at.appData('Claude/claude_desktop_config.json'),
    claudePackaged: path.join(packaged, 'claude_desktop_config.json'),
    cursor: at.home('.cursor/mcp.json'),
    windsurf: at.home('.codeium/windsurf/mcp_config.json'),
    cline: at.appData('Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json'),
    roo: at.appData('Code/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json'),
    continue: at.home('.continue/config.json'),
    clineCli: at.home('.cline/data/settings/cline_mcp_settings.json'),
  };
  const F = clientFiles;
  const files = {
    [F.claudeSettings]: { permissions: { allow: ['Bash(npm test)'], deny: [] }, model: 'opus', env: { DEBUG: '1' } },
    [F.claudeJson]: {
      numStartups: 42,
      userID: 'c0ffee',
      projects: { '/home/u/work': { allowedTools: [], mcpServers: { local: { command: 'node', args: ['srv.js'] } } } },
      mcpServers: { github: { type: 'http', url: 'https://api.githubcopilot.com/mcp/' } },
    },
    [F.claudeDesktop]: {
      mcpServers: { filesystem: { command: 'npx', args: ['-y', '@modelcontextprotocol/server-filesystem', '/home/u/Desktop'] } },
      globalShortcut: 'Ctrl+Alt+Space',
    },
    [F.claudePackaged]: { mcpServers: {} },
    [F.cursor]: { mcpServers: { context7: { url: 'https://mcp.context7.com/mcp', headers: { 'X-Key': 'k' } } } },
    [F.windsurf]: {
      mcpServers: { 'brave-search': { command: 'npx', args: ['-y', 'brave-search'], env: { BRAVE_API_KEY: 'sk-ünïcode' } } },
    },
    [F.cline]: { mcpServers: {} },
    [F.clineCli]: { mcpServers: { fetch: { command: 'uvx', args: ['mcp-server-fetch'] } } },
    [F.roo]: {
      mcpServers: { memory: { command: 'npx', args: ['-y', 'memory'], alwaysAllow: ['read'], disabled: false } },
    },
    [F.continue]: {
      models: [{ title: 'Llama 3', provider: 'ollama', model: 'llama3' }],
      experimental: { modelContextProtocolServers: [{ transport: { type: 'stdio', command: 'uvx', args: ['mcp-server-sqlite'] } }] },
    },
  };
  if (windowsBuild) clearProfile(home.profile);
  // Written the way the clients write them: their own member order and
  // indent, so the install's rewrite shows.
  for (const [file, value] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, JSON.stringify(value, null, '\t'));
  }
  const plain = {
    ...Object.fromEntries(Object.values(editedFiles(at)).map((f) => [f.file, f.before])),
    [at.home('.continue/config.yaml')]: 'name: Local Assistant\nversion: 1.0.0\nschema: v1\nmodels: []\n',
    [at.home('.continue/mcpServers/sqlite.yaml')]: 'name: SQLite\nversion: 0.0.1\nschema: v1\nmcpServers:\n  - name: sqlite\n    command: uvx\n',
  };
  for (const b of BROWSERS) {
    plain[path.join(browserProfile(b), 'Local State')] = '{"browser":{"enabled_labs_experiments":[]}}';
    if (!windowsBuild) plain[path.join(hostFolder(b), 'com.other.host.json')] = '{"name": "com.other.host"}\n';
  }
  if (windowsBuild) OTHER_HOST_KEYS.forEach((key) => setRegistryDefaultValue(key, 'C:\\Other\\com.other.host.json'));
  for (const [file, text] of Object.entries(plain)) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, text);
  }
  // Everything the programs may touch: the temporary home, and under Wine
  // the clients' entries in the shared user folder.
  const roots = windowsBuild ? [home.dir, ...HOME_CLIENT_ENTRIES.map(at.home)] : [home.dir];
  return {
    ...home, env, files, clientFiles, at, hostFolder, roots, before: listFiles(roots),
  };
}

const run = (home, args) => spawnProgramSync(setup, args, { env: home.env, encoding: 'utf8' });

// The files of the clients whose files are edited in place, as those
// clients and their users write them, and what the install makes of each:
// our entry at the file's indentation, every other byte kept.
function editedFiles(at) {
  const U = URL;
  const zed = windowsBuild ? 'Zed/settings.json' : 'zed/settings.json';
  return {
    vscode: {
      file: at.appData('Code/User/mcp.json'),
      before: '{\n\t// Servers for the Copilot agent\n\t"servers": {\n\t\t"github": {\n\t\t\t"type": "http",\n'
        + '\t\t\t"url": "https://api.githubcopilot.com/mcp/"\n\t\t},\n\t},\n\t"inputs": []\n}\n',
      at: '\t\t},\n',
      add: `\t\t"orvyne": {\n\t\t\t"type": "http",\n\t\t\t"url": "${U}"\n\t\t},\n`,
    },
    copilot: {
      file: at.home('.copilot/mcp-config.json'),
      before: '{\n  "mcpServers": {\n    "playwright": {\n      "type": "local",\n      "command": "npx",\n'
        + '      "args": ["@playwright/mcp@latest"],\n      "tools": ["*"]\n    }\n  }\n}\n',
      at: '      "tools": ["*"]\n    }',
      add: `,\n    "orvyne": {\n      "type": "http",\n      "url": "${U}",\n      "tools": ["*"]\n    }`,
    },
    gemini: {
      file: at.home('.gemini/settings.json'),
      before: '{\n  "security": {\n    "auth": {\n      "selectedType": "oauth-personal"\n    }\n  },\n'
        + '  // my theme\n  "ui": { "theme": "GitHub" }\n}\n',
      at: '"ui": { "theme": "GitHub" }',
      add: `,\n  "mcpServers": {\n    "orvyne": {\n      "httpUrl": "${U}"\n    }\n  }`,
    },
    qwen: {
      file: at.home('.qwen/settings.json'),
      before: '\uFEFF{\r\n  // qwen\r\n  "model": {"name": "qwen3-coder-plus"}\r\n}\r\n',
      at: '{"name": "qwen3-coder-plus"}',
      add: `,\r\n  "mcpServers": {\r\n    "orvyne": {\r\n      "httpUrl": "${U}"\r\n    }\r\n  }`,
    },
    codex: {
      file: at.home('.codex/config.toml'),
      before: 'model = "gpt-5-codex" # mine\n\n[mcp_servers.docs]\ncommand = "npx"\nargs = ["-y", "docs-mcp"]\n',
      at: '"docs-mcp"]\n',
      add: `\n[mcp_servers.orvyne]\nurl = "${U}"\n`,
    },
    opencode: {
      file: at.home('.config/opencode/opencode.json'),
      before: '{\n  "$schema": "https://opencode.ai/config.json",\n  "theme": "opencode",\n}\n',
      at: '"theme": "opencode",',
      add: `\n  "mcp": {\n    "orvyne": {\n      "type": "remote",\n      "url": "${U}",\n      "enabled": true\n    }\n  },`,
    },
    zed: {
      file: at.appData(zed),
      before: '// Zed settings\n//\n// For information on how to configure Zed, see the Zed\n'
        + '// documentation: https://zed.dev/docs/configuring-zed\n{\n  "ui_font_size": 16,\n  "buffer_font_size": 15,\n'
        + '  "theme": {\n    "mode": "system",\n    "light": "One Light",\n    "dark": "One Dark"\n  }\n}\n',
      at: '"dark": "One Dark"\n  }',
      add: `,\n  "context_servers": {\n    "orvyne": {\n      "url": "${U}"\n    }\n  }`,
    },
    lmstudio: {
      file: at.home('.lmstudio/mcp.json'),
      before: '{\n  "mcpServers": {}\n}',
      at: '"mcpServers": {',
      add: `"orvyne": {"url": "${U}"}`,
    },
  };
}

// Where each browser's registration of our host is found: the host file in
// its folder on Linux, the key's default value (the manifest's path) on
// Windows.
const registration = (home, b) => (windowsBuild
  ? registryDefaultValue(`${b.key}\\${HOST}`)
  : fs.existsSync(path.join(home.hostFolder(b), `${HOST}.json`)));

// The browsers that read the same place as an earlier row share its
// registration: it is removed, and told, once.
const firstOfItsPlace = (b, i) => BROWSERS.findIndex((o) => (windowsBuild ? o.key === b.key : o.folder === b.folder)) === i;

test('install into a lived-in home, then uninstall: every file as it was meant before', () => {
  const home = realisticHome();
  const r = run(home, ['--install', ALL]);
  assert.equal(r.stderr, '');
  assert.deepEqual(r.stdout.split('\n'), [
    '\u2713  Installed Orvyne MCP service',
    ...BROWSERS.map((b) => `\u2713  Registered ${b.name} native messaging host`),
    ...NAMES.map((n) => `\u2713  Configured ${n}`),
    '',
  ]);
  assert.equal(r.status, 0);

  // Every file, byte for byte: the clients' files merged, everything else
  // as it was, and our own new files.
  const F = home.clientFiles;
  const serviceDir = home.at.appData('Orvyne');
  const exe = path.join(serviceDir, path.basename(builtService));
  const manifestFile = path.join(serviceDir, 'orvyne-native-host.json');
  const typedHttp = { type: 'http', url: URL };
  const bridge = { command: nativePath(exe), args: ['--stdio-mcp', URL] };
  const add = (file, entry) => {
    const doc = structuredClone(home.files[file]);
    doc.mcpServers = { ...doc.mcpServers, orvyne: entry };
    return canonical(doc);
  };
  const manifest = canonical({
    allowed_origins: ['chrome-extension://nbdjhkgolfpeamcinbodhfkgjelpamci/'],
    description: 'Orvyne MCP bridge \u2014 connects Orvyne extension to AI clients',
    name: HOST,
    path: nativePath(exe),
    type: 'stdio',
  });
  const expected = { ...home.before };
  Object.assign(expected, Object.fromEntries(Object.entries({
    [F.claudeSettings]: add(F.claudeSettings, typedHttp),
    [F.claudeJson]: add(F.claudeJson, typedHttp),
    [F.claudeDesktop]: add(F.claudeDesktop, bridge),
    [F.claudePackaged]: add(F.claudePackaged, bridge),
    [F.cursor]: add(F.cursor, { url: URL }),
    [F.windsurf]: add(F.windsurf, { serverUrl: URL, url: URL }),
    [F.cline]: add(F.cline, { autoApprove: [], disabled: false, type: 'streamableHttp', url: URL }),
    [F.clineCli]: add(F.clineCli, { autoApprove: [], disabled: false, type: 'streamableHttp', url: URL }),
    [F.roo]: add(F.roo, { autoApprove: [], disabled: false, type: 'streamable-http', url: URL }),
    // Continue's config.json held no element of ours: it stays as it was.
    ...Object.fromEntries(Object.values(editedFiles(home.at)).map((f) => {
      const i = f.before.indexOf(f.at) + f.at.length;
      return [f.file, f.before.slice(0, i) + f.add + f.before.slice(i)];
    })),
    [home.at.home('.continue/mcpServers/orvyne.json')]: canonical({ mcpServers: { orvyne: typedHttp } }),
    [manifestFile]: manifest,
    // Windows keeps the registrations in the registry, not in files.
    ...(windowsBuild ? {} : Object.fromEntries(BROWSERS.map((b) => [path.join(home.hostFolder(b), `${HOST}.json`), manifest]))),
  }).map(([k, v]) => [k, Buffer.from(v)])));
  expected[exe] = fs.readFileSync(builtService);
  const installed = listFiles(home.roots);
  assert.deepEqual(Object.keys(installed).sort(), Object.keys(expected).sort());
  for (const [file, bytes] of Object.entries(expected)) {
    assert.ok(installed[file].equals(bytes), `${file}:\n${installed[file]}\n---- expected ----\n${bytes}`);
  }
  if (windowsBuild) {
    for (const b of BROWSERS) assert.equal(registration(home, b), nativePath(manifestFile), b.name);
  }

  // Uninstall: one line per step, and every file of the user's means what
  // it meant; untouched ones are the same bytes, ours are gone.
  const u = run(home, ['--uninstall']);
  assert.equal(u.stderr, '');
  assert.deepEqual(u.stdout.split('\n'), [
    ...NAMES.map((n) => `\u2713  Removed Orvyne from ${n}`),
    ...BROWSERS.filter(firstOfItsPlace).map((b) => `\u2713  Removed ${b.name} native messaging host`),
    '\u2713  Removed Orvyne MCP service',
    '',
  ]);
  assert.equal(u.status, 0);
  const removed = listFiles(home.roots);
  assert.deepEqual(Object.keys(removed).sort(), Object.keys(home.before).sort());
  for (const [file, bytes] of Object.entries(home.before)) {
    if (file in home.files) {
      assert.deepEqual(meaning(JSON.parse(removed[file])), meaning(home.files[file]), file);
    } else {
      assert.ok(removed[file].equals(bytes), file);
    }
  }
  assert.ok(!fs.existsSync(serviceDir));
  for (const b of BROWSERS) assert.ok(!registration(home, b), b.name);
  if (windowsBuild) {
    for (const key of OTHER_HOST_KEYS) assert.equal(registryDefaultValue(key), 'C:\\Other\\com.other.host.json', key);
  }

  // Again: nothing left to remove, nothing changed, nothing failed.
  const again = run(home, ['--uninstall']);
  assert.equal(again.status, 0, again.stdout);
  assert.ok(again.stdout.split('\n').filter(Boolean).every((l) => l.startsWith('\u2713  ')), again.stdout);
  const still = listFiles(home.roots);
  assert.deepEqual(Object.keys(still).sort(), Object.keys(removed).sort());
  for (const [file, bytes] of Object.entries(removed)) assert.ok(still[file].equals(bytes), file);
});

test('exit status: 0 all done, 3 done with warnings; the same for --uninstall', () => {
  const home = realisticHome();
  const cases = [
    { args: ['--install', 'cursor'], status: 0 },
    { args: ['--install', 'cursor,vs-code'], status: 3, line: '\u26A0  vs-code: Unknown client id: vs-code' },
    { args: ['--uninstall', 'windsurf,cursor'], status: 0, line: '\u2713  Removed Orvyne from Cursor' },
    { args: ['--uninstall=vs-code'], status: 3, line: '\u26A0  vs-code: Unknown client id: vs-code' },
  ];
  for (const c of cases) {
    const r = run(home, c.args);
    assert.equal(r.status, c.status, `${c.args}: ${r.stdout}${r.stderr}`);
    if (c.line) assert.ok(r.stdout.split('\n').includes(c.line), r.stdout);
  }
  // A client file the installer cannot use is a warning too.
  fs.writeFileSync(home.clientFiles.cursor, '{"mcpServers": {"orvyne": {}},');
  for (const args of [['--install', 'cursor'], ['--uninstall', 'cursor']]) {
    const r = run(home, args);
    assert.equal(r.status, 3, `${args}: ${r.stdout}`);
    assert.match(r.stdout, /\u26A0  Cursor: .*mcp\.json is not valid JSON/);
  }
});

// Windows cannot delete a program that is running: the uninstall stops the
// deployed service (as the browser left it running) before removing it.
test('uninstall stops the running deployed service and removes it', { timeout: 60000 }, async () => {
  const home = realisticHome();
  assert.equal(run(home, ['--install', '']).status, 0);
  const serviceDir = home.at.appData('Orvyne');
  const exe = path.join(serviceDir, path.basename(builtService));
  const port = await freePort();
  const ext = startFakeExtension({ service: exe, env: { ...home.env, ORVYNE_MCP_PORT: String(port) } });
  try {
    await ext.waitForStderr(/Listening on/);
    const u = run(home, ['--uninstall']);
    assert.equal(u.stderr, '');
    assert.equal(u.status, 0, u.stdout);
    assert.ok(u.stdout.split('\n').includes('\u2713  Removed Orvyne MCP service'), u.stdout);
    // Ended from outside: by a signal on POSIX, with taskkill's exit code
    // on Windows (which differs between Windows and Wine).
    const end = await ext.exited;
    if (windowsBuild) assert.equal(typeof end.code, 'number');
    else assert.deepEqual(end, { code: null, signal: 'SIGKILL' });
    assert.ok(!fs.existsSync(serviceDir));
  } finally {
    if (ext.child.exitCode === null && ext.child.signalCode === null) ext.kill('SIGKILL');
    await ext.exited;
  }
});
