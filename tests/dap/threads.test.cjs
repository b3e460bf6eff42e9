// Sessions with several threads, driven as an editor's debug client does:
// through the debug-adapter client library, with the bridge to the
// adapter's JSON-RPC envelope, on both back ends. Steps, pauses and stops
// of many threads at once, breakpoints on names that many functions share,
// thread-local globals, and a program that outlives a killed adapter but
// ends with an interrupted or crashed one.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');
const { workDir, Session, sleep, processesOf, dedez } = require('./harness.cjs');

const backends = ['x64', 'llvm'];
const kWait = 60000; // a launch builds the program, on a busy machine

// A client on a fresh adapter, initialized and launched; every event kept in
// arrival order. Null when this build cannot build with --debug.
async function launch(t, w, name, backend) {
  const dc = new DebugClient('node', path.join(__dirname, 'bridge.cjs'), 'zelk', {
    env: { ...process.env, XDG_RUNTIME_DIR: w.runtimeDir },
  });
  dc.defaultTimeout = kWait;
  dc.events = [];
  dc.waiters = [];
  for (const name of ['stopped', 'terminated', 'output'])
    dc.on(name, (e) => {
      dc.events.push(e);
      dc.waiters = dc.waiters.filter((check) => !check());
    });
  await dc.start();
  t.after(() => dc.stopAdapter());
  await dc.initializeRequest();
  try {
    await dc.launchRequest({ program: w.program(name), backend });
  } catch (e) {
    if (/not available in this build/.test(e.message)) {
      t.skip('--debug builds are not available in this build');
      return null;
    }
    throw e;
  }
  await dc.configurationDoneRequest();
  return dc;
}

// The count-th event of a kind among `kinds` (1 = the first ever).
function nth(dc, count, kinds = ['stopped', 'terminated']) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no event #${count} of ${kinds}`)), kWait);
    const check = () => {
      const seen = dc.events.filter((e) => kinds.includes(e.event));
      if (seen.length < count) return false;
      clearTimeout(timer);
      resolve(seen[count - 1]);
      return true;
    };
    if (!check()) dc.waiters.push(check);
  });
}

const stdout = (dc) =>
  dc.events
    .filter((e) => e.event === 'output' && e.body.category === 'stdout')
    .map((e) => e.body.output)
    .join('');

async function top(dc, threadId) {
  const frames = (await dc.stackTraceRequest({ threadId })).body.frames;
  return frames.map((f) => [f.name, f.line]);
}

async function close(dc) {
  await dc.disconnectRequest();
  dc.stopAdapter();
}

// Four tasks stop at one breakpoint and each stop is answered with `next`
// on its own thread, whatever the others do meanwhile: four steps end on
// the next line, each on the thread that took it. Run after run.
for (const backend of backends)
  test(`${backend}: four tasks stopped at one breakpoint each end their own step`, async (t) => {
    const w = workDir();
    for (let run = 0; run < 4; run++) {
      const dc = await launch(t, w, 'steps.zelk', backend);
      if (!dc) return;
      const file = w.program('steps.zelk');
      const set = await dc.setBreakpointsRequest({ source: { path: file }, breakpoints: [{ line: 2 }] });
      assert.deepEqual(set.body.breakpoints.map((b) => b.verified), [true]);
      await dc.continueRequest({ threadId: 0 });
      const stepped = new Set();
      const ended = new Set();
      for (let n = 1; ended.size < 4; n++) {
        const e = await nth(dc, n);
        assert.equal(e.event, 'stopped', `run ${run}: the program ended with ${ended.size} of 4 steps ended`);
        const { threadId, reason } = e.body;
        if (reason === 'breakpoint') {
          assert.ok(!stepped.has(threadId), `run ${run}: thread ${threadId} at the breakpoint twice`);
          assert.deepEqual((await top(dc, threadId))[0], ['arrive', 2]);
          stepped.add(threadId);
          await dc.nextRequest({ threadId });
        } else {
          assert.equal(reason, 'step', `run ${run}: thread ${threadId} stopped for ${reason}`);
          assert.ok(stepped.has(threadId) && !ended.has(threadId), `run ${run}: a step of thread ${threadId}`);
          assert.deepEqual((await top(dc, threadId))[0], ['arrive', 3]);
          ended.add(threadId);
          await dc.continueRequest({ threadId });
        }
      }
      assert.equal((await nth(dc, 9)).event, 'terminated');
      for (let i = 0; i < 100 && !stdout(dc).includes('104\n'); i++) await sleep(50);
      assert.equal(stdout(dc), '104\n');
      await close(dc);
    }
  });

