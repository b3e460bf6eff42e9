// Whole debugging sessions of compiled programs under the runtime's debug
// agent, as an editor drives them: launch, breakpoints of every kind,
// stops, variables, evaluation, pause and disconnect.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { workDir, Session, sleep, processesOf } = require('./harness.cjs');

// Every session runs on both back ends; a test's name begins with its
// back end, so that each back end can be run on its own.
const backends = ['x64', 'llvm'];
function eachBackend(name, body) {
  for (const backend of backends) test(`${backend}: ${name}`, (t) => body(t, backend));
}

// A launched session, or null when this build cannot build with --debug.
async function launch(t, w, name, backend) {
  const s = new Session({ XDG_RUNTIME_DIR: w.runtimeDir });
  t.after(() => s.child.kill('SIGKILL'));
  await s.request('initialize', {});
  try {
    await s.request('launch', { program: w.program(name), backend });
  } catch (e) {
    if (e.code === 2 && /not available in this build/.test(e.message)) {
      await s.close();
      t.skip('--debug builds are not available in this build');
      return null;
    }
    throw e;
  }
  return s;
}

const bps = (s, file, list) => s.request('setBreakpoints', { source: { path: file }, breakpoints: list });

eachBackend('launch, line breakpoints, a step, variables, evaluation, a log point, a watch and a failure', async (t, backend) => {
  const w = workDir();
  const s = await launch(t, w, 'demo.zelk', backend);
  if (!s) return;
  const demo = w.program('demo.zelk');
  const exe = path.join(path.dirname(demo), 'demo');
  const outputs = s.named('output').map((o) => o.output);
  assert.deepEqual(outputs, [
    `dedez: compilando '${demo}' com instrumentação de debug...\n`,
    `dedez: executável '${exe}' gerado\n`,
  ]);
  await s.waitFor('initialized', 1);
  assert.ok(!fs.existsSync(path.join(path.dirname(demo), 'demo.tmp.s')));

  let r = await bps(s, demo, [{ line: 9 }, { line: 10 }]);
  assert.deepEqual(r.breakpoints, [
    { line: 9, verified: true },
    { line: 13, verified: true },
  ]);
  await s.request('configurationDone');
  await s.request('continue');
  let stop = await s.waitFor('stopped', 1);
  assert.equal(stop.reason, 'breakpoint');
  assert.equal(stop.description, 'breakpoint na linha 10');
  await s.request('next', { threadId: stop.threadId });
  stop = await s.waitFor('stopped', 2);
  assert.deepEqual([stop.reason, stop.description], ['step', 'passo concluído']);
  assert.equal((await s.request('stackTrace', {})).frames[0].line, 13);

  // A stop after the values are set shows each kind as the editor sees it.
  r = await bps(s, demo, [{ line: 20 }]);
  await s.request('continue');
  stop = await s.waitFor('stopped', 3);
  assert.equal(stop.description, 'breakpoint na linha 21');
  const trace = await s.request('stackTrace', { threadId: stop.threadId });
  assert.equal(trace.frames[0].name, 'Main');
  assert.equal(trace.frames[0].line, 20);
  const scopes = await s.request('scopes', { frameId: trace.frames[0].id });
  const locals = (await s.request('variables', { variablesReference: scopes.scopes[0].variablesReference })).variables;
  const value = (name) => locals.find((v) => v.name === name);
  assert.equal(value('i').value, '-2');
  assert.equal(value('u').value, '18446744073709551614');
  assert.equal(value('b').value, 'true');
  assert.equal(value('f').value, '1.5');
  assert.equal(value('c').value, "'A'");
  assert.equal(value('color').value, 'Green');
  assert.equal(value('grid').type, 'array[3][4]');
  assert.equal(value('grid').indexedVariables, 3);
  const rows = (await s.request('variables', { variablesReference: value('grid').variablesReference })).variables;
  const row1 = (await s.request('variables', { variablesReference: rows[1].variablesReference })).variables;
  assert.equal(row1[2].name, 'grid[1][2]');
  assert.equal(row1[2].value, '7');

  assert.equal((await s.failure('setVariable', { variablesReference: scopes.scopes[0].variablesReference, name: 'b', value: 'yes' })).code, 6);
  assert.equal((await s.request('evaluate', { expression: '1 + 2 * 3' })).result, '7');
  assert.deepEqual(await s.failure('evaluate', { expression: '1 / 0' }), { code: 5, message: 'divisão por zero' });
  assert.equal((await s.request('evaluate', { expression: 'i * 10' })).result, '-20');

  // A condition that never holds, a log point, a function breakpoint and a
  // watch on a global.
  const later = [
    { line: 23, condition: 'k == -1' },
    { line: 27, logMessage: 'sum={sum}' },
  ];
  r = await bps(s, demo, later);
  assert.deepEqual(r.breakpoints.map((b) => b.verified), [true, true]);
  const fb = await s.request('setFunctionBreakpoints', { breakpoints: [{ name: 'step' }] });
  assert.deepEqual(fb.breakpoints, [{ verified: true }]);
  const info = await s.request('dataBreakpointInfo', {});
  assert.ok(info.dataBreakpoints.some((d) => d.dataId === 'gbl total'));
  const db = await s.request('setDataBreakpoints', { breakpoints: [{ dataId: 'gbl total' }] });
  assert.deepEqual(db.breakpoints, [{ verified: true }]);

  await s.request('continue');
  stop = await s.waitFor('stopped', 4);
  assert.equal(stop.description, 'breakpoint na linha 6'); // step's first statement, for k = 0
  await s.request('setFunctionBreakpoints', { breakpoints: [] });
  await bps(s, demo, [{ line: 5, hitCondition: '%2' }, ...later]);
  await s.request('continue');
  stop = await s.waitFor('stopped', 5); // k = 1 passes, k = 2 stops
  assert.equal(stop.description, "breakpoint (hit-count '%2') na linha 6");
  assert.equal((await s.request('evaluate', { expression: 'k' })).result, '2');
  await bps(s, demo, later);
  await s.request('continue');
  stop = await s.waitFor('stopped', 6);
  assert.equal(stop.reason, 'data breakpoint');
  assert.equal(stop.description, 'watch de escrita em total');
  await s.request('setDataBreakpoints', { breakpoints: [] });

  await s.request('continue');
  stop = await s.waitFor('stopped', 7);
  assert.equal(stop.reason, 'exception');
  assert.equal(stop.description, 'índice 5 fora dos limites do list (tamanho 3)');
  const exc = await s.request('exceptionInfo', { threadId: stop.threadId });
  assert.equal(exc.exceptionId, 'zelk:2');
  await s.request('continue');
  await s.waitFor('terminated', 1);
  await sleep(300);
  assert.equal(s.named('terminated').length, 1);
  assert.match(s.output(), /sum=30\n/);
  // Every line of the agent was read: nothing was said to be unreadable.
  assert.deepEqual(s.named('output').filter((o) => o.category === 'important'), []);
  assert.equal((await s.close()).code, 0);
});

