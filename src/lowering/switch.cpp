// HIR lowering: switch. The subject is read once and the cases become an
// if-else chain without fall-through ending in the default block; a break
// before the end of a case leaves the switch, through a loop of one
// iteration around the chain.

#include <unordered_set>

#include "hir/hir_build.h"
#include "lowering/lower.h"

namespace zelk {

namespace {

using JumpSet = std::unordered_set<const HirStmt*>;

void stripTailBreaks(HirStmt* s, JumpSet& breaks);

// Drops the switch's breaks that stand last on every path through a case.
void stripTailBreaks(HirBlock* b, JumpSet& breaks) {
    while (b && !b->stmts.empty()) {
        HirStmt* last = b->stmts.back().get();
        if (last->kind != HirStmtKind::Break) return stripTailBreaks(last, breaks);
        if (!breaks.erase(last)) return;
        b->stmts.pop_back();
    }
}

// Along an else-if chain by iteration: a switch's chain is as long as its
// list of cases.
void stripTailBreaks(HirStmt* s, JumpSet& breaks) {
    while (s && s->kind == HirStmtKind::If) {
        auto* i = hirCast<HirIf>(s);
        stripTailBreaks(i->thenBlock.get(), breaks);
        s = i->elseStmt.get();
    }
    if (s && s->kind == HirStmtKind::Block) stripTailBreaks(hirCast<HirBlock>(s), breaks);
}

void replaceContinues(std::vector<HirStmtPtr>& list, const JumpSet& continues, const std::string& flag);

void replaceContinuesIn(HirStmt* s, const JumpSet& continues, const std::string& flag) {
    switch (s->kind) {
    case HirStmtKind::Block: replaceContinues(hirCast<HirBlock>(s)->stmts, continues, flag); return;
    case HirStmtKind::If:
        for (HirStmt* e = s; e; ) {
            auto* i = hirCast<HirIf>(e);
            replaceContinues(i->thenBlock->stmts, continues, flag);
            e = i->elseStmt.get();
            if (e && e->kind != HirStmtKind::If) {
                replaceContinuesIn(e, continues, flag);
                break;
            }
        }
        return;
    case HirStmtKind::Try: {
        auto* t = hirCast<HirTry>(s);
        replaceContinues(t->tryBlock->stmts, continues, flag);
        if (t->catchBlock) replaceContinues(t->catchBlock->stmts, continues, flag);
        return;
    }
    case HirStmtKind::Lock: replaceContinues(hirCast<HirLock>(s)->body->stmts, continues, flag); return;
    // Loops own their jumps; task bodies hold none of the switch's.
    case HirStmtKind::VarDecl:
    case HirStmtKind::ExprStmt:
    case HirStmtKind::Return:
    case HirStmtKind::While:
    case HirStmtKind::DoWhile:
    case HirStmtKind::For:
    case HirStmtKind::Break:
    case HirStmtKind::Continue:
    case HirStmtKind::Panic:
    case HirStmtKind::Assert:
    case HirStmtKind::Throw:
    case HirStmtKind::Spawn:
    case HirStmtKind::Parallel:
    case HirStmtKind::ParallelForeach:
        return;
    }
}

// Each recorded continue becomes `flag = true; break`.
void replaceContinues(std::vector<HirStmtPtr>& list, const JumpSet& continues, const std::string& flag) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (!continues.count(list[i].get())) {
            replaceContinuesIn(list[i].get(), continues, flag);
            continue;
        }
        list[i] = hExpr(hAssign(hVar(flag, hirBoolType()), hBool(true, hirBoolType()), hirBoolType()));
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::make_unique<HirBreak>());
        ++i;
    }
}

} // namespace

HirBlockPtr Lowerer::lowerCaseBody(std::vector<StmtPtr>& body) {
    auto b = std::make_unique<HirBlock>();
    StmtsGuard g(*this, &b->stmts);
    for (StmtPtr& s : body) lowerStmt(s.get());
    return b;
}

