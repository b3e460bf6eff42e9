// The names of the analysed syntax tree and what each stands for. The walk
// follows the text: within one line it meets names in the order they are
// written, and it keeps the scopes of locals as the analyser declared them
// (a local is known after its initialiser). Columns come from the lexer's
// identifier tokens, matched to the names of a line by their order among
// the tokens of the same name.
#include "lsp/resolve.h"

#include <algorithm>
#include <map>

#include "support/compile_error.h"
#include "support/stack_room.h"
#include "syntax/lexer.h"
#include "syntax/loader.h"
#include "lsp/server.h"
#include "lsp/text.h"

namespace zelk {

// A target of kind None equals nothing, not even another None, so two unresolved names are not
// taken for one thing. Callers such as placeUses rely on this.
bool sameTarget(const Target& a, const Target& b) {
    if (a.kind != b.kind || a.kind == TargetKind::None) return false;
    // Locals and parameters are compared by the address of their tree node, which has meaning only
    // while both targets come from the same tree.
    if (a.kind == TargetKind::Local || a.kind == TargetKind::Param) return a.local == b.local;
    // One declaration can be reached through two nodes: a method of a generic class and an
    // instance's copy of it have different addresses but share name, line and file. The second
    // half of the test makes them equal.
    return a.decl == b.decl || (a.name == b.name && a.line == b.line && a.file == b.file);
}

namespace {

// Walks the declarations of one file and collects each name it meets with its target. The order of
// the collected names matters within a line, because placeUses pairs the first use of a name with
// the first token of that name, the second with the second, and so on. A new visit must therefore
// record names as the text writes them.
class NameWalk {
public:
    NameWalk(const Semantic& sem, const std::string& file) : sem_(sem), file_(file) {}

    // The result of the walk. Lines count from 1 as in the tree, and no columns are known yet.
    std::vector<NameUse> uses;

    void decl(const Decl* d) {
        switch (d->declKind()) {
        case DeclKind::Function: function(nodeCast<FunctionDecl>(d)); return;
        case DeclKind::Var: {
            const auto* v = nodeCast<VarDecl>(d);
            // A global is not pushed on scope_; its uses are found through globalNamed, so it can
            // be used before the walk reaches its declaration.
            variable(v, declTarget(TargetKind::Global, v, v->name, v->type), false);
            return;
        }
        case DeclKind::Class: classDecl(nodeCast<ClassDecl>(d)); return;
        case DeclKind::Enum: {
            const auto* e = nodeCast<EnumDecl>(d);
            // An enum's name may carry a dotted prefix, while the text at the declaration has just
            // the last part, and that part must match the token.
            add(e->line, lastPart(e->name), declTarget(TargetKind::Enum, e, lastPart(e->name), {}), true);
            return;
        }
        case DeclKind::Property:
        case DeclKind::Module:
        case DeclKind::Import:
        case DeclKind::Using:
        case DeclKind::Specialize:
        case DeclKind::Reflect: return;
        }
    }

private:
    // One entry of the scope stack: the name as looked up and what it stands for.
    struct Scoped {
        std::string name;
        Target target;
    };

    // For "a.b.Color" this gives "Color"; a name without a dot comes back whole.
    static std::string lastPart(const std::string& name) {
        const size_t dot = name.rfind('.');
        return dot == std::string::npos ? name : name.substr(dot + 1);
    }

    // Names that resolve to nothing are recorded too. They take up a token in the text, and
    // leaving one out would make the counts of uses and tokens differ, so that placeUses could no
    // longer pair that name by order.
    void add(int32_t line, const std::string& name, Target target, bool declares = false) {
        uses.push_back({line, name, std::move(target), declares});
    }

    // `home` is the declaration whose file holds `d`: a member's class.
    Target declTarget(TargetKind kind, const Decl* d, const std::string& name, const Type& type,
                      const Decl* home = nullptr) const {
        Target t;
        t.kind = kind;
        t.decl = d;
        t.name = name;
        t.type = type;
        // The path is put in canonical form because targets are compared by it and placedFile is
        // later asked for the file under it.
        t.file = canonicalPath(declFile(home ? *home : *d, &sem_));
        t.line = d->line;
        return t;
    }

    // The node's address is the identity of the local, so every binding needs an address of its
    // own that stays put while targets are compared. Where one node binds several names, callers
    // pass the address of the name's string instead.
    Target localTarget(TargetKind kind, const void* node, const std::string& name, const Type& type,
                       int32_t line) const {
        Target t;
        t.kind = kind;
        t.local = node;
        t.name = name;
        t.type = type;
        t.file = file_;
        t.line = line;
        return t;
    }

    // A call's function under the name the call wrote: a generic's instance
    // carries a name of its own.
    Target functionTarget(const FunctionDecl* f, const std::string& written) const {
        // A call without a known function gives a None target, which lets call() go on to its
        // other ways of finding the name.
        return f ? declTarget(TargetKind::Function, f, written, {}) : Target{};
    }

    // Returns a pointer into the analyser's table, or null for a key it does not hold.
    const ClassInfo* classInfo(const std::string& key) const {
        auto it = sem_.classes.find(key);
        return it == sem_.classes.end() ? nullptr : &it->second;
    }

    // A class by its table key, or by the name a declaration wrote (one
    // class of that short name, that of the walked module when several).
    const ClassInfo* classNamed(const std::string& name) const {
        if (const ClassInfo* ci = classInfo(name)) return ci;
        auto it = sem_.classesByShortName.find(name);
        if (it == sem_.classesByShortName.end()) return nullptr;
        const ClassInfo* only = nullptr;
        // A single candidate is taken whatever its module. With two classes of the name, say in
        // modules m and n, a walk inside m picks the one of m, and a walk in a third module gets
        // null.
        for (const std::string& key : it->second) {
            const ClassInfo* ci = classInfo(key);
            if (!ci || !ci->decl) continue;
            if (it->second.size() == 1 || ci->decl->moduleName == module_) only = ci;
        }
        return only;
    }

    // Stricter than classNamed: a short name shared by two enums gives null, with no preference
    // for the walked module.
    const EnumDecl* enumNamed(const std::string& name) const {
        if (auto it = sem_.enums.find(name); it != sem_.enums.end()) return it->second;
        auto it = sem_.enumsByShortName.find(name);
        if (it == sem_.enumsByShortName.end() || it->second.size() != 1) return nullptr;
        auto e = sem_.enums.find(it->second.front());
        return e == sem_.enums.end() ? nullptr : e->second;
    }

