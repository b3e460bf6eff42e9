// Built-in call kinds: printing, the clock, list and map operations, enum
// cells (built with the variant's index in word 0, as matching reads it),
// from_int and serialize, string comparisons and conversions, addresses,
// the square root, and the tests and unwrapping of option and result cells.
#include "irgen/irgen.h"

namespace zelk {

namespace {

// For a map call, args[0] is the map, and its type keeps the key type in elem and the value type
// in elem2. Either may be null, in which case mapWord falls back to the argument's own type.
const Type* keyTypeOf(const HirCall* c) { return c->args[0]->type.elem.get(); }
const Type* valueTypeOf(const HirCall* c) { return c->args[0]->type.elem2.get(); }

bool isFreshString(const HirExpr* a) {
    return a->kind == HirExprKind::Binary ||
           (a->kind == HirExprKind::Call && static_cast<const HirCall*>(a)->callKind == HirCallKind::ToStr);
}

} // namespace

// An integer wider than 64 bits as a new string of its decimal digits: its
// words go to the runtime through a slot of the function's frame.
std::string Irgen::genWideToStr(const HirExpr* a) {
    const Type& t = a->type;
    // Rounds up to whole words: 65 and 128 bits both give 2, 129 bits gives 3.
    const int words = (t.bits + 63) / 64;
    const std::string T = llvmType(t), W = "i" + std::to_string(64 * words);
    std::string v = genAs(a, T);
    // A width that is no multiple of 64, such as i100, is widened to i128 by its signedness, so
    // that the unused high bits of the last word agree with the value when the runtime reads whole
    // words.
    if (W != T) {
        const std::string x = newTemp();
        emit(x + " = " + (t.kind == TypeKind::UInt ? "zext " : "sext ") + T + " " + v + " to " + W);
        v = x;
    }
    const std::string slot = newTemp(), r = newTemp();
    // The alloca goes into the function's allocas text, not the current block: emitted in place
    // inside a loop, it would take more stack on every pass.
    allocas += "  " + slot + " = alloca " + W + ", align 8\n";
    emit("store " + W + " " + v + ", ptr " + slot + ", align 8");
    // The runtime gets only an address, so the word count and a flag, 1 for signed and 0 for
    // unsigned, tell it how to read the slot.
    emit(r + " = call ptr @zelk_str_from_wide(ptr " + slot + ", i64 " + std::to_string(words) + ", i64 " +
         (t.kind == TypeKind::UInt ? "0" : "1") + ")");
    return r;
}

// Makes one runtime call per argument, each evaluated just before it is printed, so side effects
// of a later argument come after the output of an earlier one. The empty result means there is no
// value.
std::string Irgen::genPrint(const HirCall* c) {
    for (const HirExprPtr& ap : c->args) {
        const HirExpr* a = ap.get();
        // Has to come before the switch, whose integer cases hand the runtime a single i64 and
        // cannot carry a wider value.
        if (isWideInt(a->type)) {
            const std::string s = genWideToStr(a);
            emit("call void @zelk_print_string(ptr " + s + ")");
            // The digits were made for this print alone and nothing else holds them, so they are
            // released at once.
            emit("call void @zelk_str_free(ptr " + s + ")");
            continue;
        }
        switch (a->type.kind) {
        case TypeKind::UInt: emit("call void @zelk_print_uint(i64 " + extendToI64(genAs(a, llvmType(a->type)), a->type) + ")"); break;
        case TypeKind::Float: emit("call void @zelk_print_float(double " + genAs(a, "double") + ")"); break;
        case TypeKind::Bool: emit("call void @zelk_print_bool(i64 " + genAs(a, "i64") + ")"); break;
        case TypeKind::Char: {
            const std::string v = genAs(a, llvmType(a->type));
            const std::string w = newTemp();
            // Chars are zero-extended, so a high code never turns negative. The char type has to
            // be narrower than 64 bits, because zext does not accept equal widths.
            emit(w + " = zext " + llvmType(a->type) + " " + v + " to i64");
            emit("call void @zelk_print_char(i64 " + w + ")");
            break;
        }
        case TypeKind::String: {
            const std::string v = genAs(a, "ptr");
            emit("call void @zelk_print_string(ptr " + v + ")");
            if (isFreshString(a)) emit("call void @zelk_str_free(ptr " + v + ")");
            break;
        }
        // Signed integers land here, and so does any kind without a case above; both are printed
        // as a signed 64-bit number.
        default: {
            const std::string v = genAs(a, llvmType(a->type));
            emit("call void @zelk_print_int(i64 " + extendToI64(v, a->type) + ")");
            break;
        }
        }
    }
    return "";
}

// A key or value as the 64-bit word the map keeps; a float keeps the bits
// of its double.
std::string Irgen::mapWord(const HirExpr* e, const Type* declared) {
    // The declared type wins over the argument's, so a key is brought to the map's key type before
    // it becomes a word, and storing and looking up the same key produce the same word. ListAdd
    // uses this for its elements too.
    const Type& t = declared ? *declared : e->type;
    return extendToI64(genAs(e, llvmType(t)), t);
}

// The map is evaluated first, then the key, then the value. Put and clear give no value; the other
// calls return a word that is turned back into the call's type.
std::string Irgen::genMapCall(const HirCall* c) {
    const std::string m = genAs(c->args[0].get(), "ptr");
    if (c->callKind == HirCallKind::MapPut) {
        const std::string k = mapWord(c->args[1].get(), keyTypeOf(c));
        const std::string v = mapWord(c->args[2].get(), valueTypeOf(c));
        emit("call void @zelk_map_put(ptr " + m + ", i64 " + k + ", i64 " + v + ")");
        return "";
    }
    if (c->callKind == HirCallKind::MapClear) {
        emit("call void @zelk_map_clear(ptr " + m + ")");
        return "";
    }
    // Whatever is neither get nor contains becomes a remove, so a new map call kind routed here
    // needs its own branch first.
    const char* fn = c->callKind == HirCallKind::MapGet ? "zelk_map_get"
                     : c->callKind == HirCallKind::MapContains ? "zelk_map_contains"
                                                               : "zelk_map_remove";
    const std::string k = mapWord(c->args[1].get(), keyTypeOf(c));
    const std::string r = newTemp();
    emit(r + " = call i64 @" + fn + "(ptr " + m + ", i64 " + k + ")");
    return castPayloadFromI64(r, c->type);
}

// Builds the cell as the index word followed by one 8-byte word per payload: two payloads make 24
// bytes, with the index at 0 and the payloads at 8 and 16. The address is returned as an i64, the
// form genSerialize turns back into a pointer.
std::string Irgen::genEnumCtor(const HirCall* c) {
    const size_t n = c->args.size();
    std::vector<BlockWord> words{{0, "i64", std::to_string(c->variantIndex < 0 ? 0 : c->variantIndex)}};
    for (size_t i = 0; i < n; ++i) {
        const HirExpr* a = c->args[i].get();
        const std::string t = memWordType(llvmType(a->type));
        words.push_back({8 + 8 * static_cast<int64_t>(i), t, genAs(a, t)});
    }
    // Every payload has been generated by now, so a nested constructor finishes its own allocation
    // before this block is requested.
    const std::string cell = newBlockWith(collectedBlock(std::to_string(8 + 8 * n)), words);
    const std::string r = newTemp();
    emit(r + " = ptrtoint ptr " + cell + " to i64");
    return r;
}

// Gives an option cell of 16 bytes: the tag at 0, which is 1 when the number is a declared value
// of the enum and 0 otherwise, and the number itself at 8.
std::string Irgen::genFromInt(const HirCall* c) {
    const std::string n = genAs(c->args[0].get(), "i64");
    const std::string cell = newTemp();
    emit(cell + " = " + collectedBlock("16"));
    std::string tag = "0";
    auto e = sema.enums.find(c->typeName);
    if (e != sema.enums.end())
        for (const EnumEntry& entry : e->second->entries) {
            const std::string eq = newTemp(), s = newTemp();
            emit(eq + " = icmp eq i64 " + n + ", " + std::to_string(entry.value));
            // Each select keeps the earlier tag unless its own entry matches, so no branches are
            // needed. With entries 1 and 4 and the number 4, the first select yields 0 and the
            // second 1. An unknown enum name leaves the tag at 0.
            emit(s + " = select i1 " + eq + ", i64 1, i64 " + tag);
            tag = s;
        }
    emit("store i64 " + tag + ", ptr " + cell + ", align 8");
    const std::string q = newTemp();
    emit(q + " = getelementptr inbounds i8, ptr " + cell + ", i64 8");
    // The number is stored whatever the tag says; readers such as genUnwrap check the tag before
    // they load it.
    emit("store i64 " + n + ", ptr " + q + ", align 8");
    return cell;
}

// An enum with payloads gives the declared value of its cell's variant.
std::string Irgen::genSerialize(const HirCall* c) {
    const std::string x = genHirExpr(c->args[0].get());
    auto e = sema.enums.find(c->typeName);
    // Without payloads the enum's value already is its number, so only the width or type may need
    // converting.
    if (e == sema.enums.end() || !e->second->hasPayloads) return convertValue(x, c->args[0]->type, valueType(c->args[0].get()), llvmType(c->type));
    const std::string a = newTemp(), idx = newTemp();
    emit(a + " = inttoptr i64 " + x + " to ptr");
    emit(idx + " = load i64, ptr " + a + ", align 8");
    std::string value = "0";
    for (size_t i = 0; i < e->second->entries.size(); ++i) {
        const std::string eq = newTemp(), s = newTemp();
        emit(eq + " = icmp eq i64 " + idx + ", " + std::to_string(i));
        // The cell holds a position, not a declared value, so the entries must stay in the order
        // that variantIndex counts. With values 10 and 20 and index 1, the first select leaves 0
        // and the second gives 20; an index that matches nothing gives 0.
        emit(s + " = select i1 " + eq + ", i64 " + std::to_string(e->second->entries[i].value) + ", i64 " + value);
        value = s;
    }
    return convertValue(value, kindType(TypeKind::Int), "i64", llvmType(c->type));
}

std::string Irgen::genToStr(const HirCall* c) {
    const HirExpr* a = c->args[0].get();
    if (isWideInt(a->type)) return genWideToStr(a);
    const std::string r = newTemp();
    switch (a->type.kind) {
    // No instruction defines r here, so its number is given back. That must happen before genAs
    // draws temporaries of its own, or one of their numbers would be handed out twice.
    case TypeKind::String: --tempCounter; return genAs(a, "ptr");
    case TypeKind::Float: {
        const std::string d = genAs(a, "double");
        emit(r + " = call ptr @zelk_str_from_float(double " + d + ")");
        return r;
    }
    case TypeKind::Bool: {
        const std::string w = genAs(a, "i64");
        emit(r + " = call ptr @zelk_str_from_bool(i64 " + w + ")");
        return r;
    }
    case TypeKind::Char: {
        const std::string w = genAs(a, "i64");
        emit(r + " = call ptr @zelk_str_from_char(i64 " + w + ")");
        return r;
    }
    default: {
        const std::string w = extendToI64(genAs(a, llvmType(a->type)), a->type);
        // Signedness picks the function because the word alone cannot show it: 64 set bits read as
        // -1 when signed and as 18446744073709551615 when unsigned.
        emit(r + " = call ptr @" + (a->type.kind == TypeKind::UInt ? "zelk_str_from_uint" : "zelk_str_from_int") + "(i64 " + w + ")");
        return r;
    }
    }
}

// Compares the cell's first word with the tag the caller asks about and never touches the payload,
// so it works for a None cell as well.
std::string Irgen::genCellTest(const HirCall* c, int64_t tag) {
    const std::string cell = genAs(c->args[0].get(), "ptr");
    const std::string t = newTemp(), e = newTemp(), b = newTemp();
    emit(t + " = load i64, ptr " + cell + ", align 8");
    emit(e + " = icmp eq i64 " + t + ", " + std::to_string(tag));
    emit(b + " = zext i1 " + e + " to i8");
    return convertValue(b, kindType(TypeKind::Bool), "i8", llvmType(c->type));
}

// Checks the tag, then loads the payload from offset 8. Ok, Err and Some keep their payload at
// that same place, so the tag and the message are all that differ between the callers.
std::string Irgen::genUnwrap(const HirCall* c, int64_t tag, const std::string& hint, const std::string& msg) {
    const std::string cell = genAs(c->args[0].get(), "ptr");
    const std::string t = newTemp(), e = newTemp();
    emit(t + " = load i64, ptr " + cell + ", align 8");
    emit(e + " = icmp eq i64 " + t + ", " + std::to_string(tag));
    const std::string ok = newLabel(hint + ".ok"), fail = newLabel(hint + ".fail");
    emit("br i1 " + e + ", label %" + ok + ", label %" + fail);
    emitLabel(fail);
    emit("call void @zelk_panic(ptr " + genHirStringLit(msg) + ")");
    // An LLVM block must end in a terminator, and this one states that control does not come back
    // from zelk_panic. The code that follows the unwrap continues in the ok block.
    emit("unreachable");
    emitLabel(ok);
    // L is the type the value has in memory and T the type it has as a value; the load uses L and
    // the result is converted afterwards.
    const std::string T = llvmType(c->type), L = memWordType(T);
    const std::string p = newTemp(), v = newTemp();
    emit(p + " = getelementptr inbounds i8, ptr " + cell + ", i64 8");
    emit(v + " = load " + L + ", ptr " + p + ", align 8");
    return convertValue(v, c->type, L, T);
}

// The default runs only when the cell holds no payload value.
std::string Irgen::genUnwrapOr(const HirCall* c, int64_t tag, const std::string& hint) {
    const std::string cell = genAs(c->args[0].get(), "ptr");
    const std::string t = newTemp(), e = newTemp();
    emit(t + " = load i64, ptr " + cell + ", align 8");
    emit(e + " = icmp eq i64 " + t + ", " + std::to_string(tag));
    const std::string ok = newLabel(hint + ".ok"), other = newLabel(hint + ".else"), end = newLabel(hint + ".end");
    const std::string T = llvmType(c->type), L = memWordType(T);
    // Both branches store into this slot and the end block loads it. A phi would have to name the
    // block the default finishes in, which may not be the one it started in. The fresh label in
    // the name keeps nested or repeated uses apart.
    const std::string slot = emitAllocaSlot(newLabel("__" + hint), c->type);
    emit("br i1 " + e + ", label %" + ok + ", label %" + other);
    emitLabel(ok);
    const std::string p = newTemp(), v = newTemp();
    emit(p + " = getelementptr inbounds i8, ptr " + cell + ", i64 8");
    emit(v + " = load " + L + ", ptr " + p + ", align 8");
    emit("store " + T + " " + convertValue(v, c->type, L, T) + ", ptr " + slot + ", align 8");
    emit("br label %" + end);
    emitLabel(other);
    // The default is generated only after its label is emitted, which places its code in this
    // branch; generating it earlier would evaluate it even when the payload is used.
    emit("store " + T + " " + genAs(c->args[1].get(), T) + ", ptr " + slot + ", align 8");
    emit("br label %" + end);
    emitLabel(end);
    const std::string r = newTemp();
    emit(r + " = load " + T + ", ptr " + slot + ", align 8");
    return r;
}

// Returns the text of the LLVM value, or an empty string for calls without a result. Kinds arrive
// from genHirCall's own switch, so a new built-in kind has to be listed in both places.
std::string Irgen::genBuiltinCall(const HirCall* c) {
    const std::string T = llvmType(c->type);
    switch (c->callKind) {
    case HirCallKind::ClockNs: {
        const std::string r = newTemp();
        emit(r + " = call i64 @zelk_clock_ns()");
        return convertValue(r, kindType(TypeKind::Int), "i64", T);
    }
    case HirCallKind::ListAdd: {
        const std::string l = genAs(c->args[0].get(), "ptr");
        const Type* elem = c->args[0]->type.elem.get();
        // A list type without an element type takes the type of the argument being added.
        const Type& et = elem ? *elem : c->args[1]->type;
        // Floats have their own runtime function and travel as a double; every other element goes
        // as a 64-bit word.
        if (et.kind == TypeKind::Float) {
            emit("call void @zelk_list_add_f(ptr " + l + ", double " + genAs(c->args[1].get(), "double") + ")");
            return "";
        }
        emit("call void @zelk_list_add_i(ptr " + l + ", i64 " + mapWord(c->args[1].get(), &et) + ")");
        return "";
    }
    case HirCallKind::ListWithCapacity: {
        const std::string n = genAs(c->args[0].get(), "i64");
        const std::string r = newTemp();
        emit(r + " = call noalias ptr @zelk_list_with_cap(i64 " + n + ")");
        return r;
    }
    case HirCallKind::MapPut:
    case HirCallKind::MapGet:
    case HirCallKind::MapContains:
    case HirCallKind::MapRemove:
    case HirCallKind::MapClear: return genMapCall(c);
    // genEnumCtor hands back an address held in an i64, hence the conversion from an integer
    // rather than from a pointer.
    case HirCallKind::VariantCtor: return convertValue(genEnumCtor(c), kindType(TypeKind::Int), "i64", T);
    case HirCallKind::FromInt: return genFromInt(c);
    case HirCallKind::Serialize: return genSerialize(c);
    case HirCallKind::StrEq:
    case HirCallKind::StrCmp: {
        const std::string a = genAs(c->args[0].get(), "ptr");
        const std::string b = genAs(c->args[1].get(), "ptr");
        const std::string r = newTemp();
        emit(r + " = call i64 @" + (c->callKind == HirCallKind::StrEq ? "zelk_str_eq" : "zelk_str_cmp") + "(ptr " + a +
             ", ptr " + b + ")");
        // Both functions return a whole i64, which is cut to the call's type, whether that is a
        // bool for equality or an integer for ordering.
        return castPayloadFromI64(r, c->type);
    }
    case HirCallKind::ToStr: return genToStr(c);
    // Generates the operand's place instead of its value, so the argument has to be something that
    // has an address.
    case HirCallKind::AddrOf: return genLValueAddress(c->args[0].get());
    case HirCallKind::ArenaReset: emit("call void @zelk_arena_reset(ptr null)"); return "";
    case HirCallKind::Sqrt: {
        const std::string x = genAs(c->args[0].get(), "double");
        const std::string r = newTemp();
        // This is the C library's double function, which gives NaN for a negative input; a result
        // of another type is converted from the double.
        emit(r + " = call double @sqrt(double " + x + ")");
        return convertValue(r, kindType(TypeKind::Float), "double", T);
    }
    // The tags agree with genHirOptCtor: Ok and None are 0, Err and Some are 1. Success is
    // therefore 0 for a result but 1 for an option, and the unwrapping calls below follow the same
    // numbers.
    case HirCallKind::ResultIsOk: return genCellTest(c, 0);
    case HirCallKind::ResultIsErr: return genCellTest(c, 1);
    case HirCallKind::OptionIsSome: return genCellTest(c, 1);
    case HirCallKind::OptionIsNone: return genCellTest(c, 0);
    case HirCallKind::ResultUnwrap: return genUnwrap(c, 0, "res_unw", "unwrap called on Err");
    case HirCallKind::ResultUnwrapErr: return genUnwrap(c, 1, "res_unw_err", "unwrap_err called on Ok");
    case HirCallKind::OptionUnwrap: return genUnwrap(c, 1, "opt_unw", "unwrap called on None");
    case HirCallKind::ResultUnwrapOr: return genUnwrapOr(c, 0, "res_unw_or");
    case HirCallKind::OptionUnwrapOr: return genUnwrapOr(c, 1, "opt_unw_or");
    // Naming these kinds instead of using a default lets a compiler that warns about unhandled
    // enumerators point here when a kind is added.
    case HirCallKind::User:
    case HirCallKind::ModuleCall:
    case HirCallKind::Runtime:
    case HirCallKind::Print:
    case HirCallKind::ActorCall:
    case HirCallKind::TaskWait:
    case HirCallKind::TaskCancel:
    case HirCallKind::Async:
    case HirCallKind::ChannelSend:
    case HirCallKind::ChannelReceive:
    case HirCallKind::Sync:
    case HirCallKind::Indirect:
    case HirCallKind::Reserved10: break; // genHirCall's own
    }
    return "0";
}

} // namespace zelk
