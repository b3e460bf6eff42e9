// Names as the code writes them: classes, enums, types, signatures and
// functions, for every tool that shows them.
#include "semantic/written_names.h"

#include "semantic/semantic.h"

namespace zelk {

namespace {

// An empty list gives an empty string, so typeName tests a class's or function type's arguments
// for emptiness first and never writes "<>" or a dangling comma. Calls typeName for each entry,
// which calls back here for nested arguments.
std::string joined(const std::vector<Type>& types, const Semantic* sem) {
    std::string s;
    for (size_t i = 0; i < types.size(); ++i) s += (i ? ", " : "") + typeName(types[i], sem);
    return s;
}

// A null reference prints `missing`: callers pass "void" where an absent type means no value, and
// "?" where a type ought to be there.
std::string elemName(const TypeRef& t, const char* missing, const Semantic* sem) {
    return t ? typeName(*t, sem) : std::string(missing);
}

} // namespace

// Only with `sem` can an instance be recognised; without it, or for a name not in the class table,
// the key is returned with at most its prefix removed.
std::string displayName(std::string_view qualified, const Semantic* sem) {
    if (sem) {
        auto it = sem->classes.find(std::string(qualified));
        // The origin goes through displayName again so that its own "main." is dropped too.
        if (it != sem->classes.end() && it->second.isInstance)
            return displayName(it->second.genericOrigin, sem) + "<" + joined(it->second.typeArgs, sem) + ">";
    }
    // The 5 is the length of "main."; the dot is part of the test, so "mainframe.Point" stays
    // whole.
    if (qualified.starts_with("main.")) qualified.remove_prefix(5);
    return std::string(qualified);
}

namespace {

// `word` when the width is the keyword's own, else `word<width>`; an
// overflow policy follows the width: `word<width, policy>`.
std::string sized(const std::string& word, const Type& t, int32_t own) {
    // With a policy the width is written even when it is the keyword's own, because the policy is
    // the second argument: a 32-bit int gives "int<32, ...>", not "int".
    if (t.overflow != OverflowPolicy::None)
        return word + "<" + std::to_string(t.bits) + ", " + overflowPolicyName(t.overflow) + ">";
    // For int, whose own width is 32, 32 bits print "int" and 64 print "int<64>".
    return t.bits == own ? word : word + "<" + std::to_string(t.bits) + ">";
}

} // namespace

// As a declaration writes it. A literal's width-less type is named by the
// type a literal of its kind gets by default: int, or double.
std::string typeName(const Type& t, const Semantic* sem) {
    switch (t.kind) {
    case TypeKind::Void: return "void";
    // Width 0 has to be caught before sized, which would print "int<0>".
    case TypeKind::Int: return t.bits == 0 ? "int" : sized("int", t, 32);
    case TypeKind::UInt:
        // The width is passed as its own default, so 16 bits print "u16" and brackets appear only
        // with a policy.
        if (t.bits == 8 || t.bits == 16 || t.bits == 32 || t.bits == 64) return sized("u" + std::to_string(t.bits), t, t.bits);
        // The remaining widths have no keyword and are written on u64: 128 bits give "u64<128>".
        return sized("u64", t, 64);
    case TypeKind::Float:
        // Passing t.bits as the own width makes both 0 and 64 print plain "double".
        if (t.bits == 0 || t.bits == 64) return sized("double", t, t.bits);
        return sized("float", t, 32);
    case TypeKind::Bool: return sized("bool", t, 8);
    case TypeKind::Char: return sized("char", t, 8);
    case TypeKind::String: return sized("string", t, 64);
    case TypeKind::Ptr: return "ptr";
    case TypeKind::Class: {
        const std::string name = displayName(t.name.str(), sem);
        // These are arguments held in the type itself; an instance's arguments come from the class
        // table, through displayName.
        return t.args.empty() ? name : name + "<" + joined(t.args, sem) + ">";
    }
    case TypeKind::Enum: return displayName(t.name.str(), sem);
    case TypeKind::Module:
    case TypeKind::TypeParam: return t.name;
    case TypeKind::Literal: return std::to_string(t.count);
    case TypeKind::Array: {
        // int[2][3]: the outermost length is written first.
        std::string dims;
        const Type* level = &t;
        // Peels one array level a turn, outermost first: 2 arrays of 3 ints collect "[2]", then
        // "[2][3]", and end at int. A count of -1 marks a length given by a size parameter,
        // printed by its name.
        while (level->kind == TypeKind::Array && level->elem) {
            dims += "[" + (level->count == -1 ? level->sizeParam.str() : std::to_string(level->count)) + "]";
            level = level->elem.get();
        }
        // The loop stops on an array only when its element type is null. Passing that level to
        // typeName would recurse without end, so it becomes "?".
        return (level->kind == TypeKind::Array ? std::string("?") : typeName(*level, sem)) + dims;
    }
    case TypeKind::List: return "list<" + elemName(t.elem, "?", sem) + ">";
    case TypeKind::Map: return "map<" + elemName(t.elem, "?", sem) + ", " + elemName(t.elem2, "?", sem) + ">";
    case TypeKind::Tuple: return "(" + joined(t.elems, sem) + ")";
    case TypeKind::Option: return "option<" + elemName(t.elem, "?", sem) + ">";
    case TypeKind::Result: return "result<" + elemName(t.elem, "void", sem) + ", " + elemName(t.elem2, "?", sem) + ">";
    case TypeKind::Task: return "task<" + elemName(t.elem, "void", sem) + ">";
    case TypeKind::Channel: return "channel<" + elemName(t.elem, "void", sem) + ">";
    case TypeKind::Mutex: return "mutex";
    case TypeKind::Semaphore: return "semaphore";
    case TypeKind::Event: return "event";
    case TypeKind::Barrier: return "barrier";
    // func<R, P...>: the return type first, then the parameters.
    case TypeKind::Func: return "func<" + elemName(t.elem, "void", sem) + (t.args.empty() ? "" : ", " + joined(t.args, sem)) + ">";
    case TypeKind::Unresolved: return "?";
    }
    // The switch has no default; this covers a kind value outside its cases.
    return "?";
}

std::string signature(const FunctionDecl& f, std::string_view name, const Semantic* sem) {
    const std::string written(name.empty() ? std::string_view(f.name) : name);
    std::string s = f.className.empty() ? written : displayName(f.className, sem) + "." + written;
    s += "(";
    for (size_t i = 0; i < f.params.size(); ++i) {
        const Param& p = *f.params[i];
        if (i) s += ", ";
        // Tested in this order, so a parameter flagged both out and ref is shown as out.
        if (p.isOut) s += "out ";
        else if (p.isRef) s += "ref ";
        else if (p.isIn) s += "in ";
        s += typeName(p.type, sem) + " " + p.name;
        // Only the presence of a default is shown, not its expression.
        if (p.defaultValue) s += " = ...";
    }
    s += ")";
    // A void result is left out, whether it was declared or not.
    if (f.hasReturnType && f.returnType.kind != TypeKind::Void) s += ": " + typeName(f.returnType, sem);
    return s;
}

std::string functionName(const FunctionDecl& f, const Semantic* sem) {
    // An instance's own name is not the one in the code, so the name comes from the generic it was
    // made from.
    std::string name = f.instanceOf ? f.instanceOf->name : f.name;
    if (!f.typeArgs.empty()) name += "<" + joined(f.typeArgs, sem) + ">";
    return f.className.empty() ? name : displayName(f.className, sem) + "." + name;
}

} // namespace zelk