    // Classes are tried before enums, so a name that both could answer goes to the class.
    Target typeTarget(const std::string& name) const {
        if (const ClassInfo* ci = classNamed(name); ci && ci->decl)
            return declTarget(TargetKind::Class, ci->decl, ci->decl->name, {});
        if (const EnumDecl* e = enumNamed(name)) return declTarget(TargetKind::Enum, e, lastPart(e->name), {});
        return {};
    }

    // The class and enum names a written type holds, in the order written:
    // a class before its arguments, a function's result before its
    // parameters, a map's key before its value.
    void typeNames(int32_t line, const Type& t) {
        // Types of other kinds add no name themselves, but their parts are still visited below, so
        // an array of a class yields the class.
        if (t.kind == TypeKind::Class || t.kind == TypeKind::Enum) {
            Target target = typeTarget(t.name);
            // A resolved type is recorded under its declaration's short name, since t.name may be
            // a table key the text does not spell out. An unresolved one falls back to the last
            // part of its name.
            add(line, target.kind == TargetKind::None ? lastPart(t.name) : target.name, target);
        }
        if (t.elem) typeNames(line, *t.elem);
        if (t.elem2) typeNames(line, *t.elem2);
        for (const Type& e : t.elems) typeNames(line, e);
        for (const Type& a : t.args) typeNames(line, a);
    }

    // A field or property of the class `key` or of one of its bases.
    Target memberOf(const std::string& key, const std::string& member) const {
        std::string at = key;
        // The bound keeps a chain of bases that loops back on itself from running forever: no
        // chain without a repeat is longer than the number of classes.
        for (size_t hops = 0; hops <= sem_.classes.size(); ++hops) {
            const ClassInfo* ci = classInfo(at);
            if (!ci || !ci->decl) return {};
            Target t;
            const ClassDecl* c = ci->decl;
            for (const auto& f : c->fields)
                if (f->name == member) {
                    auto it = ci->fields.find(member);
                    // The type from the class's own table entry is preferred to the one on the
                    // declaration, which serves when the table has no such field.
                    t = declTarget(TargetKind::Field, f.get(), member, it == ci->fields.end() ? f->type : it->second.type, c);
                }
            for (const auto& p : c->properties)
                if (t.kind == TargetKind::None && p->name == member)
                    t = declTarget(TargetKind::Property, p.get(), member, p->type, c);
            // The search goes from the class towards its bases and stops at the first hit, so a
            // member declared in the derived class hides one of the same name in a base.
            if (t.kind != TargetKind::None) {
                // The owner is the class that declares the member, which may be a base of the
                // class that was asked about.
                t.owner = ci->decl->name;
                return t;
            }
            // The search ends at the top of the next round when this base is not in the table.
            at = ci->baseName;
        }
        return {};
    }

    Target globalNamed(const std::string& name) const {
        for (const VarDecl* g : sem_.globals)
            if (g->name == name) return declTarget(TargetKind::Global, g, name, g->type);
        return {};
    }

    // Searches from the innermost entry outwards, so with x at index 0 and another x at index 2
    // the one at 2 is found. An empty stack gives a None target.
    Target lookup(const std::string& name) const {
        for (size_t i = scope_.size(); i-- > 0;)
            if (scope_[i].name == name) return scope_[i].target;
        return {};
    }

    // The braces evaluate from left to right, so the name is copied before the target is moved
    // from.
    void declare(Target t) { scope_.push_back({t.name, std::move(t)}); }

    // Type, name, initialiser; a local is known after its initialiser.
    void variable(const VarDecl* v, Target target, bool isLocal) {
        // An inferred type was not written in the text, so recording its names would claim tokens
        // that do not exist.
        if (v->hasType && !v->isVar) typeNames(v->line, v->type);
        add(v->line, v->name, target, true);
        // The initialiser is walked before the name is declared, so in an inner "x = x + 1"
        // declaration the x on the right still finds the outer x.
        if (v->init) expr(v->init.get());
        if (isLocal) declare(std::move(target));
    }

    // The enclosing function and module are saved and put back at the end, and the scope stack is
    // cut to its old length, so nothing of this function is seen by what is walked next.
    void function(const FunctionDecl* f) {
        const FunctionDecl* outer = function_;
        const std::string outerModule = module_;
        // ident() needs the current function for a field written without a receiver: the
        // function's class is where the search for it starts.
        function_ = f;
        if (!f->moduleName.empty()) module_ = f->moduleName; // a method's is its class's
        const size_t mark = scope_.size();
        if (f->hasReturnType) typeNames(f->line, f->returnType);
        add(f->line, f->name, functionTarget(f, f->name), true);
        for (const auto& p : f->params) {
            typeNames(p->line, p->type);
            Target t = localTarget(TargetKind::Param, p.get(), p->name, p->type, p->line);
            add(p->line, p->name, t, true);
            // A default value is walked before its own parameter is declared, so it can name the
            // parameters to its left but not itself.
            if (p->defaultValue) expr(p->defaultValue.get());
            declare(std::move(t));
        }
        // The conditions are walked while the parameters are in scope and before the body's locals
        // exist.
        for (const ExprPtr& e : f->requires_) expr(e.get());
        for (const ExprPtr& e : f->ensures) expr(e.get());
        if (f->body) stmt(f->body.get());
        scope_.resize(mark);
        function_ = outer;
        module_ = outerModule;
    }

    // Members are walked kind by kind, not in text order. For members on different lines this does
    // no harm, since placement compares order only among names of one line.
    void classDecl(const ClassDecl* c) {
        // Stays set for the whole class, so that classNamed can choose among classes that share a
        // short name.
        module_ = c->moduleName;
        add(c->line, c->name, declTarget(TargetKind::Class, c, c->name, {}), true);
        for (const std::string& base : c->baseNames) add(c->line, lastPart(base), typeTarget(base));
        // Finds the table key of exactly this declaration: several classes may share the short
        // name, so the node's address decides. Instances are skipped because they point to the
        // same declaration. If the key stays empty, the members are still recorded, but with None
        // targets.
        std::string key;
        if (auto it = sem_.classesByShortName.find(c->name); it != sem_.classesByShortName.end())
            for (const std::string& k : it->second)
                if (const ClassInfo* ci = classInfo(k); ci && ci->decl == c && !ci->isInstance) key = k;
        // Going through memberOf gives the declaration the same target that uses of the field get,
        // so sameTarget matches them.
        for (const auto& f : c->fields) variable(f.get(), key.empty() ? Target{} : memberOf(key, f->name), false);
        for (const auto& p : c->properties) {
            add(p->line, p->name, key.empty() ? Target{} : memberOf(key, p->name), true);
            if (p->getter) stmt(p->getter.get());
            if (p->setter) stmt(p->setter.get());
        }
        const ClassInfo* instance = firstInstance(c);
        for (const auto& m : c->methods) {
            // The copy is walked in place of the generic's own method because its body carries
            // what the analyser resolved. As its lines are those of the generic, the uses still
            // fall on the right tokens.
            if (const FunctionDecl* copy = instance ? analysedCopy(*instance, m.get()) : nullptr) {
                function(copy);
                continue;
            }
            // Not analysed: a generic's method that no instance has.
            if (!c->typeParams.empty() || !m->typeParams.empty()) {
                // Set for the walk of this one method and cleared after it. While it is set, names
                // that ordinary lookup cannot resolve are searched by name in the class.
                uncheckedMethods_ = c;
                uncheckedClass_ = key;
            }
            function(m.get());
            uncheckedMethods_ = nullptr;
        }
        for (const auto& e : c->nestedEnums)
            add(e->line, lastPart(e->name), declTarget(TargetKind::Enum, e.get(), lastPart(e->name), {}), true);
    }

