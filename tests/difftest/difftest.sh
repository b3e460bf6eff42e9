#!/bin/sh
# difftest.sh DEDEZ GEN SEED [KEEP_DIR]
# Generates the program of SEED with the output, errors and exit status the
# generator's model expects, builds and runs it through every back-end path
# (or the paths the generator names), and fails when any path differs from
# the model. On a difference the program is printed (and kept in KEEP_DIR
# when given) so it can be reduced into a table case.
dedez=$1 gen=$2 seed=$3 keep=$4
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
"$gen" "$seed" "$tmp" || { echo "seed $seed: the generator failed"; exit 1; }

# name and dedez options of each path; ZELK_X64_AST selects the syntax-tree path.
# A generator may name the paths its program runs on in DIR/paths.
paths="x64 x64_ast x64_debug llvm_O0 llvm_O2"
[ -f "$tmp/paths" ] && paths=$(cat "$tmp/paths")
flags_x64="" flags_x64_ast="" flags_x64_debug="--debug"
flags_llvm_O0="--backend llvm -O0" flags_llvm_O2="--backend llvm -O2"

fail=0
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
  (cd "$tmp/$p" && timeout 30 ./prog </dev/null >out 2>err)
  echo $? >"$tmp/$p/status"
  for f in out err status; do
    if ! cmp -s "$tmp/want.$f" "$tmp/$p/$f"; then
      echo "seed $seed: $p differs from the model in $f (- model, + $p):"
      diff -u "$tmp/want.$f" "$tmp/$p/$f" | tail -n +3 | head -40
      fail=1
    fi
  done
done
if [ $fail = 1 ]; then
  echo "---- program of seed $seed ----"
  cat "$tmp/prog.zelk"
  [ -n "$keep" ] && mkdir -p "$keep" && cp "$tmp/prog.zelk" "$keep/seed$seed.zelk"
fi
exit $fail
