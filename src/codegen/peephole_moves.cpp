// Move folding for the peephole: a register move into a scratch register
// that the very next instruction reads as its source, where nothing reads
// that register afterwards, becomes that instruction reading the move's
// source directly:
//     movq %r13, %rax            movsd (%rax), %xmm0
//     movq %rax, %rsi     ->     movapd %xmm0, %xmm1    ->
//     movq %r13, %rsi            movsd (%rax), %xmm1
// a move straight back (movapd %xmm1, %xmm0; movapd %xmm0, %xmm1) loses
// its second half, and a copy between registers that nothing reads goes. The code is text, so the instruction model is narrow:
// only instructions whose every operand is written out are understood, and
// anything else (a call, a return, an instruction with implicit operands,
// the end of the text) counts as reading every register.
#include "codegen/codegen.h"

#include <array>
#include <cstdlib>
#include <string_view>

#include "codegen/asm_text.h"

namespace zelk {

namespace {

using asm_text::lineAt;
using asm_text::startsWith;
using asm_text::trimmed;

constexpr int kNoReg = -1;
constexpr int kXmm0 = 16; // %xmm0..%xmm15 are 16..31; the words 0..15

// The register of a two-letter core name ("ax", "sp", "di"...); kNoReg.
int legacyCore(char a, char b) {
    switch (a) {
    case 'a': return b == 'x' ? 0 : kNoReg;
    case 'c': return b == 'x' ? 1 : kNoReg;
    case 'd': return b == 'x' ? 2 : b == 'i' ? 7 : kNoReg;
    case 'b': return b == 'x' ? 3 : b == 'p' ? 5 : kNoReg;
    case 's': return b == 'p' ? 4 : b == 'i' ? 6 : kNoReg;
    default: return kNoReg;
    }
}

// A number of at most two digits in `n` from `i` to its end; -1 otherwise.
int smallNumber(std::string_view n, size_t i, size_t end) {
    if (i >= end || end - i > 2) return -1;
    int v = 0;
    for (; i < end; ++i) {
        if (n[i] < '0' || n[i] > '9') return -1;
        v = v * 10 + (n[i] - '0');
    }
    return v;
}

// The register a name (without '%') denotes, any width; kNoReg for others.
int regNumber(std::string_view n) {
    if (n.size() < 2 || n.size() > 5) return kNoReg;
    if (n[0] == 'x') {
        const int v = n.size() >= 4 && n[1] == 'm' && n[2] == 'm' ? smallNumber(n, 3, n.size()) : -1;
        return v >= 0 && v <= 15 ? kXmm0 + v : kNoReg;
    }
    if (n[0] == 'r' && n[1] >= '0' && n[1] <= '9') {
        const char last = n.back();
        const bool suffix = last == 'd' || last == 'w' || last == 'b';
        const int v = smallNumber(n, 1, n.size() - (suffix ? 1 : 0));
        return v >= 8 && v <= 15 ? v : kNoReg;
    }
    if (n.size() == 3 && (n[0] == 'r' || n[0] == 'e')) return legacyCore(n[1], n[2]);
    if (n.size() == 3 && n[2] == 'l') {
        const int r = legacyCore(n[0], n[1]);
        return r >= 4 ? r : kNoReg;
    }
    if (n.size() != 2) return kNoReg;
    if (const int r = legacyCore(n[0], n[1]); r != kNoReg) return r;
    if (n[1] != 'l' && n[1] != 'h') return kNoReg;
    switch (n[0]) {
    case 'a': return 0;
    case 'c': return 1;
    case 'd': return 2;
    case 'b': return 3;
    default: return kNoReg;
    }
}

// Whether the text names register `reg` at any width.
bool mentions(std::string_view s, int reg) {
    for (size_t at = s.find('%'); at != std::string_view::npos; at = s.find('%', at + 1)) {
        size_t end = at + 1;
        while (end < s.size() && ((s[end] >= 'a' && s[end] <= 'z') || (s[end] >= '0' && s[end] <= '9'))) ++end;
        if (regNumber(s.substr(at + 1, end - at - 1)) == reg) return true;
    }
    return false;
}

// The register an operand is, whole: "%rax" or "%eax" for a word register
// (`word32` tells which), "%xmm3"; kNoReg for memory, immediates and
// narrower names.
int wholeReg(std::string_view op, bool* word32 = nullptr) {
    if (op.size() < 3 || op[0] != '%') return kNoReg;
    const std::string_view n = op.substr(1);
    const int r = regNumber(n);
    if (r == kNoReg) return kNoReg;
    if (r >= kXmm0) return r;
    const bool full = r < 8 ? n.size() == 3 && n[0] == 'r' : n.back() >= '0' && n.back() <= '9';
    const bool half = r < 8 ? n.size() == 3 && n[0] == 'e' : n.back() == 'd';
    if (word32) *word32 = half;
    return full || half ? r : kNoReg;
}

// One instruction line: mnemonic and operands (at most three), split at
// the commas outside parentheses.
struct Insn {
    std::string_view mnem;
    std::array<std::string_view, 3> ops{};
    int count = 0;
    bool ok = false; // an instruction (not a label, directive, comment or blank)
};

Insn parseInsn(std::string_view line) {
    Insn in;
    line = trimmed(line);
    if (line.empty() || line[0] == '#' || line[0] == '.' || line.back() == ':') return in;
    const size_t sp = line.find_first_of(" \t");
    in.mnem = line.substr(0, sp);
    in.ok = true;
    if (sp == std::string_view::npos) return in;
    std::string_view rest = trimmed(line.substr(sp + 1));
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest[i] == '(') ++depth;
        if (i < rest.size() && rest[i] == ')') --depth;
        if (i == rest.size() || (rest[i] == ',' && depth == 0)) {
            if (in.count == 3) {
                in.ok = false;
                return in;
            }
            in.ops[in.count++] = trimmed(rest.substr(start, i - start));
            start = i + 1;
        }
    }
    return in;
}

