// Semantic analysis: match patterns checked against their subject type (with
// their bindings declared and their tags resolved), the lvalue test of
// by-reference arguments, the to-string rewrite of concatenation operands
// and the arity rule of functions with default parameters.
#include "semantic/semantic.h"

namespace zelk {

namespace {

// Patterns are checked by recursion: checkNestedPattern starts a PatternChecker at depth 0, check
// dispatches on the pattern kind, and the variant, struct and list cases return to it through sub.
// On the way the checker writes tag values and binding types into the pattern nodes and declares
// bindings in the innermost scope, so the caller must have opened the arm's scope before. A
// mismatch ends in Semantic::error, which does not return, so later steps can rely on earlier
// tests. The remaining methods stand apart and serve argument passing, string concatenation and
// call arity.
bool isIntOrChar(const Type& t) {
    return t.kind == TypeKind::Int || t.kind == TypeKind::UInt || t.kind == TypeKind::Char;
}

// A null type counts as void, so an unset side of a Result accepts the same patterns as one
// declared void.
bool isVoid(const TypeRef& t) { return !t || t->kind == TypeKind::Void; }

constexpr int kMaxPatternDepth = 256; // nested subpatterns checked before refusing

} // namespace

namespace {

// Lives for a single checkNestedPattern call. The one line it holds is used for errors at every
// depth, so a nested mismatch is reported at the line given for the whole pattern.
struct PatternChecker {
    Semantic& sem;
    int line;

    [[noreturn]] void fail(const std::string& m) const { sem.error(line, m); }

    // An unknown enum and an unknown variant both end as index -1 and fail before the declaration
    // is dereferenced. The returned reference points into that declaration, which `e` receives.
    const EnumEntry& enumEntry(const Pattern& p, const Type& subject, EnumDecl*& e) const {
        auto it = sem.enums.find(subject.name);
        e = it == sem.enums.end() ? nullptr : it->second;
        int idx = e ? sem.findEnumEntry(e, p.name) : -1;
        if (idx < 0) fail("variante '" + p.name + "' não pertence ao enum '" + subject.name + "'");
        return e->entries[idx];
    }

    void check(Pattern* p, const Type& subject, int depth) {
        // The outermost pattern has depth 0, so depth 256 still passes and 257 is refused. This
        // bounds the recursion, which could otherwise exhaust the stack.
        if (depth > kMaxPatternDepth) fail("padrão aninhado demais");
        switch (p->kind) {
        case PatternKind::Wildcard: return;
        case PatternKind::Value: return value(p, subject);
        case PatternKind::String:
            if (subject.kind != TypeKind::String) fail("padrão de string exige sujeito string");
            return;
        case PatternKind::Range:
            // Only the subject's type is examined; the bounds of the range are not looked at here.
            if (!isIntOrChar(subject)) fail("faixa no padrao exige inteiro ou char");
            return;
        case PatternKind::Binding: return bind(p->bindName, subject, "binding '" + p->bindName + "'", &p->type);
        case PatternKind::Variant: return variant(p, subject, depth);
        case PatternKind::Struct: return structure(p, subject, depth);
        case PatternKind::List: return list(p, subject, depth);
        }
    }

    // Only the innermost scope is searched, so (x, x) is refused while an x of an outer scope does
    // not count as repeated. The type is also stored in the pattern node through `slot`.
    void bind(const std::string& name, const Type& t, const std::string& what, Type* slot) {
        if (sem.scopes.back().has(name)) fail(what + " repetido no braço");
        *slot = t;
        sem.declareVar(name, t, StoragePolicy::Stack, false, line, SymbolKind::Local, false);
    }

    void value(Pattern* p, const Type& subject) {
        const std::string needsParens = "padrão '" + p->name + "' exige '(...)' (variante com dados)";
        if (isIntOrChar(subject)) {
            // A pattern without a name keeps the intValue it already has; a named one has it
            // replaced by the enum constant's value.
            if (!p->name.empty()) p->intValue = enumConstant(p->name);
            return;
        }
        if (subject.kind == TypeKind::Enum) {
            EnumDecl* e = nullptr;
            const EnumEntry& entry = enumEntry(*p, subject, e);
            // A variant with data has to be written with parentheses, which makes it a Variant
            // pattern and sends it to variant().
            if (entry.hasPayload) fail("variante com dados '" + p->name + "' exige padrão '(...)'");
            p->intValue = entry.value;
            return;
        }
        if (subject.kind == TypeKind::Option) {
            // None is the only bare name an Option accepts. Its tag 0 must agree with the one
            // variant() writes for None.
            if (p->name != "None") fail(needsParens);
            p->intValue = 0;
            return;
        }
        if (subject.kind == TypeKind::Result) {
            // A bare Ok or Err is valid only when that side is void: for Result<void, string>, Ok
            // gets tag 0 and a bare Err is refused.
            if (p->name == "Ok" && isVoid(subject.elem)) p->intValue = 0;
            else if (p->name == "Err" && isVoid(subject.elem2)) p->intValue = 1;
            else fail(needsParens);
            return;
        }
        fail("padrao constante exige inteiro ou char");
    }

