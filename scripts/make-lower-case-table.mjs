#!/usr/bin/env node
// Writes common/lower_case_table.inc, the tables behind tools::lower_case,
// from the Unicode Character Database files of Debian's unicode-data package:
//
//   UnicodeData.txt            simple lower-case mappings (field 13)
//   SpecialCasing.txt          full mappings; unconditional ones replace the simple
//                              mapping, Final_Sigma is applied by the code, language
//                              rules (Turkish, Lithuanian) are left out on purpose
//   DerivedCoreProperties.txt  Cased and Case_Ignorable, which decide Final_Sigma
//
//   node scripts/make-lower-case-table.mjs [--ucd <folder>] [--out <file>]
//
// The generated file is checked in, so building needs none of this; the Node test
// tests/e2e/lower-case.test.mjs regenerates it in memory and fails when it is stale.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const defaultUcd = '/usr/share/unicode';
export const tablePath = path.join(root, 'common/lower_case_table.inc');

const CASED = 1;
const CASE_IGNORABLE = 2;

function dataLines(text) {
  return text
    .split('\n')
    .map((line) => line.replace(/#.*/, '').trim())
    .filter((line) => line !== '')
    .map((line) => line.split(';').map((field) => field.trim()));
}

function versionOf(text, name) {
  const match = new RegExp(`^# ${name}-(\\d+\\.\\d+\\.\\d+)\\.txt`, 'm').exec(text);
  if (!match) throw new Error(`${name}.txt names no Unicode version`);
  return match[1];
}

const hex = (cp) => '0x' + cp.toString(16).toUpperCase().padStart(4, '0');

// Simple lower-case mappings, code point -> code point.
function simpleMappings(unicodeData) {
  const map = new Map();
  for (const fields of dataLines(unicodeData)) {
    if (fields[13]) map.set(parseInt(fields[0], 16), parseInt(fields[13], 16));
  }
  return map;
}

// Unconditional full mappings that differ from the simple one, code point -> code points.
function fullMappings(specialCasing, simple) {
  const full = new Map();
  let finalSigma = false;
  for (const fields of dataLines(specialCasing)) {
    const cp = parseInt(fields[0], 16);
    const lower = fields[1].split(/\s+/).filter(Boolean).map((h) => parseInt(h, 16));
    const condition = fields[4] ?? '';
    if (condition === '') {
      const same = lower.length === 1 && lower[0] === (simple.get(cp) ?? cp);
      if (!same) full.set(cp, lower);
    } else if (condition === 'Final_Sigma') {
      // The code knows this one rule; anything else context-dependent would need code.
      if (cp !== 0x03a3 || lower.length !== 1 || lower[0] !== 0x03c2)
        throw new Error(`unexpected Final_Sigma entry for ${hex(cp)}`);
      finalSigma = true;
    } else if (!/^[a-z]{2}\b/.test(condition)) {
      throw new Error(`unknown language-independent condition ${condition} for ${hex(cp)}`);
    }
  }
  if (!finalSigma) throw new Error('SpecialCasing.txt has no Final_Sigma rule');
  for (const [cp, lower] of full)
    if (lower.length > 3) throw new Error(`full mapping of ${hex(cp)} is longer than 3`);
  return full;
}

// Ranges of code points that lower-case by the same offset, every code point (step 1)
// or every other one (step 2, the alternating upper/lower pairs of Latin, Greek and
// Cyrillic blocks). Full mappings become step-0 ranges whose delta indexes kSpecialLower.
function lowerRanges(simple, full) {
  const specials = [...full.keys()].sort((a, b) => a - b);
  const deltas = new Map();
  for (const [cp, lower] of simple) if (!full.has(cp) && lower !== cp) deltas.set(cp, lower - cp);
  const mapped = [...deltas.keys()].sort((a, b) => a - b);
  const ranges = [];
  for (let i = 0; i < mapped.length; ) {
    const first = mapped[i];
    const delta = deltas.get(first);
    let step = 0;
    let last = first;
    let j = i + 1;
    for (const tryStep of [1, 2]) {
      let k = i + 1;
      let end = first;
      while (k < mapped.length && mapped[k] === end + tryStep && deltas.get(mapped[k]) === delta) {
        end = mapped[k];
        ++k;
      }
      if (end > last) {
        last = end;
        step = tryStep;
        j = k;
      }
    }
    ranges.push({ first, last, delta, step: step || 1 });
    i = j;
  }
  specials.forEach((cp, index) => ranges.push({ first: cp, last: cp, delta: index, step: 0 }));
  ranges.sort((a, b) => a.first - b.first);
  return { ranges, specials: specials.map((cp) => ({ cp, lower: full.get(cp) })) };
}

// Derived property ranges as a map code point -> flags, then merged into ranges of
// equal flags (code points with neither flag are left out).
function caseRanges(derivedCore) {
  const flags = new Map();
  for (const fields of dataLines(derivedCore)) {
    const flag = { Cased: CASED, Case_Ignorable: CASE_IGNORABLE }[fields[1]];
    if (!flag) continue;
    const [from, to = from] = fields[0].split('..').map((h) => parseInt(h, 16));
    for (let cp = from; cp <= to; ++cp) flags.set(cp, (flags.get(cp) ?? 0) | flag);
  }
  const cps = [...flags.keys()].sort((a, b) => a - b);
  const ranges = [];
  for (const cp of cps) {
    const f = flags.get(cp);
    const prev = ranges[ranges.length - 1];
    if (prev && prev.last === cp - 1 && prev.flags === f) prev.last = cp;
    else ranges.push({ first: cp, last: cp, flags: f });
  }
  return ranges;
}

function rows(items, format, perLine) {
  const out = [];
  for (let i = 0; i < items.length; i += perLine)
    out.push('    ' + items.slice(i, i + perLine).map(format).join(' '));
  return out.join('\n');
}

export function makeTable(ucd = defaultUcd) {
  const read = (name) => fs.readFileSync(path.join(ucd, name), 'utf8');
  const unicodeData = read('UnicodeData.txt');
  const specialCasing = read('SpecialCasing.txt');
  const derivedCore = read('DerivedCoreProperties.txt');
  const version = versionOf(specialCasing, 'SpecialCasing');
  if (versionOf(derivedCore, 'DerivedCoreProperties') !== version)
    throw new Error('SpecialCasing.txt and DerivedCoreProperties.txt are of different versions');

  const simple = simpleMappings(unicodeData);
  const full = fullMappings(specialCasing, simple);
  const { ranges, specials } = lowerRanges(simple, full);
  const props = caseRanges(derivedCore);

  return `// Generated by \`node scripts/make-lower-case-table.mjs\` from the Unicode ${version} files
// UnicodeData.txt, SpecialCasing.txt and DerivedCoreProperties.txt (Debian's unicode-data).
// Do not edit; run the script again after an update of that package.
// Included by lower_case.cpp, which defines the row types.

inline constexpr char kUnicodeVersion[] = "${version}";

// {first, last, delta, step}: first, first + step, ... up to last lower-case to
// code point + delta; step 0 marks a full mapping, delta then indexes kSpecialLower.
inline constexpr LowerRange kLowerRanges[] = {
${rows(ranges, (r) => `{${hex(r.first)}, ${hex(r.last)}, ${r.delta}, ${r.step}},`, 4)}
};

// Full mappings longer than one code point (unused slots are 0).
inline constexpr SpecialLower kSpecialLower[] = {
${rows(specials, (s) => `{{${[...s.lower, 0, 0].slice(0, 3).map(hex).join(', ')}}},`, 1)}
};

// {first, last, flags}: flags 1 = Cased, 2 = Case_Ignorable; code points in no row have neither.
inline constexpr CaseRange kCaseRanges[] = {
${rows(props, (r) => `{${hex(r.first)}, ${hex(r.last)}, ${r.flags}},`, 4)}
};
`;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const option = (name, fallback) => {
    const at = args.indexOf(name);
    return at >= 0 && args[at + 1] ? args[at + 1] : fallback;
  };
  const out = option('--out', tablePath);
  fs.writeFileSync(out, makeTable(option('--ucd', defaultUcd)));
  console.log(`wrote ${path.relative(process.cwd(), out) || out}`);
}