eachBackend('a file\'s breakpoints leave its function breakpoints alone; frames, kept locals and refused values', async (t, backend) => {
  const w = workDir();
  const s = await launch(t, w, 'kept.zelk', backend);
  if (!s) return;
  const kept = w.program('kept.zelk');
  assert.deepEqual((await s.request('setFunctionBreakpoints', { breakpoints: [{ name: 'twice' }] })).breakpoints, [
    { verified: true },
  ]);
  assert.deepEqual((await bps(s, kept, [{ line: 8 }])).breakpoints, [{ line: 8, verified: true }]);
  assert.deepEqual((await bps(s, kept, [])).breakpoints, []);
  await s.request('configurationDone');
  await s.request('continue');
  const stop = await s.waitFor('stopped', 1);
  assert.deepEqual([stop.reason, stop.description], ['breakpoint', 'breakpoint na linha 4']);
  const frames = (await s.request('stackTrace', { threadId: stop.threadId })).frames;
  assert.deepEqual(frames.map((f) => f.name), ['twice', 'Main']);

  // Names reach the frame the request names; an unknown frame is refused.
  assert.equal((await s.request('evaluate', { expression: 'k + 1' })).result, '4');
  assert.deepEqual(await s.failure('evaluate', { expression: 'unused' }), {
    code: 5,
    message: "'unused' não é uma variável visível",
  });
  assert.equal((await s.request('evaluate', { expression: 'unused', frameId: frames[1].id })).result, '7');
  assert.deepEqual(await s.failure('evaluate', { expression: 'k', frameId: frames[0].id + 7 }), {
    code: 5,
    message: `frame ${frames[0].id + 7} desconhecido`,
  });
  // A debug build keeps a local nobody reads.
  const scopes = await s.request('scopes', { frameId: frames[1].id });
  const mainLocals = (await s.request('variables', { variablesReference: scopes.scopes[0].variablesReference }))
    .variables;
  assert.deepEqual(
    mainLocals.filter((v) => v.name === 'unused').map((v) => v.value),
    ['7'],
  );
  // Literals beyond 64 bits are refused, not wrapped.
  for (const expression of ['99999999999999999999', 'k + 18446744073709551616'])
    assert.deepEqual(await s.failure('evaluate', { expression }), {
      code: 5,
      message: 'literal numérico fora do intervalo representável: ' + expression.replace('k + ', ''),
    });
  // The int parameter, without a policy, holds any 64-bit value: no value
  // beyond those is taken; one within them is written.
  const locals = (await s.request('scopes', { frameId: frames[0].id })).scopes[0].variablesReference;
  const tooBig = { variablesReference: locals, name: 'k', value: '9223372036854775808' };
  assert.deepEqual(await s.failure('setVariable', tooBig), {
    code: 6,
    message: "valor fora do intervalo de 'k' (-9223372036854775808 a 9223372036854775807)",
  });
  // The write reaches the variable the program goes on with.
  assert.equal((await s.request('setVariable', { variablesReference: locals, name: 'k', value: '-21' })).value, '-21');
  assert.equal((await s.request('evaluate', { expression: 'k' })).result, '-21');
  await s.request('continue');
  await s.waitFor('terminated', 1);
  assert.equal(await s.stdoutEndingWith('\n'), '-42\n');
  assert.equal((await s.close()).code, 0);
});

eachBackend('log messages are text: line ends and protocol words in them command nothing', async (t, backend) => {
  const w = workDir();
  const s = await launch(t, w, 'logs.zelk', backend);
  if (!s) return;
  const r = await bps(s, w.program('logs.zelk'), [
    { line: 4, logMessage: 'x'.repeat(1100) + 'quit' },
    { line: 6, logMessage: 'A\nwritegbl counter 3e7' },
    { line: 8, logMessage: 'B\r\nquit\\' },
  ]);
  assert.deepEqual(r.breakpoints.map((b) => b.verified), [true, true, true]);
  await s.request('continue');
  await s.waitFor('terminated', 1);
  assert.equal(
    await s.stdoutEndingWith('end\n'),
    'x'.repeat(255) + '\n' + 'A\nwritegbl counter 3e7\n'.repeat(2) + 'B\r\nquit\\\n' + 'counter 3\nend\n',
  );
  assert.equal((await s.close()).code, 0);
});

eachBackend('breakpoints that would move more than three lines stay unverified', async (t, backend) => {
  const w = workDir();
  const s = await launch(t, w, 'gap.zelk', backend);
  if (!s) return;
  const r = await bps(s, w.program('gap.zelk'), [{ line: 10 }]);
  assert.deepEqual(r.breakpoints, [{ line: 10, verified: false }]);
  assert.equal((await s.close()).code, 0);
});

