// Random valid programs over the integers wider than the word, int<128> and
// u64<128> under every overflow policy, with the output each must print: a
// differential test of the LLVM paths, the only ones that build them.
//
// Values of these types go through arithmetic, shifts, bitwise operators,
// negation, division and casts between the types, and then through every
// place a value can cross: task results, async calls (their arguments and
// results), channels, captures of lambdas and spawned blocks, lambda
// parameters, throws (caught in the same function and from a callee),
// threadlocal globals and constant global arrays; doubles near and past
// 2^64, 2^127 and 2^128 (infinities and NaN too) are cast into them; and
// shared globals that many tasks update at once.
// Main is straight-line code, so the model evaluates each statement as it
// is written; a checked overflow ends the program, as its last statement.
//
//   zelk_difftest_wide_gen SEED        writes the program to standard output
//   zelk_difftest_wide_gen SEED DIR    writes DIR/prog.zelk, the expected
//                                      DIR/want.out, want.err and want.status,
//                                      and DIR/paths, the paths to run
#include "rng.h"
#include "wide_model.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace difftest {
namespace {

struct WVar {
    std::string name;
    WideType type;
    Big value;
};

// An expression and its exact value in its type, or the message of the
// checked overflow that stops its evaluation.
struct WEx {
    std::string text;
    Big value;
    std::string halt;
};

class WideGen {
public:
    explicit WideGen(uint64_t seed) : rng(seed * 0x2545F4914F6CDD1Dull + 77) {}

    void generate() {
        for (int i = 0; i < 8; ++i) {
            WideType t{i % 2 == 1, static_cast<Policy>((i / 2) % 4)};
            for (int k = 0; k < 2; ++k) declareVar(t);
        }
        const int n = static_cast<int>(rng.range(12, 22));
        for (int i = 0; i < n && !halted; ++i) statement();
    }

    std::string program() const {
        std::string p = "// Generated: integers wider than the word through every place a value goes.\n";
        p += "double mk(double d) { return d; }\n" + top + "\nvoid Main() {\n" + body + "}\n";
        return p;
    }

    std::string out, err;
    bool halted = false;

private:
    Rng rng;
    std::vector<WVar> vars;
    std::string top, body;
    int counter = 0;

    std::string fresh(const char* stem) { return stem + std::to_string(counter++); }

    WideType anyType() { return WideType{rng.chance(50), static_cast<Policy>(rng.range(0, 3))}; }

    // A value of t written from small literals: a*2^96 + b*2^32 + c.
    WEx literal(const WideType& t) {
        const int64_t a = t.isUnsigned ? rng.range(0, 0xFFFFFFFF) : rng.range(-(1ll << 30), (1ll << 30) - 1);
        const int64_t b = rng.range(0, 0x7FFFFFFF), c = rng.range(0, 0x7FFFFFFF);
        const int shape = static_cast<int>(rng.range(0, 3));
        const std::string T = t.spell();
        if (shape == 0) return {"(" + T + ")" + std::to_string(c % 1000), Big(c % 1000), ""};
        if (shape == 1) return {"(" + T + ")" + std::to_string(c), Big(c), ""};
        Big v = Big(a).shl(96) + Big(b).shl(32) + Big(c);
        return {"(((" + T + ")" + std::to_string(a) + " << 96) + ((" + T + ")" + std::to_string(b) + " << 32) + (" + T +
                    ")" + std::to_string(c) + ")",
                v, ""};
    }

    void declareVar(const WideType& t) {
        const WEx v = literal(t);
        WVar w{fresh("w"), t, v.value};
        body += "    " + t.spell() + " " + w.name + " = " + v.text + ";\n";
        vars.push_back(w);
    }

    const WVar* varOf(const WideType& t) {
        std::vector<const WVar*> c;
        for (const WVar& v : vars)
            if (v.type.isUnsigned == t.isUnsigned && v.type.policy == t.policy) c.push_back(&v);
        return c.empty() ? nullptr : c[static_cast<size_t>(rng.range(0, static_cast<int64_t>(c.size()) - 1))];
    }

    // A leaf of type t: a variable, a literal or a cast from another type.
    WEx leaf(const WideType& t) {
        const int64_t k = rng.range(0, 9);
        if (k < 5) {
            if (const WVar* v = varOf(t)) return {v->name, v->value, ""};
        }
        if (k < 8) return literal(t);
        const WideType from = anyType();
        const WVar* v = varOf(from);
        if (!v) return literal(t);
        const WEx src{v->name, v->value, ""};
        return combine("((" + t.spell() + ")" + v->name + ")", {&src}, [&] { return wideCast(t, v->value); });
    }

