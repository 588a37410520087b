#!/usr/bin/env node
// Asks Cline's own library what its command-line edition makes of the
// "orvyne" server in its settings file (below HOME, or CLINE_DIR /
// CLINE_DATA_DIR): whether the entry parses as a server, and whether the
// library's connection probe reaches it. Prints one JSON line:
//   {"settings": <file>, "servers": [names], "entry": <parsed or null>, "probe": <result or null>}
// or {"settings": <file>, "error": <message>} when the library rejects the file.
import { probeMcpServerConnection, resolveDefaultMcpSettingsPath, resolveMcpServerRegistrations } from '@cline/core';

const name = process.argv[2] ?? 'orvyne';
const settings = resolveDefaultMcpSettingsPath();
let registrations;
try {
  registrations = resolveMcpServerRegistrations({ filePath: settings });
} catch (e) {
  console.log(JSON.stringify({ settings, error: e.message }));
  process.exit(0);
}
const entry = registrations.find((r) => r.name === name) ?? null;
const probe = entry ? await probeMcpServerConnection({ serverName: name, filePath: settings }) : null;
console.log(JSON.stringify({ settings, servers: registrations.map((r) => r.name), entry, probe }));
