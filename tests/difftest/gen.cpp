// Random valid ZE-LK programs from a seed, for the differential test: every
// back-end path builds and runs the same program and must print the same.
// The programs mix integers of many widths and every overflow policy,
// doubles, strings and bools, control flow, functions with many mixed
// parameters, classes with inheritance and overriding, lambdas and
// closures, options, results and exceptions. Every loop is bounded and no
// function calls itself or a later one, so each program ends.
//
//   zelk_difftest_gen SEED   writes the program to standard output
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// splitmix64: the same stream on every platform, unlike the standard
// distributions.
class Rng {
public:
    explicit Rng(uint64_t seed) : state(seed) {}
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // lo..hi, both included
    int64_t range(int64_t lo, int64_t hi) {
        const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
        return lo + static_cast<int64_t>(span == 0 ? next() : next() % span);
    }
    bool chance(int percent) { return range(0, 99) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[static_cast<size_t>(range(0, static_cast<int64_t>(v.size()) - 1))];
    }

private:
    uint64_t state;
};

enum class Policy { None, Wrap, Checked, Saturate };

struct IntType {
    int bits = 64;
    bool isUnsigned = false;
    Policy policy = Policy::None;

    std::string spell() const {
        std::string s = isUnsigned ? "u64<" : "int<";
        s += std::to_string(bits);
        switch (policy) {
        case Policy::None: break;
        case Policy::Wrap: s += ", wrap"; break;
        case Policy::Checked: s += ", checked"; break;
        case Policy::Saturate: s += ", saturate"; break;
        }
        return s + ">";
    }
    int64_t min() const {
        if (isUnsigned) return 0;
        return bits >= 64 ? INT64_MIN : -(int64_t{1} << (bits - 1));
    }
    int64_t max() const {
        if (bits >= 64) return INT64_MAX; // unsigned 64-bit literals stay below 2^63
        return static_cast<int64_t>((uint64_t{1} << (isUnsigned ? bits : bits - 1)) - 1);
    }
    bool operator==(const IntType& o) const {
        return bits == o.bits && isUnsigned == o.isUnsigned && policy == o.policy;
    }
};

enum class Kind { Int, Double, String, Bool, Object };

struct Ty {
    Kind kind = Kind::Int;
    IntType it;
    std::string spell() const {
        switch (kind) {
        case Kind::Int: return it.spell();
        case Kind::Double: return "double";
        case Kind::String: return "string";
        case Kind::Bool: return "bool";
        case Kind::Object: return "K0";
        }
        return "int";
    }
    bool operator==(const Ty& o) const { return kind == o.kind && (kind != Kind::Int || it == o.it); }
};

struct Var {
    std::string name;
    Ty type;
    bool assignable = true;
};

struct Function {
    std::string name;
    Ty result;
    std::vector<Ty> params;
};

// The base class and its subclasses share one method set: f(int<64>) and
// name(); a subclass overrides f, name or both.
struct Class {
    std::string name;
    std::string base; // empty for the root
};

const IntType kI64{64, false, Policy::None};

class Gen {
public:
    explicit Gen(uint64_t seed) : rng(seed) {}
    std::string program();

private:
    Rng rng;
    std::string out;
    int indent = 0;
    int tempCount = 0;
    std::vector<IntType> intTypes;
    std::vector<Function> functions;
    std::vector<Class> classes;
    std::vector<std::vector<Var>> scopes;
    int budget = 0; // statements left in the body being written

    void line(const std::string& s) { out += std::string(static_cast<size_t>(indent) * 4, ' ') + s + "\n"; }
    std::string fresh(const char* stem) { return stem + std::to_string(tempCount++); }

    IntType randomIntType();
    Ty randomType();
    std::string intLit(const IntType& t);
    std::string doubleLit();
    std::string stringLit();

    std::vector<const Var*> varsOf(const Ty& t, bool assignableOnly = false) const;
    std::string expr(const Ty& t, int depth);
    std::string intExpr(const IntType& t, int depth);
    std::string doubleExpr(int depth);
    std::string stringExpr(int depth);
    std::string boolExpr(int depth);
    std::string objectExpr(int depth);
    std::string int64Extra(int depth);
    std::string callOf(const Ty& t, int depth);
    std::string divisor(const IntType& t, int depth);