    // `text` with the value `f` computes from the operands' values, unless
    // an operand, evaluated first, or f itself stops the program.
    template <class F>
    static WEx combine(std::string text, std::initializer_list<const WEx*> operands, F f) {
        for (const WEx* o : operands)
            if (!o->halt.empty()) return {std::move(text), Big(0), o->halt};
        try {
            Big value = f();
            return {std::move(text), std::move(value), ""};
        } catch (const Halt& h) {
            return {std::move(text), Big(0), h.err};
        }
    }

    // An expression of type t, evaluated left to right.
    WEx expr(const WideType& t, int depth) {
        if (depth <= 0 || rng.chance(30)) return leaf(t);
        const int op = static_cast<int>(rng.range(0, 11));
        if (op == 11) {
            // A cast of an expression of another type.
            const WEx b = expr(anyType(), depth - 1);
            return combine("((" + t.spell() + ")" + b.text + ")", {&b}, [&] { return wideCast(t, b.value); });
        }
        const WEx a = expr(t, depth - 1);
        switch (op) {
        case 0:
        case 1:
        case 2: {
            const WEx b = expr(t, depth - 1);
            const char* sym = op == 0 ? " + " : op == 1 ? " - " : " * ";
            return combine("(" + a.text + sym + b.text + ")", {&a, &b}, [&] {
                return wideNormalize(t, op == 0 ? a.value + b.value : op == 1 ? a.value - b.value : a.value * b.value);
            });
        }
        case 3:
        case 4:
        case 5: {
            const WEx b = expr(t, depth - 1);
            const char* sym = op == 3 ? " & " : op == 4 ? " | " : " ^ ";
            return combine("(" + a.text + sym + b.text + ")", {&a, &b}, [&] {
                const unsigned __int128 x = a.value.low128(), y = b.value.low128();
                return wideFromBits(t, op == 3 ? x & y : op == 4 ? x | y : x ^ y);
            });
        }
        case 6: {
            const int n = static_cast<int>(rng.range(0, 140));
            return combine("(" + a.text + " << " + std::to_string(n) + ")", {&a},
                           [&] { return wideNormalize(t, a.value.shl(n)); });
        }
        case 7: {
            const int n = static_cast<int>(rng.range(0, 140));
            return combine("(" + a.text + " >> " + std::to_string(n) + ")", {&a}, [&] { return wideShr(t, a.value, n); });
        }
        case 8: return combine("(-" + a.text + ")", {&a}, [&] { return wideNormalize(t, -a.value); });
        case 9:
        case 10: {
            const bool minusOne = !t.isUnsigned && rng.chance(25);
            const uint32_t d = minusOne ? 1 : static_cast<uint32_t>(rng.range(1, 1000000));
            const std::string dt = "(" + t.spell() + ")" + (minusOne ? "(-1)" : std::to_string(d));
            return combine("(" + a.text + (op == 9 ? " / " : " % ") + dt + ")", {&a}, [&] {
                Big rem;
                const Big q = a.value.divSmall(d, &rem);
                if (op == 10) return minusOne ? Big(0) : rem;
                return wideNormalize(t, minusOne ? -q : q);
            });
        }
        default: return a;
        }
    }

    // An expression that does not stop the program, for places where a stop
    // would come from another thread or a deferred body.
    WEx safeExpr(const WideType& t, int depth) {
        for (int i = 0; i < 8; ++i) {
            WEx e = expr(t, depth);
            if (e.halt.empty()) return e;
        }
        return literal(t);
    }

    void print(const std::string& text, const std::string& line) {
        body += "    println(" + text + ");\n";
        out += line + "\n";
    }