// A step over a long call under way in one task while the editor pauses
// another: the step ends as a step on its line, the pause as a pause.
for (const backend of backends)
  test(`${backend}: a step ends while another task is paused`, async (t) => {
    const w = workDir();
    for (let run = 0; run < 3; run++) {
      const dc = await launch(t, w, 'spin.zelk', backend);
      if (!dc) return;
      const file = w.program('spin.zelk');
      // The spinner first, then the worker's loop: however slowly the
      // spinner's task starts, the worker cannot use up the stops meanwhile.
      await dc.setBreakpointsRequest({ source: { path: file }, breakpoints: [{ line: 5 }] });
      await dc.continueRequest({ threadId: 0 });
      let spinner = 0;
      let worker = 0;
      const seen = new Map(); // thread -> reason after the step and the pause
      for (let n = 1; seen.size < 2; n++) {
        assert.ok(n < 40, `run ${run}: no stop of ${worker && seen.has(worker) ? 'the paused task' : 'the step'}`);
        const e = await nth(dc, n);
        assert.equal(e.event, 'stopped');
        const { threadId, reason } = e.body;
        const [name, line] = (await top(dc, threadId))[0];
        if (worker) {
          // Each thread's first stop after the step and the pause; each goes
          // on, so that the other's stop is announced.
          if (!seen.has(threadId)) seen.set(threadId, [reason, name, line]);
          if (threadId === worker) await dc.setBreakpointsRequest({ source: { path: file }, breakpoints: [] });
          await dc.continueRequest({ threadId });
        } else if (name === 'spin') {
          spinner = threadId;
          await dc.setBreakpointsRequest({ source: { path: file }, breakpoints: [{ line: 21 }] });
          await dc.continueRequest({ threadId });
        } else {
          assert.deepEqual([reason, name, line], ['breakpoint', 'work', 21]);
          worker = threadId;
          await Promise.all([dc.nextRequest({ threadId }), dc.pauseRequest({ threadId: spinner })]);
        }
      }
      assert.deepEqual(seen.get(worker), ['step', 'work', 22], `run ${run}`);
      assert.equal(seen.get(spinner)[0], 'pause', `run ${run}`);
      await close(dc);
    }
  });

// A function breakpoint on a name stops in every function of that name;
// a name as one instance is written picks that one.
for (const backend of backends)
  test(`${backend}: a function breakpoint on a name stops in every overload and instance`, async (t) => {
    const w = workDir();
    const stopsFor = async (names) => {
      const dc = await launch(t, w, 'names.zelk', backend);
      if (!dc) return null;
      const set = await dc.setFunctionBreakpointsRequest({ breakpoints: names.map((name) => ({ name })) });
      assert.deepEqual(set.body.breakpoints.map((b) => b.verified), names.map(() => true));
      await dc.continueRequest({ threadId: 0 });
      const stops = [];
      for (let n = 1; ; n++) {
        const e = await nth(dc, n);
        if (e.event === 'terminated') break;
        assert.equal(e.body.reason, 'breakpoint');
        stops.push((await top(dc, e.body.threadId))[0]);
        await dc.continueRequest({ threadId: e.body.threadId });
      }
      await close(dc);
      return stops;
    };
    const every = await stopsFor(['Swap', 'add', 'twice']);
    if (!every) return;
    assert.deepEqual(every, [
      ['Cell<int>.Swap', 5],
      ['Cell<string>.Swap', 5],
      ['add', 10],
      ['add', 14],
      ['twice<int>', 18],
      ['twice<double>', 18],
    ]);
    assert.deepEqual(await stopsFor(['twice<int>', 'Cell<string>.Swap']), [
      ['Cell<string>.Swap', 5],
      ['twice<int>', 18],
    ]);
    assert.deepEqual(await stopsFor(['Cell<T>.Swap']), [
      ['Cell<int>.Swap', 5],
      ['Cell<string>.Swap', 5],
    ]);
  });

