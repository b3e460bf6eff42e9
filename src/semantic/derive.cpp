// Semantic analysis: derived methods. Takes a class record with a derive
// list and gives the compiler-made helpers "equ_", "cmp_", "hash_" and
// "clone_" + the class's key as ordinary syntax trees (checked and lowered
// like user code), plus the Equals, CompareTo, Hash and Clone methods that
// forward to them for a class as declared.
#include <algorithm>

#include "semantic/semantic.h"

namespace zelk {

namespace {

// The enumerators index the three name tables below and also the wanted and returns arrays in
// run(), so a new trait goes before kTraitCount and needs an entry at the same position in each of
// them.
enum Trait { Equatable, Comparable, Hashable, Cloneable, kTraitCount };
const char* const kTraitNames[kTraitCount] = {"Equatable", "Comparable", "Hashable", "Cloneable"};
// Each prefix is joined to a class key to name a helper, for example "equ_" and "main.Point" give
// "equ_main.Point". equalityBody and comparisonBody spell "equ_" and "cmp_" out themselves when
// they call a field's helper, so a change here must be repeated there.
const char* const kHelperPrefix[kTraitCount] = {"equ_", "cmp_", "hash_", "clone_"};
const char* const kMethodNames[kTraitCount] = {"Equals", "CompareTo", "Hash", "Clone"};

// 64-bit FNV prime; the hash has no offset basis.
constexpr int64_t kFnvPrime = 1099511628211;

// The name and line come from the declaration, while the type comes from the class record. The
// line lets testField report an error at the field rather than at the class.
struct Field {
    std::string name;
    Type type;
    int line;
};

// Small tree builders; every node carries the class declaration's line.
struct Trees {
    int line;

    template <class T>
    std::unique_ptr<T> node() const {
        auto n = std::make_unique<T>();
        n->line = line;
        return n;
    }
    ExprPtr ident(const std::string& name) const {
        auto e = node<IdentExpr>();
        e->name = name;
        return e;
    }
    // `object.field` with `object` a name
    ExprPtr member(const std::string& object, const std::string& field) const {
        // A new identifier node is built on each call because every tree owns its children; one
        // `a` node could not sit under two parents.
        auto e = node<MemberExpr>();
        e->object = ident(object);
        e->member = field;
        return e;
    }
    // A null `b` gives a one-argument call, which is how addMethod forwards Hash and Clone.
    ExprPtr call(const std::string& fn, ExprPtr a, ExprPtr b = nullptr) const {
        auto e = node<CallExpr>();
        e->callee = ident(fn);
        e->args.push_back(std::move(a));
        if (b) e->args.push_back(std::move(b));
        return e;
    }
    ExprPtr intLit(int64_t v) const {
        auto e = node<IntLitExpr>();
        e->value = v;
        return e;
    }
    ExprPtr boolLit(bool v) const {
        auto e = node<BoolLitExpr>();
        e->value = v;
        return e;
    }
    ExprPtr binary(BinOp op, ExprPtr l, ExprPtr r) const {
        auto e = node<BinaryExpr>();
        e->op = op;
        e->lhs = std::move(l);
        e->rhs = std::move(r);
        return e;
    }
    ExprPtr negate(ExprPtr operand) const {
        auto e = node<UnaryExpr>();
        e->op = UnaryOp::Not;
        e->operand = std::move(operand);
        return e;
    }
    ExprPtr cast(const Type& to, ExprPtr operand) const {
        auto e = node<CastExpr>();
        e->targetType = to;
        e->operand = std::move(operand);
        return e;
    }
    StmtPtr ret(ExprPtr value) const {
        auto s = node<ReturnStmt>();
        s->value = std::move(value);
        return s;
    }
    // if (cond) { return value; }
    StmtPtr ifReturn(ExprPtr cond, ExprPtr value) const {
        auto block = node<BlockStmt>();
        block->stmts.push_back(ret(std::move(value)));
        auto s = node<IfStmt>();
        s->cond = std::move(cond);
        s->thenStmt = std::move(block);
        return s;
    }
    // hasType marks the type as written out, so the local is declared with the given type rather
    // than one taken from its initialiser.
    StmtPtr var(const std::string& name, const Type& type, ExprPtr init) const {
        auto d = std::make_unique<VarDecl>();
        d->line = line;
        d->name = name;
        d->type = type;
        d->hasType = true;
        d->init = std::move(init);
        auto s = node<StmtVarDecl>();
        s->decls.push_back(std::move(d));
        return s;
    }
};

Type i64() { return makeType(TypeKind::Int, 64); }

// False for a reference class as well as for a name with no class record, so callers treat both
// like a plain value.
bool isStructType(const Semantic& sem, const Type& t) {
    if (t.kind != TypeKind::Class) return false;
    const ClassInfo* c = sem.classInfo(t.name);
    return c && c->decl->isStruct;
}

// The one class being given its derived helpers.
class Deriver {
public:
    Deriver(Semantic& sem, ClassInfo& ci, bool forInstance)
        : sem(sem), ci(ci), decl(ci.decl), forInstance(forInstance), t{ci.decl->line} {}

