#!/bin/sh
# gen_core.sh LINES: a generated program of at least LINES lines on standard
# output, copies of one function of the sequential core (which both x64
# emission paths and LLVM build), its names made unique by a counter, and a
# Main that calls the first; its line count goes to standard error. Used by
# compile_speed.sh and ast_path.sh.
awk -v target="$1" 'BEGIN {
  while ((getline line) > 0) block[++n] = line
  count = 1
  for (i = 0; count < target - 1; i++) {
    for (j = 1; j <= n; j++) { l = block[j]; gsub("@", i, l); print l }
    count += n
  }
  print "int Main() { list<int> xs = {1, 2, 3}; return work0(xs, 1, 0.5); }"
  print count + 1 > "/dev/stderr"
}' <<'EOF'
int work@(list<int> xs, int label, double scale) {
    int s = 0;
    foreach (int x in xs) {
        if (x % 2 == 0) { continue; }
        s += x;
    }
    for (int k = 0; k < 10; k++) {
        switch (k % 3) {
            case 0: s += k; break;
            case 1: s += k * 2; break;
            default: s = s - 1;
        }
    }
    int pick = s > 10 ? s : label;
    while (pick > 100) { pick = pick / 2; }
    int code = pick % 4 == 0 ? 1 : pick % 4 <= 2 ? 2 : 3;
    double f = scale * pick + sqrt(code);
    int[4] arr = {1, 2, 3, 4};
    arr[code] = pick;
    map<string, int> m;
    m.Put("k@", s);
    string text = "v" + toString(pick) + "/" + toString(f);
    if (str_len(text) > 3 && m.Contains("k@")) {
        println(text, " ", arr[code] + m.Get("k@"));
    } else if (f < 0.5) {
        println("small");
    } else {
        println("none");
    }
    int<8, wrap> w = 100;
    w = w + (int<8, wrap>)code;
    u64 u = 7;
    u = u * 3 + (u64)label;
    do { u = u / 2; } while (u > 3);
    return s + pick + code + (int)u + (int)w;
}

EOF
