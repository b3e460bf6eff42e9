// Text form of expressions, statements, patterns and types. Recursion
// follows the tree, whose depth the parser bounds.
#include "syntax/ast_dump.h"

#include <cstdio>
#include <string_view>
#include "support/stack_room.h"

namespace zelk {

namespace {

// Concatenation by appending (GCC 12 misreports "literal" + string).
template <class... Parts>
std::string cat(const Parts&... parts) {
    std::string s;
    (s.append(std::string_view(parts)), ...);
    return s;
}

std::string elemText(const TypeRef& t) { return t ? dumpType(*t) : ""; }

// Commas carry no space and an empty list gives "", which is how an empty tuple becomes "()".
// Nested type arguments come back here through dumpType.
std::string listText(const std::vector<Type>& ts) {
    std::string s;
    for (size_t i = 0; i < ts.size(); ++i) {
        if (i) s += ',';
        s += dumpType(ts[i]);
    }
    return s;
}

// The width appears only where it differs from the default the caller passes: with a default of
// 32, `bits` 32 prints "int" and 16 prints "int<16>". An overflow policy follows after "!".
std::string sized(const char* base, const Type& t, int32_t defaultBits) {
    std::string s = base;
    if (t.bits != defaultBits) {
        s += '<';
        s += std::to_string(t.bits);
        s += '>';
    }
    if (t.overflow != OverflowPolicy::None) s += cat("!", overflowPolicyName(t.overflow));
    return s;
}

std::string quoted(const std::string& v, char q) {
    std::string s(1, q);
    // `unsigned char` keeps bytes from 0x80 up positive; as a signed char, 0xc3 would reach the
    // format sign-extended and no longer fit two digits.
    for (unsigned char c : v) {
        // Escaping the quote and the backslash keeps the end of the literal unambiguous. Bytes
        // outside printable ASCII become \x and two hex digits, so a newline prints as \x0a and
        // the literal stays on one line.
        if (c == '\\' || c == static_cast<unsigned char>(q)) s += '\\';
        if (c >= 0x20 && c < 0x7f) {
            s += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        }
    }
    return s + q;
}

class Dumper {
public:
    std::string out;

    // Recursion into a child goes through this method and not exprNode, since this one calls
    // withStackRoom at each level.
    void expr(const Expr* e);
    void exprNode(const Expr* e);
    void stmt(const Stmt* s);
    void pattern(const Pattern& p);

private:
    // The line a node compares its own with to decide whether to show it. The start value -1
    // equals neither a real line nor the 0 of nodes without a position, so the root shows its
    // line.
    int32_t parentLine = -1;

    // Opens "(head" with the node's line when it differs from the parent's.
    void open(const char* head, int32_t line);
    void close() { out += ')'; }
    void word(const std::string& w) { out += ' '; out += w; }
    void child(const Expr* e) { out += ' '; expr(e); }
    void child(const Stmt* s) { out += ' '; stmt(s); }
    void exprs(const std::vector<ExprPtr>& es) { for (auto& e : es) child(e.get()); }
    void stmts(const std::vector<StmtPtr>& ss) { for (auto& s : ss) child(s.get()); }
    void leaf(const std::string& text, int32_t line);
    void appendLine(int32_t line);

