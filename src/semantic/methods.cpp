// Semantic analysis: methods of the built-in types, `object.m(args)` on a
// value that is no class or module: enum variant constructors with FromInt
// and Serialize, list Add, the map operations, option and result queries
// and unwrapping, task wait and cancel, channel send and receive, and the
// operations of mutexes, semaphores, events and barriers.
#include "semantic/semantic.h"

namespace zelk {

namespace {

Type voidType() { return makeType(TypeKind::Void); }
Type boolType() { return makeType(TypeKind::Bool, 8); }
// A missing type argument reads as Void, which spares the methods below a null test each time they
// ask for an element type.
Type elemOrVoid(const TypeRef& t) { return t ? *t : voidType(); }

// The state of one built-in call while it is checked. Each method below picks the operation by
// name, tests the argument count, checks the arguments, sets the flag that identifies the
// operation on the call and returns its result type.
struct MethodChecker {
    Semantic& sem;
    CallExpr* call;
    // The name and the receiver's type are references, so the checker must not outlive the call to
    // checkBuiltinMethod that creates it.
    const std::string& m;
    const Type& r;

    int line() const { return call->line; }
    size_t argc() const { return call->args.size(); }
    // Holds because sem.error does not return. The methods below rely on it: they end in fail with
    // no return after it.
    [[noreturn]] void fail(const std::string& message) const { sem.error(line(), message); }
    void noArgs(const std::string& message) const {
        if (argc() != 0) fail(message);
    }
    // Checks argument i against `want`; reports `message` when it does not fit.
    void expectArg(size_t i, const Type& want, const std::string& message, bool atArgument) const {
        // Indexes the arguments without a bounds test, so callers must have checked the count
        // first. `atArgument` chooses the line reported, that of the argument or that of the call,
        // which differ when a call spans several lines.
        if (!sem.checkInto(call->args[i], want)) sem.error(atArgument ? call->args[i]->line : line(), message);
    }

    Type enumMethod() {
        auto it = sem.enums.find(r.name);
        EnumDecl* e = it == sem.enums.end() ? nullptr : it->second;
        // Variants are looked up first, so a variant called Serialize or FromInt takes precedence
        // over the built-in operation of that name.
        const int i = e ? sem.findEnumEntry(e, m) : -1;
        if (i < 0) {
            // Available only when the enum derives Serializable; otherwise the name falls through
            // to the unknown variant error.
            if (m == "Serialize" && argc() == 0 && sem.derived(r.name, "Serializable")) {
                call->isSerialize = true;
                call->serializeType = r.name;
                return makeType(TypeKind::Int, 64);
            }
            if (m == "FromInt" && argc() == 1) {
                Expr* a = call->args[0].get();
                // Checked with no expected type and then tested by kind, so signed and unsigned
                // integers of any width are accepted.
                const TypeKind k = sem.checkExpr(a, Type()).kind;
                if (k != TypeKind::Int && k != TypeKind::UInt)
                    sem.error(a->line, "'FromInt' exige argumento inteiro (índice da variante)");
                call->isFromInt = true;
                call->fromIntType = r.name;
                // The result is an Option of the enum, because an arbitrary integer need not be
                // the index of a variant.
                return Type::makeOption(r);
            }
            fail("variante '" + m + "' não existe no enum '" + r.name + "'");
        }
        const EnumEntry& v = e->entries[i];
        // A variant without data is written without parentheses and handled by checkEnumMember, so
        // even an empty call is refused.
        if (!v.hasPayload)
            fail("variante '" + v.name + "' não tem dados; use " + r.name + "." + v.name + " sem parênteses");
        // Guards the loop below, which uses one index for both the arguments and the payload.
        if (v.payload.size() != argc())
            fail("variante '" + v.name + "' espera " + std::to_string(v.payload.size()) + " argumento(s), veio " +
                 std::to_string(argc()));
        // Arguments are matched to the payload by position. The message counts from 1, so a
        // mismatch at j = 0 is reported as argument 1.
        for (size_t j = 0; j < argc(); ++j)
            if (!sem.checkInto(call->args[j], v.payload[j].type))
                sem.error(call->args[j]->line, "argumento " + std::to_string(j + 1) + " da variante '" + v.name +
                                                   "' incompatível com o payload");
        call->isVariantCtor = true;
        call->enumName = r.name;
        call->variantIndex = i;
        return r;
    }