// Instructions that read and write only the operands written out (flags
// aside). Everything else may touch registers unnamed: the string and
// divide instructions, cqto, xchg, calls.
bool explicitOperands(const Insn& in) {
    const std::string_view m = in.mnem;
    if (startsWith(m, "cmpxchg") || startsWith(m, "xchg")) return false;
    if (in.count == 1)
        for (std::string_view p : {"set", "inc", "dec", "neg", "not", "push", "pop"})
            if (startsWith(m, p)) return true;
    if (in.count < 2) return false;
    for (std::string_view p : {"mov", "lea", "add", "sub", "and", "or", "xor", "cmp", "test", "sh", "sa", "ro", "bt",
                               "cvt", "sqrt", "comi", "ucomi", "mul", "imul", "div", "max", "min", "pxor", "cmov"})
        if (startsWith(m, p)) return true;
    return false;
}

// Instructions that write their last operand whole without reading it.
bool writesLastWhole(std::string_view m) {
    for (std::string_view w : {"movq", "movl", "movabsq", "leaq", "leal", "movzbl", "movzwl", "movzbq", "movzwq",
                               "movslq", "movsbq", "movswq", "movsbl", "movswl", "cvttsd2siq", "cvtsd2siq",
                               "movsd", "movapd", "movaps", "movss", "cvtsi2sdq", "cvtsi2sd", "cvtsi2sdl",
                               "cvtss2sd", "cvtsd2ss", "sqrtsd"})
        if (m == w) return true;
    return false;
}

// Registers the exit path of a function may find a value in: the result
// (%rax or %xmm0; a second word or float beside it, to be safe). The exit
// is reached from every return with whatever else the scratch registers
// held, so it reads no other.
bool exitReads(int reg) { return reg == 0 || reg == 2 || reg == kXmm0 || reg == kXmm0 + 1; }

// The runtime's reports of a failed check, called only when the check
// failed: they read their arguments (%rcx and %rdx at most) and end the
// program.
bool failureReport(std::string_view callee) {
    return callee == "zelk_list_check" || callee == "zelk_bounds_check" || callee == "zelk_divide_by_zero";
}

// A search for a read of one register along the paths from a line.
struct LifeSearch {
    std::string_view in;
    int reg = kNoReg;
    Codegen::PeepholeText* text = nullptr;
    int budget = 160;  // lines still to look at
    std::array<size_t, 16> seen{}; // labels already followed
    size_t seenCount = 0;

    // Whether no code from `pos` on reads `reg` before writing it. Labels
    // are passed (this path goes on) and jumps followed to labels nearby,
    // each label once (a path back to one adds no read the first visit did
    // not find); the branch to a safepoint poll is passed (its call reads no
    // register and it comes back to the next line), and a jump to the exit
    // or the end of a body reaches the exit; the call of a failure report
    // ends the path. Any other call, a return, an instruction not
    // understood, a jump elsewhere, the end of other text or too long a
    // search ends it with "read".
    bool deadFrom(size_t pos) {
        while (pos < in.size()) {
            if (--budget < 0) return false;
            const Insn line = parseInsn(lineAt(in, pos, pos));
            if (!line.ok) continue;
            const std::string_view m = line.mnem;
            if (m[0] == 'j') {
                if (line.count != 1) return false;
                const std::string_view to = line.ops[0];
                if (m != "jmp" && startsWith(to, ".Lsp_call_")) continue;
                if (!(text->body && startsWith(to, ".Lret_") ? !exitReads(reg) : followed(to))) return false;
                if (m == "jmp") return true;
                continue;
            }
            if (m == "call" && line.count == 1 && failureReport(line.ops[0])) return reg != 1 && reg != 2;
            if (!explicitOperands(line)) return false;
            bool named = false;
            for (int k = 0; k < line.count; ++k) named = named || mentions(line.ops[k], reg);
            if (!named) continue;
            const int last = line.count - 1;
            bool readsOther = false;
            for (int k = 0; k < last; ++k) readsOther = readsOther || mentions(line.ops[k], reg);
            const bool zeroIdiom = line.count == 2 && line.ops[0] == line.ops[1] &&
                                   (m == "xorl" || m == "xorq" || m == "xorpd" || m == "xorps" || m == "pxor");
            if (zeroIdiom && wholeReg(line.ops[1]) == reg) return true;
            return !readsOther && writesLastWhole(m) && wholeReg(line.ops[last]) == reg;
        }
        return text->body && !exitReads(reg);
    }

