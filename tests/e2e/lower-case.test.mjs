// The C++ lower-casing against JavaScript's toLowerCase, over every Unicode scalar
// value alone and in the contexts that decide a capital sigma, and over ill-formed
// UTF-8; plus a check that the checked-in table is what the generator makes today.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { defaultUcd, makeTable, tablePath } from '../../scripts/make-lower-case-table.mjs';
import { nativePath, spawnProgramSync as spawnSync } from './fixtures/programs.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = process.env.ORVYNE_BUILD_DIR || path.join(root, 'build');
const filter = ['lower-case-filter', 'lower-case-filter.exe']
  .map((name) => path.join(buildDir, 'tests/unit', name))
  .find((file) => fs.existsSync(file));

// The table is made from Debian's Unicode data (15.0 today), and Node's ICU may be newer.
// JavaScript then lower-cases, or counts as cased or case-ignorable, code points the
// table does not know yet: these, assigned after 15.0 (Garay, Beria Erfe, new Latin
// and Cyrillic capitals, new combining marks), plus two 15.0 characters that were
// re-classified later (U+0295 is no longer a lower-case letter, U+1171E no longer a
// non-spacing mark). Any other difference is a fault.
const tableUnicode = /kUnicodeVersion\[\] = "(\d+\.\d+)/.exec(fs.readFileSync(tablePath, 'utf8'))[1];
const NEWER_THAN_TABLE = `
  0295 0897 1ACF..1ADD 1AE0..1AEB 1C89..1C8A A7CB..A7CF A7D2 A7D4 A7DA..A7DC A7F1 10D4E
  10D50..10D65 10D69..10D6D 10D6F..10D85 10EC5 10EFA..10EFC 113BB..113C0 113CE 113D0
  113D2 113E1..113E2 1171E 11B60 11B62..11B64 11B66 11DD9 11F5A 1611E..16129 1612D..1612F
  16D40..16D42 16D6B..16D6C 16EA0..16EB8 16EBB..16ED3 16FF2..16FF3 1E5EE..1E5EF 1E6E3
  1E6E6 1E6EE..1E6EF 1E6F5 1E6FF`;

function parseRanges(text) {
  const set = new Set();
  for (const item of text.trim().split(/\s+/)) {
    const [from, to = from] = item.split('..').map((h) => parseInt(h, 16));
    for (let cp = from; cp <= to; ++cp) set.add(cp);
  }
  return set;
}
const sameUnicode = process.versions.unicode === tableUnicode || process.versions.unicode.startsWith(tableUnicode + '.');
const versionDifferences = sameUnicode ? new Set() : parseRanges(NEWER_THAN_TABLE);

// Runs the filter over the lines (one string, or one buffer for ill-formed input,
// each line ending in a line feed) and returns its output lines.
function runFilter(input) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvyne-lower-'));
  try {
    const inFile = path.join(dir, 'in.txt');
    const outFile = path.join(dir, 'out.txt');
    fs.writeFileSync(inFile, input);
    const run = spawnSync(filter, [nativePath(inFile), nativePath(outFile)], { encoding: 'utf8' });
    assert.equal(run.status, 0, `lower-case-filter failed: ${run.stderr}`);
    const out = fs.readFileSync(outFile, 'utf8').split('\n');
    assert.equal(out.pop(), '');
    return out;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const hex = (cp) => 'U+' + cp.toString(16).toUpperCase().padStart(4, '0');
const codePoints = (s) => [...s].map((c) => hex(c.codePointAt(0))).join(' ');

// Every scalar value except the line feed, which separates the cases.
const scalarValues = [];
for (let cp = 0; cp <= 0x10ffff; ++cp) if (cp !== 0x0a && (cp < 0xd800 || cp > 0xdfff)) scalarValues.push(cp);

// One line per scalar value made by `makeLine`; the cases that differ from
// JavaScript, leaving out the known version differences.
function faults(makeLine) {
  const lines = scalarValues.map((cp) => makeLine(String.fromCodePoint(cp)));
  const actual = runFilter(lines.join('\n') + '\n');
  assert.equal(actual.length, lines.length);
  const found = [];
  lines.forEach((line, i) => {
    const expected = line.toLowerCase();
    if (actual[i] !== expected && !versionDifferences.has(scalarValues[i]))
      found.push(`${codePoints(line)}: expected ${codePoints(expected)}, got ${codePoints(actual[i])}`);
  });
  return found;
}

test('the checked-in table is what the generator makes from the installed Unicode data', (t) => {
  if (!fs.existsSync(path.join(defaultUcd, 'UnicodeData.txt'))) {
    t.skip(`no ${defaultUcd} (Debian package unicode-data)`);
    return;
  }
  assert.equal(fs.readFileSync(tablePath, 'utf8'), makeTable(defaultUcd),
    'common/lower_case_table.inc is stale: run node scripts/make-lower-case-table.mjs');
});

test('the filter is built', () => {
  assert.ok(filter, `no lower-case-filter in ${buildDir}/tests/unit (build the tree first)`);
});

test('every scalar value lower-cases as in JavaScript', { skip: !filter }, () => {
  assert.deepEqual(faults((c) => c).slice(0, 20), []);
});

test('a capital sigma next to any scalar value is final or not as in JavaScript', { skip: !filter }, () => {
  const contexts = {
    'cased letter, x, sigma': (c) => 'A' + c + 'Σ', // x skipped or not on the way back
    'x, sigma': (c) => c + 'Σ', // x cased or not
    'cased letter, sigma, x': (c) => 'AΣ' + c, // x cased or not
    'cased letter, sigma, x, cased letter': (c) => 'AΣ' + c + 'B', // x skipped or not on the way on
  };
  for (const [name, make] of Object.entries(contexts)) assert.deepEqual(faults(make).slice(0, 20), [], name);
});

test('ill-formed UTF-8 is replaced as when JavaScript decodes it', { skip: !filter }, () => {
  // Short random byte strings rich in lead and continuation bytes, sigmas and
  // letters, from a fixed seed so a failure repeats.
  let seed = 12345;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const pieces = [[0x41], [0x20], [0x27], [0xce, 0xa3], [0xcc, 0x81], [0xc4, 0xb0], [0xf0, 0x90, 0x90, 0x80]];
  const lines = [];
  for (let i = 0; i < 20000; ++i) {
    const bytes = [];
    for (let n = 1 + random(10); n > 0; --n) {
      const kind = random(4);
      if (kind === 0) bytes.push(...pieces[random(pieces.length)]);
      else if (kind === 1) bytes.push(0x80 + random(0x40)); // continuation
      else if (kind === 2) bytes.push(0xc0 + random(0x40)); // lead, valid or not
      else bytes.push(...pieces[random(pieces.length)].slice(0, 1 + random(3)));  // maybe cut short
    }
    lines.push(Buffer.from(bytes));
  }
  const actual = runFilter(Buffer.concat(lines.flatMap((line) => [line, Buffer.from('\n')])));
  assert.equal(actual.length, lines.length);
  const found = [];
  lines.forEach((line, i) => {
    const expected = line.toString('utf8').toLowerCase();
    if (actual[i] !== expected) found.push(`${line.toString('hex')}: expected ${codePoints(expected)}, got ${codePoints(actual[i])}`);
  });
  assert.deepEqual(found.slice(0, 20), []);
});