    Type listMethod() {
        // Name and count share one test, so `Add()` and an unknown method give the same message.
        if (m != "Add" || argc() != 1) fail("list possui apenas 'Add(x)' como método");
        expectArg(0, elemOrVoid(r.elem), "tipo do argumento de Add incompatível com o elemento do list", false);
        call->isListAdd = true;
        return voidType();
    }

    Type mapMethod() {
        // In a map, elem is the key type and elem2 the value type.
        const Type key = elemOrVoid(r.elem), value = elemOrVoid(r.elem2);
        const std::string badKey = "tipo da chave incompatível com o map";
        // Shared by the operations that take just a key. `count` is the message for a wrong number
        // of arguments, not a number.
        auto oneKey = [&](const char* count) {
            if (argc() != 1) fail(count);
            expectArg(0, key, badKey, false);
        };
        if (m == "Put") {
            // Comes before the two checks below, which read arguments 0 and 1.
            if (argc() != 2) fail("map.Put exige 2 argumentos (chave, valor)");
            expectArg(0, key, badKey, false);
            expectArg(1, value, "tipo do valor incompatível com o map", false);
            call->isMapPut = true;
            return voidType();
        }
        // The comma chain checks the argument, sets the flag and yields the type, in that order.
        // Get is typed as the value itself and not as an Option.
        if (m == "Get") return oneKey("map.Get exige 1 argumento (chave)"), call->isMapGet = true, value;
        if (m == "Contains")
            return oneKey("map.Contains exige 1 argumento (chave)"), call->isMapContains = true, boolType();
        if (m == "Remove") return oneKey("map.Remove exige 1 argumento (chave)"), call->isMapRemove = true, boolType();
        if (m == "Clear") return noArgs("map.Clear não aceita argumentos"), call->isMapClear = true, voidType();
        fail("map não possui método '" + m + "' (use Put, Get, Contains, Remove, Clear, Length)");
    }

    Type optionMethod() {
        // Both spellings lead to the same flag, so nothing after this point needs to know which
        // one was written.
        if (m == "is_some" || m == "IsSome")
            return noArgs("Option.is_some() não aceita argumentos"), call->isOptionIsSome = true, boolType();
        if (m == "is_none" || m == "IsNone")
            return noArgs("Option.is_none() não aceita argumentos"), call->isOptionIsNone = true, boolType();
        if (m == "unwrap")
            return noArgs("Option.unwrap() não aceita argumentos"), call->isOptionUnwrap = true, elemOrVoid(r.elem);
        if (m == "unwrap_or") {
            if (argc() != 1) fail("Option.unwrap_or(default) exige 1 argumento");
            // The default is checked against the Option's element type, which is also the result
            // type, so both outcomes of the call have one type.
            const Type d = elemOrVoid(r.elem);
            expectArg(0, d, "tipo do valor padrão incompatível com o tipo da Option", true);
            call->isOptionUnwrapOr = true;
            return d;
        }
        fail("Option possui apenas 'is_some()', 'is_none()', 'unwrap()' e 'unwrap_or(default)' como métodos");
    }

    Type resultMethod() {
        if (m == "is_ok" || m == "IsOk")
            return noArgs("Result.is_ok() não aceita argumentos"), call->isResultIsOk = true, boolType();
        // Four spellings of one query, all recorded under a single flag.
        if (m == "is_err" || m == "IsErr" || m == "is_error" || m == "IsError")
            return noArgs("Result.is_err() não aceita argumentos"), call->isResultIsErr = true, boolType();
        if (m == "unwrap")
            return noArgs("Result.unwrap() não aceita argumentos"), call->isResultUnwrap = true, elemOrVoid(r.elem);
        // The mirror of unwrap: it yields the error type, held in elem2, instead of the success
        // type.
        if (m == "unwrap_err" || m == "UnwrapErr")
            return noArgs("Result.unwrap_err() não aceita argumentos"), call->isResultUnwrapErr = true,
                   elemOrVoid(r.elem2);
        if (m == "unwrap_or") {
            if (argc() != 1) fail("Result.unwrap_or(default) exige 1 argumento");
            // With a void success type there is no value for a default to replace, so this is
            // refused before the argument is compared with Void.
            if (r.elem && r.elem->kind == TypeKind::Void) fail("unwrap_or não é suportado para Result<void, E>");
            const Type d = elemOrVoid(r.elem);
            expectArg(0, d, "tipo do valor padrão incompatível com o tipo do Result", true);
            call->isResultUnwrapOr = true;
            return d;
        }
        fail("Result possui apenas 'is_ok()', 'is_err()', 'unwrap()', 'unwrap_err()' e 'unwrap_or(default)' como "
             "métodos");
    }

