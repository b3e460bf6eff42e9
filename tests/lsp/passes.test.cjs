// Requests that meet the passes under way, on a document large enough that
// a pass takes its time.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { RawServer, projectDir, writeFile, open, change, publications } = require('./harness.cjs');

// References sent right after the didOpen of a document whose name lies
// inside many nested blocks (deeper than the parser takes from 256 on) are
// answered every time, while the other documents are being analysed.
test('references right after didOpen are always answered', async (t) => {
  const dir = projectDir();
  for (const depth of [20, 200, 2000, 20000]) {
    const s = new RawServer();
    t.after(() => s.child.kill('SIGKILL'));
    const docs = [];
    for (let r = 0; r < 6; r++) {
      const lines = ['int Main() {'];
      for (let i = 0; i < depth; i++) lines.push('if (true) {');
      lines.push(`int NAME${r} = 6;`);
      for (let i = 0; i < depth; i++) lines.push('}');
      lines.push('return 0;', '}', '');
      docs.push(writeFile(dir, `deep${depth}_${r}.zelk`, lines.join('\n')));
      docs[r].text = lines.join('\n');
    }
    const answers = [];
    for (const [r, doc] of docs.entries()) {
      s.send(open(doc.uri, doc.text));
      answers.push(
        s.request(r + 1, 'textDocument/references', {
          textDocument: { uri: doc.uri },
          position: { line: depth + 1, character: 5 },
          context: { includeDeclaration: true },
        }),
      );
    }
    for (const [r, answer] of (await Promise.all(answers)).entries())
      assert.deepEqual(answer.result, [
        { uri: docs[r].uri, range: { start: { line: depth + 1, character: 4 }, end: { line: depth + 1, character: 9 } } },
      ], `depth ${depth}, document ${r}`);
    assert.deepEqual(await s.exit(), { code: 0, signal: null });
  }
});

// The text of `n` functions f0 .. f(n-1), then Main, which sets `total` to
// `main` and prints it.
function program(n, main) {
  const lines = [];
  for (let k = 0; k < n; k++) lines.push(`int f${k}(int x) {`, `    var y = x + ${k};`, '    return y;', '}');
  lines.push('int Main() {', `    var total = ${main};`, '    print(total);', '    return 0;', '}', '');
  return lines.join('\n');
}

// A document changed from a broken text to a good one is asked at once,
// before its pass can have ended (of 4,000 functions it is still under
// way): each request waits for its own file's look, which comes first, and
// answers from the new text, whether the document never compiled or had
// an older good text that lacks what is asked about.
test('requests right after a change to a good text answer from that text', async (t) => {
  const dir = projectDir();
  const earlier = (n) => program(n, 'f0(1)');
  const cases = [
    { name: 'never compiled: a syntax error', first: (n) => program(n, `f${n - 1}(1`) },
    { name: 'never compiled: a name not declared', first: (n) => program(n, 'nope(1)') },
    { name: 'compiled before without the function', first: (n) => program(n - 1, 'f0(1)').replace('return y;', 'return y') },
  ];
  for (const n of [3, 4000])
    for (const c of cases) {
      const doc = writeFile(dir, `grow${n}.zelk`, earlier(n - 1));
      const s = new RawServer();
      t.after(() => s.child.kill('SIGKILL'));
      const what = `${c.name}, ${n} functions`;
      if (c.name.startsWith('compiled before')) {
        await publications(s, open(doc.uri, earlier(n - 1)), 1);
        await publications(s, change(doc.uri, c.first(n)), 2);
      } else {
        await publications(s, open(doc.uri, c.first(n)), 2);
      }
      const good = program(n, `f${n - 1}(1)`);
      const main = 4 * n; // the line of `int Main() {`
      const at = (line, character) => ({ textDocument: { uri: doc.uri }, position: { line, character } });
      s.send(change(doc.uri, good));
      const [hover, definition, symbols, hints] = await Promise.all([
        s.request(10, 'textDocument/hover', at(main + 2, 5)),
        s.request(11, 'textDocument/definition', at(main + 1, 17)),
        s.request(12, 'textDocument/documentSymbol', { textDocument: { uri: doc.uri } }),
        s.request(13, 'textDocument/inlayHint', {
          textDocument: { uri: doc.uri },
          range: { start: { line: main, character: 0 }, end: { line: main + 4, character: 0 } },
        }),
      ]);
      assert.match(hover.result?.contents.value ?? 'null', /^builtin\n\n`print\(a, b, \.\.\.\)`/, what);
      const name = `f${n - 1}`;
      const column = 4 + name.length;
      assert.deepEqual(definition.result, {
        uri: doc.uri,
        range: { start: { line: main - 4, character: 4 }, end: { line: main - 4, character: column } },
      }, what);
      assert.equal(symbols.result?.length, n + 1, what);
      assert.deepEqual(symbols.result[n - 1].name, name, what);
      assert.deepEqual(hints.result, [
        { label: ': int', position: { line: main + 1, character: 13 }, kind: 1 },
      ], what);
      assert.deepEqual(await s.exit(), { code: 0, signal: null });
    }
});

// While a request waits for its document's look, the server goes on reading:
// a request on a document already analysed is answered first, and a request
// whose document changes again is answered at once (its text went); the
// next request answers from the newest text.
test('a request that waits for its own document holds up no other', async (t) => {
  const dir = projectDir();
  const n = 4000;
  const big = writeFile(dir, 'big.zelk', program(n, 'nope(1)'));
  const small = writeFile(dir, 'small.zelk', program(1, 'f0(1)'));
  const s = new RawServer();
  t.after(() => s.child.kill('SIGKILL'));
  await publications(s, open(big.uri, program(n, 'nope(1)')), 1);
  await publications(s, open(small.uri, program(1, 'f0(1)')), 2);
  const at = (uri, line, character) => ({ textDocument: { uri }, position: { line, character } });
  const answered = [];
  const ask = (id, params) => s.request(id, 'textDocument/definition', params).then((f) => (answered.push(id), f));
  s.send(change(big.uri, program(n, `f${n - 1}(1)`)));
  const waits = ask(10, at(big.uri, 4 * n + 1, 17));
  const other = await ask(11, at(small.uri, 5, 17));
  assert.deepEqual(other.result.range.start, { line: 0, character: 4 });
  assert.deepEqual(answered, [11]);
  s.send(change(big.uri, program(n, `f${n - 2}(1)`)));
  await waits;
  const newest = await ask(12, at(big.uri, 4 * n + 1, 17));
  assert.deepEqual(newest.result.range.start, { line: 4 * (n - 2), character: 4 });
  assert.deepEqual(await s.exit(), { code: 0, signal: null });
});