    // A generic class's methods are analysed only as each instance's copy,
    // whose lines are the generic's: the first instance's copies stand for
    // the generic's methods. Indexed once per walk.
    const ClassInfo* firstInstance(const ClassDecl* c) {
        // The first walked class pays for the scan over all classes, and later ones just look up.
        // emplace leaves an existing entry alone, so the first instance met for a declaration is
        // the one kept.
        if (!instancesIndexed_) {
            instancesIndexed_ = true;
            for (const auto& [key, ci] : sem_.classes)
                if (ci.isInstance && ci.decl) instances_.emplace(ci.decl, &ci);
        }
        auto it = instances_.find(c);
        return it == instances_.end() ? nullptr : it->second;
    }

    // Matches by line and name, because the copy is a separate node from the generic's method.
    // Constructors are kept in their own list, so both are searched. On null, classDecl walks the
    // generic's own method.
    static const FunctionDecl* analysedCopy(const ClassInfo& instance, const FunctionDecl* m) {
        for (const std::vector<FunctionDecl*>* list : {&instance.methods, &instance.constructors})
            for (const FunctionDecl* copy : *list)
                if (copy->line == m->line && copy->name == m->name) return copy;
        return nullptr;
    }

    // A name of a body that was never analysed, as the analyser would find
    // it: a field or property of the class, a method of it, a global.
    Target uncheckedName(const std::string& name, bool call) const {
        // Reads uncheckedMethods_ without a test, so callers must check it first. A call is looked
        // for among the methods the class itself declares, while other names also reach its bases
        // through memberOf.
        if (call) {
            for (const auto& m : uncheckedMethods_->methods)
                if (m->name == name) return functionTarget(m.get(), name);
            return {};
        }
        // Members come before globals, so a field hides a global of the same name. Locals were
        // already tried by the caller.
        Target t = uncheckedClass_.empty() ? Target{} : memberOf(uncheckedClass_, name);
        return t.kind != TargetKind::None ? t : globalNamed(name);
    }

    // Locals declared in the list are appended past the mark, and cutting the stack back to it
    // drops exactly those.
    void block(const std::vector<StmtPtr>& list) {
        const size_t mark = scope_.size();
        for (const StmtPtr& s : list) stmt(s.get());
        scope_.resize(mark);
    }

    // Accepts null, so callers pass optional parts such as a missing else branch without a test.
    // Nested statements go through here and not straight to stmtNode, so that each level of
    // nesting passes withStackRoom.
    void stmt(const Stmt* s) {
        if (s) withStackRoom([&] { stmtNode(s); });
    }

    void stmtNode(const Stmt* s) {
        switch (s->stmtKind()) {
        case StmtKind::Block: block(nodeCast<BlockStmt>(s)->stmts); return;
        case StmtKind::If: {
            const auto* i = nodeCast<IfStmt>(s);
            expr(i->cond.get());
            stmt(i->thenStmt.get());
            stmt(i->elseStmt.get());
            return;
        }
        case StmtKind::For: {
            const auto* f = nodeCast<ForStmt>(s);
            // The mark is taken before the initialiser: the loop variable is visible in the
            // condition, step and body and is gone after the loop.
            const size_t mark = scope_.size();
            stmt(f->init.get());
            expr(f->cond.get());
            expr(f->step.get());
            stmt(f->body.get());
            scope_.resize(mark);
            return;
        }
        case StmtKind::While: {
            const auto* w = nodeCast<WhileStmt>(s);
            expr(w->cond.get());
            stmt(w->body.get());
            return;
        }
        case StmtKind::DoWhile: {
            const auto* d = nodeCast<DoWhileStmt>(s);
            // The body comes first because it is written first; locals of a braced body are out of
            // scope again when the condition is walked.
            stmt(d->body.get());
            expr(d->cond.get());
            return;
        }
        case StmtKind::Return: expr(nodeCast<ReturnStmt>(s)->value.get()); return;
        case StmtKind::ExprStmt: expr(nodeCast<ExprStmt>(s)->expr.get()); return;
        case StmtKind::VarDecl:
            // Variables of one statement are declared one after the other, so in "a = 1, b = a"
            // the initialiser of b finds a.
            for (const auto& v : nodeCast<StmtVarDecl>(s)->decls)
                variable(v.get(), localTarget(TargetKind::Local, v.get(), v->name, v->type, v->line), true);
            return;
        case StmtKind::Switch: {
            const auto* w = nodeCast<SwitchStmt>(s);
            expr(w->subject.get());
            // Each case body is a scope of its own, so a local of one case is not found in the
            // next.
            for (const SwitchCase& c : w->cases) block(c.body);
            block(w->defaultBody);
            return;
        }
        case StmtKind::Foreach: {
            const auto* f = nodeCast<ForeachStmt>(s);
            if (f->hasType) typeNames(f->line, f->varType);
            Target t = localTarget(TargetKind::Local, f, f->varName, f->varType, f->line);
            // The variable is recorded here, where the text has it, but declared after the
            // iterable. In a loop over x whose variable is also called x, the iterable therefore
            // means the outer x.
            add(f->line, f->varName, t, true);
            expr(f->iterable.get());
            const size_t mark = scope_.size();
            declare(std::move(t));
            stmt(f->body.get());
            scope_.resize(mark);
            return;
        }
        case StmtKind::Panic: expr(nodeCast<PanicStmt>(s)->expr.get()); return;
        case StmtKind::Assert: expr(nodeCast<AssertStmt>(s)->expr.get()); return;
        case StmtKind::Throw: expr(nodeCast<ThrowStmt>(s)->expr.get()); return;
        case StmtKind::Try: {
            const auto* t = nodeCast<TryStmt>(s);
            stmt(t->tryBody.get());
            // The caught type and name are recorded on the line of the catch body, or on the line
            // of the try when there is no body. Placement succeeds when they are written on that
            // line.
            const int32_t line = t->catchBody ? t->catchBody->line : t->line;
            // Taken after the try body, so the caught name is visible in the catch body alone.
            const size_t mark = scope_.size();
            if (!t->catchName.empty()) {
                typeNames(line, t->catchType);
                Target c = localTarget(TargetKind::Local, t, t->catchName, t->catchType, line);
                add(line, t->catchName, c, true);
                declare(std::move(c));
            }
            stmt(t->catchBody.get());
            scope_.resize(mark);
            return;
        }
        case StmtKind::Lock: {
            const auto* l = nodeCast<LockStmt>(s);
            expr(l->target.get());
            stmt(l->body.get());
            return;
        }
        case StmtKind::Spawn: stmt(nodeCast<SpawnStmt>(s)->body.get()); return;
        case StmtKind::Parallel:
            for (const StmtPtr& b : nodeCast<ParallelStmt>(s)->branches) stmt(b.get());
            return;
        case StmtKind::Destructure: {
            const auto* d = nodeCast<StmtDestructure>(s);
            // Targets are held back until the initialiser has been walked, so that names in it
            // still mean the outer variables.
            std::vector<Target> names;
            for (size_t i = 0; i < d->names.size(); ++i) {
                // Each name takes the tuple's element type at its own position; a name past the
                // end, or any name of a type that is not a tuple, gets a default type.
                const Type t = d->type.kind == TypeKind::Tuple && i < d->type.elems.size() ? d->type.elems[i] : Type();
                // All names share one statement node, so the address of each name's string serves
                // as its identity.
                names.push_back(localTarget(TargetKind::Local, &d->names[i], d->names[i], t, d->nameLine));
                add(d->nameLine, d->names[i], names.back(), true);
            }
            expr(d->init.get());
            for (Target& t : names) declare(std::move(t));
            return;
        }
        case StmtKind::Break:
        case StmtKind::Continue: return;
        }
    }

