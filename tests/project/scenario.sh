#!/bin/sh
# scenario.sh DEDEZ REPO CASE
# One project build as a user runs it: the fixture demo/ is copied into a
# fresh directory and built with `dedez --project demo/demo.zkproj`; the
# case checks the messages, the exit status, the program and the files left.
dedez=$1 repo=$2 case=$3
fixture=$repo/tests/project
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
mkdir work && cd work || exit 1
failed=0

fail() { echo "$case: $*"; failed=1; }
dz() { "$dedez" "$@" >../out 2>../err; rc=$?; }
project() { dz --project demo/demo.zkproj "$@"; }
status_is() { [ "$rc" -eq "$1" ] || fail "exit status $rc, expected $1"; }
same() { # same WHAT FILE LINE...: FILE holds exactly the lines
  what=$1 file=$2; shift 2
  if [ $# -eq 0 ]; then : >../want; else printf '%s\n' "$@" >../want; fi
  cmp -s ../want "$file" || { fail "$what differs:"; diff ../want "$file"; }
}
out_is() { same "standard output" ../out "$@"; }
err_is() { same "standard error" ../err "$@"; }
has_file() { [ -f "$1" ] || fail "$1 is missing"; }
no_path() { [ ! -e "$1" ] || fail "$1 should not exist"; }
program_prints() {
  has_file demo/demo
  [ "$(./demo/demo)" = "$(printf 'sum=55\nHELLO')" ] || fail "./demo/demo printed '$(./demo/demo)'"
}
# Every file outside demo/build with its size and time, to show that a run
# wrote nothing else.
snapshot() { find . -path ./demo/build -prune -o -type f -print | sort | xargs -r stat -c '%n %s %Y' >"../$1"; }
nothing_else_written() {
  snapshot after
  cmp -s ../before ../after || { fail "files outside demo/build changed:"; diff ../before ../after; }
}
age_inputs() { find demo -name '*.zelk' -o -name '*.zkproj' | xargs touch -d '-1 hour'; }

# The fixture as shipped; its app task builds through LLVM.
demo() { cp -R "$fixture/demo" demo; }

built_lines() { # built_lines JOBS: the messages of a full build
  out_is "dedez: task 'core' OK (0 objs)" "dedez: task 'winonly' skipped (when: os == windows)" \
         "dedez: task 'tools' OK (0 objs)" "dedez: task 'app' OK (1 objs)" \
         "dedez: project 'demo/demo.zkproj' -> 'demo/demo' (1 objects, 4 tasks, jobs=$1)"
}
# refused STATUS LINE...: the run failed with exactly these lines on
# standard error, nothing on standard output, and wrote nothing outside
# demo/build.
refused() {
  status=$1; shift
  status_is "$status"; out_is; err_is "$@"; nothing_else_written
}
manifest() { printf '%s\n' "$1" >demo/demo.zkproj; }
# core_refused LINE MESSAGE: the task core fails with the semantic error
# MESSAGE at that line of demo/core/text.zelk, and nothing is linked.
core_refused() {
  snapshot before
  project --jobs 1
  refused 1 "dedez: task 'core': demo/core/text.zelk:$1: semantic error: $2" "$(sed -n "$1p" demo/core/text.zelk)" '^' \
            "dedez: task 'core' failed (rc=1)"
  no_path demo/build/app; no_path demo/demo
}

case $case in
runtime)
  # Any program brings the runtime object up to date.
  cp "$repo/examples/hello.zelk" .
  dz hello.zelk
  status_is 0
  ;;
build)
  demo
  project --jobs 1
  status_is 0; built_lines 1; err_is
  program_prints
  (cd demo/build && find . -type f) >../files
  same "objects" ../files ./app/main.o
  ;;
object_unwritable)
  # The object cannot take its place (a directory stands there): the
  # program is built, but the run fails naming the object, and its
  # temporary is gone.
  demo
  mkdir -p demo/build/app/main.o
  project --jobs 1
  status_is 1; built_lines 1
  err_is "dedez: could not write 'demo/build/app/main.o'"
  program_prints
  (cd demo/build && find . -type f) >../files
  same "objects" ../files
  ;;
up_to_date)
  demo
  project --jobs 1
  status_is 0
  age_inputs
  before=$(stat -c %Y demo/demo)
  project --jobs 1
  status_is 0; err_is
  out_is "dedez: project 'demo/demo.zkproj' is up to date (demo/demo is newer than sources)"
  project --task app
  status_is 0; out_is "dedez: task 'app' is up to date (output is newer)"
  [ "$(stat -c %Y demo/demo)" = "$before" ] || fail "the up-to-date runs relinked demo/demo"
  # A source of a disabled task is not looked at; an enabled one is.
  touch demo/win/console.zelk
  project --jobs 1
  out_is "dedez: project 'demo/demo.zkproj' is up to date (demo/demo is newer than sources)"
  project --jobs 1 --incremental
  status_is 0; built_lines 1
  age_inputs
  touch demo/core/text.zelk
  project --jobs 1
  status_is 0; built_lines 1
  program_prints
  ;;
