#!/usr/bin/env node
// Starts the bridge service as a browser would, with the bundled sample tab
// trees of two browsers, then talks to it with a real MCP client: lists the
// tools and calls get_tree and search_tabs. The service keeps serving until
// Ctrl-C, so any MCP client (Cursor, Claude Code, ...) can be pointed at the
// printed URL meanwhile.
//
//   node scripts/demo.mjs [--once] [--query <text>]
//     --once     stop after the client has shown its answers
//     --query    what search_tabs looks for (default "travel")
// ORVYNE_BUILD_DIR names the build folder (default: build).
// ORVYNE_MCP_PORT serves on another port than 37421.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startFakeExtension } from './fake-extension.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = process.env.ORVYNE_BUILD_DIR || path.join(root, 'build');
const service = path.join(buildDir, 'service', process.platform === 'win32' ? 'orvyne-mcp-service.exe' : 'orvyne-mcp-service');
const sample = path.join(root, 'tests', 'fixtures', 'sample-browsers.json');

const argv = process.argv.slice(2);
const once = argv.includes('--once');
const qi = argv.indexOf('--query');
const query = qi >= 0 && argv[qi + 1] !== undefined ? argv[qi + 1] : 'travel';

const dim = (s) => (process.stdout.isTTY ? `\x1b[2m${s}\x1b[0m` : s);
const bold = (s) => (process.stdout.isTTY ? `\x1b[1m${s}\x1b[0m` : s);

if (!fs.existsSync(service)) {
  console.error(`No service binary at ${service}. Build first (./run build).`);
  process.exit(1);
}

// The service writes its log under the home folder; keep the demo's apart.
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvyne-demo-'));
const ext = startFakeExtension({
  service,
  file: sample,
  env: {
    HOME: home,
    APPDATA: path.join(home, 'AppData', 'Roaming'),
    LOCALAPPDATA: path.join(home, 'AppData', 'Local'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
  },
});
ext.child.stderr.on('data', () => {}); // lines are collected by the fake extension
let shown = 0;
const echo = () => {
  // The full request lines are in the service's log; the demo shows the rest.
  while (shown < ext.stderrLines.length) {
    const l = ext.stderrLines[shown++];
    if (!/^\[[^\]]+\] \S+ \/mcp: /.test(l)) console.log(dim(`  service | ${l}`));
  }
};
ext.child.stderr.on('data', () => setImmediate(echo));

let stopping = false;
async function stop(code) {
  if (stopping) return;
  stopping = true;
  ext.kill('SIGTERM');
  await Promise.race([ext.exited, new Promise((r) => setTimeout(r, 2000))]);
  fs.rmSync(home, { recursive: true, force: true });
  process.exit(code);
}
process.on('SIGINT', () => {
  console.log('\nStopping the service.');
  stop(0);
});
process.on('SIGTERM', () => stop(0));
ext.exited.then(({ code }) => {
  if (!stopping) {
    echo();
    console.error(`The service ended (exit code ${code}).`);
    stopping = true;
    fs.rmSync(home, { recursive: true, force: true });
    process.exit(code || 1);
  }
});

function countNodes(nodes, acc = { windows: 0, groups: 0, tabs: 0 }) {
  for (const n of nodes ?? []) {
    if (n.type === 'window') acc.windows++;
    else if (n.type === 'group') acc.groups++;
    else if (n.type === 'tab') acc.tabs++;
    countNodes(n.children, acc);
  }
  return acc;
}

function printTree(nodes, depth = 1) {
  for (const n of nodes ?? []) {
    const mark = n.type === 'tab' ? (n.chromeId === null ? '○' : '•') : n.type === 'group' ? '▸' : '■';
    console.log(`${'  '.repeat(depth)}${mark} ${n.title ?? '(untitled)'}${n.type === 'tab' && n.url ? dim(`  ${n.url}`) : ''}`);
    printTree(n.children, depth + 1);
  }
}

function textOf(result) {
  return result.content?.[0]?.text ?? '';
}

try {
  const line = await ext.waitForStderr(/Listening on|in use|HTTP error/, { timeout: 15000 });
  echo();
  const port = (line.match(/(?:127\.0\.0\.1:|Port )(\d+)/) || [])[1] || '37421';
  if (!line.includes('Listening on')) {
    console.error(line.includes('in use')
      ? `Port ${port} is taken by another instance; the demo's data was relayed to it. Stop that instance and try again.`
      : 'The service could not start its HTTP server.');
    await stop(1);
  }
  const url = `http://127.0.0.1:${port}/mcp`;
  await ext.waitForStderr('Tree updated from Brave', { timeout: 15000 });
  echo();

  console.log(`\n${bold('MCP endpoint:')} ${url}\n`);

  const client = new Client({ name: 'orvyne-demo', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(url));
  await client.connect(transport);
  const server = client.getServerVersion();
  console.log(`${bold('Connected')} to ${server.name} ${server.version} (session ${transport.sessionId})\n`);

  const { tools } = await client.listTools();
  console.log(bold(`${tools.length} tools:`));
  for (const t of tools) console.log(`  ${t.name.padEnd(18)} ${dim(t.description.split('. ')[0])}`);

  const browsers = JSON.parse(textOf(await client.callTool({ name: 'list_browsers', arguments: {} })));
  console.log(`\n${bold('list_browsers:')} ${browsers.browsers.map((b) => `${b.browserBrand} (${b.windowCount} windows)`).join(', ')}`);

  const brand = browsers.browsers[0]?.browserBrand;
  const tree = JSON.parse(textOf(await client.callTool({ name: 'get_tree', arguments: { browser: brand } })));
  const c = countNodes(tree.tree);
  console.log(`\n${bold(`get_tree { browser: "${brand}" }:`)} ${c.windows} windows, ${c.groups} groups, ${c.tabs} tabs ${dim('(○ = closed tab kept in the tree)')}`);
  printTree(tree.tree);

  const found = JSON.parse(textOf(await client.callTool({ name: 'search_tabs', arguments: { query, browser: brand } })));
  console.log(`\n${bold(`search_tabs { query: "${query}", browser: "${brand}" }:`)} ${found.count} found`);
  for (const t of found.results) console.log(`  • ${t.title}${dim(`  ${t.url}`)}`);

  await client.close();

  if (once) await stop(0);
  console.log(`\nThe service keeps serving at ${bold(url)} — point an MCP client at it, for example in Cursor's mcp.json:`);
  console.log(dim(`  { "mcpServers": { "orvyne": { "url": "${url}" } } }`));
  console.log('Press Ctrl-C to stop.\n');
} catch (e) {
  echo();
  console.error(`Demo failed: ${e.message}`);
  await stop(1);
}