    // The counterpart of stmt for expressions: null is allowed, and nested expressions pass
    // withStackRoom through it.
    void expr(const Expr* e) {
        if (e) withStackRoom([&] { exprNode(e); });
    }

    void exprs(const std::vector<ExprPtr>& list) {
        for (const ExprPtr& e : list) expr(e.get());
    }

    void ident(const IdentExpr* i) {
        Target t;
        // The analyser's verdict on the name chooses where to look. Locals are found in scope_,
        // globals by name, fields in the class of the current function, and types in the class and
        // enum tables.
        switch (static_cast<SymbolKind>(i->symbolKind)) {
        case SymbolKind::Local:
        case SymbolKind::Param:
            t = lookup(i->name);
            // In a body that was never analysed the recorded kind tells little, so a name missing
            // from the scopes is tried as a member or a global.
            if (t.kind == TargetKind::None && uncheckedMethods_) t = uncheckedName(i->name, false);
            break;
        case SymbolKind::Global:
        case SymbolKind::Const: t = globalNamed(i->name); break;
        case SymbolKind::Field:
            if (function_) t = memberOf(function_->className, i->name);
            break;
        case SymbolKind::Enum:
        case SymbolKind::Class: t = typeTarget(i->type.name.empty() ? i->name : i->type.name); break; // as resolved
        case SymbolKind::Alias: t = typeTarget(i->type.name); break;
        }
        // Recorded under the written name even when the target has another, as with an alias,
        // because the token in the text carries the written one.
        add(i->line, i->name, t);
    }

    // A member of an object's class, or a variant of an enum (which has no
    // declaration of its own: its enum stands for it).
    Target memberTarget(const Expr* object, const std::string& member) const {
        if (!object) return {};
        if (object->type.kind == TypeKind::Class) return memberOf(object->type.name, member);
        if (object->type.kind == TypeKind::Enum) return typeTarget(object->type.name);
        return {};
    }

    void member(const MemberExpr* m) {
        // The receiver is walked first: in "x.x" the first token is the object and the second the
        // member, and the uses must come in that order.
        expr(m->object.get());
        const bool global = m->isModuleGlobal && m->moduleGlobal;
        Target t = global ? globalNamed(m->moduleGlobal->name) : memberTarget(m->object.get(), m->member);
        // The type of "this" cannot be relied on in an unanalysed body, so a member that was not
        // found is searched by name in the class being walked.
        if (t.kind == TargetKind::None && thisInUnchecked(m->object.get())) t = uncheckedName(m->member, false);
        add(m->line, m->member, t);
    }

    // True for a receiver written as "this" while an unanalysed method is being walked.
    bool thisInUnchecked(const Expr* object) const {
        return uncheckedMethods_ && object && object->exprKind() == ExprKind::This;
    }

    // The callee's name stands after its receiver and before the arguments.
    void call(const CallExpr* c) {
        // The callee must not be null; it is read without a test.
        const Expr* callee = c->callee.get();
        if (callee->exprKind() == ExprKind::Ident) {
            const auto* i = nodeCast<IdentExpr>(callee);
            // Without a resolved function the name may be a local or parameter that is being
            // called, so the scopes are searched.
            Target t = c->decl ? functionTarget(c->decl, i->name) : lookup(i->name);
            if (t.kind == TargetKind::None && uncheckedMethods_) t = uncheckedName(i->name, true);
            add(i->line, i->name, t);
        } else if (callee->exprKind() == ExprKind::Member) {
            const auto* m = nodeCast<MemberExpr>(callee);
            expr(m->object.get());
            // A call through an enum without a resolved function is a variant being built, and its
            // target is then the enum.
            const bool variant = !c->decl && m->object && m->object->type.kind == TypeKind::Enum;
            Target t = variant ? memberTarget(m->object.get(), m->member) : functionTarget(c->decl, m->member);
            if (t.kind == TargetKind::None && thisInUnchecked(m->object.get())) t = uncheckedName(m->member, true);
            add(m->line, m->member, t);
        } else if (callee->exprKind() == ExprKind::OptMember) {
            const auto* m = nodeCast<OptMemberExpr>(callee);
            expr(m->object.get());
            add(m->line, m->member, functionTarget(c->decl, m->member));
        } else {
            // Any other callee, such as the result of another call, is walked as an ordinary
            // expression and adds whatever names it holds.
            expr(callee);
        }
        for (const Type& t : c->typeArgs) typeNames(c->line, t);
        exprs(c->args);
    }

