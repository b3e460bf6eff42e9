// HIR lowering: match and patterns. A match becomes a block holding the
// subject, a matched flag, the result and one guarded if per arm, ending in
// "zelk_match_fail"; a pattern becomes the tag, value, string, range and
// length tests and the payload, field and element reads around its arm.
#include "hir/hir_build.h"
#include "lowering/lower.h"
#include "lowering/pattern_tags.h"
#include "semantic/semantic.h"

namespace zelk {

namespace {

// A copy of a subject path: a variable, loads and calls over it.
HirExprPtr cloneSubject(const HirExpr& e) {
    // Expression nodes have a single owner, so a path that several tests and reads share must be
    // copied for each. The paths start at the match's subject temporary, so a copy reads that
    // variable again and does not re-evaluate the subject. Nested payloads recurse: a load at 16
    // over a load at 8 over the variable is copied as three nodes.
    switch (e.kind) {
    case HirExprKind::Var: return hVar(hirCast<HirVar>(&e)->name, e.type);
    case HirExprKind::LoadAt: {
        auto* l = hirCast<HirLoadAt>(&e);
        auto c = std::make_unique<HirLoadAt>();
        c->type = l->type;
        c->offset = l->offset;
        c->operand = cloneSubject(*l->operand);
        return c;
    }
    case HirExprKind::Call: {
        auto* k = hirCast<HirCall>(&e);
        auto c = std::make_unique<HirCall>();
        c->type = k->type;
        c->callKind = k->callKind;
        c->decl = k->decl;
        c->name = k->name;
        c->typeName = k->typeName;
        c->variantName = k->variantName;
        c->variantIndex = k->variantIndex;
        c->syncOp = k->syncOp;
        if (k->callee) c->callee = cloneSubject(*k->callee);
        for (const HirExprPtr& a : k->args) c->args.push_back(cloneSubject(*a));
        return c;
    }
    // The remaining kinds are listed instead of using a default, so that a compiler's switch
    // warning can point out a newly added kind that needs a decision here.
    case HirExprKind::IntLit:
    case HirExprKind::FloatLit:
    case HirExprKind::StringLit:
    case HirExprKind::CharLit:
    case HirExprKind::BoolLit:
    case HirExprKind::NullLit:
    case HirExprKind::Member:
    case HirExprKind::Index:
    case HirExprKind::ArrayLit:
    case HirExprKind::TupleLit:
    case HirExprKind::Binary:
    case HirExprKind::Unary:
    case HirExprKind::Assign:
    case HirExprKind::Cast:
    case HirExprKind::StructCopy:
    case HirExprKind::New:
    case HirExprKind::This:
    case HirExprKind::CellTag:
    case HirExprKind::OptCtor:
    case HirExprKind::SpawnExpr:
    case HirExprKind::AwaitExpr:
    case HirExprKind::Lambda:
        break;
    }
    return hNull(e.type);
}

// The offset counts bytes from the operand, and the type decides how much is read there.
HirExprPtr loadAt(HirExprPtr operand, int64_t offset, const Type& t) {
    auto l = std::make_unique<HirLoadAt>();
    l->type = t;
    l->operand = std::move(operand);
    l->offset = offset;
    return l;
}

HirExprPtr tagIs(HirExprPtr cell, int64_t tag) {
    auto t = std::make_unique<HirCellTag>();
    t->type = hirInt64Type();
    t->operand = std::move(cell);
    return hBin(BinOp::Eq, std::move(t), hInt(tag, hirInt64Type()), hirBoolType());
}

// There is no else: when the test fails, the body is skipped, the matched flag stays false and the
// next arm gets its turn.
HirStmtPtr guarded(HirExprPtr test, HirBlockPtr body) {
    auto i = std::make_unique<HirIf>();
    i->cond = std::move(test);
    i->thenBlock = std::move(body);
    return i;
}

// A pattern that can never hold: for a lookup the analyser guarantees but
// that failed, so that nothing is read from an unknown layout.
HirStmtPtr never(HirBlockPtr body) { return guarded(hBool(false, hirBoolType()), std::move(body)); }

// "Shape.Circle" gives "Circle", and a name without a dot is returned whole. Enum entries are
// compared by this short name.
std::string lastSegment(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

HirExprPtr listCall(const char* symbol, const HirExpr& list, const Type& t) {
    std::vector<HirExprPtr> a;
    // Copies the list path, so the caller can go on using it for further calls.
    a.push_back(cloneSubject(list));
    return hRuntimeCall(symbol, std::move(a), t);
}

} // namespace

const EnumDecl* payloadEnumOf(const Semantic& semantic, const Type& t) {
    if (t.kind != TypeKind::Enum) return nullptr;
    auto it = semantic.enums.find(t.name);
    // An unknown enumeration and one without payloads both give null, and the callers then treat
    // the value as a plain integer instead of a cell.
    if (it == semantic.enums.end() || !it->second || !it->second->hasPayloads) return nullptr;
    return it->second;
}

// The tag word that identifies the pattern's case in a cell. An enum cell
// holds the variant's index, as its construction stores it, whatever value
// the enumeration declares for the variant; options and results use the
// analyser's number.
int64_t patternVariantTag(const Semantic& semantic, const Pattern* p, const Type& t) {
    const EnumDecl* e = payloadEnumOf(semantic, t);
    // Options, results and enumerations without payloads leave here with the number stored in the
    // pattern.
    if (!e) return p->intValue;
    const std::string name = lastSegment(p->name);
    // The name decides first. For entries A = 10 and B = 20, a pattern named B gives index 1, not
    // 20.
    for (size_t i = 0; i < e->entries.size(); ++i)
        if (!name.empty() && e->entries[i].name == name) return static_cast<int64_t>(i);
    // Without a match by name, the declared value is looked up; if several entries share it, the
    // first one's index is returned.
    for (size_t i = 0; i < e->entries.size(); ++i)
        if (e->entries[i].value == p->intValue) return static_cast<int64_t>(i);
    // No entry has index -1, so wrapVariant finds no entry for it and builds a pattern that cannot
    // hold.
    return -1;
}

const EnumDecl* Lowerer::payloadEnum(const Type& t) const { return payloadEnumOf(semantic, t); }

int64_t Lowerer::variantTag(const Pattern* p, const Type& t) const { return patternVariantTag(semantic, p, t); }

// A field of the class or of its nearest base that has it.
const FieldInfo* Lowerer::findField(const std::string& className, const std::string& field) const {
    std::string name = className;
    // The depth limit ends the walk even if the base names form a cycle. With 3 classes at most 4
    // lookups are made, enough for the longest chain without repetition.
    for (size_t depth = 0; depth <= semantic.classes.size() && !name.empty(); ++depth) {
        auto c = semantic.classes.find(name);
        if (c == semantic.classes.end()) return nullptr;
        auto f = c->second.fields.find(field);
        // The walk starts at the class itself, so its own field hides one of the same name in a
        // base. The pointer refers into the semantic tables and does not own the entry.
        if (f != c->second.fields.end()) return &f->second;
        name = c->second.baseName;
    }
    return nullptr;
}

// Builds from the inside out: `body` is already lowered, and the result is a statement that runs
// it only where the pattern holds for `x`. Both are consumed, so a case that needs `x` more than
// once copies it first.
HirStmtPtr Lowerer::wrapPattern(const Pattern* p, const Type& t, HirExprPtr x, HirBlockPtr body) {
    switch (p->kind) {
    case PatternKind::Wildcard: return body;
    case PatternKind::Value: return wrapValue(p, t, std::move(x), std::move(body));
    case PatternKind::String: {
        auto s = std::make_unique<HirStringLit>();
        s->type = hirStringType();
        s->value = p->strValue;
        auto test = hBin(BinOp::Eq, std::move(x), std::move(s), hirBoolType());
        // Marks this Eq as a comparison of strings, unlike the Eq tests on integers and tags
        // elsewhere in these patterns.
        test->isStringEquality = true;
        return guarded(std::move(test), std::move(body));
    }
    case PatternKind::Range: {
        const Type b = hirBoolType();
        // Both ends are included: 1 to 5 accepts 1 and 5. The copy for the low test has to be made
        // before `x` is moved into the high test.
        auto low = hBin(BinOp::Ge, cloneSubject(*x), hInt(p->rangeLow, t), b);
        auto high = hBin(BinOp::Le, std::move(x), hInt(p->rangeHigh, t), b);
        return guarded(hBin(BinOp::And, std::move(low), std::move(high), b), std::move(body));
    }
    case PatternKind::Binding: {
        // A binding makes no test. The body's statements are moved into the same block after the
        // declaration, so they can see the new variable.
        auto b = std::make_unique<HirBlock>();
        b->stmts.push_back(hVarDecl(p->bindName, p->type, std::move(x)));
        for (HirStmtPtr& s : body->stmts) b->stmts.push_back(std::move(s));
        return b;
    }
    case PatternKind::Variant: return wrapVariant(p, t, std::move(x), std::move(body));
    case PatternKind::Struct: return wrapStruct(p, t, std::move(x), std::move(body));
    case PatternKind::List:
        // Lists need a run-time length test and a buffer read; other subjects are taken as fixed
        // arrays, whose elements lie at constant offsets.
        if (t.kind == TypeKind::List) return wrapListList(p, t, std::move(x), std::move(body));
        return wrapArrayList(p, t, std::move(x), std::move(body));
    }
    return body;
}

HirStmtPtr Lowerer::wrapValue(const Pattern* p, const Type& t, HirExprPtr x, HirBlockPtr body) {
    // Cells are told apart by their tag word, so comparing the subject itself with the pattern's
    // number would be wrong for them. Other values are compared directly below.
    if (t.kind == TypeKind::Option || t.kind == TypeKind::Result || payloadEnum(t))
        return guarded(tagIs(std::move(x), variantTag(p, t)), std::move(body));
    return guarded(hBin(BinOp::Eq, std::move(x), hInt(p->intValue, t), hirBoolType()), std::move(body));
}

// Tag test outermost, then the payload patterns from the first to the
// last, each over the payload word it inspects.
HirStmtPtr Lowerer::wrapVariant(const Pattern* p, const Type& t, HirExprPtr x, HirBlockPtr body) {
    const int64_t tag = variantTag(p, t);
    const EnumEntry* entry = nullptr;
    if (const EnumDecl* e = payloadEnum(t); e && tag >= 0 && static_cast<size_t>(tag) < e->entries.size())
        entry = &e->entries[static_cast<size_t>(tag)];
    const bool cell = t.kind == TypeKind::Option || t.kind == TypeKind::Result;
    // An enumeration needs its entry to know the payload types. Options and results do without
    // one, as their types come from the element types.
    if (!cell && !entry) return never(std::move(body));
    HirBlockPtr inner = std::move(body);
    // Wrapping goes from the last subpattern to the first, so the first ends up outermost and is
    // tested first. The decrement in the condition lets the unsigned counter stop after 0; an
    // empty list skips the loop.
    for (size_t j = p->subpatterns.size(); j-- > 0;) {
        Type pj;
        if (t.kind == TypeKind::Option) pj = t.elem ? *t.elem : Type();
        else if (t.kind == TypeKind::Result) {
            // For a result, pattern number 0 selects the first element type and any other number
            // the second.
            const TypeRef& which = p->intValue == 0 ? t.elem : t.elem2;
            pj = which ? *which : Type();
        }
        else if (j < entry->payload.size()) pj = entry->payload[j].type;
        else return never(std::move(inner));
        // Payload words follow the tag word, 8 bytes apart: j = 0 reads at 8 and j = 1 at 16.
        HirExprPtr word = loadAt(cloneSubject(*x), 8 + 8 * static_cast<int64_t>(j), pj);
        inner = blkOfWrap(wrapPattern(p->subpatterns[j].get(), pj, std::move(word), std::move(inner)));
    }
    // With the tag test outside, payload words are read only once the cell is known to hold this
    // case; another case may keep a different type there.
    return guarded(tagIs(cloneSubject(*x), tag), std::move(inner));
}

HirStmtPtr Lowerer::wrapStruct(const Pattern* p, const Type& t, HirExprPtr x, HirBlockPtr body) {
    HirBlockPtr inner = std::move(body);
    for (size_t j = p->subpatterns.size(); j-- > 0;) {
        // Subpattern j belongs to field name j. A missing name or an unknown field makes the whole
        // pattern fail, including the parts already wrapped.
        const FieldInfo* f = j < p->fieldNames.size() ? findField(t.name, p->fieldNames[j]) : nullptr;
        if (!f) return never(std::move(inner));
        HirExprPtr field = loadAt(cloneSubject(*x), f->offset, f->type);
        inner = blkOfWrap(wrapPattern(p->subpatterns[j].get(), f->type, std::move(field), std::move(inner)));
    }
    // A struct pattern adds no test of its own, so without subpatterns it is just the body.
    return inner;
}

// Element j of a fixed array at j times the element's size; each read
// loads the element's own bytes.
HirStmtPtr Lowerer::wrapArrayList(const Pattern* p, const Type& t, HirExprPtr x, HirBlockPtr body) {
    const Type e = t.elem ? *t.elem : Type();
    const int64_t z = typeSize(e);
    HirBlockPtr inner = std::move(body);
    for (size_t j = p->subpatterns.size(); j-- > 0;) {
        // With 4-byte elements, j = 2 reads at offset 8. The array lies in place, so the offset
        // applies to the subject itself without a buffer pointer.
        HirExprPtr elem = loadAt(cloneSubject(*x), z * static_cast<int64_t>(j), e);
        inner = blkOfWrap(wrapPattern(p->subpatterns[j].get(), e, std::move(elem), std::move(inner)));
    }
    return inner;
}

// [a, b, ..rest] over a list: a length test, the element buffer in a
// temporary, the rest as a new list of the elements from position n on.
HirStmtPtr Lowerer::wrapListList(const Pattern* p, const Type& t, HirExprPtr x, HirBlockPtr body) {
    const Type e = t.elem ? *t.elem : Type();
    const int64_t n = static_cast<int64_t>(p->subpatterns.size());
    const std::string d = newTemp();
    HirExprPtr test;
    // With two subpatterns the length must equal 2, or be at least 2 if there is a rest. An empty
    // pattern without a rest demands length 0, while a rest alone accepts every length and needs
    // no test.
    if (!p->hasRest || n > 0)
        test = hBin(p->hasRest ? BinOp::Ge : BinOp::Eq, listCall("zelk_list_len", *x, hirInt64Type()), hInt(n, hirInt64Type()),
                    hirBoolType());
    const int64_t z = typeSize(e);
    if (p->hasRest) {
        // The slice takes the list, the start, the count and the element size. For a list of 5 and
        // n = 2 it starts at 2 and takes 3.
        std::vector<HirExprPtr> a;
        a.push_back(cloneSubject(*x));
        a.push_back(hInt(n, hirInt64Type()));
        a.push_back(hBin(BinOp::Sub, listCall("zelk_list_len", *x, hirInt64Type()), hInt(n, hirInt64Type()), hirInt64Type()));
        a.push_back(hInt(z, hirInt64Type()));
        // Put at the front of the body before the elements are wrapped around it, the slice is
        // made after the length and element tests pass, so its count cannot be negative. An arm's
        // guard is part of this body and can use the rest.
        body->stmts.insert(body->stmts.begin(),
                           hVarDecl(p->restName, p->restType, hRuntimeCall("zelk_list_slice", std::move(a), p->restType)));
    }
    HirBlockPtr inner = std::move(body);
    for (size_t j = p->subpatterns.size(); j-- > 0;) {
        HirExprPtr elem = loadAt(hVar(d, hirPtrType()), z * static_cast<int64_t>(j), e);
        inner = blkOfWrap(wrapPattern(p->subpatterns[j].get(), e, std::move(elem), std::move(inner)));
    }
    auto out = std::make_unique<HirBlock>();
    // The buffer pointer is declared outside the length test, but the element loads through it
    // stay inside.
    out->stmts.push_back(hVarDecl(d, hirPtrType(), listCall("zelk_list_data", *x, hirPtrType())));
    if (test) out->stmts.push_back(guarded(std::move(test), std::move(inner)));
    else
        for (HirStmtPtr& s : inner->stmts) out->stmts.push_back(std::move(s));
    return out;
}

// One arm: its body (setting the result and the matched flag), its guard,
// its pattern, and the binding of the whole subject, tried while no arm
// has matched.
void Lowerer::lowerArm(MatchArm& arm, const Type& st, const std::string& s, const std::string& m,
                       const std::string* r, const Type& rt) {
    std::vector<HirStmtPtr> list;
    {
        StmtsGuard g(*this, &list);
        // `r` is null when the match yields no value; an expression body is then evaluated for its
        // effects alone.
        if (arm.bodyExpr && r) {
            HirExprPtr v = lowerExpr(arm.bodyExpr.get());
            emit(hExpr(hAssign(hVar(*r, rt), std::move(v), rt)));
        } else if (arm.bodyExpr) {
            emit(hExpr(lowerExpr(arm.bodyExpr.get())));
        } else {
            for (StmtPtr& b : arm.bodyStmts) lowerStmt(b.get());
        }
    }
    // The flag is set after the body but inside what the guard and pattern will wrap, so an arm
    // that fails either leaves it false.
    list.push_back(hExpr(hAssign(hVar(m, hirBoolType()), hBool(true, hirBoolType()), hirBoolType())));
    if (arm.guard) {
        std::vector<HirStmtPtr> g;
        // Statements the guard needs are collected ahead of its test, within the pattern, so they
        // run only after a match and can read the names the pattern binds.
        HirExprPtr cond = lowerInto(g, arm.guard.get());
        auto body = std::make_unique<HirBlock>();
        body->stmts = std::move(list);
        g.push_back(guarded(std::move(cond), std::move(body)));
        list = std::move(g);
    }
    auto a = std::make_unique<HirBlock>();
    a->stmts = std::move(list);
    auto c = std::make_unique<HirBlock>();
    // Declared before the pattern, so the guard and body can both use it. The name "_" declares
    // nothing.
    if (arm.hasBinding && arm.bindingName != "_")
        c->stmts.push_back(hVarDecl(arm.bindingName, arm.bindingType, hVar(s, st)));
    if (arm.pattern) c->stmts.push_back(wrapPattern(arm.pattern.get(), st, hVar(s, st), std::move(a)));
    else c->stmts.push_back(std::move(a));
    // Checking the flag first means that once an arm has matched, the later ones evaluate neither
    // their patterns nor their guards.
    emit(guarded(hNot(hVar(m, hirBoolType()), hirBoolType()), std::move(c)));
}

HirExprPtr Lowerer::lowerMatchExpr(MatchExpr* e) {
    // The first arm decides for the whole match: if it has an expression body, its type becomes
    // the type of the result temporary.
    const bool valued = !e->arms.empty() && e->arms.front().bodyExpr;
    const Type st = e->subject->type;
    const std::string s = newTemp();
    const std::string m = newTemp();
    const Type rt = valued ? e->arms.front().armType : Type();
    const std::string r = valued ? newTemp() : "";
    auto block = std::make_unique<HirBlock>();
    // Without a scope, the result temporary can still be read after the block.
    block->scoped = false;
    {
        StmtsGuard g(*this, &block->stmts);
        HirExprPtr subject = lowerExpr(e->subject.get());
        // The subject is evaluated once here; the arms work on this temporary.
        emit(hVarDecl(s, st, std::move(subject)));
        emit(hVarDecl(m, hirBoolType(), hBool(false, hirBoolType())));
        if (valued) emit(hZeroVarDecl(r, rt));
        // Arms are emitted in source order, so the first one whose pattern and guard hold wins.
        for (MatchArm& arm : e->arms) lowerArm(arm, st, s, m, valued ? &r : nullptr, rt);
        auto fail = hRuntimeCall("zelk_match_fail", {}, hirVoidType());
        // Reached with the flag still false when no arm matched, which includes a pattern that
        // held but whose guard did not.
        emit(guarded(hNot(hVar(m, hirBoolType()), hirBoolType()), blkOfWrap(hExpr(std::move(fail)))));
    }
    emit(std::move(block));
    if (valued) return hVar(r, rt);
    // A match without a value returns a null pointer, not a null literal, so callers must test for
    // it before using the expression.
    return nullptr;
}

} // namespace zelk
