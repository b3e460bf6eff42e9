// The shared front half of a compilation: the process-long holder of the
// compilations' trees, and the load, analyse and optimise stages that every
// tool driving the compiler calls in this order.
#include "driver/compilation.h"

#include <cstdio>
#include <mutex>

#include "support/files.h"

namespace zelk {

// The trees of a compilation live until the process ends: freeing them
// node by node takes about as long as analysing them, and the process is
// about to return them all at once. The holder is never emptied, so the
// memory stays reachable rather than leaked. Project builds add to it from
// their task threads, hence the lock.
namespace {

std::mutex keptLock;

std::vector<std::unique_ptr<Compilation>>& kept() {
    static auto* all = new std::vector<std::unique_ptr<Compilation>>();
    return *all;
}

} // namespace

Compilation& keptCompilation() {
    auto fresh = std::make_unique<Compilation>();
    Compilation& c = *fresh;
    std::lock_guard<std::mutex> hold(keptLock);
    kept().push_back(std::move(fresh));
    return c;
}

void releaseKeptCompilations() {
    {
        std::lock_guard<std::mutex> hold(keptLock);
        kept().clear();
    }
    trimNodeArenas();
}

bool sourceReadable(const std::string& path) {
    if (fileSize(path) < 0) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

void loadProgram(const std::string& path, const std::vector<std::string>& searchDirs, Compilation& c) {
    ArenaScope nodes(c.arena);
    c.loader.rootFile = path;
    c.loader.searchDirs = searchDirs;
    c.loader.load(path, c.program);
}

void analyseProgram(const std::string& path, Compilation& c, bool debug) {
    ArenaScope nodes(c.arena);
    c.sem = std::make_unique<Semantic>(&c.program, path);
    c.sem->analyze();
    c.sem->optimizeHir(debug);
}

bool hasEntryPoint(const Program& program) {
    for (const DeclPtr& d : program.decls)
        if (d && d->declKind() == DeclKind::Function && static_cast<const FunctionDecl*>(d.get())->isEntryPoint)
            return true;
    return false;
}

} // namespace zelk