    void declare(const std::string& name, const Ty& t, bool assignable = true) {
        scopes.back().push_back(Var{name, t, assignable});
    }
    void block(bool inMain, int depth);
    void stmt(bool inMain, int depth);
    void printStmt();

    void emitClasses();
    void emitFunction(int index);
    void emitHelpers();
    void emitMain();
};

IntType Gen::randomIntType() {
    static const std::vector<int> widths = {8, 16, 32, 40, 48, 63, 64, 3, 12, 24, 33, 56};
    IntType t;
    t.bits = rng.pick(widths);
    t.isUnsigned = rng.chance(30);
    const int p = static_cast<int>(rng.range(0, 9));
    t.policy = p < 3 ? Policy::Wrap : p < 6 ? Policy::Saturate : p < 8 ? Policy::Checked : Policy::None;
    return t;
}

Ty Gen::randomType() {
    Ty t;
    const int k = static_cast<int>(rng.range(0, 10));
    if (k < 6) {
        t.kind = Kind::Int;
        t.it = rng.pick(intTypes);
    } else if (k == 10) {
        t.kind = Kind::Object;
    } else if (k < 8) {
        t.kind = Kind::Double;
    } else if (k < 9) {
        t.kind = Kind::String;
    } else {
        t.kind = Kind::Bool;
    }
    return t;
}

std::string Gen::intLit(const IntType& t) {
    int64_t lo = t.min(), hi = t.max();
    // Mostly small values, sometimes the edges of the range.
    const int r = static_cast<int>(rng.range(0, 9));
    int64_t v;
    if (r < 6) v = rng.range(std::max<int64_t>(lo, -20), std::min<int64_t>(hi, 20));
    else if (r < 8) v = rng.range(std::max<int64_t>(lo, -100000), std::min<int64_t>(hi, 100000));
    else if (r < 9) v = hi - rng.range(0, 2);
    else v = lo + rng.range(0, 2);
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    if (v == INT64_MIN) return "(" + std::to_string(v + 1) + " - 1)";
    if (v < 0) return "(" + std::to_string(v) + ")";
    return std::to_string(v);
}

std::string Gen::doubleLit() {
    static const std::vector<std::string> lits = {"0.5", "1.25", "2.0", "3.75", "0.125", "10.5", "100.0",
                                                  "1.5e3", "0.0", "7.0", "2.5e-3", "1e10"};
    std::string s = rng.pick(lits);
    return rng.chance(25) ? "(-" + s + ")" : s;
}

std::string Gen::stringLit() {
    static const std::vector<std::string> lits = {"\"a\"", "\"bc\"", "\"xyz\"", "\"\"", "\"hello\"", "\"Q\"",
                                                  "\"12\"", "\"-\""};
    return rng.pick(lits);
}

std::vector<const Var*> Gen::varsOf(const Ty& t, bool assignableOnly) const {
    std::vector<const Var*> r;
    for (const auto& s : scopes)
        for (const Var& v : s)
            if (v.type == t && (!assignableOnly || v.assignable)) r.push_back(&v);
    return r;
}

std::string Gen::expr(const Ty& t, int depth) {
    switch (t.kind) {
    case Kind::Int: return intExpr(t.it, depth);
    case Kind::Double: return doubleExpr(depth);
    case Kind::String: return stringExpr(depth);
    case Kind::Bool: return boolExpr(depth);
    case Kind::Object: return objectExpr(depth);
    }
    return "0";
}

// A call of an earlier function that returns `t`, when there is one.
std::string Gen::callOf(const Ty& t, int depth) {
    std::vector<const Function*> fs;
    for (const Function& f : functions)
        if (f.result == t) fs.push_back(&f);
    if (fs.empty()) return "";
    const Function* f = fs[static_cast<size_t>(rng.range(0, static_cast<int64_t>(fs.size()) - 1))];
    std::string s = f->name + "(";
    for (size_t i = 0; i < f->params.size(); ++i) {
        if (i) s += ", ";
        s += expr(f->params[i], depth + 1);
    }
    return s + ")";
}

// Never zero: an odd value of the type (a one-bit unsigned type aside).
std::string Gen::divisor(const IntType& t, int depth) {
    if (rng.chance(50)) {
        int64_t v = rng.range(1, 9);
        if (v > t.max()) v = 1;
        if (!t.isUnsigned && rng.chance(30)) return "(-" + std::to_string(v) + ")";
        return std::to_string(v);
    }
    return "(" + intExpr(t, depth + 1) + " | 1)";
}

