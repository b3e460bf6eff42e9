// Package manifests as the module loader reads them: the TOML subset, the
// JSON form, and which file of a directory is read.
#include <gtest/gtest.h>

#include "pkg/manifest.h"
#include "pkg/toml.h"
#include "temp_tree.h"

namespace zelk {
namespace {

// Looks a key up in the root table and falls back to one shared empty PkgValue, so a test can read
// the kind of a missing key without checking for it first. The fallback is static because the
// function returns a reference, and a local would be gone by the time the caller reads it. A
// reference to a found value is good only while doc keeps that entry.
const PkgValue& rootValue(const PkgDocument& doc, const std::string& key) {
    static const PkgValue none;
    auto it = doc.root.find(key);
    return it == doc.root.end() ? none : it->second;
}

// Pins how lenient the value reader is. A number or word is taken from its leading characters and
// what follows is dropped: "12ab" gives 12, "1_000" gives 1 and "trueish" gives true. A repeated
// key keeps its last value, and a value missing on its own line is looked for on the next one.
TEST(PkgToml, ValuesByTheirFirstByte) {
    struct Case {
        const char* text;
        PkgValueKind kind;
        const char* string; // String: its text
        int64_t number;     // Int and Bool (0/1)
    };
    const Case cases[] = {
        {"v = \"a \\\"q\\\" \\\\ \\n\"", PkgValueKind::String, "a \"q\" \\ \\n", 0},
        {"v = \"multi\nline\" trailing", PkgValueKind::String, "multi\nline", 0},
        {"v = \"unclosed", PkgValueKind::String, "unclosed", 0},
        {"v = llvm # fast", PkgValueKind::String, "llvm", 0},
        {"v = llvm\r\n", PkgValueKind::String, "llvm\r", 0},
        {"v = 'quoted', x", PkgValueKind::String, "'quoted'", 0},
        {"v = trueish", PkgValueKind::Bool, "", 1},
        {"v = false", PkgValueKind::Bool, "", 0},
        {"v = 12ab", PkgValueKind::Int, "", 12},
        {"v = -42", PkgValueKind::Int, "", -42},
        {"v = 1_000", PkgValueKind::Int, "", 1},
        {"v = -x", PkgValueKind::Int, "", 0},
        {"v = 99999999999999999999999", PkgValueKind::Int, "", 0}, // wraps, no UB; value checked below
        {"v = 1.2.3", PkgValueKind::Float, "", 0},
        {"v = -.", PkgValueKind::Float, "", 0},
        {"v = 1e999999", PkgValueKind::Float, "", 0},
        {"v =", PkgValueKind::None, "", 0},
        {"v =\n  \"next line\"", PkgValueKind::String, "next line", 0},
        {"v = 1\nv = \"second\"", PkgValueKind::String, "second", 0},
    };
    for (const Case& c : cases) {
        // A fresh document for each row keeps the "v" of one row from standing in for a value the
        // next row failed to produce.
        PkgDocument doc;
        parsePkgToml(c.text, doc);
        const PkgValue& v = rootValue(doc, "v");
        EXPECT_EQ(v.kind, c.kind) << c.text;
        if (c.kind == PkgValueKind::String) {
            EXPECT_EQ(v.stringValue, c.string) << c.text;
        }
        if (c.kind == PkgValueKind::Bool) {
            EXPECT_EQ(v.boolValue, c.number != 0) << c.text;
        }
        // A zero in an Int row means that the kind alone is compared, as for "v = -x".
        if (c.kind == PkgValueKind::Int && c.number != 0) {
            EXPECT_EQ(v.intValue, c.number) << c.text;
        }
    }
    // Float rows in the table check the kind alone, so two values are checked here. Both 1.5 and
    // 1000 have exact binary forms, which is why plain equality works.
    PkgDocument doc;
    parsePkgToml("f = 1.5\ng = 1e3", doc);
    EXPECT_EQ(rootValue(doc, "f").floatValue, 1.5);
    EXPECT_EQ(rootValue(doc, "g").floatValue, 1000.0);
}

TEST(PkgToml, ArraysSectionsAndKeys) {
    PkgDocument doc;
    parsePkgToml("# comment\n"
                 "sources = [\n  \"a.zelk\", # first\n  \"\",\n  b.zelk , 3\n]\n"
                 "  spaced key\t= \"k\"\n"
                 "no equals sign here\n"
                 "[dependencies]\n"
                 "json = \"^1.0\"\n"
                 "[ package ]\n"
                 "name = \"hidden\"\n"
                 "[dependencies]\n"
                 "http = 2\n"
                 "[[x]]\n",
                 doc);
    EXPECT_EQ(rootValue(doc, "sources").kind, PkgValueKind::Array);
    // An empty quoted item is kept, the bare word loses the blank before its comma, and the number
    // 3 is stored as the text "3". The comma before the closing line break adds no further item
    // for the comment or the blanks.
    EXPECT_EQ(rootValue(doc, "sources").items,
              (std::vector<std::string>{"a.zelk", "", "b.zelk", "3"}));
    EXPECT_EQ(rootValue(doc, "spaced key").stringValue, "k");
    // The two entries are "sources" and "spaced key". The line without an equals sign adds
    // nothing, and keys below a header go to their section instead of the root.
    EXPECT_EQ(doc.root.size(), 2u);
    ASSERT_EQ(doc.sections.count("dependencies"), 1u);
    const PkgSection& deps = doc.sections.at("dependencies");
    // get() returns a null pointer for a missing key, so the fatal ASSERT has to come before the
    // dereference on the next line.
    ASSERT_NE(deps.get("json"), nullptr);
    EXPECT_EQ(deps.get("json")->stringValue, "^1.0");
    ASSERT_NE(deps.get("http"), nullptr); // a repeated header adds to one section
    EXPECT_EQ(deps.get("http")->intValue, 2);
    // "name" stands under [package], between the two [dependencies] headers, so finding it here
    // would mean that the reader had not switched sections.
    EXPECT_EQ(deps.get("name"), nullptr);
    ASSERT_EQ(doc.sections.count("package"), 1u);
    EXPECT_NE(doc.sections.at("package").get("name"), nullptr);
    // The section name is the text between the first '[' and the first ']', so "[[x]]" gives "[x".
    EXPECT_EQ(doc.sections.count("[x"), 1u);
}

TEST(PkgToml, UnreadableOrEmptyFile) {
    TempTree t;
    PkgDocument doc;
    std::string error;
    // An empty file is refused with the could-not-read message. ChoosesTheFile depends on this
    // case being a failure, since that is where the JSON manifest takes over.
    EXPECT_FALSE(loadPkgToml(t.write("empty.toml", ""), doc, error));
    EXPECT_EQ(error, "zelk: não foi possível ler '" + t.path("empty.toml") + "'");
    EXPECT_FALSE(loadPkgToml(t.path("missing.toml"), doc, error));
    EXPECT_TRUE(loadPkgToml(t.write("ok.toml", "name = \"x\""), doc, error));
    // The same doc went through two failed loads before this one, and its path must now be that of
    // the file that was read.
    EXPECT_EQ(doc.path, t.path("ok.toml"));
}

struct ManifestCase {
    const char* file; // written in the package directory
    const char* text;
    bool ok;
    const char* name;
    const char* entry;
};

// Covers the fallbacks. Without a usable string name, the directory's name "pkg" is used, and
// without an entry the first non-empty string in the sources array is taken. An explicit empty
// name in JSON is kept as it is. A name under [package] does not count, and a byte order mark in
// front of the first key keeps that key from being recognised.
TEST(PackageManifest, ReadsNameAndEntry) {
    const ManifestCase cases[] = {
        {"zelk.pkg.toml", "name = \"json\"\nentry = \"src/json.zelk\"", true, "json", "src/json.zelk"},
        {"zelk.pkg.toml", "version = \"1.0\"", true, "pkg", ""},
        {"zelk.pkg.toml", "[package]\nname = \"demo\"", true, "pkg", ""},
        {"zelk.pkg.toml", "name = 3", true, "pkg", ""},
        {"zelk.pkg.toml", "sources = [\"a.zelk\", \"b.zelk\"]", true, "pkg", "a.zelk"},
        {"zelk.pkg.toml", "sources = \"a.zelk\"", true, "pkg", ""},
        {"zelk.pkg.toml", "\xEF\xBB\xBFname = \"bom\"", true, "pkg", ""},
        {"package.zkpkg", R"({"name": "http", "entry": "main.zelk"})", true, "http", "main.zelk"},
        {"package.zkpkg", R"({"name": 7, "sources": [1, "", "s.zelk"]})", true, "pkg", "s.zelk"},
        {"package.zkpkg", R"({"name": ""})", true, "", ""},
        {"package.zkpkg", R"(["not", "an", "object"])", false, "", ""},
    };
    for (const ManifestCase& c : cases) {
        // Each row gets its own tree. In a shared one, a TOML file left by an earlier row would be
        // chosen ahead of the JSON file under test.
        TempTree t;
        t.write(std::string("pkg/") + c.file, c.text);
        PackageManifest m = loadManifest(t.path("pkg"));
        EXPECT_EQ(m.ok, c.ok) << c.text;
        EXPECT_EQ(m.name, c.name) << c.text;
        EXPECT_EQ(m.entry, c.entry) << c.text;
        if (c.ok) {
            EXPECT_EQ(m.manifestPath, t.path(std::string("pkg/") + c.file));
        }
    }
}

TEST(PackageManifest, Failures) {
    TempTree t;
    std::string dir = t.mkdir("none");
    PackageManifest m = loadManifest(dir);
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.error,
              "manifesto não encontrado em '" + dir + "' (esperado zelk.pkg.toml ou package.zkpkg)");

