// The expression evaluator of "evaluate" and breakpoint conditions: one
// recursive-descent pass over names of the stopped program's variables,
// literals, + - * / %, the six comparisons and && ||.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "dap/eval.h"
#include "dap/server.h"

namespace zelk {

namespace {

// Turns the text of an expression into a value or an error, and answers the debugger's evaluate
// request with it. Control runs from onEvaluate through evaluateExpr into the parser, whose
// methods call each other from the loosest operators down to factor, where a name goes back to the
// server through lookupVariable. The parser methods share one cursor, pos, which has to stay at or
// below the text's length. Failures are ordinary values with ok false, so callers test ok before
// they use a result. A parse may stop before the end of the text, and evaluateExpr is what refuses
// leftovers.
const char* const kUnsupported = "expressão não suportada (v1: nomes, literais, + - * / %, comparações e &&/||)";

EvalVal fail(const std::string& text) {
    EvalVal v;
    v.ok = false;
    v.error = text;
    return v;
}

EvalVal ofInt(int64_t i) {
    EvalVal v;
    v.intValue = i;
    return v;
}

// An unsigned value is kept as its bits in intValue, so a reader has to check the kind and cast
// back: 0xFFFFFFFFFFFFFFFF is stored as -1 and printed as 18446744073709551615.
EvalVal ofUInt(uint64_t u) {
    EvalVal v;
    v.kind = EvalKind::UInt;
    v.intValue = int64_t(u);
    return v;
}

EvalVal ofFloat(double d) {
    EvalVal v;
    v.kind = EvalKind::Float;
    v.doubleValue = d;
    return v;
}

EvalVal ofBool(bool b) {
    EvalVal v;
    v.kind = EvalKind::Bool;
    v.boolValue = b;
    return v;
}

EvalVal ofString(std::string s) {
    EvalVal v;
    v.kind = EvalKind::String;
    v.stringValue = std::move(s);
    return v;
}

// Integers as signed 64-bit values, a Bool as 1 or 0.
int64_t asInt(const EvalVal& v) {
    // A Float keeps its number in doubleValue and leaves intValue at 0, so callers handle Float
    // operands before they come here.
    if (v.kind == EvalKind::Bool) return v.boolValue ? 1 : 0;
    if (v.kind == EvalKind::String) return 0;
    return v.intValue;
}

double asDouble(const EvalVal& v) { return v.kind == EvalKind::Float ? v.doubleValue : double(asInt(v)); }

// Exact for every 64-bit integer: long double has a 64-bit mantissa here.
long double asWide(const EvalVal& v) {
    switch (v.kind) {
    case EvalKind::Float: return v.doubleValue;
    case EvalKind::Bool: return v.boolValue ? 1 : 0;
    // The cast back to unsigned makes mixed comparisons go by numeric value: -1 <
    // 0xFFFFFFFFFFFFFFFF compares -1 with 18446744073709551615 and is true.
    case EvalKind::UInt: return static_cast<long double>(uint64_t(v.intValue));
    case EvalKind::Int: return static_cast<long double>(v.intValue);
    case EvalKind::String: return 0;
    }
    return 0;
}

bool truth(const EvalVal& v) {
    switch (v.kind) {
    case EvalKind::Float: return v.doubleValue != 0;
    case EvalKind::Bool: return v.boolValue;
    case EvalKind::Int:
    case EvalKind::UInt: return v.intValue != 0;
    case EvalKind::String: return false;
    }
    return false;
}

std::string resultText(const EvalVal& v) {
    // An enum variable shows its variant's name. Operators build fresh values without that name,
    // so x + 0 shows the number instead.
    if (!v.variantName.empty()) return v.variantName;
    char buf[64];
    switch (v.kind) {
    case EvalKind::Int: return std::to_string(v.intValue);
    case EvalKind::UInt: return std::to_string(uint64_t(v.intValue));
    // Six significant digits at most: 0.1 + 0.2 shows as 0.3 and 1234567.0 as 1.23457e+06.
    case EvalKind::Float: std::snprintf(buf, sizeof buf, "%.6g", v.doubleValue); return buf;
    case EvalKind::Bool: return v.boolValue ? "true" : "false";
    case EvalKind::String: return "\"" + v.stringValue + "\"";
    }
    return "";
}

} // namespace

void EvalParser::skipBlanks() {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

// Moves the cursor only on a match and does not skip blanks, so callers do that first. Near the
// end of the text, compare sees a shorter rest and simply reports a difference.
bool EvalParser::take(const char* op) {
    size_t n = std::strlen(op);
    if (text.compare(pos, n, op) != 0) return false;
    pos += n;
    return true;
}

// Both operators sit on one level and group from the left: a || b && c is read as (a || b) && c.
// With no operator present the value of cmp passes through untouched, which is how a plain string
// or enum variable keeps its kind.
EvalVal EvalParser::logical() {
    EvalVal left = cmp();
    while (left.ok) {
        skipBlanks();
        std::string op = text.substr(pos, 2);
        if (op != "&&" && op != "||") break;
        pos += 2;
        EvalVal right = cmp(); // no short circuit: both sides are read
        // Since the right side is always evaluated, an error there fails the whole expression even
        // when the left side alone would settle it.
        if (!right.ok) return right;
        if (left.kind == EvalKind::String || right.kind == EvalKind::String)
            return fail("'" + op + "' exige operandos numéricos/booleanos");
        left = ofBool(op == "&&" ? truth(left) && truth(right) : truth(left) || truth(right));
    }
    return left;
}

EvalVal EvalParser::cmp() {
    EvalVal left = expr();
    while (left.ok) {
        skipBlanks();
        std::string op;
        // Two-character operators are tried before the single ones; otherwise "<=" would be taken
        // as "<" and leave "=" for the operand.
        for (const char* two : {"==", "!=", "<=", ">="})
            if (take(two)) op = two;
        if (op.empty() && (take("<") || take(">"))) op = text.substr(pos - 1, 1);
        if (op.empty()) break;
        EvalVal right = expr();
        if (!right.ok) return right;
        if (left.kind == EvalKind::String || right.kind == EvalKind::String)
            return fail("comparação com string não suportada");
        // Both sides are widened so that Int, UInt, Float and Bool compare with each other without
        // loss: 1 == true holds, and so does 2 == 2.0.
        long double a = asWide(left), b = asWide(right);
        bool r = op == "==" ? a == b : op == "!=" ? a != b : op == "<=" ? a <= b : op == ">=" ? a >= b
               : op == "<"  ? a < b  : a > b;
        // The result becomes the left side of the next round, so 3 > 2 > 1 compares true, as 1,
        // with 1 and gives false.
        left = ofBool(r);
    }
    return left;
}

EvalVal EvalParser::expr() {
    EvalVal left = term();
    while (left.ok) {
        skipBlanks();
        if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) break;
        char op = text[pos++];
        EvalVal right = term();
        if (!right.ok) return right;
        if (left.kind == EvalKind::String || right.kind == EvalKind::String) {
            // Two strings with '+' are joined; a '-' or a string beside a number fails here.
            if (op != '+' || left.kind != right.kind) return fail("'+' entre strings é o único caso com string");
            left = ofString(left.stringValue + right.stringValue);
        } else if (left.kind == EvalKind::Float || right.kind == EvalKind::Float) {
            left = ofFloat(op == '+' ? asDouble(left) + asDouble(right) : asDouble(left) - asDouble(right));
        } else {
            // One UInt makes the result UInt unless the other operand is a Bool: 0x10 - 1 is the
            // UInt 15, while 0x10 + true is the Int 17.
            bool unsignedResult = (left.kind == EvalKind::UInt || right.kind == EvalKind::UInt) &&
                                  left.kind != EvalKind::Bool && right.kind != EvalKind::Bool;
            // The sum is done on unsigned words because signed overflow is undefined in C++. It
            // wraps instead: 9223372036854775807 + 1 gives -9223372036854775808.
            uint64_t a = uint64_t(asInt(left)), b = uint64_t(asInt(right));
            uint64_t r = op == '+' ? a + b : a - b;
            left = unsignedResult ? ofUInt(r) : ofInt(int64_t(r));
        }
    }
    return left;
}

EvalVal EvalParser::term() {
    EvalVal left = factor();
    while (left.ok) {
        skipBlanks();
        if (pos >= text.size() || (text[pos] != '*' && text[pos] != '/' && text[pos] != '%')) break;
        char op = text[pos++];
        EvalVal right = factor();
        if (!right.ok) return right;
        if (left.kind == EvalKind::Float || right.kind == EvalKind::Float) {
            double a = asDouble(left), b = asDouble(right);
            if (op == '/' && b == 0) return fail("divisão por zero");
            left = ofFloat(op == '*' ? a * b : op == '/' ? a / b : std::fmod(a, b));
            continue;
        }
        int64_t a = asInt(left), b = asInt(right);
        // Has to come before the division below, since an integer / or % by zero is undefined
        // behaviour.
        if (op != '*' && b == 0) return fail("divisão por zero");
        if (op == '*') left = ofInt(int64_t(uint64_t(a) * uint64_t(b)));
        // The most negative value over -1 has no 64-bit quotient: it wraps.
        else if (b == -1) left = ofInt(op == '/' ? int64_t(0 - uint64_t(a)) : 0);
        else left = ofInt(op == '/' ? a / b : a % b);
    }
    return left;
}

EvalVal EvalParser::factor() {
    skipBlanks();
    // Reached wherever an operand is missing at the end of the text, so "1 +" reports this as well
    // as an empty input.
    if (pos >= text.size()) return fail("expressão vazia");
    char c = text[pos];
    if (c == '(' || c == '-') {
        // Tested before the recursion to bound the stack. Both branches return through the
        // decrement, even on failure, so depth counts only the levels still open.
        if (depth >= kMaxDepth)
            return fail("expressão aninhada demais (máximo " + std::to_string(kMaxDepth) + " níveis de '(' e '-')");
        ++pos;
        ++depth;
        EvalVal v = c == '(' ? parenthesised() : negated();
        --depth;
        return v;
    }
    if (c == '"' || c == '\'') return stringLiteral(c);
    if (c >= '0' && c <= '9') return number();
    // The cast is needed because isalpha and isalnum are undefined for negative char values, which
    // bytes of accented letters can be.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        size_t start = pos;
        while (pos < text.size() && (std::isalnum(static_cast<unsigned char>(text[pos])) || text[pos] == '_')) ++pos;
        std::string name = text.substr(start, pos - start);
        // Checked before the lookup, so a variable with either of these names cannot be reached.
        if (name == "true") return ofBool(true);
        if (name == "false") return ofBool(false);
        return server.lookupVariable(name, frame);
    }
    return fail("símbolo inesperado");
}

