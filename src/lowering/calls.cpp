// HIR lowering: calls. Turns a checked call into one HirCall: the call
// kind comes from the analyser's flags by a fixed order of tests, the
// receiver of a method call becomes argument 0, and omitted trailing
// arguments are completed from the parameters' defaults.
#include "hir/hir_build.h"
#include "lowering/lower.h"
#include "semantic/semantic.h"

namespace zelk {

namespace {

bool hasReceiver(const CallExpr* c) {
    if (c->isTaskWait || c->isTaskCancel || c->isChannelSend || c->isChannelReceive || c->isActorCall ||
        c->isSerialize || c->syncOp != 0 || c->isListAdd)
        return true;
    if (c->isMapPut || c->isMapGet || c->isMapContains || c->isMapRemove || c->isMapClear) return true;
    if (c->isResultIsOk || c->isResultIsErr || c->isResultUnwrap || c->isResultUnwrapErr ||
        c->isResultUnwrapOr || c->isOptionIsSome || c->isOptionIsNone || c->isOptionUnwrap ||
        c->isOptionUnwrapOr)
        return true;
    if (c->decl && c->decl->isMethod && !c->decl->isStatic) return true;
    return c->isImplicitMethodCall && !(c->decl && c->decl->isStatic); // `base.` names a static method too
}

// The first test that holds names the kind; a call without any is a user
// call.
HirCallKind callKindOf(const CallExpr* c) {
    using K = HirCallKind;
    const std::pair<bool, K> table[] = {
        {c->isPrint, K::Print},
        {c->isClockNs, K::ClockNs},
        {c->isSqrt, K::Sqrt},
        {c->isListWithCapacity, K::ListWithCapacity},
        {c->isArenaReset, K::ArenaReset},
        {c->builtinIndex >= 0, K::Runtime},
        // An async method runs as a task however it is named, through
        // `base.` too; the task of an actor's method holds the actor's
        // lock (HirCall::locksReceiver).
        {c->isAsyncCall, K::Async},
        {c->isImplicitMethodCall, K::User},
        {c->isListAdd, K::ListAdd},
        {c->isMapPut, K::MapPut},
        {c->isMapGet, K::MapGet},
        {c->isMapContains, K::MapContains},
        {c->isMapRemove, K::MapRemove},
        {c->isMapClear, K::MapClear},
        {c->isTaskWait, K::TaskWait},
        {c->isTaskCancel, K::TaskCancel},
        {c->isActorCall, K::ActorCall},
        {c->isChannelSend, K::ChannelSend},
        {c->isChannelReceive, K::ChannelReceive},
        {c->syncOp != 0, K::Sync},
        {c->isModuleCall, K::ModuleCall},
        {c->isVariantCtor, K::VariantCtor},
        {c->isFromInt, K::FromInt},
        {c->isSerialize, K::Serialize},
        {c->isStrEq, K::StrEq},
        {c->isStrCmp, K::StrCmp},
        {c->isToStr, K::ToStr},
        {c->isAddrOf, K::AddrOf},
        {c->isResultIsOk, K::ResultIsOk},
        {c->isResultIsErr, K::ResultIsErr},
        {c->isResultUnwrap, K::ResultUnwrap},
        {c->isResultUnwrapErr, K::ResultUnwrapErr},
        {c->isResultUnwrapOr, K::ResultUnwrapOr},
        {c->isOptionIsSome, K::OptionIsSome},
        {c->isOptionIsNone, K::OptionIsNone},
        {c->isOptionUnwrap, K::OptionUnwrap},
        {c->isOptionUnwrapOr, K::OptionUnwrapOr},
    };
    for (const auto& [holds, kind] : table)
        if (holds) return kind;
    return K::User;
}

} // namespace

// The object of `o.m(...)`; `this` for a call through `base` and for a
// method named without an object inside a method, which a lambda reads
// from its capture.
HirExprPtr Lowerer::receiverOf(CallExpr* c) {
    Expr* callee = c->callee.get();
    if (callee->exprKind() == ExprKind::Member) {
        auto* m = nodeCast<MemberExpr>(callee);
        if (m->object) return lowerExpr(m->object.get());
    }
    const std::string cls = currentFunction ? currentFunction->className : "";
    if (lambdaDepth > 0) return hVar("this", Type::makeClass(cls));
    auto t = std::make_unique<HirThis>();
    t->type = Type::makeClass(cls);
    return t;
}

// The written arguments, in order after the receiver. An argument passed
// by reference stays where it is: its place, not its value, is passed.
void Lowerer::lowerArgs(CallExpr* c, HirExprPtr& receiver, std::vector<HirExprPtr>& out) {
    const FunctionDecl* d = c->decl;
    std::vector<HirExprPtr*> earlier;
    if (receiver) earlier.push_back(&receiver);
    out.reserve(out.size() + c->args.size()); // keeps the pointers in `earlier` valid
    for (size_t i = 0; i < c->args.size(); ++i) {
        out.push_back(lowerLater(c->args[i].get(), earlier));
        const bool byRef = d && i < d->params.size() &&
                           (d->params[i]->isRef || d->params[i]->isOut || d->params[i]->isIn);
        if (!byRef) earlier.push_back(&out.back());
    }
}

// print writes each argument before it evaluates the next. When an
// argument needs statements first, the arguments before it are printed by a
// print of their own, ahead of those statements.
HirExprPtr Lowerer::lowerPrint(CallExpr* c) {
    auto printOf = [&](std::vector<HirExprPtr> args) {
        auto h = std::make_unique<HirCall>();
        h->type = c->type;
        h->callKind = HirCallKind::Print;
        h->args = std::move(args);
        return h;
    };
    std::vector<HirExprPtr> pending;
    for (ExprPtr& a : c->args) {
        const size_t mark = stmts ? stmts->size() : 0;
        HirExprPtr x = lowerExpr(a.get());
        if (stmts && stmts->size() > mark && !pending.empty()) {
            const auto at = stmts->begin() + static_cast<std::ptrdiff_t>(mark);
            stmts->insert(at, hExpr(printOf(std::move(pending))));
            pending.clear();
        }
        pending.push_back(std::move(x));
    }
    return printOf(std::move(pending));
}

HirExprPtr Lowerer::lowerIndirectCall(CallExpr* c) {
    auto h = std::make_unique<HirCall>();
    h->callKind = HirCallKind::Indirect;
    h->type = c->type;
    h->callee = lowerExpr(c->callee.get());
    lowerInOrder(c->args, h->args, {&h->callee});
    return h;
}

HirExprPtr Lowerer::lowerCall(CallExpr* c) {
    if (c->callee && c->callee->exprKind() == ExprKind::OptMember) return lowerOptCall(c);
    if (c->isIndirect) return lowerIndirectCall(c);
    auto h = std::make_unique<HirCall>();
    h->type = c->type;
    h->decl = c->decl;
    h->isFolded = c->isFolded;
    h->foldedValue = c->foldedValue;
    if (c->isPrint) return lowerPrint(c);
    HirExprPtr receiver = hasReceiver(c) ? receiverOf(c) : nullptr;
    lowerArgs(c, receiver, h->args);
    completeDefaults(c->decl, c->args.size(), h->args);
    if (receiver) h->args.insert(h->args.begin(), std::move(receiver));
    setCallKind(*h, c);
    return h;
}

// The call kind of `c` and the fields that kind reads; `o?.m(...)` takes
// its kind here too (a user, actor or async call).
void Lowerer::setCallKind(HirCall& h, const CallExpr* c) {
    h.callKind = callKindOf(c);
    switch (h.callKind) {
    case HirCallKind::Runtime: h.name = c->builtinSymbol; break;
    case HirCallKind::User: h.isMethodCall = c->isImplicitMethodCall; break;
    case HirCallKind::Async:
        h.isMethodCall = c->isImplicitMethodCall;
        h.locksReceiver = c->isActorCall;
        break;
    case HirCallKind::Sync: h.syncOp = static_cast<SyncOp>(c->syncOp); break;
    case HirCallKind::VariantCtor: {
        h.typeName = c->enumName;
        h.variantIndex = c->variantIndex;
        auto e = semantic.enums.find(c->enumName);
        if (e != semantic.enums.end() && e->second && c->variantIndex >= 0 &&
            static_cast<size_t>(c->variantIndex) < e->second->entries.size())
            h.variantName = e->second->entries[static_cast<size_t>(c->variantIndex)].name;
        break;
    }
    case HirCallKind::FromInt: h.typeName = c->fromIntType; break;
    case HirCallKind::Serialize: h.typeName = c->serializeType; break;
    case HirCallKind::Print:
    case HirCallKind::ClockNs:
    case HirCallKind::ListAdd:
    case HirCallKind::ListWithCapacity:
    case HirCallKind::MapPut:
    case HirCallKind::MapGet:
    case HirCallKind::MapContains:
    case HirCallKind::MapRemove:
    case HirCallKind::MapClear:
    case HirCallKind::Reserved10:
    case HirCallKind::TaskWait:
    case HirCallKind::TaskCancel:
    case HirCallKind::ActorCall:
    case HirCallKind::ChannelSend:
    case HirCallKind::ChannelReceive:
    case HirCallKind::ModuleCall:
    case HirCallKind::StrEq:
    case HirCallKind::StrCmp:
    case HirCallKind::ToStr:
    case HirCallKind::AddrOf:
    case HirCallKind::ArenaReset:
    case HirCallKind::Sqrt:
    case HirCallKind::ResultIsOk:
    case HirCallKind::ResultIsErr:
    case HirCallKind::ResultUnwrap:
    case HirCallKind::ResultUnwrapErr:
    case HirCallKind::ResultUnwrapOr:
    case HirCallKind::OptionIsSome:
    case HirCallKind::OptionIsNone:
    case HirCallKind::OptionUnwrap:
    case HirCallKind::OptionUnwrapOr:
    case HirCallKind::Indirect:
        break;
    }
}

} // namespace zelk
