// Peephole passes over the finished code text: each reads the lines once,
// front to back. optimizeAsm writes register-to-register moves in one form
// (whole-register copies between %xmm registers);
// foldSetccJump turns compare, set, extend, test and branch into compare
// and branch.
#include "codegen/codegen.h"

#include <string_view>

namespace zelk {

namespace {

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::string_view headOf(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return line.substr(i);
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

const char* inverseCode(std::string_view cc) {
    static const char* const pairs[][2] = {{"e", "ne"}, {"l", "ge"}, {"g", "le"}, {"b", "ae"}, {"a", "be"}};
    for (const auto& p : pairs) {
        if (cc == p[0]) return p[1];
        if (cc == p[1]) return p[0];
    }
    return nullptr;
}

} // namespace

std::string Codegen::optimizeAsm(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 64);
    for (std::string_view line : splitLines(text)) {
        const std::string_view head = headOf(line);
        const size_t comma = head.find(',');
        std::string_view src, dst;
        bool rewrite = head.size() >= 7 && startsWith(head, "movq") && comma != std::string_view::npos;
        if (rewrite) {
            const std::string_view left = head.substr(0, comma);
            const size_t sp = left.rfind(' ');
            rewrite = sp != std::string_view::npos;
            if (rewrite) {
                src = trimBlanks(left.substr(sp + 1));
                dst = trimBlanks(head.substr(comma + 1));
                rewrite = src != dst && src.size() >= 2 && src[0] == '%' && dst.find('(') == std::string_view::npos;
            }
        }
        // A scalar move between two %xmm registers keeps the target's upper
        // half and so waits for its last writer; the whole-register move
        // does not, and no code reads the upper halves.
        const bool xmmCopy = !rewrite && startsWith(head, "movsd %xmm") && comma != std::string_view::npos &&
                             startsWith(trimBlanks(head.substr(comma + 1)), "%xmm");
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
    return out;
}

std::string Codegen::foldSetccJump(const std::string& text) {
    const std::vector<std::string_view> lines = splitLines(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < lines.size()) {
        if (i + 4 < lines.size()) {
            std::string_view t[5];
            for (int k = 0; k < 5; ++k) t[k] = headOf(lines[i + k]);
            bool ok = (startsWith(t[0], "cmpq") || startsWith(t[0], "comisd")) && startsWith(t[1], "set") &&
                      startsWith(t[2], "movzbl") && startsWith(t[3], "testq") && startsWith(t[4], "j");
            std::string_view cc;
            if (ok) {
                cc = t[1].substr(3);
                while (!cc.empty() && cc.front() == ' ') cc.remove_prefix(1);
                const size_t sp = cc.find(' ');
                if (sp != std::string_view::npos) cc = cc.substr(0, sp);
                ok = inverseCode(cc) != nullptr;
            }
            if (ok) {
                const size_t blank = t[4].find_first_of(" \t");
                std::string_view mnem = blank == std::string_view::npos ? t[4] : t[4].substr(0, blank);
                const std::string_view target = blank == std::string_view::npos ? "" : t[4].substr(blank + 1);
                if (mnem == "je") mnem = "jz";
                if (mnem == "jne") mnem = "jnz";
                if (mnem == "jz" || mnem == "jnz") {
                    out += t[0];
                    out += '\n';
                    out += "j";
                    out += mnem == "jz" ? std::string_view(inverseCode(cc)) : cc;
                    out += ' ';
                    out += target;
                    out += '\n';
                    i += 5;
                    continue;
                }
            }
        }
        out += lines[i];
        out += '\n';
        ++i;
    }
    return out;
}

} // namespace zelk