    Type taskMethod() {
        // Waiting yields the task's result type, while Cancel below yields nothing.
        if (m == "Wait") return noArgs("task.Wait() não aceita argumentos"), call->isTaskWait = true, elemOrVoid(r.elem);
        if (m == "Cancel") return noArgs("task.Cancel() não aceita argumentos"), call->isTaskCancel = true, voidType();
        fail("task possui apenas 'Wait()' e 'Cancel()' como métodos");
    }

    Type channelMethod() {
        if (m == "Send") {
            if (argc() != 1) fail("channel.Send(x) espera exatamente 1 argumento");
            // What is sent must fit the channel's element type, the same type that Receive
            // returns.
            expectArg(0, elemOrVoid(r.elem), "tipo do argumento de Send incompatível com o elemento do channel", false);
            call->isChannelSend = true;
            return voidType();
        }
        if (m == "Receive")
            return noArgs("channel.Receive() não aceita argumentos"), call->isChannelReceive = true, elemOrVoid(r.elem);
        fail("channel possui apenas 'Send(x)' e 'Receive()' como métodos");
    }

    // One synchronisation object: its operation names with their numbers.
    struct SyncOps {
        const char* object;
        // A null entry ends the list early, so an object with fewer than three operations needs no
        // separate count.
        const char* names[3];
        // Runs parallel to `names`: ops[i] belongs to names[i], and the places after the last name
        // are not read.
        int32_t ops[3];
        const char* others;
    };

    Type syncMethod(const SyncOps& s) {
        // For an event, `Reset` is found at i = 2 and stores 7. For a mutex the loop stops at the
        // null in place 2, so an unknown name reaches the error after two comparisons.
        for (int i = 0; i < 3 && s.names[i]; ++i) {
            if (m != s.names[i]) continue;
            // Tested only once the name has matched, so an unknown method called with arguments is
            // reported as unknown.
            noArgs(std::string("método de ") + s.object + " não aceita argumentos");
            call->syncOp = s.ops[i];
            return voidType();
        }
        fail(s.others);
    }
};

} // namespace

Type Semantic::checkBuiltinMethod(CallExpr* call, const std::string& m, const Type& r) {
    // Filled in by position, so the order must follow the fields of MethodChecker: sem, call, m,
    // r.
    MethodChecker c{*this, call, m, r};
    switch (r.kind) {
    case TypeKind::Enum: return c.enumMethod();
    case TypeKind::List: return c.listMethod();
    case TypeKind::Map: return c.mapMethod();
    case TypeKind::Option: return c.optionMethod();
    case TypeKind::Result: return c.resultMethod();
    case TypeKind::Task: return c.taskMethod();
    case TypeKind::Channel: return c.channelMethod();
    // The numbers given to the four synchronisation kinds do not overlap, so syncOp alone
    // identifies the operation: `Wait` is 3 on a semaphore, 5 on an event and 8 on a barrier. A
    // new operation needs a number not used in any of these tables.
    case TypeKind::Mutex:
        return c.syncMethod({"mutex", {"Lock", "Unlock", nullptr}, {1, 2, 0},
                             "mutex possui apenas 'Lock()' e 'Unlock()' como métodos"});
    case TypeKind::Semaphore:
        return c.syncMethod({"semaphore", {"Wait", "Signal", nullptr}, {3, 4, 0},
                             "semaphore possui apenas 'Wait()' e 'Signal()' como métodos"});
    case TypeKind::Event:
        return c.syncMethod({"event", {"Wait", "Set", "Reset"}, {5, 6, 7},
                             "event possui apenas 'Wait()', 'Set()' e 'Reset()' como métodos"});
    case TypeKind::Barrier:
        return c.syncMethod({"barrier", {"Wait", nullptr, nullptr}, {8, 0, 0},
                             "barrier possui apenas 'Wait()' como método"});
    // Kinds without built-in methods. Arrays are among them, since their one member, Length, is
    // read without a call.
    case TypeKind::Void:
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Float:
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::String:
    case TypeKind::Ptr:
    case TypeKind::Class:
    case TypeKind::Array:
    case TypeKind::Tuple:
    case TypeKind::Literal:
    case TypeKind::Module:
    case TypeKind::TypeParam:
    case TypeKind::Func:
    case TypeKind::Unresolved: break;
    }
    error(call->line, "chamada de método em tipo não-classe");
}

} // namespace zelk