    // The label comes first because helper names, parameter types and the `new` in cloneBody all
    // use it. Errors in the derive list and name conflicts are reported before any tree is built,
    // the fields are collected before the bodies that walk them, and the forwarding methods come
    // last because they call the helpers by name.
    void run() {
        label = labelOf();
        classType = Type::makeClass(label);
        bool wanted[kTraitCount] = {};
        for (const std::string& d : ci.derives) {
            // Accepted in a derive list, but it has no helper or method to build.
            if (d == "Sendable") continue;
            auto it = std::find(std::begin(kTraitNames), std::end(kTraitNames), d);
            if (it == std::end(kTraitNames))
                sem.error(decl->line, "traço '" + d + "' não existe para struct/class (disponíveis: Equatable, "
                                      "Comparable, Hashable, Cloneable)");
            // The position in kTraitNames is the Trait value: "Hashable" is found at index 2 and
            // sets wanted[2]. A trait listed twice sets the same flag again and still yields one
            // helper.
            wanted[it - std::begin(kTraitNames)] = true;
        }
        // All four method names are reserved whichever traits are listed, so a class deriving only
        // Hashable may not declare Clone either. The test has to come before addMethod, which puts
        // methods with these very names into ci.methods.
        if (!forInstance)
            for (const FunctionDecl* m : ci.methods)
                if (std::find(std::begin(kMethodNames), std::end(kMethodNames), m->name) != std::end(kMethodNames))
                    sem.error(m->line, "'" + decl->name + "' já declara o método '" + m->name +
                                           "', que conflita com os traços do derive");
        // Walking the declaration keeps the fields in source order, which decides the order of
        // comparison and of hashing. A field with no entry in the class record is left out.
        for (const auto& f : decl->fields)
            if (auto it = ci.fields.find(f->name); it != ci.fields.end())
                fields.push_back({f->name, it->second.type, f->line});
        if (wanted[Equatable]) ci.equHelper = addHelper(Equatable, equalityBody(), makeType(TypeKind::Bool, 8), 2);
        if (wanted[Comparable]) ci.cmpHelper = addHelper(Comparable, comparisonBody(), i64(), 2);
        if (wanted[Hashable]) ci.hashHelper = addHelper(Hashable, hashBody(), i64(), 1);
        if (wanted[Cloneable]) ci.cloneHelper = addHelper(Cloneable, cloneBody(), classType, 1);
        // An instance gets only the free helpers; the Equals, CompareTo, Hash and Clone methods
        // are added for a class as declared.
        if (forInstance) return;
        const Type returns[kTraitCount] = {makeType(TypeKind::Bool, 8), i64(), i64(), classType};
        for (int k = 0; k < kTraitCount; ++k)
            if (wanted[k]) addMethod(static_cast<Trait>(k), returns[k]);
    }

private:
    // The class's key in `classes`: its canonical name, or the instance name.
    std::string labelOf() const {
        // An instance is named from its generic origin and type arguments. Otherwise the module
        // name goes in front, with "main" standing for an empty one, so Point without a module
        // becomes "main.Point". The result has to match the key in `classes`, since field types
        // carry that key and calls to helpers are built from it.
        if (ci.isInstance) return sem.mangleClassName(ci.genericOrigin, ci.typeArgs);
        const std::string& m = decl->moduleName;
        return (m.empty() ? std::string("main") : m) + "." + decl->name;
    }