task_without_main)
  demo
  project --jobs 1 --task tools
  status_is 1
  out_is "dedez: task 'core' OK (0 objs)" "dedez: task 'tools' OK (0 objs)"
  err_is "dedez: project: no object files generated (missing Main?)"
  no_path demo/demo; no_path demo/build/app
  ;;
target_os_windows)
  demo
  project --jobs 1 --target-os windows --incremental
  status_is 0; err_is
  out_is "dedez: task 'core' OK (0 objs)" "dedez: task 'winonly' OK (0 objs)" \
         "dedez: task 'tools' OK (0 objs)" "dedez: task 'app' OK (1 objs)" \
         "dedez: project 'demo/demo.zkproj' -> 'demo/demo' (1 objects, 4 tasks, jobs=1)"
  program_prints
  ;;
jobs_4)
  demo
  project --jobs 1
  status_is 0
  cp demo/build/app/main.o ../main_jobs1.o
  project --jobs 4 --incremental
  status_is 0; err_is
  sort ../out >../sorted
  printf '%s\n' "dedez: project 'demo/demo.zkproj' -> 'demo/demo' (1 objects, 4 tasks, jobs=4)" \
    "dedez: task 'app' OK (1 objs)" "dedez: task 'core' OK (0 objs)" "dedez: task 'tools' OK (0 objs)" \
    "dedez: task 'winonly' skipped (when: os == windows)" | sort >../want_sorted
  cmp -s ../want_sorted ../sorted || { fail "the messages differ:"; diff ../want_sorted ../sorted; }
  cmp -s ../main_jobs1.o demo/build/app/main.o || fail "--jobs 4 built another object"
  program_prints
  ;;
keep_asm_word)
  demo
  # The x64 generator keeps its assembly beside the object.
  sed -i 's/"opts": "--backend llvm -O2"/"opts": "-O2 --keep-asm"/' demo/demo.zkproj
  project --jobs 2
  status_is 0
  has_file demo/build/app/main.tmp.s; has_file demo/build/app/main.o
  program_prints
  ;;
llvm_over_command_line)
  # The app task selects LLVM in its options, over the command line's
  # --backend x64: no assembly is written.
  for backend in "" x64; do
    demo
    project --jobs 1 ${backend:+--backend $backend}
    status_is 0; built_lines 1; err_is
    program_prints
    no_path demo/build/app/main.tmp.s
    rm -rf demo
  done
  ;;
missing_manifest)
  demo; snapshot before
  dz --project x.zkproj
  refused 1 "dedez: could not read project 'x.zkproj'"
  ;;
invalid_json)
  demo; manifest '{'; snapshot before
  project
  refused 1 "dedez: project invalid JSON: JSON: esperava chave de objeto (posição 2)"
  ;;
not_an_object)
  demo; manifest '[1]'; snapshot before
  project
  refused 1 "dedez: project must be a JSON object"
  ;;
bad_task_name)
  demo; manifest '{"tasks": {"core": {"sources": ["main.zelk"]}, "../x": {"sources": ["main.zelk"]}}}'
  snapshot before
  project
  refused 1 "dedez: task '../x': not a valid directory name"
  no_path demo/build; no_path x
  ;;
object_clash)
  demo; mkdir demo/a demo/b
  printf 'module a.util;\nint one() { return 1; }\n' >demo/a/util.zelk
  printf 'module b.util;\nint two() { return 2; }\n' >demo/b/util.zelk
  manifest '{"output": "demo", "tasks": {"core": {"sources": ["a/util.zelk", "b/util.zelk", "main.zelk"]}}}'
  snapshot before
  project
  refused 1 "dedez: task 'core': 'demo/a/util.zelk' and 'demo/b/util.zelk' would both build 'demo/build/core/util.o'"
  no_path demo/build
  ;;
empty_sources)
  demo; sed -i 's|"sources": \["core/mathx.zelk", "core/text.zelk"\]|"sources": []|' demo/demo.zkproj
  snapshot before
  project
  refused 1 "dedez: task 'core': 'sources' must be a non-empty array"
  ;;
missing_dependency)
  demo; sed -i 's|"deps": \["core", "winonly"\]|"deps": ["nope"]|' demo/demo.zkproj
  snapshot before
  project
  refused 1 "dedez: task 'app' depends on 'nope' (not found)"
  ;;
