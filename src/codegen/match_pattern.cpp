// match from the checked syntax tree: the subject waits in a frame slot and
// each arm tests its pattern, binds its names and checks its guard, jumping
// to the next arm on the first failure; no arm ends in "zelk_match_fail".
// Cells hold the tag word first and one payload word after another; enum
// cells store the variant index, as the HIR path's lowering tests.
#include "codegen/codegen.h"

#include <algorithm>

#include "lowering/pattern_tags.h"

namespace zelk {

void Codegen::genAstMatch(MatchExpr* e) {
    const Type& st = e->subject->type;
    const bool valued = !e->arms.empty() && e->arms.front().bodyExpr && e->type.kind != TypeKind::Void;
    const std::string endL = newLabel("match_end");
    const int subject = newSlot();
    genAstExpr(e->subject.get());
    if (isFloat(st)) emit("movq %xmm0, %rax");
    emit("movq %rax, " + slotRef(subject));
    if (isGcPointer(st)) gcRootSlots.push_back(subject);
    const int result = valued ? newSlot() : -1;
    for (MatchArm& arm : e->arms) {
        const std::string nextL = newLabel("match_next");
        scopes.emplace_back();
        if (arm.hasBinding && arm.bindingName != "_") genAstPatternBind(arm.bindingName, arm.bindingType, subject);
        if (arm.pattern) genAstPattern(arm.pattern.get(), st, subject, nextL);
        if (arm.guard) genAstCond(arm.guard.get(), nextL, false);
        if (valued) {
            genAstValueAs(arm.bodyExpr.get(), e->type);
            emit(isFloat(e->type) ? "movsd %xmm0, " + slotRef(result) : "movq %rax, " + slotRef(result));
        } else if (arm.bodyExpr) {
            genAstEffect(arm.bodyExpr.get());
        } else {
            for (StmtPtr& s : arm.bodyStmts) genAstStmt(s.get());
        }
        popScope();
        emit("jmp " + endL);
        emit(nextL + ":");
    }
    emitRuntimeCall("zelk_match_fail");
    emit(endL + ":");
    if (valued) emit(isFloat(e->type) ? "movsd " + slotRef(result) + ", %xmm0" : "movq " + slotRef(result) + ", %rax");
}

// A name bound to the word in `slot`, a copy that lives to the arm's end
// (a struct is a copy of its own); a fixed array (whose address the slot
// holds) is copied, as foreach copies a row.
void Codegen::genAstPatternBind(const std::string& name, const Type& t, int slot) {
    Local l;
    l.type = t;
    const bool array = t.kind == TypeKind::Array;
    if (array) {
        l = emitArrayCopy(t, [&] { emit("movq " + slotRef(slot) + ", %rax"); });
    } else {
        emit("movq " + slotRef(slot) + ", %rax");
        l.slot = newSlot();
        markPlainUnless(l.slot, t);
        genAstStructHome(t, nullptr);
        emit("movq %rax, " + slotRef(l.slot));
        if (isGcPointer(t) || t.kind == TypeKind::List || t.kind == TypeKind::Map) gcRootSlots.push_back(l.slot);
    }
    scopes.back()[name] = l;
    if (debug) dbgAddLocal(name, t, l.slot, false, false, array && !isBoxed(l));
}

// The word of type `t` at `offset` in the block whose address `slot`
// holds, in a slot of its own for the subpattern at hand; a fixed array
// inside the block (a row of a 2-D array) is matched in place through its
// address.
int Codegen::astPatternWord(int slot, int64_t offset, const Type& t) {
    const int w = newSlot();
    emit("movq " + slotRef(slot) + ", %rax");
    emit((t.kind == TypeKind::Array ? "leaq " : "movq ") + std::to_string(offset) + "(%rax), %rax");
    emit("movq %rax, " + slotRef(w));
    return w;
}

// Tests the pattern against the word in `slot`, jumping to `fail` when it
// does not hold, and binds its names in the innermost scope.
void Codegen::genAstPattern(const Pattern* p, const Type& t, int slot, const std::string& fail) {
    const std::string S = slotRef(slot);
    switch (p->kind) {
    case PatternKind::Wildcard: return;
    case PatternKind::Value: {
        const bool cell = t.kind == TypeKind::Option || t.kind == TypeKind::Result || payloadEnumOf(semantic, t);
        emit("movq " + S + ", %rax");
        if (cell) emit("movq (%rax), %rax");
        emitCompareWord(cell ? patternVariantTag(semantic, p, t) : p->intValue, "%rax", "%r11");
        emit("jne " + fail);
        return;
    }
    case PatternKind::String:
        emit("movq " + S + ", %rcx");
        emit("leaq " + internString(p->strValue) + "(%rip), %rdx");
        emitRuntimeCall("zelk_str_eq");
        emit("testq %rax, %rax");
        emit("je " + fail);
        return;
    case PatternKind::Range: {
        const bool u = t.kind == TypeKind::UInt;
        emit("movq " + S + ", %rax");
        emitCompareWord(p->rangeLow, "%rax", "%r11");
        emit((u ? "jb " : "jl ") + fail);
        emitCompareWord(p->rangeHigh, "%rax", "%r11");
        emit((u ? "ja " : "jg ") + fail);
        return;
    }
    case PatternKind::Binding: genAstPatternBind(p->bindName, p->type, slot); return;
    case PatternKind::Variant: {
        const int64_t tag = patternVariantTag(semantic, p, t);
        const EnumDecl* en = payloadEnumOf(semantic, t);
        const EnumEntry* entry =
            en && tag >= 0 && static_cast<size_t>(tag) < en->entries.size() ? &en->entries[static_cast<size_t>(tag)] : nullptr;
        if (t.kind != TypeKind::Option && t.kind != TypeKind::Result && !entry) {
            emit("jmp " + fail);
            return;
        }
        emit("movq " + S + ", %rax");
        emit("movq (%rax), %rax");
        emitCompareWord(tag, "%rax", "%r11");
        emit("jne " + fail);
        for (size_t j = 0; j < p->subpatterns.size(); ++j) {
            Type pj;
            if (t.kind == TypeKind::Option) pj = t.elem ? *t.elem : Type();
            else if (t.kind == TypeKind::Result) {
                const TypeRef& which = p->intValue == 0 ? t.elem : t.elem2;
                pj = which ? *which : Type();
            } else if (j < entry->payload.size()) pj = entry->payload[j].type;
            else {
                emit("jmp " + fail);
                return;
            }
            genAstPattern(p->subpatterns[j].get(), pj, astPatternWord(slot, 8 + 8 * static_cast<int64_t>(j), pj), fail);
        }
        return;
    }
    case PatternKind::Struct: {
        auto c = semantic.classes.find(t.name);
        for (size_t j = 0; j < p->subpatterns.size(); ++j) {
            ClassInfo* owner = c == semantic.classes.end() || j >= p->fieldNames.size()
                                   ? nullptr
                                   : semantic.findFieldOwner(c->second, p->fieldNames[j]);
            if (!owner) {
                emit("jmp " + fail);
                return;
            }
            const FieldInfo& f = owner->fields.at(p->fieldNames[j]);
            genAstPattern(p->subpatterns[j].get(), f.type, astPatternWord(slot, f.offset, f.type), fail);
        }
        return;
    }
    case PatternKind::List: {
        const Type el = t.elem ? *t.elem : Type();
        const int64_t n = static_cast<int64_t>(p->subpatterns.size());
        if (t.kind != TypeKind::List) {
            // A fixed array: element j at j times the element's size.
            for (size_t j = 0; j < p->subpatterns.size(); ++j)
                genAstPattern(p->subpatterns[j].get(), el,
                              astPatternWord(slot, typeSize(el) * static_cast<int64_t>(j), el), fail);
            return;
        }
        // A list holds its elements back to back, as a fixed array does.
        if (!p->hasRest || n > 0) {
            emit("movq " + S + ", %rcx");
            emitRuntimeCall("zelk_list_len");
            emitCompareWord(n, "%rax", "%r11");
            emit((p->hasRest ? "jl " : "jne ") + fail);
        }
        if (n > 0) {
            const int data = newSlot();
            emit("movq " + S + ", %rcx");
            emitRuntimeCall("zelk_list_data");
            emit("movq %rax, " + slotRef(data));
            for (size_t j = 0; j < p->subpatterns.size(); ++j)
                genAstPattern(p->subpatterns[j].get(), el, astPatternWord(data, typeSize(el) * static_cast<int64_t>(j), el),
                              fail);
        }
        if (p->hasRest) {
            Local rest;
            rest.type = p->restType;
            rest.slot = newSlot();
            emit("movq " + S + ", %rcx");
            emitRuntimeCall("zelk_list_len");
            emit("leaq -" + std::to_string(n) + "(%rax), %r8");
            emit("movq " + S + ", %rcx");
            emit("movq $" + std::to_string(n) + ", %rdx");
            emit("movq $" + std::to_string(typeSize(el)) + ", %r9");
            emitRuntimeCall("zelk_list_slice");
            emit("movq %rax, " + slotRef(rest.slot));
            listSlots.push_back(rest.slot);
            gcRootSlots.push_back(rest.slot);
            scopes.back()[p->restName] = rest;
            if (debug) dbgAddLocal(p->restName, p->restType, rest.slot, false, false, false);
        }
        return;
    }
    }
}

} // namespace zelk