std::string Gen::intExpr(const IntType& t, int depth) {
    const bool leaf = depth >= 3 || rng.chance(25);
    auto vars = varsOf(Ty{Kind::Int, t});
    if (leaf) {
        if (!vars.empty() && rng.chance(70)) return rng.pick(vars)->name;
        return intLit(t);
    }
    const int k = static_cast<int>(rng.range(0, 19));
    if (k < 9) {
        static const std::vector<std::string> ops = {"+", "-", "*", "+", "-", "*", "&", "|", "^"};
        const std::string& op = rng.pick(ops);
        // A checked type overflows easily: keep its right operand small.
        std::string rhs = t.policy == Policy::Checked && op == "*" ? "2" : intExpr(t, depth + 1);
        return "(" + intExpr(t, depth + 1) + " " + op + " " + rhs + ")";
    }
    if (k < 11) return "(" + intExpr(t, depth + 1) + (rng.chance(50) ? " / " : " % ") + divisor(t, depth) + ")";
    if (k < 12) {
        // Mostly short shifts, sometimes up to the 64-bit word's width.
        const int64_t n = rng.chance(80) ? rng.range(0, 7) : rng.range(0, 63);
        return "(" + intExpr(t, depth + 1) + (rng.chance(50) ? " >> " : " << ") + std::to_string(n) + ")";
    }
    if (k < 13 && !t.isUnsigned) return "(-" + intExpr(t, depth + 1) + ")";
    if (k < 15) {
        // A cast from another integer type or from a double.
        if (rng.chance(30)) return "((" + t.spell() + ") " + doubleExpr(depth + 1) + ")";
        const IntType& from = rng.pick(intTypes);
        return "((" + t.spell() + ") " + intExpr(from, depth + 1) + ")";
    }
    if (k < 17) return "(" + boolExpr(depth + 1) + " ? " + intExpr(t, depth + 1) + " : " + intExpr(t, depth + 1) + ")";
    if (k < 18 && t == kI64) return int64Extra(depth);
    if (k < 19) {
        std::string c = callOf(Ty{Kind::Int, t}, depth);
        if (!c.empty()) return c;
    }
    if (!vars.empty()) return rng.pick(vars)->name;
    return intLit(t);
}

std::string Gen::doubleExpr(int depth) {
    const bool leaf = depth >= 3 || rng.chance(25);
    auto vars = varsOf(Ty{Kind::Double, {}});
    if (leaf) {
        if (!vars.empty() && rng.chance(60)) return rng.pick(vars)->name;
        return doubleLit();
    }
    const int k = static_cast<int>(rng.range(0, 9));
    if (k < 4) {
        static const std::vector<std::string> ops = {"+", "-", "*", "/"};
        return "(" + doubleExpr(depth + 1) + " " + rng.pick(ops) + " " + doubleExpr(depth + 1) + ")";
    }
    if (k < 6) return "((double) " + intExpr(rng.pick(intTypes), depth + 1) + ")";
    if (k < 7) return "(" + boolExpr(depth + 1) + " ? " + doubleExpr(depth + 1) + " : " + doubleExpr(depth + 1) + ")";
    if (k < 8) {
        std::string c = callOf(Ty{Kind::Double, {}}, depth);
        if (!c.empty()) return c;
    }
    if (k < 9) return "(-" + doubleExpr(depth + 1) + ")";
    return doubleLit();
}

std::string Gen::stringExpr(int depth) {
    const bool leaf = depth >= 3 || rng.chance(30);
    auto vars = varsOf(Ty{Kind::String, {}});
    if (leaf) {
        if (!vars.empty() && rng.chance(60)) return rng.pick(vars)->name;
        return stringLit();
    }
    const int k = static_cast<int>(rng.range(0, 9));
    if (k < 3) return "(" + stringExpr(depth + 1) + " + " + stringExpr(depth + 1) + ")";
    if (k < 5) return "(" + stringExpr(depth + 1) + " + " + intExpr(rng.pick(intTypes), depth + 1) + ")";
    if (k < 6) return "(" + stringExpr(depth + 1) + " + " + boolExpr(depth + 1) + ")";
    if (k < 7) return "(" + boolExpr(depth + 1) + " ? " + stringExpr(depth + 1) + " : " + stringExpr(depth + 1) + ")";
    if (k < 8) return rng.chance(50) ? "up_case(" + stringExpr(depth + 1) + ")" : "(" + objectExpr(depth + 1) + ").name()";
    if (k < 9) {
        std::string c = callOf(Ty{Kind::String, {}}, depth);
        if (!c.empty()) return c;
    }
    return stringLit();
}