    // A shared global of t that spawned tasks, parallel parts or the parts
    // of a parallel foreach update at once, each step adding a, taking b
    // away, stepping up and down and reading it: every update is
    // indivisible, so any order gives the same sum, and every read is whole.
    // The start leaves room for every order; a plain store sets it.
    void sharedUpdates(const WideType& t) {
        const std::string T = t.spell(), g = fresh("sg"), step = fresh("step");
        const int64_t parts = rng.range(2, 6), steps = rng.range(200, 2000), a = rng.range(1, 9), b = rng.range(0, 9);
        const int64_t n = parts * steps;
        WEx start = literal(t);
        if (start.value - Big(n * (b + 1)) < t.lo() || start.value + Big(n * (a + 1)) > t.hi())
            start = {"(" + T + ")" + std::to_string(n * (b + 1)), Big(n * (b + 1)), ""};
        // A plain read between the updates sees one whole value, within
        // the room the start leaves.
        top += "shared " + T + " " + g + ";\n";
        top += "void " + step + "(int n) {\n    " + T + " lo = " + start.text + " - (" + T + ")" +
               std::to_string(n * (b + 1)) + ";\n    " + T + " hi = " + start.text + " + (" + T + ")" +
               std::to_string(n * (a + 1)) + ";\n";
        top += "    for (int k = 0; k < n; k++) { " + g + " += " + std::to_string(a) + "; " + g + " -= " +
               std::to_string(b) + "; " + g + "++; --" + g + "; " + T + " seen = " + g +
               "; if (seen < lo || hi < seen) { println(\"torn \", seen); } }\n}\n";
        body += "    " + g + " = " + start.text + ";\n";
        const std::string P = std::to_string(parts), call = step + "(" + std::to_string(steps) + ");";
        const std::string i = fresh("i"), xs = fresh("xs");
        switch (rng.range(0, 2)) {
        case 0:
            body += "    list<task<int>> " + xs + ";\n";
            body += "    for (int " + i + " = 0; " + i + " < " + P + "; " + i + "++) { " + xs + ".Add(spawn { " + call +
                    " return 1; }); }\n";
            body += "    for (int " + i + " = 0; " + i + " < " + P + "; " + i + "++) { " + xs + "[" + i + "].Wait(); }\n";
            break;
        case 1:
            body += "    parallel {";
            for (int64_t p = 0; p < parts; ++p) body += " { " + call + " }";
            body += " }\n";
            break;
        default:
            body += "    list<int> " + xs + ";\n";
            body += "    for (int " + i + " = 0; " + i + " < " + P + "; " + i + "++) { " + xs + ".Add(" + i + "); }\n";
            body += "    parallel foreach (var " + i + " in " + xs + ") { " + call + " }\n";
        }
        print(g, (start.value + Big(n * (a - b))).text());
    }