    // Lists and arrays are refused for each trait tested here, and a type that is not a class
    // passes without further tests. Hashable asks nothing of a class or struct field because
    // hashBody leaves such fields out. cloneBody does not call this at all, so Cloneable puts no
    // condition on field types.
    void testField(const Field& f, Trait trait) const {
        const std::string traitName = kTraitNames[trait];
        const TypeKind k = f.type.kind;
        if (k == TypeKind::Array || k == TypeKind::List)
            sem.error(f.line, "derive " + traitName + " não suporta campo do tipo list/array");
        if (k != TypeKind::Class) return;
        const ClassInfo* c = sem.classInfo(f.type.name);
        if (!c) return;
        const std::string& n = f.type.name;
        if (c->decl->isStruct) {
            if (c->equHelper || trait == Hashable) return;
            if (!sem.derived(n, traitName))
                sem.error(f.line, "campo '" + n + "' é struct sem derive " + traitName + " (derive " + traitName +
                                      " na struct também)");
            return;
        }
        if (trait != Hashable)
            sem.error(f.line, "derive " + traitName + " não suporta campo de classe (referência) '" + n +
                                  "' — use struct ou remova o campo");
    }

    // Builds one early exit per field and a final `return true`. For an integer x and a string s
    // the body reads: if (a.x != b.x) return false; if (!__zelk_str_eq(a.s, b.s)) return false;
    // return true. A class without fields therefore compares equal.
    std::unique_ptr<BlockStmt> equalityBody() const {
        auto body = t.node<BlockStmt>();
        for (const Field& f : fields) {
            testField(f, Equatable);
            ExprPtr cond;
            // The nested helper is referred to by name only, so it need not exist yet while this
            // tree is built; the name is looked up when the body is checked.
            if (isStructType(sem, f.type))
                cond = t.negate(t.call("equ_" + f.type.name, t.member("a", f.name), t.member("b", f.name)));
            else if (f.type.kind == TypeKind::String)
                cond = t.negate(t.call("__zelk_str_eq", t.member("a", f.name), t.member("b", f.name)));
            else
                cond = t.binary(BinOp::Ne, t.member("a", f.name), t.member("b", f.name));
            body->stmts.push_back(t.ifReturn(std::move(cond), t.boolLit(false)));
        }
        body->stmts.push_back(t.ret(t.boolLit(true)));
        return body;
    }

