#!/bin/sh
# scenario.sh DEDEZ REPO CASE [BUILD]
# One end-to-end case of the driver, run in a fresh directory: compiles,
# links and runs programs as a user would, and checks the messages, the exit
# status and the files left behind. Sources come from REPO's examples/ and
# tests/cli/inputs/; BUILD is the build directory DEDEZ comes from.
dedez=$1 repo=$2 case=$3 build=$4
inputs=$repo/tests/cli/inputs
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
mkdir work && cd work || exit 1
failed=0

fail() { echo "$case: $*"; failed=1; }
# dz ARGS...: runs dedez; standard output and error land beside the work
# directory, the exit status in rc.
dz() { "$dedez" "$@" >../out 2>../err; rc=$?; }
status_is() { [ "$rc" -eq "$1" ] || fail "exit status $rc, expected $1"; }
same() { # same WHAT FILE LINE...: FILE holds exactly the lines
  what=$1 file=$2; shift 2
  if [ $# -eq 0 ]; then : >../want; else printf '%s\n' "$@" >../want; fi
  cmp -s ../want "$file" || { fail "$what differs:"; diff ../want "$file"; }
}
out_is() { same "standard output" ../out "$@"; }
err_is() { same "standard error" ../err "$@"; }
# files_are FILE...: the work directory holds exactly these files.
files_are() {
  printf '%s\n' "$@" | sort >../want_files
  find . -type f | sed 's|^\./||' | sort >../files
  cmp -s ../want_files ../files || { fail "files differ:"; diff ../want_files ../files; }
}
hello() { mkdir -p examples && cp "$repo/examples/hello.zelk" examples/; }
# memory_is KIND: p.wasm's memory has 32-bit or 64-bit addresses, as the
# flag of its limits in the memory section says (memory32, memory64).
memory_is() {
  node -e 'const b = require("fs").readFileSync("p.wasm");
    let i = 8;
    const leb = () => { let r = 0, s = 0, x; do { x = b[i++]; r |= (x & 127) << s; s += 7; } while (x & 128); return r; };
    while (i < b.length) {
      const id = b[i++], size = leb();
      if (id === 5) { leb(); console.log(b[i] & 4 ? "memory64" : "memory32"); break; }
      i += size;
    }' >../memory
  same "module memory" ../memory "$1"
}
# A runtime source that cannot be compiled without gcc, found through
# ZELK_EXE_DIR before the repository's own.
fake_runtime() { mkdir -p rt && echo 'int zelk_unused;' >rt/runtime.c; }

case $case in
hello_default)
  hello
  dz examples/hello.zelk
  status_is 0
  out_is "dedez: executable generated at 'hello'"
  err_is
  files_are examples/hello.zelk hello
  [ "$(./hello)" = "Hello from ZE-LK!" ] || fail "./hello printed '$(./hello)'"
  ;;
keep_asm)
  hello
  dz examples/hello.zelk --keep-asm
  status_is 0
  out_is "dedez: assembly generated at 'hello.s'" "dedez: executable generated at 'hello'"
  files_are examples/hello.zelk hello hello.s
  ;;
no_link)
  hello
  dz examples/hello.zelk --no-link
  status_is 0
  out_is "dedez: assembly generated at 'hello.s'"
  err_is
  files_are examples/hello.zelk hello.s
  ;;
x64_backend_names)
  # x64, and no name, select the x64 generator.
  hello
  for name in x64 ""; do
    dz examples/hello.zelk --backend "$name" --no-link
    status_is 0
    out_is "dedez: assembly generated at 'hello.s'"
    files_are examples/hello.zelk hello.s
  done
  ;;
unknown_backend)
  # A back-end name that selects none is refused before anything is
  # compiled, with the names that do; so is one that a package names.
  hello
  for extra in "" "--target wasm32-unknown-unknown" "--no-link"; do
    dz examples/hello.zelk --backend foo $extra
    status_is 1
    out_is
    err_is "dedez: unknown back end 'foo' (valid: x64, llvm, ir, auto)"
  done
  mkdir pkg
  printf 'name = "p"\nversion = "1.0.0"\nentry = "main.zelk"\nsources = ["main.zelk"]\nbackend = "llvm2"\n' \
    >pkg/zelk.pkg.toml
  cp examples/hello.zelk pkg/main.zelk
  dz --package pkg
  status_is 1
  err_is "dedez: unknown back end 'llvm2' (valid: x64, llvm, ir, auto)"
  files_are examples/hello.zelk pkg/zelk.pkg.toml pkg/main.zelk
  ;;
concurrent_builds)
  # Builds of one source started together, each to its own output, leave
  # what each leaves when it runs alone: on both back ends, with and
  # without --debug, --keep-asm and the incremental cache (whose record
  # the two incremental builds share). Every message names a file that is
  # there afterwards, and no temporary stays.
  hello
  configs="plain twin debug keep inc incdebug llvm0 llvm2"
  flags() {
    case $1 in
      debug) echo --debug ;;
      keep) echo --keep-asm ;;
      inc) echo --incremental ;;
      incdebug) echo --incremental --debug ;;
      llvm0) echo --backend llvm -O0 ;;
      llvm2) echo --backend llvm -O2 ;;
    esac
  }
  mkdir ../alone
  for c in $configs; do
    "$dedez" examples/hello.zelk $(flags $c) -o $c >/dev/null 2>../err || fail "$c alone: $(cat ../err)"
    cp $c ../alone/$c
  done
  for round in 1 2 3 4; do
    pids=""
    for c in $configs; do
      "$dedez" examples/hello.zelk $(flags $c) -o $c >../out.$c 2>../err.$c &
      pids="$pids $!"
    done
    for pid in $pids; do wait $pid || fail "round $round: a build failed"; done
    for c in $configs; do
      cmp -s ../alone/$c $c || fail "round $round: $c is not what it is built alone: $(cat ../err.$c)"
      for f in $(sed -n "s/.* generated at '\([^']*\)'.*/\1/p" ../out.$c); do
        [ -e "$f" ] || fail "round $round: $c names '$f', which is not there"
      done
    done
  done
  files_are examples/hello.zelk $configs hello.s build/cache/hello.json
  ;;
