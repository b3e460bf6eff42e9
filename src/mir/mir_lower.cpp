// Lowering of the optimised HIR to MIR for the dumps: takes a HirProgram
// and gives one MirFunction per function with a body. Blocks, locals,
// calls, operators and the structured control flow are modelled; every
// other construct becomes an opaque placeholder with an empty value.
#include <cstdio>

#include "syntax/ast_decls.h"
#include "hir/hir.h"
#include "mir/mir.h"
#include "support/stack_room.h"

namespace zelk {

namespace {

// Lowers one function at a time by appending to the current block. Expression methods return the
// operand text a later instruction can use: a number, "%name", "%t0" or "g:symbol", and an empty
// string where there is no value. Control-flow methods may change the current block, so an
// instruction that uses a lowered expression is appended only after that expression is done.
struct MirLower {
    int32_t tempCount = 0;
    int32_t labelCount = 0;
    MirFunction* func = nullptr;
    // An index stays right when startBlock grows the vector and moves its blocks; a stored
    // reference would not.
    size_t cur = 0; // index of the current block in func->blocks
    std::vector<std::pair<std::string, std::string>> loopStack; // (break, continue)

    std::string newTemp() { return "%t" + std::to_string(tempCount++); }
    // One counter serves all prefixes, so an if takes if.then0, if.else1 and if.end2, and the next
    // label ends in 3. Labels must differ within a function because branches name their target by
    // text.
    std::string newBlockLabel(const std::string& prefix) {
        return prefix + std::to_string(labelCount++);
    }

    MirBlock& block() { return func->blocks[cur]; }
    void append(MirInst in) { block().insts.push_back(std::move(in)); }

    // Only the last instruction counts: a block is closed once it ends in a return or a branch,
    // and an empty block is open.
    bool isOpen() {
        const std::vector<MirInst>& insts = block().insts;
        if (insts.empty()) return true;
        MirOp op = insts.back().op;
        return op != MirOp::Ret && op != MirOp::Br && op != MirOp::CondBr;
    }

    void emitOpaque(std::string text) {
        MirInst in;
        in.op = MirOp::Opaque;
        in.text = std::move(text);
        append(std::move(in));
    }

    void emitBr(const std::string& label) {
        MirInst in;
        in.op = MirOp::Br;
        in.a = label;
        append(std::move(in));
    }

    void emitCondBr(const std::string& cond, const std::string& yes, const std::string& no) {
        MirInst in;
        in.op = MirOp::CondBr;
        in.dst = cond;
        in.a = yes;
        in.b = no;
        append(std::move(in));
    }

    void emitStore(const std::string& var, const std::string& value) {
        MirInst in;
        in.op = MirOp::Store;
        in.a = var;
        in.dst = value;
        append(std::move(in));
    }

    // Makes falling through explicit: an open block gets a branch to the new one, while a block
    // already closed by a return or a jump gets no extra edge. References obtained from block()
    // earlier must not be used afterwards.
    void startBlock(const std::string& label) {
        if (isOpen()) emitBr(label);
        func->blocks.push_back(MirBlock{label, {}});
        cur = func->blocks.size() - 1;
    }