    // Compares field by field in declaration order, and the first field that differs decides: (1,
    // 9) against (2, 0) returns -1 without looking at the second field. When no field decides, the
    // result is 0.
    std::unique_ptr<BlockStmt> comparisonBody() const {
        auto body = t.node<BlockStmt>();
        int counter = 0;
        for (const Field& f : fields) {
            testField(f, Comparable);
            const bool viaStruct = isStructType(sem, f.type);
            if (viaStruct || f.type.kind == TypeKind::String) {
                // The result is kept in a local so that the call runs once though its sign is
                // tested twice. The counter gives each such field its own name, k0, k1 and so on,
                // as all of them share the body's block. Only the sign counts, so a result of -7
                // is returned as -1.
                const std::string k = "k" + std::to_string(counter++);
                const std::string fn = viaStruct ? "cmp_" + f.type.name : "__zelk_str_cmp";
                body->stmts.push_back(t.var(k, i64(), t.call(fn, t.member("a", f.name), t.member("b", f.name))));
                body->stmts.push_back(t.ifReturn(t.binary(BinOp::Lt, t.ident(k), t.intLit(0)), t.intLit(-1)));
                body->stmts.push_back(t.ifReturn(t.binary(BinOp::Gt, t.ident(k), t.intLit(0)), t.intLit(1)));
                continue;
            }
            body->stmts.push_back(t.ifReturn(t.binary(BinOp::Lt, t.member("a", f.name), t.member("b", f.name)),
                                             t.intLit(-1)));
            body->stmts.push_back(t.ifReturn(t.binary(BinOp::Gt, t.member("a", f.name), t.member("b", f.name)),
                                             t.intLit(1)));
        }
        body->stmts.push_back(t.ret(t.intLit(0)));
        return body;
    }

    // ((x * P ^ y) * P ^ z) * P over the entering fields. A value narrower
    // than 64 bits enters widened, so the products are 64-bit as intended;
    // one wider enters folded to a word.
    std::unique_ptr<BlockStmt> hashBody() const {
        // Stays null until the first field enters, so that field is multiplied without a preceding
        // xor. Fields holding 2 and 3 give ((2 * P) ^ 3) * P.
        ExprPtr h;
        for (const Field& f : fields) {
            testField(f, Hashable);
            const TypeKind k = f.type.kind;
            // Leaving a field out can only make more values share a hash; it cannot make two equal
            // values hash differently.
            if (k == TypeKind::Float || k == TypeKind::String || k == TypeKind::Class) continue;
            ExprPtr x = t.member("a", f.name);
            const bool narrow = ((k == TypeKind::Int || k == TypeKind::UInt) && f.type.bits < 64) ||
                                k == TypeKind::Bool || k == TypeKind::Char || k == TypeKind::Enum;
            if (narrow) x = t.cast(i64(), std::move(x));
            // A value wider than the word enters as the xor of its words.
            if ((k == TypeKind::Int || k == TypeKind::UInt) && f.type.bits > 64) {
                // For 128 bits the loop runs once, giving (i64)a.f ^ (i64)(a.f >> 64); for 256
                // bits it runs with shifts 64, 128 and 192. Each round reads the field through a
                // new member node, since the earlier one already belongs to the tree.
                x = t.cast(i64(), std::move(x));
                for (int shift = 64; shift < f.type.bits; shift += 64)
                    x = t.binary(BinOp::BitXor, std::move(x),
                                 t.cast(i64(), t.binary(BinOp::Shr, t.member("a", f.name), t.intLit(shift))));
            }
            if (h) x = t.binary(BinOp::BitXor, std::move(h), std::move(x));
            h = t.binary(BinOp::Mul, std::move(x), t.intLit(kFnvPrime));
        }
        auto body = t.node<BlockStmt>();
        // With no entering field, as in a class holding only strings, `h` is still null and the
        // helper returns 0.
        body->stmts.push_back(t.ret(h ? std::move(h) : t.intLit(0)));
        return body;
    }

    // Makes a local `n`, assigns every collected field from `a` and returns it. The copy goes one
    // level deep: a field is assigned as it stands, and no clone_ helper of its type is called.
    std::unique_ptr<BlockStmt> cloneBody() const {
        auto body = t.node<BlockStmt>();
        ExprPtr init;
        if (decl->isStruct && !ci.isInstance) {
            init = t.ident("a"); // a value copy
        } else {
            // Class instances and instances of generic structs start from a new object named by
            // the label, and the assignments below then fill it.
            auto n = t.node<NewExpr>();
            n->typeName = label;
            init = std::move(n);
        }
        body->stmts.push_back(t.var("n", classType, std::move(init)));
        for (const Field& f : fields) {
            auto assign = t.node<AssignExpr>();
            assign->op = AssignOp::Assign;
            assign->target = t.member("n", f.name);
            assign->value = t.member("a", f.name);
            auto s = t.node<ExprStmt>();
            s->expr = std::move(assign);
            body->stmts.push_back(std::move(s));
        }
        body->stmts.push_back(t.ret(t.ident("n")));
        return body;
    }