empty_source)
  # An empty file is an empty program: it has no Main.
  : >empty.zelk
  dz empty.zelk
  status_is 1
  out_is
  err_is "empty.zelk: semantic error: no entry point 'Main' found (the file appears to be a library/module, not a program)" "" ""
  dz empty.zelk --dump-hir
  status_is 0
  out_is ""
  files_are empty.zelk
  ;;
not_a_source)
  # A directory or a device is no source, whatever would be written.
  mkdir dir.zelk
  for source in dir.zelk /dev/null; do
    dz "$source"
    status_is 1
    out_is
    err_is "dedez: '$source' is not a readable source file (a directory or a device)"
  done
  dz --language ptbr dir.zelk
  err_is "dedez: 'dir.zelk' não é um arquivo fonte legível (é um diretório ou um dispositivo)"
  dz missing.zelk
  status_is 1
  err_is "dedez: could not read file 'missing.zelk'"
  [ -z "$(find . -type f)" ] || fail "files written: $(find . -type f)"
  ;;
run)
  hello
  dz examples/hello.zelk --run
  status_is 0
  out_is "dedez: executable generated at 'hello'" "dedez: executing 'hello'..." "Hello from ZE-LK!"
  err_is
  files_are examples/hello.zelk hello
  ;;
run_status)
  cp "$inputs/exit_status.zelk" "$inputs/killed.zelk" .
  dz exit_status.zelk --run
  status_is 5
  out_is "dedez: executable generated at 'exit_status'" "dedez: executing 'exit_status'..." "leaving"
  dz killed.zelk --run
  status_is 137
  out_is "dedez: executable generated at 'killed'" "dedez: executing 'killed'..." "raising"
  ;;
imports)
  cp "$inputs/prints_answer.zelk" "$inputs/greeting.zelk" .
  dz --run prints_answer.zelk -o app
  status_is 0
  out_is "dedez: executable generated at 'app'" "dedez: executing 'app'..." "42"
  files_are prints_answer.zelk greeting.zelk app
  ;;
output_directory)
  hello
  mkdir out
  dz examples/hello.zelk -o out/app
  status_is 0
  out_is "dedez: executable generated at 'out/app'"
  files_are examples/hello.zelk out/app
  dz examples/hello.zelk -o missing/app
  status_is 1
  out_is
  err_is "dedez: could not write 'missing/hello.tmp.s'"
  ;;
syntax_error)
  cp "$inputs/syntax_error.zelk" .
  dz syntax_error.zelk --run
  status_is 1
  out_is
  files_are syntax_error.zelk
  ;;
foreign_assembly_kept)
  cp "$inputs/syntax_error.zelk" .
  echo '# written by hand' >syntax_error.zelk.tmp.s
  dz syntax_error.zelk
  status_is 1
  files_are syntax_error.zelk syntax_error.zelk.tmp.s
  [ "$(cat syntax_error.zelk.tmp.s)" = "# written by hand" ] || fail "the hand-written assembly changed"
  ;;
source_without_extension)
  hello
  cp examples/hello.zelk prog
  dz prog
  status_is 1
  out_is
  err_is "dedez: output 'prog' is the source file 'prog'; name another with -o"
  cmp -s prog examples/hello.zelk || fail "prog changed"
  dz examples/hello.zelk -o examples/hello.zelk
  status_is 1
  err_is "dedez: output 'examples/hello.zelk' is the source file 'examples/hello.zelk'; name another with -o"
  files_are examples/hello.zelk prog
  cmp -s prog examples/hello.zelk || fail "examples/hello.zelk changed"
  ;;
incremental)
  printf 'import part;\n\nvoid Main() {\n    println(word());\n}\n' >app.zelk
  printf 'module part;\n\nstring word() { return "first"; }\n' >part.zelk
  hit="dedez: incremental: cache hit (hash $(sha256sum app.zelk | cut -c1-12)...), skipping compilation"
  built() { out_is "dedez: executable generated at 'app'" "dedez: executing 'app'..." "$1"; }
  dz --incremental --run app.zelk
  status_is 0; built first
  dz --incremental --run app.zelk
  status_is 0; out_is "$hit" "dedez: executing 'app'..." "first"
  printf 'module part;\n\nstring word() { return "second"; }\n' >part.zelk
  dz --incremental --run app.zelk
  status_is 0; built second
  dz --incremental app.zelk
  status_is 0; out_is "$hit"
  dz --incremental --run app.zelk --gcc "$(command -v gcc)"
  status_is 0; built second
  dz --incremental --no-link app.zelk
  status_is 0; out_is "dedez: assembly generated at 'app.s'"
  files_are app.zelk part.zelk app app.s build/cache/app.json
  ;;
