#!/usr/bin/env node
// A stand-in for the Orvyne browser extension: starts the bridge service as a
// browser starts a native-messaging host, writes extension messages to its
// standard input as frames, answers each {"type":"getTree"} with
// "treeResponse" messages, and keeps the channel open until told to close it
// (closing it is what the browser does when the extension disconnects).
//
// Frames: a 4-byte little-endian length, then that many bytes of UTF-8 JSON.
//
// JS API
//   import { startFakeExtension } from './scripts/fake-extension.mjs';
//   const ext = startFakeExtension({
//     service,            // path of orvyne-mcp-service (required)
//     file,               // JSON file holding an array of extension messages, or
//     messages,           //   the array itself (default: none)
//     args,               // command line (default: what a browser passes a host)
//     env,                // added to process.env (point HOME at a temp folder!)
//     launcher,           // program that runs the service, e.g. the Windows
//                         //   build's wine-run (default: ORVYNE_EXE_LAUNCHER, else none)
//     pushOnStart,        // write every message as a frame at once (default true)
//     answerGetTree,      // answer getTree with a treeResponse per browser (default true)
//   });
//   ext.child             // the ChildProcess
//   ext.frames            // messages read from the service's stdout, parsed
//   ext.stdoutRest        // stdout bytes that are not (yet) a whole frame
//   ext.badFrames         // stdout frame payloads that were not JSON (strings)
//   ext.stderrLines       // the service's standard error, line by line
//   ext.events            // emits 'frame' (message) and 'stderr' (line) as they come
//   ext.send(message)     // one message as a frame
//   ext.sendRaw(bytes)    // raw bytes (Buffer or string), e.g. a broken frame
//   ext.push()            // writes every message again
//   ext.close()           // ends the service's standard input
//   ext.kill(signal)      // default SIGTERM
//   await ext.exited      // { code, signal }
//   await ext.waitForFrame(predicate?, { timeout })    // resolves with the message
//   await ext.waitForStderr(textOrRegExp, { timeout }) // resolves with the line
//
// CLI
//   node scripts/fake-extension.mjs <service> [messages.json] [--no-push] [--no-answer] [-- <args...>]
// Prints each frame the service sends as one JSON line on standard output and
// passes the service's standard error through. Commands, one per line on
// standard input: "close" (end the channel), "push" (write the messages
// again), "send <json>" (one message). Ctrl-C closes the channel; a second
// Ctrl-C kills the service. Exits with the service's exit code.

import { spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

// What Chrome passes a native-messaging host: the caller's origin.
export const BROWSER_ARGS = ['chrome-extension://hjkpnbclmfogdeiakclgmnjoeghdfbcm/'];

export function encodeFrame(message) {
  const payload = Buffer.from(typeof message === 'string' ? message : JSON.stringify(message), 'utf8');
  const prefix = Buffer.alloc(4);
  prefix.writeUInt32LE(payload.length, 0);
  return Buffer.concat([prefix, payload]);
}

// Cuts a byte stream into frame payloads (Buffers).
export class FrameDecoder {
  constructor() {
    this.buffer = Buffer.alloc(0);
  }
  push(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    const out = [];
    while (this.buffer.length >= 4) {
      const n = this.buffer.readUInt32LE(0);
      if (this.buffer.length < 4 + n) break;
      out.push(this.buffer.subarray(4, 4 + n));
      this.buffer = this.buffer.subarray(4 + n);
    }
    return out;
  }
}

export function loadMessages(file) {
  const value = JSON.parse(readFileSync(file, 'utf8'));
  if (!Array.isArray(value)) throw new Error(`${file}: expected an array of extension messages`);
  return value;
}

// One "treeResponse" per browser in the messages, with its latest data.
export function treeResponses(messages) {
  const latest = new Map();
  for (const m of messages) {
    if (m && (m.type === 'treeUpdate' || m.type === 'treeResponse') && 'data' in m) {
      latest.set(m.browserId, { ...m, type: 'treeResponse' });
    }
  }
  return [...latest.values()];
}

export function startFakeExtension(options) {
  const {
    service,
    file,
    args = BROWSER_ARGS,
    env = {},
    pushOnStart = true,
    answerGetTree = true,
    launcher = process.env.ORVYNE_EXE_LAUNCHER || '',
  } = options;
  if (!service) throw new Error('startFakeExtension: the service path is required');
  const messages = options.messages ?? (file ? loadMessages(file) : []);

  const [program, argv] = launcher ? [launcher, [service, ...args]] : [service, args];
  const child = spawn(program, argv, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  const events = new EventEmitter();
  const decoder = new FrameDecoder();
  let stderrRest = '';
  let stdinOpen = true;

  const ext = {
    child,
    messages,
    frames: [],
    badFrames: [],
    stderrLines: [],
    events,
    get stdoutRest() {
      return decoder.buffer.length;
    },
    exited: new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal }))),

    sendRaw(bytes) {
      if (stdinOpen) child.stdin.write(bytes);
    },
    send(message) {
      ext.sendRaw(encodeFrame(message));
    },
    push() {
      for (const m of messages) ext.send(m);
    },
    close() {
      if (!stdinOpen) return;
      stdinOpen = false;
      child.stdin.end();
    },
    kill(signal = 'SIGTERM') {
      child.kill(signal);
    },
    waitForFrame(predicate = () => true, { timeout = 10000 } = {}) {
      return waitFor(ext.frames, 'frame', predicate, timeout, 'frame');
    },
    waitForStderr(match, { timeout = 10000 } = {}) {
      const test = match instanceof RegExp ? (l) => match.test(l) : (l) => l.includes(match);
      return waitFor(ext.stderrLines, 'stderr', test, timeout, `stderr line ${match}`);
    },
  };

  function waitFor(list, event, test, timeout, what) {
    const found = list.find(test);
    if (found !== undefined) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        cleanup();
        reject(new Error(`timed out waiting for ${what}; stderr so far:\n${ext.stderrLines.join('\n')}`));
      }, timeout);
      const onItem = (item) => {
        if (!test(item)) return;
        cleanup();
        resolve(item);
      };
      const onExit = () => {
        cleanup();
        reject(new Error(`the service exited while waiting for ${what}`));
      };
      const cleanup = () => {
        clearTimeout(timer);
        events.off(event, onItem);
        child.off('close', onExit);
      };
      events.on(event, onItem);
      child.on('close', onExit);
    });
  }

  child.stdin.on('error', () => {}); // the service may exit before we stop writing
  child.stdout.on('data', (chunk) => {
    for (const payload of decoder.push(chunk)) {
      let message;
      try {
        message = JSON.parse(payload.toString('utf8'));
      } catch {
        ext.badFrames.push(payload.toString('utf8'));
        continue;
      }
      ext.frames.push(message);
      if (answerGetTree && message && message.type === 'getTree') {
        for (const r of treeResponses(messages)) ext.send(r);
      }
      events.emit('frame', message);
    }
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    const parts = (stderrRest + text).split('\n');
    stderrRest = parts.pop();
    for (const line of parts) {
      ext.stderrLines.push(line);
      events.emit('stderr', line);
    }
  });
  child.stderr.on('end', () => {
    if (stderrRest) {
      ext.stderrLines.push(stderrRest);
      events.emit('stderr', stderrRest);
      stderrRest = '';
    }
  });

  if (pushOnStart) ext.push();
  return ext;
}

async function cli(argv) {
  const dash = argv.indexOf('--');
  const own = dash < 0 ? argv : argv.slice(0, dash);
  const serviceArgs = dash < 0 ? BROWSER_ARGS : argv.slice(dash + 1);
  const flags = new Set(own.filter((a) => a.startsWith('--')));
  const [service, file] = own.filter((a) => !a.startsWith('--'));
  if (!service) {
    process.stderr.write(
      'usage: node scripts/fake-extension.mjs <service> [messages.json] [--no-push] [--no-answer] [-- <args...>]\n',
    );
    return 2;
  }
  const ext = startFakeExtension({
    service,
    file,
    args: serviceArgs,
    pushOnStart: !flags.has('--no-push'),
    answerGetTree: !flags.has('--no-answer'),
  });
  ext.child.stderr.removeAllListeners('data');
  ext.child.stderr.on('data', (t) => process.stderr.write(t));
  const print = (m) => process.stdout.write(JSON.stringify(m) + '\n');
  let printed = 0;
  ext.child.stdout.on('data', () => {
    while (printed < ext.frames.length) print(ext.frames[printed++]);
  });

  const commands = createInterface({ input: process.stdin });
  commands.on('line', (line) => {
    const [word, ...rest] = line.trim().split(' ');
    if (word === 'close') ext.close();
    else if (word === 'push') ext.push();
    else if (word === 'send') {
      try {
        ext.send(JSON.parse(rest.join(' ')));
      } catch (e) {
        process.stderr.write(`fake-extension: ${e.message}\n`);
      }
    } else if (word) process.stderr.write(`fake-extension: unknown command ${word}\n`);
  });
  let interrupts = 0;
  process.on('SIGINT', () => (++interrupts === 1 ? ext.close() : ext.kill('SIGKILL')));
  process.on('SIGTERM', () => ext.kill());

  const { code, signal } = await ext.exited;
  commands.close();
  return code ?? (signal ? 128 : 1);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  process.exitCode = await cli(process.argv.slice(2));
  process.stdin.destroy();
}