    // Shared shell of helpers and methods. It takes over the body and carries the module and file
    // of the class, so the generated code is checked as if written beside the declaration.
    // Parameters and method flags are added by the callers.
    std::unique_ptr<FunctionDecl> function(const std::string& name, const Type& returns,
                                           std::unique_ptr<BlockStmt> body) const {
        auto f = std::make_unique<FunctionDecl>();
        f->line = decl->line;
        f->name = name;
        f->returnType = returns;
        f->hasReturnType = true;
        f->access = Access::Public;
        f->moduleName = decl->moduleName;
        f->sourceFile = decl->sourceFile;
        f->auxFlag2 = true;
        f->body = std::move(body);
        return f;
    }

    void addParam(FunctionDecl& f, const std::string& name) const {
        auto p = std::make_unique<Param>();
        p->type = classType;
        p->name = name;
        p->line = decl->line;
        f.params.push_back(std::move(p));
    }

    // Names the function, gives it one or two parameters of the class type and enters it in the
    // analyser's tables. ownedDecls holds the only owning pointer; `functions`, `overloads` and
    // the returned pointer kept in the class record merely refer to it, so the declaration must
    // stay there as long as they are used.
    FunctionDecl* addHelper(Trait trait, std::unique_ptr<BlockStmt> body, const Type& returns, int arity) {
        const std::string name = kHelperPrefix[trait] + label;
        auto f = function(name, returns, std::move(body));
        addParam(*f, "a");
        if (arity == 2) addParam(*f, "b");
        FunctionDecl* raw = f.get();
        sem.ownedDecls.push_back(std::move(f));
        sem.functions.push_back({raw, "", decl->moduleName});
        // Helpers call each other by name (a struct field's own helper).
        sem.overloads[name].push_back(raw);
        if (forInstance) sem.pendingInstances.push_back(raw);
        return raw;
    }

    // Builds a method that passes `this` to the helper, such as Equals(other) { return
    // equ_main.Point(this, other); } or Hash() { return hash_main.Point(this); }. Unlike a helper
    // it is not entered in `overloads`; it is attached to the class through ci.methods.
    void addMethod(Trait trait, const Type& returns) {
        const bool binary = trait == Equatable || trait == Comparable;
        auto body = t.node<BlockStmt>();
        auto self = t.node<ThisExpr>();
        body->stmts.push_back(
            t.ret(t.call(kHelperPrefix[trait] + label, std::move(self), binary ? t.ident("other") : nullptr)));
        auto f = function(kMethodNames[trait], returns, std::move(body));
        if (binary) addParam(*f, "other");
        f->isMethod = true;
        f->isStatic = false;
        // checkThis takes the type of `this` from className, so this must be the same key as
        // classType for the argument to match the helper's parameter.
        f->className = label;
        FunctionDecl* raw = f.get();
        sem.ownedDecls.push_back(std::move(f));
        sem.functions.push_back({raw, "", decl->moduleName});
        ci.methods.push_back(raw);
    }

    Semantic& sem;
    ClassInfo& ci;
    const ClassDecl* decl;
    bool forInstance;
    Trees t;
    // Empty until run() sets it, and classType with it; no body or function may be built before
    // that.
    std::string label;
    Type classType;
    std::vector<Field> fields;
};

} // namespace

void Semantic::synthDerivedHelpers(ClassInfo& ci, bool forInstance) { Deriver(*this, ci, forInstance).run(); }

} // namespace zelk