    t.write("bad/package.zkpkg", "{\"name\": ");
    m = loadManifest(t.path("bad"));
    EXPECT_FALSE(m.ok);
    EXPECT_TRUE(m.error.starts_with("manifesto JSON inválido: JSON: ")) << m.error;
    // After a failure the name stays empty; the directory-name default belongs to manifests that
    // could be read.
    EXPECT_EQ(m.name, "");
    EXPECT_EQ(m.manifestPath, "");

    // Well-formed JSON whose root is not an object is reported as a manifest not found, not as
    // invalid JSON.
    t.write("array/package.zkpkg", "[]");
    EXPECT_TRUE(loadManifest(t.path("array")).error.starts_with("manifesto não encontrado"));
}

// A file with bytes no text holds is no manifest: refused with its place,
// never read leniently into the defaults, and no JSON manifest beside it
// stands in.
TEST(PackageManifest, BinaryFileRefused) {
    TempTree t;
    // The explicit length 9 keeps the two zero bytes at the end, where a plain C string would
    // stop. The literal is split after \x7f because the E that follows is a hexadecimal digit and
    // would be read as part of the escape.
    t.write("bin/zelk.pkg.toml", std::string("\x7f" "ELF\x02\x01\x01\0\0", 9));
    t.write("bin/package.zkpkg", R"({"name": "from-json"})");
    PackageManifest m = loadManifest(t.path("bin"));
    EXPECT_FALSE(m.ok);
    // Positions count from zero: 0x7f, E, L and F take 0 to 3, so the byte with value 2 is at 4.
    // The byte 0x7f itself is let through.
    EXPECT_EQ(m.error, "manifesto '" + t.path("bin/zelk.pkg.toml") + "' não é texto (byte 2 na posição 4)");
    EXPECT_EQ(m.name, "");
    // Tab, carriage return, line feed and form feed are control bytes that still count as text.
    t.write("text/zelk.pkg.toml", "name = \"t\"\r\n\tversion = \"1.0.0\"\f\n");
    EXPECT_TRUE(loadManifest(t.path("text")).ok);
    PkgDocument doc;
    std::string error;
    EXPECT_FALSE(loadPkgToml(t.path("bin/zelk.pkg.toml"), doc, error));
    EXPECT_EQ(error, m.error);
}

TEST(PackageManifest, ChoosesTheFile) {
    TempTree t;
    t.write("both/zelk.pkg.toml", "name = \"from-toml\"");
    t.write("both/package.zkpkg", R"({"name": "from-json"})");
    EXPECT_EQ(loadManifest(t.path("both")).name, "from-toml");

    // An empty TOML file gives way to the JSON one beside it, unlike the binary file above, which
    // ends the search with an error.
    t.write("emptytoml/zelk.pkg.toml", "");
    t.write("emptytoml/package.zkpkg", R"({"name": "from-json"})");
    EXPECT_EQ(loadManifest(t.path("emptytoml")).name, "from-json");

    t.write("emptyjson/package.zkpkg", "");
    EXPECT_TRUE(loadManifest(t.path("emptyjson")).error.starts_with("manifesto JSON inválido: "));

    // A file is read by its name: ".toml" as TOML, anything else as JSON.
    EXPECT_EQ(loadManifest(t.write("m.toml", "name = \"t\"")).name, "t");
    EXPECT_EQ(loadManifest(t.write("m.json", R"({"name": "j"})")).name, "j");
    EXPECT_EQ(loadManifest(t.write("abc", R"({"name": "a"})")).name, "a");
    // The name has to end in ".toml". This one ends in ".bak", so its TOML text goes to the JSON
    // reader and fails.
    EXPECT_FALSE(loadManifest(t.write("x.toml.bak", "name = \"t\"")).ok);
}

} // namespace
} // namespace zelk