no_gcc)
  hello
  fake_runtime
  env PATH=/nonexistent ZELK_EXE_DIR=rt "$dedez" examples/hello.zelk >../out 2>../err; rc=$?
  status_is 127
  out_is
  err_is "dedez: warning: failed to precompile rt/runtime.o; linking directly with runtime.c" \
         "dedez: failed to assemble/link (gcc returned 127)"
  files_are examples/hello.zelk rt/runtime.c
  ;;
gcc_cannot_start)
  hello
  fake_runtime
  echo 'not a program' >notes.txt
  export ZELK_EXE_DIR=rt
  dz examples/hello.zelk --gcc notes.txt
  status_is 127
  out_is
  err_is "dedez: warning: failed to precompile rt/runtime.o; linking directly with runtime.c" \
         "dedez: failed to assemble/link (gcc returned 127)"
  files_are examples/hello.zelk notes.txt rt/runtime.c
  ;;
library_name_refused)
  cp "$inputs/bad_library.zelk" .
  dz bad_library.zelk
  status_is 1
  out_is
  err_is "bad_library.zelk:2: semantic error: native library name 'x y' refused: only letters, digits and '_', '.', '+', '-' may name a library" \
         'extern "x y" int foo();' '^' ''
  files_are bad_library.zelk
  ;;
unsupported_leaves_nothing)
  hello
  dz examples/hello.zelk --backend ir --target x86_64-linux-gnu
  status_is 1
  out_is
  err_is "dedez: --target exige --backend llvm (o backend x64 emite assembly nativo do host)"
  files_are examples/hello.zelk
  ;;
huge_source)
  # A sparse file: nothing is written to the disk. Only its first piece is
  # read: it is refused at its first byte, quickly and without an abort.
  truncate -s 1200M s.zelk
  start=$(date +%s)
  dz s.zelk
  took=$(( $(date +%s) - start ))
  status_is 1
  out_is
  err_is "s.zelk:1:1: erro: caractere inesperado '\\x00'" \
    "$(printf '\\x00%.0s' $(seq 25))..." "^" ""
  # A second or two in a plain build; the sanitizers check every byte.
  [ "$took" -le 90 ] || fail "took $took s"
  ;;
too_large_source)
  # Refused from its size alone: nothing of it is read but the quoted part.
  truncate -s 2G s.zelk
  start=$(date +%s)
  dz --incremental s.zelk
  took=$(( $(date +%s) - start ))
  status_is 1
  out_is
  err_is "s.zelk:1:1: erro: arquivo fonte grande demais (limite de 2 GiB)" \
    "$(printf '\\x00%.0s' $(seq 25))..." "^" ""
  [ "$took" -le 5 ] || fail "took $took s"
  ;;
out_of_memory)
  # A source whose tokens need more memory than the process may have: one
  # line and status 1, never an abort. Only a build without the address
  # sanitizer can be limited so (its allocator ends the process on a failed
  # allocation, and it cannot run under an address-space limit).
  if grep -q __asan_init "$dedez"; then
    echo "skipped: $dedez is built with the address sanitizer"
    exit 77
  fi
  yes 'int a = 1;' | head -c 20000000 >big.zelk
  (ulimit -v 200000; "$dedez" big.zelk >../out 2>../err); rc=$?
  status_is 1
  out_is
  err_is "dedez: out of memory compiling 'big.zelk' (the program is too large for this machine)"
  ;;
nul_byte)
  printf 'int a = 1;\0' >n.zelk
  dz n.zelk
  status_is 1
  out_is
  err_is "n.zelk:1:11: erro: caractere inesperado '\\x00'" 'int a = 1;\x00' "          ^" ""
  # Inside a string, a character or a comment it is refused at its place,
  # never cut off silently.
  printf 'void Main() {\n    println("ab\0cd");\n}\n' >n.zelk
  dz n.zelk --run
  status_is 1
  out_is
  err_is "n.zelk:2:16: erro: caractere inesperado '\\x00'" '    println("ab\x00cd");' "               ^" ""
  # The escape \0 would cut the string as well.
  printf 'void Main() {\n    println("ab\\0cd");\n}\n' >n.zelk
  dz n.zelk
  status_is 1
  err_is 'n.zelk:2:16: erro: escape \0 não é aceito em string (a string terminaria nele)' '    println("ab\0cd");' \
    "               ^" ""
  printf "void Main() {\n    char c = '\0';\n}\n" >n.zelk
  dz n.zelk
  status_is 1
  err_is "n.zelk:2:15: erro: caractere inesperado '\\x00'" "    char c = '\\x00';" "              ^" ""
  printf 'void Main() { // \0\n}\n' >n.zelk
  dz n.zelk
  status_is 1
  err_is "n.zelk:1:18: erro: caractere inesperado '\\x00'" 'void Main() { // \x00' "                 ^" ""
  files_are n.zelk
  ;;
binary_file)
  # Whatever the error, no control byte and no broken UTF-8 reach the
  # terminal.
  dz /bin/ls
  status_is 1
  out_is
  if LC_ALL=C grep -q "$(printf '[\001-\010\013-\037\177]')" ../err || ! iconv -f UTF-8 -t UTF-8 ../err >/dev/null 2>&1; then
    fail "raw bytes on standard error:"; od -c ../err | head -20
  fi
  ;;
long_line)
  # An error on a 50 MB line quotes about 200 columns around the caret.
  { printf 'int Main() {\n    int a = 1'; head -c 50000000 /dev/zero | tr '\0' ' '; printf 'x;\n}\n'; } >l.zelk
  dz l.zelk
  status_is 1
  out_is
  [ "$(wc -c <../err)" -lt 2000 ] || fail "$(wc -c <../err) bytes on standard error"
  sed -n 2p ../err | grep -q '^\.\.\. *x;$' || fail "quoted line: $(sed -n 2p ../err | head -c 300)"
  ;;