// A thread-local global shows the stopped thread's value, evaluates to it,
// and a data breakpoint on it stops when that thread writes it, not when
// another thread writes its own.
for (const backend of backends)
  test(`${backend}: a thread-local global is the stopped thread's, watched in that thread`, async (t) => {
    const w = workDir();
    const dc = await launch(t, w, 'tls.zelk', backend);
    if (!dc) return;
    const file = w.program('tls.zelk');
    await dc.setBreakpointsRequest({ source: { path: file }, breakpoints: [{ line: 16 }, { line: 8 }] });
    await dc.continueRequest({ threadId: 0 });
    const globalsAt = async (threadId) => {
      const frames = (await dc.stackTraceRequest({ threadId })).body.frames;
      const scopes = (await dc.scopesRequest({ frameId: frames[0].id })).body.scopes;
      const vars = (await dc.variablesRequest({ variablesReference: scopes[1].variablesReference })).body.variables;
      return Object.fromEntries(vars.map((v) => [v.name, v.value]));
    };
    const value = async (expression) => (await dc.evaluateRequest({ expression })).body.result;

    let e = await nth(dc, 1);
    assert.deepEqual((await top(dc, e.body.threadId))[0], ['Main', 16]);
    assert.deepEqual(await globalsAt(e.body.threadId), { g: '0', tl: '5' });
    assert.equal(await value('tl'), '5');
    await dc.continueRequest({ threadId: e.body.threadId });

    e = await nth(dc, 2);
    const task = e.body.threadId;
    assert.deepEqual((await top(dc, task))[0], ['bump', 8]);
    assert.deepEqual(await globalsAt(task), { g: '0', tl: '10' });
    assert.equal(await value('tl * 2'), '20');
    await dc.setBreakpointsRequest({ source: { path: file }, breakpoints: [] });
    const info = await dc.dataBreakpointInfoRequest({ name: 'tl' });
    assert.ok(info.body.dataBreakpoints.some((d) => d.dataId === 'gbl tl'));
    const set = await dc.setDataBreakpointsRequest({ breakpoints: [{ dataId: 'gbl tl' }] });
    assert.deepEqual(set.body.breakpoints.map((b) => b.verified), [true]);
    const watched = [];
    for (let n = 3; ; n++) {
      await dc.continueRequest({ threadId: task });
      e = await nth(dc, n);
      if (e.event === 'terminated') break;
      const [name, line] = (await top(dc, e.body.threadId))[0];
      watched.push([e.body.threadId === task, e.body.reason, e.body.description, name, line, await value('tl')]);
    }
    assert.deepEqual(watched, [
      [true, 'data breakpoint', 'watch de escrita em tl', 'bump', 9, '11'],
      [true, 'data breakpoint', 'watch de escrita em tl', 'bump', 11, '13'],
    ]);
    for (let i = 0; i < 100 && !stdout(dc).includes('\n'); i++) await sleep(50);
    assert.equal(stdout(dc), '19\n');
    await close(dc);
  });

