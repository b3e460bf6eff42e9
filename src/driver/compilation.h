// The front half of one compilation, shared by the single-file pipeline and
// the project builder: the owned Program, loader and Semantic, and the
// stages that load, analyse and optimise a source into them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "syntax/ast.h"
#include "syntax/loader.h"
#include "support/node_arena.h"
#include "semantic/semantic.h"

namespace zelk {

// What one compilation builds, stage by stage; its caller owns all of it,
// and no two compilations share any part. Its nodes come from its arena.
struct Compilation {
    NodeArena arena; // first: outlives every node below
    Program program;
    ImportLoader loader;
    std::unique_ptr<Semantic> sem; // built over the loaded program
};

// A fresh compilation that lives until the process ends, for a process that
// compiles once and exits. Safe to call from several threads at once.
Compilation& keptCompilation();
// Frees every kept compilation: room to report running out of memory.
void releaseKeptCompilations();

// Whether there is a source to load: a regular file that opens, perhaps
// empty (an empty program). The loader reads it, once; a huge file is thus
// refused before any of it is read.
bool sourceReadable(const std::string& path);

// Loads `path` and everything it imports into the compilation's program.
void loadProgram(const std::string& path, const std::vector<std::string>& searchDirs, Compilation& c);

// Checks, annotates and lowers the program, then optimises its HIR (for a
// debug build keeping every declared local); warnings go to standard error
// at once.
void analyseProgram(const std::string& path, Compilation& c, bool debug);

// The program has a top-level function "Main".
bool hasEntryPoint(const Program& program);

} // namespace zelk
