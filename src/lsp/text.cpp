// Text helpers of the language server: lines,
// columns, URIs, words, calls, error places, type names and signatures.
// On this host a URI is "file://" + a percent-encoded absolute path.
#include "lsp/text.h"

#include "semantic/semantic.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace zelk {

std::string_view lineAt(std::string_view text, int64_t n) {
    size_t start = 0;
    for (int64_t i = 0; i < n; ++i) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? text.size() - start : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

namespace {

// One UTF-8 lead byte: how many bytes it spans and how many UTF-16 units
// it counts. Continuation and invalid bytes count as one of each.
void stepOf(unsigned char b, size_t& bytes, int64_t& units) {
    if (b < 0x80) bytes = 1, units = 1;
    else if ((b & 0xE0) == 0xC0) bytes = 2, units = 1;
    else if ((b & 0xF0) == 0xE0) bytes = 3, units = 1;
    else if ((b & 0xF8) == 0xF0) bytes = 4, units = 2;
    else bytes = 1, units = 1;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

} // namespace

int64_t byteToUtf16(std::string_view line, int64_t byteColumn) {
    int64_t units = 0;
    size_t i = 0;
    while (static_cast<int64_t>(i) < byteColumn && i < line.size()) {
        size_t bytes;
        int64_t u;
        stepOf(static_cast<unsigned char>(line[i]), bytes, u);
        units += u;
        i += bytes;
    }
    return units;
}

int64_t utf16ToByte(std::string_view line, int64_t utf16Column) {
    int64_t units = 0;
    size_t i = 0;
    while (i < line.size() && units < utf16Column) {
        size_t bytes;
        int64_t u;
        stepOf(static_cast<unsigned char>(line[i]), bytes, u);
        units += u;
        i += bytes;
    }
    return static_cast<int64_t>(std::min(i, line.size()));
}

std::string uriToPath(std::string_view uri) {
    if (uri.starts_with("file://")) uri.remove_prefix(7);
    std::string path;
    path.reserve(uri.size());
    for (size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size()) {
            int hi = hexValue(uri[i + 1]), lo = hexValue(uri[i + 2]);
            if (hi >= 0 && lo >= 0) {
                path.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        path.push_back(uri[i]);
    }
    return path;
}

std::string pathToUri(std::string_view path) {
    static const char* kHex = "0123456789ABCDEF";
    std::string uri = "file://";
    uri.reserve(7 + path.size());
    for (char ch : path) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) || c == '/') {
            uri.push_back(ch);
        } else {
            uri.push_back('%');
            uri.push_back(kHex[c >> 4]);
            uri.push_back(kHex[c & 15]);
        }
    }
    return uri;
}

Word wordAt(std::string_view line, int64_t p) {
    size_t at = static_cast<size_t>(std::clamp<int64_t>(p, 0, static_cast<int64_t>(line.size())));
    size_t start = at, end = at;
    while (start > 0 && isWordByte(line[start - 1])) --start;
    while (end < line.size() && isWordByte(line[end])) ++end;
    if (start >= end) return {};
    return {std::string(line.substr(start, end - start)), static_cast<int64_t>(start), static_cast<int64_t>(end)};
}

NameShape shapeOf(std::string_view line, const Word& w) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t before = static_cast<size_t>(std::clamp<int64_t>(w.start, 0, static_cast<int64_t>(line.size())));
    while (before > 0 && blank(line[before - 1])) --before;
    size_t after = static_cast<size_t>(std::clamp<int64_t>(w.end, 0, static_cast<int64_t>(line.size())));
    while (after < line.size() && blank(line[after])) ++after;
    return {before > 0 && line[before - 1] == '.', after < line.size() && line[after] == '('};
}

size_t findWholeWord(std::string_view line, std::string_view word, size_t from) {
    if (word.empty()) return std::string_view::npos;
    for (size_t p = line.find(word, from); p != std::string_view::npos; p = line.find(word, p + 1)) {
        bool before = p > 0 && isWordByte(line[p - 1]);
        bool after = p + word.size() < line.size() && isWordByte(line[p + word.size()]);
        if (!before && !after) return p;
    }
    return std::string_view::npos;
}