cyclic_dependencies)
  demo
  manifest '{"tasks": {"a": {"sources": ["main.zelk"], "deps": ["b"]}, "b": {"sources": ["main.zelk"], "deps": ["a"]}}}'
  snapshot before
  project
  refused 1 "dedez: cyclic dependencies between tasks"
  ;;
output_is_input)
  # The link would write over a source or the manifest itself.
  demo
  for output in ./main.zelk demo.zkproj; do
    sed -i "s|\"output\": \"[^\"]*\"|\"output\": \"$output\"|" demo/demo.zkproj
    snapshot before
    project
    file=demo/${output#./}
    refused 1 "dedez: project output '$file' is the file '$file'; name another \"output\""
  done
  no_path demo/build
  ;;
source_deleted)
  demo; rm demo/core/text.zelk; snapshot before
  project
  refused 1 "dedez: project: source not found 'demo/core/text.zelk'"
  no_path demo/build
  ;;
semantic_error)
  demo
  sed -i '3s/.*/string shout(string word) { int n = "x";/' demo/core/text.zelk
  core_refused 3 "tipo incompatível na inicialização de 'n'"
  ;;
library_name_refused)
  # A task's source names a library the link line cannot take: the task
  # fails at the declaration, before anything is linked.
  demo
  printf 'extern "m;rm" float sqrt(float x);\n' >>demo/core/text.zelk
  core_refused 6 "native library name 'm;rm' refused: only letters, digits and '_', '.', '+', '-' may name a library"
  ;;
main_in_two_tasks)
  demo
  printf '\nint Main() {\n    return 0;\n}\n' >>demo/tools/check.zelk
  snapshot before
  project --jobs 1
  status_is 1
  out_is "dedez: task 'core' OK (0 objs)" "dedez: task 'winonly' skipped (when: os == windows)" \
         "dedez: task 'tools' OK (1 objs)" "dedez: task 'app' OK (1 objs)"
  # gcc tells which symbol; dedez's own line names the entry task.
  grep '^dedez: ' ../err >../own
  same "dedez's errors" ../own "dedez: link 'app' -> 'demo/demo': linker returned 1"
  grep -q 'main' ../err || fail "the linker did not name main"
  nothing_else_written
  ;;
unknown_backend)
  # A back-end name that selects none, on the command line or in a task's
  # words, is refused before anything is built.
  demo; snapshot before
  project --backend foo
  refused 1 "dedez: unknown back end 'foo' (valid: x64, llvm, ir, auto)"
  sed -i 's/"opts": "--backend llvm -O2"/"opts": "--backend lvm -O2"/' demo/demo.zkproj
  snapshot before
  project
  refused 1 "dedez: task 'app': unknown back end 'lvm' (valid: x64, llvm, ir, auto)"
  no_path demo/build
  ;;
concurrent)
  # Two builds of the project at once, with and without --debug: each links
  # its own objects, so the program and the object left are whole, the
  # ones of either build alone, and no temporary stays. (--incremental
  # builds even when the program is newer than its sources.)
  demo
  for v in plain debug; do
    project --jobs 2 --incremental $([ $v = debug ] && echo --debug)
    status_is 0
    cp demo/demo ../demo.$v; cp demo/build/app/main.o ../main.$v
  done
  cmp -s ../demo.plain ../demo.debug && fail "--debug built the same program"
  for round in 1 2 3 4; do
    project --jobs 2 --incremental & first=$!
    "$dedez" --project demo/demo.zkproj --jobs 2 --incremental --debug >/dev/null 2>&1 & second=$!
    wait $first || fail "round $round: the plain build failed"
    wait $second || fail "round $round: the debug build failed"
    cmp -s demo/demo ../demo.plain || cmp -s demo/demo ../demo.debug || fail "round $round: demo/demo is neither build's"
    cmp -s demo/build/app/main.o ../main.plain || cmp -s demo/build/app/main.o ../main.debug ||
      fail "round $round: main.o is neither build's"
  done
  (cd demo/build && find . -type f) >../files
  same "objects" ../files ./app/main.o
  ;;
failure_waits)
  # a fails at once while b runs beside it; c, which needs both, never
  # starts, b is waited for, and nothing links.
  demo
  printf 'module bad;\nint f() { return "x"; }\n' >demo/bad.zelk
  manifest '{"output": "demo", "tasks": {"a": {"sources": ["bad.zelk"]}, "b": {"sources": ["main.zelk"]},
             "c": {"sources": ["tools/check.zelk"], "deps": ["a", "b"]}}}'
  project --jobs 2
  status_is 1
  grep -q "^dedez: task 'a' failed (rc=1)\$" ../err || fail "no failure line for a"
  grep -q "task 'c'" ../out ../err && fail "c was reported"
  no_path demo/build/c; no_path demo/demo; has_file demo/build/b/main.o
  ;;
*)
  fail "no such case"
  ;;
esac
exit $failed
