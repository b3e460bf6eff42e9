// Shared pieces of the debug-adapter tests: where dedez is, a private copy
// of the programs, a raw client that writes exact bytes to `dedez --dap`,
// and a session through the JSON-RPC client library that keeps every event.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { createMessageConnection, StreamMessageReader, StreamMessageWriter } = require('vscode-jsonrpc/node');

const dedez = process.env.DEDEZ || path.resolve(__dirname, '../../build/dedez');

// A fresh directory with the test programs, and another that stands for
// XDG_RUNTIME_DIR, so that the socket directory can be seen to go.
// They go when the test process ends (one listener for all of them), and
// with them every program built there that still runs: a test that failed
// half-way, its adapter killed, leaves none behind.
const madeDirs = [];
process.on('exit', () => {
  for (const dir of madeDirs) {
    for (const pid of processesUnder(dir)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // gone meanwhile
      }
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
function workDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-dap-test-'));
  madeDirs.push(dir);
  fs.cpSync(path.join(__dirname, 'programs'), path.join(dir, 'src'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'run'), { mode: 0o700 });
  return { dir, program: (name) => path.join(dir, 'src', name), runtimeDir: path.join(dir, 'run') };
}

function frame(body) {
  const bytes = Buffer.from(body, 'utf8');
  return Buffer.concat([Buffer.from(`Content-Length: ${bytes.length}\r\n\r\n`, 'ascii'), bytes]);
}

// Writes the bytes, closes standard input and collects every frame until
// the adapter exits.
function rawSession(bytes, timeoutMs = 60000) {
  return new Promise((resolve, reject) => {
    const child = spawn(dedez, ['--dap'], { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = Buffer.alloc(0);
    let err = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('dedez --dap did not end'));
    }, timeoutMs);
    child.stdout.on('data', (d) => (out = Buffer.concat([out, d])));
    child.stderr.on('data', (d) => (err += d));
    child.on('exit', (code) => {
      clearTimeout(timer);
      const frames = [];
      let rest = out;
      for (;;) {
        const sep = rest.indexOf('\r\n\r\n');
        if (sep < 0) break;
        const len = Number(/Content-Length: (\d+)/i.exec(rest.subarray(0, sep).toString())[1]);
        const body = rest.subarray(sep + 4, sep + 4 + len).toString('utf8');
        frames.push(body);
        rest = rest.subarray(sep + 4 + len);
      }
      resolve({ code, frames, err });
    });
    child.stdin.end(bytes);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// An editor's session: requests through the client library, events kept in
// arrival order, and a way to wait for the next event of a name.
class Session {
  // `command` runs the adapter (another program may start it in turn).
  constructor(env = {}, command = [dedez, '--dap']) {
    this.child = spawn(command[0], command.slice(1), {
      stdio: ['pipe', 'pipe', 'pipe'],
      env: { ...process.env, ...env },
    });
    this.stderr = '';
    this.child.stderr.on('data', (d) => (this.stderr += d));
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    this.connection = createMessageConnection(
      new StreamMessageReader(this.child.stdout),
      new StreamMessageWriter(this.child.stdin),
    );
    this.events = [];
    this.waiters = [];
    this.connection.onNotification((method, params) => {
      this.events.push({ method, params });
      this.waiters = this.waiters.filter((w) => !w());
    });
    this.connection.listen();
  }

  request(method, params = {}) {
    return this.connection.sendRequest(method, params);
  }

  // The error of a request that must fail: { code, message }.
  async failure(method, params = {}) {
    try {
      await this.request(method, params);
    } catch (e) {
      return { code: e.code, message: e.message };
    }
    throw new Error(`${method} succeeded`);
  }

  named(method) {
    return this.events.filter((e) => e.method === method).map((e) => e.params);
  }

  // Resolves with the count-th event of the name (1 = the first ever).
  waitFor(method, count = this.named(method).length + 1, timeoutMs = 30000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${method} event #${count}`)), timeoutMs);
      const check = () => {
        const all = this.named(method);
        if (all.length < count) return false;
        clearTimeout(timer);
        resolve(all[count - 1]);
        return true;
      };
      if (!check()) this.waiters.push(check);
    });
  }

  output() {
    return this.named('output').map((o) => o.output).join('');
  }

  // The program's standard output so far.
  stdout() {
    return this.named('output').filter((o) => o.category === 'stdout').map((o) => o.output).join('');
  }

  // The program's standard output once it ends with `end`: the pump may
  // trail the program's end.
  async stdoutEndingWith(end) {
    for (let i = 0; i < 100 && !this.stdout().endsWith(end); i++) await sleep(50);
    return this.stdout();
  }

  async close() {
    await this.request('disconnect');
    const end = await this.exited;
    this.connection.dispose();
    return end;
  }
}

// Processes whose executable passes `wanted`, by pid.
function processesWhere(wanted) {
  const pids = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (wanted(fs.readlinkSync(`/proc/${name}/exe`))) pids.push(Number(name));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}

// Processes whose executable is `exe`, by pid.
const processesOf = (exe) => processesWhere((e) => e === exe);

// Processes whose executable lies under `dir`.
const processesUnder = (dir) => processesWhere((e) => e.startsWith(dir + path.sep));

module.exports = { dedez, workDir, frame, rawSession, Session, sleep, processesOf };
