// The places where the runtime keeps a value in one 64-bit word, and the
// refusal of a value that does not fit one there.
#include "semantic/semantic.h"
#include "semantic/written_names.h"

namespace zelk {

// Every place a value can go, and how an integer wider than the 64-bit word
// (int<128>, u64<128>, int<256>, ...) fares there.
//
// Whole: locals; parameters by value, ref, out and in; returns; globals and
// their constant initialisers; threadlocal globals (a slot of the value's
// size); fields of classes and structs, and struct copies; properties;
// fixed arrays, local and global, literals included; arithmetic with every
// overflow policy; comparisons, match arms, ranges and switch; casts to and
// from floats and between integer widths; printing, string conversion and
// concatenation; task results and the results of async functions and
// methods; arguments of async calls (a slot of the value's size in the
// argument block); channels; captures of lambdas, spawned blocks and
// parallel branches (a slot of the value's size in the environment);
// lambda parameters and results; thrown values; calls under `lock` and
// actor calls. A value that must cross a runtime word (a task result, a
// channel item, a thrown value) crosses it as the address of a block that
// holds it whole.
//
// Refused here, where the runtime's cells, containers and helpers have one
// word per value: list elements, map keys and values, tuple elements,
// option and result payloads, enum variant payloads, atomic variables and
// fields (no lock-free update wider than the word on every target), and
// arguments of the built-in function table.
void Semantic::requireWordSlot(WordSlot slot, const Type& t, int line, const std::string& name) {
    const bool wide = (t.kind == TypeKind::Int || t.kind == TypeKind::UInt) && t.bits > 64;
    switch (slot) {
    case WordSlot::ListElement:
        if (typeSize(t) != 8)
            error(line, "elemento de 'list' deve ocupar 8 bytes (use classe, string, list "
                        "aninhada ou primitivo)");
        return;
    case WordSlot::MapEntry:
        if (typeSize(t) != 8) error(line, "chave e valor de 'map' devem ocupar 8 bytes");
        return;
    case WordSlot::TupleElement:
        if (t.kind == TypeKind::Tuple || t.kind == TypeKind::Array || typeSize(t) != 8)
            error(line, "elemento de tupla deve ser escalar/ponteiro de 8 bytes (arrays e "
                        "tuplas aninhadas não são suportados no v0.43)");
        return;
    case WordSlot::Payload:
        if (t.kind == TypeKind::Array || typeSize(t) != 8)
            error(line, "payload de Option/Result deve ocupar 8 bytes; '" + typeName(t, this) +
                            "' não cabe (use list, classe ou tupla)");
        return;
    case WordSlot::EnumPayload:
        if (wide)
            error(line, "payload de variante deve ocupar 8 bytes; '" + typeName(t, this) + "' não cabe (use classe)");
        return;
    case WordSlot::Atomic:
        if (wide)
            error(line, "'atomic' vale para inteiros de até 64 bits; '" + typeName(t, this) +
                            "' não cabe (proteja-o com lock)");
        return;
    case WordSlot::BuiltinArgument:
        if (wide)
            error(line, "biblioteca padrão: '" + name + "' recebe inteiros de até 64 bits; '" + typeName(t, this) +
                            "' não cabe");
        return;
    }
}

} // namespace zelk
