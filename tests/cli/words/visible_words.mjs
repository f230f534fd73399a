// The words a browser shows, before and after tavi, through a WHATWG HTML
// parser (parse5). Runs on Debian's nodejs 18 and later.
//
//   node visible_words.mjs compare BEFORE AFTER [BEFORE AFTER ...]
//     prints, for each pair and in total, the words, the pairs of words run
//     together, the words split apart and the words lost or changed, and
//     the scripts and style sheets whose text changed; the exit status is 1
//     when any page lost a word, split one, ran two together or changed a
//     script or style sheet.
//   node visible_words.mjs words FILE
//     prints the visible words of FILE, one a line.
//
// Visible text: the text of the body as rendering lays it out by default,
// without script, style, template, noscript, head and the other elements a
// browser does not show. A block box, a table cell and a line break
// separate words; inline elements do not. Whitespace separates words as a
// browser collapses it (space, tab, line feed, carriage return).
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

// Debian's node-parse5 lies outside any node_modules folder, where an ES
// module import does not look: its CommonJS build, through NODE_PATH.
const { parse } = createRequire(import.meta.url)('parse5');

// Not rendered by default (the HTML standard's rendering section, "hidden
// elements"), plus noscript, whose content shows only without scripting.
const HIDDEN = new Set([
  'area', 'base', 'basefont', 'datalist', 'head', 'link', 'meta', 'noembed', 'noframes', 'param', 'rp',
  'script', 'style', 'template', 'title', 'noscript', 'iframe', 'source', 'track',
]);

// Boxes that are not inline by default (display block, list-item, table
// parts), and br: each ends a line, so the words on its two sides never run
// together.
const BREAKING = new Set([
  'html', 'body', 'address', 'blockquote', 'center', 'dialog', 'div', 'figure', 'figcaption', 'footer', 'form',
  'header', 'hr', 'legend', 'listing', 'main', 'p', 'plaintext', 'pre', 'search', 'xmp', 'article', 'aside',
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hgroup', 'nav', 'section', 'dir', 'dd', 'dl', 'dt', 'menu', 'ol', 'ul',
  'li', 'fieldset', 'details', 'summary', 'table', 'caption', 'colgroup', 'col', 'thead', 'tbody', 'tfoot', 'tr',
  'td', 'th', 'optgroup', 'option', 'select', 'br', 'frameset', 'frame',
]);

function visibleText(html) {
  const parts = [];
  const walk = (node) => {
    if (node.nodeName === '#text') {
      parts.push(node.value);
      return;
    }
    if (node.nodeName === '#comment' || node.nodeName === '#documentType') return;
    const name = node.tagName;
    if (name && (HIDDEN.has(name) || node.attrs.some((a) => a.name === 'hidden'))) return;
    const breaking = name && BREAKING.has(name);
    if (breaking) parts.push('\n');
    // A textarea's text is its value, shown as it stands.
    for (const child of node.childNodes || []) walk(child);
    if (node.content) for (const child of node.content.childNodes) walk(child);
    if (breaking) parts.push('\n');
  };
  walk(parse(html));
  return parts.join('');
}

export function visibleWords(html) {
  return visibleText(html).split(/[ \t\n\r]+/).filter((w) => w.length > 0);
}

// The text of every script and style element, in order: what the browser
// runs and applies.
export function scriptTexts(html) {
  const texts = [];
  const walk = (node) => {
    if (node.tagName === 'script' || node.tagName === 'style') {
      texts.push(node.childNodes.map((c) => c.value || '').join(''));
    }
    for (const child of node.childNodes || []) walk(child);
    if (node.content) walk(node.content);
  };
  walk(parse(html));
  return texts;
}

// Walks both word lists side by side. A word of after that is two or more
// consecutive words of before joined counts as that many less one pairs run
// together; the opposite counts as split; anything else as lost or changed,
// after which the walk looks a little ahead to find its place again.
export function compareWords(before, after) {
  const result = { words: before.length, runTogether: 0, split: 0, lost: 0, examples: [] };
  let i = 0;
  let j = 0;
  const note = (text) => {
    if (result.examples.length < 5) result.examples.push(text);
  };
  while (i < before.length && j < after.length) {
    if (before[i] === after[j]) {
      ++i;
      ++j;
      continue;
    }
    let joined = before[i];
    let k = i + 1;
    while (k < before.length && joined.length < after[j].length && after[j].startsWith(joined)) joined += before[k++];
    if (joined === after[j]) {
      result.runTogether += k - i - 1;
      note(`run together: "${after[j]}"`);
      i = k;
      ++j;
      continue;
    }
    joined = after[j];
    k = j + 1;
    while (k < after.length && joined.length < before[i].length && before[i].startsWith(joined)) joined += after[k++];
    if (joined === before[i]) {
      result.split += k - j - 1;
      note(`split: "${before[i]}"`);
      ++i;
      j = k;
      continue;
    }
    result.lost += 1;
    note(`lost or changed: "${before[i]}" (then "${after[j]}")`);
    let found = false;
    for (let d = 1; d <= 20 && !found; ++d) {
      for (const [a, b] of [[i + d, j], [i, j + d], [i + d, j + d]]) {
        if (a < before.length && b < after.length && before[a] === after[b]) {
          result.lost += Math.max(0, a - i - 1);
          i = a;
          j = b;
          found = true;
          break;
        }
      }
    }
    if (!found) {
      ++i;
      ++j;
    }
  }
  result.lost += before.length - i;
  result.lost += after.length - j;
  return result;
}

function main(argv) {
  const [command, ...files] = argv;
  if (command === 'words' && files.length === 1) {
    for (const w of visibleWords(readFileSync(files[0], 'utf8'))) console.log(w);
    return 0;
  }
  if (command !== 'compare' || files.length === 0 || files.length % 2 !== 0) {
    console.error('usage: visible_words.mjs compare BEFORE AFTER [...] | words FILE');
    return 2;
  }
  const total = { words: 0, runTogether: 0, split: 0, lost: 0, scripts: 0 };
  let bad = false;
  for (let p = 0; p < files.length; p += 2) {
    const before = readFileSync(files[p], 'utf8');
    const after = readFileSync(files[p + 1], 'utf8');
    const r = compareWords(visibleWords(before), visibleWords(after));
    const scriptsBefore = scriptTexts(before);
    const scriptsAfter = scriptTexts(after);
    r.scripts = Math.abs(scriptsBefore.length - scriptsAfter.length);
    for (let k = 0; k < Math.min(scriptsBefore.length, scriptsAfter.length); ++k) {
      if (scriptsBefore[k] !== scriptsAfter[k]) {
        r.scripts += 1;
        if (r.examples.length < 5) r.examples.push(`script changed: ${JSON.stringify(scriptsAfter[k].slice(0, 60))}`);
      }
    }
    for (const key of Object.keys(total)) total[key] += r[key];
    const faults = r.runTogether + r.split + r.lost + r.scripts;
    if (faults > 0) {
      bad = true;
      console.log(`${files[p]}: ${r.words} words, ${r.runTogether} run together, ${r.split} split, ${r.lost} lost, ` +
                  `${r.scripts} scripts changed`);
      for (const e of r.examples) console.log(`  ${e}`);
    }
  }
  console.log(`total: ${files.length / 2} pages, ${total.words} words, ${total.runTogether} pairs run together, ` +
              `${total.split} split, ${total.lost} lost or changed, ${total.scripts} scripts or style sheets changed`);
  return bad ? 1 : 0;
}

process.exitCode = main(process.argv.slice(2));