eachBackend('a breakpoint set while the program runs stops it there; pause; disconnect while stopped', async (t, backend) => {
  const w = workDir();
  const s = await launch(t, w, 'loop.zelk', backend);
  if (!s) return;
  const loop = w.program('loop.zelk');
  const exe = path.join(path.dirname(loop), 'loop');
  assert.deepEqual(await s.failure('launch', { program: loop }), {
    code: 1,
    message: 'launch: já há um programa nesta conexão',
  });
  await s.request('continue');
  await sleep(200);
  // While the program runs no reference names a variable.
  assert.deepEqual(await s.failure('setVariable', { variablesReference: 1000001, name: 'n', value: '1' }), {
    code: 4,
    message: "variável 'n' não encontrada",
  });
  // Answered once it is set: the endless loop stops there.
  const r = await bps(s, loop, [{ line: 4 }]);
  assert.deepEqual(r.breakpoints, [{ line: 4, verified: true }]);
  let stop = await s.waitFor('stopped', 1);
  assert.deepEqual([stop.reason, stop.description], ['breakpoint', 'breakpoint na linha 5']);
  const n1 = Number((await s.request('evaluate', { expression: 'n' })).result);
  await s.request('continue');
  await s.waitFor('stopped', 2);
  assert.equal(Number((await s.request('evaluate', { expression: 'n' })).result), n1 + 1);

  await bps(s, loop, []);
  await s.request('continue');
  await sleep(200);
  await s.request('pause', { threadId: 0 });
  stop = await s.waitFor('stopped', 3);
  assert.equal(stop.reason, 'pause');
  assert.equal(stop.description, 'execução pausada manualmente');

  const pids = processesOf(exe);
  assert.equal(pids.length, 1);
  assert.equal((await s.close()).code, 0);
  assert.ok(!fs.existsSync(`/proc/${pids[0]}`), 'the program is gone and reaped');
  assert.deepEqual(fs.readdirSync(w.runtimeDir), []);
});

eachBackend('steps stop at breakpoints in the calls they step over, log points print during steps, asserts trap', async (t, backend) => {
  const w = workDir();
  const s = await launch(t, w, 'stepping.zelk', backend);
  if (!s) return;
  const file = w.program('stepping.zelk');
  const printed = async (text) => {
    for (let i = 0; i < 200 && !s.stdout().includes(text); i++) await sleep(50); // the pump may trail
    assert.ok(s.stdout().includes(text), `${JSON.stringify(text)} in ${JSON.stringify(s.stdout())}`);
  };
  const top = async (stop) => (await s.request('stackTrace', { threadId: stop.threadId })).frames;

  // An assert statement is a line of its own: the breakpoint stays there.
  assert.deepEqual((await bps(s, file, [{ line: 10 }])).breakpoints, [{ line: 10, verified: true }]);
  await s.request('configurationDone');
  await s.request('continue');
  let stop = await s.waitFor('stopped', 1);
  assert.deepEqual([stop.reason, stop.description], ['breakpoint', 'breakpoint na linha 11']);
  await s.request('next', { threadId: stop.threadId });
  stop = await s.waitFor('stopped', 2);
  assert.equal(stop.reason, 'step');
  assert.equal((await top(stop))[0].line, 11);

  // Over `acc += square(k)`: the breakpoint in square stops the step.
  const inSquare = [{ line: 10 }, { line: 3 }, { line: 4, logMessage: 'r={r}' }];
  assert.deepEqual((await bps(s, file, inSquare)).breakpoints.map((b) => b.verified), [true, true, true]);
  await s.request('next', { threadId: stop.threadId });
  stop = await s.waitFor('stopped', 3);
  assert.deepEqual([stop.reason, stop.description], ['breakpoint', 'breakpoint na linha 4']);
  assert.deepEqual((await top(stop)).map((f) => f.name), ['square', 'Main']);
  // Out of square: the log point on its return prints on the way.
  await s.request('stepOut', { threadId: stop.threadId });
  stop = await s.waitFor('stopped', 4);
  assert.equal(stop.reason, 'step');
  assert.deepEqual((await top(stop)).map((f) => [f.name, f.line]), [['Main', 12]]);
  await printed('r=1\n');

  // A breakpoint whose condition fails lets the step go on to its end.
  await bps(s, file, [{ line: 3, condition: 'v == 5' }, { line: 4, logMessage: 'r={r}' }]);
  await s.request('next', { threadId: stop.threadId });
  stop = await s.waitFor('stopped', 5);
  assert.equal(stop.reason, 'step');
  assert.deepEqual((await top(stop)).map((f) => [f.name, f.line]), [['Main', 13]]);
  await printed('r=1\nr=4\n');

  // The failed assertion is shown on its own line.
  await s.request('continue');
  stop = await s.waitFor('stopped', 6);
  assert.equal(stop.reason, 'exception');
  assert.match(stop.description, /assert falhou.*15/);
  assert.equal((await top(stop))[0].line, 14);
  await s.request('continue');
  await s.waitFor('terminated', 1);
  await printed('r=1\nr=4\n5\n');
  // No program any more: run control fails as it does before a launch.
  let gone = null;
  for (let i = 0; i < 100 && !gone; i++) {
    gone = await s.failure('continue', {}).catch(() => null);
    if (!gone) await sleep(50);
  }
  assert.deepEqual(gone, { code: 1, message: 'pipe do runtime fechado' });
  assert.equal((await s.close()).code, 0);
});

