// What the service's log grows by per tools/call: an MCP SDK client calls
// tools against the service (sample data, a temporary home) and the log
// file's growth is divided by the calls. Includes the request line and the
// done line of each call.
//
//   node bench/log-bytes.mjs      (ORVYNE_BUILD_DIR picks the build)
import fs from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { fixture, startService } from '../tests/e2e/endpoint-harness.mjs';

const svc = await startService({ messages: fixture });
try {
  await svc.ext.waitForStderr('Tree updated from Brave');
  const client = new Client({ name: 'log-bytes', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(svc.url)));
  const size = () => (fs.existsSync(svc.home.logFile) ? fs.statSync(svc.home.logFile).size : 0);
  // The log is written off the event loop: wait until it stops growing.
  const settled = async () => {
    for (let last = -1; ;) {
      await new Promise((r) => setTimeout(r, 200));
      const now = size();
      if (now === last) return now;
      last = now;
    }
  };
  const cases = [
    ['list_browsers', {}, 20],
    ['search_tabs', { query: 'github' }, 20],
    ['search_tabs (a 3 MiB query)', { query: 'x'.repeat(3 * 1024 * 1024) }, 2],
  ];
  console.log('log bytes per tools/call (request line + done line)');
  for (const [label, args, calls] of cases) {
    const before = await settled();
    for (let i = 0; i < calls; i++) await client.callTool({ name: label.split(' ')[0], arguments: args });
    const after = await settled();
    console.log(`  ${label.padEnd(30)} ${String(Math.round((after - before) / calls)).padStart(6)} bytes`);
  }
  await client.close();
} finally {
  await svc.stop();
  svc.home.remove();
}
