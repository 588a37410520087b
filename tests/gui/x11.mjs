// Helpers the window tests share: commands, polling, and X window geometry.
import assert from 'node:assert/strict';
import { spawnSync, execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';

export function tool(cmd, args, opts = {}) {
  return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...opts });
}

export function hasCommand(cmd) {
  return spawnSync('sh', ['-c', `command -v ${cmd}`], { stdio: 'ignore' }).status === 0;
}

// Polls `check` until it returns something truthy, which it returns.
export async function waitFor(what, check, { tries = 120, every = 250 } = {}) {
  for (let i = 0; i < tries; i++) {
    const value = await check();
    if (value) return value;
    await sleep(every);
  }
  assert.fail(`timed out waiting for ${what}`);
}

export function geometry(win) {
  const info = tool('xwininfo', ['-id', win]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}