eachBackend('standard input ending while the program runs ends it as disconnect does', async (t, backend) => {
  const w = workDir();
  const s = await launch(t, w, 'loop.zelk', backend);
  if (!s) return;
  const exe = path.join(path.dirname(w.program('loop.zelk')), 'loop');
  await s.request('continue');
  const pids = processesOf(exe);
  assert.equal(pids.length, 1);
  s.child.stdin.end();
  assert.equal((await s.exited).code, 0);
  assert.ok(!fs.existsSync(`/proc/${pids[0]}`), 'the program is gone and reaped');
  assert.deepEqual(fs.readdirSync(w.runtimeDir), []);
  assert.equal(s.named('terminated').length, 0);
});

eachBackend('two launches of one program at once build apart and leave an unrelated assembly alone', async (t, backend) => {
  const w = workDir();
  const loop = w.program('loop.zelk');
  const dir = path.dirname(loop);
  const handWritten = path.join(dir, 'loop.tmp.s');
  fs.writeFileSync(handWritten, '# written by hand\n');
  const [a, b] = await Promise.all([launch(t, w, 'loop.zelk', backend), launch(t, w, 'loop.zelk', backend)]);
  if (!a || !b) return;
  assert.equal(fs.readFileSync(handWritten, 'utf8'), '# written by hand\n');
  assert.deepEqual(fs.readdirSync(dir).filter((f) => f.endsWith('.s')), ['loop.tmp.s']);
  assert.equal((await a.close()).code, 0);
  assert.equal((await b.close()).code, 0);
});

// Tasks that meet at a barrier reach one breakpoint within a moment of each
// other, two and then four at a time, three rounds each: every arrival is
// a stopped event of its own, for its own thread and with its own frames,
// and the other threads are not said to be stopped. Run after run.
eachBackend('tasks that reach a breakpoint together each stop with their own event, thread and frames', async (t, backend) => {
  const w = workDir();
  for (let run = 0; run < 3; run++) {
    const s = await launch(t, w, 'meet.zelk', backend);
    if (!s) return;
    assert.deepEqual((await bps(s, w.program('meet.zelk'), [{ line: 3 }])).breakpoints, [{ line: 3, verified: true }]);
    await s.request('configurationDone');
    await s.request('continue');
    const arrivals = new Set();
    const threadsOfRound = new Map();
    for (let n = 1; n <= 18; n++) {
      const stop = await s.waitFor('stopped', n);
      assert.deepEqual([stop.reason, stop.allThreadsStopped], ['breakpoint', false]);
      const frames = (await s.request('stackTrace', { threadId: stop.threadId })).frames;
      assert.deepEqual(frames.slice(0, 2).map((f) => [f.name, f.line]), [['arrive', 3], ['rounds', 11]]);
      const id = (await s.request('evaluate', { expression: 'id' })).result;
      const round = (await s.request('evaluate', { expression: 'round' })).result;
      assert.ok(!arrivals.has(`${id} ${round}`), `run ${run}: task ${id} round ${round} stopped twice`);
      arrivals.add(`${id} ${round}`);
      const key = `${Number(id) > 2 ? 4 : 2} tasks, round ${round}`;
      threadsOfRound.set(key, (threadsOfRound.get(key) || new Set()).add(stop.threadId));
      await s.request('continue', { threadId: stop.threadId });
    }
    await s.waitFor('terminated', 1);
    assert.equal(s.named('stopped').length, 18);
    for (const [key, threads] of threadsOfRound) assert.equal(threads.size, Number(key[0]), key);
    assert.equal(await s.stdoutEndingWith('5412\n'), '906\n5412\n');
    assert.equal((await s.close()).code, 0);
  }
});

// The agent names no reason for a step or a breakpoint: the step is known
// by its thread and the depth and line it started from, also when another
// thread's breakpoint stop comes in between.
eachBackend('a step of one task ends as a step while another task stops at its breakpoint', async (t, backend) => {
  const w = workDir();
  const s = await launch(t, w, 'meet.zelk', backend);
  if (!s) return;
  await bps(s, w.program('meet.zelk'), [{ line: 3 }]);
  await s.request('continue');
  const first = await s.waitFor('stopped', 1);
  await s.request('next', { threadId: first.threadId });
  let stop = await s.waitFor('stopped', 2);
  if (stop.threadId !== first.threadId) {
    assert.equal(stop.reason, 'breakpoint'); // the other task, which arrived meanwhile
    await s.request('continue', { threadId: stop.threadId });
    stop = await s.waitFor('stopped', 3);
  }
  assert.deepEqual([stop.threadId, stop.reason, stop.description], [first.threadId, 'step', 'passo concluído']);
  const frames = (await s.request('stackTrace', { threadId: stop.threadId })).frames;
  assert.deepEqual([frames[0].name, frames[0].line], ['arrive', 4]);
  assert.equal((await s.close()).code, 0);
});

// A line of a generic's body belongs to each instance; frames and types
// are named as the code writes them.
eachBackend('a breakpoint in a generic stops in every instance, each named as written', async (t, backend) => {
  const w = workDir();
  const s = await launch(t, w, 'generic.zelk', backend);
  if (!s) return;
  assert.deepEqual((await bps(s, w.program('generic.zelk'), [{ line: 4 }, { line: 13 }])).breakpoints, [
    { line: 4, verified: true },
    { line: 13, verified: true },
  ]);
  await s.request('continue');
  const seen = [];
  for (let n = 1; n <= 4; n++) {
    const stop = await s.waitFor('stopped', n);
    const frames = (await s.request('stackTrace', { threadId: stop.threadId })).frames;
    const scopes = await s.request('scopes', { frameId: frames[0].id });
    const locals = (await s.request('variables', { variablesReference: scopes.scopes[0].variablesReference }))
      .variables;
    seen.push([frames.map((f) => f.name), locals.map((v) => `${v.name}: ${v.type}`)]);
    await s.request('continue');
  }
  assert.deepEqual(seen, [
    [['Box<int>.Put', 'Main'], ['this: Box<int>', 'x: int']],
    [['Box<Pt>.Put', 'Main'], ['this: Box<Pt>', 'x: Pt']],
    [['pick<double>', 'Main'], ['a: float', 'b: float']],
    [['pick<int>', 'Main'], ['a: int', 'b: int']],
  ]);
  await s.waitFor('terminated', 1);
  assert.equal((await s.close()).code, 0);
});

