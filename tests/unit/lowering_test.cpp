// HIR lowering: every program the analyser accepts lowers to a HIR whose
// structure holds (required children present, jumps inside loops, each
// temporary declared once, one HirFunction per declaration), before and
// after the optimiser, over the analyser's fixtures and the lowering's own
// golden cases; and the rules that the golden dumps do not show.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "syntax/ast.h"
#include "support/compile_error.h"
#include "hir/hir.h"
#include "hir/hir_walk.h"
#include "syntax/loader.h"
#include "mir/mir.h"
#include "semantic/semantic.h"
#include "semantic_util.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// Walks one function's HIR and collects what breaks the model's promises.
class HirChecker {
public:
    // Findings from every call of `function` pile up here. Nothing clears them, so one checker can
    // run over a whole program and its list be read once at the end.
    std::vector<std::string> problems;
    // Called before the children of the expression are visited, so a collector sees an outer
    // expression ahead of the ones inside it. It may stay empty, and `expr` tests for that.
    std::function<void(const HirExpr*)> onExpr; // called for every expression

    // Entry point for one function. The walk starts with a loop count of 0, and a function without
    // a body, such as an interface signature, adds no problems.
    void function(const HirFunction& f) {
        where = f.className.empty() ? f.name : f.className + "." + f.name;
        // Temporaries need to be unique only within one function, so the names of the previous
        // function must go. Otherwise two functions using the same temporary would be reported.
        temps.clear();
        if (f.body) stmt(f.body.get(), 0);
    }

private:
    // Prefix of each message: `name` for a free function, `Class.name` for a method.
    std::string where;
    // Temporaries met so far in the current function. Lambda, task and branch bodies share this
    // set with the function around them, so a name repeated in one of them counts as a duplicate
    // too.
    std::set<std::string> temps;

    void problem(const std::string& what) { problems.push_back(where + ": " + what); }

    // Records a missing child but does not stop the walk, so callers must test the pointer again
    // before following it.
    void need(const void* p, const char* what) {
        if (!p) problem(std::string("missing ") + what);
    }

    // Visits a required block. Pass the loop count that holds inside the block, since the callers,
    // not this method, add one for a loop body.
    void block(const HirBlock* b, int loops, const char* what) {
        need(b, what);
        if (b) stmt(b, loops);
    }