    void both(const ExprPtr& first, const ExprPtr& second) {
        expr(first.get());
        expr(second.get());
    }

    // Records the names a pattern binds, all on the line passed in. They are declared without a
    // mark of their own, so the caller must cut the stack back when they go out of scope, as the
    // match arm does.
    void pattern(const Pattern* p, int32_t line) {
        if (!p) return;
        if (p->kind == PatternKind::Binding && !p->bindName.empty()) {
            Target t = localTarget(TargetKind::Local, p, p->bindName, p->type, line);
            add(line, p->bindName, t, true);
            declare(std::move(t));
        }
        for (const auto& sub : p->subpatterns) pattern(sub.get(), line);
        // The rest name follows the subpatterns. Its identity is the address of its string, which
        // keeps it apart from a binding made by the same node.
        if (!p->restName.empty()) {
            Target t = localTarget(TargetKind::Local, &p->restName, p->restName, p->restType, line);
            add(line, p->restName, t, true);
            declare(std::move(t));
        }
    }

    // Expects a non-null node; expr() is the entry that allows null. Literals and "this" hold no
    // identifiers and add nothing.
    void exprNode(const Expr* e) {
        switch (e->exprKind()) {
        case ExprKind::IntLit:
        case ExprKind::FloatLit:
        case ExprKind::StringLit:
        case ExprKind::CharLit:
        case ExprKind::BoolLit:
        case ExprKind::NullLit:
        case ExprKind::This: return;
        case ExprKind::Ident: ident(nodeCast<IdentExpr>(e)); return;
        case ExprKind::Member: member(nodeCast<MemberExpr>(e)); return;
        case ExprKind::OptMember: {
            const auto* m = nodeCast<OptMemberExpr>(e);
            expr(m->object.get());
            // The conditional yields a temporary copy of the type, which the reference keeps alive
            // to the end of the block, so cls below may refer to it.
            const Type& o = m->object ? m->object->type : Type();
            // The object is usually an option, and the member belongs to the class inside it, so
            // one layer is taken off before the lookup.
            const Type& cls = o.kind == TypeKind::Option && o.elem ? *o.elem : o;
            add(m->line, m->member, cls.kind == TypeKind::Class ? memberOf(cls.name, m->member) : Target{});
            return;
        }
        case ExprKind::Index: both(nodeCast<IndexExpr>(e)->object, nodeCast<IndexExpr>(e)->index); return;
        case ExprKind::OptIndex: both(nodeCast<OptIndexExpr>(e)->object, nodeCast<OptIndexExpr>(e)->index); return;
        case ExprKind::ArrayLit: exprs(nodeCast<ArrayLitExpr>(e)->elements); return;
        case ExprKind::TupleLit: exprs(nodeCast<TupleLitExpr>(e)->elements); return;
        case ExprKind::Call: call(nodeCast<CallExpr>(e)); return;
        case ExprKind::Binary: both(nodeCast<BinaryExpr>(e)->lhs, nodeCast<BinaryExpr>(e)->rhs); return;
        case ExprKind::Unary: expr(nodeCast<UnaryExpr>(e)->operand.get()); return;
        case ExprKind::Assign: both(nodeCast<AssignExpr>(e)->target, nodeCast<AssignExpr>(e)->value); return;
        case ExprKind::Ternary: {
            const auto* t = nodeCast<TernaryExpr>(e);
            expr(t->cond.get());
            expr(t->thenExpr.get());
            expr(t->elseExpr.get());
            return;
        }
        case ExprKind::Cast: {
            const auto* c = nodeCast<CastExpr>(e);
            // The target type is recorded before the operand, as the cast is taken to be written
            // in that order.
            typeNames(c->line, c->targetType);
            expr(c->operand.get());
            return;
        }
        case ExprKind::Coalesce: both(nodeCast<CoalesceExpr>(e)->lhs, nodeCast<CoalesceExpr>(e)->rhs); return;
        case ExprKind::New: {
            const auto* n = nodeCast<NewExpr>(e);
            // The name of a builtin type has no declaration to point to and is left out, but its
            // type arguments may name classes and are still walked.
            if (!n->isBuiltin) {
                const Target t = typeTarget(n->typeName);
                add(n->line, t.kind == TargetKind::None ? lastPart(n->typeName) : t.name, t);
            }
            for (const Type& t : n->typeArgs) typeNames(n->line, t);
            expr(n->arraySizeExpr.get());
            exprs(n->args);
            return;
        }
        case ExprKind::Match: {
            const auto* m = nodeCast<MatchExpr>(e);
            expr(m->subject.get());
            for (const MatchArm& arm : m->arms) {
                // Each arm has its own scope, in which the binding and the pattern's names are
                // visible to the guard and the body. Without the cut at the end they would leak
                // into the following arms.
                const size_t mark = scope_.size();
                if (arm.hasBinding) {
                    Target t = localTarget(TargetKind::Local, &arm, arm.bindingName, arm.bindingType, arm.line);
                    add(arm.line, arm.bindingName, t, true);
                    declare(std::move(t));
                }
                pattern(arm.pattern.get(), arm.line);
                expr(arm.guard.get());
                for (const StmtPtr& s : arm.bodyStmts) stmt(s.get());
                expr(arm.bodyExpr.get());
                scope_.resize(mark);
            }
            return;
        }
        case ExprKind::OptCtor: expr(nodeCast<OptCtorExpr>(e)->value.get()); return;
        case ExprKind::Try: expr(nodeCast<TryExpr>(e)->operand.get()); return;
        case ExprKind::Spawn: stmt(nodeCast<SpawnExpr>(e)->body.get()); return;
        case ExprKind::Await: expr(nodeCast<AwaitExpr>(e)->operand.get()); return;
        case ExprKind::Lambda: {
            const auto* l = nodeCast<LambdaExpr>(e);
            // The enclosing locals stay on the stack while the body is walked, which is how
            // captured names are found; the cut at the end removes just the parameters.
            const size_t mark = scope_.size();
            for (const LambdaExpr::Param& p : l->params) {
                if (p.hasType) typeNames(p.line, p.type);
                Target t = localTarget(TargetKind::Param, &p, p.name, p.type, p.line);
                add(p.line, p.name, t, true);
                declare(std::move(t));
            }
            if (l->body) stmt(l->body.get());
            scope_.resize(mark);
            return;
        }
        }
    }