stack_overflow)
  # Running off the stack says so before the crash line, on either back end,
  # on the main thread and in a task.
  ulimit -c 0
  cp "$inputs/deep_recursion.zelk" .
  for backend in x64 llvm; do
    dz deep_recursion.zelk --backend $backend -o deep
    status_is 0
    for where in main task; do
      (./deep $where >../out 2>../err) 2>/dev/null # the shell's own word on the signal stays out
      rc=$?
      [ $rc -eq 139 ] || fail "$backend, $where: exit status $rc, expected 139"
      [ "$(head -n 1 ../err)" = "zelk: estouro de pilha (recursão profunda demais)" ] || fail "$backend, $where: first line"
      sed -n 2p ../err | grep -q '^\[CRASH\] code=0xb ' || fail "$backend, $where: no crash line"
      [ "$(wc -l <../err)" -eq 2 ] || { fail "$backend, $where: standard error:"; cat ../err; }
    done
  done
  ;;
wide_frames)
  # A frame of 200 arrays of 56 kB, more than the 8 MB stack holds, says it
  # ran off the stack on every x64 path, on the main thread and in a task.
  ulimit -c 0
  ulimit -s 8192
  awk 'BEGIN {
    print "int wide(int n) {"
    for (i = 0; i < 200; i++) printf "    int[7000] a%d;\n    a%d[n] = %d;\n", i, i, i
    print "    return a0[n] + a199[n];"
    print "}"
    print "void Main() {"
    print "    list<string> a = args();"
    print "    if (a.Length > 1 && a[1] == \"task\") {"
    print "        task<int> t = spawn { return wide(3); };"
    print "        println(await t);"
    print "    } else {"
    print "        println(wide(3));"
    print "    }"
    print "}"
  }' >wide.zelk
  for flags in "" --debug ast; do
    if [ "$flags" = ast ]; then
      ZELK_X64_AST=1 "$dedez" wide.zelk -o wide >../out 2>../err; rc=$?
    else
      dz wide.zelk $flags -o wide
    fi
    status_is 0
    for where in main task; do
      (./wide $where >../out 2>../err) 2>/dev/null
      rc=$?
      [ $rc -eq 139 ] || fail "${flags:-x64}, $where: exit status $rc, expected 139"
      [ "$(head -n 1 ../err)" = "zelk: estouro de pilha (recursão profunda demais)" ] ||
        fail "${flags:-x64}, $where: first line: $(head -n 1 ../err)"
    done
  done
  ;;
llvm_run)
  hello
  dz examples/hello.zelk --backend llvm -O2 --run
  status_is 0
  out_is "dedez: executable generated at 'hello'" "dedez: executing 'hello'..." "Hello from ZE-LK!"
  err_is
  files_are examples/hello.zelk hello
  cp "$inputs/exit_status.zelk" .
  dz exit_status.zelk --backend llvm --run
  status_is 5
  ;;
llvm_ir)
  hello
  dz examples/hello.zelk --backend ir
  status_is 0
  out_is "dedez: LLVM IR generated at './hello.ll'"
  err_is
  files_are examples/hello.zelk hello.ll
  grep -q '^target triple = "x86_64-.*linux' hello.ll || fail "hello.ll is not for this host: $(grep triple hello.ll)"
  grep -q "^; ModuleID = 'examples/hello.zelk'" hello.ll || fail "hello.ll is not named for its program: $(head -1 hello.ll)"
  # LLVM's own tools turn the file into a program that links with the
  # runtime and runs as dedez's own build does.
  if command -v llc-19 >/dev/null; then
    dz examples/hello.zelk -o built
    status_is 0
    llc-19 -filetype=obj hello.ll -o hello.o || fail "llc-19 refused hello.ll"
    gcc -no-pie hello.o "$repo/src/runtime/main.o" -lpthread -lm -lz -ldl -o by-llc || fail "the link failed"
    [ "$(./by-llc)" = "Hello from ZE-LK!" ] || fail "./by-llc printed '$(./by-llc)'"
  fi
  ;;
llvm_auto)
  # The kept object names the level auto chose.
  hello
  dz examples/hello.zelk --backend auto --no-link
  status_is 0
  out_is "dedez: object file generated via LLVM API at './hello.tmp.o' (-O2)"
  dz examples/hello.zelk --backend auto -O1 --no-link
  status_is 0
  out_is "dedez: object file generated via LLVM API at './hello.tmp.o' (-O1)"
  rm hello.tmp.o
  dz examples/hello.zelk --backend auto
  status_is 0
  out_is "dedez: executable generated at 'hello'"
  files_are examples/hello.zelk hello
  [ "$(./hello)" = "Hello from ZE-LK!" ] || fail "./hello printed '$(./hello)'"
  ;;
llvm_no_link)
  hello
  dz examples/hello.zelk --backend llvm --no-link
  status_is 0
  out_is "dedez: object file generated via LLVM API at './hello.tmp.o' (-O0)"
  files_are examples/hello.zelk hello.tmp.o
  ;;
llvm_missing_directory)
  hello
  dz examples/hello.zelk --backend llvm -O2 -o missing/app
  status_is 1
  out_is
  grep -q "^dedez: backend LLVM: ." ../err || fail "standard error: $(cat ../err)"
  files_are examples/hello.zelk
  ;;
