// The envelope bridge between an editor's debug client and `dedez --dap`:
// the client's messages ({seq, type: "request", command, arguments}) become
// JSON-RPC requests ({jsonrpc, id, method, params}); the adapter's answers
// become responses for the request they name, and its notifications
// events. Both sides are framed by Content-Length. Started by the client as
// its debug adapter: `node bridge.cjs`, with `dedez` from DEDEZ.
'use strict';

const { spawn } = require('node:child_process');
const { dedez } = require('./harness.cjs');

const adapter = spawn(dedez, ['--dap'], { stdio: ['pipe', 'pipe', 'inherit'] });

// Calls `each` with every framed body that arrives on `stream`.
function readFrames(stream, each) {
  let rest = Buffer.alloc(0);
  stream.on('data', (chunk) => {
    rest = Buffer.concat([rest, chunk]);
    for (;;) {
      const sep = rest.indexOf('\r\n\r\n');
      if (sep < 0) return;
      const length = Number(/Content-Length: *(\d+)/i.exec(rest.subarray(0, sep).toString('ascii'))[1]);
      if (rest.length < sep + 4 + length) return;
      each(JSON.parse(rest.subarray(sep + 4, sep + 4 + length).toString('utf8')));
      rest = rest.subarray(sep + 4 + length);
    }
  });
}

function write(stream, message) {
  const body = Buffer.from(JSON.stringify(message), 'utf8');
  stream.write(Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`, 'ascii'), body]));
}

let seq = 1;
const commands = new Map(); // request id -> its command

readFrames(process.stdin, (m) => {
  if (m.type !== 'request') return;
  commands.set(m.seq, m.command);
  write(adapter.stdin, { jsonrpc: '2.0', id: m.seq, method: m.command, params: m.arguments ?? {} });
});

readFrames(adapter.stdout, (m) => {
  if (m.method !== undefined) {
    write(process.stdout, { seq: seq++, type: 'event', event: m.method, body: m.params });
    return;
  }
  const command = commands.get(m.id) ?? '';
  commands.delete(m.id);
  const response = { seq: seq++, type: 'response', request_seq: m.id, command, success: !m.error };
  if (m.error) response.message = m.error.message;
  else response.body = m.result;
  write(process.stdout, response);
});

// The client's end ends the adapter's input; the adapter's end ends the bridge.
process.stdin.on('end', () => adapter.stdin.end());
adapter.on('exit', (code, signal) => process.exit(signal ? 1 : code ?? 1));
