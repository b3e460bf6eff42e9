// Catalog lookup, placeholder filling and the messages-file reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/message_loader.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// One lookup: args fill {0}, {1} and so on by position, and expected is the finished text in the
// given locale.
struct LookupCase {
    const char* locale;
    const char* key;
    std::vector<std::string> args;
    const char* expected;
};

// An unknown key comes back as itself, which makes a missing text visible. The expected texts are
// the built-in ones; since a loader also reads messages files relative to the working directory, a
// file there that redefines one of these keys would change the results.
TEST(MessageLoader, LooksUpEmbeddedTextsInEveryLocale) {
    const LookupCase cases[] = {
        {"en", "no_such_key", {}, "no_such_key"},
        {"ptbr", "no_such_key", {}, "no_such_key"},
        {"es", "no_such_key", {}, "no_such_key"},
        {"en", "cli_no_sources", {}, "no sources to compile"},
        {"ptbr", "cli_no_sources", {}, "sem fontes para compilar"},
        {"es", "cli_no_sources", {}, "no hay fuentes para compilar"},
        {"en", "loader_cyclic_import", {"a.zelk"}, "cyclic import involving 'a.zelk'"},
        {"ptbr", "loader_cyclic_import", {"a.zelk"}, "import cíclico envolvendo 'a.zelk'"},
        {"es", "loader_cyclic_import", {"a.zelk"}, "importación cíclica que involucra a 'a.zelk'"},
        {"en", "loader_module_duplicate_files", {"M", "a", "b"},
         "module 'M' declared in two files ('a' and 'b')"},
        {"ptbr", "loader_module_duplicate_files", {"M", "a", "b"},
         "módulo 'M' declarado em dois arquivos ('a' e 'b')"},
        {"es", "loader_module_duplicate_files", {"M", "a", "b"},
         "módulo 'M' declarado en dos archivos ('a' y 'b')"},
        {"ptbr", "cli_fetch_requires_arg", {}, "fetch exige <pacote>[@<versão>]"},
        {"es", "semantic_error_prefix", {}, "error semántico"},
        {"en", "cli_project_built", {"p", "o", "3", "2", "4"},
         "project 'p' -> 'o' (3 objects, 2 tasks, jobs=4)"},
        // Locale names are normalised by substring.
        {"pt-BR", "warning_prefix", {}, "aviso"},
        {"Test", "parser_expected", {"x"}, "se esperaba x"},
        {"fr", "parser_found", {"x"}, "found 'x'"},
    };
    for (const LookupCase& c : cases) {
        // A new loader for each row keeps the locale and texts of one row from reaching the next.
        MessageLoader m;
        m.setLocale(c.locale);
        EXPECT_EQ(m.get(c.key, c.args), c.expected) << c.locale << " " << c.key;
    }
}

// Case is ignored and parts of a name are enough: "PT" holds "pt", while "Test" and "Portuguese"
// both hold "es" and so select Spanish. A name with neither part, even an empty one, falls back to
// English.
TEST(MessageLoader, NormalisesLocaleNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"pt-BR", "ptbr"}, {"PT", "ptbr"},   {"ptbr", "ptbr"}, {"es", "es"}, {"es-MX", "es"},
        {"Test", "es"},    {"Portuguese", "es"}, {"fr", "en"}, {"en-US", "en"}, {"", "en"},
    };
    for (const auto& [given, normal] : cases) {
        MessageLoader m;
        m.setLocale(given);
        EXPECT_EQ(m.getLocale(), normal) << given;
    }
}

TEST(MessageLoader, SubstitutesPlaceholders) {
    struct Case {
        const char* text;
        std::vector<std::string> args;
        const char* expected;
    };
    // Arguments are filled in one after the other over the whole text. For "{0} {1}" with "{1}"
    // and "y", the first pass gives "{1} {1}" and the second "y y". Rescanning inserted text
    // within a pass would never end for an argument that is "{0}" itself.
    const Case cases[] = {
        {"{0}-{0}-{1}", {"x"}, "x-x-{1}"},      // repeated; missing argument stays
        {"{0} {1}", {"{1}", "y"}, "y y"},       // later passes see inserted text
        {"{0}{0}", {"{0}"}, "{0}{0}"},          // but not within their own pass
        {"{1} {10}", {"a", "b"}, "b {10}"},     // "{1}" is not part of "{10}"
        {"none", {"x", "y"}, "none"},           // surplus arguments are ignored
        {"{0}", {""}, ""},
    };
    MessageLoader m;
    for (const Case& c : cases) EXPECT_EQ(m.substituteParams(c.text, c.args), c.expected) << c.text;
}

