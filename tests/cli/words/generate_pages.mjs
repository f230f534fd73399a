// Generated pages for the visible-words test: phrasing and block elements
// mixed, whitespace and line breaks of every kind everywhere, sections
// (pre with markup and nested pre, script with its "<!--" escapes, style,
// textarea, comments), attributes with quoted ">" and whitespace, tags over
// several lines and in upper case.
//
//   node generate_pages.mjs DIR COUNT SEED
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [dir, countText, seedText] = process.argv.slice(2);
if (!dir || !countText) {
  console.error('usage: generate_pages.mjs DIR COUNT [SEED]');
  process.exit(2);
}

// A small seeded generator (mulberry32), so that every run makes the same pages.
let seed = Number(seedText || 1) >>> 0;
function random() {
  seed = (seed + 0x6d2b79f5) >>> 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const chance = (p) => random() < p;

const WORDS = ['Haus', 'Straße', 'über', 'apt-get', 'CP/M', 'x', '1.2', 'Grüße', '(8)', 'Modul', 'a', 'Ä', 'code', '&amp;',
  '&auml;', 'Köln', 'z', 'ø', 'end', 'dpkg', 'i'];
const SPACE = [' ', ' ', ' ', '  ', '\n', '\r\n', '\t', '\n    ', ' \n ', '\n\n', '\r', '\t \t'];
const INLINE = ['b', 'i', 'code', 'span', 'em', 'a', 'strong', 'tt', 'kbd', 'my-tag', 'abbr', 'sub', 'label', 'q'];
const BLOCK = ['p', 'div', 'h2', 'blockquote', 'section', 'dd', 'center', 'address'];
const ATTRS = ['', ' class="x"', ' title="a > b"', " data-x='1  2'", ' id=u', '\n   class="y"\n  ', ' href="?a=1&amp;b=2"',
  ' alt="">', ' lang=de ', ' style="color: red"'];

const ws = () => pick(SPACE);
const maybeWs = () => (chance(0.5) ? ws() : '');
const name = (n) => (chance(0.15) ? n.toUpperCase() : n);

function words(n) {
  let out = '';
  for (let k = 0; k < n; ++k) out += (k > 0 ? ws() : '') + pick(WORDS);
  return out;
}

function inline(depth) {
  const n = name(pick(INLINE));
  const attrs = pick(ATTRS).replace('>', ' ');
  let body = '';
  const parts = 1 + Math.floor(random() * 3);
  for (let k = 0; k < parts; ++k) {
    body += maybeWs();
    if (depth < 3 && chance(0.3)) body += inline(depth + 1);
    else if (chance(0.1)) body += `<img src="i.png"${pick(ATTRS).replace('>', ' ')}>`;
    else body += words(1 + Math.floor(random() * 3));
  }
  return `<${n}${attrs}>${body}${maybeWs()}</${n}>`;
}

function flow(depth) {
  let out = '';
  const parts = 1 + Math.floor(random() * 6);
  for (let k = 0; k < parts; ++k) {
    out += maybeWs();
    const r = random();
    if (r < 0.25) out += words(1 + Math.floor(random() * 4));
    else if (r < 0.5) out += inline(0);
    else if (r < 0.55) out += `<br${chance(0.5) ? ' /' : ''}>`;
    else if (r < 0.6) out += `<!--${pick([' note ', '', '-', ' a -- b ', ' </pre> '])}-->`;
    else if (r < 0.65) out += `<script${pick(['', ' type="text/javascript"'])}>${script()}</script${pick(['', ' '])}>`;
    else if (r < 0.68) out += `<style>\n p  {  color: red }  </style>`;
    else if (r < 0.72) out += `<textarea>${words(3)}\n  ${words(2)}</textarea>`;
    else if (r < 0.78) out += pre(0);
    else if (depth < 3 && r < 0.9) {
      const b = name(pick(BLOCK));
      out += `<${b}${pick(ATTRS).replace('>', ' ')}>${flow(depth + 1)}</${b}>`;
    } else if (depth < 3 && r < 0.95) out += list(depth);
    else if (depth < 3) out += table(depth);
  }
  return out + maybeWs();
}

function script() {
  return pick([
    'var s = "Grüße  aus  Köln";',
    '\n  if (a < b && c > d) x();\n',
    '<!-- document.write("<script>x</script>  y"); -->',
    'var t = "</scr" + "ipt>";',
    '',
  ]);
}

function pre(depth) {
  let body = '';
  const parts = 1 + Math.floor(random() * 4);
  for (let k = 0; k < parts; ++k) {
    body += ws() + words(2);
    if (chance(0.3)) body += inline(0);
    if (depth < 1 && chance(0.15)) body += pre(depth + 1);
  }
  const n = name('pre');
  return `<${n}${pick(['', ' class="code"'])}>${body}${ws()}</${n}>`;
}

function list(depth) {
  let items = '';
  const n = 1 + Math.floor(random() * 4);
  for (let k = 0; k < n; ++k) items += `${maybeWs()}<li>${flow(depth + 1)}</li>`;
  return `<ul>${items}${maybeWs()}</ul>`;
}

function table(depth) {
  let rows = '';
  for (let r = 0; r < 2; ++r) {
    let cells = '';
    for (let c = 0; c < 2; ++c) cells += `${maybeWs()}<td>${flow(depth + 1)}</td>`;
    rows += `${maybeWs()}<tr>${cells}${maybeWs()}</tr>`;
  }
  return `<table>${rows}${maybeWs()}</table>`;
}

function page() {
  const head = chance(0.7)
    ? `${ws()}<!DOCTYPE html>${ws()}<html>${ws()}<head>${ws()}<meta charset="utf-8">${ws()}<title>${words(2)}</title>` +
      `${ws()}<style>${ws()}b { x: y }${ws()}</style>${ws()}</head>${ws()}<body>`
    : '';
  const tail = head ? `${maybeWs()}</body>${ws()}</html>${maybeWs()}` : '';
  return head + flow(0) + tail;
}

mkdirSync(dir, { recursive: true });
for (let k = 0; k < Number(countText); ++k) {
  writeFileSync(join(dir, `page${String(k).padStart(3, '0')}.html`), page());
}
