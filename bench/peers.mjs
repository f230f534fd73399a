// Times tavi -c and tavi -e as whole processes on one page, and the public
// peers in this process on the same file, in one run: round by round, each
// of them once per round; prints the medians, MB/s of the file, and tavi's
// speed as a multiple of the fastest peer's. Run by bench/peers.sh.
//
// tavi is timed twice each round: started by node's spawnSync, whose own
// machinery costs about ten milliseconds for any program, and by the lean
// launcher spawn_time (bench/SpawnTime.cpp), which reads the clock right
// before posix_spawn and right after the wait, and also reports the
// processor time (user and system), the peak resident memory and the page
// faults of the process.
// Usage: node bench/peers.mjs TAVI SPAWN_TIME PAGE RUNS
import { spawnSync } from 'node:child_process';
import { readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';

const [tavi, launcher, page, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? 9);
const require = createRequire(new URL('./peers/', import.meta.url));
const bytes = readFileSync(page);
const text = bytes.toString('utf8');
const size = statSync(page).size;

// A peer may answer with a promise (@tdewolff/minify does): its time ends
// when the promise is settled.
const timed = (run) => async () => {
  const start = process.hrtime.bigint();
  await run();
  return { seconds: Number(process.hrtime.bigint() - start) / 1e9 };
};

const peers = [];
const load = (name, what, make) => {
  try {
    peers.push({ name, what, run: timed(make()) });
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

const fromNode = (command, args) => timed(() => {
  const result = spawnSync(command, args, { stdio: ['ignore', 'ignore', 'ignore'] });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')} failed: ${result.status}`);
});
const fromLauncher = (command, args) => () => {
  const result = spawnSync(launcher, [command, ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  const figures = /wall_s=([\d.]+) maxrss_kb=(\d+) minflt=(\d+) majflt=\d+ user_s=([\d.]+) sys_s=([\d.]+)/
                      .exec(result.stdout ?? '');
  if (result.status !== 0 || !figures) throw new Error(`${launcher} ${command} ${args.join(' ')} failed: ${result.status}`);
  return { seconds: Number(figures[1]), rssKb: Number(figures[2]), faults: Number(figures[3]),
           cpu: Number(figures[4]) + Number(figures[5]) };
};
const nodeStart = 'start of any process (true), node';
const leanStart = 'start of any process (true), lean';
const tavis = (flag) => [
  { name: `tavi ${flag}, started by node`, flag, run: fromNode(tavi, [flag, page]) },
  { name: `tavi ${flag}, lean launcher`, flag, lean: true, run: fromLauncher(tavi, [flag, page]) },
];
const entries = [
  { name: nodeStart, run: fromNode('true', []) },
  { name: leanStart, lean: true, run: fromLauncher('true', []) },
  ...tavis('-c'),
  ...tavis('-e'),
  ...peers,
];

const results = new Map(entries.map((e) => [e.name, []]));
// The garbage a peer leaves is collected before the next entry starts
// (node --expose-gc), so that no entry is timed while node's collector
// works on another's: on a machine with few processors it takes one.
const collect = () => globalThis.gc?.();
for (const entry of entries) {  // warm up: caches, JIT
  collect();
  await entry.run();
}
for (let round = 0; round < runs; ++round) {
  for (const entry of entries) {
    collect();
    results.get(entry.name).push(await entry.run());
  }
}
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const seconds = (name) => median(results.get(name).map((r) => r.seconds));
const speed = (name) => size / seconds(name) / 1e6;
console.log(`file ${page}: ${(size / 1e6).toFixed(2)} MB; medians of ${runs} rounds`);
for (const entry of entries) {
  let line = `${entry.name.padEnd(34)} ${(seconds(entry.name) * 1e3).toFixed(1).padStart(8)} ms ` +
             `${speed(entry.name).toFixed(0).padStart(6)} MB/s`;
  if (entry.lean) {
    const list = results.get(entry.name);
    line += `   processor ${(median(list.map((r) => r.cpu)) * 1e3).toFixed(1)} ms, ` +
            `peak RSS ${(Math.max(...list.map((r) => r.rssKb)) / 1024).toFixed(1)} MB, ` +
            `page faults ${median(list.map((r) => r.faults))}`;
  }
  console.log(line);
}
for (const [flag, what] of [['-c', 'c'], ['-e', 'e']]) {
  const rivals = peers.filter((p) => p.what === what);
  if (rivals.length === 0) continue;
  const best = rivals.reduce((a, b) => (speed(a.name) > speed(b.name) ? a : b));
  const ratio = (name) => (speed(name) / speed(best.name)).toFixed(1);
  console.log(`tavi ${flag}: ${ratio(`tavi ${flag}, lean launcher`)} x the fastest peer (${best.name}) ` +
              `as a whole process started by the lean launcher; ` +
              `${ratio(`tavi ${flag}, started by node`)} x started by node`);
}