CallAtCursor callAtCursor(std::string_view line, int64_t byteColumn) {
    CallAtCursor call;
    int64_t i = std::min<int64_t>(byteColumn, static_cast<int64_t>(line.size())) - 1;
    int depth = 0;
    int64_t commas = 0;
    for (; i >= 0; --i) {
        char c = line[static_cast<size_t>(i)];
        if (c == ')') ++depth;
        else if (c == '(' && depth == 0) break;
        else if (c == '(') --depth;
        else if (c == ',' && depth == 0) ++commas;
    }
    if (i < 0) return call;
    int64_t end = i;
    while (end > 0 && std::isspace(static_cast<unsigned char>(line[static_cast<size_t>(end - 1)]))) --end;
    int64_t start = end;
    while (start > 0 && isWordByte(line[static_cast<size_t>(start - 1)])) --start;
    if (start == end) return call;
    call.found = true;
    call.callee = std::string(line.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    call.calleeStart = start;
    call.activeParameter = commas;
    return call;
}

namespace {

// A run of decimal digits at `i` as a clamped int32 value; advances `i`.
int64_t readNumber(const std::string& s, size_t& i) {
    int64_t v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        if (v < std::numeric_limits<int32_t>::max()) v = v * 10 + (s[i] - '0');
        ++i;
    }
    return std::min<int64_t>(v, std::numeric_limits<int32_t>::max());
}

} // namespace

ErrorPlace parseErrorText(const std::string& text) {
    ErrorPlace place;
    if (text.starts_with("dedez: ")) {
        place.message = text.substr(7);
        return place;
    }
    // The first ':' followed by digits and another ':'.
    size_t colon = std::string::npos;
    for (size_t p = text.find(':'); p != std::string::npos; p = text.find(':', p + 1)) {
        size_t q = p + 1;
        while (q < text.size() && std::isdigit(static_cast<unsigned char>(text[q]))) ++q;
        if (q > p + 1 && q < text.size() && text[q] == ':') {
            colon = p;
            break;
        }
    }
    if (colon == std::string::npos) {
        place.message = text;
        return place;
    }
    place.file = text.substr(0, colon);
    size_t i = colon + 1;
    place.line = static_cast<int32_t>(std::max<int64_t>(readNumber(text, i) - 1, 0));
    ++i; // the second ':'
    if (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        place.column = static_cast<int32_t>(std::max<int64_t>(readNumber(text, i) - 1, 0));
        if (i < text.size() && text[i] == ':') ++i;
        if (i < text.size() && text[i] == ' ') ++i;
    } else if (i < text.size() && text[i] == ' ') {
        ++i;
    }
    place.message = text.substr(std::min(i, text.size()));
    return place;
}

bool isPrimitiveTypeName(std::string_view name) {
    static const char* const prims[] = {"int", "float", "double", "bool", "char", "string",
                                        "u8",  "u16",   "u32",    "u64",  "void"};
    for (const char* p : prims)
        if (name == p) return true;
    return false;
}

namespace {

std::string joined(const std::vector<Type>& types, const Semantic* sem) {
    std::string s;
    for (size_t i = 0; i < types.size(); ++i) s += (i ? ", " : "") + typeName(types[i], sem);
    return s;
}

std::string elemName(const TypeRef& t, const char* missing, const Semantic* sem) {
    return t ? typeName(*t, sem) : std::string(missing);
}

} // namespace

std::string displayName(std::string_view qualified, const Semantic* sem) {
    if (sem) {
        auto it = sem->classes.find(std::string(qualified));
        if (it != sem->classes.end() && it->second.isInstance)
            return displayName(it->second.genericOrigin, sem) + "<" + joined(it->second.typeArgs, sem) + ">";
    }
    if (qualified.starts_with("main.")) qualified.remove_prefix(5);
    return std::string(qualified);
}

