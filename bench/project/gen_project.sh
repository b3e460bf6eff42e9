#!/bin/sh
# gen_project.sh DIR: writes DIR/app.zkproj, a project of 8 independent
# tasks, each one source of about 20,000 generated lines of plain functions;
# only the first source has Main. Its task also generates and assembles
# code, so it is the longest: first in the manifest, it starts first. Used by the project benchmark and the
# ThreadSanitizer check.
dir=$1
[ -n "$dir" ] || { echo "usage: gen_project.sh DIR"; exit 1; }
mkdir -p "$dir" || exit 1
# One function of about 20 lines; "@" makes its names unique.
cat >"$dir/block" <<'ZELK'
int work@(int a, int b) {
    int s = 0;
    for (int k = 0; k < a; k = k + 1) {
        if (k % 3 == 0) {
            s = s + k * b;
        } else {
            s = s - k;
        }
    }
    while (s > 1000) {
        s = s / 2;
    }
    string text = "v" + toString(s);
    if (str_len(text) > 3) {
        s = s + 1;
    }
    return s + @;
}

ZELK
for t in 1 2 3 4 5 6 7 8; do
  awk -v n=1053 'BEGIN { while ((getline l < ARGV[1]) > 0) b = b l "\n"; ARGV[1] = "";
                         for (i = 1; i <= n; i++) { s = b; gsub("@", i, s); printf "%s", s } }' "$dir/block" \
    >"$dir/t$t.zelk"
done
printf 'int Main() {\n    println(toString(work1(30, 4)));\n    return 0;\n}\n' >>"$dir/t1.zelk"
{
  printf '{"output": "app", "tasks": {'
  for t in 1 2 3 4 5 6 7 8; do
    [ "$t" = 1 ] || printf ', '
    printf '"t%s": {"sources": ["t%s.zelk"]}' "$t" "$t"
  done
  printf '}}\n'
} >"$dir/app.zkproj"
rm -f "$dir/block"
