// Reads the PowerShell completion script with a PowerShell grammar
// (tree-sitter-powershell, run by web-tree-sitter) and checks what can be checked without a
// PowerShell to run it:
//   - it parses whole, with no error and nothing the parser had to make up;
//   - at the top it does one thing: Register-ArgumentCompleter -Native
//     -CommandName ... -ScriptBlock { ... };
//   - the only program it runs is `tarvolin __complete ...`, with standard
//     error sent to $null, and otherwise only the cmdlets it names here and
//     the script blocks it defines itself;
//   - its tables offer exactly the command words, sub-words and options
//     that the bash, zsh and fish scripts offer (the list the build writes
//     beside them, completed-words.txt).
//
//   node check.mjs tarvolin.ps1 completed-words.txt
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { Language, Parser } from 'web-tree-sitter';

const [script, wordsFile] = process.argv.slice(2);
const source = fs.readFileSync(script, 'utf8');
// The grammar as WebAssembly: nothing native is built or loaded.
const grammar = path.join(
  path.dirname(createRequire(import.meta.url).resolve('tree-sitter-powershell/package.json')),
  'tree-sitter-powershell.wasm',
);
await Parser.init();
const parser = new Parser();
parser.setLanguage(await Language.load(grammar));
const tree = parser.parse(source);

const problems = [];
const at = (node) => `line ${node.startPosition.row + 1}, column ${node.startPosition.column + 1}`;

function* nodes(node) {
  yield node;
  for (const child of node.children) yield* nodes(child);
}
const all = [...nodes(tree.rootNode)];

for (const node of all) {
  if (node.type === 'ERROR') problems.push(`the parser cannot read ${at(node)}: ${node.text.slice(0, 60)}`);
  if (node.isMissing) problems.push(`the parser expected ${node.type} at ${at(node)}`);
}

// A command's name, and its elements without the blanks between them.
const nameOf = (command) => command.children.find((c) => c.type === 'command_name' || c.type === 'command_name_expr');
const elementsOf = (command) => {
  const list = command.children.find((c) => c.type === 'command_elements');
  return list ? list.children.filter((c) => c.type !== 'command_argument_sep') : [];
};

// The top level: comments and the one registration.
const top = tree.rootNode.children.filter((c) => c.type !== 'comment');
const topCommands = top.flatMap((n) => [...nodes(n)].filter((c) => c.type === 'command').slice(0, 1));
if (top.length !== 1 || topCommands.length !== 1 || nameOf(topCommands[0])?.text !== 'Register-ArgumentCompleter') {
  problems.push('the script does more at its top level than one Register-ArgumentCompleter');
} else {
  const elements = elementsOf(topCommands[0]);
  const parameters = elements.filter((e) => e.type === 'command_parameter').map((e) => e.text);
  for (const p of ['-Native', '-CommandName', '-ScriptBlock']) {
    if (!parameters.includes(p)) problems.push(`Register-ArgumentCompleter is not given ${p}`);
  }
  const names = elements.map((e) => e.text).join(' ');
  if (!/-CommandName 'tarvolin', 'tarvolin\.exe'/.test(names)) {
    problems.push(`the completer is not registered for tarvolin and tarvolin.exe: ${names.slice(0, 80)}`);
  }
}

// The script blocks the script keeps in variables, which it may call with &.
const assigned = new Map();
for (const node of all) {
  if (node.type !== 'assignment_expression') continue;
  const name = node.child(0).text.trim();
  if (!assigned.has(name)) assigned.set(name, node.child(2));
}
const blocks = new Set([...assigned].filter(([, v]) => v.text.trim().startsWith('{')).map(([k]) => k));

const cmdlets = new Set(['Register-ArgumentCompleter', 'Select-Object', 'Where-Object']);
let asks = 0;
for (const command of all.filter((n) => n.type === 'command')) {
  const name = nameOf(command)?.text.replace(/^&\s*/, '') ?? '';
  const elements = elementsOf(command);
  if (name === 'tarvolin') {
    asks++;
    if (elements[0]?.text !== '__complete') problems.push(`tarvolin is run without __complete at ${at(command)}`);
    const quiet = elements.some((e) => e.type === 'redirection' && /^2>\s*\$null$/.test(e.text));
    if (!quiet) problems.push(`tarvolin __complete can write errors to the console at ${at(command)}`);
  } else if (!cmdlets.has(name) && !blocks.has(name)) {
    problems.push(`the script runs ${name || command.text} at ${at(command)}`);
  }
}
if (asks === 0) problems.push('the script never asks tarvolin __complete');

// ---- The tables, read as the values they spell ----

// A value of literals: a string, or a list (of strings or records).
function valueOf(node) {
  switch (node.type) {
    case 'string_literal': {
      const text = node.text;
      if (!text.startsWith("'")) return [undefined];
      return [text.slice(1, -1).replace(/(['\u2018\u2019\u201a\u201b])\1/g, '$1')];
    }
    case 'hash_literal_expression': {
      const record = {};
      for (const entry of [...nodes(node)].filter((n) => n.type === 'hash_entry')) {
        const key = entry.children.find((c) => c.type === 'key_expression').text;
        const value = entry.children.find((c) => c.type === 'pipeline');
        record[key] = valueOf(value);
      }
      return [record];
    }
    case 'array_expression':
      return [node.children.flatMap(valueOf)];
    default:
      return node.children.flatMap(valueOf);
  }
}
const table = (name) => {
  const node = assigned.get(name);
  if (!node) {
    problems.push(`the script has no ${name}`);
    return [];
  }
  const [list] = valueOf(node);
  return Array.isArray(list) ? list : [];
};
const one = (record, key) => (Array.isArray(record[key]) ? record[key][0] : undefined);
const many = (record, key) => (Array.isArray(record[key]?.[0]) ? record[key][0] : []);

const offered = new Set();
for (const c of table('$commands')) offered.add(`command ${one(c, 'n')}`);
for (const c of table('$dashCommands')) offered.add(`command ${c}`);
for (const s of table('$subs')) offered.add(`sub ${one(s, 'w')} ${one(s, 'n')}`);
for (const o of table('$globals')) offered.add(`option ${o}`);
for (const r of table('$rows')) for (const o of many(r, 'o')) offered.add(`option ${o}`);

const expected = new Set(
  fs
    .readFileSync(wordsFile, 'utf8')
    .split('\n')
    .filter((line) => /^(command|sub|option) /.test(line)),
);
for (const w of expected) if (!offered.has(w)) problems.push(`the script does not offer ${w}`);
for (const w of offered) if (!expected.has(w)) problems.push(`the script offers ${w}, which the other shells do not`);

if (problems.length) {
  for (const p of problems) console.error(`${script}: ${p}`);
  process.exit(1);
}
console.log(
  `${script}: parsed without error; one native completer that runs only tarvolin __complete (${asks} place); ` +
    `offers the ${expected.size} words the other shells offer`,
);