namespace {

// `word` when the width is the keyword's own and there is no policy, else
// `word<width>` or `word<width, policy>`.
std::string sized(const std::string& word, const Type& t, int32_t own) {
    if (t.overflow != OverflowPolicy::None)
        return word + "<" + std::to_string(t.bits) + ", " + overflowPolicyName(t.overflow) + ">";
    return t.bits == own ? word : word + "<" + std::to_string(t.bits) + ">";
}

} // namespace

// As a declaration writes it. A literal's width-less type is named by the
// type a literal of its kind gets by default: int, or double.
std::string typeName(const Type& t, const Semantic* sem) {
    switch (t.kind) {
    case TypeKind::Void: return "void";
    case TypeKind::Int: return t.bits == 0 ? "int" : sized("int", t, 32);
    case TypeKind::UInt:
        if (t.bits == 8 || t.bits == 16 || t.bits == 32 || t.bits == 64) return sized("u" + std::to_string(t.bits), t, t.bits);
        return sized("u64", t, 64);
    case TypeKind::Float:
        if (t.bits == 0 || t.bits == 64) return sized("double", t, t.bits);
        return sized("float", t, 32);
    case TypeKind::Bool: return sized("bool", t, 8);
    case TypeKind::Char: return sized("char", t, 8);
    case TypeKind::String: return sized("string", t, 64);
    case TypeKind::Ptr: return "ptr";
    case TypeKind::Class: {
        const std::string name = displayName(t.name.str(), sem);
        return t.args.empty() ? name : name + "<" + joined(t.args, sem) + ">";
    }
    case TypeKind::Enum: return displayName(t.name.str(), sem);
    case TypeKind::Module:
    case TypeKind::TypeParam: return t.name;
    case TypeKind::Literal: return std::to_string(t.count);
    case TypeKind::Array: {
        // int[2][3]: the outermost length is written first.
        std::string dims;
        const Type* level = &t;
        while (level->kind == TypeKind::Array && level->elem) {
            dims += "[" + (level->count == -1 ? level->sizeParam.str() : std::to_string(level->count)) + "]";
            level = level->elem.get();
        }
        return (level->kind == TypeKind::Array ? std::string("?") : typeName(*level, sem)) + dims;
    }
    case TypeKind::List: return "list<" + elemName(t.elem, "?", sem) + ">";
    case TypeKind::Map: return "map<" + elemName(t.elem, "?", sem) + ", " + elemName(t.elem2, "?", sem) + ">";
    case TypeKind::Tuple: return "(" + joined(t.elems, sem) + ")";
    case TypeKind::Option: return "option<" + elemName(t.elem, "?", sem) + ">";
    case TypeKind::Result: return "result<" + elemName(t.elem, "void", sem) + ", " + elemName(t.elem2, "?", sem) + ">";
    case TypeKind::Task: return "task<" + elemName(t.elem, "void", sem) + ">";
    case TypeKind::Channel: return "channel<" + elemName(t.elem, "void", sem) + ">";
    case TypeKind::Mutex: return "mutex";
    case TypeKind::Semaphore: return "semaphore";
    case TypeKind::Event: return "event";
    case TypeKind::Barrier: return "barrier";
    // func<R, P...>: the return type first, then the parameters.
    case TypeKind::Func: return "func<" + elemName(t.elem, "void", sem) + (t.args.empty() ? "" : ", " + joined(t.args, sem)) + ">";
    case TypeKind::Unresolved: return "?";
    }
    return "?";
}

std::string signature(const FunctionDecl& f, std::string_view name, const Semantic* sem) {
    const std::string written(name.empty() ? std::string_view(f.name) : name);
    std::string s = f.className.empty() ? written : displayName(f.className, sem) + "." + written;
    s += "(";
    for (size_t i = 0; i < f.params.size(); ++i) {
        const Param& p = *f.params[i];
        if (i) s += ", ";
        if (p.isOut) s += "out ";
        else if (p.isRef) s += "ref ";
        else if (p.isIn) s += "in ";
        s += typeName(p.type, sem) + " " + p.name;
        if (p.defaultValue) s += " = ...";
    }
    s += ")";
    if (f.hasReturnType && f.returnType.kind != TypeKind::Void) s += ": " + typeName(f.returnType, sem);
    return s;
}

} // namespace zelk