// A data breakpoint set at a stop holds the value the variable has then:
// the first write after it is a stop, on a local as on a global.
eachBackend('data breakpoints set at a stop catch the first write after it', async (t, backend) => {
  const w = workDir();
  const s = await launch(t, w, 'watch.zelk', backend);
  if (!s) return;
  await bps(s, w.program('watch.zelk'), [{ line: 5 }]);
  await s.request('continue');
  await s.waitFor('stopped', 1);
  await bps(s, w.program('watch.zelk'), []);
  const ids = (await s.request('dataBreakpointInfo', {})).dataBreakpoints.map((d) => d.dataId);
  const x = ids.find((d) => d.startsWith('loc ') && d.endsWith(' x'));
  const db = await s.request('setDataBreakpoints', { breakpoints: [{ dataId: x }, { dataId: 'gbl g' }] });
  assert.deepEqual(db.breakpoints, [{ verified: true }, { verified: true }]);
  const stops = [];
  for (let n = 2; n <= 5; n++) {
    await s.request('continue');
    const stop = await s.waitFor('stopped', n);
    const line = (await s.request('stackTrace', { threadId: stop.threadId })).frames[0].line;
    stops.push([stop.reason, stop.description, line]);
  }
  assert.deepEqual(stops, [
    ['data breakpoint', 'watch de escrita em x', 6],
    ['data breakpoint', 'watch de escrita em g', 7],
    ['data breakpoint', 'watch de escrita em x', 8],
    ['data breakpoint', 'watch de escrita em g', 9],
  ]);
  await s.request('continue');
  await s.waitFor('terminated', 1);
  assert.equal((await s.close()).code, 0);
});

// Every local of a frame is seen, not only its first: listed, evaluated,
// in a condition and under a data breakpoint.
eachBackend('the locals after the first are read, conditioned and watched', async (t, backend) => {
  const w = workDir();
  const s = await launch(t, w, 'later.zelk', backend);
  if (!s) return;
  await bps(s, w.program('later.zelk'), [{ line: 5, condition: 'c == 3 && b == 2' }]);
  await s.request('continue');
  let stop = await s.waitFor('stopped', 1);
  assert.deepEqual([stop.reason, stop.description], ['breakpoint', "breakpoint condicional 'c == 3 && b == 2' verdadeira"]);
  const frames = (await s.request('stackTrace', { threadId: stop.threadId })).frames;
  const scopes = await s.request('scopes', { frameId: frames[0].id });
  const locals = (await s.request('variables', { variablesReference: scopes.scopes[0].variablesReference })).variables;
  assert.deepEqual(locals.map((v) => [v.name, v.type, v.value]), [['a', 'int', '1'], ['b', 'int', '2'], ['c', 'int', '3']]);
  assert.equal((await s.request('evaluate', { expression: 'b * 10 + c' })).result, '23');
  await bps(s, w.program('later.zelk'), []);
  const ids = (await s.request('dataBreakpointInfo', {})).dataBreakpoints.map((d) => d.dataId);
  const c = ids.find((d) => d.startsWith('loc ') && d.endsWith(' c'));
  assert.deepEqual((await s.request('setDataBreakpoints', { breakpoints: [{ dataId: c }] })).breakpoints, [{ verified: true }]);
  await s.request('continue');
  stop = await s.waitFor('stopped', 2);
  assert.deepEqual([stop.reason, stop.description], ['data breakpoint', 'watch de escrita em c']);
  assert.equal((await s.request('stackTrace', { threadId: stop.threadId })).frames[0].line, 7);
  assert.equal((await s.request('evaluate', { expression: 'c' })).result, '8');
  await s.request('continue');
  await s.waitFor('terminated', 1);
  assert.equal(await s.stdoutEndingWith('\n'), '13\n');
  assert.deepEqual(s.named('output').filter((o) => o.category === 'important'), []);
  assert.equal((await s.close()).code, 0);
});

// The locals a frame shows at a stop: name and value, in the order listed.
async function localsOf(s, frame) {
  const scopes = await s.request('scopes', { frameId: frame.id });
  const ref = scopes.scopes[0].variablesReference;
  const vars = (await s.request('variables', { variablesReference: ref })).variables;
  return { ref, vars: vars.map((v) => [v.name, v.value]), all: vars };
}