    void statement() {
        const WideType t = anyType();
        const std::string T = t.spell();
        switch (rng.range(0, 12)) {
        case 0:
        case 1: {
            // A plain print, which may stop at a checked overflow.
            const WEx e = expr(t, 3);
            if (e.halt.empty()) {
                print(e.text, e.value.text());
                return;
            }
            body += "    println(" + e.text + ");\n";
            err = e.halt;
            halted = true;
            return;
        }
        case 2: {
            const WEx e = safeExpr(t, 3);
            const std::string name = fresh("t");
            body += "    task<" + T + "> " + name + " = spawn { return " + e.text + "; };\n";
            print(name + ".Wait()", e.value.text());
            return;
        }
        case 3: {
            // An async function: a narrow argument between two wide ones.
            const std::string name = fresh("af");
            top += "async " + T + " " + name + "(" + T + " a, int n, " + T + " b) { return a - b + (" + T + ")n; }\n";
            const WEx a = safeExpr(t, 2), b = safeExpr(t, 2);
            const int64_t n = t.isUnsigned ? rng.range(0, 50) : rng.range(-50, 50);
            try {
                const Big r = wideNormalize(t, wideNormalize(t, a.value - b.value) + wideCast(t, Big(n)));
                print("await " + name + "(" + a.text + ", " + std::to_string(n) + ", " + b.text + ")", r.text());
            } catch (const Halt&) {
                print("await " + name + "(" + a.text + ", " + std::to_string(n) + ", " + a.text + ")",
                      wideNormalize(t, wideCast(t, Big(n))).text());
            }
            return;
        }
        case 4: {
            const std::string name = fresh("ch");
            const WEx a = safeExpr(t, 2), b = safeExpr(t, 2);
            body += "    channel<" + T + "> " + name + " = new channel<" + T + ">(2);\n";
            body += "    " + name + ".Send(" + a.text + ");\n    " + name + ".Send(" + b.text + ");\n";
            print(name + ".Receive(), \" \", " + name + ".Receive()", a.value.text() + " " + b.value.text());
            return;
        }
        case 5: {
            // A lambda capturing variables, with a narrow capture between them.
            const std::string name = fresh("f");
            const WEx e = safeExpr(t, 3);
            const int64_t k = rng.range(0, 9);
            body += "    int " + name + "k = " + std::to_string(k) + ";\n";
            body += "    func<" + T + "> " + name + " = () => " + e.text + " >> " + name + "k;\n";
            print(name + "()", wideShr(t, e.value, static_cast<int>(k)).text());
            return;
        }
        case 6: {
            const std::string name = fresh("g");
            const WEx e = safeExpr(t, 2), arg = safeExpr(t, 2);
            body += "    func<" + T + ", " + T + "> " + name + " = (" + T + " p) => p ^ " + e.text + ";\n";
            const unsigned __int128 r = arg.value.low128() ^ e.value.low128();
            print(name + "(" + arg.text + ")", wideFromBits(t, r).text());
            return;
        }
        case 7: {
            const WEx e = safeExpr(t, 3);
            if (rng.chance(50)) {
                body += "    try { throw " + e.text + "; } catch (" + T + " e) { println(e); }\n";
            } else {
                const std::string name = fresh("th");
                top += "void " + name + "(" + T + " v) { throw v; }\n";
                body += "    try { " + name + "(" + e.text + "); } catch (" + T + " e) { println(e); }\n";
            }
            out += e.value.text() + "\n";
            return;
        }
        case 8: {
            // Two threadlocals written in turn: neither may change the other.
            const std::string a = fresh("tl"), b = fresh("tl");
            const WideType u = anyType();
            top += "threadlocal " + T + " " + a + ";\nthreadlocal " + u.spell() + " " + b + ";\n";
            const WEx x = safeExpr(t, 2), y = safeExpr(u, 2);
            body += "    " + a + " = " + x.text + ";\n    " + b + " = " + y.text + ";\n";
            print(a + ", \" \", " + b, x.value.text() + " " + y.value.text());
            return;
        }
        case 9: {
            // A constant global array, then one element replaced.
            const std::string name = fresh("ga");
            std::vector<Big> v;
            std::string init;
            for (int i = 0; i < 3; ++i) {
                const int64_t x = t.isUnsigned ? rng.range(0, 1ll << 62) : rng.range(-(1ll << 62), 1ll << 62);
                v.push_back(Big(x));
                init += (i ? ", " : "") + std::to_string(x);
            }
            top += T + "[3] " + name + " = {" + init + "};\n";
            print(name + "[0], \" \", " + name + "[1], \" \", " + name + "[2]",
                  v[0].text() + " " + v[1].text() + " " + v[2].text());
            const WEx e = safeExpr(t, 2);
            const int i = static_cast<int>(rng.range(0, 2));
            body += "    " + name + "[" + std::to_string(i) + "] = " + e.text + ";\n";
            v[static_cast<size_t>(i)] = e.value;
            print(name + "[0], \" \", " + name + "[1], \" \", " + name + "[2]",
                  v[0].text() + " " + v[1].text() + " " + v[2].text());
            return;
        }
        case 10: sharedUpdates(t); return;
        default: {
            // A double near or past 2^64, 2^127 or 2^128 cast in.
            std::string text;
            double d = 0;
            switch (rng.range(0, 5)) {
            case 0: text = "mk(0.0) / mk(0.0)", d = std::nan(""); break;
            case 1: text = "mk(1.0e308) * 10.0", d = HUGE_VAL; break;
            default: {
                const int64_t m = rng.range(1, 1 << 20);
                static const int kScales[] = {44, 107, 108}; // 2^64, 2^127, 2^128 for a 20-bit m
                const int e = kScales[rng.range(0, 2)] + static_cast<int>(rng.range(-3, 3));
                d = std::ldexp(static_cast<double>(m), e);
                if (rng.chance(40)) d = -d;
                text = "mk(" + Big::fromDouble(d).text() + ".0)";
            }
            }
            try {
                print("(" + T + ")(" + text + ")", wideFromDouble(t, d).text());
            } catch (const Halt& h) {
                body += "    println((" + T + ")(" + text + "));\n";
                err = h.err;
                halted = true;
            }
            return;
        }
        }
    }

};

} // namespace
} // namespace difftest

int main(int argc, char** argv) {
    uint64_t seed = 0;
    if (!difftest::seedArgument("zelk_difftest_wide_gen", argc, argv, seed)) return 2;
    difftest::WideGen g(seed);
    g.generate();
    const std::string prog = g.program();
    if (argc == 2) {
        std::fputs(prog.c_str(), stdout);
        return 0;
    }
    // Only the LLVM back end builds integers wider than the word.
    const std::string dir = argv[2];
    if (!difftest::writeProgram("zelk_difftest_wide_gen", dir, prog, g.out, g.err, g.halted ? 1 : 0)) return 1;
    return difftest::writeFile(dir + "/paths", "llvm_O0 llvm_O2\n") ? 0 : 1;
}