// An object of one of the classes, seen as the root class.
std::string Gen::objectExpr(int depth) {
    auto vars = varsOf(Ty{Kind::Object, {}});
    if (!vars.empty() && (depth >= 3 || rng.chance(60))) return rng.pick(vars)->name;
    if (depth < 3 && rng.chance(20)) {
        std::string c = callOf(Ty{Kind::Object, {}}, depth);
        if (!c.empty()) return c;
    }
    const Class& c = classes[static_cast<size_t>(rng.range(0, static_cast<int64_t>(classes.size()) - 1))];
    return "new " + c.name + "(" + (depth >= 3 ? intLit(kI64) : intExpr(kI64, depth + 1)) + ")";
}

// The 64-bit int reaches the helpers: options, results, virtual methods and
// function values.
std::string Gen::int64Extra(int depth) {
    switch (rng.range(0, 5)) {
    case 0: return "(pick(" + intExpr(kI64, depth + 1) + ") ?? " + intExpr(kI64, depth + 1) + ")";
    case 1: return "check(" + intExpr(kI64, depth + 1) + ").unwrap_or(" + intLit(kI64) + ")";
    case 2: return "(chain(" + intExpr(kI64, depth + 1) + ") ?? " + intLit(kI64) + ")";
    case 3: return "(" + objectExpr(depth + 1) + ").f(" + intExpr(kI64, depth + 1) + ")";
    case 4: {
        const std::string k = std::to_string(rng.range(-5, 5));
        return "twice((x) => x * " + k + " + " + intExpr(kI64, 3) + ", " + intExpr(kI64, depth + 1) + ")";
    }
    default: return "safe(" + intExpr(kI64, depth + 1) + ")";
    }
}

std::string Gen::boolExpr(int depth) {
    const bool leaf = depth >= 3 || rng.chance(25);
    auto vars = varsOf(Ty{Kind::Bool, {}});
    if (leaf) {
        if (!vars.empty() && rng.chance(60)) return rng.pick(vars)->name;
        return rng.chance(50) ? "true" : "false";
    }
    static const std::vector<std::string> cmps = {"<", ">", "<=", ">=", "==", "!="};
    const int k = static_cast<int>(rng.range(0, 9));
    if (k < 4) {
        const IntType& t = rng.pick(intTypes);
        return "(" + intExpr(t, depth + 1) + " " + rng.pick(cmps) + " " + intExpr(t, depth + 1) + ")";
    }
    if (k < 5) return "(" + doubleExpr(depth + 1) + " " + rng.pick(cmps) + " " + doubleExpr(depth + 1) + ")";
    if (k < 6) return "(" + stringExpr(depth + 1) + (rng.chance(50) ? " == " : " != ") + stringExpr(depth + 1) + ")";
    if (k < 8) return "(" + boolExpr(depth + 1) + (rng.chance(50) ? " && " : " || ") + boolExpr(depth + 1) + ")";
    if (k < 9) return "!" + boolExpr(depth + 1);
    std::string c = callOf(Ty{Kind::Bool, {}}, depth);
    return c.empty() ? "true" : c;
}

void Gen::printStmt() {
    std::string s = "println(";
    const int n = static_cast<int>(rng.range(1, 3));
    for (int i = 0; i < n; ++i) {
        if (i) s += ", \" \", ";
        const Ty t = randomType();
        // An object prints as its address: its name instead.
        s += t.kind == Kind::Object ? "(" + objectExpr(1) + ").name()" : expr(t, 1);
    }
    line(s + ");");
}

void Gen::block(bool inMain, int depth) {
    scopes.emplace_back();
    const int n = static_cast<int>(rng.range(1, 4));
    for (int i = 0; i < n && budget > 0; ++i) stmt(inMain, depth);
    scopes.pop_back();
}