    // `loops` is the number of loops that a `break` at this point could leave. A loop body gets
    // one more, plain nested blocks keep the count, and a body that runs as its own function or
    // task starts again at 0.
    void stmt(const HirStmt* s, int loops) {
        switch (s->kind) {
        case HirStmtKind::Block:
            for (const HirStmtPtr& c : hirCast<HirBlock>(s)->stmts) {
                need(c.get(), "statement");
                if (c) stmt(c.get(), loops);
            }
            return;
        case HirStmtKind::VarDecl: {
            auto* d = hirCast<HirVarDecl>(s);
            // `rfind` with position 0 is a prefix test, and `insert(...).second` is false when the
            // name was already in the set. Variables without the `__h` prefix are not checked, so
            // they may share a name.
            if (d->name.rfind("__h", 0) == 0 && !temps.insert(d->name).second)
                problem("temporary " + d->name + " declared twice");
            if (d->init) expr(d->init.get());
            return;
        }
        case HirStmtKind::ExprStmt: return exprNeeded(hirCast<HirExprStmt>(s)->expr.get());
        case HirStmtKind::Return:
            // A return without a value is well formed, so the child is visited only if present.
            if (hirCast<HirReturn>(s)->value) expr(hirCast<HirReturn>(s)->value.get());
            return;
        case HirStmtKind::If: {
            auto* i = hirCast<HirIf>(s);
            exprNeeded(i->cond.get());
            block(i->thenBlock.get(), loops, "then block");
            // The else part is any statement rather than a required block, and it may be absent.
            // It keeps the loop count, so a `break` in either arm refers to the loop around the
            // `if`.
            if (i->elseStmt) stmt(i->elseStmt.get(), loops);
            return;
        }
        case HirStmtKind::While:
            exprNeeded(hirCast<HirWhile>(s)->cond.get());
            return block(hirCast<HirWhile>(s)->body.get(), loops + 1, "loop body");
        case HirStmtKind::DoWhile:
            exprNeeded(hirCast<HirDoWhile>(s)->cond.get());
            return block(hirCast<HirDoWhile>(s)->body.get(), loops + 1, "loop body");
        case HirStmtKind::For: {
            auto* f = hirCast<HirFor>(s);
            // The init statement runs outside the loop and so gets the outer count. Init,
            // condition and step may each be absent, while the body is required.
            if (f->init) stmt(f->init.get(), loops);
            if (f->cond) expr(f->cond.get());
            if (f->step) expr(f->step.get());
            return block(f->body.get(), loops + 1, "loop body");
        }
        case HirStmtKind::Break:
        case HirStmtKind::Continue:
            // A count of 0 means no loop encloses the jump within its own body. For example, a
            // `break` directly in a spawned block is reported even when the spawn itself sits in a
            // `while`.
            if (loops == 0) problem(std::string(hirStmtKindName(s->kind)) + " outside a loop");
            return;
        case HirStmtKind::Panic: return exprNeeded(hirCast<HirPanic>(s)->expr.get());
        case HirStmtKind::Assert: return exprNeeded(hirCast<HirAssert>(s)->expr.get());
        case HirStmtKind::Throw: return exprNeeded(hirCast<HirThrow>(s)->expr.get());
        case HirStmtKind::Try: {
            auto* t = hirCast<HirTry>(s);
            block(t->tryBlock.get(), loops, "try block");
            // A try without a catch block is accepted.
            if (t->catchBlock) stmt(t->catchBlock.get(), loops);
            return;
        }
        case HirStmtKind::Lock:
            exprNeeded(hirCast<HirLock>(s)->expr.get());
            return block(hirCast<HirLock>(s)->body.get(), loops, "lock body");
        // A task cannot jump out into the loops of the code that started it, so the count restarts
        // at 0 instead of carrying `loops` on.
        case HirStmtKind::Spawn: return block(hirCast<HirSpawn>(s)->block.get(), 0, "task body");
        case HirStmtKind::Parallel:
            for (const HirBlockPtr& b : hirCast<HirParallel>(s)->branches) block(b.get(), 0, "branch");
            return;
        case HirStmtKind::ParallelForeach:
            exprNeeded(hirCast<HirParallelForeach>(s)->iterable.get());
            // The body is a loop of its own, cut off from the loops outside, hence a plain 1 and
            // not `loops + 1`.
            return block(hirCast<HirParallelForeach>(s)->body.get(), 1, "loop body");
        }
        // Every case above returns, so this line is reached only by a kind the switch does not
        // list. A new statement kind needs a case here, or its programs fail the check.
        problem("unknown statement kind");
    }

    // Visits a required child. Children that may be absent go to `expr` directly, after a test of
    // their own, because `expr` follows its pointer at once.
    void exprNeeded(const HirExpr* e) {
        need(e, "expression");
        if (e) expr(e);
    }

    void exprs(const std::vector<HirExprPtr>& list) {
        for (const HirExprPtr& e : list) exprNeeded(e.get());
    }

