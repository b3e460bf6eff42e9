// HIR lowering: `?:`, `??` and optional member access, index and call. Each
// becomes a wrapper block (no scope of its own) that fills a result
// temporary through an if statement, then a read of that temporary; the
// operands of one branch are evaluated only on that branch.
#include "hir/hir_build.h"
#include "lowering/lower.h"

namespace zelk {

namespace {

// string and class results stand for "absent" with null; every other
// result is an option.
bool isReference(const Type& t) { return t.kind == TypeKind::String || t.kind == TypeKind::Class; }

// What `??` tests against null rather than by the tag of a cell.
bool isNullableReference(const Type& t) {
    const TypeKind k = t.kind;
    return k == TypeKind::String || k == TypeKind::Class || k == TypeKind::List || k == TypeKind::Map ||
           k == TypeKind::Task || k == TypeKind::Channel;
}

// A type with no element gives a default Type, so callers need not test elem before reading it.
Type elemOf(const Type& t) { return t.elem ? *t.elem : Type(); }

HirStmtPtr setTo(const std::string& r, const Type& t, HirExprPtr value) {
    return hExpr(hAssign(hVar(r, t), std::move(value), t));
}

// r = x (reference) or r = Some(x).
HirStmtPtr hit(const std::string& r, const Type& t, HirExprPtr x) {
    if (isReference(t)) return setTo(r, t, std::move(x));
    return setTo(r, t, hOptCtor("Some", std::move(x), t));
}

// r = null (reference) or r = None.
HirStmtPtr miss(const std::string& r, const Type& t) {
    if (isReference(t)) return setTo(r, t, hNull(t));
    return setTo(r, t, hOptCtor("None", nullptr, t));
}

// Takes the name of a temporary rather than an expression, so the object can be tested here and
// read again in a branch without a second evaluation.
HirExprPtr notNull(const std::string& o, const Type& t) {
    return hBin(BinOp::Ne, hVar(o, t), hNull(t), hirBoolType());
}

HirExprPtr cellTag(const std::string& name, const Type& t) {
    auto tag = std::make_unique<HirCellTag>();
    tag->type = hirInt64Type();
    tag->operand = hVar(name, t);
    return tag;
}

// Both branches start as empty blocks for the caller to fill.
std::unique_ptr<HirIf> ifElse(HirExprPtr cond) {
    auto i = std::make_unique<HirIf>();
    i->cond = std::move(cond);
    i->thenBlock = std::make_unique<HirBlock>();
    i->elseStmt = std::make_unique<HirBlock>();
    return i;
}

// Expects an if whose else branch is already a block, as ifElse makes it. The reference is to that
// block's own list, so pushing to it extends the branch in place.
std::vector<HirStmtPtr>& elseList(HirIf& i) { return hirCast<HirBlock>(i.elseStmt.get())->stmts; }

// 0 <= i && i < n
HirExprPtr inRange(const std::string& i, HirExprPtr n) {
    // The index is read twice, so it has to be a named temporary, while `n` appears once and may
    // be a call. With n = 3, -1 fails the first test, 3 fails the second, and 0 to 2 pass.
    const Type i64 = hirInt64Type();
    const Type b = hirBoolType();
    return hBin(BinOp::And, hBin(BinOp::Ge, hVar(i, i64), hInt(0, i64), b),
                hBin(BinOp::Lt, hVar(i, i64), std::move(n), b), b);
}

std::unique_ptr<HirBlock> wrapperBlock() {
    auto w = std::make_unique<HirBlock>();
    // The result temporary is declared inside this block but read after it; a scope here would end
    // the temporary before that read.
    w->scoped = false;
    return w;
}

} // namespace

// Both arms assign the same temporary, each into its own branch list, so the caller reads one
// variable whichever arm ran.
HirExprPtr Lowerer::lowerTernary(TernaryExpr* e) {
    const Type t = e->type;
    const std::string r = newTemp();
    auto w = wrapperBlock();
    {
        // While this guard lives, emit appends to the wrapper, including any statements the
        // condition needs. The braces end it before the wrapper itself is emitted into the
        // enclosing list.
        StmtsGuard g(*this, &w->stmts);
        emit(hZeroVarDecl(r, t));
        auto i = ifElse(lowerExpr(e->cond.get()));
        assignInto(i->thenBlock->stmts, r, t, e->thenExpr.get());
        assignInto(elseList(*i), r, t, e->elseExpr.get());
        emit(std::move(i));
    }
    emit(std::move(w));
    return hVar(r, t);
}

// a ?? b: b only when a is null (references) or None/Err (cells).
HirExprPtr Lowerer::lowerCoalesce(CoalesceExpr* e) {
    const Type l = e->lhs->type;
    const std::string a = newTemp();
    const std::string r = newTemp();
    const bool reference = isNullableReference(l);
    // A non-null reference is itself the value, so the result keeps the left type. An option or
    // result unwraps: an option of int on the left gives an int temporary.
    const Type v = reference ? l : elemOf(l);
    auto w = wrapperBlock();
    {
        StmtsGuard g(*this, &w->stmts);
        // Lowered before the declaration is emitted, so that statements it needs come first. The
        // temporary lets the test and the later read share one evaluation.
        HirExprPtr x = lowerExpr(e->lhs.get());
        emit(hVarDecl(a, l, std::move(x)));
        emit(hZeroVarDecl(r, v));
        std::unique_ptr<HirIf> i;
        if (reference) {
            // The test is for absence, so the then branch takes the right side and the else branch
            // keeps the left. The optional accesses below test for presence instead.
            i = ifElse(hBin(BinOp::Eq, hVar(a, l), hNull(l), hirBoolType()));
            elseList(*i).push_back(setTo(r, v, hVar(a, l)));
        } else {
            // The tag that means "no value" depends on the kind: 0 is None for an option, 1 is Err
            // for a result. So a tag of 1 loads the payload of an option but sends a result to the
            // right side.
            const int64_t absent = l.kind == TypeKind::Option ? 0 : 1;
            i = ifElse(hBin(BinOp::Eq, cellTag(a, l), hInt(absent, hirInt64Type()), hirBoolType()));
            auto load = std::make_unique<HirLoadAt>();
            load->type = v;
            load->operand = hVar(a, l);
            // The payload lies behind the 8-byte tag word.
            load->offset = 8;
            elseList(*i).push_back(setTo(r, v, std::move(load)));
        }
        assignInto(i->thenBlock->stmts, r, v, e->rhs.get());
        emit(std::move(i));
    }
    emit(std::move(w));
    return hVar(r, v);
}

// o?.f: the field read keeps the field's own type (the option's payload for
// a value field), so that a reader loads exactly the field's bytes.
HirExprPtr Lowerer::lowerOptMember(OptMemberExpr* e) {
    const Type o = e->object->type;
    const Type r = e->type;
    const std::string ov = newTemp();
    const std::string rv = newTemp();
    auto w = wrapperBlock();
    {
        StmtsGuard g(*this, &w->stmts);
        HirExprPtr obj = lowerExpr(e->object.get());
        emit(hVarDecl(ov, o, std::move(obj)));
        emit(hZeroVarDecl(rv, r));
        auto m = std::make_unique<HirMember>();
        // For a string or class field the result type is already the field's type. Otherwise the
        // result is an option around it: an int field is read as int, and hit adds the Some.
        m->type = isReference(r) ? r : elemOf(r);
        m->object = hVar(ov, o);
        m->member = e->member;
        // The index of this member read carries the field's byte offset, not its position among
        // the fields.
        m->index = e->fieldOffset;
        auto i = ifElse(notNull(ov, o));
        // The read is placed inside the branch, so a null object is not read through.
        i->thenBlock->stmts.push_back(hit(rv, r, std::move(m)));
        elseList(*i).push_back(miss(rv, r));
        emit(std::move(i));
    }
    emit(std::move(w));
    return hVar(rv, r);
}

// o?[i]: a miss for a null object and for an index outside 0..length-1.
HirExprPtr Lowerer::lowerOptIndex(OptIndexExpr* e) {
    const Type o = e->object->type;
    const Type r = e->type;
    const Type i64 = hirInt64Type();
    const std::string ov = newTemp();
    const std::string iv = newTemp();
    const std::string rv = newTemp();
    auto w = wrapperBlock();
    {
        StmtsGuard g(*this, &w->stmts);
        // Object and index are each evaluated once, in source order, ahead of the tests; the
        // branches then work on the temporaries.
        HirExprPtr obj = lowerExpr(e->object.get());
        emit(hVarDecl(ov, o, std::move(obj)));
        HirExprPtr idx = lowerExpr(e->index.get());
        emit(hVarDecl(iv, i64, std::move(idx)));
        emit(hZeroVarDecl(rv, r));
        // Makes the element read for arrays and lists. It contains no test, so its result belongs
        // under the range check.
        auto element = [&]() {
            auto x = std::make_unique<HirIndex>();
            x->type = elemOf(o);
            x->object = hVar(ov, o);
            x->index = hVar(iv, i64);
            return x;
        };
        // A fixed array carries its length in its type, so the bound is a constant and no null
        // test is built: a count of 4 admits 0 to 3.
        if (o.kind == TypeKind::Array) {
            auto i = ifElse(inRange(iv, hInt(o.count, i64)));
            i->thenBlock->stmts.push_back(hit(rv, r, element()));
            elseList(*i).push_back(miss(rv, r));
            emit(std::move(i));
        } else {
            const bool isString = o.kind == TypeKind::String;
            std::vector<HirExprPtr> lenArgs;
            lenArgs.push_back(hVar(ov, o));
            // The length call is part of this condition, and the whole if is nested under the null
            // test below, so the length of a null object is not requested.
            auto inner = ifElse(
                inRange(iv, hRuntimeCall(isString ? "zelk_str_len" : "zelk_list_len", std::move(lenArgs), i64)));
            if (isString) {
                std::vector<HirExprPtr> a;
                a.push_back(hVar(ov, o));
                a.push_back(hVar(iv, i64));
                // A string's character comes from a runtime call instead of an element read, and
                // is wrapped in Some directly.
                auto ch = hRuntimeCall("zelk_str_char_index", std::move(a), hirCharType());
                inner->thenBlock->stmts.push_back(setTo(rv, r, hOptCtor("Some", std::move(ch), r)));
            } else {
                inner->thenBlock->stmts.push_back(hit(rv, r, element()));
            }
            elseList(*inner).push_back(miss(rv, r));
            // Both ifs need their own miss: the inner one covers an index out of range, this one a
            // null object.
            auto outer = ifElse(notNull(ov, o));
            outer->thenBlock->stmts.push_back(std::move(inner));
            elseList(*outer).push_back(miss(rv, r));
            emit(std::move(outer));
        }
    }
    emit(std::move(w));
    return hVar(rv, r);
}

// o?.m(args): the method runs, and its arguments are evaluated, only when
// o is not null.
HirExprPtr Lowerer::lowerOptCall(CallExpr* c) {
    // The callee has to be an optional member access; its object is the receiver and its accessor
    // the method.
    auto* m = nodeCast<OptMemberExpr>(c->callee.get());
    const Type t = c->type;
    const Type o = m->object->type;
    const bool hasValue = t.kind != TypeKind::Void;
    const std::string ov = newTemp();
    const std::string rv = hasValue ? newTemp() : "";
    auto w = wrapperBlock();
    {
        StmtsGuard g(*this, &w->stmts);
        HirExprPtr obj = lowerExpr(m->object.get());
        emit(hVarDecl(ov, o, std::move(obj)));
        if (hasValue) emit(hZeroVarDecl(rv, t));
        auto i = ifElse(notNull(ov, o));
        {
            // Redirects emit into the then branch, so statements the arguments need also run after
            // the null test. The else branch is filled through its list, not through emit.
            StmtsGuard gt(*this, &i->thenBlock->stmts);
            auto call = std::make_unique<HirCall>();
            call->decl = m->accessor;
            setCallKind(*call, c);
            // With an option result the call yields the bare value and Some is added around it: a
            // method returning int is typed int here, while the temporary is an option of int.
            const bool option = t.kind == TypeKind::Option;
            // An async method's call gives its task.
            call->type = option && m->accessor && !c->isAsyncCall ? m->accessor->returnType
                         : option && t.elem                       ? *t.elem
                                                                  : t;
            // The receiver goes first, ahead of the written arguments, and comes from the
            // temporary so that the object is not evaluated again.
            call->args.push_back(hVar(ov, o));
            for (ExprPtr& a : c->args) call->args.push_back(lowerExpr(a.get()));
            if (!hasValue) emit(hExpr(std::move(call)));
            else if (option) emit(setTo(rv, t, hOptCtor("Some", std::move(call), t)));
            else emit(setTo(rv, t, std::move(call)));
            // A void call needs no else assignment. A result that is neither an option, a string
            // nor a class gets none either and keeps the value its declaration gave it.
            if (option) elseList(*i).push_back(setTo(rv, t, hOptCtor("None", nullptr, t)));
            else if (hasValue && isReference(t)) elseList(*i).push_back(setTo(rv, t, hNull(t)));
        }
        emit(std::move(i));
    }
    emit(std::move(w));
    if (hasValue) return hVar(rv, t);
    // A void call has no temporary to read, so the caller gets a null literal with a default type.
    return hNull(Type());
}

} // namespace zelk