namespace zelk {
namespace {

// What the package commands read besides the loader's fields: version,
// back end and dependencies, with the defaults of each form.
TEST(PackageManifest, VersionBackendAndDependencies) {
    TempTree t;
    // Dependency values become version texts: strings stay as written, integers are printed in
    // decimal, floats with six decimals, and a boolean or an array becomes "*". The version under
    // [package] is ignored like the name there.
    t.write("a/zelk.pkg.toml", "name = \"demo\"\nversion = 1.2.3\nbackend = llvm # fast\n"
                               "[dependencies]\nx = 2\ny = 1.5\nz = true\nw = \"^1.0.0\"\nv = -3\nu = [\"a\"]\n"
                               "[package]\nversion = \"9.9.9\"\n");
    PackageManifest m = loadManifest(t.path("a"));
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.version, "0.1.0"); // an unquoted version is a number: the default stays
    EXPECT_EQ(m.backend, "llvm");
    EXPECT_EQ(m.dependencies, (std::map<std::string, std::string>{
                                  {"u", "*"}, {"v", "-3"}, {"w", "^1.0.0"}, {"x", "2"}, {"y", "1.500000"}, {"z", "*"}}));

    // The quoted version ends at its closing quote, while the bare back-end word runs up to the
    // line feed and takes the carriage return with it.
    t.write("b/zelk.pkg.toml", "version = \"1.2.3\"\r\nbackend = llvm\r\n");
    m = loadManifest(t.path("b"));
    EXPECT_EQ(m.version, "1.2.3");
    EXPECT_EQ(m.backend, "llvm\r");
    EXPECT_TRUE(m.dependencies.empty());

