// Names the IR generator invents (labels, temporaries, slots, function
// symbols), the entry-block slots of locals with their scopes, the address
// of thread-local globals and the byte image of constant array initialisers.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "codegen/codegen.h"
#include "irgen/irgen.h"

namespace zelk {

namespace {

// A value named after a source name keeps at most this many bytes of it:
// LLVM cuts a longer name of a local value, and two cut names could meet.
constexpr size_t kNameHint = 64;

// Bytes an IR name may hold without quotes (it must not start with a digit).
bool isBareIrName(const std::string& text) {
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 128 && (std::isalnum(u) || c == '.' || c == '_' || c == '$' || c == '-');
    });
}

} // namespace

std::string irName(char sigil, const std::string& text) {
    if (isBareIrName(text)) return sigil + text;
    return std::string(1, sigil) + '"' + Irgen::irEscaped(text) + '"';
}

Irgen::Irgen(Semantic& s, const std::string& path, bool debug) : sema(s), sourcePath(path), debugMode(debug) {}

void Irgen::unsupported(const std::string& catalogKey) { throw UnsupportedConstruct{catalogKey}; }

std::string Irgen::newLabel(const std::string& hint) { return hint + "." + std::to_string(labelCounter++); }

std::string Irgen::newTemp() { return "%t" + std::to_string(tempCounter++); }

// Source names become "%." + name, and no identifier holds a dot: a dot
// after the hint keeps an invented slot apart from every source name.
std::string Irgen::newSlotName(const std::string& hint) {
    return "%." + hint + "." + std::to_string(slotCounter++);
}

// `tag` tells the value apart from every other of the function on its own,
// so the name after it may be cut.
std::string Irgen::localName(const std::string& tag, const std::string& name) {
    return irName('%', tag + name.substr(0, kNameHint));
}

// A parameter's value is "%." + name, which no invented name takes (they
// hold a second dot); a name too long to keep whole gets its position.
std::string Irgen::paramValueName(size_t index, const std::string& name) {
    if (name.size() <= kNameHint) return localName(".", name);
    return localName(".p" + std::to_string(index) + ".", name);
}

std::string Irgen::globalSymbol(const std::string& name) { return irName('@', ".Lg_" + name); }

bool Irgen::isUserSlotName(const std::string& name) { return !(name.size() >= 2 && name.starts_with("__")); }

// Every line goes through emit or emitLabel, which remember the last one:
// the terminator test then looks at one line, not the whole function text.
// Code after a terminator (after a return or a panic) opens a labelled
// block, so every block has a name a phi can refer to.
void Irgen::emit(const std::string& instruction) {
    if (curBlockTerminated()) emitLabel(newLabel("dead"));
    out += "  ";
    out += instruction;
    out += '\n';
    lastLine = instruction;
}

void Irgen::emitLabel(const std::string& label) {
    out += label;
    out += ":\n";
    lastLine = label + ":";
    currentBlock = label;
}

bool Irgen::lastLineIsLabel() const { return !lastLine.empty() && lastLine.back() == ':'; }

bool Irgen::curBlockTerminated() const {
    return lastLine.starts_with("ret ") || lastLine == "ret void" || lastLine.starts_with("br ") ||
           lastLine.starts_with("unreachable") || lastLine.starts_with("switch ");
}

void Irgen::emitBrIfOpen(const std::string& label) {
    if (!curBlockTerminated()) emit("br label %" + label);
}

std::string Irgen::findLocalSlot(const std::string& name) const {
    auto it = localSlots.find(name);
    if (it == localSlots.end() || it->second.empty()) return localName(".", name);
    return it->second.back().first;
}

bool Irgen::isRefSlot(const std::string& slot) const { return refSlots.count(slot) > 0; }

std::string Irgen::ensureLocalSlot(const std::string& name, const Type&) const { return findLocalSlot(name); }

std::string Irgen::declareLocalSlot(const std::string& name, const Type& type) {
    if (scopes.empty()) scopes.emplace_back();
    const std::string slot = localName(".l" + std::to_string(slotCounter++) + ".", name);
    scopes.back()[name] = slot;
    localSlots[name].push_back({slot, type});
    return slot;
}

std::string Irgen::emitAllocaSlot(const std::string& name, const Type& type) {
    const std::string slot = declareLocalSlot(name, type);
    dbgDeclareLocal(name, slot, type);
    allocas += "  " + slot + " = alloca " + llvmType(type) + ", align 8\n";
    return slot;
}