llvm_library_missing)
  # Without the LLVM library an LLVM build fails with one line; x64 builds
  # and dumps never open it.
  hello
  ZELK_LLVM_LIBRARY=/nonexistent/libLLVM.so dz examples/hello.zelk --backend llvm -O2
  status_is 1
  out_is
  [ "$(wc -l <../err)" -eq 1 ] || fail "standard error: $(cat ../err)"
  grep -q "^dedez: backend LLVM: cannot load the LLVM 19 library (/nonexistent/libLLVM.so: " ../err ||
    fail "standard error: $(cat ../err)"
  files_are examples/hello.zelk
  ZELK_LLVM_LIBRARY=/nonexistent/libLLVM.so dz examples/hello.zelk --run
  status_is 0
  [ "$(tail -n 1 ../out)" = "Hello from ZE-LK!" ] || fail "standard output: $(cat ../out)"
  ZELK_LLVM_LIBRARY=/nonexistent/libLLVM.so dz examples/hello.zelk --dump-hir
  status_is 0
  ;;
llvm_loaded_on_use)
  # The loader's trace names libLLVM only for a build that goes through it.
  hello
  LD_DEBUG=files dz examples/hello.zelk --dump-hir
  status_is 0
  ! grep -q "libLLVM" ../err || fail "a dump loaded libLLVM"
  LD_DEBUG=files dz examples/hello.zelk --no-link
  status_is 0
  ! grep -q "libLLVM" ../err || fail "an x64 build loaded libLLVM"
  LD_DEBUG=files dz examples/hello.zelk --backend llvm --no-link
  status_is 0
  grep -q "libLLVM" ../err || fail "an LLVM build did not load libLLVM"
  ;;
llvm_computed_array_global)
  # Once refused: a fixed-array global with a computed element.
  printf 'int f() { return 3; }\nint[2] g = {f(), 1};\n\nvoid Main() {\n    println(g[0]);\n}\n' >globals.zelk
  dz globals.zelk --backend llvm
  status_is 0
  err_is
  files_are globals.zelk globals
  [ "$(./globals)" = 3 ] || fail "./globals printed '$(./globals)'"
  ;;
wasm_module)
  # A module for node: prints what x64 prints, catches throws (one from a
  # lambda), reads a global array of strings with its 4-byte pointers in
  # 8-byte elements, exports main and the functions by their plain names.
  command -v node >/dev/null || { echo "skipped: node is not installed"; exit 77; }
  cp "$repo/tests/cli/targets/wasm_main.zelk" p.zelk
  dz p.zelk --backend llvm --target wasm32-unknown-unknown -O2
  status_is 0
  out_is "dedez: WASM module generated at './p.wasm' (-O2)"
  err_is
  files_are p.zelk p.wasm
  node "$repo/tests/cli/targets/run_module.cjs" p.wasm >../wout 2>../werr
  "$dedez" p.zelk -o native >/dev/null 2>&1 && ./native >../want_out
  cmp -s ../want_out ../wout || { fail "module output differs:"; diff ../want_out ../wout; }
  same "module status" ../werr "main returned 0"
  node -e 'const m = new WebAssembly.Module(require("fs").readFileSync("p.wasm"));
    console.log(WebAssembly.Module.exports(m).filter((e) => e.kind === "function").map((e) => e.name).sort().join(" "))' >../exports
  for name in main f g thrower; do grep -qw "$name" ../exports || fail "no export '$name' in: $(cat ../exports)"; done
  memory_is memory32
  # A wasm64 object links into a module of 64-bit memory (node cannot run it yet).
  dz p.zelk --backend llvm --target wasm64-unknown-unknown -O2
  status_is 0
  out_is "dedez: WASM module generated at './p.wasm' (-O2)"
  err_is
  memory_is memory64
  ZELK_KEEP_OBJ=1 "$dedez" p.zelk --backend llvm --target wasm32-unknown-unknown >/dev/null 2>&1
  [ -f p.tmp.o ] || fail "ZELK_KEEP_OBJ did not keep p.tmp.o"
  ;;
wasm_uncaught)
  # A throw nobody catches (after a try left by break) reports and main returns 1.
  command -v node >/dev/null || { echo "skipped: node is not installed"; exit 77; }
  cp "$repo/tests/cli/targets/wasm_uncaught.zelk" p.zelk
  dz p.zelk --backend llvm --target wasm32-unknown-unknown -O0
  status_is 0
  node "$repo/tests/cli/targets/run_module.cjs" p.wasm >../wout 2>../werr
  same "module output" ../wout "before"
  same "module errors" ../werr "zelk: panic: throw sem 'catch' ativo" "main returned 1"
  ;;
wasm_no_linker)
  # No wasm-ld of LLVM 19 on PATH (llvm-config-19 is not found either).
  cp "$repo/tests/cli/targets/fib.zelk" p.zelk
  mkdir ../empty
  PATH=$tmp/empty dz p.zelk --backend llvm --target wasm32-unknown-unknown
  status_is 127
  out_is
  err_is "dedez: failed to link WASM (wasm-ld returned 127)"
  files_are p.zelk
  ;;
target_refusals)
  cp "$repo/tests/cli/targets/fib.zelk" p.zelk
  for backend in ir auto; do
    dz p.zelk --backend $backend --target wasm32-unknown-unknown
    status_is 1
    err_is "dedez: --target exige --backend llvm (o backend x64 emite assembly nativo do host)"
  done
  dz p.zelk --backend llvm --target nonsense-x-y
  status_is 1
  out_is
  grep -q "^dedez: backend LLVM (--target nonsense-x-y): .* ('nonsense-x-y')\$" ../err || fail "standard error: $(cat ../err)"
  files_are p.zelk
  ;;