TEST(MessageLoader, LeavesTheGlobalLocaleAlone) {
    // A null locale only queries the setting. The result is copied into a string because a later
    // setlocale call may overwrite the buffer it points to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    MessageLoader m;
    m.setLocale("ptbr");
    EXPECT_EQ(m.get("cli_published", {"p", "1.2", "r"}), "publicado p v1.2 em 'r'");
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

// A fresh directory per test, made the working directory for its duration.
class MessagesFileTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and dir can be
    // taken from pattern only after the call. The old working directory is saved before the
    // change. That directory belongs to the whole process, so these tests must not share a process
    // with threads that use relative paths.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zelk_msg_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        oldCwd = fs::current_path();
        fs::current_path(dir);
    }
    // Leaves the directory before deleting it, so that the process does not stay in a removed one.
    void TearDown() override {
        fs::current_path(oldCwd);
        fs::remove_all(dir);
    }
    // Creates folders named in the file name, such as "messages", and returns the full path. The
    // temporary stream closes at the end of its statement, so the bytes are on file before a
    // caller loads them.
    std::string write(const std::string& name, const std::string& bytes) {
        fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }

    fs::path dir, oldCwd;
};

TEST_F(MessagesFileTest, LocaleFileOverridesOneKey) {
    // The file has to exist before setLocale, which is when it is read.
    write("messages/es.json", R"({"cli_no_sources": "nada"})");
    MessageLoader m;
    m.setLocale("es");
    EXPECT_EQ(m.get("cli_no_sources"), "nada");
    // A key absent from the file still gets its built-in Spanish text: the file adds to the
    // catalog instead of replacing it.
    EXPECT_EQ(m.get("cli_cannot_read_file", {"f"}), "no se pudo leer el archivo 'f'");
    m.setLocale("pt-BR"); // looks for messages/ptbr.json, drops the Spanish file
    EXPECT_EQ(m.get("cli_no_sources"), "sem fontes para compilar");
}

TEST_F(MessagesFileTest, ConstructorReadsTheEnglishFile) {
    // Must come before the loader is made, as the constructor itself does the reading.
    write("messages/en.json", "{\"custom_key\": \"hello {0}\"}");
    MessageLoader m;
    EXPECT_EQ(m.get("custom_key", {"you"}), "hello you");
    m.setLocale("en"); // replaces all loaded texts, then rereads en.json
    EXPECT_EQ(m.get("custom_key"), "hello {0}");
    m.setLocale("es");
    EXPECT_EQ(m.get("custom_key"), "custom_key");
}

TEST_F(MessagesFileTest, ReadsCrlfFiles) {
    std::string path = write("crlf.json",
                             "{\r\n  \"cli_no_sources\": \"nada\",\r\n"
                             "  \"two_lines\": \"a\r\nb\"\r\n}\r\n");
    MessageLoader m;
    ASSERT_TRUE(m.load(path));
    EXPECT_EQ(m.get("cli_no_sources"), "nada");
    // A "\r\n" inside a string value is read as a single '\n', not just skipped between tokens.
    EXPECT_EQ(m.get("two_lines"), "a\nb");
}

TEST_F(MessagesFileTest, ReaderCases) {
    struct Case {
        const char* name;
        std::string bytes;
        bool loaded;
        // A text equal to its key means that the key was not loaded, because get returns unknown
        // keys unchanged.
        std::vector<std::pair<std::string, std::string>> texts; // key, expected text
    };
    const Case cases[] = {
        {"lenient", R"({"a":"x\"y", "b" "z",,})", true, {{"a", "x\"y"}, {"b", "z"}}},
        {"duplicate", R"({"a": "1", "a": "2"})", true, {{"a", "2"}}},
        {"escapes", R"({"e": "n\n t\t b\\ q\qc u\u00e9"})", true, {{"e", "n\n t\t b\\ qqc uu00e9"}}},
        {"escaped key", R"(  {  "ab\qc" : "v" })", true, {{"abqc", "v"}}},
        {"unterminated", R"({"a": "1", "b": "tail)", true, {{"a", "1"}, {"b", "tail"}}},
        {"non-string value", R"({"a": "1", "b": 2, "c": "3"})", true, {{"a", "1"}, {"b", "b"}, {"c", "c"}}},
        {"nested object", R"({"a": {"b": "c"}, "d": "e"})", true, {{"a", "a"}, {"d", "d"}}},
        {"after close", R"({"a": "1"} {"b": "2"})", true, {{"a", "1"}, {"b", "b"}}},
        {"array", R"(["a", "b"])", false, {}},
        {"byte order mark", "\xEF\xBB\xBF{\"a\": \"1\"}", false, {{"a", "a"}}},
        {"empty", "", false, {}},
        {"blanks", " \r\n\t", false, {}},
    };
    for (const Case& c : cases) {
        // Every row rewrites the same file; opening it for output truncates the previous content.
        std::string path = write("case.json", c.bytes);
        MessageLoader m;
        EXPECT_EQ(m.load(path), c.loaded) << c.name;
        for (const auto& [key, text] : c.texts) EXPECT_EQ(m.get(key), text) << c.name << " " << key;
    }
}

TEST_F(MessagesFileTest, MissingFileAndDirectoryAreNotLoaded) {
    // A directory with the name of a messages file must be refused like a missing file. There is
    // no en.json beside it, so loading for the initial locale fails as well.
    fs::create_directories(dir / "messages" / "ptbr.json");
    MessageLoader m;
    EXPECT_FALSE(m.load("no_such_file.json"));
    EXPECT_FALSE(m.load("messages/ptbr.json"));
    EXPECT_FALSE(m.loadLocaleMessages());
}

} // namespace
} // namespace zelk