    // The value of `Enum.Name`, a constant of an enum without data, which
    // a pattern compares with an integer or char subject.
    int64_t enumConstant(const std::string& name) const {
        const std::string refused = "padrão '" + name + "' não é constante de enum sem dados";
        // The split is at the last dot, so a.Color.Red looks up a.Color. The full written name
        // still goes to findEnumEntry below.
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos) fail(refused);
        SymbolInfo info;
        Type t;
        auto e = sem.enums.end();
        // The enum is found by the name of the type that lookup resolves, not by the text written
        // in the pattern.
        if (sem.lookup(name.substr(0, dot), info, t, nullptr, nullptr, nullptr) && t.kind == TypeKind::Enum)
            e = sem.enums.find(t.name);
        // The question is put to the enum as a whole: once it has payloads, even an entry without
        // data is refused as a constant.
        if (e == sem.enums.end() || e->second->hasPayloads) fail(refused);
        const int i = sem.findEnumEntry(e->second, name);
        if (i < 0) fail(refused);
        return e->second->entries[static_cast<size_t>(i)].value;
    }

    // The one place where depth grows, so nesting of every kind counts towards the limit. `i` must
    // be a valid subpattern index.
    void sub(Pattern* p, size_t i, const Type& t, int depth) { check(p->subpatterns[i].get(), t, depth + 1); }

    // Tags are the entry's value for an enum, None 0 and Some 1 for an Option, Ok 0 and Err 1 for
    // a Result. value() writes the same numbers for the bare forms, so a change has to be made in
    // both.
    void variant(Pattern* p, const Type& subject, int depth) {
        const size_t n = p->subpatterns.size();
        if (subject.kind == TypeKind::Enum) {
            EnumDecl* e = nullptr;
            const EnumEntry& entry = enumEntry(*p, subject, e);
            if (!entry.hasPayload)
                fail("variante sem dados '" + entry.name + "' não usa padrão '(...)'; use " + subject.name +
                     "." + entry.name);
            // The loop below indexes the payload by subpattern number, so the counts must be equal
            // first; two payload fields with one subpattern are refused.
            if (n != entry.payload.size())
                fail("variante '" + entry.name + "' espera " + std::to_string(entry.payload.size()) +
                     " padrão(ões), veio " + std::to_string(n));
            p->intValue = entry.value;
            for (size_t i = 0; i < n; ++i) sub(p, i, entry.payload[i].type, depth);
            return;
        }
        if (subject.kind == TypeKind::Option) {
            if (p->name == "None") {
                if (n) fail("'None' não aceita padrão '(...)'");
                p->intValue = 0;
            } else if (p->name == "Some") {
                if (n != 1) fail("'Some(...)' espera 1 padrão");
                p->intValue = 1;
                sub(p, 0, subject.elem ? *subject.elem : Type(), depth);
            } else {
                fail("padrão de variante '" + p->name + "' não pertence ao sujeito Option");
            }
            return;
        }
        if (subject.kind == TypeKind::Result) {
            const bool ok = p->name == "Ok";
            if (!ok && p->name != "Err")
                fail("padrão de variante '" + p->name + "' não pertence ao sujeito Result");
            const TypeRef& payload = ok ? subject.elem : subject.elem2;
            const std::string tag = ok ? "Ok" : "Err";
            p->intValue = ok ? 0 : 1;
            // A side with a type needs exactly one subpattern. A void side needs none, so an empty
            // Ok() passes there.
            if (!isVoid(payload)) {
                if (n != 1) fail("'" + tag + "(...)' espera 1 padrão");
                sub(p, 0, *payload, depth);
            } else if (n) {
                fail("'" + tag + "' de Result<void, E> não recebe '(..)'");
            }
            return;
        }
        fail("padrão de variante '" + p->name + "' exige sujeito enum, Option ou Result");
    }

    // Only the fields named in the pattern are checked, in the order written; those left out raise
    // no error. A class that is not a struct is refused along with every other type.
    void structure(Pattern* p, const Type& subject, int depth) {
        auto it = subject.kind == TypeKind::Class ? sem.classes.find(subject.name) : sem.classes.end();
        if (it == sem.classes.end() || !it->second.decl->isStruct)
            fail("padrão de struct '" + p->name + "' exige sujeito struct");
        // Names and subpatterns are parallel arrays read with one index, so unequal lengths must
        // stop here.
        if (p->fieldNames.size() != p->subpatterns.size()) fail("padrão de struct malformado");
        for (size_t i = 0; i < p->fieldNames.size(); ++i) {
            Type f = sem.typeOfMember(it->second, p->fieldNames[i], nullptr);
            if (f.kind == TypeKind::Void)
                fail("campo '" + p->fieldNames[i] + "' não existe em '" + subject.name + "'");
            sub(p, i, f, depth);
        }
    }

