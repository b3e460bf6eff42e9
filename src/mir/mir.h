// The MIR: a three-address picture of the optimised HIR (functions,
// labelled blocks, flat instructions with text operands) for the
// `--dump-mir` and `--ssa` dumps only. Holds the model, the lowering from
// HIR, the SSA construction and the printer's interface.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/types.h"

namespace zelk {

struct HirProgram;

enum class MirOp : int32_t {
#define ZELK_MIR_OP(name, value) name = value,
#include "mir/mir_ops.def"
};

const char* mirOpName(MirOp op); // "Const", ...; "?" outside the list

// One instruction; only the fields its kind uses are set. `Store` keeps the
// variable's bare name in `a` and the value in `dst`; `Ret` and `CondBr`
// keep their operand in `dst`; a `Phi` names its variable in `b`.
struct MirInst {
    MirOp op = MirOp::Opaque;
    std::string dst;
    std::string a;
    std::string b;
    std::string text; // operator, callee, literal text or description
    int64_t imm = 0;
    std::vector<std::string> args; // call arguments or phi operands
};

struct MirBlock {
    std::string label;
    std::vector<MirInst> insts;
};

struct MirFunction {
    std::string name;
    Type returnType;
    bool hasReturnType = false;
    std::vector<std::pair<std::string, Type>> params;
    bool isMethod = false;
    std::string className;
    std::vector<MirBlock> blocks; // the first is the entry, "b0"
};

struct MirProgram {
    std::vector<MirFunction> functions;
};

// The dump text of a whole program.
std::string mirToString(const MirProgram& program);

// Lowers every HIR function with a body; never fails.
MirProgram loweringToMir(const HirProgram& hir);

// A copy of the program in SSA form; the input is left as it is.
MirProgram mirToSSA(const MirProgram& program);

// The `--dump-mir` text of an optimised HIR program, in SSA form with
// `ssa` (`--ssa`); the driver writes it followed by one line feed.
std::string mirDump(const HirProgram& hir, bool ssa);

// The control-flow analysis of one function, by block index.
struct SsaBuilder {
    int32_t blockCount = 0;
    std::vector<std::vector<int32_t>> preds;
    std::vector<std::vector<int32_t>> succs;
    std::vector<int32_t> idom;                   // -1: unreachable; idom[0] == 0
    std::vector<std::vector<int32_t>> domChildren; // ascending
    std::vector<std::vector<int32_t>> frontier;    // in order of discovery

    void buildCFG(const MirFunction& f);
    void dominators();
    void frontiers();
    // Places the phi instructions and renames `f` in place.
    void run(MirFunction& f);
};

} // namespace zelk