std::string Irgen::tlsAddr(const std::string& key) {
    auto it = tlsOffsets.find(key);
    const int32_t offset = it == tlsOffsets.end() ? 0 : it->second;
    const std::string a = newTemp();
    emit(a + " = call ptr @zelk_tls_block()");
    const std::string r = newTemp();
    emit(r + " = getelementptr inbounds i8, ptr " + a + ", i64 " + std::to_string(offset));
    return r;
}

const std::string& Irgen::fnLabel(const FunctionDecl* decl) {
    auto it = fnLabels.find(decl);
    if (it != fnLabels.end()) return it->second;
    std::string base;
    if (decl->isExtern) {
        base = decl->name;
    } else {
        base = decl->name + "." + std::to_string(decl->params.size());
        if (decl->isMethod) base = "method." + decl->className + "." + base;
        if (decl->isEntryPoint) base = "main";
    }
    return fnLabels.emplace(decl, irName('@', base)).first->second;
}

std::string Irgen::canonClassName(const std::string& name) const {
    if (sema.classes.count(name)) return name;
    for (const auto& [key, info] : sema.classes)
        if (info.decl && info.decl->name == name) return key;
    return name;
}

// The 8-byte words of a constant array initialiser, each typed: every
// scalar takes a word, the storage size of a fixed-array element; a float
// holds the bits of its double, as every stored float word; a string is the
// address of its literal (padded to a word where pointers are narrower); an
// integer wider than the word is its bytes; anything else is zero.
// The bytes an entry of collectArrayWords takes: a word, or a byte ("i8 ").
int64_t arrayEntryBytes(const std::string& entry) { return entry.starts_with("i8 ") ? 1 : 8; }

void Irgen::collectArrayWords(const Expr* e, const Type& type, std::vector<std::string>& words) {
    if (!e) return;
    switch (e->exprKind()) {
    case ExprKind::FloatLit: {
        const double v = static_cast<const FloatLitExpr*>(e)->value;
        int64_t bits;
        std::memcpy(&bits, &v, 8);
        words.push_back("i64 " + std::to_string(bits));
        return;
    }
    case ExprKind::StringLit: {
        const std::string& bytes = static_cast<const StringLitExpr*>(e)->value;
        genHirStringLit(bytes);
        const std::string& def = stringPool[bytes];
        const std::string address = "ptr " + def.substr(0, def.find(' '));
        words.push_back(narrowPointers ? "<{ptr,i32}> <{" + address + ",i32 0}>" : address);
        return;
    }
    case ExprKind::ArrayLit: {
        // `type` is the literal's own array type; its elements get theirs.
        const Type sub = type.elem ? *type.elem : type;
        const size_t start = words.size();
        for (const ExprPtr& el : static_cast<const ArrayLitExpr*>(e)->elements) collectArrayWords(el.get(), sub, words);
        // A nested literal shorter than its array leaves the rest zero.
        if (type.kind == TypeKind::Array && type.count > 0) {
            int64_t have = 0;
            for (size_t i = start; i < words.size(); ++i) have += arrayEntryBytes(words[i]);
            for (; have < typeSize(type); ++have) words.push_back("i8 0");
        }
        return;
    }
    default: {
        const std::optional<int64_t> v = constIntOf(e);
        if (!v) unsupported("cli_construct_runtime_global_init");
        if (Irgen::isWideInt(type)) {
            // Its (bits + 7) / 8 bytes, little-endian, extended as the
            // element's value widens.
            const bool zeros = e->type.kind == TypeKind::UInt;
            for (int64_t i = 0; i < (type.bits + 7) / 8; ++i) {
                const uint64_t fill = zeros || *v >= 0 ? 0 : 0xFF;
                const uint64_t b = i < 8 ? (static_cast<uint64_t>(*v) >> (8 * i)) & 0xFF : fill;
                words.push_back("i8 " + std::to_string(b));
            }
            return;
        }
        if (type.kind != TypeKind::Float) {
            words.push_back("i64 " + std::to_string(*v));
            return;
        }
        // A float element written as an integer: the word of its double.
        double d = static_cast<double>(*v);
        if (type.bits == 32) d = static_cast<double>(static_cast<float>(d));
        int64_t bits;
        std::memcpy(&bits, &d, 8);
        words.push_back("i64 " + std::to_string(bits));
        return;
    }
    }
}

} // namespace zelk
