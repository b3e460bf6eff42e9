// Heap values the x64 generator builds itself: tuples, option and result
// cells, enum cells, closures with their environments and the synthetic
// functions of lambda bodies, and the reads of these values by call kind.
#include "codegen/codegen.h"

#include <algorithm>

namespace zelk {

void Codegen::genHirTupleLit(HirTupleLit* t) {
    emitTupleLit(t->elements.size(), [&](size_t i) -> const Type& {
        genHirExpr(t->elements[i].get());
        return t->elements[i]->type;
    });
}

// A new tuple of n words; `genElem` leaves element i and gives its type.
void Codegen::emitTupleLit(size_t n, const std::function<const Type&(size_t)>& genElem) {
    emit("movq $" + std::to_string(n) + ", %rcx");
    emitRuntimeCall("zelk_tuple_new");
    const int s = newSlot();
    emit("movq %rax, " + slotRef(s));
    for (size_t i = 0; i < n; ++i) emitStoreIntoNew(s, 8 * static_cast<int64_t>(i), genElem(i));
    emit("movq " + slotRef(s) + ", %rax");
}

// Word `offset` of the block in slot `block`, built by this code, gets the
// value of type `t` just left (%rax or %xmm0). A collection while the
// other words were computed may have made the block old, so a reference
// passes its barrier.
void Codegen::emitStoreIntoNew(int block, int64_t offset, const Type& t) {
    if (isFloat(t)) {
        emit("movq " + slotRef(block) + ", %rcx");
        emit("movsd %xmm0, " + std::to_string(offset) + "(%rcx)");
        return;
    }
    emitWordIntoNew(block, offset, t);
}

// The same for a value of type `t` already in its word form in %rax (a
// float as its bits).
void Codegen::emitWordIntoNew(int block, int64_t offset, const Type& t) {
    emit("movq " + slotRef(block) + ", %rcx");
    emit("movq %rax, " + std::to_string(offset) + "(%rcx)");
    if (holdsNoReference(t)) return;
    emit("movq %rcx, %rax");
    emitObjectBarrier(offset);
}

// A tuple variable receives its own copy; the block it held before may
// still be reached from elsewhere and is left to whoever holds it.
void Codegen::genHirTupleAssign(HirAssign* a, Local* target) {
    genHirExpr(a->value.get());
    if (a->value->kind != HirExprKind::TupleLit) {
        emit("movq %rax, %rcx");
        emit("movq $" + std::to_string(a->target->type.elems.size()) + ", %rdx");
        emitRuntimeCall("zelk_tuple_clone");
    }
    emit("movq %rax, " + slotRef(target->slot));
}

void Codegen::genHirOptCtor(HirOptCtor* o) {
    std::function<const Type&()> value;
    if (o->operand)
        value = [&]() -> const Type& {
            genHirExpr(o->operand.get());
            return roundedPayload(o->type, o->name, o->operand->type);
        };
    emitOptCell(o->name, value);
}

// A float payload of type `got` in %xmm0 as the cell `cellType` made by
// `ctor` holds it: rounded to the precision of a 16- or 32-bit float payload.
// The type the payload word then has.
const Type& Codegen::roundedPayload(const Type& cellType, const std::string& ctor, const Type& got) {
    const TypeRef& slot = ctor == "Err" ? cellType.elem2 : cellType.elem;
    if (!isFloat(got) || !slot || floatPrecision(*slot) == 64) return got;
    emitToFloat(got, *slot);
    return *slot;
}

// Some/Ok/None/Err: tag 1 for Some and Err, the payload word after it.
void Codegen::emitOptCell(const std::string& ctor, const std::function<const Type&()>& genValue) {
    const int64_t tag = ctor == "Some" || ctor == "Err" ? 1 : 0;
    emitCell(16, tag, genValue ? 1 : 0, [&](size_t) -> const Type& { return genValue(); });
}

// Word 0 of an enum cell is the variant's index, which matching tests;
// the declared value is what serialize gives.
void Codegen::genHirEnumCtor(const std::string& enumName, int32_t variant, const std::vector<HirExpr*>& args) {
    emitEnumCell(enumName, variant, args.size(), [&](size_t i) -> const Type& {
        genHirExpr(args[i]);
        return args[i]->type;
    });
}

void Codegen::emitEnumCell(const std::string& enumName, int32_t variant, size_t n,
                           const std::function<const Type&(size_t)>& genArg) {
    auto e = semantic.enums.find(enumName);
    const bool known = e != semantic.enums.end() && variant >= 0 &&
                       static_cast<size_t>(variant) < e->second->entries.size();
    emitCell(8 + 8 * static_cast<int64_t>(n), known ? variant : 0, n, genArg);
}

// A cell of `bytes` holding `tag` in word 0 and payload word i, left by
// `genWord(i)`, in word i + 1; the cell is left in %rax.
void Codegen::emitCell(int64_t bytes, int64_t tag, size_t words, const std::function<const Type&(size_t)>& genWord) {
    const int c = newSlot();
    genCellAlloc(bytes);
    emit("movq %rax, " + slotRef(c));
    if (tag) emit("movq $" + std::to_string(tag) + ", (%rax)");
    for (size_t i = 0; i < words; ++i) emitStoreIntoNew(c, 8 + 8 * static_cast<int64_t>(i), genWord(i));
    emit("movq " + slotRef(c) + ", %rax");
}

// x.Serialize() of the enum value in %rax: its declared value, which a
// value without data is already and a cell of an enum with data gives by
// its variant.
void Codegen::emitSerialize(const std::string& enumName) {
    auto e = semantic.enums.find(enumName);
    if (e != semantic.enums.end() && e->second->hasPayloads) genEnumValueOfIndex(e->second);
}

// serialize<T> of an enum with data: the declared value of the cell's variant.
void Codegen::genEnumValueOfIndex(const EnumDecl* e) {
    const std::string done = newLabel("enum_val_end");
    emit("movq (%rax), %rcx");
    for (size_t i = 0; i < e->entries.size(); ++i) {
        const std::string next = newLabel("enum_val_next");
        emit("cmpq $" + std::to_string(i) + ", %rcx");
        emit("jne " + next);
        emitLoadWord(e->entries[i].value, "%rax");
        emit("jmp " + done);
        emit(next + ":");
    }
    emit("xorl %eax, %eax");
    emit(done + ":");
}

void Codegen::genHirFromInt(HirCall* c) {
    genHirExpr(c->args[0].get());
    emitFromInt(c->typeName);
}

// T.FromInt(v) of the value in %rax: Some(v) when a variant of `enumName`
// declares v, else None, carrying v either way.
void Codegen::emitFromInt(const std::string& enumName) {
    const int v = newPlainSlot();
    emit("movq %rax, " + slotRef(v));
    genCellAlloc(16);
    emit("movq " + slotRef(v) + ", %rcx");
    emit("movq %rcx, 8(%rax)");
    auto e = semantic.enums.find(enumName);
    if (e == semantic.enums.end()) return;
    const std::string some = newLabel("fromint_some");
    const std::string end = newLabel("fromint_end");
    for (const EnumEntry& entry : e->second->entries) {
        emitCompareWord(entry.value, "%rcx", "%rdx");
        emit("je " + some);
    }
    emit("jmp " + end);
    emit(some + ":");
    emit("movq $1, (%rax)");
    emit(end + ":");
}

void Codegen::genHirUnwrap(HirCall* c, const std::string& prefix, int64_t tag, const std::string& msg) {
    genHirExpr(c->args[0].get());
    genHirCellCheckedLoad(prefix, tag, msg, isFloat(c->type));
}

void Codegen::genHirUnwrapOr(HirCall* c, int64_t tag, const std::string& elsePrefix, const std::string& endPrefix) {
    genHirExpr(c->args[0].get());
    emitUnwrapOr(tag, elsePrefix, endPrefix, c->type, [&]() -> const Type& {
        genHirExpr(c->args[1].get());
        return c->args[1]->type;
    });
}

// The payload of the cell in %rax when its tag is `tag`, else the default
// `genDefault` leaves, as type `t`.
void Codegen::emitUnwrapOr(int64_t tag, const std::string& elsePrefix, const std::string& endPrefix, const Type& t,
                           const std::function<const Type&()>& genDefault) {
    const std::string other = newLabel(elsePrefix);
    const std::string end = newLabel(endPrefix);
    emit("cmpq $" + std::to_string(tag) + ", (%rax)");
    emit("jne " + other);
    emit(isFloat(t) ? "movsd 8(%rax), %xmm0" : "movq 8(%rax), %rax");
    emit("jmp " + end);
    emit(other + ":");
    const Type& d = genDefault();
    if (isFloat(t)) emitToFloat(d, t);
    emit(end + ":");
}

void Codegen::genHirCellTest(HirCall* c, int64_t tag) {
    genHirExpr(c->args[0].get());
    emitCellTest(tag);
}

// Whether the cell in %rax has the tag `tag`, as 0 or 1 in %rax.
void Codegen::emitCellTest(int64_t tag) {
    emit("cmpq $" + std::to_string(tag) + ", (%rax)");
    emit("sete %al");
    emit("movzbq %al, %rax");
}

// ---- lambdas -------------------------------------------------------------------

FunctionDecl* Codegen::makeHirLambdaFunction(HirBlockPtr body, const std::vector<HirParam>& params,
                                             const Type& returnType, const std::vector<Capture>& captures) {
    FunctionDecl* raw = makeLambdaDecl(params, returnType, captures);
    pendingHirTasks.push_back({raw, std::move(body)});
    return raw;
}

// The synthetic function of a lambda body: its parameters follow the
// environment, which arrives first.
FunctionDecl* Codegen::makeLambdaDecl(const std::vector<HirParam>& params, const Type& returnType,
                                      const std::vector<Capture>& captures) {
    auto f = std::make_unique<FunctionDecl>();
    f->name = "__lambda_" + std::to_string(lambdaCounter++);
    f->moduleName = "lambda";
    f->returnType = returnType;
    f->hasReturnType = true;
    for (const HirParam& p : params) {
        auto prm = std::make_unique<Param>();
        prm->name = p.first;
        prm->type = p.second;
        f->params.push_back(std::move(prm));
    }
    f->isLambdaBody = true;
    f->captures = captures;
    FunctionDecl* raw = f.get();
    ownedDecls.push_back(std::move(f));
    return raw;
}

// The environment copies each captured value; a boxed scalar gives its
// value, not its box, and a struct a copy of its own. Once a copy was
// allocated the block may be old, and its words pass the barrier.
void Codegen::fillEnvironment(int envSlot, const std::vector<Capture>& captures) {
    bool allocated = false;
    for (size_t i = 0; i < captures.size(); ++i) {
        Local* v = findLocal(captures[i].name);
        if (!v) continue;
        if (v->isGlobal) continue;
        const TypeKind k = v->type.kind;
        const bool objectKind = k == TypeKind::Class || k == TypeKind::Array || k == TypeKind::List ||
                                k == TypeKind::Map || k == TypeKind::Tuple;
        if (k == TypeKind::Array) {
            emitArrayBaseLoad(*v);
            emit("movq %rax, %r10");
        } else {
            emit("movq " + slotRef(v->slot) + ", %r10");
            if ((isBoxed(*v) && !objectKind) || v->byRef) emit("movq (%r10), %r10");
            if (hirTakesStructCopy(semantic, v->type, nullptr)) {
                emit("movq %r10, %rax");
                genStructCopy(v->type);
                emit("movq %rax, %r10");
                allocated = true;
            }
        }
        if (allocated) {
            emit("movq %r10, %rax");
            emitWordIntoNew(envSlot, 8 * static_cast<int64_t>(i), v->type);
            continue;
        }
        emit("movq " + slotRef(envSlot) + ", %rax");
        emit("movq %r10, " + std::to_string(8 * i) + "(%rax)");
    }
}

void Codegen::genHirLambda(HirLambda* l) {
    FunctionDecl* fn = makeHirLambdaFunction(std::move(l->body), l->params, l->returnType, l->captures);
    fn->reachesEnd = l->reachesEnd;
    fn->line = l->line;
    emitClosure(fn, l->captures, l->fnName);
}

// A closure of `fn`: a cell of its code address and its environment, which
// copies the captures. `fnName` is the variable the closure initialises.
void Codegen::emitClosure(FunctionDecl* fn, const std::vector<Capture>& captures, const std::string& fnName) {
    const int env = newSlot();
    if (captures.empty()) {
        emit("movq $0, " + slotRef(env));
    } else {
        genCellAlloc(8 * static_cast<int64_t>(captures.size()));
        emit("movq %rax, " + slotRef(env));
        fillEnvironment(env, captures);
    }
    const int closure = newSlot();
    genCellAlloc(16);
    emit("movq %rax, " + slotRef(closure));
    emit("leaq " + fnLabel(fn) + "(%rip), %r10");
    emit("movq %r10, (%rax)");
    emit("movq " + slotRef(env) + ", %r10");
    emit("movq %r10, 8(%rax)");
    if (!fnName.empty()) {
        for (size_t i = 0; i < captures.size(); ++i)
            if (captures[i].name == fnName) {
                // The variable the lambda initialises: its environment word
                // holds the closure itself, so the lambda can call itself.
                // The record was allocated after the environment, which may
                // be old by now.
                emitStoreIntoNew(env, 8 * static_cast<int64_t>(i), captures[i].type);
                emit("movq " + slotRef(closure) + ", %rax");
                break;
            }
    }
}

void Codegen::homeCaptures(FunctionDecl* decl) {
    const int envSlot = decl->isLambdaBody ? lambdaEnvSlot : taskEnvSlot;
    if (envSlot < 0) return;
    for (size_t k = 0; k < decl->captures.size(); ++k) {
        const Capture& c = decl->captures[k];
        Local l;
        l.type = c.type;
        l.policy = decl->isTaskBody && c.type.kind == TypeKind::Array ? StoragePolicy::Heap : StoragePolicy::Stack;
        if (c.type.kind == TypeKind::Array) l.byRef = true; // the word is the array's address
        l.slot = newSlot();
        markPlainUnless(l.slot, c.type);
        scopes.back()[c.name] = l;
        if (debug) dbgAddLocal(c.name, c.type, l.slot, false, false, false);
        emit("movq " + slotRef(envSlot) + ", %rax");
        emit("movq " + std::to_string(8 * k) + "(%rax), %r10");
        if (decl->isLambdaBody && hirTakesStructCopy(semantic, c.type, nullptr)) {
            // Every call starts from the struct the closure was made with.
            emit("movq %r10, %rax");
            genStructCopy(c.type);
            emit("movq %rax, %r10");
        }
        emit("movq %r10, " + slotRef(l.slot));
    }
}

void Codegen::genPendingHirTasks() {
    // Bodies queued while one is emitted join the same drain.
    for (size_t i = 0; i < pendingHirTasks.size(); ++i) {
        FunctionDecl* decl = pendingHirTasks[i].decl;
        HirBlockPtr body = std::move(pendingHirTasks[i].body);
        genFunctionHir(decl, body.get());
        pendingHirTasks[i].body = std::move(body);
    }
}

void Codegen::genHirIndirectCall(HirCall* c) {
    emitIndirectCall(
        c->callee->type, c->args.size(), [&] { genHirExpr(c->callee.get()); },
        [&](size_t i) -> const Type& {
            genHirExpr(c->args[i].get());
            return c->args[i]->type;
        });
}

// A call through a closure of type `ft` that `genCallee` leaves; `genArg`
// leaves argument i and gives its type. The environment is the hidden first
// argument.
void Codegen::emitIndirectCall(const Type& ft, size_t n, const std::function<void()>& genCallee,
                               const std::function<const Type&(size_t)>& genArg) {
    const int64_t area = argArea(n + 1);
    emit("subq $" + std::to_string(area) + ", %rsp");
    const int closure = newSlot();
    genCallee();
    emit("movq %rax, " + slotRef(closure));
    std::vector<bool> fl(n);
    int held = 0;
    for (size_t i = 0; i < n; ++i) {
        const Type& at = genArg(i);
        fl[i] = i < ft.args.size() ? isFloat(ft.args[i]) : isFloat(at);
        const std::string o = std::to_string(8 * (i + 1)) + "(%rsp)";
        if (fl[i]) {
            emitToFloat(at, i < ft.args.size() ? ft.args[i] : at);
            emit("movsd %xmm0, " + o);
        } else {
            emit("movq %rax, " + o);
            if (i + 1 < n && isGcPointer(at)) emitHold("%rax", held); // as in emitProgramCall
        }
    }
    emit("movq " + slotRef(closure) + ", %r10");
    emit("movq 8(%r10), %rcx");
    emitAreaArgRegisters(1, fl);
    emit("call *(%r10)");
    emit("addq $" + std::to_string(area) + ", %rsp");
    releaseHeld(held);
}

// ---- equality of options, results and tuples -------------------------------

// Whether == on values of type `t` looks inside them: options and results
// compare tag and payload, tuples element by element.
bool Codegen::isCompositeEquality(const Type& t) {
    return t.kind == TypeKind::Option || t.kind == TypeKind::Result || t.kind == TypeKind::Tuple;
}

// 1 in %rax where the code reaches this point, 0 from the label `no`, both
// going on at `end`.
void Codegen::emitTruthTail(const std::string& no, const std::string& end) {
    emit("movl $1, %eax");
    emit("jmp " + end);
    emit(no + ":");
    emit("xorl %eax, %eax");
    emit(end + ":");
}

// 1 in %rax when the values of types `lt` and `rt` in the slots `a` and `b`
// (words, a float as its bits) are equal by their type's own equality, else
// 0: numbers by value (a float by IEEE, so NaN differs from itself), strings
// by text, a class with derived equality by it and other objects by
// reference; an option or result by its tag and then, when both carry one,
// its payload; a tuple element by element.
void Codegen::emitValueEquality(const Type& lt, const Type& rt, int a, int b) {
    const std::string A = slotRef(a), B = slotRef(b);
    if (lt.kind == TypeKind::Option || lt.kind == TypeKind::Result) {
        const bool result = lt.kind == TypeKind::Result;
        const std::string no = newLabel("eq_no"), yes = newLabel("eq_yes"), end = newLabel("eq_end");
        const std::string ok = result ? newLabel("eq_ok") : "";
        const int pa = newSlot(), pb = newSlot();
        emit("movq " + A + ", %rax");
        emit("movq " + B + ", %rcx");
        emit("movq (%rax), %rdx");
        emit("cmpq (%rcx), %rdx");
        emit("jne " + no);
        emit("movq 8(%rax), %r8");
        emit("movq %r8, " + slotRef(pa));
        emit("movq 8(%rcx), %r8");
        emit("movq %r8, " + slotRef(pb));
        emit("testq %rdx, %rdx");
        // None carries nothing; Ok (0) and Err (1) both carry a payload.
        emit("je " + (result ? ok : yes));
        auto payload = [&](const TypeRef& l, const TypeRef& r) {
            if (!l || !r || l->kind == TypeKind::Void || r->kind == TypeKind::Void) emit("movl $1, %eax");
            else emitValueEquality(*l, *r, pa, pb);
            emit("jmp " + end);
        };
        if (result) {
            payload(lt.elem2, rt.elem2); // Err
            emit(ok + ":");
        }
        payload(lt.elem, rt.elem); // Some, Ok
        emit(yes + ":");
        emitTruthTail(no, end);
        return;
    }
    if (lt.kind == TypeKind::Tuple) {
        const std::string no = newLabel("eq_no"), end = newLabel("eq_end");
        const size_t n = std::min(lt.elems.size(), rt.elems.size());
        for (size_t i = 0; i < n; ++i) {
            const int ea = newSlot(), eb = newSlot();
            const std::string at = std::to_string(8 * i) + "(%rax)";
            emit("movq " + A + ", %rax");
            emit("movq " + at + ", %rax");
            emit("movq %rax, " + slotRef(ea));
            emit("movq " + B + ", %rax");
            emit("movq " + at + ", %rax");
            emit("movq %rax, " + slotRef(eb));
            emitValueEquality(lt.elems[i], rt.elems[i], ea, eb);
            emit("testq %rax, %rax");
            emit("je " + no);
        }
        emitTruthTail(no, end);
        return;
    }
    if (lt.kind == TypeKind::String) {
        emit("movq " + A + ", %rcx");
        emit("movq " + B + ", %rdx");
        emitRuntimeCall("zelk_str_eq");
        return;
    }
    if (isFloat(lt) || isFloat(rt)) {
        // An integer against a float compares as a float, as == does: the
        // left value in %xmm1, the right one in %xmm0.
        emit("movq " + A + ", %rax");
        if (isFloat(lt)) emit("movq %rax, %xmm0");
        else emitIntToFloat(lt);
        emit("movapd %xmm0, %xmm1");
        emit("movq " + B + ", %rax");
        if (isFloat(rt)) emit("movq %rax, %xmm0");
        else emitIntToFloat(rt);
        emitFloatCompare(BinOp::Eq);
        return;
    }
    if (lt.kind == TypeKind::Class && rt.kind == TypeKind::Class && lt.name == rt.name) {
        auto c = semantic.classes.find(lt.name);
        if (c != semantic.classes.end() && c->second.equHelper) {
            FunctionDecl* f = c->second.equHelper;
            const bool method = f->isMethod && !f->isStatic;
            const std::vector<int> args = method ? std::vector<int>{b} : std::vector<int>{a, b};
            std::function<void()> genReceiver;
            if (method) genReceiver = [&] { emit("movq " + A + ", %rax"); };
            emitProgramCall(
                f, args.size(), genReceiver,
                [&](size_t j, const Param*) {
                    // The helper only reads: a structure goes without a copy.
                    emit("movq " + slotRef(args[j]) + ", %rax");
                    return false;
                },
                method ? virtualSlotOf(f, lt) : -1, nullptr);
            emitDerivedCompareResult(true, BinOp::Eq);
            return;
        }
    }
    emit("movq " + A + ", %rax");
    emit("cmpq " + B + ", %rax");
    emitCompareResult(BinOp::Eq, false);
}

} // namespace zelk
