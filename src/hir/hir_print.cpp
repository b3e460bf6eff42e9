// The `--dump-hir` printer: takes a HirProgram and gives its text, one
// header and indented block per function, every expression fully
// parenthesised with the call kinds and resolution facts the back ends use.
// Every piece appends to one output string, so printing is linear.
#include <charconv>
#include <cstdio>

#include "syntax/ast_decls.h"
#include "hir/hir.h"
#include "support/stack_room.h"

namespace zelk {

namespace {

// The printers are mutually recursive: statements contain expressions, and a spawn expression
// contains statements again.
void hirTypeName(std::string& out, const Type& t);
void hirExprStr(std::string& out, const HirExpr* e);
void hirStmtStr(std::string& out, const HirStmt* s, int depth);
void hirBlockStr(std::string& out, const HirBlock* b, int depth);
void hirIfContent(std::string& out, const HirIf* s, int depth);

// A literal's length is known at compile time: no strlen per piece.
template <size_t N>
void put(std::string& out, const char (&text)[N]) {
    // `N` counts the terminating NUL, hence the minus one. A local `char` buffer would also match
    // this template and be appended at its full size, which is why formatted buffers are added
    // with `+=` instead.
    out.append(text, N - 1);
}

// The longest int64 has 20 characters with its sign, so 24 bytes always suffice. `to_chars` writes
// no NUL; the length comes from the end pointer it returns.
void number(std::string& out, int64_t v) {
    char buf[24];
    out.append(buf, size_t(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

// Two spaces per level. `depth` must not be negative, because the cast to `size_t` would turn it
// into a huge count.
void indent(std::string& out, int depth) { out.append(size_t(depth) * 2, ' '); }

// `absent` is the text for a missing element type: "?" where the type needs one, and "void" where
// having none is a normal case, as for a task without a result.
void elemName(std::string& out, const TypeRef& t, const char* absent) {
    if (t)
        hirTypeName(out, *t);
    else
        out += absent;
}

// Appends the type in the notation of the dump and recurses through element and argument types. A
// list of options of 32-bit ints becomes `list<option<int<32>>>`.
void hirTypeName(std::string& out, const Type& t) {
    switch (t.kind) {
    case TypeKind::Void: put(out, "void"); return;
    case TypeKind::Int: put(out, "int<"), number(out, t.bits), put(out, ">"); return;
    case TypeKind::UInt: put(out, "uint<"), number(out, t.bits), put(out, ">"); return;
    case TypeKind::Float: put(out, "float<"), number(out, t.bits), put(out, ">"); return;
    case TypeKind::Bool: put(out, "bool"); return;
    case TypeKind::Char: put(out, "char"); return;
    case TypeKind::String: put(out, "string"); return;
    case TypeKind::Class: put(out, "class "), out += t.name; return;
    case TypeKind::Enum: put(out, "enum "), out += t.name; return;
    // The length follows the element, so four bools read `[bool x 4]`.
    case TypeKind::Array:
        put(out, "[");
        elemName(out, t.elem, "?");
        out += " x " + std::to_string(t.count) + "]";
        return;
    case TypeKind::List: put(out, "list<"); elemName(out, t.elem, "?"); put(out, ">"); return;
    case TypeKind::Option: put(out, "option<"); elemName(out, t.elem, "?"); put(out, ">"); return;
    case TypeKind::Result:
        put(out, "result<");
        elemName(out, t.elem, "?");
        put(out, ", ");
        elemName(out, t.elem2, "?");
        put(out, ">");
        return;
    case TypeKind::Task: put(out, "task<"); elemName(out, t.elem, "void"); put(out, ">"); return;
    case TypeKind::Channel: put(out, "channel<"); elemName(out, t.elem, "void"); put(out, ">"); return;
    case TypeKind::Mutex: put(out, "mutex"); return;
    case TypeKind::Semaphore: put(out, "semaphore"); return;
    case TypeKind::Event: put(out, "event"); return;
    case TypeKind::Barrier: put(out, "barrier"); return;
    case TypeKind::TypeParam: out += t.name; return;
    // The argument types are in `args` and the return type is in `elem`. A function of an int64
    // and a bool that returns nothing reads `func<(int<64>, bool) -> void>`.
    case TypeKind::Func:
        put(out, "func<(");
        for (size_t i = 0; i < t.args.size(); ++i) {
            if (i) put(out, ", ");
            hirTypeName(out, t.args[i]);
        }
        put(out, ") -> ");
        elemName(out, t.elem, "void");
        put(out, ">");
        return;
    // These kinds have no notation of their own and share the "?" below, so the type from
    // `hirPtrType` prints as "?" too.
    case TypeKind::Ptr:
    case TypeKind::Map:
    case TypeKind::Tuple:
    case TypeKind::Literal:
    case TypeKind::Module:
    case TypeKind::Unresolved:
        break;
    }
    put(out, "?");
}

// A null entry still takes its place as "?", so the position of the other arguments stays
// readable.
void exprList(std::string& out, const std::vector<HirExprPtr>& list) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) put(out, ", ");
        hirExprStr(out, list[i].get());
    }
}

void paramList(std::string& out, const std::vector<HirParam>& params) {
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) put(out, ", ");
        out += params[i].first;
        put(out, ": ");
        hirTypeName(out, params[i].second);
    }
}

