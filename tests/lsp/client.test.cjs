// A real editor's side: the protocol's own client library, over the
// standard input and output of `dedez --lsp`, runs a whole session from
// initialize to exit.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { fileURLToPath, pathToFileURL } = require('node:url');
const {
  createProtocolConnection,
  StreamMessageReader,
  StreamMessageWriter,
  InitializeRequest,
  InitializedNotification,
  DidOpenTextDocumentNotification,
  DidChangeTextDocumentNotification,
  PublishDiagnosticsNotification,
  CompletionRequest,
  HoverRequest,
  DefinitionRequest,
  ReferencesRequest,
  DocumentSymbolRequest,
  SignatureHelpRequest,
  InlayHintRequest,
  ShutdownRequest,
  ExitNotification,
  DidChangeWatchedFilesNotification,
  FileChangeType,
} = require('vscode-languageserver-protocol/node');
const { dedez, projectDir, writeFile } = require('./harness.cjs');
const samples = require('./samples.cjs');

test('initialize, didOpen, diagnostics, completion, hover, definition, shutdown and exit', async () => {
  const dir = projectDir();
  const doc = writeFile(dir, 'Session.zelk', samples.syntaxError);
  const child = spawn(dedez, ['--lsp'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const connection = createProtocolConnection(new StreamMessageReader(child.stdout), new StreamMessageWriter(child.stdin));

  // Each publication for the document, in order, handed to the next waiter.
  const published = [];
  const waiting = [];
  connection.onNotification(PublishDiagnosticsNotification.type, (params) => {
    if (params.uri !== doc.uri) return;
    const w = waiting.shift();
    if (w) w(params.diagnostics);
    else published.push(params.diagnostics);
  });
  const nextDiagnostics = () =>
    published.length ? Promise.resolve(published.shift()) : new Promise((resolve) => waiting.push(resolve));
  connection.listen();

  const init = await connection.sendRequest(InitializeRequest.type, {
    processId: process.pid,
    rootUri: null,
    capabilities: {},
    workspaceFolders: null,
  });
  assert.equal(init.capabilities.textDocumentSync, 1);
  assert.equal(init.capabilities.hoverProvider, true);
  assert.deepEqual(init.capabilities.completionProvider, { triggerCharacters: ['.'] });
  assert.deepEqual(init.serverInfo, { name: 'zelk', version: '1.0.0' });
  await connection.sendNotification(InitializedNotification.type, {});

  await connection.sendNotification(DidOpenTextDocumentNotification.type, {
    textDocument: { uri: doc.uri, languageId: 'zelk', version: 1, text: samples.syntaxError },
  });
  const broken = await nextDiagnostics();
  assert.equal(broken.length, 1);
  assert.deepEqual(broken[0].range, { start: { line: 2, character: 4 }, end: { line: 2, character: 7 } });
  assert.equal(broken[0].severity, 1);
  assert.equal(broken[0].source, 'zelk');

  await connection.sendNotification(DidChangeTextDocumentNotification.type, {
    textDocument: { uri: doc.uri, version: 2 },
    contentChanges: [{ text: samples.program }],
  });
  assert.deepEqual(await nextDiagnostics(), []);

  const completion = await connection.sendRequest(CompletionRequest.type, {
    textDocument: { uri: doc.uri },
    position: { line: 24, character: 12 },
  });
  assert.equal(completion.isIncomplete, false);
  const labels = new Set(completion.items.map((i) => i.label));
  for (const l of ['print', 'int<32>', 'Point', 'Color', 'Counter', 'bump', 'total', 'counter', 'x'])
    assert.ok(labels.has(l), l);
  const point = completion.items.find((i) => i.label === 'Point' && i.kind === 22);
  assert.equal(point.detail, 'struct Point');

  const hover = await connection.sendRequest(HoverRequest.type, {
    textDocument: { uri: doc.uri },
    position: { line: 26, character: 12 },
  });
  assert.equal(hover.contents.kind, 'markdown');
  assert.match(hover.contents.value, /^`total\(int n\): int`\n.*Session\.zelk:17$/);

  const definition = await connection.sendRequest(DefinitionRequest.type, {
    textDocument: { uri: doc.uri },
    position: { line: 26, character: 12 },
  });
  assert.equal(fileURLToPath(definition.uri), doc.path);
  assert.deepEqual(definition.range, { start: { line: 16, character: 4 }, end: { line: 16, character: 9 } });

  assert.equal(await connection.sendRequest(ShutdownRequest.type), null);
  await connection.sendNotification(ExitNotification.type);
  assert.deepEqual(await exited, { code: 0, signal: null });
  connection.dispose();
});

// A server through the client library, initialized, with `doc` open and
// its analysis clean.
async function openClean(t, doc, text) {
  const child = spawn(dedez, ['--lsp'], { stdio: ['pipe', 'pipe', 'inherit'] });
  t.after(() => child.kill('SIGKILL'));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const connection = createProtocolConnection(new StreamMessageReader(child.stdout), new StreamMessageWriter(child.stdin));
  const published = new Promise((resolve) =>
    connection.onNotification(PublishDiagnosticsNotification.type, (p) => p.uri === doc.uri && resolve(p.diagnostics)),
  );
  connection.listen();
  await connection.sendRequest(InitializeRequest.type, { processId: process.pid, rootUri: null, capabilities: {} });
  await connection.sendNotification(DidOpenTextDocumentNotification.type, {
    textDocument: { uri: doc.uri, languageId: 'zelk', version: 1, text },
  });
  assert.deepEqual(await published, []);
  return { connection, exited };
}

// A session over a program where a free function and two methods share a
// name: every answer names what the analyser resolved, never merely the
// first declaration of that name.
test('definition, references, hover, signature help and inlay hints follow the analyser', async (t) => {
  const dir = projectDir();
  const doc = writeFile(dir, 'Runs.zelk', samples.runs);
  const { connection, exited } = await openClean(t, doc, samples.runs);
  const lines = samples.runs.split('\n');
  const at = (line, word, nth = 0) => {
    let c = -1;
    for (let i = 0; i <= nth; i++) c = lines[line].indexOf(word, c + 1);
    return { textDocument: { uri: doc.uri }, position: { line, character: c + 1 } };
  };
  const range = (line, word, nth = 0) => {
    const { character } = at(line, word, nth).position;
    return { start: { line, character: character - 1 }, end: { line, character: character - 1 + word.length } };
  };
  const freeRun = at(14, 'run', 1); // `run()`; the first `run` stands in `run2`
  const methodRun = at(14, 'run', 2); // `o.run(a)`

  const def = (p) => connection.sendRequest(DefinitionRequest.type, p);
  assert.deepEqual((await def(freeRun)).range, range(8, 'run'));
  assert.deepEqual((await def(methodRun)).range, range(5, 'run'));
  assert.deepEqual((await def(at(14, 'o'))).range, range(11, 'o'));
  assert.equal(fileURLToPath((await def(methodRun)).uri), doc.path);

  const refs = async (p) =>
    (await connection.sendRequest(ReferencesRequest.type, { ...p, context: { includeDeclaration: true } })).map(
      (l) => [l.range.start.line, l.range.start.character],
    );
  const place = (line, word, nth) => [line, range(line, word, nth).start.character];
  assert.deepEqual(await refs(freeRun), [place(8, 'run', 0), place(14, 'run', 1)]);
  assert.deepEqual(await refs(methodRun), [place(5, 'run', 0), place(14, 'run', 2)]);
  assert.deepEqual(await refs(at(1, 'run')), [place(1, 'run', 0)]); // Engine.run: called nowhere
  assert.deepEqual(await refs(at(12, 'a', 1)), [place(12, 'a', 1), place(14, 'a', 0)]);

  const hover = async (p) => (await connection.sendRequest(HoverRequest.type, p)).contents.value;
  assert.match(await hover(freeRun), /^`run\(\): int`\n.*Runs\.zelk:9$/);
  assert.match(await hover(methodRun), /^`Other\.run\(int times\): int`\n.*Runs\.zelk:6$/);
  assert.match(await hover(at(14, 'o')), /^variável local Other o\n.*Runs\.zelk:12$/);

  const sig = async (line, after) => {
    const p = at(line, after);
    p.position.character += after.length - 1;
    return (await connection.sendRequest(SignatureHelpRequest.type, p)).signatures.map((x) => x.label);
  };
  assert.deepEqual(await sig(14, 'o.run('), ['int Other::run(int times)']);
  assert.deepEqual(await sig(14, '= run('), ['int run()']);

  const hints = await connection.sendRequest(InlayHintRequest.type, {
    textDocument: { uri: doc.uri },
    range: { start: { line: 0, character: 0 }, end: { line: 16, character: 0 } },
  });
  assert.deepEqual(hints, [
    { label: ': int', position: { line: 12, character: range(12, 'a', 1).end.character }, kind: 1 },
    { label: ': double', position: { line: 13, character: range(13, 'f').end.character }, kind: 1 },
  ]);

  assert.equal(await connection.sendRequest(ShutdownRequest.type), null);
  await connection.sendNotification(ExitNotification.type);
  assert.deepEqual(await exited, { code: 0, signal: null });
  connection.dispose();
});

// A generic class of an imported module: its instance is named as the code
// writes it, each member is listed once, and the names inside the generic's
// bodies resolve as in a plain class, instantiated or not.
test('generic classes: instance names, members once, names in their bodies', async (t) => {
  const dir = projectDir();
  const shapes = writeFile(dir, 'shapes.zelk', samples.shapes);
  const doc = writeFile(dir, 'Use.zelk', samples.shapesUser);
  const { connection, exited } = await openClean(t, doc, samples.shapesUser);
  const position = (file, text, line, word, nth = 0) => {
    const lines = text.split('\n');
    let c = -1;
    for (let i = 0; i <= nth; i++) c = lines[line].indexOf(word, c + 1);
    return { textDocument: { uri: file.uri }, position: { line, character: c + 1 } };
  };
  const inUse = (line, word, nth) => position(doc, samples.shapesUser, line, word, nth);
  const inShapes = (line, word, nth) => position(shapes, samples.shapes, line, word, nth);

  const hover = async (p) => (await connection.sendRequest(HoverRequest.type, p)).contents.value;
  assert.match(await hover(inUse(4, 'Put')), /^`shapes\.Box<int>\.Put\(int x\)`\n\nmódulo: shapes\n.*shapes\.zelk:5$/);
  assert.match(await hover(inUse(7, 'Get')), /^`shapes\.Box<int>\.Get\(\): int`\n/);
  assert.match(await hover(inUse(4, 'box')), /^variável local shapes\.Box<int> box\n/);
  const afterParen = inUse(4, '5');
  afterParen.position.character -= 1;
  const sig = await connection.sendRequest(SignatureHelpRequest.type, afterParen);
  assert.deepEqual(sig.signatures.map((x) => x.label), ['void shapes.Box<int>::Put(int x)']);

  const completion = await connection.sendRequest(CompletionRequest.type, inUse(4, 'Put'));
  const details = (label) => completion.items.filter((i) => i.label === label).map((i) => i.detail);
  assert.deepEqual(details('Put'), ['shapes.Box.Put(T x)', 'shapes.Plain.Put(int x)']);
  assert.deepEqual(details('Get'), ['shapes.Box.Get(): T']);
  assert.deepEqual(details('Set'), ['shapes.Cell.Set(T x)']);
  assert.deepEqual(completion.items.filter((i) => /_x[0-9a-f]{2}/.test(i.label + i.detail)), []);

  const refs = async (p) =>
    (await connection.sendRequest(ReferencesRequest.type, { ...p, context: { includeDeclaration: true } })).map(
      (l) => [l.range.start.line, l.range.start.character],
    );
  const at = (p) => [p.position.line, p.position.character - 1];
  const item = [at(inShapes(3, 'item')), at(inShapes(4, 'item')), at(inShapes(5, 'item'))];
  assert.deepEqual(await refs(inShapes(4, 'item')), item);
  assert.deepEqual(await refs(inShapes(3, 'item')), item);
  const v = [at(inShapes(9, 'v')), at(inShapes(10, ' v ')).map((n, i) => n + i), at(inShapes(10, '.v')).map((n, i) => n + i)];
  assert.deepEqual(await refs(inShapes(10, 'v =')), v);
  const def = (p) => connection.sendRequest(DefinitionRequest.type, p);
  const itemDef = await def(inShapes(4, 'item'));
  assert.equal(fileURLToPath(itemDef.uri), shapes.path);
  assert.deepEqual(itemDef.range.start, { line: 3, character: at(inShapes(3, 'item'))[1] });
  assert.deepEqual((await def(inShapes(10, '.v'))).range.start, { line: 9, character: at(inShapes(9, 'v'))[1] });
  // The plain class's field stays its own.
  assert.deepEqual(await refs(inShapes(15, 'item')), [at(inShapes(14, 'item')), at(inShapes(15, 'item'))]);

  assert.equal(await connection.sendRequest(ShutdownRequest.type), null);
  await connection.sendNotification(ExitNotification.type);
  assert.deepEqual(await exited, { code: 0, signal: null });
  connection.dispose();
});

// Instances that differ only in a policy are told apart and named with it.
test('generic instances over policies are named as written', async (t) => {
  const text = [
    'class Cell<T> { T v; T Get() { return v; } }', // 0
    'int Main() {', // 1
    '    Cell<u8<8, saturate>> s = new Cell<u8<8, saturate>>();', // 2
    '    Cell<u8<8, wrap>> w = new Cell<u8<8, wrap>>();', // 3
    '    return s.Get() + w.Get();', // 4
    '}', // 5
    '',
  ].join('\n');
  const doc = writeFile(projectDir(), 'Policies.zelk', text);
  const { connection, exited } = await openClean(t, doc, text);
  const lines = text.split('\n');
  const hover = async (line, word) => {
    const position = { line, character: lines[line].indexOf(word) + 1 };
    return (await connection.sendRequest(HoverRequest.type, { textDocument: { uri: doc.uri }, position })).contents.value;
  };
  assert.match(await hover(2, ' s '), /^variável local Cell<u8<8, saturate>> s\n/);
  assert.match(await hover(3, ' w '), /^variável local Cell<u8<8, wrap>> w\n/);
  assert.match(await hover(4, 'Get'), /^`Cell<u8<8, saturate>>\.Get\(\): u8<8, saturate>`\n/);
  await closeSession({ connection, exited });
});

// A session with the module geo and the file that imports it both open;
// `inGeo` and `inUse` give the position of a word on a line of each.
async function openGeo(t) {
  const dir = projectDir();
  const geo = writeFile(dir, 'geo.zelk', samples.geo);
  const doc = writeFile(dir, 'Use.zelk', samples.geoUser);
  const session = await openClean(t, doc, samples.geoUser);
  await session.connection.sendNotification(DidOpenTextDocumentNotification.type, {
    textDocument: { uri: geo.uri, languageId: 'zelk', version: 1, text: samples.geo },
  });
  const position = (file, text, line, word) => ({
    textDocument: { uri: file.uri },
    position: { line, character: text.split('\n')[line].indexOf(word) + 1 },
  });
  return {
    ...session,
    geo,
    doc,
    inGeo: (line, word) => position(geo, samples.geo, line, word),
    inUse: (line, word) => position(doc, samples.geoUser, line, word),
  };
}

// Requests are answered at once from the analyses as they stand; the
// answer to `shutdown` comes once every edit sent before it has its
// diagnostics out, and the session goes on after it.
const settled = (connection) => connection.sendRequest(ShutdownRequest.type);

async function closeSession({ connection, exited }) {
  assert.equal(await connection.sendRequest(ShutdownRequest.type), null);
  await connection.sendNotification(ExitNotification.type);
  assert.deepEqual(await exited, { code: 0, signal: null });
  connection.dispose();
}

// Asked from the module, whatever the analysis is rooted at, references
// find the uses in the open file that imports it too.
test('references asked in a module find the uses in the open file that imports it', async (t) => {
  const s = await openGeo(t);
  const refs = async (p) =>
    (await s.connection.sendRequest(ReferencesRequest.type, { ...p, context: { includeDeclaration: true } })).map(
      (l) => `${fileURLToPath(l.uri) === s.geo.path ? 'geo' : 'Use'} ${l.range.start.line}:${l.range.start.character}`,
    );
  assert.deepEqual(await refs(s.inGeo(7, 'norm')), ['geo 7:4', 'Use 5:10']);
  assert.deepEqual(await refs(s.inGeo(2, 'Pt')), ['geo 2:7', 'geo 7:9', 'Use 3:4', 'Use 3:15']);
  assert.deepEqual(await refs(s.inGeo(11, 'Put')), ['geo 11:9', 'Use 5:6']);
  await closeSession(s);
});

// Completion lists what the document's own program declares: in the module, not the names of the file that imports it,
// although that file's analysis covers the module.
test('completion in a module lists its own program, not its importer\'s', async (t) => {
  const s = await openGeo(t);
  const labels = async (p) => new Set((await s.connection.sendRequest(CompletionRequest.type, p)).items.map((i) => i.label));
  const inGeo = await labels(s.inGeo(7, 'norm'));
  assert.ok(inGeo.has('norm') && inGeo.has('geo.Box'));
  assert.ok(!inGeo.has('Main'));
  const inUse = await labels(s.inUse(5, 'norm'));
  assert.ok(inUse.has('norm') && inUse.has('Main'));
  await closeSession(s);
});

// While the importer does not compile, after a request in the module, a
// method of a generic instance is found in the importer's last good
// analysis, as the generic's own member.
test('hover and definition on a generic instance\'s method while its file does not compile', async (t) => {
  const s = await openGeo(t);
  await s.connection.sendNotification(DidChangeTextDocumentNotification.type, {
    textDocument: { uri: s.doc.uri, version: 2 },
    contentChanges: [{ text: samples.geoUser.replace('b.Take() + k;', 'b.Take() + k') }],
  });
  await settled(s.connection);
  const hover = async (p) => (await s.connection.sendRequest(HoverRequest.type, p))?.contents.value;
  assert.match(await hover(s.inGeo(12, 'Take')), /^`geo\.Box\.Take\(\): T`/);
  assert.match(await hover(s.inUse(8, 'Take')), /^`geo\.Box\.Take\(\): T`\n\nmódulo: geo\n.*geo\.zelk:13$/);
  const take = await s.connection.sendRequest(DefinitionRequest.type, s.inUse(8, 'Take'));
  assert.equal(fileURLToPath(take.uri), s.geo.path);
  assert.deepEqual(take.range.start, { line: 12, character: 6 });
  await closeSession(s);
});

// One outline entry per declaration, named as written: a generic function
// called with two types, and one never called.
test('the outline lists each generic function once, as written, called or not', async (t) => {
  const s = await openGeo(t);
  const outline = await s.connection.sendRequest(DocumentSymbolRequest.type, { textDocument: { uri: s.geo.uri } });
  assert.deepEqual(
    outline.map((e) => [e.name, e.kind, e.range.start.line, (e.children || []).map((c) => c.name)]),
    [
      ['norm', 12, 7, []],
      ['pick', 12, 15, []],
      ['never', 12, 17, []],
      ['Box', 5, 9, ['item', 'Put', 'Take']],
      ['Pt', 23, 2, ['x', 'y']],
    ],
  );
  await closeSession(s);
});

// A server through the client library with several documents: `open` and
// `change` return once the server has answered for them, and `lists(file)`
// holds every diagnostics list published for a file so far.
async function session(t) {
  const child = spawn(dedez, ['--lsp'], { stdio: ['pipe', 'pipe', 'inherit'] });
  t.after(() => child.kill('SIGKILL'));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const connection = createProtocolConnection(new StreamMessageReader(child.stdout), new StreamMessageWriter(child.stdin));
  const byPath = new Map();
  connection.onNotification(PublishDiagnosticsNotification.type, (p) => {
    const file = fileURLToPath(p.uri);
    if (!byPath.has(file)) byPath.set(file, []);
    byPath.get(file).push(p.diagnostics);
  });
  connection.listen();
  await connection.sendRequest(InitializeRequest.type, { processId: process.pid, rootUri: null, capabilities: {} });
  const settle = () => settled(connection);
  const versions = new Map();
  return {
    connection,
    exited,
    lists: (file) => byPath.get(file.path) || [],
    async open(file, text) {
      versions.set(file.uri, 1);
      await connection.sendNotification(DidOpenTextDocumentNotification.type, {
        textDocument: { uri: file.uri, languageId: 'zelk', version: 1, text },
      });
      await settle();
    },
    async change(file, text) {
      versions.set(file.uri, versions.get(file.uri) + 1);
      await connection.sendNotification(DidChangeTextDocumentNotification.type, {
        textDocument: { uri: file.uri, version: versions.get(file.uri) },
        contentChanges: [{ text }],
      });
      await settle();
    },
  };
}

// The position of the nth occurrence of a word on a line of a text.
function positionIn(file, text, line, word, nth = 0) {
  let c = -1;
  for (let i = 0; i <= nth; i++) c = text.split('\n')[line].indexOf(word, c + 1);
  assert.ok(c >= 0, `${word} on line ${line}`);
  return { textDocument: { uri: file.uri }, position: { line, character: c + 1 } };
}

// While the importer does not compile (a line added above, a line broken),
// the uses it had are found in its last good analysis on the lines that
// have not changed and by their text on those that have; a document that
// never compiled is searched as text. Module members (`units.scale`,
// `geo.Shape`, `geo.geoScale`) resolve as plain names do, also on the line
// being edited.
test('references, definition and hover while an importer does not compile', async (t) => {
  const dir = projectDir();
  const units = writeFile(dir, 'units.zelk', samples.units);
  const geo = writeFile(dir, 'geo.zelk', samples.geoShapes);
  const main = writeFile(dir, 'main.zelk', samples.unitsUser);
  const other = writeFile(dir, 'other.zelk', '');
  const s = await session(t);
  await s.open(main, samples.unitsUser);
  await s.open(units, samples.units);
  const otherText = 'import units;\nint twice() { return units.scale(4) }\n';
  await s.open(other, otherText);
  const broken = 'int oops = ;\n' + samples.unitsUser.replace('return x + f;', 'return x + f + units.scale(1) + geo.geoScale(5)');
  await s.change(main, broken);
  assert.equal(s.lists(main).at(-1).length, 1);
  assert.equal(s.lists(other).at(-1).length, 1);

  const name = (uri) => fileURLToPath(uri).split('/').pop().replace('.zelk', '');
  const refs = async (p) =>
    (await s.connection.sendRequest(ReferencesRequest.type, { ...p, context: { includeDeclaration: true } })).map(
      (l) => `${name(l.uri)} ${l.range.start.line}:${l.range.start.character}`,
    );
  const col = (text, line, word, nth = 0) => positionIn(main, text, line, word, nth).position.character - 1;
  assert.deepEqual(await refs(positionIn(units, samples.units, 1, 'scale')), [
    'units 1:4',
    `main 7:${col(broken, 7, 'scale')}`,
    `main 8:${col(broken, 8, 'scale')}`,
    `other 1:${otherText.split('\n')[1].indexOf('scale')}`,
  ]);
  assert.deepEqual(await refs(positionIn(units, samples.units, 2, 'factor')), ['units 2:4', `main 6:${col(broken, 6, 'factor')}`]);

  const def = async (p) => {
    const l = await s.connection.sendRequest(DefinitionRequest.type, p);
    return l && `${name(l.uri)} ${l.range.start.line}:${l.range.start.character}`;
  };
  assert.equal(await def(positionIn(main, broken, 7, 'scale')), 'units 1:4');
  assert.equal(await def(positionIn(main, broken, 6, 'factor')), 'units 2:4');
  assert.equal(await def(positionIn(main, broken, 5, 'Shape')), 'geo 2:6');
  assert.equal(await def(positionIn(main, broken, 5, 'Shape', 1)), 'geo 2:6');
  assert.equal(await def(positionIn(main, broken, 8, 'scale')), 'units 1:4'); // the line being edited
  assert.equal(await def(positionIn(main, broken, 8, 'geoScale')), 'geo 6:4');
  assert.equal(await def(positionIn(main, broken, 7, 'x')), `main 7:${col(broken, 7, 'x')}`);

  const hover = async (p) => (await s.connection.sendRequest(HoverRequest.type, p))?.contents.value;
  const geoScale = /^`geoScale\(int v\): int`\n\nmódulo: geo\n.*geo\.zelk:7$/;
  assert.match(await hover(positionIn(main, broken, 7, 'geoScale')), geoScale);
  assert.match(await hover(positionIn(main, broken, 8, 'geoScale')), geoScale);
  assert.match(await hover(positionIn(main, broken, 6, 'factor')), /^variável global int factor\n.*units\.zelk:3$/);
  const sig = positionIn(main, broken, 8, 'geoScale(');
  sig.position.character += 'geoScale('.length - 1;
  assert.deepEqual((await s.connection.sendRequest(SignatureHelpRequest.type, sig)).signatures.map((x) => x.label), [
    'int geoScale(int v)',
  ]);
  await closeSession(s);
});

// Features that read a document's analysis answer from its last good one
// on the lines that have not changed: inlay hints and the outline, at the
// lines where the declarations stand now.
test('inlay hints and the outline of a document that does not compile', async (t) => {
  const dir = projectDir();
  const doc = writeFile(dir, 'Runs.zelk', samples.runs);
  const s = await session(t);
  await s.open(doc, samples.runs);
  const broken = '// a note\n\n' + samples.runs.replace('var f = 2.5;', 'var f = 2.5 +;');
  await s.change(doc, broken);
  assert.equal(s.lists(doc).at(-1).length, 1);
  const hints = await s.connection.sendRequest(InlayHintRequest.type, { textDocument: { uri: doc.uri } });
  const a = positionIn(doc, broken, 14, ' a ').position.character + 1;
  assert.deepEqual(hints, [{ label: ': int', position: { line: 14, character: a }, kind: 1 }]);
  const outline = await s.connection.sendRequest(DocumentSymbolRequest.type, { textDocument: { uri: doc.uri } });
  assert.deepEqual(
    outline.map((e) => [e.name, e.range.start.line, (e.children || []).map((c) => [c.name, c.range.start.line])]),
    [
      ['run', 10, []],
      ['Main', 12, []],
      ['Engine', 2, [['run', 3]]],
      ['Other', 6, [['run', 7]]],
    ],
  );
  await closeSession(s);
});

// A module open in the editor counts as its file: found when the disk has
// it no more, and found by a document that was opened before it.
test('an open module is found in its buffer, whatever the disk holds', async (t) => {
  const dir = projectDir();
  const betaText = 'module beta;\nint fromBeta() { return 7; }\n';
  const beta = writeFile(dir, 'beta.zelk', betaText);
  const mainText = 'import beta;\n\nint Main() {\n    return fromBeta();\n}\n';
  const main = writeFile(dir, 'main.zelk', mainText);
  const s = await session(t);
  await s.open(beta, betaText);
  fs.unlinkSync(beta.path);
  await s.open(main, mainText);
  assert.deepEqual(s.lists(main), [[]]);
  const hover = await s.connection.sendRequest(HoverRequest.type, positionIn(main, mainText, 3, 'fromBeta'));
  assert.match(hover.contents.value, /^`fromBeta\(\): int`\n\nmódulo: beta\n.*beta\.zelk:2$/);

  const loneText = 'import gamma;\n\nint Main() {\n    return fromGamma();\n}\n';
  const lone = writeFile(dir, 'lone.zelk', loneText);
  await s.open(lone, loneText);
  assert.equal(s.lists(lone).length, 1);
  assert.match(s.lists(lone)[0][0].message, /^module 'gamma' not found/);
  const gamma = { path: path.join(dir, 'gamma.zelk') };
  gamma.uri = pathToFileURL(gamma.path).href;
  await s.open(gamma, 'module gamma;\nint fromGamma() { return 8; }\n');
  assert.deepEqual(s.lists(lone).at(-1), []);
  assert.deepEqual(await s.connection.sendRequest(DefinitionRequest.type, positionIn(lone, loneText, 3, 'fromGamma')), {
    uri: gamma.uri,
    range: { start: { line: 1, character: 4 }, end: { line: 1, character: 13 } },
  });
  await closeSession(s);
});

// A method of a generic class's instance names its module as the plain
// class's methods and the module's functions do.
test('hover on a method of a generic instance from a module names the module', async (t) => {
  const dir = projectDir();
  writeFile(dir, 'lib.zelk', samples.cells);
  const doc = writeFile(dir, 'main.zelk', samples.cellsUser);
  const s = await session(t);
  await s.open(doc, samples.cellsUser);
  const hover = async (word) =>
    (await s.connection.sendRequest(HoverRequest.type, positionIn(doc, samples.cellsUser, 5, word))).contents.value;
  assert.match(await hover('Take'), /^`lib\.Cell<int>\.Take\(\): int`\n\nmódulo: lib\n.*lib\.zelk:5$/);
  assert.match(await hover('Get'), /^`lib\.Plain\.Get\(\): int`\n\nmódulo: lib\n.*lib\.zelk:9$/);
  assert.match(await hover('helper'), /^`helper\(int a\): int`\n\nmódulo: lib\n.*lib\.zelk:12$/);
  await closeSession(s);
});

// Three modules in a chain (top imports mid, mid imports base), each broken
// and mended in turn: every file shows its own first error whatever its
// imports hold, and each import that leads to a file that does not compile
// is marked on its line.
test('every file of a chain shows its own error while the modules it imports are broken', async (t) => {
  const dir = projectDir();
  const text = {
    base: 'module base;\n\nint twice(int x) {\n    return x * 2;\n}\n',
    mid: 'module mid;\nimport base;\n\nint quad(int x) {\n    return twice(twice(x));\n}\n',
    top: 'import mid;\n\nint Main() {\n    return quad(3);\n}\n',
  };
  const broken = {
    base: text.base.replace('x * 2;', 'x * ;'), // a syntax error on line 3
    baseSemantic: text.base.replace('x * 2;', 'x * q;'), // an unknown name on line 3
    mid: text.mid.replace('twice(x)', 'twice(y)'), // an unknown name on line 4
    top: text.top.replace('quad(3)', 'quad(z)'), // an unknown name on line 3
  };
  const files = {};
  for (const name of ['base', 'mid', 'top']) files[name] = writeFile(dir, `${name}.zelk`, text[name]);
  const s = await session(t);
  for (const name of ['base', 'mid', 'top']) await s.open(files[name], text[name]);

  const baseHas = "module 'base' has errors";
  const midHas = "module 'mid' has errors";
  const midLeads = "module 'mid' imports 'base', which has errors";
  // Each file's last list as [line, message] pairs; an own error as its
  // line and the start of its message.
  const lists = () => {
    const out = {};
    for (const name of ['base', 'mid', 'top'])
      out[name] = (s.lists(files[name]).at(-1) || []).map((d) => {
        const m = d.message.replace(/ \(searched in .*\)$/, '');
        return [d.range.start.line, /has errors$/.test(m) ? m : m.split(':')[0]];
      });
    return out;
  };
  const steps = [
    ['base', broken.base, { base: [[3, 'syntax error']], mid: [[1, baseHas]], top: [[0, midLeads]] }],
    ['mid', broken.mid, { base: [[3, 'syntax error']], mid: [[1, baseHas], [4, 'semantic error']], top: [[0, midHas]] }],
    ['top', broken.top, { base: [[3, 'syntax error']], mid: [[1, baseHas], [4, 'semantic error']], top: [[0, midHas], [3, 'semantic error']] }],
    ['base', text.base, { base: [], mid: [[4, 'semantic error']], top: [[0, midHas], [3, 'semantic error']] }],
    ['mid', text.mid, { base: [], mid: [], top: [[3, 'semantic error']] }],
    ['top', text.top, { base: [], mid: [], top: [] }],
    ['top', broken.top, { base: [], mid: [], top: [[3, 'semantic error']] }],
    ['mid', broken.mid, { base: [], mid: [[4, 'semantic error']], top: [[0, midHas], [3, 'semantic error']] }],
    ['base', broken.baseSemantic, { base: [[3, 'semantic error']], mid: [[1, baseHas], [4, 'semantic error']], top: [[0, midHas], [3, 'semantic error']] }],
    ['mid', text.mid, { base: [[3, 'semantic error']], mid: [[1, baseHas]], top: [[0, midLeads], [3, 'semantic error']] }],
    ['top', text.top, { base: [[3, 'semantic error']], mid: [[1, baseHas]], top: [[0, midLeads]] }],
    ['base', text.base, { base: [], mid: [], top: [] }],
    // The loader's error is the file's whose import fails.
    ['mid', text.mid.replace('import base;', 'import base;\nimport ghost;'), { base: [], mid: [[0, "module 'ghost' not found"]], top: [[0, midHas]] }],
    ['mid', text.mid, { base: [], mid: [], top: [] }],
  ];
  for (const [i, [name, newText, expected]] of steps.entries()) {
    await s.change(files[name], newText);
    assert.deepEqual(lists(), expected, `step ${i + 1}: ${name}`);
  }
  // The own errors are each file's: the unknown names where they stand.
  await s.change(files.mid, broken.mid);
  await s.change(files.base, broken.baseSemantic);
  assert.match(s.lists(files.mid).at(-1)[1].message, /'y'/);
  assert.match(s.lists(files.base).at(-1)[0].message, /'q'/);
  await closeSession(s);
});

// A chain of modules (each imports the next two) under a storm of edits
// that break and mend them, in rounds sent without waiting: once the
// edits have settled, every file's list equals the one a fresh server
// shows for the final texts.
test('after a storm of edits every list equals a fresh server\'s', async (t) => {
  const dir = projectDir();
  const n = 40;
  const name = (i) => `m${String(i).padStart(2, '0')}`;
  const text = (i, variant) => {
    const imports = [i + 1, i + 2].filter((k) => k < n);
    let body = 'x';
    for (const k of imports) body += ` + ${name(k)}.f${name(k)}(x)`;
    if (variant === 1) body += ' + nope'; // an unknown name
    const end = variant === 2 ? '' : ';'; // a syntax error
    return [`module ${name(i)};`, ...imports.map((k) => `import ${name(k)};`), '',
      `int f${name(i)}(int x) {`, `    return ${body}${end}`, '}', ''].join('\n');
  };
  const files = [];
  for (let i = 0; i < n; i++) files.push(writeFile(dir, `${name(i)}.zelk`, text(i, 0)));
  let seed = 79;
  const random = (k) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % k;
  };

  const storm = await session(t);
  const last = files.map((f, i) => text(i, 0));
  for (let i = 0; i < n; i++) await storm.open(files[i], last[i]);
  for (let round = 0; round < 6; round++) {
    for (let e = 0; e < 25; e++) {
      const i = random(n);
      last[i] = text(i, random(3));
      await storm.connection.sendNotification(DidChangeTextDocumentNotification.type, {
        textDocument: { uri: files[i].uri, version: round * 100 + e + 2 },
        contentChanges: [{ text: last[i] }],
      });
      if (e % 2) storm.connection.sendRequest(HoverRequest.type, positionIn(files[i], last[i], 4, 'x'));
    }
    await settled(storm.connection);
  }

  const fresh = await session(t);
  for (let i = 0; i < n; i++)
    await fresh.connection.sendNotification(DidOpenTextDocumentNotification.type, {
      textDocument: { uri: files[i].uri, languageId: 'zelk', version: 1, text: last[i] },
    });
  await settled(fresh.connection);
  const lists = (s) => files.map((f) => JSON.stringify(s.lists(f).at(-1)));
  assert.deepEqual(lists(storm), lists(fresh));
  assert.ok(lists(fresh).some((l) => /'nope'/.test(l)) && lists(fresh).some((l) => /has errors/.test(l)));
  await closeSession(storm);
  await closeSession(fresh);
});

// The open documents read a module from the disk: deleting it and writing
// it back is noticed whether the editor says so (watched files) or the
// next edit brings a new pass, by every document that imports it.
test('a module deleted from the disk and written back is noticed by every importer', async (t) => {
  const dir = projectDir();
  const coreText = 'module core;\nint bump(int x) { return x + 1; }\n';
  const core = writeFile(dir, 'core.zelk', coreText);
  const leaves = [];
  const leafText = (i) => `import core;\n\nint Main() {\n    return bump(${i});\n}\n`;
  for (let i = 0; i < 20; i++) leaves.push(writeFile(dir, `leaf${i}.zelk`, leafText(i)));
  const s = await session(t);
  for (let i = 0; i < leaves.length; i++) await s.open(leaves[i], leafText(i));
  const shown = () => leaves.map((f) => (s.lists(f).at(-1) || []).map((d) => d.message.replace(/ \(searched in .*\)$/, '')));
  const none = leaves.map(() => []);
  const notFound = leaves.map(() => ["module 'core' not found"]);
  assert.deepEqual(shown(), none);
  const watched = async (type) => {
    await s.connection.sendNotification(DidChangeWatchedFilesNotification.type, { changes: [{ uri: core.uri, type }] });
    await settled(s.connection);
  };
  fs.unlinkSync(core.path);
  await watched(FileChangeType.Deleted);
  assert.deepEqual(shown(), notFound);
  fs.writeFileSync(core.path, coreText);
  await watched(FileChangeType.Created);
  assert.deepEqual(shown(), none);
  // Without a word from the editor: the next edit's pass reads the disk.
  fs.unlinkSync(core.path);
  await s.change(leaves[0], leafText(0) + '\n');
  assert.deepEqual(shown(), notFound);
  fs.writeFileSync(core.path, coreText);
  await s.change(leaves[1], leafText(1) + '\n');
  assert.deepEqual(shown(), none);
  await closeSession(s);
});