target_selects_llvm)
  # A target triple without a back end, or with x64, builds through LLVM.
  cp "$repo/tests/cli/targets/fib.zelk" p.zelk
  for backend in "" x64; do
    dz p.zelk ${backend:+--backend $backend} --target aarch64-linux-gnu -O2
    status_is 0
    out_is "dedez: object file 'aarch64-linux-gnu' gerado em './p.cross.o' (-O2; link cruzado fora de escopo no M10.5)"
    err_is
    files_are p.zelk p.cross.o
    llvm-readelf-19 -h p.cross.o | grep -q "Machine: *AArch64" || fail "not an AArch64 object"
    rm -f p.cross.o
  done
  ;;
aarch64_object)
  # An unlinked AArch64 object; linked with a stub of the print functions
  # it runs under qemu.
  cp "$repo/tests/cli/targets/fib.zelk" p.zelk
  dz p.zelk --backend llvm --target aarch64-linux-gnu -O2
  status_is 0
  out_is "dedez: object file 'aarch64-linux-gnu' gerado em './p.cross.o' (-O2; link cruzado fora de escopo no M10.5)"
  err_is
  files_are p.zelk p.cross.o
  llvm-readelf-19 -h p.cross.o | grep -q "Machine: *AArch64" || fail "not an AArch64 object"
  for tool in aarch64-linux-gnu-gcc qemu-aarch64; do
    command -v $tool >/dev/null || { echo "skipped: $tool is not installed (scripts/setup.sh --test installs it)"; exit 77; }
  done
  aarch64-linux-gnu-gcc -o fib p.cross.o "$repo/tests/cli/targets/print_stub.c" || fail "cross link failed"
  [ "$(qemu-aarch64 -L /usr/aarch64-linux-gnu ./fib)" = "6765" ] || fail "fib printed '$(qemu-aarch64 -L /usr/aarch64-linux-gnu ./fib)'"
  ;;
full_disk)
  # A file size limit (as a full disk) of 1 KiB stops the write of the
  # assembly or the LLVM object, one of 8 KiB the link: either way the
  # build fails with its reason last, and nothing is left behind.
  hello
  for backend in x64 llvm; do
    (ulimit -f 2 && exec "$dedez" examples/hello.zelk --backend $backend) >../out 2>../err; rc=$?
    status_is 1
    out_is
    case $backend in
    x64) err_is "dedez: could not write './hello.tmp.s'" ;;
    llvm) err_is "dedez: backend LLVM: falha ao gravar o object file: File too large" ;;
    esac
    files_are examples/hello.zelk
    (ulimit -f 16 && exec "$dedez" examples/hello.zelk --backend $backend) >../out 2>../err; rc=$?
    status_is 1
    [ "$(tail -n 1 ../err)" = "dedez: failed to assemble/link (gcc returned 1)" ] || fail "$backend: $(cat ../err)"
    files_are examples/hello.zelk
  done
  # The program that dedez runs meets the limit as it would alone: a write
  # of 5 MB past a limit of 1 MB ends it with SIGXFSZ.
  printf 'void Main() {\n    string s = "0123456789";\n    for (int i = 0; i < 19; i++) { s = s + s; }\n    println(write_file("big.txt", s));\n}\n' >writes.zelk
  (ulimit -f 2048 && exec "$dedez" writes.zelk --run) >../out 2>../err; rc=$?
  status_is 153
  rm -f big.txt
  files_are examples/hello.zelk writes.zelk writes
  ;;
full_output)
  # Standard output on a full disk (/dev/full): every command whose output
  # is lost says so in one line and fails, whatever it did besides; what it
  # wrote to files is still whole.
  hello
  cp "$inputs/library.zelk" lib.zelk
  mkdir -p proj pkg reg
  cp examples/hello.zelk proj/main.zelk
  printf '{"output": "app", "tasks": {"main": {"sources": ["main.zelk"]}}}' >proj/p.zkproj
  printf 'name = "lib"\nversion = "0.1.0"\nentry = "lib.zelk"\n' >pkg/zelk.pkg.toml
  cp lib.zelk pkg/lib.zelk
  for command in "--dump-hir lib.zelk" "--dump-mir lib.zelk" "--dump-mir --ssa lib.zelk" "--help lib.zelk" \
                 "--help" "-V" "--version" "examples/hello.zelk" "examples/hello.zelk --backend llvm" \
                 "--project proj/p.zkproj" "publish pkg --out reg" "install pkg" \
                 "fetch lib@0.1.0"; do
    HOME="$tmp/home" ZELK_REGISTRY="file://$PWD/reg" "$dedez" $command >/dev/full 2>../err; rc=$?
    status_is 1
    # fetch reports its progress on standard error; the line comes last.
    [ "$(tail -n 1 ../err)" = "dedez: could not write standard output" ] || fail "$command: $(cat ../err)"
  done
  [ "$(./hello)" = "Hello from ZE-LK!" ] || fail "./hello printed '$(./hello)'"
  [ -f reg/lib/0.1.0.tar.gz ] || fail "publish wrote no archive"
  # In the chosen language; and standard output closed fails the same way.
  "$dedez" --language ptbr --dump-hir lib.zelk >/dev/full 2>../err; rc=$?
  status_is 1
  err_is "dedez: não foi possível escrever na saída padrão"
  "$dedez" --dump-hir lib.zelk >&- 2>../err; rc=$?
  status_is 1
  err_is "dedez: could not write standard output"
  ;;
