// Peephole passes over the code text, streamed line by line from the text
// into the output with no list of lines in between. rewriteMove writes
// register-to-register moves in one form (whole-register copies between
// %xmm registers); foldSetccJump turns compare, set, extend, test and branch
// into compare and branch. peepholeInto runs both in one pass (a folded run
// holds no move, so the order of the two does not matter), and folds a move
// into the instruction after it (foldForwardMove, peephole_moves.cpp).
#include "codegen/codegen.h"

#include <string_view>

#include "codegen/asm_text.h"

namespace zelk {

namespace {

using asm_text::lineAt;
using asm_text::startsWith;
using asm_text::trimmed;

std::string_view headOf(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return line.substr(i);
}


const char* inverseCode(std::string_view cc) {
    static const char* const pairs[][2] = {{"e", "ne"}, {"l", "ge"}, {"g", "le"}, {"b", "ae"}, {"a", "be"}};
    for (const auto& p : pairs) {
        if (cc == p[0]) return p[1];
        if (cc == p[1]) return p[0];
    }
    return nullptr;
}

// Appends `line` to `out`, a register move in its normal form.
void rewriteMove(std::string& out, std::string_view line) {
    const std::string_view head = headOf(line);
    if (head.size() < 6 || head[0] != 'm' || head[1] != 'o' || head[2] != 'v') {
        out += line;
        out += '\n';
        return;
    }
    const size_t comma = head.find(',');
    std::string_view src, dst;
    bool rewrite = head.size() >= 7 && startsWith(head, "movq") && comma != std::string_view::npos;
    if (rewrite) {
        const std::string_view left = head.substr(0, comma);
        const size_t sp = left.rfind(' ');
        rewrite = sp != std::string_view::npos;
        if (rewrite) {
            src = trimmed(left.substr(sp + 1));
            dst = trimmed(head.substr(comma + 1));
            rewrite = src != dst && src.size() >= 2 && src[0] == '%' && dst.find('(') == std::string_view::npos;
        }
    }
    // A scalar move between two %xmm registers keeps the target's upper
    // half and so waits for its last writer; the whole-register move
    // does not, and no code reads the upper halves.
    const bool xmmCopy = !rewrite && startsWith(head, "movsd %xmm") && comma != std::string_view::npos &&
                         startsWith(trimmed(head.substr(comma + 1)), "%xmm");
    if (xmmCopy) {
        out += "movapd ";
        out += head.substr(6);
    } else if (rewrite) {
        out += "  movq ";
        out += src;
        out += ", ";
        out += dst;
    } else {
        out += line;
    }
    out += '\n';
}

// When the five lines from `pos` are compare, set, extend, test and a
// conditional branch on the test, appends compare and branch to `out` and
// returns the position after them; otherwise returns `pos`.
size_t foldAt(std::string& out, std::string_view in, size_t pos) {
    std::string_view t[5];
    size_t next = pos;
    for (int k = 0; k < 5; ++k) {
        if (next >= in.size()) return pos;
        t[k] = headOf(lineAt(in, next, next));
        static constexpr std::string_view kStarts[] = {"", "set", "movzbl", "testq", "j"};
        if (k == 0 ? !(startsWith(t[0], "cmpq") || startsWith(t[0], "comisd")) : !startsWith(t[k], kStarts[k]))
            return pos;
    }
    std::string_view cc = t[1].substr(3);
    while (!cc.empty() && cc.front() == ' ') cc.remove_prefix(1);
    const size_t sp = cc.find(' ');
    if (sp != std::string_view::npos) cc = cc.substr(0, sp);
    if (!inverseCode(cc)) return pos;
    const size_t blank = t[4].find_first_of(" \t");
    std::string_view mnem = blank == std::string_view::npos ? t[4] : t[4].substr(0, blank);
    const std::string_view target = blank == std::string_view::npos ? "" : t[4].substr(blank + 1);
    if (mnem == "je") mnem = "jz";
    if (mnem == "jne") mnem = "jnz";
    if (mnem != "jz" && mnem != "jnz") return pos;
    out += t[0];
    out += '\n';
    out += "j";
    out += mnem == "jz" ? std::string_view(inverseCode(cc)) : cc;
    out += ' ';
    out += target;
    out += '\n';
    return next;
}

} // namespace

void Codegen::peepholeInto(std::string& out, std::string_view in, bool body) {
    size_t pos = 0;
    // The line waiting to be written, which may fold into the next one; a
    // folded line may fold again.
    std::string line, folded;
    bool waiting = false;
    PeepholeText text;
    text.in = in;
    text.body = body;
    while (true) {
        if (!waiting) {
            if (pos >= in.size()) break;
            const size_t set = foldAt(out, in, pos);
            if (set != pos) {
                pos = set;
                continue;
            }
            line.assign(lineAt(in, pos, pos));
            waiting = true;
        }
        size_t probe = pos;
        if (foldAt(folded, in, probe) == pos && foldForwardMove(line, pos, folded, text)) {
            line.swap(folded);
            waiting = !line.empty();
            continue;
        }
        folded.clear();
        rewriteMove(out, line);
        waiting = false;
    }
}

std::string Codegen::optimizeAsm(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 64);
    size_t pos = 0;
    while (pos < text.size()) rewriteMove(out, lineAt(text, pos, pos));
    return out;
}

std::string Codegen::foldSetccJump(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t folded = foldAt(out, text, pos);
        if (folded != pos) {
            pos = folded;
            continue;
        }
        out += lineAt(text, pos, pos);
        out += '\n';
    }
    return out;
}

} // namespace zelk