// After '(': an expression and its ')'.
EvalVal EvalParser::parenthesised() {
    EvalVal v = expr();
    if (!v.ok) return v;
    skipBlanks();
    if (pos >= text.size() || text[pos] != ')') return fail("')' esperado");
    ++pos;
    return v;
}

// After a unary '-': the negated factor.
EvalVal EvalParser::negated() {
    // Calls factor rather than term, so the sign binds tighter than any binary operator: -a * b is
    // (-a) * b, and --a nests two levels.
    EvalVal v = factor();
    if (!v.ok) return v;
    // Subtracting from zero in unsigned arithmetic keeps the most negative value defined: it wraps
    // to itself. A UInt stays a UInt, so -0x1 is 18446744073709551615.
    if (v.kind == EvalKind::Float) v.doubleValue = -v.doubleValue;
    else if (v.kind == EvalKind::Int || v.kind == EvalKind::UInt) v.intValue = int64_t(0 - uint64_t(v.intValue));
    // The copied variant name belongs to the value before negation, and resultText would print it
    // in place of the new number.
    v.variantName.clear();
    return v;
}

EvalVal EvalParser::stringLiteral(char quote) {
    ++pos;
    std::string s;
    while (pos < text.size() && text[pos] != quote) {
        char c = text[pos++];
        // The escaped character is consumed here, so a \" inside the literal does not end the
        // loop. Escapes other than n, r and t yield the character itself, which covers quotes and
        // the backslash.
        if (c == '\\' && pos < text.size()) {
            char e = text[pos++];
            c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        }
        s += c;
    }
    if (pos >= text.size()) return fail("string sem fechamento");
    ++pos;
    return ofString(std::move(s));
}

