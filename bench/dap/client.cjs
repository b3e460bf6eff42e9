// One debugging session through `dedez --dap`, with no library: launch the
// program, one conditional breakpoint, continue, and wait for "terminated".
// Usage: node client.cjs DEDEZ PROGRAM EDITOR_LINE CONDITION
'use strict';

const { spawn } = require('node:child_process');

const [dedez, program, line, condition] = process.argv.slice(2);
const child = spawn(dedez, ['--dap'], { stdio: ['pipe', 'pipe', 'inherit'] });
let nextId = 1;
const pending = new Map();
let buffer = Buffer.alloc(0);

function send(method, params) {
  const id = nextId++;
  const body = Buffer.from(JSON.stringify({ jsonrpc: '2.0', id, method, params }));
  child.stdin.write(Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body]));
  return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
}

let terminated;
const ended = new Promise((r) => (terminated = r));
child.stdout.on('data', (d) => {
  buffer = Buffer.concat([buffer, d]);
  for (;;) {
    const sep = buffer.indexOf('\r\n\r\n');
    if (sep < 0) return;
    const len = Number(/Content-Length: (\d+)/i.exec(buffer.subarray(0, sep).toString())[1]);
    if (buffer.length < sep + 4 + len) return;
    const msg = JSON.parse(buffer.subarray(sep + 4, sep + 4 + len).toString());
    buffer = buffer.subarray(sep + 4 + len);
    if (msg.method === 'terminated') terminated();
    if (msg.method === 'stopped') throw new Error(`unexpected stop: ${JSON.stringify(msg.params)}`);
    const p = msg.id !== undefined && pending.get(msg.id);
    if (p) (msg.error ? p.reject(new Error(msg.error.message)) : p.resolve(msg.result));
  }
});

(async () => {
  await send('initialize', {});
  await send('launch', { program });
  await send('setBreakpoints', { source: { path: program }, breakpoints: [{ line: Number(line), condition }] });
  await send('configurationDone', {});
  await send('continue', {});
  await ended;
  await send('disconnect', {});
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