    // Visits an expression and then its children in a fixed order, for instance left before right
    // and object before index. Tests that compare lists of found expressions depend on this order.
    void expr(const HirExpr* e) {
        if (onExpr) onExpr(e);
        switch (e->kind) {
        case HirExprKind::IntLit:
        case HirExprKind::FloatLit:
        case HirExprKind::StringLit:
        case HirExprKind::CharLit:
        case HirExprKind::BoolLit:
        case HirExprKind::NullLit:
        case HirExprKind::Var:
        case HirExprKind::This:
            return;
        case HirExprKind::Member: return exprNeeded(hirCast<HirMember>(e)->object.get());
        case HirExprKind::Index:
            exprNeeded(hirCast<HirIndex>(e)->object.get());
            return exprNeeded(hirCast<HirIndex>(e)->index.get());
        case HirExprKind::ArrayLit: return exprs(hirCast<HirArrayLit>(e)->elements);
        case HirExprKind::TupleLit: return exprs(hirCast<HirTupleLit>(e)->elements);
        case HirExprKind::Call: {
            auto* c = hirCast<HirCall>(e);
            exprs(c->args);
            // Only an indirect call goes through a callee expression, so for the other call kinds
            // a null callee is no problem. Arguments are visited before the callee.
            if (c->callKind == HirCallKind::Indirect) exprNeeded(c->callee.get());
            return;
        }
        case HirExprKind::Binary:
            exprNeeded(hirCast<HirBinary>(e)->lhs.get());
            return exprNeeded(hirCast<HirBinary>(e)->rhs.get());
        case HirExprKind::Unary: return exprNeeded(hirCast<HirUnary>(e)->operand.get());
        case HirExprKind::Assign:
            exprNeeded(hirCast<HirAssign>(e)->target.get());
            return exprNeeded(hirCast<HirAssign>(e)->value.get());
        case HirExprKind::Cast: return exprNeeded(hirCast<HirCast>(e)->operand.get());
        case HirExprKind::StructCopy: return exprNeeded(hirCast<HirStructCopy>(e)->operand.get());
        case HirExprKind::New: return exprs(hirCast<HirNew>(e)->args);
        case HirExprKind::CellTag: return exprNeeded(hirCast<HirCellTag>(e)->operand.get());
        case HirExprKind::LoadAt: return exprNeeded(hirCast<HirLoadAt>(e)->operand.get());
        case HirExprKind::OptCtor: // None, and Ok or Err of void, carry nothing
            if (hirCast<HirOptCtor>(e)->operand) expr(hirCast<HirOptCtor>(e)->operand.get());
            return;
        // Like a spawn statement, this body starts with no loops around it, and so does a lambda
        // body below.
        case HirExprKind::SpawnExpr: return block(hirCast<HirSpawnExpr>(e)->body.get(), 0, "task body");
        case HirExprKind::AwaitExpr: return exprNeeded(hirCast<HirAwaitExpr>(e)->operand.get());
        case HirExprKind::Lambda: return block(hirCast<HirLambda>(e)->body.get(), 0, "lambda body");
        }
        problem("unknown expression kind");
    }
};

// Each declaration the analyser lists, and each function of the program,
// yields exactly one HirFunction.
std::vector<std::string> checkProgram(const Program& program, const Semantic& sem) {
    std::vector<std::string> problems;
    std::map<const FunctionDecl*, int> seen;
    // Counted by declaration and not by name, so methods of different classes that share a name
    // are kept apart.
    for (const HirFunction& f : sem.hir.functions) ++seen[f.decl];
    auto expectOnce = [&](const FunctionDecl* d) {
        // Indexing the map creates a zero entry for a declaration that was not lowered, so a
        // missing function is reported as `0 HIR functions` and a doubled one as `2 HIR
        // functions`.
        if (seen[d] != 1) problems.push_back(d->name + ": " + std::to_string(seen[d]) + " HIR functions");
    };
    // The two sources may overlap. Checking a declaration twice does no harm, because the test
    // reads the count and does not use it up.
    for (const FunctionInfo& f : sem.functions) expectOnce(f.decl);
    // The analyser's list is not relied on alone: a top-level function absent from it is still
    // expected in the HIR. The `declKind` test is what makes the downcast valid.
    for (const DeclPtr& d : program.decls)
        if (d && d->declKind() == DeclKind::Function) expectOnce(static_cast<const FunctionDecl*>(d.get()));
    HirChecker c;
    for (const HirFunction& f : sem.hir.functions) c.function(f);
    problems.insert(problems.end(), c.problems.begin(), c.problems.end());
    return problems;
}

// Gives an empty string for an empty list, so comparing the result with `""` both tests for no
// problems and prints each one when the test fails.
std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// Loads, analyses (which lowers) and checks one program, then optimises,
// checks again and dumps both ways.
void lowerAndCheck(const fs::path& source) {
    SCOPED_TRACE(source.string());
    // Declared before `owner`, and therefore destroyed after it, because the `Semantic` is handed
    // a pointer to this program.
    Program program;
    ImportLoader loader;
    loader.rootFile = source.string();
    Semantic* sem = nullptr;
    std::unique_ptr<Semantic> owner;
    try {
        loader.load(source.string(), program);
        owner = std::make_unique<Semantic>(&program, source.string());
        sem = owner.get();
        sem->analyze();
    } catch (const CompileError& e) {
        // `FAIL` returns from this function only, so the calling test goes on to its next file. It
        // also ensures that `sem` is not null below.
        FAIL() << "does not analyse: " << e.message;
    }
    // Checking before and after the optimiser tells a fault of the lowering from one the optimiser
    // brought in.
    EXPECT_EQ(joined(checkProgram(program, *sem)), "");
    sem->optimizeHir();
    EXPECT_EQ(joined(checkProgram(program, *sem)), "");
    // The dump must be empty exactly when there are no functions, which allows for programs that
    // declare none.
    EXPECT_EQ(hirToString(sem->hir).empty(), sem->hir.functions.empty());
    // The text is dropped: these two calls only have to get through the program.
    mirDump(sem->hir, false);
    mirDump(sem->hir, true);
}