    // With nothing after "name =", the reader takes the whole next line as a bare word. The
    // version line is used up that way, so the version falls back to its default.
    t.write("c/zelk.pkg.toml", "name =\nversion = \"2.0.0\"\n");
    m = loadManifest(t.path("c"));
    EXPECT_EQ(m.name, "version = \"2.0.0\"");
    EXPECT_EQ(m.version, "0.1.0");
    EXPECT_EQ(m.backend, "auto");

    // The JSON form defaults to version "0.0.0" where the TOML form uses "0.1.0". A dependency
    // array gives names with "*" and skips empty and non-string items.
    t.write("d/package.zkpkg", R"({"name": "j", "dependencies": ["a", "", 3]})");
    m = loadManifest(t.path("d"));
    EXPECT_EQ(m.version, "0.0.0");
    EXPECT_EQ(m.backend, "auto");
    EXPECT_EQ(m.dependencies, (std::map<std::string, std::string>{{"a", "*"}}));

    // In JSON a dependency with a number for its version becomes "*", whereas the TOML form keeps
    // the number as text.
    t.write("e/package.zkpkg", R"({"version": "1.0.0", "backend": "ir", "dependencies": {"b": "^2.0.0", "a": 3}})");
    m = loadManifest(t.path("e"));
    EXPECT_EQ(m.version, "1.0.0");
    EXPECT_EQ(m.backend, "ir");
    EXPECT_EQ(m.dependencies, (std::map<std::string, std::string>{{"a", "*"}, {"b", "^2.0.0"}}));
}

} // namespace
} // namespace zelk