void Gen::stmt(bool inMain, int depth) {
    --budget;
    const int k = static_cast<int>(rng.range(0, 19));
    if (k < 5) {
        const Ty t = randomType();
        const std::string name = fresh("v");
        line(t.spell() + " " + name + " = " + expr(t, 1) + ";");
        declare(name, t);
        return;
    }
    if (k < 8) {
        const Ty t = randomType();
        auto vars = varsOf(t, true);
        if (!vars.empty()) {
            const Var* v = rng.pick(vars);
            if (t.kind == Kind::Int && rng.chance(30)) {
                static const std::vector<std::string> ops = {"+=", "-=", "*=", "/=", "%="};
                const std::string& op = rng.pick(ops);
                std::string rhs = op == "/=" || op == "%=" ? divisor(t.it, 1)
                                  : t.it.policy == Policy::Checked ? intLit(t.it)
                                                                    : intExpr(t.it, 1);
                line(v->name + " " + op + " " + rhs + ";");
            } else if (t.kind == Kind::Int && rng.chance(20)) {
                line(v->name + (rng.chance(50) ? "++;" : "--;"));
            } else {
                line(v->name + " = " + expr(t, 1) + ";");
            }
            return;
        }
    }
    if (k < 10 || depth >= 3) {
        printStmt();
        return;
    }
    if (k < 13) {
        line("if (" + boolExpr(1) + ") {");
        ++indent;
        block(inMain, depth + 1);
        --indent;
        if (rng.chance(50)) {
            line("} else {");
            ++indent;
            block(inMain, depth + 1);
            --indent;
        }
        line("}");
        return;
    }
    if (k < 15) {
        const std::string i = fresh("i");
        line("for (int " + i + " = 0; " + i + " < " + std::to_string(rng.range(0, 4)) + "; " + i + "++) {");
        ++indent;
        scopes.emplace_back();
        declare(i, Ty{Kind::Int, IntType{32, false, Policy::None}}, false);
        block(inMain, depth + 1);
        if (rng.chance(20)) line("if (" + i + " == 1) { continue; }");
        if (rng.chance(20)) line("if (" + i + " == 2) { break; }");
        scopes.pop_back();
        --indent;
        line("}");
        return;
    }
    if (k < 17) {
        const std::string w = fresh("w");
        line("int " + w + " = " + std::to_string(rng.range(0, 3)) + ";");
        line("while (" + w + " > 0) {");
        ++indent;
        line(w + "--;");
        scopes.emplace_back();
        declare(w, Ty{Kind::Int, IntType{32, false, Policy::None}}, false);
        block(inMain, depth + 1);
        scopes.pop_back();
        --indent;
        line("}");
        return;
    }
    printStmt();
}

void Gen::emitClasses() {
    const int n = static_cast<int>(rng.range(2, 4));
    for (int i = 0; i < n; ++i) {
        Class c;
        c.name = "K" + std::to_string(i);
        if (i > 0) c.base = classes[static_cast<size_t>(rng.range(0, i - 1))].name;
        const int64_t mul = rng.range(1, 5), add = rng.range(-9, 9);
        if (c.base.empty()) {
            line("class " + c.name + " {");
            line("    int<64> v;");
            line("    string tag;");
            line("    " + c.name + "(int<64> v) { this.v = v; this.tag = \"" + c.name + "\"; }");
            line("    int<64> f(int<64> x) { return x * " + std::to_string(mul) + " + v; }");
            line("    string name() { return tag + \":\" + v; }");
        } else {
            line("class " + c.name + " : " + c.base + " {");
            line("    int<64> w;");
            line("    " + c.name + "(int<64> v) { this.v = v + " + std::to_string(add) + "; this.w = v * 2; this.tag = \"" +
                 c.name + "\"; }");
            if (rng.chance(70))
                line("    int<64> f(int<64> x) { return base.f(x) * " + std::to_string(mul) + " - w; }");
            if (rng.chance(50)) line("    string name() { return \"" + c.name + "/\" + w; }");
        }
        line("}");
        line("");
        classes.push_back(c);
    }
}