interrupted)
  # SIGINT, SIGTERM or SIGHUP while dedez writes its files or while gcc
  # links them: the files of the build go, one line says so, and dedez ends
  # with the signal. The signals start at their defaults, as in a terminal.
  awk 'BEGIN {
    for (i = 0; i < 3000; i++)
      printf "int f%d(int x) {\n    int y = x * %d;\n    if (y > 100) { return y - %d; }\n    return f%d(y + 1);\n}\n", i, i % 7 + 2, i, i + 1
    print "int f3000(int x) { return x; }"
    print "void Main() {"
    print "    println(f0(1));"
    print "}"
  }' >big.zelk
  # until_file PATTERN: waits while dedez runs, up to 60 s, for a file
  # matching PATTERN.
  until_file() {
    i=0
    while [ $i -lt 6000 ] && kill -0 $pid 2>/dev/null; do
      ls $1 >/dev/null 2>&1 && return 0
      sleep 0.01; i=$((i + 1))
    done
    return 1
  }
  # The tools name scratch files of their own in TMPDIR: none may stay.
  export TMPDIR="$tmp/scratch"
  mkdir "$TMPDIR"
  tmpdir_empty() { [ -z "$(ls -A "$TMPDIR")" ] || fail "$1 left in TMPDIR: $(ls -A "$TMPDIR")"; }
  # A gcc that names a scratch file for itself in TMPDIR and is stopped
  # before it can remove it (older than the runtime object, so that only
  # the link runs it).
  printf '#!/bin/sh\nmktemp >/dev/null\n: >"%s/tool-started"\nexec sleep 60\n' "$tmp" >"$tmp/fakegcc"
  chmod +x "$tmp/fakegcc"
  touch -d 2000-01-01 "$tmp/fakegcc"
  # Each signal once, at each moment on the x64 path, with and without
  # --debug, LLVM's object while it is being emitted, and a tool stopped
  # while it runs.
  for run in "x64 INT writing" "x64 TERM linking" "x64 HUP linking" "llvm INT writing" \
             "x64 INT writing --debug" "x64 TERM linking --debug" "x64 HUP linking --debug" \
             "x64 TERM tool --gcc $tmp/fakegcc" "x64 HUP tool --debug --gcc $tmp/fakegcc"; do
    set -- $run
    backend=$1 sig=$2 moment=$3
    shift 3
    # A moment a busy machine lets pass unseen (the build ran through it
    # between two looks) is tried again, up to five builds.
    for try in 1 2 3 4 5; do
      env --default-signal=INT,TERM,HUP "$dedez" big.zelk --backend $backend "$@" >../out 2>../err &
      pid=$!
      case $backend.$moment in
      x64.writing) until_file "big.tmp.$pid-*.s" ;;
      llvm.writing) until_file "big.tmp.$pid-*.o" ;;
      *.linking) until_file "big.$pid-*.tmp" ;;
      *.tool) until_file "$tmp/tool-started" ;;
      esac && kill -$sig $pid 2>/dev/null && break
      wait $pid 2>/dev/null
      rm -f big
      [ $try -lt 5 ] || fail "$run: dedez ended before SIG$sig came, five builds running"
    done
    wait $pid 2>/dev/null; rc=$?
    case $sig in INT) status_is 130 ;; TERM) status_is 143 ;; HUP) status_is 129 ;; esac
    err_is "dedez: interrupted by SIG$sig; the files this build had begun were removed"
    sleep 0.2 # a tool that outlived dedez would write now
    files_are big.zelk
    tmpdir_empty "$run"
    rm -f "$tmp/tool-started"
  done
  # A project of four tasks on both back ends, built four at a time, is
  # stopped by one of the signals at moments spread from its first file to
  # its link, twice over: whatever each thread was doing, no file the build
  # had begun stays. (Its objects all have Main, so its link fails.)
  mkdir proj
  for t in a b c d; do
    awk -v t=$t 'BEGIN {
      for (i = 0; i < 150; i++)
        printf "int %s%d(int x) {\n    int y = x * %d;\n    if (y > 100) { return y - %d; }\n    return %s%d(y + 1);\n}\n", t, i, i % 7 + 2, i, t, i + 1
      printf "int %s150(int x) { return x; }\nvoid Main() {\n    println(%s0(1));\n}\n", t, t
    }' >proj/$t.zelk
  done
  printf '{"output": "app", "tasks": {"a": {"sources": ["a.zelk"]}, "b": {"sources": ["b.zelk"], "opts": "--backend llvm"},
    "c": {"sources": ["c.zelk"]}, "d": {"sources": ["d.zelk"], "deps": ["a", "b", "c"]}}}' >proj/p.zkproj
  start=$(date +%s%N)
  "$dedez" --project proj/p.zkproj --jobs 4 >/dev/null 2>&1
  whole=$((($(date +%s%N) - start) / 1000000))
  rm -rf proj/build
  round=0
  for pass in 1 2; do
    for part in 1 2 3 4 5 6 7 8; do
      round=$((round + 1))
      case $((round % 3)) in 0) sig=INT ;; 1) sig=TERM ;; 2) sig=HUP ;; esac
      env --default-signal=INT,TERM,HUP "$dedez" --project proj/p.zkproj --jobs 4 >../out 2>../err &
      pid=$!
      sleep "$(awk -v ms="$whole" -v k="$part" -v p="$pass" 'BEGIN { printf "%.3f", ms * (k - 0.5 * (p - 1)) / 9000 }')"
      kill -$sig $pid 2>/dev/null
      wait $pid 2>/dev/null; rc=$?
      sleep 0.2 # a tool that outlived dedez would write now
      # Nothing the build had begun stays (its objects are placed only once
      # all are built), no thread goes on to miss a file the interrupt
      # removed, and the line about the interrupt, if any, comes last.
      left=$(find proj -name '*tmp*')
      [ -z "$left" ] || fail "SIG$sig at $part/9 of the build (pass $pass) left: $left"
      tmpdir_empty "SIG$sig at $part/9 of the build (pass $pass)"
      ! grep -q "failed to assemble\|can't open\|No such file" ../err || fail "SIG$sig at $part/9 (pass $pass): $(cat ../err)"
      if grep -q "^dedez: interrupted" ../err; then
        [ "$(tail -n 1 ../err)" = "dedez: interrupted by SIG$sig; the files this build had begun were removed" ] ||
          fail "SIG$sig at $part/9 (pass $pass): $(cat ../err)"
        case $rc in 129 | 130 | 143) ;; *) fail "SIG$sig at $part/9 (pass $pass): exit status $rc" ;; esac
      fi
      rm -rf proj/build
    done
  done
  ;;
