#!/bin/sh
# difftest.sh DEDEZ GEN SEED [KEEP_DIR]
# Generates the program of SEED with the output, errors and exit status the
# generator's model expects, builds and runs it through every back-end path
# (or the paths the generator names; two of them again under a low
# collection threshold, the x64 ones under the collector's checks), and
# fails when any run differs from the model. On a difference the program is
# printed (and kept in KEEP_DIR/seedSEED/main.zelk with its modules when
# given) so it can be reduced into a table case.
dedez=$1 gen=$2 seed=$3 keep=$4
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
"$gen" "$seed" "$tmp" || { echo "seed $seed: the generator failed"; exit 1; }

# name and dedez options of each path; ZELK_X64_AST selects the syntax-tree path.
# A generator may name the paths its program runs on in DIR/paths.
paths="x64 x64_ast x64_debug llvm_O0 llvm_O2 llvm_debug"
[ -f "$tmp/paths" ] && paths=$(cat "$tmp/paths")
flags_x64="" flags_x64_ast="" flags_x64_debug="--debug"
flags_llvm_O0="--backend llvm -O0" flags_llvm_O2="--backend llvm -O2" flags_llvm_debug="--debug --backend llvm"

fail=0
# run DIR EXE LABEL [VAR=VALUE...]: runs EXE in DIR (with the variables
# given) and compares what it gives with the model's.
run() {
  dir=$1 exe=$2 label=$3
  shift 3
  mkdir -p "$dir"
  (cd "$dir" && env "$@" timeout 30 "$exe" </dev/null >out 2>err)
  echo $? >"$dir/status"
  for f in out err status; do
    if ! cmp -s "$tmp/want.$f" "$dir/$f"; then
      echo "seed $seed: $label differs from the model in $f (- model, + $label):"
      diff -u "$tmp/want.$f" "$dir/$f" | tail -n +3 | head -40
      fail=1
    fi
  done
}

for p in $paths; do
  eval "flags=\$flags_$p"
  ast=; [ "$p" = x64_ast ] && ast=1
  mkdir "$tmp/$p"
  if ! (cd "$tmp" && env -u ZELK_DBG_PIPE -u ZELK_X64_AST ${ast:+ZELK_X64_AST=1} "$dedez" prog.zelk $flags \
          -o "$tmp/$p/prog" >"$tmp/$p/build" 2>&1); then
    echo "seed $seed ($p): dedez failed:"
    cat "$tmp/$p/build"
    fail=1
    continue
  fi
  run "$tmp/$p" "$tmp/$p/prog" "$p"
done
# Two of the executables again with a minor collection every few objects:
# a reference the collector misses shows as a wrong or lost value.
for p in x64 llvm_O2; do
  [ -x "$tmp/$p/prog" ] && run "$tmp/$p.gc" "$tmp/$p/prog" "$p with ZELK_GC_ALLOC_THRESHOLD=3" ZELK_GC_ALLOC_THRESHOLD=3
done
# The x64 executables again under the collector's checks: the slot tables
# alone, a minor collection every few objects whose survivors turn old at
# once, and the verifier, which ends the program when a minor left a
# reachable young object unmarked.
for p in x64 x64_ast x64_debug; do
  [ -x "$tmp/$p/prog" ] && run "$tmp/$p.verify" "$tmp/$p/prog" "$p under ZELK_GC_VERIFY" ZELK_GC_CONSERVATIVE=0 \
    ZELK_GC_VERIFY=1 ZELK_GC_ALLOC_THRESHOLD=7 ZELK_GC_PROMO_AGE=1
done
# A generator may write modules the program imports beside it.
if [ $fail = 1 ]; then
  echo "---- program of seed $seed ----"
  cat "$tmp/prog.zelk"
  for m in "$tmp"/*.zelk; do
    [ "$m" = "$tmp/prog.zelk" ] && continue
    echo "---- module $(basename "$m") ----"
    cat "$m"
  done
  if [ -n "$keep" ]; then
    mkdir -p "$keep/seed$seed" && cp "$tmp"/*.zelk "$keep/seed$seed/" && mv "$keep/seed$seed/prog.zelk" "$keep/seed$seed/main.zelk"
  fi
fi
exit $fail