// Escapes byte by byte, so the dump stays printable ASCII and a line feed in a literal cannot
// break a line of the output. The two UTF-8 bytes c3 a9 come out as `\xc3\xa9`.
void stringLit(std::string& out, const std::string& s) {
    out += '"';
    // The bytes are read as unsigned. With a signed `char`, c3 would be negative and `%02x` would
    // print it sign-extended to eight digits, more than `buf` can hold.
    for (unsigned char c : s) {
        switch (c) {
        case '"': put(out, "\\\""); break;
        case '\\': put(out, "\\\\"); break;
        case '\n': put(out, "\\n"); break;
        case '\t': put(out, "\\t"); break;
        case '\r': put(out, "\\r"); break;
        default:
            if (c < 32 || c > 126) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

// Codes 32 to 126 are shown as the character itself, others as two hex digits: 65 gives 'A' and 10
// gives '\x0a'.
void charLit(std::string& out, uint32_t code) {
    char buf[16];
    if (code >= 32 && code <= 126)
        std::snprintf(buf, sizeof buf, "'%c'", char(code));
    else
        std::snprintf(buf, sizeof buf, "'\\x%02x'", unsigned(code & 0xff));
    out += buf;
}

// `%g` keeps six significant digits and drops trailing zeros: 2.0 prints as `2` and 1234567.0 as
// `1.23457e+06`. The text is for reading and does not give back the exact value.
void floatLit(std::string& out, double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    out += buf;
}

// A call whose declaration is not set prints "?" instead of dereferencing null. The class prefix
// needs both `withClass` and a method, so a free function never gets one.
void declName(std::string& out, const FunctionDecl* d, bool withClass) {
    if (!d) {
        put(out, "?");
        return;
    }
    if (withClass && d->isMethod) out += d->className + ".";
    out += d->name;
}

// Writes only the callee; the caller adds the parentheses and arguments. Kinds that carry a
// declaration, type name or symbol show it, while the rest have one fixed text per kind.
void callName(std::string& out, const HirCall* c) {
    switch (c->callKind) {
    case HirCallKind::User: declName(out, c->decl, true); return;
    case HirCallKind::Sync: out += syncOpText(c->syncOp); return;
    // `locksReceiver` is made visible as "async actor", since the declaration name alone would not
    // tell the two forms apart. The class is left out here even for a method.
    case HirCallKind::Async:
        if (c->locksReceiver) put(out, "async actor ");
        else put(out, "async ");
        declName(out, c->decl, false);
        return;
    case HirCallKind::ModuleCall: declName(out, c->decl, false); return;
    // A variant without a name is identified by its index: index 2 of type `T` reads `T.2`.
    case HirCallKind::VariantCtor:
        out += c->typeName + ".";
        out += c->variantName.empty() ? std::to_string(c->variantIndex) : c->variantName.str();
        return;
    case HirCallKind::FromInt: out += "from_int<" + c->typeName + ">"; return;
    case HirCallKind::Serialize: out += "serialize<" + c->typeName + ">"; return;
    case HirCallKind::Runtime: out += c->name; return;
    // Nothing in the node names the callee of these kinds, so the text comes from the kind itself.
    // A new kind has to be added to this switch, or its call would print with an empty name.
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
        out += hirCallKindText(c->callKind);
        return;
    }
}

// The global test comes first, so a global prints as "@" and its symbol, or its name if it has no
// symbol, even when it is also constant. Other constants show their value, as in `n=4`.
void varStr(std::string& out, const HirVar* v) {
    if (v->isGlobal)
        out += "@" + (v->symbol.empty() ? v->name : v->symbol);
    else if (v->isConst)
        out += v->name + "=" + std::to_string(v->constValue);
    else
        out += v->name;
}

// The flags are tested independently and each appends its own marker, so one member can carry
// several. An enum constant of value 2 reads `E.m[2]`.
void memberStr(std::string& out, const HirMember* m) {
    hirExprStr(out, m->object.get());
    put(out, ".");
    out += m->member;
    if (m->isEnumConst) out += "[" + std::to_string(m->enumValue) + "]";
    if (m->isVariantCtor) out += "[ctor " + std::to_string(m->variantIndex) + "]";
    if (m->isProperty) put(out, "[prop]");
    if (m->isTaskWait) put(out, "[wait]");
    if (m->isCancelled) put(out, "[cancelled]");
}

// Each binary node brings its own parentheses, so the nesting of the tree can be read without
// knowing operator precedence: `((a + b) * c)`. The markers after the closing parenthesis tell
// that a method decides the comparison; the folder leaves such nodes alone.
void binaryStr(std::string& out, const HirBinary* b) {
    put(out, "(");
    hirExprStr(out, b->lhs.get());
    put(out, " ");
    out += binOpText(b->op);
    put(out, " ");
    hirExprStr(out, b->rhs.get());
    put(out, ")");
    if (b->equalsMethod) put(out, " [equ]");
    if (b->compareMethod) put(out, " [cmp]");
}

// Only negation is parenthesised, which keeps its sign apart from a neighbouring minus: `(a -
// (-b))`, and `(-(-x))` rather than something that looks like a decrement.
void unaryStr(std::string& out, const HirUnary* u) {
    const HirExpr* x = u->operand.get();
    switch (u->op) {
    case UnaryOp::Neg: put(out, "(-"); hirExprStr(out, x); put(out, ")"); return;
    case UnaryOp::Not: put(out, "!"); hirExprStr(out, x); return;
    case UnaryOp::BitNot: put(out, "~"); hirExprStr(out, x); return;
    case UnaryOp::PreInc: put(out, "++"); hirExprStr(out, x); return;
    case UnaryOp::PreDec: put(out, "--"); hirExprStr(out, x); return;
    case UnaryOp::PostInc: hirExprStr(out, x); put(out, "++"); return;
    case UnaryOp::PostDec: hirExprStr(out, x); put(out, "--"); return;
    }
    // Each enumerator returns above, so only a value outside the enum gets here.
    put(out, "?");
}

// A channel is described by its capacity alone; its class name and arguments are not printed.
void newStr(std::string& out, const HirNew* n) {
    if (n->isChannel) {
        out += "new channel<" + std::to_string(n->capacity) + ">";
        return;
    }
    out += "new " + n->className + "(";
    exprList(out, n->args);
    put(out, ")");
}

// The expression printers carry no depth, so the body starts again at depth 0. Each statement ends
// with its own line feed, so a body with statements spreads over several lines and the closing
// brace stands on a line of its own.
void spawnExprStr(std::string& out, const HirSpawnExpr* s) {
    put(out, "spawn { ");
    if (s->body)
        for (const HirStmtPtr& st : s->body->stmts) hirStmtStr(out, st.get(), 0);
    put(out, " }");
}

void hirExprNodeStr(std::string& out, const HirExpr* e);

// Operator chains nest as deeply as they are long.
void hirExprStr(std::string& out, const HirExpr* e) {
    // Recursion into a child has to go through this function and not straight to `hirExprNodeStr`,
    // or the check for stack room is skipped on that level. A sum of ten thousand terms can nest
    // about that many levels deep.
    withStackRoom([&] { hirExprNodeStr(out, e); });
}

void hirExprNodeStr(std::string& out, const HirExpr* e) {
    // Null prints as "?", so callers may pass a child without testing it. Where a missing child is
    // normal, as in a bare `return` or an empty loop condition, the caller tests first and prints
    // nothing.
    if (!e) {
        put(out, "?");
        return;
    }
    switch (e->kind) {
    case HirExprKind::IntLit: {
        auto* i = hirCast<HirIntLit>(e);
        out += std::to_string(i->value);
        if (i->isUnsigned) put(out, "u");
        return;
    }
    case HirExprKind::FloatLit: floatLit(out, hirCast<HirFloatLit>(e)->value); return;
    case HirExprKind::StringLit: stringLit(out, hirCast<HirStringLit>(e)->value); return;
    case HirExprKind::CharLit: charLit(out, hirCast<HirCharLit>(e)->value); return;
    case HirExprKind::BoolLit: out += hirCast<HirBoolLit>(e)->value ? "true" : "false"; return;
    case HirExprKind::NullLit: put(out, "null"); return;
    case HirExprKind::Var: varStr(out, hirCast<HirVar>(e)); return;
    case HirExprKind::Member: memberStr(out, hirCast<HirMember>(e)); return;
    case HirExprKind::Index: {
        auto* x = hirCast<HirIndex>(e);
        hirExprStr(out, x->object.get());
        put(out, "[");
        hirExprStr(out, x->index.get());
        put(out, "]");
        return;
    }
    case HirExprKind::ArrayLit:
        put(out, "[");
        exprList(out, hirCast<HirArrayLit>(e)->elements);
        put(out, "]");
        return;
    case HirExprKind::TupleLit:
        put(out, "(");
        exprList(out, hirCast<HirTupleLit>(e)->elements);
        put(out, ")");
        return;
    case HirExprKind::Call: {
        auto* c = hirCast<HirCall>(e);
        callName(out, c);
        put(out, "(");
        exprList(out, c->args);
        put(out, ")");
        return;
    }
    case HirExprKind::Binary: binaryStr(out, hirCast<HirBinary>(e)); return;
    case HirExprKind::Unary: unaryStr(out, hirCast<HirUnary>(e)); return;
    // An assignment gets no parentheses of its own. The operator text comes from `op`, so compound
    // forms are shown as such.
    case HirExprKind::Assign: {
        auto* a = hirCast<HirAssign>(e);
        hirExprStr(out, a->target.get());
        put(out, " ");
        out += assignOpText(a->op);
        put(out, " ");
        hirExprStr(out, a->value.get());
        return;
    }
    // Shows `target`, the type converted to, and not the `type` of the node: `((int<32>) x)`.
    case HirExprKind::Cast: {
        auto* c = hirCast<HirCast>(e);
        put(out, "((");
        hirTypeName(out, c->target);
        put(out, ") ");
        hirExprStr(out, c->operand.get());
        put(out, ")");
        return;
    }
    // The copy leaves no trace in the text: the dump shows the operand as if it were used
    // directly.
    case HirExprKind::StructCopy: hirExprStr(out, hirCast<HirStructCopy>(e)->operand.get()); return;
    case HirExprKind::New: newStr(out, hirCast<HirNew>(e)); return;
    case HirExprKind::This: put(out, "this"); return;
    case HirExprKind::CellTag:
        put(out, "tag(");
        hirExprStr(out, hirCast<HirCellTag>(e)->operand.get());
        put(out, ")");
        return;
    // The offset is a plain number in the node and not an expression: offset 8 from `p` reads `*(p
    // + 8)`.
    case HirExprKind::LoadAt: {
        auto* l = hirCast<HirLoadAt>(e);
        put(out, "*(");
        hirExprStr(out, l->operand.get());
        out += " + " + std::to_string(l->offset) + ")";
        return;
    }
    case HirExprKind::OptCtor: {
        auto* o = hirCast<HirOptCtor>(e);
        out += o->name;
        // Without an operand the name stands alone, so a constructor with no payload does not look
        // like a call with empty parentheses.
        if (o->operand) {
            put(out, "(");
            hirExprStr(out, o->operand.get());
            put(out, ")");
        }
        return;
    }
    case HirExprKind::SpawnExpr: spawnExprStr(out, hirCast<HirSpawnExpr>(e)); return;
    case HirExprKind::AwaitExpr:
        put(out, "await ");
        hirExprStr(out, hirCast<HirAwaitExpr>(e)->operand.get());
        return;
    // Only the parameters are shown; the body is cut to "...".
    case HirExprKind::Lambda:
        put(out, "lambda(");
        paramList(out, hirCast<HirLambda>(e)->params);
        put(out, ") => ...");
        return;
    }
    put(out, "?");
}

// ---- Statements -----------------------------------------------------------

void hirBlockStr(std::string& out, const HirBlock* b, int depth) {
    // The opening brace continues the current line, so the caller has already written the
    // indentation and any header. `depth` is the level of that line: statements go one deeper, and
    // the closing brace returns to it. A null block prints as an empty pair of braces.
    put(out, "{\n");
    if (b)
        for (const HirStmtPtr& s : b->stmts) hirStmtStr(out, s.get(), depth + 1);
    indent(out, depth);
    put(out, "}\n");
}

// Expects the line to be indented already, because it also runs in the middle of a line, right
// after "else ".
void hirIfContent(std::string& out, const HirIf* s, int depth) {
    put(out, "if (");
    hirExprStr(out, s->cond.get());
    put(out, ") ");
    hirBlockStr(out, s->thenBlock.get(), depth);
    const HirStmt* e = s->elseStmt.get();
    if (!e) return;
    // The block before ended with a line feed, so "else" begins a new line and needs its own
    // indentation.
    indent(out, depth);
    put(out, "else ");
    if (e->kind == HirStmtKind::If) {
        // The same `depth` is passed on, so a chain of else-ifs stays flat instead of moving right
        // with each branch.
        hirIfContent(out, hirCast<HirIf>(e), depth);
    } else if (e->kind == HirStmtKind::Block) {
        hirBlockStr(out, hirCast<HirBlock>(e), depth);
    } else { // not made by the lowering: shown as the block it stands for
        put(out, "{\n");
        hirStmtStr(out, e, depth + 1);
        indent(out, depth);
        put(out, "}\n");
    }
}

// Writes neither indentation nor line feed, because the text also serves inside the header of a
// `for`.
void varDeclText(std::string& out, const HirVarDecl* d) {
    put(out, "var ");
    out += d->name;
    put(out, ": ");
    hirTypeName(out, d->type);
    if (d->init) {
        put(out, " = ");
        hirExprStr(out, d->init.get());
    }
}

// `hirStmtStr` cannot be used here: it would indent and end the line inside the loop header. Only
// declarations and expressions have a form for this place; another kind shows as "?".
void forInit(std::string& out, const HirStmt* init) {
    if (!init) return;
    if (init->kind == HirStmtKind::VarDecl)
        varDeclText(out, hirCast<HirVarDecl>(init));
    else if (init->kind == HirStmtKind::ExprStmt)
        hirExprStr(out, hirCast<HirExprStmt>(init)->expr.get());
    else
        put(out, "?");
}

// Both semicolons are written whatever is missing, so a loop without init, condition and step
// reads `for (; ; ) {`.
void forStr(std::string& out, const HirFor* f, int depth) {
    put(out, "for (");
    forInit(out, f->init.get());
    put(out, "; ");
    if (f->cond) hirExprStr(out, f->cond.get());
    put(out, "; ");
    if (f->step) hirExprStr(out, f->step.get());
    put(out, ") ");
    hirBlockStr(out, f->body.get(), depth);
}

void tryStr(std::string& out, const HirTry* t, int depth) {
    put(out, "try ");
    hirBlockStr(out, t->tryBlock.get(), depth);
    // `hasCatch` decides, not the block pointer: without it the catch type, variable and block are
    // not looked at.
    if (!t->hasCatch) return;
    indent(out, depth);
    put(out, "catch (");
    hirTypeName(out, t->catchType);
    out += " " + t->catchVar + ") ";
    hirBlockStr(out, t->catchBlock.get(), depth);
}

void parallelStr(std::string& out, const HirParallel* p, int depth) {
    out += p->deterministic ? "parallel deterministic {\n" : "parallel {\n";
    // Each branch is a block of its own, one level deeper than the enclosing braces, so its braces
    // show where one branch ends and the next begins.
    for (const HirBlockPtr& b : p->branches) {
        indent(out, depth + 1);
        hirBlockStr(out, b.get(), depth + 1);
    }
    indent(out, depth);
    put(out, "}\n");
}

void parallelForeachStr(std::string& out, const HirParallelForeach* p, int depth) {
    out += "parallel foreach (" + p->varName + ": ";
    hirTypeName(out, p->elemType);
    put(out, " in ");
    hirExprStr(out, p->iterable.get());
    put(out, ")");
    // A batch of zero or less counts as not given and is left out.
    if (p->batch > 0) out += " [batch " + std::to_string(p->batch) + "]";
    put(out, " ");
    hirBlockStr(out, p->body.get(), depth);
}

// A statement with the expression in `what(...)` form and a line feed.
void exprLine(std::string& out, const char* open, const HirExpr* e, const char* close) {
    // `open` and `close` are pointers, so their length is not known to the compiler and `put` does
    // not accept them. A line feed is written only if `close` contains one; `return` passes an
    // empty `close` and ends the line itself.
    out += open;
    hirExprStr(out, e);
    out += close;
}

void hirStmtStr(std::string& out, const HirStmt* s, int depth) {
    // A null statement prints nothing at all, unlike a null expression, which shows as "?".
    if (!s) return;
    // An unknown kind prints "?\n" without indentation, so indent per case.
    switch (s->kind) {
    case HirStmtKind::Block:
        indent(out, depth);
        hirBlockStr(out, hirCast<HirBlock>(s), depth);
        return;
    case HirStmtKind::VarDecl:
        indent(out, depth);
        varDeclText(out, hirCast<HirVarDecl>(s));
        put(out, "\n");
        return;
    case HirStmtKind::ExprStmt:
        indent(out, depth);
        exprLine(out, "", hirCast<HirExprStmt>(s)->expr.get(), "\n");
        return;
    // The space before the value belongs to the optional part, so a bare `return` has no trailing
    // blank.
    case HirStmtKind::Return: {
        indent(out, depth);
        auto* r = hirCast<HirReturn>(s);
        put(out, "return");
        if (r->value) exprLine(out, " ", r->value.get(), "");
        put(out, "\n");
        return;
    }
    case HirStmtKind::If:
        indent(out, depth);
        hirIfContent(out, hirCast<HirIf>(s), depth);
        return;
    case HirStmtKind::While: {
        indent(out, depth);
        auto* w = hirCast<HirWhile>(s);
        exprLine(out, "while (", w->cond.get(), ") ");
        hirBlockStr(out, w->body.get(), depth);
        return;
    }
    case HirStmtKind::DoWhile: {
        auto* w = hirCast<HirDoWhile>(s);
        indent(out, depth);
        put(out, "do ");
        hirBlockStr(out, w->body.get(), depth);
        // The body has ended its line with the closing brace, so the condition of a do-while
        // stands on a separate line at the same level as "do".
        indent(out, depth);
        exprLine(out, "while (", w->cond.get(), ")\n");
        return;
    }
    case HirStmtKind::For:
        indent(out, depth);
        forStr(out, hirCast<HirFor>(s), depth);
        return;
    case HirStmtKind::Break: indent(out, depth); put(out, "break\n"); return;
    case HirStmtKind::Continue: indent(out, depth); put(out, "continue\n"); return;
    case HirStmtKind::Panic:
        indent(out, depth);
        exprLine(out, "panic(", hirCast<HirPanic>(s)->expr.get(), ")\n");
        return;
    case HirStmtKind::Assert:
        indent(out, depth);
        exprLine(out, "assert(", hirCast<HirAssert>(s)->expr.get(), ")\n");
        return;
    case HirStmtKind::Throw:
        indent(out, depth);
        exprLine(out, "throw ", hirCast<HirThrow>(s)->expr.get(), "\n");
        return;
    case HirStmtKind::Try:
        indent(out, depth);
        tryStr(out, hirCast<HirTry>(s), depth);
        return;
    case HirStmtKind::Lock: {
        indent(out, depth);
        auto* l = hirCast<HirLock>(s);
        exprLine(out, "lock (", l->expr.get(), ") ");
        hirBlockStr(out, l->body.get(), depth);
        return;
    }
    case HirStmtKind::Spawn:
        indent(out, depth);
        put(out, "spawn ");
        hirBlockStr(out, hirCast<HirSpawn>(s)->block.get(), depth);
        return;
    case HirStmtKind::Parallel:
        indent(out, depth);
        parallelStr(out, hirCast<HirParallel>(s), depth);
        return;
    case HirStmtKind::ParallelForeach:
        indent(out, depth);
        parallelForeachStr(out, hirCast<HirParallelForeach>(s), depth);
        return;
    }
    put(out, "?\n");
}

// The markers follow the signature, and the module is named only when it is neither empty nor
// "main". A method `f` of class `C` in module `m` that returns a bool starts with `fn f() -> bool
// [method of C] [module m]`. Without a body only this header is printed.
void functionStr(std::string& out, const HirFunction& f) {
    out += "fn " + f.name + "(";
    paramList(out, f.params);
    put(out, ")");
    if (f.hasReturnType) {
        put(out, " -> ");
        hirTypeName(out, f.returnType);
    }
    if (f.isMethod) out += " [method of " + f.className + "]";
    if (!f.module.empty() && f.module != "main") out += " [module " + f.module + "]";
    if (f.body) {
        put(out, " ");
        hirBlockStr(out, f.body.get(), 0);
    }
}

} // namespace

namespace {

// The text of each function in turn, a blank line between two, one function
// at a time: the dump never holds the whole program's text.
template <class Sink>
void eachFunctionText(const HirProgram& program, Sink sink) {
    // One buffer is reused for all functions. The sink gets a reference to it that is overwritten
    // in the next round, so it has to copy or write out the text before it returns.
    std::string text;
    bool first = true;
    for (const HirFunction& f : program.functions) {
        text.clear();
        // The separator goes in front of every function but the first, so the dump neither begins
        // nor ends with an extra blank line.
        if (!first) put(text, "\n");
        first = false;
        functionStr(text, f);
        sink(text);
    }
}

} // namespace

// Collects the pieces into one string, the same text that `hirWrite` sends to its file. An empty
// program gives an empty string.
std::string hirToString(const HirProgram& program) {
    std::string out;
    eachFunctionText(program, [&](const std::string& text) { out += text; });
    return out;
}

// Writes function by function, so memory use follows the longest function and not the program.
// `out` must be open for writing and is left open for the caller.
void hirWrite(const HirProgram& program, std::FILE* out) {
    eachFunctionText(program, [&](const std::string& text) { std::fwrite(text.data(), 1, text.size(), out); });
}

} // namespace zelk