    // The search from the line after label `name`, once per label.
    bool followed(std::string_view name) {
        const size_t target = text->labelLine(name);
        if (target == std::string_view::npos) return false;
        for (size_t i = 0; i < seenCount; ++i)
            if (seen[i] == target) return true;
        if (seenCount == seen.size()) return false;
        seen[seenCount++] = target;
        return deadFrom(target);
    }
};

bool deadFrom(std::string_view in, size_t pos, int reg, Codegen::PeepholeText& text) {
    LifeSearch search;
    search.in = in;
    search.reg = reg;
    search.text = &text;
    return search.deadFrom(pos);
}

bool isScratch(int reg) {
    return reg == 0 || reg == 1 || reg == 2 || (reg >= 8 && reg <= 11) || (reg >= kXmm0 && reg <= kXmm0 + 5);
}

// Whether the constant operand `imm` ("$N") can stand in another
// instruction than a move into a register.
bool immediateFits(std::string_view imm) {
    if (imm.size() < 2 || imm[0] != '$') return false;
    const std::string digits(imm.substr(1));
    char* end = nullptr;
    const long long v = std::strtoll(digits.c_str(), &end, 10);
    return end && *end == '\0' && Codegen::fitsImm32(v);
}

// The instruction `use` (reading `reg` as its first operand) with `src`, the
// source of the move into `reg`, in its place; "" when that is no valid
// instruction.
std::string substituted(const Insn& use, std::string_view src, int reg) {
    const bool xmm = reg >= kXmm0;
    const std::string_view dst = use.ops[1];
    const bool srcMem = src[0] != '%' && src[0] != '$';
    const bool dstMem = dst[0] != '%';
    if ((srcMem || src[0] == '$') && dstMem) return "";
    std::string_view m = use.mnem;
    static constexpr std::string_view kFloatUses[] = {"movapd", "movsd",  "addsd",   "subsd",  "mulsd", "divsd",
                                                      "comisd", "ucomisd", "sqrtsd", "maxsd", "minsd"};
    static constexpr std::string_view kWordUses[] = {"movq", "addq", "subq", "andq", "orq",
                                                     "xorq", "cmpq", "testq", "imulq"};
    bool known = false;
    if (xmm)
        for (std::string_view ok : kFloatUses) known = known || m == ok;
    else
        for (std::string_view ok : kWordUses) known = known || m == ok;
    if (!known) return "";
    if (srcMem && m == "movapd") m = "movsd"; // a 16-byte load would read past the double
    if (src[0] == '$' && (m == "imulq" || (m != "movq" && !immediateFits(src)))) return "";
    if ((m == "movq" || m == "movapd" || m == "movsd") && src == dst) return "\n"; // nothing left to move
    std::string out;
    out.reserve(m.size() + src.size() + dst.size() + 3);
    out += m;
    out += ' ';
    out += src;
    out += ", ";
    out += dst;
    return out;
}

} // namespace

