// Times tavi -c and tavi -e as whole processes on one page, and the public
// peers in this process on the same file, in one run: round by round, each
// of them once per round; prints the medians, MB/s of the file, and tavi's
// speed as a multiple of the fastest peer's. Run by bench/peers.sh.
// Usage: node bench/peers.mjs TAVI PAGE RUNS
import { spawnSync } from 'node:child_process';
import { readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';

const [tavi, page, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? 9);
const require = createRequire(new URL('./peers/', import.meta.url));
const bytes = readFileSync(page);
const text = bytes.toString('utf8');
const size = statSync(page).size;

const peers = [];
const load = (name, what, make) => {
  try {
    peers.push({ name, what, run: make() });
  } catch (error) {
    console.log(`${name}: not available here (${error.message.split('\n')[0]})`);
  }
};
load('@minify-html/node', 'c', () => {
  const { minify } = require('@minify-html/node');
  return () => minify(bytes, {});
});
load('@tdewolff/minify', 'c', () => {
  const { minify } = require('@tdewolff/minify');
  return () => minify('text/html', text);
});
load('entities', 'e', () => {
  const { encodeNonAsciiHTML } = require('entities');
  return () => encodeNonAsciiHTML(text);
});

const process_ = (flag) => () => {
  const result = spawnSync(tavi, [flag, page], { stdio: ['ignore', 'ignore', 'ignore'] });
  if (result.status !== 0) throw new Error(`tavi ${flag} failed: ${result.status}`);
};
// What starting any process from here costs, to be told apart from tavi's.
const nothing = () => {
  spawnSync('true', [], { stdio: ['ignore', 'ignore', 'ignore'] });
};
const entries = [
  { name: 'start of a process (true)', what: '', run: nothing },
  { name: 'tavi -c (whole process)', what: 'c', run: process_('-c') },
  { name: 'tavi -e (whole process)', what: 'e', run: process_('-e') },
  ...peers,
];

const times = new Map(entries.map((e) => [e.name, []]));
for (const entry of entries) await entry.run();  // warm up: caches, JIT
for (let round = 0; round < runs; ++round) {
  for (const entry of entries) {
    const start = process.hrtime.bigint();
    await entry.run();
    times.get(entry.name).push(Number(process.hrtime.bigint() - start) / 1e9);
  }
}
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const speed = new Map();
console.log(`file ${page}: ${(size / 1e6).toFixed(2)} MB; medians of ${runs} rounds`);
for (const entry of entries) {
  const seconds = median(times.get(entry.name));
  speed.set(entry.name, size / seconds / 1e6);
  console.log(`${entry.name.padEnd(26)} ${(seconds * 1e3).toFixed(1).padStart(8)} ms ${speed.get(entry.name).toFixed(0).padStart(6)} MB/s`);
}
for (const [flag, what] of [['-c', 'c'], ['-e', 'e']]) {
  const rivals = peers.filter((p) => p.what === what);
  if (rivals.length === 0) continue;
  const best = rivals.reduce((a, b) => (speed.get(a.name) > speed.get(b.name) ? a : b));
  const ratio = speed.get(`tavi ${flag} (whole process)`) / speed.get(best.name);
  const start = median(times.get('start of a process (true)'));
  const own = median(times.get(`tavi ${flag} (whole process)`)) - start;
  const ownRatio = size / own / 1e6 / speed.get(best.name);
  console.log(`tavi ${flag}: ${ratio.toFixed(1)} x the fastest peer (${best.name}); ` +
              `${ownRatio.toFixed(1)} x without the start of a process from node`);
}