    void exprBody(const Expr* e);
    void call(const CallExpr* c);
    void newExpr(const NewExpr* n);
    void match(const MatchExpr* m);
    void lambda(const LambdaExpr* l);
    void varDecl(const VarDecl* v);
    void stmtBody(const Stmt* s);
    void switchStmt(const SwitchStmt* s);
    void foreach(const ForeachStmt* f);
};

// Leaves `parentLine` alone: the caller moves it to the new node's line afterwards, since moving
// it first would make the comparison in appendLine match and drop the line. Each call needs a
// matching close().
void Dumper::open(const char* head, int32_t line) {
    out += '(';
    out += head;
    appendLine(line);
}

void Dumper::leaf(const std::string& text, int32_t line) {
    out += text;
    appendLine(line);
}

void Dumper::appendLine(int32_t line) {
    if (line == parentLine) return;
    out += '@';
    out += std::to_string(line);
}

// Operator chains nest as deeply as they are long.
void Dumper::expr(const Expr* e) {
    withStackRoom([&] { exprNode(e); });
}

void Dumper::exprNode(const Expr* e) {
    // The "_" keeps later children in their positions, as with an omitted part of a `for`.
    if (!e) {
        out += '_';
        return;
    }
    // Restoring this below lets the next sibling compare with the common parent rather than with
    // the node just printed. call, newExpr, match and lambda move `parentLine` without putting it
    // back and rely on this.
    int32_t saved = parentLine;
    exprBody(e);
    parentLine = saved;
}

// Leaves print their line before parentLine moves; inner nodes set
// parentLine to their own line for their children.
void Dumper::exprBody(const Expr* e) {
    int32_t line = e->line;
    auto head = [&](const char* h) {
        open(h, line);
        parentLine = line;
    };
    switch (e->exprKind()) {
    case ExprKind::IntLit: return leaf(std::to_string(nodeCast<IntLitExpr>(e)->value), line);
    case ExprKind::FloatLit: {
        char buf[32];
        // "%g" keeps six significant digits, so 1234567 prints "1.23457e+06f" and close values can
        // share one text. The "f" tells 1.0 ("1f") from the integer 1.
        std::snprintf(buf, sizeof buf, "%gf", nodeCast<FloatLitExpr>(e)->value);
        return leaf(buf, line);
    }
    case ExprKind::StringLit: return leaf(quoted(nodeCast<StringLitExpr>(e)->value, '"'), line);
    // Prints the numeric code after a single quote, with no closing one: 'A' gives '65.
    case ExprKind::CharLit: return leaf(cat("'", std::to_string(nodeCast<CharLitExpr>(e)->value)), line);
    case ExprKind::BoolLit: return leaf(nodeCast<BoolLitExpr>(e)->value ? "true" : "false", line);
    case ExprKind::NullLit: return leaf("null", line);
    case ExprKind::This: return leaf("this", line);
    case ExprKind::Ident: return leaf(nodeCast<IdentExpr>(e)->name, line);
    case ExprKind::Member: {
        auto m = nodeCast<MemberExpr>(e);
        // A base access prints "(base. name)" and leaves `object` unread; any other access prints
        // "(. object name)".
        head(m->isBaseAccess ? "base." : ".");
        if (!m->isBaseAccess) child(m->object.get());
        word(m->member);
        return close();
    }
    case ExprKind::OptMember: {
        auto m = nodeCast<OptMemberExpr>(e);
        head("?.");
        child(m->object.get());
        word(m->member);
        return close();
    }
    case ExprKind::Index: {
        auto i = nodeCast<IndexExpr>(e);
        head("[]");
        child(i->object.get());
        child(i->index.get());
        return close();
    }
    case ExprKind::OptIndex: {
        auto i = nodeCast<OptIndexExpr>(e);
        head("?[]");
        child(i->object.get());
        child(i->index.get());
        return close();
    }
    case ExprKind::ArrayLit:
        head("array");
        exprs(nodeCast<ArrayLitExpr>(e)->elements);
        return close();
    case ExprKind::TupleLit:
        head("tuple");
        exprs(nodeCast<TupleLitExpr>(e)->elements);
        return close();
    case ExprKind::Call: return call(nodeCast<CallExpr>(e));
    case ExprKind::Binary: {
        auto b = nodeCast<BinaryExpr>(e);
        head(binOpText(b->op));
        child(b->lhs.get());
        child(b->rhs.get());
        return close();
    }
    case ExprKind::Unary: {
        auto u = nodeCast<UnaryExpr>(e);
        // Indexed by the numeric value of UnaryOp, so the order must follow the values in
        // syntax/ast_ops.def, and a change there needs one here. Separate texts for the prefix and
        // postfix forms keep `++x` and `x++` apart.
        static const char* const heads[] = {"-", "!", "~", "pre++", "pre--", "post++", "post--"};
        auto op = static_cast<int>(u->op);
        head(op >= 0 && op < 7 ? heads[op] : "?");
        child(u->operand.get());
        return close();
    }
    case ExprKind::Assign: {
        auto a = nodeCast<AssignExpr>(e);
        head(assignOpText(a->op));
        child(a->target.get());
        child(a->value.get());
        return close();
    }
    case ExprKind::Ternary: {
        auto t = nodeCast<TernaryExpr>(e);
        head("?:");
        child(t->cond.get());
        child(t->thenExpr.get());
        child(t->elseExpr.get());
        return close();
    }
    case ExprKind::Cast: {
        auto c = nodeCast<CastExpr>(e);
        head("cast");
        word(dumpType(c->targetType));
        child(c->operand.get());
        return close();
    }
    case ExprKind::New: return newExpr(nodeCast<NewExpr>(e));
    case ExprKind::Match: return match(nodeCast<MatchExpr>(e));
    case ExprKind::OptCtor: {
        auto o = nodeCast<OptCtorExpr>(e);
        head(o->ctor.c_str());
        if (o->value) child(o->value.get());
        return close();
    }
    case ExprKind::Try:
        head("?");
        child(nodeCast<TryExpr>(e)->operand.get());
        return close();
    case ExprKind::Coalesce: {
        auto c = nodeCast<CoalesceExpr>(e);
        head("??");
        child(c->lhs.get());
        child(c->rhs.get());
        return close();
    }
    case ExprKind::Spawn:
        head("spawn");
        child(nodeCast<SpawnExpr>(e)->body.get());
        return close();
    case ExprKind::Await:
        head("await");
        child(nodeCast<AwaitExpr>(e)->operand.get());
        return close();
    case ExprKind::Lambda: return lambda(nodeCast<LambdaExpr>(e));
    }
    out += "(?)";
}

void Dumper::call(const CallExpr* c) {
    std::string h = "call";
    if (!c->typeArgs.empty()) h += cat("<", listText(c->typeArgs), ">");
    open(h.c_str(), c->line);
    parentLine = c->line;
    child(c->callee.get());
    exprs(c->args);
    close();
}

void Dumper::newExpr(const NewExpr* n) {
    std::string h = "new";
    open(h.c_str(), n->line);
    parentLine = n->line;
    std::string name = n->typeName;
    if (!n->typeArgs.empty()) name += cat("<", listText(n->typeArgs), ">");
    if (n->isArray) {
        // A size held as an expression prints as a child, "T[ n]", with a space after the bracket;
        // a size held as a number prints closed up, "T[4]".
        if (n->arraySizeExpr) {
            word(name + "[");
            child(n->arraySizeExpr.get());
            out += "]";
        } else {
            word(cat(name, "[", std::to_string(n->arraySize), "]"));
        }
        return close();
    }
    word(name);
    for (size_t i = 0; i < n->args.size(); ++i) {
        out += ' ';
        // `argNames` may be shorter than `args`, and an empty name marks a positional argument,
        // hence both tests: one of each kind prints as "x:1 2". The space is written by hand
        // because the name has to come between it and the value.
        if (i < n->argNames.size() && !n->argNames[i].empty()) out += n->argNames[i] + ":";
        expr(n->args[i].get());
    }
    close();
}

void Dumper::match(const MatchExpr* m) {
    open("match", m->line);
    parentLine = m->line;
    child(m->subject.get());
    for (auto& arm : m->arms) {
        out += ' ';
        open("arm", arm.line);
        // Arms do not pass through exprNode, so the line is saved and restored here; otherwise the
        // next arm would be compared with this arm's line instead of the match's.
        int32_t saved = parentLine;
        parentLine = arm.line;
        if (arm.hasBinding) word(arm.bindingName + "@");
        out += ' ';
        // An arm without a pattern prints nothing here, which keeps it apart from a wildcard,
        // printed as "_".
        if (arm.pattern) pattern(*arm.pattern);
        if (arm.guard) {
            word("when");
            child(arm.guard.get());
        }
        word("=>");
        if (arm.bodyExpr) {
            child(arm.bodyExpr.get());
        } else {
            // Braces mark a statement body, even an empty one, "{}". The loop does not use
            // stmts(), which would put a space right after the brace.
            out += " {";
            for (size_t i = 0; i < arm.bodyStmts.size(); ++i) {
                if (i) out += ' ';
                stmt(arm.bodyStmts[i].get());
            }
            out += "}";
        }
        close();
        parentLine = saved;
    }
    close();
}

void Dumper::lambda(const LambdaExpr* l) {
    open("lambda", l->line);
    parentLine = l->line;
    out += " (";
    for (size_t i = 0; i < l->params.size(); ++i) {
        auto& p = l->params[i];
        if (i) out += ' ';
        if (p.hasType) out += dumpType(p.type) + ":";
        out += p.name;
        if (p.line != l->line) {
            out += '@';
            out += std::to_string(p.line);
        }
    }
    out += ")";
    child(l->body.get());
    close();
}

// Patterns print no line marks. Nested ones are dereferenced without a test, so the entries of
// `subpatterns` must not be null.
void Dumper::pattern(const Pattern& p) {
    switch (p.kind) {
    case PatternKind::Wildcard: out += "_"; return;
    case PatternKind::Value:
        out += p.name.empty() ? std::to_string(p.intValue) : p.name;
        return;
    case PatternKind::String: out += quoted(p.strValue, '"'); return;
    case PatternKind::Range:
        out += cat(std::to_string(p.rangeLow), "..", std::to_string(p.rangeHigh));
        return;
    case PatternKind::Binding: out += cat("$", p.bindName); return;
    case PatternKind::Variant:
    case PatternKind::Struct:
        out += p.name + "(";
        for (size_t i = 0; i < p.subpatterns.size(); ++i) {
            if (i) out += ' ';
            // Field names are printed for struct patterns only: "Point(x:0 y:$b)" against
            // "Some($b)" for a variant. The bounds test covers a `fieldNames` shorter than the
            // subpatterns.
            if (p.kind == PatternKind::Struct && i < p.fieldNames.size()) out += p.fieldNames[i] + ":";
            pattern(*p.subpatterns[i]);
        }
        out += ")";
        return;
    case PatternKind::List:
        out += "[";
        for (size_t i = 0; i < p.subpatterns.size(); ++i) {
            if (i) out += ' ';
            pattern(*p.subpatterns[i]);
        }
        // The rest closes the list: "[1 ..t]", or "[..t]" with nothing before it; an unnamed rest
        // is just "..".
        if (p.hasRest) out += cat(p.subpatterns.empty() ? "" : " ", "..", p.restName);
        out += "]";
        return;
    }
    out += "?";
}

void Dumper::varDecl(const VarDecl* v) {
    open("var", v->line);
    // stmtBody calls this directly, not through stmt(), so the line is saved here; otherwise the
    // next declarator would be compared with this one's line.
    int32_t saved = parentLine;
    parentLine = v->line;
    // Modifiers come out in this fixed order, whatever the source order. `var x = 1` gives "(var
    // var x = 1)": the head, then the keyword.
    if (v->isConst) word("const");
    if (v->isReadonly) word("readonly");
    if (v->isVolatile) word("volatile");
    if (v->storage != StoragePolicy::Auto) word(storagePolicyName(v->storage));
    if (v->isAtomic) word("atomic");
    if (v->isVar) word("var");
    if (v->hasType) word(dumpType(v->type));
    word(v->name);
    // -1 stands for no argument, so a written 0 is still printed, as "m(0)".
    if (v->ctorArg != -1) {
        out += '(';
        out += std::to_string(v->ctorArg);
        out += ')';
    }
    if (v->init) {
        word("=");
        child(v->init.get());
    }
    close();
    parentLine = saved;
}

void Dumper::stmt(const Stmt* s) {
    if (!s) {
        out += '_';
        return;
    }
    int32_t saved = parentLine;
    stmtBody(s);
    parentLine = saved;
}

void Dumper::stmtBody(const Stmt* s) {
    int32_t line = s->line;
    auto head = [&](const char* h) {
        open(h, line);
        parentLine = line;
    };
    switch (s->stmtKind()) {
    case StmtKind::Block: {
        auto b = nodeCast<BlockStmt>(s);
        head(b->suppressDeprecation ? "block!suppress" : "block");
        stmts(b->stmts);
        return close();
    }
    case StmtKind::If: {
        auto i = nodeCast<IfStmt>(s);
        head("if");
        child(i->cond.get());
        child(i->thenStmt.get());
        // A missing else adds no child, so an "if" has two children or three, unlike "for" below,
        // which prints four with "_" for each absent one.
        if (i->elseStmt) child(i->elseStmt.get());
        return close();
    }
    case StmtKind::For: {
        auto f = nodeCast<ForStmt>(s);
        head("for");
        child(f->init.get());
        child(f->cond.get());
        child(f->step.get());
        child(f->body.get());
        return close();
    }
    case StmtKind::While: {
        auto w = nodeCast<WhileStmt>(s);
        head("while");
        child(w->cond.get());
        child(w->body.get());
        return close();
    }
    case StmtKind::DoWhile: {
        auto d = nodeCast<DoWhileStmt>(s);
        head("do");
        child(d->body.get());
        child(d->cond.get());
        return close();
    }
    case StmtKind::Break: head("break"); return close();
    case StmtKind::Continue: head("continue"); return close();
    case StmtKind::Return: {
        auto r = nodeCast<ReturnStmt>(s);
        head("return");
        if (r->value) child(r->value.get());
        return close();
    }
    case StmtKind::ExprStmt:
        head("expr");
        child(nodeCast<ExprStmt>(s)->expr.get());
        return close();
    case StmtKind::VarDecl:
        head("decl");
        for (auto& v : nodeCast<StmtVarDecl>(s)->decls) {
            out += ' ';
            varDecl(v.get());
        }
        return close();
    case StmtKind::Switch: return switchStmt(nodeCast<SwitchStmt>(s));
    case StmtKind::Foreach: return foreach(nodeCast<ForeachStmt>(s));
    case StmtKind::Panic:
        head("panic");
        child(nodeCast<PanicStmt>(s)->expr.get());
        return close();
    case StmtKind::Assert:
        head("assert");
        child(nodeCast<AssertStmt>(s)->expr.get());
        return close();
    case StmtKind::Try: {
        auto t = nodeCast<TryStmt>(s);
        head("try");
        child(t->tryBody.get());
        word("catch");
        word(dumpType(t->catchType));
        word(t->catchName);
        child(t->catchBody.get());
        return close();
    }
    case StmtKind::Throw:
        head("throw");
        child(nodeCast<ThrowStmt>(s)->expr.get());
        return close();
    case StmtKind::Lock: {
        auto l = nodeCast<LockStmt>(s);
        head("lock");
        child(l->target.get());
        child(l->body.get());
        return close();
    }
    case StmtKind::Spawn:
        head("spawn");
        child(nodeCast<SpawnStmt>(s)->body.get());
        return close();
    case StmtKind::Parallel: {
        auto p = nodeCast<ParallelStmt>(s);
        head(p->deterministic ? "parallel!deterministic" : "parallel");
        stmts(p->branches);
        return close();
    }
    case StmtKind::Destructure: {
        auto d = nodeCast<StmtDestructure>(s);
        head("destructure");
        for (auto& n : d->names) word(n);
        child(d->init.get());
        return close();
    }
    }
    out += "(?)";
}

void Dumper::switchStmt(const SwitchStmt* s) {
    open("switch", s->line);
    parentLine = s->line;
    child(s->subject.get());
    for (auto& c : s->cases) {
        // Cases print no line of their own and leave `parentLine` at the switch's, so a statement
        // in a case shows its line wherever it differs from that.
        out += cat(" (case ", std::to_string(c.value));
        stmts(c.body);
        close();
    }
    // The default comes after the cases, and an empty one prints the same as none.
    if (!s->defaultBody.empty()) {
        out += " (default";
        stmts(s->defaultBody);
        close();
    }
    close();
}

void Dumper::foreach(const ForeachStmt* f) {
    open(f->isParallel ? "parallel-foreach" : "foreach", f->line);
    parentLine = f->line;
    if (f->batchSize) word(cat("batch:", std::to_string(f->batchSize)));
    if (f->isVar) word("var");
    if (f->hasType) word(dumpType(f->varType));
    word(f->varName);
    child(f->iterable.get());
    child(f->body.get());
    close();
}

} // namespace

std::string dumpType(const Type& t) {
    switch (t.kind) {
    case TypeKind::Void: return "void";
    // The defaults differ by kind while Type::bits starts at 64, so an Int whose width was left
    // untouched prints "int<64>" and a Bool "bool<64>".
    case TypeKind::Int: return sized("int", t, 32);
    case TypeKind::UInt: return sized("uint", t, 64);
    case TypeKind::Float: return sized("float", t, 64);
    case TypeKind::Bool: return sized("bool", t, 8);
    case TypeKind::Char: return sized("char", t, 8);
    case TypeKind::String: return sized("string", t, 64);
    case TypeKind::Ptr: return "ptr";
    case TypeKind::Class:
        return t.args.empty() ? t.name.str() : cat(t.name, "<", listText(t.args), ">");
    case TypeKind::Enum: return cat("enum ", t.name);
    case TypeKind::Array:
        // A `count` of -1 takes the length from `sizeParam`: "array<int,N>" against
        // "array<int,4>".
        return cat("array<", elemText(t.elem), ",",
                   t.count == -1 ? t.sizeParam.str() : std::to_string(t.count), ">");
    case TypeKind::List: return cat("list<", elemText(t.elem), ">");
    case TypeKind::Map: return cat("map<", elemText(t.elem), ",", elemText(t.elem2), ">");
    case TypeKind::Tuple: return cat("(", listText(t.elems), ")");
    case TypeKind::Literal: return cat("#", std::to_string(t.count));
    case TypeKind::Module: return cat("module ", t.name);
    case TypeKind::Option: return cat("option<", elemText(t.elem), ">");
    case TypeKind::Result: return cat("result<", elemText(t.elem), ",", elemText(t.elem2), ">");
    case TypeKind::Task: return cat("task<", elemText(t.elem), ">");
    case TypeKind::Channel: return cat("channel<", elemText(t.elem), ">");
    case TypeKind::Mutex: return "mutex";
    case TypeKind::Semaphore: return "semaphore";
    case TypeKind::Event: return "event";
    case TypeKind::Barrier: return "barrier";
    // The "$" keeps a type parameter T apart from a class named T.
    case TypeKind::TypeParam: return cat("$", t.name);
    // The return type comes first, then the parameters: "func<int(bool,string)>". A null `elem`
    // leaves the return part empty.
    case TypeKind::Func: return cat("func<", elemText(t.elem), "(", listText(t.args), ")>");
    case TypeKind::Unresolved: return "?";
    }
    return "?";
}

// A fresh Dumper starts with no parent line, so the root shows its own; the same expression on
// another line gives different text.
std::string dumpExpr(const Expr& e) {
    Dumper d;
    d.expr(&e);
    return d.out;
}

std::string dumpStmt(const Stmt& s) {
    Dumper d;
    d.stmt(&s);
    return d.out;
}

std::string dumpPattern(const Pattern& p) {
    Dumper d;
    d.pattern(p);
    return d.out;
}

} // namespace zelk