    void list(Pattern* p, const Type& subject, int depth) {
        const Type elem = subject.elem ? *subject.elem : Type();
        if (subject.kind == TypeKind::List) {
            // The rest has the list's own type, so over a list of ints it is again a list of ints.
            // It is declared before the elements, and a repeated name in [a, ..a] is therefore
            // reported at the element.
            if (p->hasRest) bind(p->restName, subject, "binding '.." + p->restName + "'", &p->restType);
            for (size_t i = 0; i < p->subpatterns.size(); ++i) sub(p, i, elem, depth);
            return;
        }
        if (subject.kind == TypeKind::Array) {
            if (p->hasRest) fail("'..resto' só vale para list (arrays têm tamanho fixo)");
            const std::string count = std::to_string(subject.count);
            // An array's size is part of its type, so three elements need exactly three
            // subpatterns. A list has no such test, as its type carries no length used here.
            if (static_cast<int64_t>(p->subpatterns.size()) != subject.count)
                fail("padrão de array '" + count + "' deve ter exatamente " + count + " elemento(s)");
            for (size_t i = 0; i < p->subpatterns.size(); ++i) sub(p, i, elem, depth);
            return;
        }
        fail("padrão de lista exige sujeito list ou array");
    }
};

} // namespace

void Semantic::checkNestedPattern(Pattern* p, const Type& subject, int line) {
    PatternChecker{*this, line}.check(p, subject, 0);
}

// Reads the symbol kind and flags stored on the node, so the expression must have been resolved
// before this is called.
void Semantic::requireLvalue(Expr* e, const std::string& what) {
    const std::string refused =
        "argumento " + what + " precisa ser uma variável, campo ou elemento de array (lvalue)";
    if (e->exprKind() == ExprKind::Index) return;
    if (e->exprKind() == ExprKind::Ident) {
        auto* id = static_cast<IdentExpr*>(e);
        const auto k = static_cast<SymbolKind>(id->symbolKind);
        const bool place = k == SymbolKind::Local || k == SymbolKind::Param || k == SymbolKind::Global ||
                           k == SymbolKind::Field;
        // A property is refused even under an accepted symbol kind, because it is reached through
        // accessors and offers no storage to refer to.
        if (id->isProperty || !place) error(e->line, refused);
        if (id->isAtomic)
            error(e->line, "não é possível passar endereço de variável 'atomic' em " + what +
                               " (quebraria a atomicidade)");
        return;
    }
    if (e->exprKind() == ExprKind::Member) {
        auto* m = static_cast<MemberExpr*>(e);
        // These members stand for constants, modules, constructors or values obtained by other
        // means, not for a field that can be written through a reference.
        if (m->isProperty || m->isEnumConst || m->isConstMember || m->isListLength || m->isModuleRef ||
            m->isVariantCtor)
            error(e->line, refused);
        if (m->isAtomic)
            error(e->line, "não é possível passar endereço de campo 'atomic' em " + what +
                               " (quebraria a atomicidade)");
        return;
    }
    error(e->line, refused);
}

// Replaces the operand in place by a call that owns it. The new nodes get their string type by
// hand, since they are not passed through checkExpr here.
void Semantic::wrapToString(ExprPtr& operand, const Type& type, int line) {
    auto call = std::make_unique<CallExpr>();
    call->line = operand->line;
    auto callee = std::make_unique<IdentExpr>();
    callee->line = operand->line;
    callee->name = "__zelk_to_str";
    callee->type.kind = TypeKind::String;
    call->callee = std::move(callee);
    // The move leaves `operand` null until the call is assigned to it below, so its line has to be
    // read before this point.
    call->args.push_back(std::move(operand));
    call->isToStr = true;
    call->type.kind = TypeKind::String;
    operand = std::move(call);
    const TypeKind k = type.kind;
    if (k != TypeKind::Int && k != TypeKind::UInt && k != TypeKind::Float && k != TypeKind::Bool &&
        k != TypeKind::Char)
        error(line, "concatenação aceita apenas int, uint, float, bool ou char ao lado de string (M5)");
}

// The count stops at the first default: f(a, b, c = 0) requires 2 arguments. Parameters after that
// one count as optional, whether or not they have a default themselves.
size_t Semantic::requiredParams(const FunctionDecl* f) const {
    for (size_t i = 0; i < f->params.size(); ++i)
        if (f->params[i]->defaultValue) return i;
    return f->params.size();
}

// With f(a, b, c = 0), 2 and 3 arguments match while 1 and 4 do not. Without defaults only the
// exact count matches.
bool Semantic::arityMatches(const FunctionDecl* f, size_t argc) const {
    return argc <= f->params.size() && argc >= requiredParams(f);
}

} // namespace zelk
