// Runs a WebAssembly module of dedez under node: the print functions write
// to standard output, malloc and calloc take blocks from a bump pointer in
// the module's memory, zelk_panic reports as the runtime does. Prints what
// main returned as "main returned N" on standard error; any other import the
// module asks for stops the run.
'use strict';
const fs = require('fs');

const bytes = fs.readFileSync(process.argv[2]);
const wasmModule = new WebAssembly.Module(bytes);
let memory = null;
let heap = 0;
const out = [];

function cString(p) {
  const m = new Uint8Array(memory.buffer);
  let end = p;
  while (m[end] !== 0) end++;
  return Buffer.from(m.subarray(p, end)).toString('utf8');
}
function alloc(size) {
  const n = Number(size);
  heap = (heap + 7) & ~7;
  const p = heap;
  heap += n;
  const need = heap - memory.buffer.byteLength;
  if (need > 0) memory.grow(Math.ceil(need / 65536));
  new Uint8Array(memory.buffer).fill(0, p, p + n);
  return p;
}
function formatFloat(d) {
  if (Number.isInteger(d)) return d.toFixed(1);
  return String(d);
}
const known = {
  zelk_print_int: (v) => out.push(BigInt.asIntN(64, v).toString()),
  zelk_print_uint: (v) => out.push(BigInt.asUintN(64, v).toString()),
  zelk_print_bool: (v) => out.push(v ? 'true' : 'false'),
  zelk_print_char: (v) => out.push(String.fromCodePoint(Number(v))),
  zelk_print_float: (d) => out.push(formatFloat(d)),
  zelk_print_string: (p) => out.push(cString(p)),
  zelk_panic: (p) => {
    process.stdout.write(out.join(''));
    out.length = 0;
    process.stderr.write('zelk: panic: ' + cString(p) + '\n');
  },
  malloc: (n) => alloc(n),
  calloc: (k, n) => alloc(BigInt(k) * BigInt(n)),
};
const env = {};
for (const imp of WebAssembly.Module.imports(wasmModule)) {
  if (imp.kind !== 'function') continue;
  env[imp.name] = known[imp.name] || (() => {
    throw new Error('import not provided: ' + imp.name);
  });
}
const instance = new WebAssembly.Instance(wasmModule, { env });
memory = instance.exports.memory;
heap = instance.exports.__heap_base ? instance.exports.__heap_base.value : memory.buffer.byteLength;
const status = instance.exports.main();
process.stdout.write(out.join(''));
process.stderr.write('main returned ' + status + '\n');
