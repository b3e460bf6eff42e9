// `dedez --lsp` byte for byte: exact replies, diagnostics, each feature on
// a small program, and the bad input that must neither stop nor silence it.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { fileURLToPath } = require('node:url');
const { RawServer, projectDir, writeFile, frame, sleep, open, change, publications } = require('./harness.cjs');
const samples = require('./samples.cjs');

// The server's own spelling of a file URI: every byte but the unreserved
// ones and '/' percent-encoded.
function serverUri(p) {
  let out = 'file://';
  for (const b of Buffer.from(p, 'utf8')) {
    const c = String.fromCharCode(b);
    out += /[A-Za-z0-9\-._~/]/.test(c) ? c : '%' + b.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

const isDiag = (uri) => (f) => f.method === 'textDocument/publishDiagnostics' && f.params.uri === uri;
const summary = (pubs) => pubs.map((p) => [p.params.uri, p.params.diagnostics]);

test('initialize is answered exactly, unknown methods only when the id is an integer or a string', async () => {
  const s = new RawServer();
  s.send({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { capabilities: {} } });
  s.send({ jsonrpc: '2.0', id: 7, method: 'foo' });
  s.send({ jsonrpc: '2.0', id: 1.5, method: 'foo' });
  s.send({ jsonrpc: '2.0', method: 'foo' });
  s.send({ jsonrpc: '2.0', id: 'x', method: 'foo' });
  await s.waitFrame((f) => f.id === 'x');
  assert.deepEqual(s.bodies, [
    '{"jsonrpc":"2.0","id":1,"result":{"capabilities":{"textDocumentSync":1,"hoverProvider":true,' +
      '"definitionProvider":true,"documentSymbolProvider":true,"referencesProvider":true,' +
      '"codeActionProvider":true,"inlayHintProvider":true,"signatureHelpProvider":{"triggerCharacters":["(",","]},' +
      '"completionProvider":{"triggerCharacters":["."]}},"serverInfo":{"name":"zelk","version":"1.0.0"}}}',
    '{"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"method not found: foo"}}',
    '{"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"method not found: foo"}}',
  ]);
  assert.deepEqual(await s.exit(), { code: 0, signal: null });
  assert.deepEqual(s.errLines, []);
});

test('a syntax error is published on its word, and the fix publishes one empty list', async () => {
  const dir = projectDir();
  const { uri } = writeFile(dir, 'Syn.zelk', samples.syntaxError);
  const s = new RawServer();
  let pubs = await publications(s, open(uri, samples.syntaxError), 1);
  assert.equal(pubs.length, 1);
  assert.equal(pubs[0].params.uri, uri);
  const d = pubs[0].params.diagnostics;
  assert.equal(d.length, 1);
  assert.deepEqual(d[0].range, { start: { line: 2, character: 4 }, end: { line: 2, character: 7 } });
  assert.equal(d[0].severity, 1);
  assert.equal(d[0].source, 'zelk');
  assert.match(d[0].message, /^syntax error: .*'foo'/);
  pubs = await publications(s, change(uri, samples.syntaxFixed), 2);
  assert.deepEqual(summary(pubs), [[uri, []]]);
  pubs = await publications(s, change(uri, samples.syntaxFixed), 3);
  assert.deepEqual(summary(pubs), [[uri, []]]);
  assert.deepEqual(await s.exit(), { code: 0, signal: null });
});

test('a semantic error covers its whole line', async () => {
  const dir = projectDir();
  const { uri } = writeFile(dir, 'Sem.zelk', samples.semanticError);
  const s = new RawServer();
  s.send(open(uri, samples.semanticError));
  const { frame: f } = await s.waitFrame(isDiag(uri));
  assert.equal(f.params.diagnostics.length, 1);
  const d = f.params.diagnostics[0];
  assert.deepEqual(d.range, { start: { line: 2, character: 0 }, end: { line: 2, character: 14 } });
  assert.match(d.message, /^semantic error: .*'x'/);
  assert.deepEqual(await s.exit(), { code: 0, signal: null });
});

test('a native library name the link line cannot take is an error on its declaration', async () => {
  const dir = projectDir();
  const text = 'void Main() { }\nextern "m;rm" float sqrt(float x);\n';
  const { uri } = writeFile(dir, 'Lib.zelk', text);
  const s = new RawServer();
  s.send(open(uri, text));
  const { frame: f } = await s.waitFrame(isDiag(uri));
  assert.deepEqual(
    f.params.diagnostics.map((d) => [d.range.start.line, d.message]),
    [[1, "semantic error: native library name 'm;rm' refused: only letters, digits and '_', '.', '+', '-' may name a library"]],
  );
  assert.deepEqual(await s.exit(), { code: 0, signal: null });
});

test('an error in an imported module is published under its own URI, case kept, its import marked, and both cleared after the fix', async () => {
  const dir = projectDir();
  const mod = writeFile(dir, 'Geometry.zelk', samples.moduleBroken);
  const root = writeFile(dir, 'Main.zelk', samples.importer);
  const modUri = serverUri(mod.path);
  const s = new RawServer();
  let pubs = await publications(s, open(root.uri, samples.importer), 1);
  assert.deepEqual(pubs.map((p) => p.params.uri), [modUri, root.uri]);
  const f = pubs[0];
  assert.equal(fileURLToPath(f.params.uri), mod.path);
  assert.match(f.params.uri, /Geometry\.zelk$/);
  assert.equal(f.params.diagnostics.length, 1);
  assert.equal(f.params.diagnostics[0].range.start.line, 4);
  // The importer's own list marks the import that does not compile.
  assert.deepEqual(pubs[1].params.diagnostics, [
    {
      range: { start: { line: 0, character: 0 }, end: { line: 0, character: 'import Geometry;'.length } },
      severity: 1,
      source: 'zelk',
      message: "module 'Geometry' has errors",
    },
  ]);
  fs.writeFileSync(mod.path, samples.moduleGood);
  pubs = await publications(s, change(root.uri, samples.importer), 2);
  assert.deepEqual(summary(pubs), [[modUri, []], [root.uri, []]]);
  assert.deepEqual(await s.exit(), { code: 0, signal: null });
});

test('completion on a document that never compiled lists keywords, the 34 sized types and the 4 built-ins', async () => {
  const dir = projectDir();
  const { uri } = writeFile(dir, 'never.zelk', samples.syntaxError);
  const s = new RawServer();
  const r = await s.request(1, 'textDocument/completion', { textDocument: { uri }, position: { line: 0, character: 0 } });
  assert.equal(r.result.isIncomplete, false);
  const items = r.result.items;
  const keywords = items.filter((i) => i.kind === 14);
  const sized = items.filter((i) => i.kind === 7);
  const builtins = items.filter((i) => i.kind === 3);
  assert.ok(keywords.length > 50);
  assert.ok(keywords.every((k) => k.label === k.detail));
  assert.equal(sized.length, 34);
  assert.deepEqual(sized.slice(0, 2).map((i) => i.label), ['int<1>', 'int<2>']);
  assert.equal(sized[33].label, 'char<32>');
  assert.deepEqual(builtins.map((i) => [i.label, i.detail]), [
    ['print', 'print(a, b, ...)'],
    ['println', 'println(a, b, ...)'],
    ['toString', 'toString(x)'],
    ['clock_ns', 'clock_ns()'],
  ]);
  assert.equal(items.length, keywords.length + 38);
  assert.deepEqual(await s.exit(), { code: 0, signal: null });
});

test('features over a program with a struct, an enum, a global and a method', async () => {
  const dir = projectDir();
  const { uri } = writeFile(dir, 'prog.zelk', samples.program);
  const mod = writeFile(dir, 'Geometry.zelk', samples.moduleGood);
  const root = writeFile(dir, 'Main.zelk', samples.importer);
  const s = new RawServer();
  s.send(open(uri, samples.program));
  const { frame: pub } = await s.waitFrame(isDiag(uri));
  assert.deepEqual(pub.params.diagnostics, []);
  const at = (line, character) => ({ textDocument: { uri }, position: { line, character } });

  const hover = await s.request(1, 'textDocument/hover', at(23, 6));
  assert.equal(hover.result.contents.kind, 'markdown');
  assert.equal(
    hover.result.contents.value,
    'builtin\n\n`print(a, b, ...)` imprime os valores (concatenação com coerção; println acrescenta uma quebra de linha)',
  );
  assert.deepEqual(hover.result.range, { start: { line: 23, character: 4 }, end: { line: 23, character: 9 } });
  assert.equal((await s.request(2, 'textDocument/hover', at(17, 3))).result, null);

  const member = await s.request(3, 'textDocument/definition', at(24, 14));
  assert.deepEqual(member.result, {
    uri: serverUri(fileURLToPath(uri)),
    range: { start: { line: 10, character: 9 }, end: { line: 10, character: 13 } },
  });
  assert.equal((await s.request(4, 'textDocument/definition', at(16, 1))).result, null); // int
  // A field after `this.`, and a variant of an enum: the field's and the enum's declarations.
  const fieldDef = await s.request(41, 'textDocument/definition', at(3, 31));
  assert.deepEqual(fieldDef.result, {
    uri: serverUri(fileURLToPath(uri)),
    range: { start: { line: 1, character: 8 }, end: { line: 1, character: 9 } },
  });
  const fieldHover = await s.request(42, 'textDocument/hover', at(3, 31));
  assert.match(fieldHover.result.contents.value, /^campo int Point\.x\n.*prog\.zelk:2$/);

  // The parameter n of total: not the field n of Counter, nor the n that
  // stands inside other words.
  const refs = await s.request(5, 'textDocument/references', { ...at(16, 14), context: { includeDeclaration: true } });
  const lines = samples.program.split('\n');
  assert.deepEqual(refs.result.map((r) => [r.range.start.line, r.range.start.character, r.range.end.character]), [
    [16, 14, 15],
    [17, 14, 15],
  ]);
  const field = await s.request(51, 'textDocument/references', { ...at(10, 18), context: { includeDeclaration: false } });
  assert.deepEqual(field.result.map((r) => [r.range.start.line, r.range.start.character]), [
    [10, 18],
    [10, 22],
  ]);

  const outline = await s.request(6, 'textDocument/documentSymbol', { textDocument: { uri } });
  const point = outline.result.find((e) => e.name === 'Point');
  assert.equal(point.kind, 23);
  assert.deepEqual(point.children.map((c) => c.kind), [8, 8, 9]);
  const color = outline.result.find((e) => e.name === 'Color');
  assert.deepEqual(color.children.map((c) => [c.name, c.kind, c.range.start.line, c.range.start.character]), [
    ['Red', 22, 6, 0],
    ['Green', 22, 6, 0],
    ['Blue', 22, 6, 0],
  ]);
  assert.equal(outline.result.find((e) => e.name === 'name').kind, 14);
  assert.equal(outline.result.find((e) => e.name === 'counter').kind, 13);

  const hints = await s.request(7, 'textDocument/inlayHint', { textDocument: { uri } });
  assert.deepEqual(hints.result, [
    { label: ': int', position: { line: 17, character: lines[17].indexOf('sum') + 3 }, kind: 1 },
  ]);
  const window = await s.request(8, 'textDocument/inlayHint', {
    textDocument: { uri },
    range: { start: { line: 0, character: 0 }, end: { line: 16, character: 0 } },
  });
  assert.deepEqual(window.result, []);

  const sig = await s.request(9, 'textDocument/signatureHelp', at(26, 17));
  assert.deepEqual(sig.result, {
    signatures: [{ label: 'int total(int n)', parameters: [{ label: 'int n' }] }],
    activeSignature: 0,
    activeParameter: 0,
  });

  const actions = await s.request(10, 'textDocument/codeAction', {
    textDocument: { uri },
    range: { start: { line: 1, character: 4 }, end: { line: 1, character: 8 } },
    context: {
      diagnostics: [{ message: "tipo 'Json' desconhecido", range: { start: { line: 1, character: 4 }, end: { line: 1, character: 8 } } }],
    },
  });
  assert.deepEqual(actions.result, [
    {
      title: "Importar módulo 'Json'",
      kind: 'quickfix',
      edit: {
        changes: {
          [uri]: [{ range: { start: { line: 0, character: 0 }, end: { line: 0, character: 0 } }, newText: 'import Json;\n' }],
        },
      },
    },
  ]);

  // Definition prefers the current file: the root's global over the
  // module's function of the same name, which the tables list first.
  s.send(open(root.uri, samples.importer));
  const def = await s.request(11, 'textDocument/definition', {
    textDocument: { uri: root.uri },
    position: { line: 5, character: 13 },
  });
  assert.equal(fileURLToPath(def.result.uri), root.path);
  assert.deepEqual(def.result.range, { start: { line: 2, character: 4 }, end: { line: 2, character: 9 } });
  const area = await s.request(12, 'textDocument/definition', {
    textDocument: { uri: root.uri },
    position: { line: 6, character: 12 },
  });
  assert.equal(area.result.uri, serverUri(mod.path));
  assert.deepEqual(area.result.range.start, { line: 4, character: 4 });
  assert.deepEqual(await s.exit(), { code: 0, signal: null });
});

test('bad input is reported and the next request is still served', async () => {
  const dir = projectDir();
  const { uri } = writeFile(dir, 'big.zelk', '');
  const s = new RawServer();

  // A body that is not JSON: exactly one line on standard error.
  s.write(frame('{'));
  await s.request(1, 'shutdown', null);
  assert.equal(s.errLines.length, 1);
  assert.match(s.errLines[0], /^zelk-lsp: JSON inválido: JSON: /);

  // A 1 MiB didOpen written in three pieces with pauses.
  const text = 'int Main() {\n    return 0;\n}\n// ' + 'x'.repeat(1 << 20) + '\n';
  const bytes = frame(JSON.stringify(open(uri, text)));
  assert.ok(bytes.length > 1 << 20);
  const third = Math.floor(bytes.length / 3);
  s.write(bytes.subarray(0, third));
  await sleep(150);
  s.write(bytes.subarray(third, 2 * third));
  await sleep(150);
  s.write(bytes.subarray(2 * third));
  const { frame: pub } = await s.waitFrame(isDiag(uri));
  assert.deepEqual(pub.params.diagnostics, []);
  await s.request(2, 'shutdown', null);

  // A length that fits no integer.
  s.write('Content-Length: 99999999999999999999\r\n\r\n');
  await s.waitErr((l) => l === 'zelk-lsp: mensagem grande demais (99999999999999999999 bytes)');
  assert.equal((await s.request(3, 'shutdown', null)).result, null);

  // A length over 64 MiB: the body is read and dropped.
  const n = 64 * 1024 * 1024 + 1;
  s.write(`Content-Length: ${n}\r\n\r\n`);
  s.write(Buffer.alloc(n, 0x20));
  await s.waitErr((l) => l === `zelk-lsp: mensagem grande demais (${n} bytes)`);
  assert.equal((await s.request(4, 'shutdown', null)).result, null);

  // Members of the wrong kind read as absent; every request is answered.
  const bad = [
    { textDocument: 5, position: 'here' },
    { textDocument: { uri: 7 }, position: { line: -3, character: 'a' } },
    { textDocument: { uri }, position: { line: 1e12, character: -1e300 } },
    { textDocument: { uri }, position: { line: 2147483648, character: 2 ** 53 } },
    'params',
    [1, 2],
    null,
  ];
  const methods = [
    'textDocument/hover', 'textDocument/definition', 'textDocument/documentSymbol', 'textDocument/completion',
    'textDocument/inlayHint', 'textDocument/signatureHelp', 'textDocument/references', 'textDocument/codeAction',
  ];
  let id = 100;
  for (const params of bad) {
    s.send({ jsonrpc: '2.0', method: 'textDocument/didChange', params: { textDocument: params && params.textDocument, contentChanges: {} } });
    s.send({ jsonrpc: '2.0', method: 'textDocument/didOpen', params });
    for (const method of methods) {
      const r = await s.request(id++, method, params);
      assert.ok('result' in r, method + ' ' + JSON.stringify(params));
      const v = r.result;
      const empty = v === null || (Array.isArray(v) && v.length === 0) ||
        (method === 'textDocument/completion' && v.isIncomplete === false) ||
        (method === 'textDocument/signatureHelp' && v.signatures.length === 0) ||
        (method === 'textDocument/documentSymbol' && Array.isArray(v)) ||
        (method === 'textDocument/references' && Array.isArray(v));
      assert.ok(empty, method + ' ' + JSON.stringify(params) + ' gave ' + JSON.stringify(v));
    }
  }
  s.send({ jsonrpc: '2.0', method: 'textDocument/didClose', params: 12 });
  s.send({ jsonrpc: '2.0', id: 9, method: 42 });
  s.send([1, 2, 3]);
  assert.equal((await s.request(5, 'initialize', 'x')).result.serverInfo.name, 'zelk');
  assert.deepEqual(await s.exit(), { code: 0, signal: null });
  assert.ok(s.errLines.every((l) => !/erro interno/.test(l)), s.errLines.join('\n'));
});

test('a request holding a number beyond 64 bits is answered with invalid params', async () => {
  const s = new RawServer();
  const hover = (id, position) =>
    frame(`{"jsonrpc":"2.0","id":${id},"method":"textDocument/hover","params":` +
      `{"textDocument":{"uri":"file:///a.zelk"},"position":${position}}}`);
  s.write(hover(1, '{"line":18446744073709551616,"character":0}'));
  s.write(hover('"two"', '{"line":1e400,"character":0}'));
  // Without an id there is nothing to answer; an id itself out of range cannot be read.
  s.write(frame('{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"x":-99999999999999999999}}'));
  s.write(hover('18446744073709551616', '{"line":0,"character":0}'));
  assert.equal((await s.request(3, 'shutdown', null)).result, null);
  const invalid = (id) => `{"jsonrpc":"2.0","id":${id},"error":{"code":-32602,` +
    '"message":"invalid params: número fora do intervalo de 64 bits"}}';
  assert.deepEqual(s.bodies, [invalid(1), invalid('"two"'), '{"jsonrpc":"2.0","id":3,"result":null}']);
  const refused = () => s.errLines.filter((l) => /^zelk-lsp: JSON inválido: sto/.test(l)).length;
  for (let i = 0; i < 200 && refused() < 4; i++) await sleep(50); // standard error may trail the frames
  assert.deepEqual(await s.exit(), { code: 0, signal: null });
  assert.equal(refused(), 4);
});

test('the server ends with status 0: header without a length, exit with or without shutdown, end of input', async () => {
  let s = new RawServer();
  s.write('Content-Type: application/json\r\n\r\n{}');
  assert.deepEqual(await s.exited, { code: 0, signal: null });
  assert.deepEqual(s.bodies, []);
  assert.deepEqual(s.errLines, ['zelk-lsp: cabeçalho sem Content-Length']);

  s = new RawServer();
  assert.deepEqual(await s.exit(), { code: 0, signal: null });
  assert.deepEqual(s.errLines, []);

  s = new RawServer();
  assert.equal((await s.request(1, 'shutdown', null)).result, null);
  assert.deepEqual(await s.exit(), { code: 0, signal: null });

  s = new RawServer();
  s.write('Content-Length: -4\r\n\r\n');
  assert.deepEqual(await s.exited, { code: 0, signal: null });
  assert.equal(s.errLines.length, 1);

  s = new RawServer();
  s.write(frame('{}'));
  s.child.stdin.end();
  assert.deepEqual(await s.exited, { code: 0, signal: null });
  assert.deepEqual(s.errLines, ['zelk-lsp: fim da entrada']);

  s = new RawServer();
  s.write('Content-Length: 50\r\n\r\n{"jsonrpc"');
  s.child.stdin.end();
  assert.deepEqual(await s.exited, { code: 0, signal: null });
  assert.equal(s.errLines.length, 1);

  s = new RawServer();
  s.write('X'.repeat(70 * 1024));
  assert.deepEqual(await s.exited, { code: 0, signal: null });
  assert.deepEqual(s.errLines, ['zelk-lsp: cabeçalho inválido']);
});

test('an editor that goes away ends the server with status 0', async () => {
  const dir = projectDir();
  const { uri } = writeFile(dir, 'gone.zelk', samples.program);
  const s = new RawServer();
  s.child.stdout.destroy();
  for (let i = 0; i < 20; i++) s.send(open(uri, samples.program));
  s.child.stdin.end();
  assert.deepEqual(await s.exited, { code: 0, signal: null });
});

// Each open document keeps its diagnostics until its own analysis changes:
// opening, changing or closing another document leaves its list as the
// editor has it.
test('diagnostics are kept per document', async () => {
  const dir = projectDir();
  const a = writeFile(dir, 'a.zelk', samples.syntaxError);
  const b = writeFile(dir, 'b.zelk', samples.semanticError);
  const c = writeFile(dir, 'c.zelk', samples.syntaxFixed);
  const s = new RawServer();
  const shape = (pubs) => pubs.map((p) => [p.params.uri, p.params.diagnostics.map((d) => d.range.start.line)]);
  assert.deepEqual(shape(await publications(s, open(a.uri, samples.syntaxError), 1)), [[a.uri, [2]]]);
  assert.deepEqual(shape(await publications(s, open(b.uri, samples.semanticError), 2)), [[b.uri, [2]]]);
  assert.deepEqual(shape(await publications(s, open(c.uri, samples.syntaxFixed), 3)), [[c.uri, []]]);
  assert.deepEqual(shape(await publications(s, change(b.uri, samples.syntaxFixed), 4)), [[b.uri, []]]);
  assert.deepEqual(shape(await publications(s, change(a.uri, 'int Main() {\n    return 0\n}\n'), 5)), [[a.uri, [2]]]);
  assert.deepEqual(shape(await publications(s, change(b.uri, samples.semanticError), 6)), [[b.uri, [2]]]);
  const close = (uri) => ({ jsonrpc: '2.0', method: 'textDocument/didClose', params: { textDocument: { uri } } });
  assert.deepEqual(shape(await publications(s, close(c.uri), 7)), [[c.uri, []]]);
  assert.deepEqual(shape(await publications(s, close(b.uri), 8)), [[b.uri, []]]);
  assert.deepEqual(shape(await publications(s, change(a.uri, samples.syntaxFixed), 9)), [[a.uri, []]]);
  assert.deepEqual(await s.exit(), { code: 0, signal: null });
});

// A document that imports an open module is checked again when the module
// changes: the module's error comes and goes with the module's text, and
// so does the mark on the importer's import line.
test('the documents that import a changed module are checked again', async () => {
  const dir = projectDir();
  const mod = writeFile(dir, 'Geometry.zelk', samples.moduleGood);
  const root = writeFile(dir, 'Main.zelk', samples.importer);
  const s = new RawServer();
  const shape = (pubs) => pubs.map((p) => [p.params.uri, p.params.diagnostics.map((d) => d.range.start.line)]);
  assert.deepEqual(shape(await publications(s, open(root.uri, samples.importer), 1)), [[root.uri, []]]);
  assert.deepEqual(shape(await publications(s, open(mod.uri, samples.moduleGood), 2)), [[mod.uri, []]]);
  assert.deepEqual(shape(await publications(s, change(mod.uri, samples.moduleBroken), 3)), [[mod.uri, [4]], [root.uri, [0]]]);
  assert.deepEqual(shape(await publications(s, change(mod.uri, samples.moduleGood), 4)), [[mod.uri, []], [root.uri, []]]);
  // The root's own error (where the parser meets `int Main`) stays while
  // the module changes around it.
  const rootBroken = samples.importer.replace('int scale = 3;', 'int scale = 3');
  assert.deepEqual(shape(await publications(s, change(root.uri, rootBroken), 5)), [[root.uri, [4]]]);
  assert.deepEqual(shape(await publications(s, change(mod.uri, samples.moduleGood + '\n'), 6)), [[mod.uri, []]]);
  // The module's broken buffer closed: the root reads the good file again.
  assert.deepEqual(shape(await publications(s, change(root.uri, samples.importer), 7)), [[root.uri, []]]);
  assert.deepEqual(shape(await publications(s, change(mod.uri, samples.moduleBroken), 8)), [[mod.uri, [4]], [root.uri, [0]]]);
  const close = { jsonrpc: '2.0', method: 'textDocument/didClose', params: { textDocument: { uri: mod.uri } } };
  assert.deepEqual(shape(await publications(s, close, 9)), [[mod.uri, []], [root.uri, []]]);
  assert.deepEqual(shape(await publications(s, change(root.uri, samples.importer), 10)), [[root.uri, []]]);
  assert.deepEqual(await s.exit(), { code: 0, signal: null });
});

// The edited document is analysed and published first, before the files
// that import it, whatever their paths.
test('an edited module gets its list before the documents that import it', async () => {
  const dir = projectDir();
  const modGood = 'module b_mod;\nint twice(int x) { return x * 2; }\n';
  const modBroken = 'module b_mod;\nint twice(int x) { return x * ; }\n';
  const topText = 'import b_mod;\n\nint Main() {\n    return twice(2);\n}\n';
  const mod = writeFile(dir, 'b_mod.zelk', modGood);
  const top = writeFile(dir, 'a_top.zelk', topText);
  const s = new RawServer();
  const shape = (pubs) => pubs.map((p) => [p.params.uri, p.params.diagnostics.map((d) => d.range.start.line)]);
  await publications(s, open(top.uri, topText), 1);
  await publications(s, open(mod.uri, modGood), 2);
  assert.deepEqual(shape(await publications(s, change(mod.uri, modBroken), 3)), [[mod.uri, [1]], [top.uri, [0]]]);
  assert.deepEqual(shape(await publications(s, change(mod.uri, modGood), 4)), [[mod.uri, []], [top.uri, []]]);
  assert.deepEqual(await s.exit(), { code: 0, signal: null });
});
