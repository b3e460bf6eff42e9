// A real editor's side: the protocol's own client library, over the
// standard input and output of `dedez --lsp`, runs a whole session from
// initialize to exit.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { fileURLToPath } = require('node:url');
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
  ShutdownRequest,
  ExitNotification,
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
  assert.match(hover.contents.value, /^`total\(int<32> n\): int<32>`\n.*Session\.zelk:17$/);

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