namespace {

// `leaq M, %r` and an instruction whose one memory operand is (%r): that
// instruction with M in its place, when nothing reads %r afterwards or the
// instruction writes %r whole itself.
bool foldAddress(std::string_view leaLine, std::string_view in, size_t& pos, std::string& folded,
                 Codegen::PeepholeText& text) {
    const size_t afterLea = pos;
    const Insn lea = parseInsn(leaLine);
    bool word32 = false;
    const int reg = lea.count == 2 && lea.mnem == "leaq" ? wholeReg(lea.ops[1], &word32) : kNoReg;
    if (reg == kNoReg || word32 || !isScratch(reg)) return false;
    size_t afterUse = afterLea;
    const Insn use = parseInsn(lineAt(in, afterLea, afterUse));
    if (!use.ok || use.count != 2 || !explicitOperands(use) || startsWith(use.mnem, "lea")) return false;
    const std::string base = "(" + std::string(lea.ops[1]) + ")";
    const int at = use.ops[0] == base ? 0 : use.ops[1] == base ? 1 : -1;
    if (at < 0) return false;
    const std::string_view other = use.ops[1 - at];
    const bool overwrites = at == 0 && wholeReg(other) == reg && writesLastWhole(use.mnem);
    if (mentions(other, reg) && !overwrites) return false;
    if (!overwrites && !deadFrom(in, afterUse, reg, text)) return false;
    folded.assign(use.mnem);
    folded += ' ';
    folded += at == 0 ? lea.ops[0] : use.ops[0];
    folded += ", ";
    folded += at == 1 ? lea.ops[0] : use.ops[1];
    pos = afterUse;
    return true;
}

} // namespace

// The labels are found in one pass over the text, the first time a jump is
// followed: a function with many jumps looks each up in constant time.
size_t Codegen::PeepholeText::labelLine(std::string_view name) {
    if (!indexed) {
        indexed = true;
        for (size_t pos = 0; pos < in.size();) {
            const std::string_view line = lineAt(in, pos, pos);
            if (line.size() > 1 && line.back() == ':' && line[0] != ' ' && line[0] != '\t' && line[0] != '#')
                labels.emplace(line.substr(0, line.size() - 1), pos);
        }
    }
    auto it = labels.find(name);
    return it == labels.end() ? std::string_view::npos : it->second;
}

bool Codegen::foldForwardMove(std::string_view moveLine, size_t& pos, std::string& folded, PeepholeText& text) {
    const std::string_view in = text.in;
    const size_t afterMove = pos;
    const std::string_view head = trimmed(moveLine);
    if (afterMove >= in.size()) return false;
    if (startsWith(head, "leaq")) return foldAddress(moveLine, in, pos, folded, text);
    if (!startsWith(head, "mov")) return false;
    const Insn mv = parseInsn(moveLine);
    if (!mv.ok || mv.count != 2 || (mv.mnem != "movq" && mv.mnem != "movapd" && mv.mnem != "movsd")) return false;
    bool word32 = false;
    const int reg = wholeReg(mv.ops[1], &word32);
    if (reg == kNoReg || word32) return false;
    const std::string_view src = mv.ops[0];
    if (src.empty() || mentions(src, reg)) return false;
    // The source is of the target's kind: no moves between words and floats.
    const int srcReg = wholeReg(src);
    if (src[0] == '%' && (srcReg == kNoReg || (srcReg >= kXmm0) != (reg >= kXmm0))) return false;
    if (src[0] == '$' && reg >= kXmm0) return false;
    if (mv.mnem == "movq" && reg >= kXmm0) return false;
    if (mv.mnem != "movq" && reg < kXmm0) return false;
    // A copy between registers, or of a constant, that nothing reads goes.
    if (isScratch(reg) && (src[0] == '%' || src[0] == '$') && deadFrom(in, afterMove, reg, text)) {
        folded.clear();
        pos = afterMove;
        return true;
    }
    size_t afterUse = afterMove;
    const Insn use = parseInsn(lineAt(in, afterMove, afterUse));
    if (!use.ok || use.count != 2) return false;
    // A compare reads its second operand too: `cmpq X, src` when neither
    // X and the source are both memory nor the source a constant.
    if ((use.mnem == "cmpq" || use.mnem == "testq") && use.ops[1] == mv.ops[1] && isScratch(reg) &&
        !mentions(use.ops[0], reg) && src[0] != '$' && (src[0] == '%' || use.ops[0][0] == '%' || use.ops[0][0] == '$') &&
        deadFrom(in, afterUse, reg, text)) {
        folded.assign(use.mnem);
        folded += ' ';
        folded += use.ops[0];
        folded += ", ";
        folded += src;
        pos = afterUse;
        return true;
    }
    if (use.ops[0] != mv.ops[1]) return false;
    // The move straight back: the second half changes nothing, and when
    // nothing reads the target afterwards the first goes too.
    if (use.mnem == mv.mnem && use.ops[1] == src && srcReg != kNoReg &&
        (use.mnem == "movq" || use.mnem == "movapd")) {
        if (isScratch(reg) && deadFrom(in, afterUse, reg, text)) folded.clear();
        else folded.assign(moveLine);
        pos = afterUse;
        return true;
    }
    if (!isScratch(reg) || mentions(use.ops[1], reg) || !deadFrom(in, afterUse, reg, text)) return false;
    std::string line = substituted(use, src, reg);
    if (line.empty()) return false;
    if (line == "\n") line.clear();
    folded = std::move(line);
    pos = afterUse;
    return true;
}

} // namespace zelk