// Literals beyond what the evaluator's 64-bit values hold are refused, as
// the compiler refuses them: never a wrapped or saturated value.
EvalVal EvalParser::number() {
    const size_t start = pos;
    auto outOfRange = [&] { return fail("literal numérico fora do intervalo representável: " + text.substr(start, pos - start)); };
    if (text.compare(pos, 2, "0x") == 0) {
        pos += 2;
        uint64_t v = 0;
        bool fits = true;
        while (pos < text.size() && std::isxdigit(static_cast<unsigned char>(text[pos]))) {
            char d = text[pos++];
            // A further digit fits only while the top four bits are clear, so sixteen significant
            // digits pass, a seventeenth does not, and leading zeros cost nothing. The loop still
            // runs on after that, so the error quotes the whole literal.
            fits = fits && v >> 60 == 0;
            // Setting bit 0x20 turns an upper-case letter into lower case: 'A' becomes 'a' and
            // gives 10.
            v = (v << 4) | uint64_t(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
        }
        if (pos == start + 2) return fail("número hexadecimal inválido");
        return fits ? ofUInt(v) : outOfRange();
    }
    bool isFloat = false;
    auto digits = [&] {
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    };
    digits();
    if (pos < text.size() && text[pos] == '.') {
        isFloat = true;
        ++pos;
        digits();
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        isFloat = true;
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        digits();
    }
    const std::string lit = text.substr(start, pos - start);
    if (isFloat) {
        char* end = nullptr;
        // strtod sets errno only on failure, so an older ERANGE would otherwise be taken for this
        // literal's.
        errno = 0;
        const double d = std::strtod(lit.c_str(), &end);
        // The scan above accepts an exponent without digits; strtod then stops early, so "1e" is
        // refused here.
        if (end != lit.c_str() + lit.size()) return fail("literal numérico inválido: " + lit);
        // Overflow and underflow to zero are out of range; a subnormal value is kept.
        if (errno == ERANGE && (std::isinf(d) || d == 0)) return outOfRange();
        return ofFloat(d);
    }
    uint64_t v = 0;
    for (char c : lit) {
        const uint64_t digit = uint64_t(c - '0');
        // Tests the limit before multiplying, so v never overflows. With v at 922337203685477580,
        // a final 7 gives the largest signed value and passes, while an 8 lowers the bound to
        // 922337203685477579 and is refused.
        if (v > (uint64_t(std::numeric_limits<int64_t>::max()) - digit) / 10) return outOfRange();
        v = v * 10 + digit;
    }
    return ofInt(int64_t(v));
}

namespace {

// The value of a variable from the agent's answer, by its metadata type;
// `found` false when a string could not be read (the search goes on).
EvalVal valueOf(DapServer& s, const TipoInfo& t, const std::string& raw, bool& found) {
    found = true;
    uint64_t v = hexToULL(raw);
    switch (t.kind) {
    case TipoInfo::String: {
        std::string text;
        if (raw == "none" || !s.cmdReadStr(raw, text)) {
            found = false;
            return EvalVal{};
        }
        return ofString(std::move(text));
    }
    case TipoInfo::Bool: return ofBool(raw != "none" && v != 0);
    case TipoInfo::Float: {
        double d;
        // The word holds the double's bit pattern, not a number to convert, so the bytes are
        // copied: 3ff0000000000000 becomes 1.0.
        std::memcpy(&d, &v, sizeof d);
        return ofFloat(d);
    }
    case TipoInfo::UInt: return ofUInt(v);
    case TipoInfo::Enum: {
        // The kind stays Int, so enum variables compare and calculate by number; the name serves
        // only for display.
        EvalVal e = ofInt(int64_t(v));
        e.variantName = s.enumVariantName(t.name, int64_t(v));
        return e;
    }
    default: return ofInt(int64_t(v));
    }
}

} // namespace

// Searches the frame's locals, then the fields of "this", then the globals, and the first readable
// match wins.
EvalVal DapServer::lookupVariable(const std::string& name, size_t frameIndex) {
    if (!stopped || frameIndex >= frames.size()) return fail("não há execução parada");
    const StopFrame frame = frames[frameIndex];
    if (const DbgLocal* local = localNamed(frame, name)) {
        const TipoInfo tipo = local->tipo;
        std::string raw;
        if (!cmdRead(frame.fnIndex, frame.frameAddress, name, raw))
            return fail("não foi possível ler '" + name + "'");
        bool found = false;
        EvalVal v = valueOf(*this, tipo, raw, found);
        // A local whose string cannot be read does not end the search, whereas a failed cmdRead
        // above does.
        if (found) return v;
    }
    // In a method a field of the object comes before any global of its name,
    // as the program itself reads the name.
    if (const DbgLocal* self = localNamed(frame, "this"); self && self->tipo.kind == TipoInfo::Class) {
        const int64_t cls = clsIdOf(self->tipo.name);
        std::string at;
        // When the object cannot be read or is "none", its fields are passed over and the globals
        // are still tried.
        if (cls >= 0 && cmdRead(frame.fnIndex, frame.frameAddress, "this", at) && at != "none") {
            const std::vector<DbgField> fields = classes[size_t(cls)].fields;
            for (const DbgField& f : fields) {
                if (f.name != name) continue;
                std::string raw;
                // Array fields are refused before any read; other fields are read at the object's
                // address plus their offset.
                if (!f.tipo.dims.empty() || !placeWord(hexToULL(at) + uint64_t(f.offset), f.tipo, f.heldBytes(), raw))
                    return fail("não foi possível ler '" + name + "'");
                bool found = false;
                EvalVal v = valueOf(*this, f.tipo, raw, found);
                if (found) return v;
                // A field that matches by name ends the search even when its string is unreadable,
                // so a global of the same name is not shown in its place.
                return fail("não foi possível ler '" + name + "'");
            }
        }
    }
    const std::vector<DbgGlobal> all = globals;
    for (const DbgGlobal& g : all) {
        if (g.name != name) continue;
        std::string raw;
        if (!cmdReadGbl(name, raw)) return fail("não foi possível ler '" + name + "'");
        bool found = false;
        EvalVal v = valueOf(*this, g.tipo, raw, found);
        if (found) return v;
    }
    return fail("'" + name + "' não é uma variável visível");
}

bool DapServer::evaluateExpr(const std::string& text, JsonValue& out, size_t frame) {
    // The parser keeps a reference to the text, so the text must outlive it.
    EvalParser p{*this, text, frame};
    EvalVal v = p.logical();
    if (v.ok) {
        p.skipBlanks();
        // Catches whatever the grammar could not continue with: "a = 1" stops after a, because a
        // single '=' is no operator here.
        if (p.pos < text.size()) v = fail(kUnsupported);
    }
    if (!v.ok) {
        out["error"] = JsonValue::makeString(v.error);
        return false;
    }
    out["result"] = JsonValue::makeString(resultText(v));
    // In the debug adapter protocol, 0 tells the client that the result has no children to expand.
    out["variablesReference"] = JsonValue::makeInt(0);
    return true;
}

// Without a "frameId" names reach the innermost frame of the stop; a frame
// the stop does not have, or one of an earlier stop, is refused, never
// taken for another.
void DapServer::onEvaluate(const JsonValue& id, const JsonValue& args) {
    const JsonValue& frameId = args["frameId"];
    size_t frame = 0;
    if (frameId.kind != JsonKind::Null) {
        // An id that is not an integer becomes -1 and goes through the same refusal; the error
        // text is then chosen by the kind.
        const int64_t f = frameId.kind == JsonKind::Int ? frameId.asInt() : -1;
        if (!frameOfId(f, frame)) {
            respondError(id, 5, frameId.kind == JsonKind::Int ? "frame " + std::to_string(f) + " desconhecido"
                                                                : "frameId não é um número");
            return;
        }
    }
    JsonValue out = JsonValue::makeObject();
    // On failure, out carries the message under "error", which the other branch sends as the error
    // response.
    if (evaluateExpr(args["expression"].asString(), out, frame)) respond(id, std::move(out));
    else respondError(id, 5, out["error"].asString());
}

} // namespace zelk