// A name is the variable of that name live at the stop's line: inside the
// inner block the inner one, after it the outer one again, and never one
// declared further down; listed, evaluated, watched and written so.
eachBackend('a name is the variable live at the stop\'s line: listed, evaluated, watched and written', async (t, backend) => {
  const w = workDir();
  const s = await launch(t, w, 'scopes.zelk', backend);
  if (!s) return;
  const file = w.program('scopes.zelk');
  const top = async (stop) => (await s.request('stackTrace', { threadId: stop.threadId })).frames[0];
  await bps(s, file, [{ line: 7 }]);
  await s.request('continue');
  let stop = await s.waitFor('stopped', 1);
  assert.deepEqual((await localsOf(s, await top(stop))).vars, [['x', '2']]);
  assert.equal((await s.request('evaluate', { expression: 'x' })).result, '2');
  await bps(s, file, []);
  const ids = (await s.request('dataBreakpointInfo', {})).dataBreakpoints.map((d) => d.dataId);
  const locals = ids.filter((d) => d.startsWith('loc '));
  assert.deepEqual(locals.map((d) => d.split(' ')[2]), ['x']);
  assert.deepEqual((await s.request('setDataBreakpoints', { breakpoints: [{ dataId: locals[0] }] })).breakpoints, [
    { verified: true },
  ]);
  await s.request('continue');
  stop = await s.waitFor('stopped', 2);
  assert.deepEqual([stop.reason, (await top(stop)).line], ['data breakpoint', 8]);
  assert.equal((await s.request('evaluate', { expression: 'x' })).result, '12');
  await s.request('setDataBreakpoints', { breakpoints: [] });

  await bps(s, file, [{ line: 10 }]);
  await s.request('continue');
  stop = await s.waitFor('stopped', 3);
  const after = await localsOf(s, await top(stop));
  assert.deepEqual(after.vars, [['x', '1']]);
  assert.equal((await s.request('evaluate', { expression: 'x' })).result, '1');
  assert.deepEqual(await s.failure('evaluate', { expression: 'later' }), {
    code: 5,
    message: "'later' não é uma variável visível",
  });
  assert.equal((await s.request('setVariable', { variablesReference: after.ref, name: 'x', value: '30' })).value, '30');
  await s.request('continue');
  await s.waitFor('terminated', 1);
  assert.equal(await s.stdoutEndingWith('35\n'), '12\n30\n35\n');
  assert.equal((await s.close()).code, 0);
});

// While the program is stopped every task it runs is a thread with an id
// of its own, however it waits; a task parked on a channel shows where it
// waits, and a pause of it stops it at the next line it reaches.
eachBackend('tasks waiting on a channel are threads that show where they wait, and stop when paused', async (t, backend) => {
  const w = workDir();
  const s = await launch(t, w, 'waiters.zelk', backend);
  if (!s) return;
  const file = w.program('waiters.zelk');
  await bps(s, file, [{ line: 18 }]);
  await s.request('continue');
  const stop = await s.waitFor('stopped', 1);
  const threads = (await s.request('threads')).threads;
  assert.equal(new Set(threads.map((th) => th.id)).size, threads.length);
  const tasks = threads.filter((th) => th.name.startsWith('task.'));
  assert.equal(tasks.length, 200);
  assert.ok(!tasks.some((th) => th.id === stop.threadId));
  // A task on its way to the wait shows its frames once it waits there.
  for (const task of tasks) {
    let frames = [];
    for (let i = 0; i < 200 && frames.length === 0; i++) {
      frames = (await s.request('stackTrace', { threadId: task.id })).frames;
      if (frames.length === 0) await sleep(10);
    }
    assert.deepEqual(frames.slice(0, 1).map((f) => [f.name, f.line]), [['waiter', 4]], task.name);
    // Only the stopped thread's frames are read: a waiting task's name none.
    if (task === tasks[0]) assert.deepEqual((await s.request('scopes', { frameId: frames[0].id })).scopes, []);
  }
  const paused = tasks[0].id;
  await bps(s, file, []);
  await s.request('pause', { threadId: paused });
  await s.request('continue', { threadId: stop.threadId });
  const next = await s.waitFor('stopped', 2);
  assert.deepEqual([next.reason, next.threadId], ['pause', paused]);
  const frames = (await s.request('stackTrace', { threadId: paused })).frames;
  assert.deepEqual([frames[0].name, frames[0].line], ['waiter', 5]);
  // Stopped, the task's names are its frame's, at the line where it stopped.
  assert.equal((await s.request('evaluate', { expression: 'word' })).result, '1');
  await s.request('continue', { threadId: paused });
  await s.waitFor('terminated', 1);
  assert.equal(await s.stdoutEndingWith('20100\n'), 'all waiting\n20100\n');
  assert.equal((await s.close()).code, 0);
});

// A pause of a worker thread stops the task that runs on it, at its next
// line, as that task's own thread.
eachBackend('a pause of a worker stops the task it runs', async (t, backend) => {
  const w = workDir();
  const s = await launch(t, w, 'spin.zelk', backend);
  if (!s) return;
  const file = w.program('spin.zelk');
  await bps(s, file, [{ line: 4 }]);
  await s.request('continue');
  const first = await s.waitFor('stopped', 1);
  const threads = (await s.request('threads')).threads;
  const workers = threads.filter((th) => th.name.startsWith('worker.'));
  assert.ok(workers.length > 0);
  await bps(s, file, []);
  for (const worker of workers) await s.request('pause', { threadId: worker.id });
  await s.request('continue', { threadId: first.threadId });
  const stop = await s.waitFor('stopped', 2);
  assert.equal(stop.reason, 'pause');
  assert.ok(!workers.some((th) => th.id === stop.threadId), `stopped as worker ${stop.threadId}`);
  const listed = (await s.request('threads')).threads.find((th) => th.id === stop.threadId);
  assert.match(listed.name, /^task\./);
  const frames = (await s.request('stackTrace', { threadId: stop.threadId })).frames;
  assert.ok(['spin', 'slow', 'work'].includes(frames[0].name), frames[0].name);
  assert.equal((await s.close()).code, 0);
});

