// Data definitions of global variables, the class layout queries the object
// emitters use, and the rule that drops the bounds check of a fixed-array
// access whose index a counted loop keeps in range.
#include "codegen/codegen.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

namespace zelk {

namespace {

// The data word of a float: the bits of its double, rounded to a
// precision of `precision` bits first.
std::string floatWord(double v, int precision) {
    v = roundToPrecision(v, precision);
    int64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return std::to_string(bits);
}

} // namespace

// The data word of a constant initialiser, a float one held at a precision
// of `bits`; *isConst tells whether one of the constant forms
// applied (otherwise "0").
std::string Codegen::constWordOf(const Expr* e, bool* isConst, int bits) {
    *isConst = true;
    switch (e->exprKind()) {
    case ExprKind::IntLit: return std::to_string(static_cast<const IntLitExpr*>(e)->value);
    case ExprKind::FloatLit: return floatWord(static_cast<const FloatLitExpr*>(e)->value, bits);
    case ExprKind::StringLit: return internString(static_cast<const StringLitExpr*>(e)->value);
    case ExprKind::CharLit: return std::to_string(static_cast<const CharLitExpr*>(e)->value);
    case ExprKind::BoolLit: return static_cast<const BoolLitExpr*>(e)->value ? "1" : "0";
    case ExprKind::Member: {
        auto* m = static_cast<const MemberExpr*>(e);
        if (m->isEnumConst || m->isConstMember) return std::to_string(m->enumValue);
        break;
    }
    case ExprKind::NullLit: return "0";
    case ExprKind::Unary: {
        auto* u = static_cast<const UnaryExpr*>(e);
        if (u->op == UnaryOp::Neg && u->operand && u->operand->exprKind() == ExprKind::FloatLit)
            return floatWord(-static_cast<const FloatLitExpr*>(u->operand.get())->value, bits);
        break;
    }
    default:
        break;
    }
    if (auto v = constIntOf(e)) return std::to_string(*v);
    *isConst = false;
    return "0";
}

// The data word of a constant initialiser of a value of type `t`: a float
// written as an integer holds the float's bits.
std::string Codegen::constWordAs(const Expr* e, bool* isConst, const Type& t) {
    std::string word = constWordOf(e, isConst, floatPrecision(t));
    if (const std::optional<int64_t> i = isFloat(t) ? constIntOf(e) : std::nullopt)
        word = floatWord(static_cast<double>(*i), floatPrecision(t));
    return word;
}

// The words of an array literal whose innermost elements have the type
// `scalar`.
void Codegen::collectArrayValues(const Expr* e, std::vector<std::string>& out, const Type& scalar) {
    for (const ExprPtr& el : static_cast<const ArrayLitExpr*>(e)->elements) {
        if (!el) {
            out.push_back("0");
        } else if (el->exprKind() == ExprKind::ArrayLit) {
            collectArrayValues(el.get(), out, scalar);
        } else {
            bool c;
            out.push_back(constWordAs(el.get(), &c, scalar));
            if (!c) unsupported("cli_construct_runtime_global_init");
        }
    }
}

ThreadLocalLayout threadLocalLayout(const Semantic& semantic) {
    ThreadLocalLayout layout;
    int64_t bytes = 0;
    for (const VarDecl* g : semantic.globals) {
        if (g->storage != StoragePolicy::ThreadLocal) continue;
        const int32_t word = static_cast<int32_t>(bytes / 8);
        layout.offsets[g->name] = static_cast<int32_t>(bytes);
        // A word each; an array or a number wider than the word whole.
        const TypeKind k = g->type.kind;
        const bool wide = (k == TypeKind::Int || k == TypeKind::UInt || k == TypeKind::Float) && g->type.bits > 64;
        const int64_t size = g->type.kind == TypeKind::Array || wide ? (typeSize(g->type) + 7) / 8 * 8 : 8;
        bytes += std::max<int64_t>(8, size);
        if (bytes > INT32_MAX) throw UnsupportedConstruct{"cli_construct_large_threadlocals"};
        layout.bytes = static_cast<int32_t>(bytes);
        if (g->type.kind == TypeKind::List) layout.containers.insert(layout.containers.end(), {word, 1});
        if (g->type.kind == TypeKind::Map)
            layout.containers.insert(layout.containers.end(), {word, 2 + mapKeyKind(g->type)});
        int64_t count = 1;
        if (const Type* b = semantic.startBlock(g->type, &count))
            layout.structs.push_back({layout.offsets[g->name], count, *b});
    }
    return layout;
}

void Codegen::genGlobal(VarDecl* v) {
    if (v->storage == StoragePolicy::ThreadLocal) {
        if (debug) dbgAddGlobal(v->name, v->type, "0", tls.offsets.at(v->name) / 8);
        return;
    }
    const std::string label = ".Lg_" + v->name;
    if (debug) dbgAddGlobal(v->name, v->type, label);
    const int64_t size = typeSize(v->type);
    const Expr* init = v->initAtRunTime ? nullptr : v->init.get();
    if (init && init->exprKind() == ExprKind::ArrayLit) {
        const Type* scalar = &v->type;
        while (scalar->kind == TypeKind::Array && scalar->elem) scalar = scalar->elem.get();
        std::vector<std::string> vals;
        collectArrayValues(init, vals, *scalar);
        std::string line = label + ": .quad";
        for (size_t i = 0; i < vals.size(); ++i) line += (i ? ", " : " ") + vals[i];
        emit(data, vals.empty() ? label + ":" : line);
        // A literal with fewer words than the array leaves the rest zero.
        const int64_t rest = size - 8 * static_cast<int64_t>(vals.size());
        if (v->type.kind == TypeKind::Array && rest > 0) emit(data, "  .zero " + std::to_string(rest));
        return;
    }
    if (init) {
        // The analysis folded what it could evaluate and sent every other
        // initialiser to the entry function, except a fixed array's, whose
        // elements must be constants here.
        bool c;
        const std::string word = constWordAs(init, &c, v->type);
        if (!c) unsupported("cli_construct_runtime_global_init");
        emit(data, label + ": .quad " + word);
        return;
    }
    if (v->type.kind == TypeKind::Array) emit(data, label + ": .zero " + std::to_string(size > 0 ? size : 8));
    else emit(data, label + ": .quad 0");
}

int Codegen::classSize(const std::string& className) const {
    auto it = semantic.classes.find(className);
    return it == semantic.classes.end() ? 8 : it->second.size;
}

int Codegen::fieldOffset(const std::string& className, const std::string& field) const {
    std::string name = className;
    for (size_t depth = 0; depth <= semantic.classes.size(); ++depth) {
        auto it = semantic.classes.find(name);
        if (it == semantic.classes.end()) return 0;
        auto f = it->second.fields.find(field);
        if (f != it->second.fields.end()) return f->second.offset;
        if (it->second.baseName.empty()) return 0;
        name = it->second.baseName;
    }
    return 0;
}

void Codegen::genStructHome(const Type& home, const HirExpr* value) {
    if (hirTakesStructCopy(semantic, home, value)) genStructCopy(home);
}

void Codegen::genAstStructHome(const Type& home, const Expr* value) {
    if (semantic.takesStructCopy(home, value)) genStructCopy(home);
}

void Codegen::genStructsOwn(const Type& t, const std::function<void()>& address) {
    int64_t count = 1;
    const Type* b = semantic.startBlock(t, &count);
    if (!b) return;
    address();
    emit("movq %rax, %rcx");
    emit("movq $" + std::to_string(count) + ", %rdx");
    emit("leaq " + blockShape(*b) + "(%rip), %r8");
    emitRuntimeCall("zelk_structs_own");
}

// A new block of the struct or cell type `block` in %rax, holding the
// blocks its words start with.
void Codegen::genStartBlock(const Type& block) {
    emit("xorl %ecx, %ecx");
    emit("leaq " + blockShape(block) + "(%rip), %rdx");
    emitRuntimeCall("zelk_struct_copy_deep");
}

// A struct that holds structs or cells is copied by its shape, so the copy
// holds copies of them.
void Codegen::genStructCopy(const Type& t) {
    emit("movq %rax, %rcx");
    if (semantic.startWords(t).empty()) {
        emit("movq $" + std::to_string(classSize(t.name)) + ", %rdx");
        emitRuntimeCall("zelk_struct_copy");
        return;
    }
    emit("leaq " + blockShape(t) + "(%rip), %rdx");
    emitRuntimeCall("zelk_struct_copy_deep");
}

// The label of the shape zelk_struct_copy_deep copies or makes a block by:
// its size (a cell's negated, then its width as an array element), the
// number of entries and per entry {offset, count, element's shape}.
// Written on first use, with the shapes it names.
std::string Codegen::blockShape(const Type& block) {
    for (const auto& [type, label] : blockShapes)
        if (type == block) return label;
    const std::string label = ".Lshape_" + std::to_string(blockShapes.size());
    blockShapes.emplace_back(block, label);
    const std::vector<StartWords> held = semantic.startWords(block);
    std::string words = semantic.isStructType(block) ? std::to_string(classSize(block.name))
                                                     : std::to_string(-semantic.startCellBytes(block)) + ", " +
                                                           std::to_string(typeSize(block));
    words += ", " + std::to_string(held.size());
    for (const StartWords& h : held)
        words += ", " + std::to_string(h.offset) + ", " + std::to_string(h.count) + ", " + blockShape(h.block);
    emit(data, ".align 8");
    emit(data, label + ": .quad " + words);
    return label;
}

// A returned fixed array (its address in %rax) moves to a block of its own:
// a local one lives in the frame that the return ends.
void Codegen::genReturnedArrayCopy(const Type& t) {
    if (t.kind != TypeKind::Array) return;
    emit("movq %rax, %rcx");
    emit("movq $" + std::to_string(typeSize(t)) + ", %rdx");
    emitRuntimeCall("zelk_struct_copy");
}

// ---- bounds-check elision ---------------------------------------------------

bool Codegen::extractLoopBound(const HirFor* f, std::string& name, int64_t& bound) const {
    if (!f->init || f->init->kind != HirStmtKind::VarDecl || !f->cond || f->cond->kind != HirExprKind::Binary)
        return false;
    auto* decl = static_cast<const HirVarDecl*>(f->init.get());
    auto* cond = static_cast<const HirBinary*>(f->cond.get());
    if (!cond->lhs || cond->lhs->kind != HirExprKind::Var || !cond->rhs || cond->rhs->kind != HirExprKind::IntLit)
        return false;
    if (static_cast<const HirVar*>(cond->lhs.get())->name != decl->name) return false;
    const int64_t c = static_cast<const HirIntLit*>(cond->rhs.get())->value;
    if (cond->op == BinOp::Lt) bound = c;
    else if (cond->op == BinOp::Le && c < INT64_MAX) bound = c + 1;
    else return false;
    name = decl->name;
    return true;
}

int64_t Codegen::getLoopBound(const std::string& name) const {
    auto it = loopBounds.find(name);
    return it == loopBounds.end() ? -1 : it->second;
}

// The largest value an index can take, -1 when unknown. Only the loop
// emitter enters a bound, and only for a loop variable proved to stay
// non-negative (see genHirFor), so every known maximum has 0 as its minimum.
int64_t Codegen::maxIndexForHir(const HirExpr* e) const {
    if (stack_room::low()) return withStackRoom([&] { return maxIndexForHir(e); }); // chains nest deeply
    if (!e) return -1;
    switch (e->kind) {
    case HirExprKind::IntLit: {
        const int64_t v = static_cast<const HirIntLit*>(e)->value;
        return v >= 0 ? v : -1;
    }
    case HirExprKind::Var: {
        const int64_t b = getLoopBound(static_cast<const HirVar*>(e)->name);
        return b > 0 ? b - 1 : -1;
    }
    case HirExprKind::Binary: {
        auto* b = static_cast<const HirBinary*>(e);
        const int64_t l = maxIndexForHir(b->lhs.get());
        const int64_t r = maxIndexForHir(b->rhs.get());
        if (l < 0 || r < 0 || l > (1LL << 31) || r > (1LL << 31)) return -1;
        if (b->op == BinOp::Add) return l + r;
        if (b->op == BinOp::Mul) return l * r;
        return -1; // a difference may go below 0
    }
    default:
        return -1;
    }
}

bool Codegen::canElideHirBoundsCheck(const HirExpr* index, int64_t length) const {
    if (length <= 0) return false;
    const int64_t m = maxIndexForHir(index);
    return m >= 0 && m < length;
}

} // namespace zelk
