// The import loader over small temporary file trees: where imports point,
// the order in which files and declarations join the program, and every
// loader error with its exact text.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/compile_error.h"
#include "syntax/loader.h"
#include "temp_tree.h"

namespace zelk {
namespace {

// "{R}" in a text stands for the tree's root directory.
std::string expand(const TempTree& t, std::string text) {
    // Searches from the start after each replacement, so it ends only because the root path itself
    // does not contain "{R}".
    for (size_t at; (at = text.find("{R}")) != std::string::npos;) text.replace(at, 3, t.root);
    return text;
}

// The slash is part of the prefix, so a sibling directory whose name merely begins like the root
// is not cut. Anything outside the tree, such as "<std:std.io>", comes back unchanged.
std::string relative(const TempTree& t, const std::string& path) {
    return path.starts_with(t.root + "/") ? path.substr(t.root.size() + 1) : path;
}

using Files = std::map<std::string, std::string>; // relative path -> text

// Program and loader stay available after a failure as well, so a test can look at the state in
// which the load stopped.
struct Loaded {
    Program program;
    ImportLoader loader;
    std::string error; // the CompileError's text, "{R}" for the root; empty on success
};

// Adds files to whatever the tree already holds, so a test may call it again on one tree, or pass
// no files and load what it wrote itself. Use a fresh Loaded for each call, because search
// directories and results accumulate in it.
void loadTree(const TempTree& t, const Files& files, const std::string& root, Loaded& out,
              const std::vector<std::string>& searchDirs = {}) {
    for (const auto& [path, text] : files) t.write(path, text);
    // Set apart from the argument of load, because resolveImport looks in the root file's
    // directory and can also be called without load.
    out.loader.rootFile = t.path(root);
    for (const std::string& d : searchDirs) out.loader.searchDirs.push_back(expand(t, d));
    try {
        out.loader.load(t.path(root), out.program);
    } catch (const CompileError& e) {
        if (e.message.starts_with("dedez: ")) { // the loader's own errors have no place
            EXPECT_EQ(e.line, 0);
            EXPECT_EQ(e.column, 0);
        }
        out.error = e.message;
        // Temporary roots differ from run to run; putting "{R}" back gives texts that can be
        // compared exactly.
        for (size_t at; (at = out.error.find(t.root)) != std::string::npos;)
            out.error.replace(at, t.root.size(), "{R}");
    }
}

// Each declaration as "name module file".
std::vector<std::string> declSummary(const TempTree& t, const Program& p) {
    std::vector<std::string> out;
    for (const DeclPtr& d : p.decls) {
        // Only functions are cast and shown by name; another declaration shows the name of its
        // kind, since nodeCast to FunctionDecl would not fit it.
        std::string name = d->declKind() == DeclKind::Function
                               ? nodeCast<FunctionDecl>(d.get())->name
                               : declKindName(d->declKind());
        out.push_back(name + " " + d->moduleName + " " + relative(t, d->sourceFile));
    }
    return out;
}

// The work is on the text alone, and none of these paths needs to exist. In
// "/p/./src/../Main.zelk" the dot is dropped and .. takes src away, leaving "/p/Main.zelk". At the
// top of an absolute path .. vanishes, at the start of a relative one it stays, and a path that
// cancels out entirely becomes ".".
TEST(CanonicalPath, LexicalNormalForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"a//b/", "a/b/"},
        {"../x", "../x"},
        {"/p/./src/../Main.zelk", "/p/Main.zelk"}, // case is kept
        {"/../x.zelk", "/x.zelk"},
        {"a/b/..", "a/"},
        {"a/..", "."},
        {"./main.zelk", "main.zelk"},
        {"lib/x.zelk", "lib/x.zelk"},
        {"LIB/X.ZELK", "LIB/X.ZELK"},
        {"a\\..\\b", "a\\..\\b"}, // '\' is an ordinary byte here
        {"caf\xC3\xA9/\xFF/../x", "caf\xC3\xA9/x"},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(canonicalPath(path), key) << path;
}

// Only a leading slash counts; a drive letter or a backslash makes an ordinary relative name.
TEST(ImportLoader, AbsolutePaths) {
    EXPECT_TRUE(ImportLoader::isAbsPath("/usr/x.zelk"));
    EXPECT_FALSE(ImportLoader::isAbsPath("x.zelk"));
    EXPECT_FALSE(ImportLoader::isAbsPath("C:/x.zelk"));
    EXPECT_FALSE(ImportLoader::isAbsPath("\\x.zelk"));
    EXPECT_FALSE(ImportLoader::isAbsPath(""));
}

std::vector<std::string> moduleFileSummary(const TempTree& t, const Program& p) {
    std::vector<std::string> out;
    for (const ModuleFile& f : p.moduleFiles) out.push_back(f.module + " " + relative(t, f.file));
    return out;
}

TEST(ImportLoader, LoadOrderAndStamps) {
    TempTree t;
    Loaded l;
    // main imports a, then b, then std.io, and a imports c. Going down registers app, a, c; coming
    // back up finishes c, then a. When b asks for c it is already loaded, so b follows directly,
    // then std.io, and main is last.
    loadTree(t,
             {
                 {"main.zelk", "module app depends on c;\nimport a as aa;\nimport b;\n"
                               "import std.io as io;\nint fm() { return 0; }\n"},
                 {"a.zelk", "module a;\nimport c;\nint fa() { return 1; }\n"},
                 {"b.zelk", "module b depends on c;\nimport \"c.zelk\" as cc;\n"
                            "module b depends on a { int fb() { return 2; } }\n"},
                 {"c.zelk", "module c;\nint fc() { return 3; }\n"},
             },
             "main.zelk", l);
    // Fatal, because the checks below index and look up results that a failed load would not have
    // filled in.
    ASSERT_EQ(l.error, "");
    // Declarations: depth first, imports before importers, the root last.
    EXPECT_EQ(declSummary(t, l.program),
              (std::vector<std::string>{"fc c c.zelk", "fa a a.zelk", "fb b b.zelk",
                                        "fm app main.zelk"}));
    std::vector<std::string> order;
    for (const std::string& p : l.loader.loadOrder) order.push_back(relative(t, p));
    EXPECT_EQ(order, (std::vector<std::string>{"c.zelk", "a.zelk", "b.zelk", "<std:std.io>",
                                               "main.zelk"}));
    // Module files and entries: each file before its imports, first seen kept.
    EXPECT_EQ(moduleFileSummary(t, l.program),
              (std::vector<std::string>{"app main.zelk", "a a.zelk", "c c.zelk", "b b.zelk",
                                        "std.io <std>"}));
    std::vector<std::string> modules;
    // Taking element 0 is valid because the entries expected here come from modules with a depends
    // on clause; a and c have none and do not appear. For b the first clause, on c, is the one
    // kept, not the later one on a.
    for (const ModuleEntry& m : l.program.modules) modules.push_back(m.name + ":" + m.dependsOn[0]);
    EXPECT_EQ(modules, (std::vector<std::string>{"app:c", "b:c"}));
    // An alias is recorded once its import is loaded.
    std::vector<std::string> aliases;
    for (const ImportAlias& a : l.program.importAliases) aliases.push_back(a.alias + "=" + a.module);
    // cc comes before io because b, with its own import, is finished before main goes on to
    // std.io.
    EXPECT_EQ(aliases, (std::vector<std::string>{"aa=a", "cc=c", "io=std.io"}));
    // The map is keyed by canonical path, so a lookup must normalise its path first.
    EXPECT_EQ(l.loader.fileToModule.at(canonicalPath(t.path("b.zelk"))), "b");
    EXPECT_EQ(l.loader.fileToModule.at("<std:std.io>"), "std.io");
    // Four files and the standard module, which counts as loaded although it has no file.
    EXPECT_EQ(l.loader.loaded.size(), 5u);
    EXPECT_EQ(l.program.moduleName, ""); // the creator's value stays
}

// A root may leave out its module line: its declarations then belong to "main", which is also
// recorded in fileToModule, but no module file is listed. An imported file without the line is an
// error, as the Errors table shows.
TEST(ImportLoader, RootWithoutModuleIsMain) {
    TempTree t;
    Loaded l;
    loadTree(t, {{"main.zelk", "int Main() { return 0; }\n"}}, "main.zelk", l);
    ASSERT_EQ(l.error, "");
    EXPECT_TRUE(l.program.moduleFiles.empty());
    EXPECT_EQ(declSummary(t, l.program), (std::vector<std::string>{"Main main main.zelk"}));
    EXPECT_EQ(l.loader.fileToModule.at(canonicalPath(t.path("main.zelk"))), "main");
}

// "lib/../lib/./x.zelk" and the "../lib/x.zelk" written in sub both reduce to lib/x.zelk, so fx
// must appear once despite three imports. The second import still has to record its alias, though
// there is nothing left to load.
TEST(ImportLoader, OneFileByTwoPaths) {
    TempTree t;
    Loaded l;
    loadTree(t,
             {
                 {"main.zelk", "import \"lib/x.zelk\";\nimport \"lib/../lib/./x.zelk\" as again;\n"
                               "import \"sub/y.zelk\";\n"},
                 {"lib/x.zelk", "module x;\nint fx() { return 1; }\n"},
                 {"sub/y.zelk", "module y;\nimport \"../lib/x.zelk\";\n"},
             },
             "main.zelk", l);
    ASSERT_EQ(l.error, "");
    EXPECT_EQ(declSummary(t, l.program), (std::vector<std::string>{"fx x lib/x.zelk"}));
    EXPECT_EQ(moduleFileSummary(t, l.program),
              (std::vector<std::string>{"x lib/x.zelk", "y sub/y.zelk"}));
    // Fatal because the next line reads element 0.
    ASSERT_EQ(l.program.importAliases.size(), 1u);
    EXPECT_EQ(l.program.importAliases[0].module, "x");
}

// Here mine.zelk claims the name std.io first, and the later standard import adds no second entry.
// The opposite order is an error, covered in the table below.
TEST(ImportLoader, StandardModules) {
    TempTree t;
    Loaded first; // a user module std.io loaded first keeps its entry
    loadTree(t,
             {
                 {"main.zelk", "import \"mine.zelk\";\nimport std.io;\nimport std;\n"},
                 {"mine.zelk", "module std.io;\nint own() { return 1; }\n"},
             },
             "main.zelk", first);
    ASSERT_EQ(first.error, "");
    EXPECT_EQ(moduleFileSummary(t, first.program),
              (std::vector<std::string>{"std.io mine.zelk", "std <std>"}));
    EXPECT_EQ(declSummary(t, first.program), (std::vector<std::string>{"own std.io mine.zelk"}));
}

// searchDirs has a default, so a row that needs none simply ends after the error text.
struct ErrorCase {
    const char* what;
    Files files; // the root is main.zelk
    const char* error;
    std::vector<std::string> searchDirs = {};
};

TEST(ImportLoader, Errors) {
    // A missing import lists its directories in the order searched, each once: the importer's own,
    // the root's, then the search directories. With {R}/extra, {R}, {R}/p, {R}/extra given and an
    // importer in p/a, that makes p/a, {R}, extra, p. Paths appear as they were joined, not
    // normalised, hence '{R}/./main.zelk' in a cycle.
    const ErrorCase cases[] = {
        {"two files import each other",
         {{"main.zelk", "import a;"}, {"a.zelk", "module a; import b;"},
          {"b.zelk", "module b; import a;"}},
         "dedez: cyclic import involving '{R}/a.zelk'"},
        {"the root imported again",
         {{"main.zelk", "import \"a.zelk\";"}, {"a.zelk", "module a; import \"./main.zelk\";"}},
         "dedez: cyclic import involving '{R}/./main.zelk'"},
        {"a file importing itself",
         {{"main.zelk", "import a;"}, {"a.zelk", "module a; import \"a.zelk\";"}},
         "dedez: cyclic import involving '{R}/a.zelk'"},
        {"a missing module lists the searched directories",
         {{"main.zelk", "import \"p/a/x.zelk\";"}, {"p/a/x.zelk", "module x; import util;"}},
         "dedez: module 'util' not found (searched in '{R}/p/a' '{R}' '{R}/extra' '{R}/p')",
         {"{R}/extra", "{R}", "{R}/p", "{R}/extra"}},
        {"a dotted module",
         {{"main.zelk", "import net.http;"}},
         "dedez: module 'net.http' not found (searched in '{R}')"},
        {"a missing file",
         {{"main.zelk", "import \"nope.zelk\";"}},
         "dedez: import file not found: 'nope.zelk' (searched in '{R}')"},
        {"a directory is no file",
         {{"main.zelk", "import \"sub\";"}, {"sub/x.zelk", "module x;"}},
         "dedez: import file not found: 'sub' (searched in '{R}')"},
        {"an empty module file declares no module",
         {{"main.zelk", "import e;"}, {"e.zelk", ""}},
         "dedez: imported file '{R}/e.zelk' does not declare `module Name;`"},
        {"an imported file without a module",
         {{"main.zelk", "import a;"}, {"a.zelk", "int f() { return 1; }"}},
         "dedez: imported file '{R}/a.zelk' does not declare `module Name;`"},
        {"one module in two files",
         {{"main.zelk", "import a; import b;"}, {"a.zelk", "module m;"}, {"b.zelk", "module m;"}},
         "dedez: module 'm' declared in two files ('{R}/a.zelk' and '{R}/b.zelk')"},
        {"a user file after the standard module",
         {{"main.zelk", "import std.io; import \"mine.zelk\";"}, {"mine.zelk", "module std.io;"}},
         "dedez: module 'std.io' declared in two files ('<std>' and '{R}/mine.zelk')"},
        {"a package entry climbing out",
         {{"main.zelk", "import json;"},
          {"pkgs/json/zelk.pkg.toml", "name = \"json\"\nentry = \"../../main.zelk\"\n"}},
         "dedez: package 'json': entry '../../main.zelk' lies outside the package directory "
         "'{R}/pkgs/json'",
         {"{R}/pkgs/json"}},
        {"an absolute package entry",
         {{"main.zelk", "import json;"},
          {"pkgs/json/package.zkpkg", R"({"name": "json", "entry": "/etc/passwd"})"}},
         "dedez: package 'json': entry '/etc/passwd' lies outside the package directory "
         "'{R}/pkgs/json'",
         {"{R}/pkgs/json"}},
        {"a syntax error in an imported file keeps its own place",
         {{"main.zelk", "import a;"}, {"a.zelk", "module a;\nimport a.b\nx"}},
         "{R}/a.zelk:3:2: syntax error: expected ';' depois do import (found 'x')"},
    };
    for (const ErrorCase& c : cases) {
        // A new tree for each row, so that a file left by one cannot satisfy an import that should
        // fail in the next.
        TempTree t;
        Loaded l;
        loadTree(t, c.files, "main.zelk", l, c.searchDirs);
        // Not fatal, so one wrong text does not hide the rows after it.
        EXPECT_EQ(l.error, c.error) << c.what;
    }
}

// After a failed load the loader names the file whose import failed, so
// that a tool can tell an error of the root from one of a file it imports.
TEST(ImportLoader, AFailedImportNamesItsImporter) {
    // The answer is the file that holds the import, not the one it leads to: when a.zelk has a
    // syntax error or lacks its module line, main.zelk is named. In the cycle it is b.zelk, whose
    // import of a closes the ring.
    const std::pair<Files, const char*> cases[] = {
        {{{"main.zelk", "import \"p/x.zelk\";"}, {"p/x.zelk", "module x; import util;"}}, "p/x.zelk"},
        {{{"main.zelk", "import a;"}, {"a.zelk", "module a; import b;"}, {"b.zelk", "module b; import a;"}},
         "b.zelk"},
        {{{"main.zelk", "import a;"}, {"a.zelk", "int f() { return 1; }"}}, "main.zelk"},
        {{{"main.zelk", "import a;"}, {"a.zelk", "module a;\nint f( {"}}, "main.zelk"},
        {{}, ""}, // the root itself cannot be read
    };
    for (const auto& [files, importer] : cases) {
        TempTree t;
        Loaded l;
        loadTree(t, files, "main.zelk", l);
        EXPECT_FALSE(l.error.empty());
        // With an unreadable root there is no importer, and relative passes the empty path through
        // as it is.
        EXPECT_EQ(relative(t, l.loader.importer), importer) << l.error;
    }
}

// A missing root cannot be read, nor can a directory or a device; an
// empty one is an empty program.
TEST(ImportLoader, MissingOrEmptyRoot) {
    TempTree t;
    Loaded missing;
    loadTree(t, {}, "main.zelk", missing);
    EXPECT_EQ(missing.error, "dedez: could not read file '{R}/main.zelk'");
    Loaded directory;
    // The directory carries the source extension, so the refusal cannot rest on the name.
    t.mkdir("dir.zelk");
    loadTree(t, {}, "dir.zelk", directory);
    EXPECT_EQ(directory.error, "dedez: could not read file '{R}/dir.zelk'");
    Loaded device;
    // Done by hand, because loadTree would place the name below the temporary root.
    device.loader.rootFile = "/dev/null";
    try {
        device.loader.load("/dev/null", device.program);
        ADD_FAILURE() << "/dev/null loaded";
    } catch (const CompileError& e) {
        EXPECT_EQ(e.message, "dedez: could not read file '/dev/null'");
    }
    Loaded empty;
    loadTree(t, {{"empty.zelk", ""}}, "empty.zelk", empty);
    // An empty error text means success; together with the empty declaration list it tells an
    // empty file from one that could not be read.
    EXPECT_EQ(empty.error, "");
    EXPECT_TRUE(empty.program.decls.empty());
}

// A huge file whose first byte is wrong is refused without being read: the
// process never holds it (1.2 GB of holes, no disk written).
TEST(ImportLoader, HugeFileRefusedAtItsFirstByte) {
    TempTree t;
    const std::string path = t.path("huge.zelk");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Lengthens the file without writing data. The gap reads back as zero bytes, so the first byte
    // is already a NUL, which the lexer refuses.
    ASSERT_EQ(ftruncate(fileno(f), off_t(1200) << 20), 0);
    std::fclose(f);
    Loaded huge;
    // No files are passed, or loadTree would write over the one just made.
    loadTree(t, {}, "huge.zelk", huge);
    // The NUL is appended as a character, because inside the literal it would end the string
    // early.
    EXPECT_EQ(huge.error, std::string("{R}/huge.zelk:1:1: erro: caractere inesperado '") + '\0' + "'");
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    // On Linux ru_maxrss is in KiB and is the peak of the whole process, earlier tests included.
    // The limit of 600 MiB leaves room for them and is still half of the 1200 MiB that holding the
    // file would take.
    EXPECT_LT(use.ru_maxrss, 600 * 1024) << "KiB at the peak";
}

TEST(ImportLoader, SourceProviderTextWins) {
    TempTree t;
    t.write("main.zelk", "import a;\n");
    // If this text were used, the load would throw, so the test cannot pass by reading the disk.
    t.write("a.zelk", "this file on disk does not parse");
    Loaded l;
    l.loader.rootFile = t.path("main.zelk");
    l.loader.sourceProvider = [&](const std::string& path) -> std::optional<std::string> {
        // Compares the plain string, so it relies on the loader asking for the file under exactly
        // this spelling.
        if (path == t.path("a.zelk")) return std::string("module a;\nint edited() { return 1; }\n");
        return std::nullopt; // main.zelk comes from the disk
    };
    // Called without a try, so a CompileError fails the test directly.
    l.loader.load(t.path("main.zelk"), l.program);
    EXPECT_EQ(declSummary(t, l.program), (std::vector<std::string>{"edited a a.zelk"}));

    // An empty editor buffer is an empty file, not an unreadable one.
    Loaded empty;
    empty.loader.rootFile = t.path("main.zelk");
    // Returns a string for whatever path is asked, which becomes an optional that holds an empty
    // text. That differs from nullopt, which sends the loader to the disk, where main.zelk still
    // imports a.
    empty.loader.sourceProvider = [](const std::string&) { return std::string(); };
    empty.loader.load(t.path("main.zelk"), empty.program);
    EXPECT_TRUE(empty.program.decls.empty());
}

// A text the provider holds is the file, whether or not the disk has it:
// dotted modules, nested ones, string imports and a package's entry.
TEST(ImportLoader, ProviderTextsCountAsFiles) {
    TempTree t;
    t.write("main.zelk", "import beta;\nimport A.B;\nimport \"sub/c.zelk\";\nimport pk;\n");
    // Only the manifest is on disk. It names no entry, so the package leads to lib.zelk, which
    // exists just in the provider.
    t.write("pk/zelk.pkg.toml", "name = \"pk\"\n");
    const std::map<std::string, std::string> buffers = {
        {"beta.zelk", "module beta;\nint fromBeta() { return 1; }\n"},
        {"A/B.zelk", "module A.B;\nint fromAB() { return 2; }\n"},
        {"sub/c.zelk", "module c;\nint fromC() { return 3; }\n"},
        {"pk/lib.zelk", "module pk;\nint fromPk() { return 4; }\n"},
    };
    Loaded l;
    l.loader.rootFile = t.path("main.zelk");
    l.loader.searchDirs = {t.path("pk")};
    l.loader.sourceProvider = [&](const std::string& path) -> std::optional<std::string> {
        // Both sides are normalised, so a buffer is found even if the loader asks with dots or
        // doubled slashes in the path.
        for (const auto& [name, text] : buffers)
            if (canonicalPath(path) == canonicalPath(t.path(name))) return text;
        return std::nullopt;
    };
    l.loader.load(t.path("main.zelk"), l.program);
    EXPECT_EQ(declSummary(t, l.program), (std::vector<std::string>{"fromBeta beta beta.zelk", "fromAB A.B A/B.zelk",
                                                                   "fromC c sub/c.zelk", "fromPk pk pk/lib.zelk"}));

    // Without the provider the disk alone decides.
    Loaded disk;
    // The same tree with neither provider nor search directories: main.zelk is read from disk, and
    // its first import, beta, already fails.
    loadTree(t, {}, "main.zelk", disk);
    EXPECT_EQ(disk.error, "dedez: module 'beta' not found (searched in '{R}')");
}

// Where `import` leads in a tree: the first hit of the file names in each
// directory, then a package in that directory.
struct ResolveCase {
    // Printed with a mismatch, as the compared paths alone would not say which rule broke.
    const char* what;
    Files files;
    const char* import; // the text after "import "
    const char* target;   // relative to the root, or the error
    const char* importer; // the file holding the import
    std::vector<std::string> searchDirs = {};
};

// Calls resolveImport directly and loads nothing. So the files may be empty, and an importer such
// as sub/m.zelk need not exist, since only its directory matters.
TEST(ImportLoader, ResolvesImports) {
    // Directories are tried in the order importer, root, search list, and a search directory that
    // does not exist is passed over. With none, two, one in the list, util comes from two. Within
    // a directory A.B.zelk goes before A/B.zelk, and both before a package. A package whose
    // manifest names another module or cannot be read is skipped, and the search moves on.
    const ResolveCase cases[] = {
        {"a dotted file name before a nested one",
         {{"A.B.zelk", ""}, {"A/B.zelk", ""}}, "A.B", "A.B.zelk", "main.zelk"},
        {"a nested file", {{"A/B.zelk", ""}}, "A.B", "A/B.zelk", "main.zelk"},
        {"a path relative to the importer", {{"sub/lib/x.zelk", ""}}, "\"lib/x.zelk\"",
         "sub/lib/x.zelk", "sub/m.zelk"},
        {"an absolute path", {{"abs/x.zelk", ""}}, "\"{R}/abs/x.zelk\"", "abs/x.zelk",
         "sub/m.zelk"},
        {"the importer's directory first",
         {{"sub/util.zelk", ""}, {"util.zelk", ""}}, "util", "sub/util.zelk", "sub/m.zelk"},
        {"then the root's directory", {{"util.zelk", ""}}, "util", "util.zelk", "sub/m.zelk"},
        {"then the search directories",
         {{"one/util.zelk", ""}, {"two/util.zelk", ""}}, "util", "two/util.zelk", "main.zelk",
         {"{R}/none", "{R}/two", "{R}/one"}},
        {"a package without entry gives its lib.zelk",
         {{"pk/zelk.pkg.toml", "name = \"json\""}, {"pk/lib.zelk", ""}}, "json", "pk/lib.zelk",
         "main.zelk", {"{R}/pk"}},
        {"a package entry",
         {{"pk/package.zkpkg", R"({"name": "json", "entry": "src/j.zelk"})"},
          {"pk/src/j.zelk", ""}, {"pk/lib.zelk", ""}},
         "json", "pk/src/j.zelk", "main.zelk", {"{R}/pk"}},
        {"a missing entry falls back to lib.zelk",
         {{"pk/zelk.pkg.toml", "name = \"json\"\nentry = \"gone.zelk\""}, {"pk/lib.zelk", ""}},
         "json", "pk/lib.zelk", "main.zelk", {"{R}/pk"}},
        {"a package of another name does not match",
         {{"pk/zelk.pkg.toml", "name = \"other\""}, {"pk/lib.zelk", ""},
          {"more/json.zelk", ""}},
         "json", "more/json.zelk", "main.zelk", {"{R}/pk", "{R}/more"}},
        {"an unreadable manifest does not match",
         {{"pk/package.zkpkg", "{"}, {"pk/lib.zelk", ""}, {"more/json.zelk", ""}},
         "json", "more/json.zelk", "main.zelk", {"{R}/pk", "{R}/more"}},
        {"a plain file hides a package",
         {{"pk/zelk.pkg.toml", "name = \"json\""}, {"pk/lib.zelk", ""}, {"pk/json.zelk", ""}},
         "json", "pk/json.zelk", "main.zelk", {"{R}/pk"}},
        {"standard modules", {}, "std.io", "<std:std.io>", "main.zelk"},
        {"std alone", {}, "std", "<std:std>", "main.zelk"},
    };
    for (const ResolveCase& c : cases) {
        TempTree t;
        for (const auto& [path, text] : c.files) t.write(path, text);
        ImportLoader loader;
        // No load runs here to prepare the loader, and without the root file its directory could
        // not be searched.
        loader.rootFile = t.path("main.zelk");
        for (const std::string& d : c.searchDirs) loader.searchDirs.push_back(expand(t, d));
        ImportDecl decl;
        std::string spec = expand(t, c.import);
        // A leading quote marks a path import. Dropping the first and last character turns
        // "lib/x.zelk" in quotes, 12 characters, into the bare 10.
        if (spec.starts_with("\"")) {
            decl.isPath = true;
            decl.path = spec.substr(1, spec.size() - 2);
        } else {
            decl.module = spec;
        }
        std::string importer = t.path(c.importer);
        std::string got;
        try {
            got = relative(t, loader.resolveImport(decl, importer));
        } catch (const CompileError& e) {
            // Storing the message as the result lets a row expect an error, and an unexpected one
            // shows its text in the comparison.
            got = e.message;
        }
        EXPECT_EQ(got, c.target) << c.what;
    }
}

TEST(ImportLoader, LongImportChain) {
    TempTree t;
    const int n = 3000; // far deeper than any real program; must not recurse
    for (int i = 0; i < n; ++i) {
        // The last file imports nothing, which ends the chain; otherwise m2999 would ask for an
        // m3000 that is not there.
        std::string next = i + 1 < n ? "import m" + std::to_string(i + 1) + ";\n" : "";
        t.write("m" + std::to_string(i) + ".zelk",
                "module m" + std::to_string(i) + ";\n" + next + "int f" + std::to_string(i) +
                    "() { return 0; }\n");
    }
    Loaded l;
    loadTree(t, {{"main.zelk", "import m0;\n"}}, "main.zelk", l);
    ASSERT_EQ(l.error, "");
    // One function per module and none in main.zelk, hence exactly n. Fatal, because front needs
    // at least one element.
    ASSERT_EQ(l.program.decls.size(), static_cast<size_t>(n));
    // Imports join before their importers, so the deepest file comes first: f2999.
    EXPECT_EQ(nodeCast<FunctionDecl>(l.program.decls.front().get())->name, "f" + std::to_string(n - 1));
}

} // namespace
} // namespace zelk