// Built from the last case to the first, the default block last.
std::unique_ptr<HirIf> Lowerer::lowerCaseChain(SwitchStmt* s, const std::string& subject, const Type& t) {
    std::unique_ptr<HirIf> chain;
    HirIf* lastIf = nullptr;
    for (size_t i = s->cases.size(); i-- > 0;) {
        auto c = std::make_unique<HirIf>();
        c->cond = hBin(BinOp::Eq, hVar(subject, t), hInt(s->cases[i].value, t), hirBoolType());
        c->thenBlock = lowerCaseBody(s->cases[i].body);
        c->elseStmt = std::move(chain);
        if (!lastIf) lastIf = c.get();
        chain = std::move(c);
    }
    if (lastIf) lastIf->elseStmt = lowerCaseBody(s->defaultBody);
    return chain;
}

// A break that ends a case has nothing left to do and is dropped. Any
// other break of the switch leaves it: the chain then runs inside
// `while (true) { chain; break }`, and a continue of the enclosing loop
// passes through that loop as a flag tested after it.
void Lowerer::lowerSwitch(SwitchStmt* s) {
    const Type t = s->subject->type;
    auto out = std::make_unique<HirBlock>();
    {
        StmtsGuard g(*this, &out->stmts);
        const std::string subject = newTemp();
        HirExprPtr value = lowerExpr(s->subject.get());
        emit(hVarDecl(subject, t, std::move(value)));
        switchDepths.push_back(SwitchFrame{loopDepth, {}, {}});
        HirStmtPtr chain;
        if (!s->cases.empty()) chain = lowerCaseChain(s, subject, t);
        else if (!s->defaultBody.empty()) chain = lowerCaseBody(s->defaultBody);
        SwitchFrame frame = std::move(switchDepths.back());
        switchDepths.pop_back();
        if (chain) finishSwitch(*out, std::move(chain), frame, s->cases.size());
    }
    emit(std::move(out));
}

// The HIR of an else-if chain nests one level per case, and every reader
// of the HIR walks it by recursion: a switch with more cases than this is
// laid out flat, each case leaving the one-iteration loop by a break.
constexpr size_t kMaxChainedCases = 32;

namespace {

// if (a) A else if (b) B else D  =>  if (a) { A; break } if (b) { B; break } D
void appendFlat(std::vector<HirStmtPtr>& list, HirStmtPtr chain) {
    HirStmtPtr s = std::move(chain);
    while (s && s->kind == HirStmtKind::If) {
        auto* i = hirCast<HirIf>(s.get());
        HirStmtPtr next = std::move(i->elseStmt);
        i->thenBlock->stmts.push_back(std::make_unique<HirBreak>());
        list.push_back(std::move(s));
        s = std::move(next);
    }
    if (s) list.push_back(std::move(s));
}

} // namespace

// Appends the chain to `out` (which `stmts` designates), inside a loop of
// one iteration when a break must leave the switch early or the chain is
// laid out flat.
void Lowerer::finishSwitch(HirBlock& out, HirStmtPtr chain, SwitchFrame& frame, size_t cases) {
    stripTailBreaks(chain.get(), frame.breaks);
    const bool flat = cases > kMaxChainedCases;
    if (frame.breaks.empty() && !flat) {
        out.stmts.push_back(std::move(chain));
        return;
    }
    std::string flag;
    if (!frame.continues.empty()) {
        flag = newTemp();
        out.stmts.push_back(hVarDecl(flag, hirBoolType(), hBool(false, hirBoolType())));
        replaceContinuesIn(chain.get(), frame.continues, flag);
    }
    auto once = std::make_unique<HirWhile>();
    once->cond = hBool(true, hirBoolType());
    once->body = std::make_unique<HirBlock>();
    if (flat) appendFlat(once->body->stmts, std::move(chain));
    else once->body->stmts.push_back(std::move(chain));
    once->body->stmts.push_back(std::make_unique<HirBreak>());
    out.stmts.push_back(std::move(once));
    if (flag.empty()) return;
    auto again = std::make_unique<HirIf>();
    again->cond = hVar(flag, hirBoolType());
    again->thenBlock = std::make_unique<HirBlock>();
    {
        StmtsGuard g(*this, &again->thenBlock->stmts);
        lowerContinue(0); // may itself pass through an enclosing switch
    }
    out.stmts.push_back(std::move(again));
}

} // namespace zelk