// The adapter killed while the program runs, or while it is stopped: the
// program runs on to its end without stops, its output discarded, its file
// written and its exit status its own.
for (const backend of backends)
  for (const when of ['running', 'stopped'])
    test(`${backend}: a program outlives its killed adapter (${when})`, async (t) => {
      const w = workDir();
      const done = path.join(w.dir, `done-${backend}-${when}`);
      const s = new Session({ XDG_RUNTIME_DIR: w.runtimeDir, OUTLIVE_FILE: done }, [
        process.env.DAP_REAPER,
        dedez,
        '--dap',
      ]);
      t.after(() => s.child.kill('SIGKILL'));
      await s.request('initialize', {});
      try {
        await s.request('launch', { program: w.program('outlive.zelk'), backend });
      } catch (e) {
        if (/not available in this build/.test(e.message)) return t.skip('--debug builds are not available');
        throw e;
      }
      const exe = path.join(path.dirname(w.program('outlive.zelk')), 'outlive');
      const [program] = processesOf(exe);
      assert.ok(program > 0);
      if (when === 'stopped')
        await s.request('setBreakpoints', { source: { path: w.program('outlive.zelk') }, breakpoints: [{ line: 5 }] });
      await s.request('continue', {});
      if (when === 'stopped') await s.waitFor('stopped', 1);
      else await s.waitFor('output', s.named('output').length + 3); // it prints
      const adapter = Number(/started (\d+)/.exec(s.stderr)[1]);
      process.kill(adapter, 'SIGKILL');
      const late = sleep(kWait).then(() => 'late');
      assert.notEqual(await Promise.race([s.exited, late]), 'late', `the program is still there:\n${s.stderr}`);
      assert.match(s.stderr, new RegExp(`reaped ${adapter} signal 9\n`));
      assert.match(s.stderr, new RegExp(`reaped ${program} exit 3\n`), s.stderr);
      assert.equal(fs.readFileSync(done, 'utf8'), 'done');
    });

// The adapter ended by an interrupt (SIGTERM, SIGINT, SIGHUP) or by a
// crash (SIGABRT, SIGSEGV) while its program runs: the program, which runs
// until it is stopped, is killed as the adapter ends, so that none runs
// on unseen; the adapter ends with the interrupt's signal, or as its
// crash ends it (a sanitizer's report ends it in an abort or with status 1).
for (const backend of backends)
  test(`${backend}: a program ends with its adapter when the adapter is interrupted or crashes`, async (t) => {
    const w = workDir();
    const exe = path.join(path.dirname(w.program('loop.zelk')), 'loop');
    t.after(() => processesOf(exe).forEach((pid) => process.kill(pid, 'SIGKILL')));
    for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP', 'SIGABRT', 'SIGSEGV']) {
      const s = new Session({ XDG_RUNTIME_DIR: w.runtimeDir }, [process.env.DAP_REAPER, dedez, '--dap']);
      t.after(() => s.child.kill('SIGKILL'));
      await s.request('initialize', {});
      try {
        await s.request('launch', { program: w.program('loop.zelk'), backend });
      } catch (e) {
        if (/not available in this build/.test(e.message)) return t.skip('--debug builds are not available');
        throw e;
      }
      const [program] = processesOf(exe);
      assert.ok(program > 0);
      await s.request('continue', {});
      const adapter = Number(/started (\d+)/.exec(s.stderr)[1]);
      process.kill(adapter, signal);
      let timer;
      const late = new Promise((resolve) => (timer = setTimeout(() => resolve('late'), kWait)));
      const ended = await Promise.race([s.exited, late]);
      clearTimeout(timer);
      assert.notEqual(ended, 'late', `${signal}: the program is still there:\n${s.stderr}`);
      const number = os.constants.signals[signal];
      const crash = signal === 'SIGABRT' || signal === 'SIGSEGV';
      const end = crash ? '(signal|exit) \\d+' : `signal ${number}`;
      assert.match(s.stderr, new RegExp(`reaped ${adapter} ${end}\n`), signal);
      // The reaper ends once every process has: the program has gone, reaped
      // by the adapter, or by the reaper after the adapter's end.
      const reaped = new RegExp(`reaped ${program} (.*)\n`).exec(s.stderr);
      assert.ok(!reaped || reaped[1] === 'signal 9', `${signal}:\n${s.stderr}`);
    }
  });