    void lowerFunction(const HirFunction& f, MirFunction& out);
    void lowerStmt(const HirStmt* s);
    void lowerIf(const HirIf* s);
    void lowerWhile(const HirWhile* s);
    void lowerFor(const HirFor* s);
    void lowerJump(bool isBreak);
    std::string lowerExpr(const HirExpr* e);
    std::string lowerExprNode(const HirExpr* e);
    std::string lowerCall(const HirCall* c);
    std::string lowerBinary(const HirBinary* b);
    std::string lowerShortCircuit(const HirBinary* b);
    std::string lowerAssign(const HirAssign* a);
};

// Restarting both counters makes temporaries and labels unique per function only; each function
// begins again at %t0.
void MirLower::lowerFunction(const HirFunction& f, MirFunction& out) {
    out.name = f.name;
    out.returnType = f.returnType;
    out.hasReturnType = f.hasReturnType;
    out.params = f.params;
    out.isMethod = f.isMethod;
    out.className = f.className;
    func = &out;
    tempCount = 0;
    labelCount = 0;
    out.blocks.push_back(MirBlock{"b0", {}});
    cur = 0;
    lowerStmt(f.body.get());
    // Control that runs off the end of the body gets a bare return. For a body of just `if (a)
    // return 1;` this fills the otherwise empty if.end2.
    if (isOpen()) {
        MirInst ret;
        ret.op = MirOp::Ret;
        append(std::move(ret));
    }
    func = nullptr;
}

void MirLower::lowerIf(const HirIf* s) {
    // The condition comes before the labels and may itself start blocks, so the branch below
    // closes whichever block is current by then.
    std::string c = lowerExpr(s->cond.get());
    std::string thenL = newBlockLabel("if.then");
    std::string elseL = newBlockLabel("if.else");
    std::string endL = newBlockLabel("if.end");
    // Without an else the false edge goes straight to the end block; the unused else label still
    // takes its number, leaving if.then0 and if.end2.
    emitCondBr(c, thenL, s->elseStmt ? elseL : endL);
    startBlock(thenL);
    lowerStmt(s->thenBlock.get());
    // This branch must come before the else block starts, or startBlock would let the then path
    // fall into the else. A then block that already ended in a return or a jump is left alone.
    if (isOpen()) emitBr(endL);
    if (s->elseStmt) {
        startBlock(elseL);
        lowerStmt(s->elseStmt.get());
        if (isOpen()) emitBr(endL);
    }
    startBlock(endL);
}

void MirLower::lowerWhile(const HirWhile* s) {
    std::string condL = newBlockLabel("while.cond");
    std::string bodyL = newBlockLabel("while.body");
    std::string endL = newBlockLabel("while.end");
    emitBr(condL);
    startBlock(condL);
    // The condition is lowered into while.cond so that it is evaluated again on each iteration.
    // With a short-circuit condition the branch ends up in the sc.join block, not in while.cond
    // itself.
    emitCondBr(lowerExpr(s->cond.get()), bodyL, endL);
    startBlock(bodyL);
    // A continue goes back to the condition. The pair is on the stack only while the body is
    // lowered, so jumps in the body find the innermost loop on top.
    loopStack.push_back({endL, condL});
    lowerStmt(s->body.get());
    loopStack.pop_back();
    emitBr(condL);
    startBlock(endL);
}

void MirLower::lowerFor(const HirFor* s) {
    lowerStmt(s->init.get());
    std::string condL = newBlockLabel("for.cond");
    std::string bodyL = newBlockLabel("for.body");
    std::string stepL = newBlockLabel("for.step");
    std::string endL = newBlockLabel("for.end");
    emitBr(condL);
    startBlock(condL);
    // Without a condition the block stays open, and startBlock links it to the body; for.end is
    // then reached only through a break.
    if (s->cond) emitCondBr(lowerExpr(s->cond.get()), bodyL, endL);
    startBlock(bodyL);
    // Unlike in a while, continue goes to the step block, so the step still runs before the
    // condition is tested again.
    loopStack.push_back({endL, stepL});
    lowerStmt(s->body.get());
    loopStack.pop_back();
    startBlock(stepL);
    // The step's value is dropped; a missing step emits nothing and leaves for.step with its
    // branch alone.
    lowerExpr(s->step.get());
    emitBr(condL);
    startBlock(endL);
}

// Outside a loop there is nothing to jump to; the statement stays visible
// as a placeholder rather than vanishing from the dump.
void MirLower::lowerJump(bool isBreak) {
    if (loopStack.empty()) {
        emitOpaque(std::string("stmt kind ") + (isBreak ? "8" : "9"));
        return;
    }
    emitBr(isBreak ? loopStack.back().first : loopStack.back().second);
    // Statements after the jump need a block of their own, since isOpen and the control-flow
    // analysis look at a block's last instruction only. The jump has closed the old block, so no
    // edge leads into this one.
    startBlock(newBlockLabel(isBreak ? "after.br" : "after.cont"));
}

void MirLower::lowerStmt(const HirStmt* s) {
    // Lets callers pass optional parts, such as the init of a for, without testing them first.
    if (!s) return;
    switch (s->kind) {
    case HirStmtKind::Block:
        for (const HirStmtPtr& c : hirCast<HirBlock>(s)->stmts) lowerStmt(c.get());
        return;
    case HirStmtKind::VarDecl: {
        auto* d = hirCast<HirVarDecl>(s);
        // A declaration without an initialiser leaves no trace in the dump.
        if (d->init) emitStore(d->name, lowerExpr(d->init.get()));
        return;
    }
    case HirStmtKind::ExprStmt: lowerExpr(hirCast<HirExprStmt>(s)->expr.get()); return;
    case HirStmtKind::Return: {
        MirInst ret;
        ret.op = MirOp::Ret;
        // A return without a value yields an empty operand, which prints as plain "ret".
        ret.dst = lowerExpr(hirCast<HirReturn>(s)->value.get());
        append(std::move(ret));
        return;
    }
    case HirStmtKind::If: lowerIf(hirCast<HirIf>(s)); return;
    case HirStmtKind::While: lowerWhile(hirCast<HirWhile>(s)); return;
    case HirStmtKind::For: lowerFor(hirCast<HirFor>(s)); return;
    case HirStmtKind::Break: lowerJump(true); return;
    case HirStmtKind::Continue: lowerJump(false); return;
    // These kinds share the placeholder below. Their bodies and operands are not visited, so
    // stores and calls nested in them do not show in the dump.
    case HirStmtKind::DoWhile:
    case HirStmtKind::Panic:
    case HirStmtKind::Assert:
    case HirStmtKind::Throw:
    case HirStmtKind::Try:
    case HirStmtKind::Lock:
    case HirStmtKind::Spawn:
    case HirStmtKind::Parallel:
    case HirStmtKind::ParallelForeach:
        break;
    }
    emitOpaque("stmt kind " + std::to_string(int32_t(s->kind)));
}

std::string floatText(double v) {
    char buf[512]; // "%f" of the largest double needs 316 bytes
    // Six decimals at most are kept: 0.5 gives "0.500000" and 1e-7 gives "0.000000".
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

// Operator chains nest as deeply as they are long.
std::string MirLower::lowerExpr(const HirExpr* e) {
    // Operands are lowered through this wrapper, not through lowerExprNode directly, so stack room
    // is seen to at each level of nesting.
    return withStackRoom([&] { return lowerExprNode(e); });
}

std::string MirLower::lowerExprNode(const HirExpr* e) {
    if (!e) return "";
    switch (e->kind) {
    // Integers, characters and booleans become immediate operands without an instruction; floats
    // and strings get a temporary.
    case HirExprKind::IntLit: return std::to_string(hirCast<HirIntLit>(e)->value);
    case HirExprKind::FloatLit: {
        MirInst in;
        in.op = MirOp::FloatConst;
        in.dst = newTemp();
        in.text = floatText(hirCast<HirFloatLit>(e)->value);
        // Appended as a copy because `dst` is still read for the return value; moving the
        // instruction would lose the name.
        append(in);
        return in.dst;
    }
    case HirExprKind::StringLit: {
        MirInst in;
        in.op = MirOp::StringConst;
        in.dst = newTemp();
        in.text = "\"" + hirCast<HirStringLit>(e)->value + "\"";
        append(in);
        return in.dst;
    }
    case HirExprKind::CharLit: return std::to_string(int32_t(hirCast<HirCharLit>(e)->value));
    case HirExprKind::BoolLit: return hirCast<HirBoolLit>(e)->value ? "1" : "0";
    case HirExprKind::NullLit: {
        MirInst in;
        in.op = MirOp::Const;
        in.dst = newTemp();
        // The immediate keeps its default, so null prints as "%t0 = 0".
        append(in);
        return in.dst;
    }
    case HirExprKind::Var: {
        auto* v = hirCast<HirVar>(e);
        // Tested first, so a global constant shows its number and not its symbol.
        if (v->isConst) return std::to_string(v->constValue);
        // Without the "%" the SSA renaming passes the operand through, so globals carry no
        // version.
        if (v->isGlobal && !v->symbol.empty()) return "g:" + v->symbol;
        return "%" + v->name;
    }
    case HirExprKind::Call: return lowerCall(hirCast<HirCall>(e));
    case HirExprKind::Binary: return lowerBinary(hirCast<HirBinary>(e));
    case HirExprKind::Unary: {
        auto* u = hirCast<HirUnary>(e);
        MirInst in;
        in.op = MirOp::Unary;
        in.a = lowerExpr(u->operand.get());
        in.dst = newTemp();
        in.text = u->op == UnaryOp::Neg ? "-" : u->op == UnaryOp::Not ? "!" : "~";
        append(in);
        return in.dst;
    }
    case HirExprKind::Assign: return lowerAssign(hirCast<HirAssign>(e));
    case HirExprKind::This: {
        MirInst in;
        in.op = MirOp::Copy;
        in.dst = newTemp();
        in.a = "%this";
        append(in);
        return in.dst;
    }
    case HirExprKind::Member:
    case HirExprKind::Index:
    case HirExprKind::ArrayLit:
    case HirExprKind::TupleLit:
    case HirExprKind::Cast:
    case HirExprKind::StructCopy:
    case HirExprKind::New:
    case HirExprKind::CellTag:
    case HirExprKind::LoadAt:
    case HirExprKind::OptCtor:
    case HirExprKind::SpawnExpr:
    case HirExprKind::AwaitExpr:
    case HirExprKind::Lambda:
        break;
    }
    // The operand is empty and sub-expressions are not lowered: `x = a[i]` gives the placeholder
    // line and then "x = " with nothing after it.
    emitOpaque("expr kind " + std::to_string(int32_t(e->kind)));
    return "";
}

// Calls of runtime operations show their symbol; the others their callee.
bool showsSymbol(HirCallKind k) {
    return k == HirCallKind::ListAdd || k == HirCallKind::MapPut || k == HirCallKind::MapGet ||
           k == HirCallKind::MapContains || k == HirCallKind::MapRemove ||
           k == HirCallKind::MapClear || k == HirCallKind::Runtime;
}

std::string calleeText(const HirCall* c) {
    if (c->callKind == HirCallKind::Print) return "builtin.print";
    if (c->callKind == HirCallKind::ClockNs) return "clock_ns";
    if (showsSymbol(c->callKind)) return c->name.empty() ? "runtime" : c->name;
    // A call that has no declaration to name still gets a visible line; methods print as
    // "Class.name".
    if (!c->decl) return "call?";
    if (c->decl->className.empty()) return c->decl->name;
    return c->decl->className + "." + c->decl->name;
}

std::string MirLower::lowerCall(const HirCall* c) {
    // A folded call is just its number: no call instruction appears and its arguments are not
    // lowered.
    if (c->isFolded) return std::to_string(c->foldedValue);
    MirInst in;
    in.op = MirOp::Call;
    in.text = calleeText(c);
    // The result takes its number before the arguments do, so f(1.5) gives "%t1 = f:1.500000" and
    // then "%t0 = call f(%t1)". A void or unresolved type leaves `dst` empty.
    if (c->type.kind != TypeKind::Void && c->type.kind != TypeKind::Unresolved) in.dst = newTemp();
    for (const HirExprPtr& a : c->args) in.args.push_back(lowerExpr(a.get()));
    append(in);
    return in.dst;
}

bool isComparison(BinOp op) {
    return op == BinOp::Eq || op == BinOp::Ne || op == BinOp::Lt || op == BinOp::Gt ||
           op == BinOp::Le || op == BinOp::Ge;
}

std::string MirLower::lowerBinary(const HirBinary* b) {
    if (b->op == BinOp::And || b->op == BinOp::Or) return lowerShortCircuit(b);
    MirInst in;
    in.op = isComparison(b->op) ? MirOp::Compare : MirOp::Binary;
    in.a = lowerExpr(b->lhs.get());
    in.b = lowerExpr(b->rhs.get());
    // Numbered after both operands: `a + 2 * b` gives "%t0 = 2 * %b" and then "%t1 = %a + %t0".
    in.dst = newTemp();
    in.text = binOpText(b->op);
    append(in);
    return in.dst;
}

// The value travels through a variable named after the first temporary, so
// the SSA form joins it with a phi.
std::string MirLower::lowerShortCircuit(const HirBinary* b) {
    std::string t = newTemp();
    std::string rhsL = newBlockLabel("sc.rhs");
    std::string joinL = newBlockLabel("sc.join");
    // Stores name variables without the sign, so "%t0" is written as "t0" and read back as "%t0".
    // For `a && b` the lines are "t0 = %a", "br %a ? sc.rhs0 : sc.join1", "t0 = %b", "br sc.join1"
    // and "%t1 = %t0".
    std::string var = t.substr(1);
    std::string l = lowerExpr(b->lhs.get());
    emitStore(var, l);
    // For And a false left side already decides the result, for Or a true one; that edge skips the
    // right side and keeps the value stored above.
    if (b->op == BinOp::And)
        emitCondBr(l, rhsL, joinL);
    else
        emitCondBr(l, joinL, rhsL);
    startBlock(rhsL);
    emitStore(var, lowerExpr(b->rhs.get()));
    emitBr(joinL);
    startBlock(joinL);
    MirInst copy;
    copy.op = MirOp::Copy;
    copy.dst = newTemp();
    copy.a = t;
    append(copy);
    return copy.dst;
}

const char* compoundText(AssignOp op) {
    switch (op) {
    case AssignOp::AddAssign: return "+";
    case AssignOp::SubAssign: return "-";
    case AssignOp::MulAssign: return "*";
    case AssignOp::DivAssign: return "/";
    case AssignOp::Assign:
    case AssignOp::ModAssign:
        break;
    }
    // Stands for the modulo assignment; plain assignment does not get here, as lowerAssign asks
    // only for compound operators.
    return "%";
}

std::string MirLower::lowerAssign(const HirAssign* a) {
    const HirExpr* target = a->target.get();
    // Only plain locals are modelled. For any other target the value is not lowered either, so
    // calls inside it are absent from the dump.
    if (!target || target->kind != HirExprKind::Var || hirCast<HirVar>(target)->isGlobal) {
        emitOpaque("assign complexo");
        return "";
    }
    const std::string& name = hirCast<HirVar>(target)->name;
    std::string v = lowerExpr(a->value.get());
    // `x += 2` becomes "%t0 = %x", "%t1 = %t0 + 2" and "x = %t1".
    if (a->op != AssignOp::Assign) {
        MirInst copy;
        copy.op = MirOp::Copy;
        copy.dst = newTemp();
        copy.a = "%" + name;
        append(copy);
        MirInst op;
        op.op = MirOp::Binary;
        op.dst = newTemp();
        op.a = copy.dst;
        op.b = v;
        op.text = compoundText(a->op);
        append(op);
        v = op.dst;
    }
    emitStore(name, v);
    // The stored value is also the value of the expression, so in `y = x = 3` both stores receive
    // 3.
    return v;
}

} // namespace

MirProgram loweringToMir(const HirProgram& hir) {
    MirProgram out;
    MirLower lower;
    for (const HirFunction& f : hir.functions) {
        // Skipped functions leave no entry, so positions in the result need not match those in the
        // HIR.
        if (!f.body) continue;
        out.functions.emplace_back();
        // The lowerer points at this element only during the call; the next emplace_back may move
        // it.
        lower.lowerFunction(f, out.functions.back());
    }
    return out;
}

} // namespace zelk