// Both back ends show and write the same: a caller's local while a callee
// holds it by reference, an async function's parameter, a 32-bit float
// field and global, locals of 16- and 128-bit floats and 16- and 32-bit
// characters, and ints whose words went past 32 bits, judged by the range
// they hold.
eachBackend('values of every width show and take writes alike on both back ends', async (t, backend) => {
  const w = workDir();
  const s = await launch(t, w, 'widths.zelk', backend);
  if (!s) return;
  await bps(s, w.program('widths.zelk'), [{ line: 13 }, { line: 17 }, { line: 34 }]);
  await s.request('continue');
  let stop = await s.waitFor('stopped', 1);
  let frames = (await s.request('stackTrace', { threadId: stop.threadId })).frames;
  assert.deepEqual(frames.map((f) => f.name), ['bump', 'Main']);
  assert.deepEqual((await localsOf(s, frames[1])).vars.filter(([name]) => name === 'n'), [['n', '8']]);
  assert.equal((await s.request('evaluate', { expression: 'n', frameId: frames[1].id })).result, '8');
  await s.request('continue');
  stop = await s.waitFor('stopped', 2);
  frames = (await s.request('stackTrace', { threadId: stop.threadId })).frames;
  assert.deepEqual((await localsOf(s, frames[0])).vars, [['k', '5']]);
  assert.equal((await s.request('evaluate', { expression: 'k' })).result, '5');
  await s.request('continue');
  stop = await s.waitFor('stopped', 3);
  frames = (await s.request('stackTrace', { threadId: stop.threadId })).frames;
  const main = await localsOf(s, frames[0]);
  const value = (name) => main.all.find((v) => v.name === name);
  const fields = (await s.request('variables', { variablesReference: value('box').variablesReference })).variables;
  assert.deepEqual(fields.map((f) => [f.name, f.value]), [['f', '1.5']]);
  assert.deepEqual(
    ['h', 'q', 'c16', 'c32', 'w', 'b'].map((name) => [name, value(name).value]),
    [['h', '0.5'], ['q', '1.25'], ['c16', "'a'"], ['c32', "'b'"], ['w', '1'], ['b', '5000000001']],
  );
  assert.equal((await s.request('evaluate', { expression: 'b' })).result, '5000000001');
  const set = (name, v, ref = main.ref) => s.request('setVariable', { variablesReference: ref, name, value: v });
  const writes = [['h', '0.25'], ['q', '2.5'], ['c16', "'x'"], ['c32', "'y'"], ['w', '-5'], ['b', '6000000000']];
  for (const [name, v] of writes) assert.equal((await set(name, v)).value, v, name);
  assert.deepEqual(await s.failure('setVariable', { variablesReference: main.ref, name: 'w', value: '300' }), {
    code: 6,
    message: "valor fora do intervalo de 'w' (-128 a 127)",
  });
  const globalsRef = (await s.request('scopes', { frameId: frames[0].id })).scopes[1].variablesReference;
  const globals = (await s.request('variables', { variablesReference: globalsRef })).variables;
  assert.deepEqual(globals.map((g) => [g.name, g.value]), [['big', '5000000001'], ['ratio', '0.75']]);
  assert.equal((await set('big', '5000000002', globalsRef)).value, '5000000002');
  assert.equal((await set('ratio', '1.25', globalsRef)).value, '1.25');
  assert.equal((await s.request('evaluate', { expression: 'b' })).result, '6000000000');
  await s.request('continue');
  await s.waitFor('terminated', 1);
  assert.equal(await s.stdoutEndingWith('1.25\n'), '8\n10\n1.5 0.25 2.5 x y -5\n6000000000 5000000002 1.25\n');
  assert.equal((await s.close()).code, 0);
});

// Fixed arrays passed in, ref and out show their elements as a local array
// does, in the callee's frame and in the caller's, and their elements take
// writes, as those of a local array, a row and a global do.
eachBackend('fixed arrays passed in, ref and out show their elements and take writes', async (t, backend) => {
  const w = workDir();
  const s = await launch(t, w, 'arrays.zelk', backend);
  if (!s) return;
  await bps(s, w.program('arrays.zelk'), [{ line: 7 }]);
  await s.request('continue');
  const stop = await s.waitFor('stopped', 1);
  const frames = (await s.request('stackTrace', { threadId: stop.threadId })).frames;
  assert.deepEqual(frames.map((f) => f.name), ['look', 'Main']);
  // Each array by name: its node's reference and its elements.
  const arrays = async (vars) => {
    const shown = {};
    for (const v of vars) {
      assert.match(v.value, /^[0-9a-f]{6,}$/, `${v.name} shows its address`);
      const items = (await s.request('variables', { variablesReference: v.variablesReference })).variables;
      shown[v.name] = { ref: v.variablesReference, items: items.map((e) => [e.name, e.value]), all: items };
    }
    return shown;
  };
  const look = await arrays((await localsOf(s, frames[0])).all);
  assert.deepEqual(look.a.items, [['a[0]', '1'], ['a[1]', '2'], ['a[2]', '3'], ['a[3]', '4']]);
  assert.deepEqual(look.r.items, [['r[0]', '10'], ['r[1]', '20'], ['r[2]', '30'], ['r[3]', '40']]);
  assert.deepEqual(look.o.items, [['o[0]', '11'], ['o[1]', '44']]);
  assert.deepEqual(look.t.items, [['t[0]', '11'], ['t[1]', '44']]);
  const main = await arrays((await localsOf(s, frames[1])).all);
  assert.deepEqual(Object.keys(main), ['a', 'r', 'o', 'm']);
  for (const name of ['a', 'r', 'o']) assert.deepEqual(main[name].items, look[name].items, name);
  const globalsRef = (await s.request('scopes', { frameId: frames[0].id })).scopes[1].variablesReference;
  const scale = (await arrays((await s.request('variables', { variablesReference: globalsRef })).variables)).scale;
  assert.deepEqual(scale.items, [['scale[0]', '0.5'], ['scale[1]', '1.5']]);

  const set = (ref, name, value) => s.request('setVariable', { variablesReference: ref, name, value });
  for (const [array, name, value] of [
    [look.a, 'a[1]', '9'],
    [look.r, 'r[2]', '33'],
    [look.o, 'o[0]', '12'],
    [look.t, 't[1]', '45'],
    [scale, 'scale[1]', '2.5'],
  ])
    assert.equal((await set(array.ref, name, value)).value, value, name);
  const row = main.m.all[1];
  assert.deepEqual(
    (await s.request('variables', { variablesReference: row.variablesReference })).variables.map((e) => e.value),
    ['false', 'false'],
  );
  assert.equal((await set(row.variablesReference, 'm[1][0]', 'true')).value, 'true');
  assert.deepEqual(await s.failure('setVariable', { variablesReference: look.r.ref, name: 'r[4]', value: '1' }), {
    code: 4,
    message: "variável 'r[4]' não encontrada",
  });
  assert.deepEqual(await s.failure('setVariable', { variablesReference: row.variablesReference, name: 'm[1][1]', value: 'yes' }), {
    code: 6,
    message: "valor inválido para 'm[1][1]'",
  });
  // A whole row is no scalar.
  assert.equal((await s.failure('setVariable', { variablesReference: main.m.ref, name: 'm[1]', value: '1' })).code, 8);
  assert.deepEqual(
    (await s.request('variables', { variablesReference: look.r.ref })).variables.map((e) => e.value),
    ['10', '20', '33', '40'],
  );
  await s.request('continue');
  await s.waitFor('terminated', 1);
  assert.equal(await s.stdoutEndingWith('2.5\n'), '131\n9 33 12 44 true 2.5\n');
  assert.equal((await s.close()).code, 0);
});