build_elsewhere)
  # A build configured outside the source tree, run from an unrelated
  # directory, finds the runtime of the sources it was configured from.
  unset ZELK_HOME ZELK_EXE_DIR
  mkdir ../elsewhere
  ln "$dedez" ../elsewhere/dedez 2>/dev/null || cp "$dedez" ../elsewhere/dedez
  printf 'CMAKE_PROJECT_NAME:STATIC=dedez\nCMAKE_HOME_DIRECTORY:INTERNAL=%s\n' "$repo" >../elsewhere/CMakeCache.txt
  hello
  for backend in x64 llvm; do
    ../elsewhere/dedez examples/hello.zelk --backend $backend -o hello_$backend >../out 2>../err; rc=$?
    status_is 0
    [ "$(./hello_$backend)" = "Hello from ZE-LK!" ] || fail "$backend: $(cat ../err)"
  done
  ;;
installed)
  # `cmake --install` to a prefix: the installed compiler works from any
  # directory on both back ends, with no source tree and no ZELK_HOME.
  unset ZELK_HOME ZELK_EXE_DIR
  [ -n "$build" ] || { echo "skipped: no build directory given"; exit 77; }
  cmake --install "$build" --prefix "$tmp/prefix" >../install.log 2>&1 || { cat ../install.log; fail "install failed"; exit 1; }
  installed=$tmp/prefix/bin/dedez
  [ -f "$tmp/prefix/share/dedez/runtime/main.c" ] || fail "no runtime sources installed"
  hello
  # A user who cannot write the installation gets the runtime object in
  # the per-user cache; as root, the same through an unprivileged user.
  chmod 755 "$tmp" && chmod -R a+rX "$tmp/prefix" && mkdir "$tmp/cache" && chmod 777 "$tmp/cache" . examples
  if [ "$(id -u)" -eq 0 ]; then
    as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
  else
    as_user() { "$@"; }
    chmod a-w "$tmp/prefix/share/dedez/runtime"
  fi
  as_user env XDG_CACHE_HOME="$tmp/cache" "$installed" examples/hello.zelk -o by_user >../out 2>../err; rc=$?
  status_is 0
  [ "$(./by_user)" = "Hello from ZE-LK!" ] || fail "as another user: $(cat ../err)"
  ls "$tmp"/cache/dedez/runtime-*.o >/dev/null 2>&1 || fail "no runtime object in the user's cache"
  [ ! -e "$tmp/prefix/share/dedez/runtime/main.o" ] || fail "the object went into the installation"
  chmod -R u+w "$tmp/prefix"
  for backend in x64 llvm; do
    "$installed" examples/hello.zelk --backend $backend -o hello_$backend >../out 2>../err; rc=$?
    status_is 0
    [ "$(./hello_$backend)" = "Hello from ZE-LK!" ] || fail "$backend: $(cat ../err)"
  done
  # Without its runtime the compiler stops before linking, with one line.
  rm -r "$tmp/prefix/share/dedez/runtime"
  for backend in x64 llvm; do
    "$installed" examples/hello.zelk --backend $backend -o gone >../out 2>../err; rc=$?
    status_is 1
    [ "$(wc -l <../err)" -eq 1 ] || fail "$backend: standard error: $(cat ../err)"
    grep -q "^dedez: runtime library not found: .*'$tmp/prefix/share/dedez'.*ZELK_HOME" ../err ||
      fail "$backend: standard error: $(cat ../err)"
    [ ! -e gone ] || fail "$backend: an executable was written"
  done
  # The debug adapter's launch answers with the same line.
  frame() { printf 'Content-Length: %d\r\n\r\n%s' "$(printf %s "$1" | wc -c)" "$1"; }
  { frame '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}'
    frame '{"jsonrpc":"2.0","id":2,"method":"launch","params":{"program":"'"$PWD"'/examples/hello.zelk"}}'
    frame '{"jsonrpc":"2.0","id":3,"method":"disconnect","params":{}}'
  } | "$installed" --dap >../out 2>../err
  grep -q '"id":2,"error":{.*runtime library not found: .*ZELK_HOME' ../out || fail "launch: $(cat ../out)"
  ! grep -q 'gcc' ../out || fail "launch names gcc: $(cat ../out)"
  ;;
*)
  fail "no such case"
  ;;
esac
exit $failed
