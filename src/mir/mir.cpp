// The MIR dump: takes a MirProgram and gives its text, one header, labelled
// blocks and one instruction per line per function. Operands are copied
// byte for byte; the phi sign is UTF-8.
#include "mir/mir.h"

namespace zelk {

// Expands the same list that declares the enum, so an entry added there gets its case here too;
// the last return catches an integer cast to MirOp that matches no entry.
const char* mirOpName(MirOp op) {
    switch (op) {
#define ZELK_MIR_OP(name, value) case MirOp::name: return #name;
#include "mir/mir_ops.def"
    }
    return "?";
}

namespace {

void joined(std::string& out, const std::vector<std::string>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i];
    }
}

// Appends the bare instruction; mirToString adds the indentation and the line feed. The switch has
// to follow the field use of each kind as the lowering fills it in.
void instText(std::string& out, const MirInst& in) {
    switch (in.op) {
    case MirOp::Const: out += in.dst + " = " + std::to_string(in.imm); return;
    case MirOp::FloatConst: out += in.dst + " = f:" + in.text; return;
    case MirOp::StringConst: out += in.dst + " = s:" + in.text; return;
    case MirOp::Copy: out += in.dst + " = " + in.a; return;
    case MirOp::Binary:
    case MirOp::Compare: out += in.dst + " = " + in.a + " " + in.text + " " + in.b; return;
    case MirOp::Unary: out += in.dst + " = " + in.text + in.a; return;
    case MirOp::Call:
        // A call without a result has an empty `dst` and prints as "call f(1)", not "%t0 = call
        // f(1)".
        if (!in.dst.empty()) out += in.dst + " = ";
        out += "call " + in.text + "(";
        joined(out, in.args);
        out += ")";
        return;
    // The sides are swapped against the other kinds: `a` "x" and `dst` "%t1" give "x = %t1".
    case MirOp::Store: out += in.a + " = " + in.dst; return;
    case MirOp::Ret:
        out += "ret";
        if (!in.dst.empty()) out += " " + in.dst;
        return;
    case MirOp::Br: out += "br " + in.a; return;
    case MirOp::CondBr: out += "br " + in.dst + " ? " + in.a + " : " + in.b; return;
    case MirOp::Phi:
        // The second hex escape ends at the parenthesis; a hex digit put right after it would be
        // read as part of the escape.
        out += in.dst + " = \xCF\x86(";
        joined(out, in.args);
        out += ")";
        return;
    case MirOp::Opaque: out += "opaque /* " + in.text + " */"; return;
    }
    out += "?";
}

} // namespace

std::string mirToString(const MirProgram& program) {
    std::string out;
    for (const MirFunction& f : program.functions) {
        out += "func " + f.name + "(";
        for (size_t i = 0; i < f.params.size(); ++i) {
            if (i) out += ", ";
            // Parameter names are stored bare; the sign makes them match the way the lowering
            // writes a read of a local.
            out += "%" + f.params[i].first;
        }
        out += ") {\n";
        for (const MirBlock& b : f.blocks) {
            out += "  " + b.label + ":\n";
            for (const MirInst& in : b.insts) {
                out += "    ";
                instText(out, in);
                out += "\n";
            }
        }
        out += "}\n";
    }
    return out;
}

std::string mirDump(const HirProgram& hir, bool ssa) {
    MirProgram mir = loweringToMir(hir);
    return mirToString(ssa ? mirToSSA(mir) : mir);
}

} // namespace zelk
