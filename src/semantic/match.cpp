// Semantic analysis: match expressions. Checks the subject, gives each arm
// a scope with its bindings, checks patterns, guards and bodies, unifies
// the expression arms' types, refuses duplicate unguarded cases and decides
// exhaustiveness by a rule per kind of subject.
#include <set>

#include "semantic/semantic.h"

namespace zelk {

namespace {

// What the arms seen so far cover.
struct Coverage {
    std::set<int64_t> allValues;       // tracked value and variant patterns
    // Kept apart because a guard may fail at run time: `A when c` followed by `A` is legal, while
    // a second plain `A` after an unguarded one is a duplicate.
    std::set<int64_t> unguardedValues; // the same, arms without guard
    bool catchAll = false;
    // Set by a wildcard, or by an unguarded `[..rest]` with no element before the rest.
    bool listCovered = false;
    bool sawRest = false;
    bool sawEmptyList = false;
    // Set by a wildcard, or by an unguarded pattern without rest that has as many elements as the
    // array.
    bool arrayCovered = false;
};

// The enum of `s` when its values are cells, whose tag is the variant's index.
const EnumDecl* payloadEnum(const Semantic& sem, const Type& s) {
    // Null covers three cases: not an enum, an enum that is not registered, and an enum without
    // payloads. Callers read null as the sign to go by declared values instead of positions.
    if (s.kind != TypeKind::Enum) return nullptr;
    auto it = sem.enums.find(s.name);
    return it != sem.enums.end() && it->second->hasPayloads ? it->second : nullptr;
}

// The bookkeeping of one arm's pattern. Variants of an enum with payloads are
// told apart by position, since declared values may repeat.
void noteCoverage(Semantic& sem, const MatchArm& arm, const Type& s, bool tracked, Coverage& cov) {
    const Pattern& p = *arm.pattern;
    // The number that stands for the pattern's case. In an enum without payloads checkExhaustive
    // compares it with declared values, so two variants that share a value also share a key.
    int64_t key = p.intValue;
    // With payloads the key becomes the variant's index: if A and B are both declared as 5, they
    // get 0 and 1 and stay distinct.
    if (const EnumDecl* e = payloadEnum(sem, s))
        if (int i = sem.findEnumEntry(e, p.name); i >= 0) key = i;
    const bool guarded = arm.guard != nullptr;
    switch (p.kind) {
    case PatternKind::Wildcard:
        if (s.kind == TypeKind::List) cov.listCovered = true;
        if (s.kind == TypeKind::Array) cov.arrayCovered = true;
        cov.catchAll = true;
        return;
    case PatternKind::Value:
    case PatternKind::Variant:
        // Values of integers, chars and strings are not recorded, so repeated ones are not
        // reported and such subjects depend on the catch-all.
        if (!tracked) return;
        cov.allValues.insert(key);
        if (guarded) return;
        // Patterns with subpatterns are exempt, as `Some(1)` and `Some(2)` share the key of Some
        // yet match different values.
        if (p.subpatterns.empty() && cov.unguardedValues.count(key))
            sem.error(arm.line, "padrão duplicado no match (braço anterior sem guarda)");
        cov.unguardedValues.insert(key);
        return;
    case PatternKind::List:
        if (s.kind == TypeKind::List) {
            if (p.hasRest) {
                cov.sawRest = true;
                // `[..rest]` with nothing before the rest matches a list of any length, the empty
                // one included, so without a guard it covers the subject alone.
                if (p.subpatterns.empty() && !guarded) cov.listCovered = true;
            } else if (p.subpatterns.empty()) {
                cov.sawEmptyList = true;
            }
        } else if (s.kind == TypeKind::Array && !p.hasRest && !guarded &&
                   static_cast<int64_t>(p.subpatterns.size()) == s.count) {
            // An array's length is part of its type: for a count of 3, `[a, b, c]` passes the test
            // above, while `[a, b]` and any pattern with a rest do not.
            cov.arrayCovered = true;
        }
        return;
    // These patterns leave no mark in the coverage, so a match built from them alone still has to
    // satisfy checkExhaustive in another way.
    case PatternKind::String:
    case PatternKind::Range:
    case PatternKind::Binding:
    case PatternKind::Struct: return;
    }
}

// Runs after all arms have been noted. Since error does not return, the first uncovered case is
// the only one reported, in declaration order for enums.
void checkExhaustive(Semantic& sem, const MatchExpr* e, const Type& s, const Coverage& cov) {
    if (cov.catchAll) return;
    const int line = e->line;
    // Returns quietly when `v` is covered and reports `name` as missing otherwise.
    auto notCovered = [&](int64_t v, const char* name) {
        if (!cov.allValues.count(v))
            sem.error(line, std::string("match não exaustivo: '") + name + "' não coberto (adicione '_')");
    };
    switch (s.kind) {
    case TypeKind::Enum: {
        auto it = sem.enums.find(s.name);
        if (it == sem.enums.end()) return;
        // Must make the same choice between position and declared value as noteCoverage made for
        // its keys, or covered variants would be looked up under the wrong number.
        const bool byPosition = payloadEnum(sem, s) != nullptr;
        for (size_t i = 0; i < it->second->entries.size(); ++i) {
            const EnumEntry& v = it->second->entries[i];
            if (!cov.allValues.count(byPosition ? static_cast<int64_t>(i) : v.value))
                sem.error(line, "match não exaustivo: variante '" + v.name + "' não coberta (adicione '_')");
        }
        return;
    }
    // The comma operator runs both checks in turn. The keys are fixed here: 0 and 1 are None and
    // Some for an Option, Ok and Err for a Result.
    case TypeKind::Option: return notCovered(0, "None"), notCovered(1, "Some");
    case TypeKind::Result: return notCovered(0, "Ok"), notCovered(1, "Err");
    case TypeKind::List:
        if (!cov.listCovered && !(cov.sawRest && cov.sawEmptyList))
            sem.error(line, "match sobre list exige '_'/'[..resto]' ou '[]' + braço '..resto'");
        return;
    case TypeKind::Array:
        if (!cov.arrayCovered) sem.error(line, "match sobre array exige um padrão do tamanho exato ou '_'");
        return;
    // No break is needed in this case or the next ones: error does not return, so control cannot
    // run on into the following label.
    case TypeKind::String: sem.error(line, "match sobre string exige um padrao '_' final");
    case TypeKind::Char: sem.error(line, "match sobre char exige um padrão '_' final");
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Class: sem.error(line, "match sobre inteiro exige um padrão '_' final");
    // Kinds that matchable has already refused. They are spelled out, with no default, so that a
    // compiler with switch warnings can point here when a kind is added.
    case TypeKind::Void:
    case TypeKind::Float:
    case TypeKind::Bool:
    case TypeKind::Ptr:
    case TypeKind::Map:
    case TypeKind::Tuple:
    case TypeKind::Literal:
    case TypeKind::Module:
    case TypeKind::Task:
    case TypeKind::Channel:
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier:
    case TypeKind::TypeParam:
    case TypeKind::Func:
    case TypeKind::Unresolved: return;
    }
}

// The kinds of subject a match accepts: numbers but floats, chars,
// strings, enums, options, results, arrays, lists and structs.
bool matchable(const Semantic& sem, const Type& s) {
    switch (s.kind) {
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Enum:
    case TypeKind::Option:
    case TypeKind::Result:
    case TypeKind::Array:
    case TypeKind::List:
    case TypeKind::Char:
    case TypeKind::String: return true;
    case TypeKind::Class: {
        // Structs and classes share the kind Class, so the declaration has to be looked up to tell
        // them apart. A name that is not registered is refused.
        auto it = sem.classes.find(s.name);
        return it != sem.classes.end() && it->second.decl->isStruct;
    }
    case TypeKind::Void:
    case TypeKind::Float:
    case TypeKind::Bool:
    case TypeKind::Ptr:
    case TypeKind::Map:
    case TypeKind::Tuple:
    case TypeKind::Literal:
    case TypeKind::Module:
    case TypeKind::Task:
    case TypeKind::Channel:
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier:
    case TypeKind::TypeParam:
    case TypeKind::Func:
    case TypeKind::Unresolved: return false;
    }
    return false;
}

// Unifies one expression arm's type into the match's result type.
void unifyArm(Semantic& sem, MatchArm& arm, const Type& v, Type& resultType) {
    if (v.kind == TypeKind::Void) sem.error(arm.bodyExpr->line, "braço '=>' de match não pode ser void");
    // Unresolved means that no arm has given a type yet, so the first arm sets it and the later
    // ones are merged into it.
    if (resultType.kind == TypeKind::Unresolved) {
        resultType = v;
        return;
    }
    // Arms are folded from left to right: with three, the third is merged with the common type of
    // the first two. Unresolved coming back means that there is no common type.
    resultType = sem.armsType(resultType, v);
    if (resultType.kind == TypeKind::Unresolved) sem.error(arm.bodyExpr->line, "tipos dos braços do match diferem");
}

} // namespace

// Works in two passes. The first checks each arm in its own scope, notes its coverage and merges
// its type; the second converts the arm values, as the final type is known only after the last
// arm.
Type Semantic::checkMatch(MatchExpr* e, const Type& expected) {
    const Type s = checkExpr(e->subject.get(), Type());
    if (!matchable(*this, s))
        error(e->line, "match exige sujeito inteiro, char, string, enum, Option, Result, struct, list ou array");
    // Subjects with a finite set of named cases, which can be exhausted without a wildcard.
    const bool tracked = s.kind == TypeKind::Enum || s.kind == TypeKind::Option || s.kind == TypeKind::Result;
    Coverage cov;
    Type resultType;
    bool hasExprArm = false, hasBlockArm = false;
    for (MatchArm& arm : e->arms) {
        pushScope();
        if (arm.hasBinding) {
            // The arm's binding names the whole subject, so it takes the subject's type. `_`
            // records the type but declares no name.
            arm.bindingType = s;
            if (arm.bindingName != "_") {
                if (scopes.back().has(arm.bindingName))
                    error(arm.line, "binding '" + arm.bindingName + "' repetido no braço");
                declareVar(arm.bindingName, s, StoragePolicy::Stack, false, arm.line, SymbolKind::Local, false);
            }
        }
        // Comes before the guard and the body, which are checked in the same scope and may use the
        // names bound by the pattern.
        checkNestedPattern(arm.pattern.get(), s, arm.line);
        noteCoverage(*this, arm, s, tracked, cov);
        if (arm.guard && checkExpr(arm.guard.get(), Type()).kind != TypeKind::Bool)
            error(arm.guard->line, "guarda 'when' deve ser bool");
        if (arm.bodyExpr) {
            // `expected` is only passed down to the arm's expression; the type of the match is
            // built from what the arms turn out to be.
            unifyArm(*this, arm, checkExpr(arm.bodyExpr.get(), expected), resultType);
            hasExprArm = true;
        } else {
            for (const StmtPtr& st : arm.bodyStmts) checkStatement(st.get(), makeType(TypeKind::Void));
            hasBlockArm = true;
        }
        popScope();
    }
    if (hasExprArm && hasBlockArm) error(e->line, "braços do match misturam '=> expr' e bloco '{ ... }'");
    // Earlier arms were checked before later ones could change the common type, so every
    // expression arm is converted again from the start.
    for (MatchArm& arm : e->arms) {
        if (!arm.bodyExpr) continue;
        convertNumber(arm.bodyExpr, resultType);
        arm.armType = resultType;
    }
    // Left until last, so an error inside an arm is reported before a missing case.
    checkExhaustive(*this, e, s, cov);
    // A match made of blocks, or one with no arms, has no value and is typed Void.
    e->type = hasExprArm ? resultType : makeType(TypeKind::Void);
    return e->type;
}

} // namespace zelk