    // Held by reference, so the analysis must outlive the walk. The collected targets also point
    // into its tree and need it for as long as they are used.
    const Semantic& sem_;
    std::string file_;
    std::string module_;
    // Null outside functions, for instance while a field's initialiser is walked.
    const FunctionDecl* function_ = nullptr;
    // A stack of the locals and parameters now visible, innermost last. Scopes are kept as lengths
    // to cut back to, not as separate tables.
    std::vector<Scoped> scope_;
    // While walking a body that was never analysed: its class (and key).
    const ClassDecl* uncheckedMethods_ = nullptr;
    std::string uncheckedClass_;
    bool instancesIndexed_ = false;
    // Maps a generic class's declaration to one of its instances; filled by firstInstance on first
    // use.
    std::map<const ClassDecl*, const ClassInfo*> instances_;
};

} // namespace

// A function without a file of its own takes that of its class. For other declarations, without a
// Semantic, or when the class is not in the table, the result is whatever the declaration holds,
// which may be empty. The kind is tested first, and the cast below depends on that test.
std::string declFile(const Decl& d, const Semantic* sem) {
    if (!d.sourceFile.empty() || d.declKind() != DeclKind::Function || !sem) return d.sourceFile;
    auto it = sem->classes.find(static_cast<const FunctionDecl&>(d).className);
    return it == sem->classes.end() || !it->second.decl ? d.sourceFile : it->second.decl->sourceFile;
}

// An instance is first traced back to the generic it came from, since that is the node compared
// below. The function table is asked first, then the module of the class, and the declaration's
// own module is the last resort.
std::string declModule(const FunctionDecl& f, const Semantic& sem) {
    const FunctionDecl* d = &f;
    while (d->instanceOf) d = d->instanceOf;
    for (const FunctionInfo& info : sem.functions)
        if (info.decl == d) return info.module;
    if (!d->className.empty())
        if (auto it = sem.classes.find(d->className); it != sem.classes.end() && it->second.decl)
            return it->second.decl->moduleName;
    return d->moduleName;
}

// Free functions as they were declared, without methods, constructors or instances. Generic
// functions are taken from the program's declarations. Both semantic and program must be present,
// as neither is tested here.
std::vector<const FunctionDecl*> declaredFunctions(const LspAnalysis& analysis) {
    std::vector<const FunctionDecl*> out;
    for (const FunctionInfo& f : analysis.semantic->functions)
        if (!f.decl->isMethod && !f.decl->isConstructor && !f.decl->instanceOf) out.push_back(f.decl);
    for (const DeclPtr& d : analysis.program->decls)
        if (d && d->declKind() == DeclKind::Function && !nodeCast<FunctionDecl>(d.get())->typeParams.empty())
            out.push_back(nodeCast<FunctionDecl>(d.get()));
    return out;
}

std::vector<const FunctionDecl*> declaredMethods(const Semantic& sem, const std::string& word) {
    std::vector<const FunctionDecl*> out;
    // Instances are replaced by their generic before the duplicate test, so a method copied into
    // three instances is listed once.
    auto add = [&](const FunctionDecl* f) {
        if (f->instanceOf) f = f->instanceOf;
        if (f->name == word && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
    };
    for (const FunctionInfo& f : sem.functions)
        if (f.decl->isMethod) add(f.decl);
    // A generic class without instances has its methods checked nowhere.
    for (const auto& [key, ci] : sem.classes)
        if (ci.decl && !ci.isInstance && !ci.decl->typeParams.empty())
            for (const auto& m : ci.decl->methods)
                if (!m->isConstructor) add(m.get());
    return out;
}

// The file must be given in canonical form, as it is compared with canonicalPath of each
// declaration's file. An analysis without a tree or semantic data yields an empty list.
std::vector<NameUse> namesOfFile(const LspAnalysis& analysis, const std::string& file) {
    if (!analysis.semantic || !analysis.program) return {};
    NameWalk walk(*analysis.semantic, file);
    for (const DeclPtr& d : analysis.program->decls)
        if (d && canonicalPath(d->sourceFile) == file) walk.decl(d.get());
    // A member of a local object is not moved implicitly on return; without the explicit move the
    // whole list would be copied.
    return std::move(walk.uses);
}

// No value means the text could not be split into tokens, which differs from an empty list for a
// text without identifiers.
std::optional<std::vector<WordToken>> identifierTokens(const std::string& text) {
    std::vector<Token> tokens;
    try {
        tokens = Lexer(text, "").tokenize();
    } catch (const CompileError&) {
        return std::nullopt;
    }
    // Columns count from after a byte-order mark; the editor's line keeps it.
    const int64_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    std::vector<WordToken> words;
    for (const Token& t : tokens) {
        if (t.type != TokenType::Identifier) continue;
        // The lexer places a word just after its last byte.
        const int64_t line = int64_t{t.line} - 1;
        // A three-letter word at the start of a line is reported at column 4, and 4 - 1 - 3 gives
        // start 0. On the first line of a text with a byte-order mark the same word starts at byte
        // 3.
        const int64_t start = int64_t{t.column} - 1 - static_cast<int64_t>(t.lexeme.size()) + (line == 0 ? bom : 0);
        words.push_back({line, start, t.lexeme});
    }
    return words;
}

// Pairs uses with tokens, group by group, for each line and name. The placements point into the
// caller's token list, which must neither grow nor go away while they are in use. They come out
// ordered by line and name, not by column.
std::vector<Placement> placeUses(const std::vector<NameUse>& uses, const std::vector<WordToken>& tokens) {
    // (line from 0, name) -> the indexes of its uses and of its tokens.
    std::map<std::pair<int64_t, std::string>, std::pair<std::vector<size_t>, std::vector<const WordToken*>>> groups;
    for (size_t i = 0; i < uses.size(); ++i) groups[{int64_t{uses[i].line} - 1, uses[i].name}].first.push_back(i);
    // Only uses create groups, so tokens without a recorded use are passed over, and no group has
    // an empty list of uses.
    for (const WordToken& t : tokens)
        if (auto it = groups.find({t.line, t.text}); it != groups.end()) it->second.second.push_back(&t);
    std::vector<Placement> out;
    for (const auto& [key, group] : groups) {
        const auto& [useIdx, toks] = group;
        // Equal counts are paired by position, whatever the targets are: for "x = x + 1" the first
        // use goes to the first x and the second to the second. Unresolved uses can be placed this
        // way too.
        if (useIdx.size() == toks.size()) {
            for (size_t k = 0; k < toks.size(); ++k) out.push_back({useIdx[k], toks[k]});
            continue;
        }
        // With unequal counts the order proves nothing, so tokens are placed only if all uses of
        // the group mean the same thing. Two uses of one class against three tokens then give
        // three placements, all with the first use. If the targets differ, or are unresolved, the
        // group is left out.
        bool one = true;
        for (size_t k : useIdx) one = one && sameTarget(uses[k].target, uses[useIdx.front()].target);
        if (one)
            for (const WordToken* t : toks) out.push_back({useIdx.front(), t});
    }
    return out;
}

// Equal texts need no tables, and the queries then answer from same_ alone.
LineShift::LineShift(std::string_view analysed, std::string_view now)
    : same_(analysed == now) {
    if (same_) return;
    now_ = matchLines(analysed, now);
    // A text has one line more than it has line breaks: "a\nb" has one break and two lines.
    int64_t lines = 1;
    for (char c : now) lines += c == '\n';
    // Marks the lines of the current text that have a counterpart in the analysed one; fresh()
    // reports the rest.
    taken_.assign(static_cast<size_t>(lines), false);
    for (int64_t n : now_)
        if (n >= 0) taken_[static_cast<size_t>(n)] = true;
}

// Takes a line of the analysed text, counted from 0, and gives its line in the current text, or -1
// if it has no counterpart or lies outside the table.
int64_t LineShift::exact(int64_t line) const {
    if (same_) return line;
    return line >= 0 && line < static_cast<int64_t>(now_.size()) ? now_[static_cast<size_t>(line)] : -1;
}

int64_t LineShift::near(int64_t line) const {
    if (same_ || line < 0) return line;
    for (int64_t k = std::min<int64_t>(line, static_cast<int64_t>(now_.size()) - 1); k >= 0; --k)
        if (const int64_t n = now_[static_cast<size_t>(k)]; n >= 0) return n + (line - k);
    return line;
}

// Takes a line of the current text, unlike the other two queries, and tells whether the analysis
// has not seen it.
bool LineShift::fresh(int64_t line) const {
    if (same_) return false;
    return line >= 0 && line < static_cast<int64_t>(taken_.size()) && !taken_[static_cast<size_t>(line)];
}

// Compares the text the analysis read with the one the server has now; a file the analysis did not
// read gets a default LineShift.
LineShift lineShift(const LspServer& server, const LspAnalysis& analysis, const std::string& file) {
    const std::string* read = analysis.textOf(file);
    if (!read) return {};
    return LineShift(*read, server.docText(file));
}

// Gives the names of a file at their positions in the current text, although they were resolved in
// the text the analysis read. No value means that the file is not part of the analysis or that its
// text does not split into tokens.
std::optional<PlacedFile> placedFile(const LspServer& server, const LspAnalysis& analysis, const std::string& file) {
    const std::string* read = analysis.textOf(file);
    if (!read) return std::nullopt; // not a file of the analysis: it names nothing there
    std::optional<std::vector<WordToken>> tokens = identifierTokens(*read);
    if (!tokens) return std::nullopt;
    PlacedFile f{namesOfFile(analysis, file), std::move(*tokens), {}, LineShift(*read, server.docText(file))};
    // Done after the tokens have been moved into f, because the placements point at them there.
    // Moving f keeps these pointers valid, while a copy's placements would still point into the
    // tokens of the original.
    f.placed = placeUses(f.uses, f.tokens);
    if (!f.shift.same()) {
        // Lines are rewritten only after placing, since the uses still carry the analysed lines
        // and would not match otherwise. A token whose line is gone gets -1, and its placements
        // are dropped next.
        for (WordToken& t : f.tokens) t.line = f.shift.exact(t.line);
        std::erase_if(f.placed, [](const Placement& p) { return p.token->line < 0; });
    }
    std::sort(f.placed.begin(), f.placed.end(), [](const Placement& a, const Placement& b) {
        return a.token->line != b.token->line ? a.token->line < b.token->line : a.token->start < b.token->start;
    });
    return f;
}

namespace {

// The range is half open, in bytes: a word of three bytes starting at 4 ends at 7.
NamePlace placeOf(const std::string& file, const WordToken& t) {
    return {true, file, t.line, t.start, t.start + static_cast<int64_t>(t.text.size())};
}

// Program declarations of two analyses (of two texts of their files) are
// one when they have one kind and name and stand on one line now.
class SameDeclaration {
public:
    explicit SameDeclaration(const LspServer& server) : server_(server) {}

    bool operator()(const LspAnalysis& a, const Target& x, const LspAnalysis& b, const Target& y) {
        // Within one analysis node addresses can be compared, so locals work here. Across two
        // analyses they cannot, and locals and parameters are refused below.
        if (&a == &b) return sameTarget(x, y);
        if (x.kind != y.kind || x.kind == TargetKind::None || x.kind == TargetKind::Local ||
            x.kind == TargetKind::Param || x.name != y.name || x.file != y.file)
            return false;
        const int64_t line = now(a, x);
        // Both lines may be gone, and -1 would then equal -1; the first test keeps two vanished
        // declarations from being taken for one.
        return line >= 0 && line == now(b, y);
    }

private:
    // Matching two texts is costly and the same files recur for many names, so each shift is
    // computed once per analysis and file. The key holds the analysis's address, so this object
    // must not outlive the analyses it was asked about.
    int64_t now(const LspAnalysis& a, const Target& t) {
        auto key = std::make_pair(&a, t.file);
        auto it = shifts_.find(key);
        if (it == shifts_.end()) it = shifts_.emplace(key, lineShift(server_, a, t.file)).first;
        return it->second.exact(int64_t{t.line} - 1);
    }

    const LspServer& server_;
    std::map<std::pair<const LspAnalysis*, std::string>, LineShift> shifts_;
};

} // namespace

// The line and column count from 0 in the current text. The target returned may still be of kind
// None, for a name that was placed but not resolved.
std::optional<Target> targetAt(const LspServer& server, const std::string& path, int64_t line, int64_t byteColumn) {
    if (!server.analysis->semantic) return std::nullopt;
    const std::string file = canonicalPath(path);
    std::optional<PlacedFile> f = placedFile(server, *server.analysis, file);
    if (!f) return std::nullopt;
    for (const Placement& p : f->placed) {
        const WordToken& t = *p.token;
        // The end of the word counts as inside, so a cursor just behind the last letter still
        // finds it: a word at 4 to 7 answers for column 7.
        if (t.line == line && t.start <= byteColumn && byteColumn <= t.start + static_cast<int64_t>(t.text.size()))
            return f->uses[p.use].target;
    }
    return std::nullopt;
}

namespace {

// Fills in the same fields as the walk's targets, so that sameTarget can match a result of
// moduleMemberAt against the uses in a file.
Target declaredTarget(const Semantic& sem, TargetKind kind, const Decl& d, const std::string& name, const Type& type) {
    Target t;
    t.kind = kind;
    t.decl = &d;
    t.name = name;
    t.type = type;
    t.file = canonicalPath(declFile(d, &sem));
    t.line = d.line;
    return t;
}

} // namespace

// Resolves a word written after a module's name or alias from the text of the line alone, without
// needing the word to be part of the analysed tree.
std::optional<Target> moduleMemberAt(const LspServer& server, std::string_view line, const Word& w) {
    const LspAnalysis& a = *server.analysis;
    if (!a.semantic || !a.program || w.text.empty()) return std::nullopt;
    const std::string_view receiver = receiverOf(line, w);
    if (receiver.empty()) return std::nullopt;
    std::string module;
    for (const ImportAlias& alias : a.program->importAliases)
        if (alias.alias == receiver) module = alias.module;
    // Module names are considered only when no alias matched, so an alias hides a module of the
    // same name.
    for (const ModuleFile& m : a.program->moduleFiles)
        if (module.empty() && m.module == receiver) module = m.module;
    if (module.empty()) return std::nullopt;
    const Semantic& sem = *a.semantic;
    for (const FunctionDecl* f : declaredFunctions(a))
        if (f->moduleName == module && f->name == w.text)
            return declaredTarget(sem, TargetKind::Function, *f, w.text, {});
    // Instances are skipped because they share the declaration of their generic, which has an
    // entry of its own.
    for (const auto& [key, ci] : sem.classes)
        if (ci.decl && !ci.isInstance && ci.decl->moduleName == module && ci.decl->name == w.text)
            return declaredTarget(sem, TargetKind::Class, *ci.decl, w.text, {});
    for (const auto& [key, e] : sem.enums)
        if (e && e->moduleName == module && e->name == w.text)
            return declaredTarget(sem, TargetKind::Enum, *e, w.text, {});
    for (const VarDecl* g : sem.globals)
        if (g->moduleName == module && g->name == w.text)
            return declaredTarget(sem, TargetKind::Global, *g, w.text, g->type);
    return std::nullopt;
}

// Finds the use that declares the target and gives its place in the current text. A default
// NamePlace comes back if the file cannot be placed or the declaration's line is gone.
NamePlace declarationPlace(const LspServer& server, const Target& target) {
    if (std::optional<PlacedFile> f = placedFile(server, *server.analysis, target.file))
        for (const Placement& p : f->placed)
            if (f->uses[p.use].declares && sameTarget(f->uses[p.use].target, target)) return placeOf(target.file, *p.token);
    return {};
}

// Turns the tree's line, counted from 1, into one counted from 0 in the current text; a line of 0
// is treated as the first. An edited line still gets an answer, since near() estimates it from the
// lines above.
int64_t declarationLine(const LspServer& server, const std::string& file, int32_t line) {
    const int64_t analysed = std::max<int64_t>(int64_t{line} - 1, 0);
    return lineShift(server, *server.analysis, canonicalPath(file)).near(analysed);
}

// A search by text alone, so it cannot tell apart different things of one name. With no keep
// function every line is searched; otherwise just those it accepts.
std::vector<NamePlace> wordPlaces(const std::string& file, std::string_view text, std::string_view word,
                                  const std::function<bool(int64_t)>& keep) {
    std::vector<NamePlace> out;
    size_t start = 0;
    for (int64_t n = 0; start <= text.size(); ++n) {
        const size_t nl = text.find('\n', start);
        const size_t end = nl == std::string_view::npos ? text.size() : nl;
        const std::string_view line = text.substr(start, end - start); // a '\r' stays
        if (!keep || keep(n))
            for (size_t p = findWholeWord(line, word); p != std::string_view::npos;
                 p = findWholeWord(line, word, p + word.size()))
                out.push_back({true, file, n, static_cast<int64_t>(p), static_cast<int64_t>(p + word.size())});
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// The files of the analysis in use and every open buffer, each searched in
// an analysis that holds it: uses of a module's declaration stand in the
// files that import it, whatever the analysis in use is rooted at. Where
// no analysis knows a file or a line, its text is searched.
std::vector<NamePlace> usePlaces(LspServer& server, const Target& target, bool withDeclaration) {
    std::vector<std::string> files;
    // Keeps the first occurrence of a file, so one that is both loaded and open is searched once.
    auto add = [&](std::string file) {
        if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(std::move(file));
    };
    for (const std::string& loaded : server.loadedFiles) add(canonicalPath(loaded));
    for (const auto& [uri, doc] : server.documents) add(doc.key);
    const LspAnalysis& inUse = *server.analysis;
    SameDeclaration same(server);
    std::vector<NamePlace> out;
    for (const std::string& file : files) {
        const LspAnalysis* analysis = server.analysisHolding(file);
        std::optional<PlacedFile> f = analysis ? placedFile(server, *analysis, file) : std::nullopt;
        if (!f) {
            // The text is searched only if no analysis holds the file. If one does but the file
            // could not be placed, the file adds nothing.
            if (!analysis) {
                const std::vector<NamePlace> found = wordPlaces(file, server.docText(file), target.name);
                out.insert(out.end(), found.begin(), found.end());
            }
            continue;
        }
        std::vector<NamePlace> here;
        for (const Placement& p : f->placed) {
            const NameUse& u = f->uses[p.use];
            // The target must come from the analysis in use, since its line is translated with
            // that analysis's text, while the use is translated with that of the analysis holding
            // the file.
            if (same(*analysis, u.target, inUse, target) && (withDeclaration || !u.declares))
                here.push_back(placeOf(file, *p.token));
        }
        // Lines written since the analysis have no resolved names, so they are searched by text.
        // Lines that were matched are not fresh, so no place is found twice, and the sort puts
        // both kinds in text order.
        if (!f->shift.same()) {
            const std::vector<NamePlace> found = wordPlaces(file, server.docText(file), target.name,
                                                            [&](int64_t line) { return f->shift.fresh(line); });
            here.insert(here.end(), found.begin(), found.end());
            std::sort(here.begin(), here.end(), [](const NamePlace& a, const NamePlace& b) {
                return a.line != b.line ? a.line < b.line : a.start < b.start;
            });
        }
        out.insert(out.end(), here.begin(), here.end());
    }
    return out;
}

} // namespace zelk