// Options, results, exceptions and a function value: small helpers Main uses.
void Gen::emitHelpers() {
    const int64_t m = rng.range(2, 5);
    line("option<int<64>> pick(int<64> n) {");
    line("    if (n % " + std::to_string(m) + " == 0) { return None; }");
    line("    return Some(n * 3);");
    line("}");
    line("");
    line("result<int<64>, string> check(int<64> n) {");
    line("    if (n < " + std::to_string(rng.range(-5, 5)) + ") { return Err(\"low \" + n); }");
    line("    return Ok(n - 1);");
    line("}");
    line("");
    line("option<int<64>> chain(int<64> n) {");
    line("    int<64> a = pick(n)?;");
    line("    return pick(a + 1);");
    line("}");
    line("");
    line("int<64> risky(int<64> n) {");
    line("    if (n > " + std::to_string(rng.range(0, 20)) + ") { throw \"too big \" + n; }");
    line("    return n * 2;");
    line("}");
    line("");
    line("int<64> safe(int<64> n) {");
    line("    try {");
    line("        return risky(n) + 1;");
    line("    } catch (string e) {");
    line("        println(\"safe: \", e);");
    line("    }");
    line("    return -1;");
    line("}");
    line("");
    line("int<64> twice(func<int<64>, int<64>> f, int<64> x) { return f(f(x)); }");
    line("");
}

void Gen::emitFunction(int index) {
    Function f;
    f.name = "fn" + std::to_string(index);
    f.result = randomType();
    const int n = static_cast<int>(rng.range(0, 9));
    std::string sig = f.result.spell() + " " + f.name + "(";
    scopes.assign(1, {});
    for (int i = 0; i < n; ++i) {
        Ty p = randomType();
        f.params.push_back(p);
        const std::string name = "p" + std::to_string(i);
        if (i) sig += ", ";
        sig += p.spell() + " " + name;
        declare(name, p);
    }
    line(sig + ") {");
    ++indent;
    budget = static_cast<int>(rng.range(1, 8));
    while (budget > 0) stmt(false, 1);
    line("return " + expr(f.result, 1) + ";");
    --indent;
    line("}");
    line("");
    scopes.clear();
    functions.push_back(f);
}

void Gen::emitMain() {
    line("void Main() {");
    ++indent;
    scopes.assign(1, {});
    // Objects through their base class, and their virtual methods.
    const std::string root = classes.front().name;
    for (int i = 0; i < 2; ++i) {
        const Class& c = classes[static_cast<size_t>(rng.range(0, static_cast<int64_t>(classes.size()) - 1))];
        const std::string o = fresh("o");
        line(root + " " + o + " = new " + c.name + "(" + intLit(kI64) + ");");
        line("println(" + o + ".name(), \" \", " + o + ".f(" + intExpr(kI64, 1) + "));");
    }
    // A closure over a local, passed as a function value.
    const std::string k = fresh("k");
    line("int<64> " + k + " = " + intLit(kI64) + ";");
    line("func<int<64>, int<64>> add = (x) => x + " + k + ";");
    line("println(twice(add, " + intExpr(kI64, 1) + "), \" \", twice((y) => y * 2 - 1, " + intLit(kI64) + "));");
    // Options and results.
    for (int i = 0; i < 2; ++i) {
        const std::string a = intLit(kI64);
        line("println(pick(" + a + ") ?? -1, \" \", chain(" + intLit(kI64) + ") ?? -2, \" \", check(" + intLit(kI64) +
             ").unwrap_or(-3));");
        line("match (check(" + intExpr(kI64, 1) + ")) {");
        line("    Ok(v) { println(\"ok \", v); }");
        line("    Err(e) { println(\"err \", e); }");
        line("}");
    }
    // An exception thrown through a call.
    line("try {");
    line("    println(risky(" + intLit(kI64) + "));");
    line("    println(risky(" + intLit(kI64) + "));");
    line("} catch (string e) {");
    line("    println(\"caught \", e);");
    line("}");
    budget = static_cast<int>(rng.range(15, 30));
    while (budget > 0) stmt(true, 1);
    --indent;
    line("}");
    scopes.clear();
}

std::string Gen::program() {
    out = "// generated\n";
    const int n = static_cast<int>(rng.range(4, 7));
    for (int i = 0; i < n; ++i) intTypes.push_back(randomIntType());
    intTypes.push_back(kI64);
    emitClasses();
    emitHelpers();
    const int fns = static_cast<int>(rng.range(2, 6));
    for (int i = 0; i < fns; ++i) emitFunction(i);
    emitMain();
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelk_difftest_gen SEED\n");
        return 2;
    }
    char* end = nullptr;
    const uint64_t seed = std::strtoull(argv[1], &end, 10);
    if (!end || *end) {
        std::fprintf(stderr, "zelk_difftest_gen: the seed is a decimal number\n");
        return 2;
    }
    Gen g(seed);
    std::fputs(g.program().c_str(), stdout);
    return 0;
}