// A for loop's variable is listed, evaluated and written while its loop
// runs, and is no name after it; a foreach's likewise.
eachBackend('a for loop\'s variable ends with its loop', async (t, backend) => {
  const w = workDir();
  const s = await launch(t, w, 'header.zelk', backend);
  if (!s) return;
  await bps(s, w.program('header.zelk'), [{ line: 4 }, { line: 6 }, { line: 11 }]);
  await s.request('continue');
  const names = async (n) => {
    const stop = await s.waitFor('stopped', n);
    const frame = (await s.request('stackTrace', { threadId: stop.threadId })).frames[0];
    const locals = await localsOf(s, frame);
    return { line: frame.line, ref: locals.ref, vars: locals.vars };
  };
  let at = await names(1);
  assert.deepEqual(at.vars, [['sum', '0'], ['i', '0']]);
  assert.equal((await s.request('evaluate', { expression: 'i + 1' })).result, '1');
  assert.equal((await s.request('setVariable', { variablesReference: at.ref, name: 'i', value: '2' })).value, '2');
  await s.request('continue');
  at = await names(2);
  assert.deepEqual(at.vars, [['sum', '2'], ['i', '3']]);
  await bps(s, w.program('header.zelk'), [{ line: 6 }, { line: 11 }]);
  await s.request('continue');
  at = await names(3);
  assert.deepEqual([at.line, at.vars], [6, [['sum', '5']]]);
  assert.deepEqual(await s.failure('evaluate', { expression: 'i' }), {
    code: 5,
    message: "'i' não é uma variável visível",
  });
  assert.deepEqual(await s.failure('setVariable', { variablesReference: at.ref, name: 'i', value: '1' }), {
    code: 4,
    message: "variável 'i' não encontrada",
  });
  await s.request('continue');
  at = await names(4);
  assert.deepEqual([at.line, at.vars.map(([name]) => name)], [11, ['sum', 'more']]);
  assert.deepEqual(await s.failure('evaluate', { expression: 'v' }), {
    code: 5,
    message: "'v' não é uma variável visível",
  });
  await s.request('continue');
  await s.waitFor('terminated', 1);
  assert.equal(await s.stdoutEndingWith('16\n'), '5\n16\n');
  assert.equal((await s.close()).code, 0);
});

// While a task is stopped every thread that runs program code shows where
// it waits: Main on a channel, and for a task it may run itself; a task in
// a sleep. Run after run.
eachBackend('Main and the tasks show their frames wherever they wait', async (t, backend) => {
  const w = workDir();
  const file = w.program('waits.zelk');
  // The frames of a thread once it waits: it may be on its way there.
  const waiting = async (s, threadId) => {
    let frames = [];
    for (let i = 0; i < 300 && frames.length === 0; i++) {
      frames = (await s.request('stackTrace', { threadId })).frames;
      if (frames.length === 0) await sleep(10);
    }
    return frames.map((f) => [f.name, f.line]);
  };
  for (let run = 0; run < 3; run++) {
    const s = await launch(t, w, 'waits.zelk', backend);
    if (!s) return;
    await bps(s, file, [{ line: 14 }, { line: 20 }]);
    await s.request('continue');
    for (const [n, stopped, mainLine] of [
      [1, 'sender', 28],
      [2, 'later', 30],
    ]) {
      const stop = await s.waitFor('stopped', n);
      assert.deepEqual((await waiting(s, stop.threadId))[0], [stopped, n === 1 ? 14 : 20], `run ${run}`);
      const threads = (await s.request('threads')).threads;
      const main = threads.find((th) => th.name === 'main');
      assert.deepEqual(await waiting(s, main.id), [['Main', mainLine]], `run ${run}, stop ${n}`);
      // The sender may still be on its way out at the second stop: a task
      // that has ended meanwhile is no thread any more.
      const tops = [];
      for (const task of threads.filter((th) => th.name.startsWith('task.') && th.id !== stop.threadId)) {
        const frames = await waiting(s, task.id);
        const listed = (await s.request('threads')).threads.some((th) => th.id === task.id);
        if (frames.length > 0 || listed) tops.push(frames[0]);
      }
      assert.deepEqual(tops, [['napper', 7]], `run ${run}, stop ${n}`);
      await s.request('continue');
    }
    await s.waitFor('terminated', 1);
    assert.equal(await s.stdoutEndingWith('true\n'), '28 true\n');
    assert.equal((await s.close()).code, 0);
  }
});