// Yields an empty string for an empty file or one that cannot be opened, which the caller then
// skips as not `ok`.
std::string firstLine(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

// The `.expected` files drive the loop. Those whose first line is exactly `ok` name a program that
// must lower, and all others are passed over.
TEST(Lowering, EveryValidAnalyserFixtureLowers) {
    const fs::path cases = fs::path(ZELK_SOURCE_DIR) / "tests" / "semantic" / "cases";
    int lowered = 0;
    for (const auto& entry : fs::directory_iterator(cases)) {
        const fs::path& p = entry.path();
        if (p.extension() != ".expected" || firstLine(p) != "ok") continue;
        const fs::path dir = cases / p.stem();
        // A fixture is either a folder or a single file: `a.expected` stands for `a/main.zelk` if
        // the folder `a` exists, and for `a.zelk` otherwise.
        lowerAndCheck(fs::is_directory(dir) ? dir / "main.zelk" : cases / (p.stem().string() + ".zelk"));
        ++lowered;
    }
    // Without this the test would pass when the filter above matches nothing.
    EXPECT_GT(lowered, 0);
}

TEST(Lowering, EveryGoldenCaseHoldsTheModel) {
    for (const char* folder : {"hir", "mir"}) {
        const fs::path cases = fs::path(ZELK_SOURCE_DIR) / "tests" / folder / "cases";
        // Every `.zelk` file directly in the folder must analyse, since there is no `ok` filter
        // here. Subfolders are not entered.
        for (const auto& entry : fs::directory_iterator(cases))
            if (entry.path().extension() == ".zelk") lowerAndCheck(entry.path());
    }
}

// Uses `EXPECT` because gtest's fatal assertions need a function returning void. Callers therefore
// assert on `sem` themselves before using it.
test::Analysed lowered(const std::string& src) {
    test::Analysed a = test::analyseSource(src);
    EXPECT_EQ(a.error, "");
    return a;
}

// Finds the first function with this bare name, whatever its class, or null. The pointer refers
// into the HIR's own list, so it holds only while that list is unchanged.
const HirFunction* hirFunction(const Semantic& sem, const std::string& name) {
    for (const HirFunction& f : sem.hir.functions)
        if (f.name == name) return &f;
    return nullptr;
}

TEST(Lowering, NameMapHoldsTheFunctionLoweredLast) {
    test::Analysed a = lowered(
        "class A { int area() { return 1; } }\n"
        "class B { int area() { return 2; } }\n");
    ASSERT_TRUE(a.sem);
    ASSERT_EQ(a.sem->hir.functions.size(), 2u);
    // `declsByName` is keyed by the bare name and has one slot for both `area` methods, so the
    // later one, `B`'s, is expected there.
    EXPECT_EQ(a.sem->hir.declsByName.at("area"), a.sem->hir.functions[1].decl);
    EXPECT_EQ(a.sem->hir.functions[1].className, "main.B");
    EXPECT_EQ(joined(checkProgram(*a.program, *a.sem)), "");
}

TEST(Lowering, SignaturesAndVoidFunctionsKeepTheirHeaders) {
    test::Analysed a = lowered(
        "interface Shape { int area(); }\n"
        "void f() { }\n"
        "class C { C() { } }\n");
    ASSERT_TRUE(a.sem);
    const HirFunction* area = hirFunction(*a.sem, "area");
    const HirFunction* f = hirFunction(*a.sem, "f");
    // A constructor is listed under the name of its class.
    const HirFunction* ctor = hirFunction(*a.sem, "C");
    ASSERT_TRUE(area && f && ctor);
    // A signature has no body at all, whereas the empty `f` does have a body object. Code that
    // reads the HIR can tell them apart by this pointer.
    EXPECT_FALSE(area->body);
    EXPECT_TRUE(f->body);
    EXPECT_FALSE(ctor->hasReturnType);
    EXPECT_EQ(ctor->returnType.kind, TypeKind::Void);
}

// A switch with many cases is laid out flat inside a loop of one iteration,
// so that no reader of the HIR recurses once per case.
TEST(Lowering, LongSwitchIsFlat) {
    std::string src = "int f(int v) { int r = 0; switch (v) {";
    for (int i = 0; i < 100; ++i) src += " case " + std::to_string(i) + ": r = " + std::to_string(i) + "; break;";
    src += " } return r; }";
    test::Analysed a = lowered(src);
    ASSERT_TRUE(a.sem);
    const HirFunction* f = hirFunction(*a.sem, "f");
    ASSERT_TRUE(f && f->body);
    // Statement 0 of the body is the declaration of `r`, statement 1 is the lowered switch and
    // statement 2 is the return.
    auto* outer = hirCast<HirBlock>(f->body->stmts.at(1).get());
    auto* loop = hirCast<HirWhile>(outer->stmts.at(1).get());
    // 100 cases, the default block and the loop's own break.
    ASSERT_EQ(loop->body->stmts.size(), 102u);
    // Each case stands alone as an `if` without an else, and its final `break` leaves the
    // one-iteration loop, which is what skips the cases after it.
    for (size_t i = 0; i < 100; ++i) {
        auto* c = hirCast<HirIf>(loop->body->stmts[i].get());
        EXPECT_FALSE(c->elseStmt);
        EXPECT_EQ(c->thenBlock->stmts.back()->kind, HirStmtKind::Break);
    }
    EXPECT_EQ(joined(checkProgram(*a.program, *a.sem)), "");
}

TEST(Lowering, HugeSwitchAndDeepNestingGoThroughEveryStage) {
    std::string big = "int f(int v) { int r = 0; switch (v) {";
    for (int i = 0; i < 5000; ++i) big += " case " + std::to_string(i) + ": r = 1; break;";
    big += " } return r; }";
    std::string deep = "0";
    // Each round wraps the text so far as the last operand: `(x > 0 ? 0 : 0)`, then `(x > 1 ? 1 :
    // (x > 0 ? 0 : 0))`, up to 120 levels. Unlike the switch, this input is truly nested.
    for (int i = 0; i < 120; ++i) deep = "(x > " + std::to_string(i) + " ? " + std::to_string(i) + " : " + deep + ")";
    deep = "int g(int x) { return " + deep + "; }";
    for (const std::string& src : {big, deep}) {
        test::Analysed a = lowered(src);
        ASSERT_TRUE(a.sem);
        a.sem->optimizeHir();
        EXPECT_FALSE(hirToString(a.sem->hir).empty());
        EXPECT_FALSE(mirDump(a.sem->hir, true).empty());
    }
}

// The expressions of one kind in a function, in walk order.
std::vector<const HirExpr*> exprsOf(const HirFunction& f, HirExprKind kind) {
    // The checker serves only as a walker here, and its problems are ignored. The pointers
    // returned belong to the HIR of `f`.
    std::vector<const HirExpr*> found;
    HirChecker c;
    c.onExpr = [&](const HirExpr* e) {
        if (e->kind == kind) found.push_back(e);
    };
    c.function(f);
    return found;
}

TEST(Lowering, ThisInsideALambdaIsTheCapturedVariable) {
    test::Analysed a = lowered(
        "class C { int n;\n"
        "  int get() { func<int, int> f = (int k) => this.n + k; return this.n + f(1); } }\n");
    ASSERT_TRUE(a.sem);
    const HirFunction* get = hirFunction(*a.sem, "get");
    ASSERT_TRUE(get);
    std::vector<std::string> selves;
    // Variables are gathered first and `This` nodes after them, so the list shows how many there
    // are of each and not their order in the source.
    for (const HirExpr* v : exprsOf(*get, HirExprKind::Var))
        if (hirCast<HirVar>(v)->name == "this") selves.push_back("var");
    for (size_t i = 0; i < exprsOf(*get, HirExprKind::This).size(); ++i) selves.push_back("this");
    EXPECT_EQ(selves, (std::vector<std::string>{"var", "this"}));
}

// The capture lists of the lambdas (L), spawns (S) and parallel branches
// (P, one list per branch) of a function, in the order they are written.
std::string captureLists(const HirFunction& f) {
    std::string out;
    auto names = [](const std::vector<Capture>& list) {
        std::string r;
        for (const Capture& c : list) r += (r.empty() ? "" : ",") + c.name;
        return r;
    };
    // Declared ahead of `expr` because the two walkers call each other. It is captured by
    // reference and filled in below, before the first call.
    std::function<void(const HirStmt*)> stmt;
    std::function<void(const HirExpr*)> expr = [&](const HirExpr* e) {
        // A list is written before the children are walked, so an outer body comes before the
        // bodies nested in it.
        if (e->kind == HirExprKind::Lambda) out += "L(" + names(hirCast<HirLambda>(e)->captures) + ")";
        if (e->kind == HirExprKind::SpawnExpr) out += "S(" + names(hirCast<HirSpawnExpr>(e)->captures) + ")";
        hirChildren(e, stmt, expr);
    };
    stmt = [&](const HirStmt* s) {
        if (s->kind == HirStmtKind::Spawn) out += "S(" + names(static_cast<const HirSpawn*>(s)->captures) + ")";
        if (s->kind == HirStmtKind::Parallel) {
            std::string lists;
            // Branches are split by a bar, so a last branch that captures nothing leaves a
            // trailing one: `w`, `n` and nothing give `P(w|n|)`.
            for (const auto& l : static_cast<const HirParallel*>(s)->captures) lists += (lists.empty() ? "" : "|") + names(l);
            out += "P(" + lists + ")";
        }
        hirChildren(s, stmt, expr);
    };
    if (f.body) stmt(f.body.get());
    return out;
}

// A name read in a body nested in other lambdas and tasks is captured by
// every body between its declaration and its use, and by none other.
TEST(Lowering, NestedBodiesCaptureWhatTheBodiesInsideThemRead) {
    const struct {
        const char* body; // of `int F(int n)`, after `int w = 2;`
        // Names stand in the order they are first read, inner bodies included. In `S(n,w)L(n)` the
        // lambda reads `n` before the task itself reads `w`. A body's own locals and parameters
        // are left out: in the first case `a` belongs to the outer lambda, so only the inner list
        // has it.
        const char* lists;
    } cases[] = {
        {"var k = (int a) => { var g = () => w + a + n; return g(); }; return k(1);", "L(w,n)L(w,a,n)"},
        {"var k = (int a) => { int b = a; var g = (int c) => () => b + c + w; var h = g(1); return h(); }; return k(1);",
         "L(w)L(b,w)L(b,c,w)"},
        {"task<int> t = spawn { int m = 1; task<int> u = spawn { return w + m; }; return u.Wait(); }; return t.Wait();",
         "S(w)S(w,m)"},
        {"task<int> t = spawn { var f = (int q) => q + n; return f(w); }; return t.Wait();", "S(n,w)L(n)"},
        {"var f = (int q) => { task<int> t = spawn { return q + w; }; return t.Wait(); }; return f(1);", "L(w)S(q,w)"},
        {"spawn { parallel { { int a = w; } { int b = n; } { int c = 1; } } }\nreturn 0;", "S(w,n)P(w|n|)"},
        {"var f = () => { parallel { { int a = w; } { var g = () => n; int b = g(); } } return 0; }; return f();",
         "L(w,n)P(w|n)L(n)"},
    };
    for (const auto& c : cases) {
        test::Analysed a = lowered(std::string("int F(int n) {\nint w = 2;\n") + c.body + "\n}\n");
        ASSERT_TRUE(a.sem) << c.body;
        const HirFunction* f = hirFunction(*a.sem, "F");
        ASSERT_TRUE(f);
        EXPECT_EQ(captureLists(*f), c.lists) << c.body;
    }
    // `this` reaches the innermost lambda through every lambda of the method.
    test::Analysed m = lowered("class C { int n;\n"
                               "  int get() { var f = () => { var g = () => () => n; var h = g(); return h(); }; return f(); } }\n");
    ASSERT_TRUE(m.sem);
    const HirFunction* get = hirFunction(*m.sem, "get");
    ASSERT_TRUE(get);
    // The field `n` is read by its bare name, yet what gets captured is the object and not a
    // variable `n`.
    EXPECT_EQ(captureLists(*get), "L(this)L(this)L(this)");
}

// The places whose read-modify-writes are one indivisible update: atomic
// variables and fields, and shared globals of a number of any width, named
// alone or through their module; no other global and no shared local
// (tasks take copies of it).
TEST(Lowering, UpdatesOfSharedNumberGlobalsAreIndivisible) {
    const struct {
        const char* decl; // of `g`, a global unless `local`
        bool local;
        bool indivisible;
    } cases[] = {
        {"shared int g = 0;", false, true},         {"shared float g = 0.0;", false, true},
        {"shared u64 g = 0;", false, true},         {"shared float<32> g = 0.0;", false, true},
        {"atomic int g = 0;", false, true},         {"int g = 0;", false, false},
        {"threadlocal int g = 0;", false, false},   {"shared int<128> g = 0;", false, true},
        {"shared float<16> g = 0.0;", false, true},  {"shared int g = 0;", true, false},
        {"atomic int g = 0;", true, true},          {"shared float<128> g = 0.0;", false, true},
        {"shared u64<200, wrap> g = 0;", false, true}, {"shared int<8, checked> g = 0;", false, true},
        {"float<16> g = 0.0;", false, false},
    };
    for (const auto& c : cases) {
        const std::string decl = c.decl;
        // The same declaration is put either before the function or as its first statement, so
        // only the scope of `g` differs.
        const std::string src = (c.local ? "" : decl + "\n") + "void F() {\n" + (c.local ? decl + "\n" : "") +
                                "g += 1;\ng -= 2;\n}\n";
        test::Analysed a = lowered(src);
        ASSERT_TRUE(a.sem) << decl;
        const HirFunction* f = hirFunction(*a.sem, "F");
        ASSERT_TRUE(f);
        size_t places = 0;
        for (const HirExpr* v : exprsOf(*f, HirExprKind::Var)) {
            if (hirCast<HirVar>(v)->name != "g") continue;
            ++places;
            EXPECT_EQ(hirCast<HirVar>(v)->atomicUpdate, c.indivisible) << decl << (c.local ? " (local)" : "");
        }
        // One place each for `g += 1` and `g -= 2`. The count also keeps the loop above from
        // passing without having checked anything.
        EXPECT_EQ(places, 2u) << decl;
    }
    // A module's shared global named through the module.
    test::Analysed m = lowered("shared int g = 0;\nvoid F() { main.g += 1; }\n");
    ASSERT_TRUE(m.sem);
    const HirFunction* f = hirFunction(*m.sem, "F");
    ASSERT_TRUE(f);
    const std::vector<const HirExpr*> members = exprsOf(*f, HirExprKind::Member);
    ASSERT_EQ(members.size(), 1u);
    // Access through the module is a member expression and not a variable, so it carries a flag of
    // its own.
    EXPECT_TRUE(hirCast<HirMember>(members[0])->atomicUpdate);
}

TEST(Lowering, OnlyTheFunctionsOwnReturnsCheckItsPostconditions) {
    test::Analysed a = lowered(
        "int f(int x) ensure result > 0 {\n"
        "  func<int, int> g = (int k) => { return k; };\n"
        "  return g(x) + 1; }\n");
    ASSERT_TRUE(a.sem);
    const HirFunction* f = hirFunction(*a.sem, "f");
    ASSERT_TRUE(f && f->body);
    auto* lambda = hirCast<HirLambda>(exprsOf(*f, HirExprKind::Lambda).at(0));
    // The lambda's body is still its single return, with no assertion put in front of it.
    ASSERT_EQ(lambda->body->stmts.size(), 1u);
    EXPECT_EQ(lambda->body->stmts[0]->kind, HirStmtKind::Return);
    auto* checked = hirCast<HirBlock>(f->body->stmts.back().get());
    ASSERT_EQ(checked->stmts.size(), 3u); // result, the assertion, the return
    EXPECT_EQ(checked->stmts[1]->kind, HirStmtKind::Assert);
    EXPECT_EQ(hirCast<HirAssert>(checked->stmts[1].get())->line, 1);
}

// Every payload word, field and element is read with the type it holds,
// so that a reader loads exactly that value's bytes.
TEST(Lowering, PatternReadsCarryTheTypeTheyRead) {
    test::Analysed a = lowered(
        "enum Shape { Dot, Rect(float w, string tag) }\n"
        "struct Cell { bool on; string name; }\n"
        "int f(Shape s, Cell c, bool[2] flags, option<char> o) {\n"
        "  int a = match (s) { Rect(w, t) => 1, _ => 0 };\n"
        "  int b = match (c) { Cell(name: n) => 1, _ => 0 };\n"
        "  int d = match (flags) { [x, y] => 1 };\n"
        "  int e = match (o) { Some(ch) => 1, None => 0 };\n"
        "  return a + b + d + e; }\n");
    ASSERT_TRUE(a.sem);
    const HirFunction* f = hirFunction(*a.sem, "f");
    ASSERT_TRUE(f);
    std::vector<std::string> reads;
    for (const HirExpr* e : exprsOf(*f, HirExprKind::LoadAt)) {
        auto* l = hirCast<HirLoadAt>(e);
        // Each read is written as offset, type kind and bytes loaded, as in `8:<kind>/8`.
        reads.push_back(std::to_string(l->offset) + ":" + std::to_string(static_cast<int>(l->type.kind)) + "/" +
                        std::to_string(l->loadBytes()));
    }
    // Kinds are turned into numbers from the enum itself, so reordering `TypeKind` does not break
    // the expected text.
    const std::string flt = std::to_string(static_cast<int>(TypeKind::Float));
    const std::string str = std::to_string(static_cast<int>(TypeKind::String));
    const std::string bol = std::to_string(static_cast<int>(TypeKind::Bool));
    const std::string chr = std::to_string(static_cast<int>(TypeKind::Char));
    // In source order: `w` at 8 and `t` at 16 of `Rect`, `name` at 8 of `Cell` (the unnamed `on`
    // is not read), the two flags at 0 and 8, and `ch` at 8 of the option. Even a bool or char is
    // loaded as 8 bytes here.
    EXPECT_EQ(reads, (std::vector<std::string>{"8:" + flt + "/8", "16:" + str + "/8", "8:" + str + "/8",
                                               "0:" + bol + "/8", "8:" + bol + "/8", "8:" + chr + "/8"}));
}

// o?.f reads the field with the field's own type and wraps it in Some.
TEST(Lowering, OptionalFieldReadKeepsTheFieldType) {
    test::Analysed a = lowered(
        "class N { int v; }\n"
        "option<int> f(N n) { return n?.v; }\n");
    ASSERT_TRUE(a.sem);
    const HirFunction* f = hirFunction(*a.sem, "f");
    ASSERT_TRUE(f);
    std::vector<const HirExpr*> members = exprsOf(*f, HirExprKind::Member);
    ASSERT_EQ(members.size(), 1u);
    // The member keeps the plain `int` of the field, although the whole expression is an
    // `option<int>`.
    EXPECT_EQ(members[0]->type.kind, TypeKind::Int);
    EXPECT_EQ(members[0]->type.bits, 32);
    EXPECT_EQ(hirCast<HirMember>(members[0])->index, 8);
}

// A generic template is lowered from the declarations although the
// analyser never checks it: without types and resolutions every construct
// still lowers to a well-formed HIR.
TEST(Lowering, UncheckedTemplatesLowerWithoutAnnotations) {
    test::Analysed a = lowered(
        "option<T> Pick<T>(T a, list<T> xs, option<T> o, string s) {\n"
        "  foreach (var x in xs) { if (x == a) { break; } }\n"
        "  switch (str_len(s)) { case 1: if (a == a) { break; } return Some(a); default: }\n"
        "  var (p, q) = Two();\n"
        "  T b = o ?? a;\n"
        "  T c = o?;\n"
        "  var d = match (o) { Some(v) => v, None => a };\n"
        "  var e = match (xs) { [h, ..rest] => h, [] => a };\n"
        "  var f = s?[0];\n"
        "  return Some(a > b ? b : c);\n"
        "}\n"
        "(int, int) Two() { return (1, 2); }\n"
        "int Main() { return Pick<int>(1, list<int>(2), None, \"s\") ?? 0; }\n");
    ASSERT_TRUE(a.sem);
    int picks = 0;
    // Compares by prefix so that an instance whose name extends `Pick` is counted along with the
    // template. Each match adds 1, and `Two` and `Main` add 0.
    for (const HirFunction& f : a.sem->hir.functions) picks += f.name.rfind("Pick", 0) == 0;
    EXPECT_EQ(picks, 2); // the template and its instance
    EXPECT_EQ(joined(checkProgram(*a.program, *a.sem)), "");
    // The unchecked template is still in the HIR at this point, so the optimiser and both dumps
    // must cope with it as well.
    a.sem->optimizeHir();
    EXPECT_FALSE(hirToString(a.sem->hir).empty());
    EXPECT_FALSE(mirDump(a.sem->hir, true).empty());
}

} // namespace
} // namespace zelk
