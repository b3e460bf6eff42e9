// The import loader: reads a root source file, lexes and parses it, follows
// its imports depth first (files, dotted modules, built-in standard modules,
// package directories) and gathers every file's declarations into one
// Program, imports before importers. Stops at the first CompileError.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "syntax/ast.h"

namespace zelk {

// The identity of a source file: the path in lexical normal form ("." and
// "x/.." elements dropped, separator runs joined). Case and symbolic links
// are left alone, and the key is never used to open a file.
std::string canonicalPath(const std::string& path);

class ImportLoader {
public:
    // Loads `path` (which must equal `rootFile`) and everything it imports
    // into `program`. On a CompileError the program is incomplete.
    void load(const std::string& path, Program& program);

    // Where an import points: an existing file, or "<std:name>" for a
    // standard module. Throws CompileError when it points nowhere.
    std::string resolveImport(const ImportDecl& decl, const std::string& importerPath) const;

    static bool isAbsPath(const std::string& path);

    std::string rootFile;
    // Texts that stand for files (an editor's open buffers): when set, it is
    // asked first, both whether a file exists and for its text; a path it
    // does not answer for is read from the disk.
    std::function<std::optional<std::string>(const std::string&)> sourceProvider;
    // Declarations that stand for a file's own (a language server's
    // stand-in for a module that does not compile): asked before the text
    // is parsed; a program it gives is the file's, and the text is not read.
    std::function<std::unique_ptr<Program>(const std::string&)> programProvider;
    std::vector<std::string> searchDirs; // after the importer's and the root's
    std::set<std::string> loaded;        // canonical keys of finished files
    std::vector<std::string> loadOrder;  // paths as finished: imports first
    std::map<std::string, std::string> fileToModule; // canonical key -> module
    // The file whose import is being followed; after a failed load, the one
    // whose import failed (empty when the root itself did).
    std::string importer;

private:
    struct Frame;
    struct State;

    bool enterFile(const std::string& path, State& st);
    void followNextDecl(State& st);
    void finishImport(State& st);
    void finishFile(State& st);
    std::unique_ptr<Program> parseFile(const std::string& path) const;
    bool sourceExists(const std::string& path) const;
    std::vector<std::string> moduleDirs(const std::string& importerPath) const;
    std::optional<std::string> findModuleIn(const std::string& dir,
                                            const std::string& module) const;
};

} // namespace zelk
