// Debug instrumentation of the x64 generator: the records of functions,
// variables and globals that a debug build keeps, and the hooks called at
// function entry, at every new source line and at function exit. The hooks
// and the metadata table are not written yet: a debug build is refused
// before generation, and the module carries the zero zelk_dbg_meta record.
#include "codegen/codegen.h"

namespace zelk {

void Codegen::dbgStartFunction(FunctionDecl* decl) {
    DbgFnMeta m;
    m.decl = decl;
    m.file = decl->sourceFile.empty() ? sourcePath : decl->sourceFile;
    dbgFunctions.push_back(std::move(m));
    dbgCurrentIndex = static_cast<int>(dbgFunctions.size()) - 1;
    lastMarkedLine = -1;
}

void Codegen::dbgEndFunction() { dbgCurrentIndex = -1; }

void Codegen::dbgAddLocal(const std::string& name, const Type& type, int slot, bool isRef, bool isThis,
                          bool isArray) {
    if (dbgCurrentIndex < 0) return;
    dbgFunctions[dbgCurrentIndex].locals.push_back({name, type, slot, isRef, isThis, isArray});
}

void Codegen::dbgAddGlobal(const std::string& name, const Type& type, const std::string& label) {
    dbgGlobals.push_back({name, type, label});
}

void Codegen::emitDebugPrologue() {}
void Codegen::emitDebugEpilogue() {}

void Codegen::emitDebugTrap(int line) {
    if (dbgCurrentIndex >= 0) dbgFunctions[dbgCurrentIndex].traps.push_back(line);
}

} // namespace zelk
