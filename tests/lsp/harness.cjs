// Shared pieces of the language-server tests: where dedez is, a temporary
// project directory, and a raw client that writes exact bytes to
// `dedez --lsp` and reads back its frames and its standard-error lines.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const dedez = process.env.DEDEZ || path.resolve(__dirname, '../../build/dedez');

// A fresh directory whose name holds a blank and an accent, so that URIs
// carry percent escapes; removed when the process ends.
function projectDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk lsp é-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function writeFile(dir, name, text) {
  const p = path.join(dir, name);
  fs.writeFileSync(p, text);
  return { path: p, uri: pathToFileURL(p).href };
}

function frame(body) {
  const bytes = Buffer.from(body, 'utf8');
  return Buffer.concat([Buffer.from(`Content-Length: ${bytes.length}\r\n\r\n`, 'ascii'), bytes]);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The server as a byte pipe: `frames` are the parsed bodies received so
// far, `bodies` their exact text, `errLines` the standard-error lines.
class RawServer {
  constructor() {
    this.child = spawn(dedez, ['--lsp'], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stdin.on('error', () => {});
    this.out = Buffer.alloc(0);
    this.bodies = [];
    this.frames = [];
    this.err = '';
    this.waiters = [];
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    this.child.stdout.on('data', (d) => {
      this.out = Buffer.concat([this.out, d]);
      this.parse();
    });
    this.child.stderr.on('data', (d) => {
      this.err += d.toString('utf8');
      this.wake();
    });
  }

  get errLines() {
    return this.err.split('\n').filter((l) => l.length > 0);
  }

  parse() {
    for (;;) {
      const end = this.out.indexOf('\r\n\r\n');
      if (end < 0) return;
      const m = /^Content-Length: (\d+)$/.exec(this.out.subarray(0, end).toString('ascii'));
      if (!m) throw new Error('bad header from server: ' + this.out.subarray(0, end).toString());
      const n = Number(m[1]);
      if (this.out.length < end + 4 + n) return;
      const body = this.out.subarray(end + 4, end + 4 + n).toString('utf8');
      this.out = this.out.subarray(end + 4 + n);
      this.bodies.push(body);
      this.frames.push(JSON.parse(body));
      this.wake();
    }
  }

  wake() {
    for (const w of this.waiters.splice(0)) w();
  }

  write(bytes) {
    this.child.stdin.write(typeof bytes === 'string' ? Buffer.from(bytes, 'utf8') : bytes);
  }

  send(message) {
    this.write(frame(JSON.stringify(message)));
  }

  // Resolves with the first frame (from index `from` on) that passes the test.
  async waitFrame(test, from = 0, ms = 30000) {
    const deadline = Date.now() + ms;
    for (;;) {
      for (let i = from; i < this.frames.length; i++) if (test(this.frames[i])) return { frame: this.frames[i], index: i };
      if (Date.now() > deadline) throw new Error('no such frame; got ' + JSON.stringify(this.frames));
      await new Promise((r) => {
        this.waiters.push(r);
        setTimeout(r, 200);
      });
    }
  }

  async request(id, method, params, from = this.frames.length) {
    this.send({ jsonrpc: '2.0', id, method, params });
    return (await this.waitFrame((f) => f.id === id && !('method' in f), from)).frame;
  }

  async waitErr(test, ms = 30000) {
    const deadline = Date.now() + ms;
    while (!this.errLines.some(test)) {
      if (Date.now() > deadline) throw new Error('no such stderr line; got ' + JSON.stringify(this.errLines));
      await sleep(20);
    }
  }

  async exit() {
    this.send({ jsonrpc: '2.0', method: 'exit' });
    return this.exited;
  }
}

const open = (uri, text) => ({
  jsonrpc: '2.0',
  method: 'textDocument/didOpen',
  params: { textDocument: { uri, languageId: 'zelk', version: 1, text } },
});
const change = (uri, text) => ({
  jsonrpc: '2.0',
  method: 'textDocument/didChange',
  params: { textDocument: { uri, version: 2 }, contentChanges: [{ text }] },
});

// Sends the notification, then a request with the id, and returns the
// publications that came before the request's answer.
async function publications(s, message, id) {
  const from = s.frames.length;
  s.send(message);
  s.send({ jsonrpc: '2.0', id, method: 'shutdown' });
  const { index } = await s.waitFrame((f) => f.id === id && !('method' in f), from);
  return s.frames.slice(from, index).filter((f) => f.method === 'textDocument/publishDiagnostics');
}

module.exports = { dedez, projectDir, writeFile, frame, sleep, RawServer, open, change, publications };
