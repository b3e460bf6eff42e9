// The connection as an editor meets it before any program runs: exact
// frames for initialize and the protocol errors, the launch's refusals,
// and the adapter's end.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { workDir, frame, rawSession, Session } = require('./harness.cjs');

const request = (id, method, params) => frame(JSON.stringify({ jsonrpc: '2.0', id, method, params }));

test('initialize, an unknown command, a bad body and disconnect, frame by frame', async () => {
  const { code, frames } = await rawSession(
    Buffer.concat([
      request(1, 'initialize', {}),
      request(7, 'foo', {}),
      frame(JSON.stringify({ jsonrpc: '2.0', method: 'foo' })),
      frame('{'),
      frame(''),
      request(2, 'configurationDone', {}),
      request(3, 'disconnect', {}),
      request(4, 'initialize', {}),
    ]),
  );
  assert.equal(code, 0);
  assert.deepEqual(frames, [
    '{"jsonrpc":"2.0","id":1,"result":{"capabilities":{"supportsConfigurationDoneRequest":true,' +
      '"supportsEvaluateForHovers":true,"supportsTerminateRequest":false,"supportsSetVariable":true,' +
      '"exceptionBreakpointFilters":[]},"supportsMemoryReferences":false}}',
    '{"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"method not found: foo"}}',
    '{"jsonrpc":"2.0","id":-1,"error":{"code":-32700,"message":"parse error: JSON inválido"}}',
    '{"jsonrpc":"2.0","id":-1,"error":{"code":-32700,"message":"parse error: JSON inválido"}}',
    '{"jsonrpc":"2.0","id":2,"result":{}}',
    '{"jsonrpc":"2.0","id":3,"result":{}}',
  ]);
});

test('standard input ending without disconnect ends the adapter with status 0', async () => {
  const { code, frames } = await rawSession(request(1, 'threads', {}));
  assert.equal(code, 0);
  assert.deepEqual(frames, ['{"jsonrpc":"2.0","id":1,"result":{"threads":[{"id":0,"name":"main"}]}}']);
});

test('evaluate refuses nesting past 256 levels, before any launch', async () => {
  const s = new Session();
  const tooDeep = { code: 5, message: "expressão aninhada demais (máximo 256 níveis de '(' e '-')" };
  assert.deepEqual(await s.failure('evaluate', { expression: '('.repeat(10000) }), tooDeep);
  assert.deepEqual(await s.failure('evaluate', { expression: '-'.repeat(100000) + '1' }), tooDeep);
  assert.deepEqual(await s.failure('evaluate', { expression: '('.repeat(257) + '1' + ')'.repeat(257) }), tooDeep);
  assert.equal((await s.request('evaluate', { expression: '('.repeat(256) + '2' + ')'.repeat(256) })).result, '2');
  assert.equal((await s.request('evaluate', { expression: '-'.repeat(255) + '(3)' })).result, '-3');
  assert.equal((await s.close()).code, 0);
});

test('launch refuses a program whose executable would be its own source', async () => {
  const w = workDir();
  const s = new Session();
  const bare = w.program('bare');
  fs.copyFileSync(w.program('loop.zelk'), bare);
  const before = fs.readFileSync(bare);
  assert.deepEqual(await s.failure('launch', { program: bare }), {
    code: 1,
    message: `launch: o executável '${bare}' seria gravado sobre o fonte '${bare}'; dê ao programa a extensão .zelk`,
  });
  assert.deepEqual(fs.readFileSync(bare), before);
  assert.equal(s.named('output').length, 0);
  assert.equal((await s.close()).code, 0);
});

test('launch refuses a directory or a device as its program', async () => {
  const w = workDir();
  const s = new Session();
  const dir = w.program('dir.zelk');
  fs.mkdirSync(dir);
  for (const program of [dir, '/dev/null']) {
    assert.deepEqual(await s.failure('launch', { program }), {
      code: 1,
      message: `launch: '${program}' não é um arquivo fonte legível (é um diretório ou um dispositivo)`,
    });
  }
  assert.equal(s.named('output').length, 0);
  assert.deepEqual(fs.readdirSync(dir), []);
  assert.equal((await s.close()).code, 0);
});

test('launch refusals: no program, a syntax error, a library name, no Main', async () => {
  const w = workDir();
  const s = new Session();
  assert.deepEqual(await s.failure('launch', {}), {
    code: 1,
    message: "launch: campo 'program' (caminho do .zelk) ausente",
  });
  assert.equal(s.named('output').length, 0);

  const broken = w.program('broken.zelk');
  const syntax = await s.failure('launch', { program: broken });
  assert.equal(syntax.code, 2);
  assert.ok(syntax.message.startsWith(`${broken}:2:`), syntax.message);
  assert.equal(s.named('output')[0].output, `dedez: compilando '${broken}' com instrumentação de debug...\n`);
  assert.deepEqual(s.named('output')[0].category, 'console');

  // A native library name the link line cannot take: refused at its declaration.
  const libname = w.program('libname.zelk');
  assert.deepEqual(await s.failure('launch', { program: libname }), {
    code: 2,
    message:
      `${libname}:2: semantic error: native library name 'm;rm' refused: ` +
      "only letters, digits and '_', '.', '+', '-' may name a library",
  });

  const nomain = w.program('nomain.zelk');
  assert.deepEqual(await s.failure('launch', { program: nomain }), {
    code: 2,
    message: `${nomain}: erro: nenhum ponto de entrada 'Main' encontrado\n`,
  });
  assert.deepEqual(await s.failure('setBreakpoints', { source: { path: nomain } }), {
    code: 1,
    message: 'setBreakpoints antes do launch',
  });
  assert.equal((await s.close()).code, 0);
});

test('run control before any launch fails: there is no program and no pipe', async () => {
  const s = new Session();
  for (const method of ['continue', 'next', 'stepIn', 'stepOut', 'pause'])
    assert.deepEqual(await s.failure(method, { threadId: 1 }), { code: 1, message: 'pipe do runtime fechado' }, method);
  assert.equal((await s.close()).code, 0);
});
