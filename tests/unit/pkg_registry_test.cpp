// The registry side of the package manager in-process: publishing into a
// directory registry, fetching from it as file://, the lockfile and the
// resolver, and the shared helpers. Every test has its own HOME.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ed25519_signing.h"
#include "env_guard.h"
#include "support/files.h"
#include "pkg/fetch.h"
#include "pkg/helpers.h"
#include "pkg/http.h"
#include "pkg/lockfile.h"
#include "pkg/publish.h"
#include "pkg/sha256.h"
#include "temp_tree.h"

namespace zelk {
namespace {

class Registry : public ::testing::Test {
protected:
    // Clears the variables that could leak in from the developer's shell. A mirror list, for
    // example, would be appended to the registry set below and give fetching more places to look.
    void SetUp() override {
        env.set("HOME", t.mkdir("home"));
        env.unset("USERPROFILE");
        env.unset("ZELK_REGISTRY_MIRRORS");
        env.unset("ZELK_REQUIRE_SIG");
        // Only the URL is set here and reg itself is not created: PublishRefusals relies on it
        // being absent until a publish succeeds.
        env.set("ZELK_REGISTRY", "file://" + t.path("reg"));
    }

    // Each name and version gets its own source directory, so several versions can be published
    // side by side, and a repeated call publishes the same two files again. The result is returned
    // unchecked; callers assert on ok.
    PublishResult publish(const std::string& name, const std::string& version) {
        std::string dir = "src/" + name + "-" + version;
        t.write(dir + "/zelk.pkg.toml", "name = \"" + name + "\"\nversion = \"" + version + "\"\n");
        t.write(dir + "/lib.zelk", "module " + name + ";\n");
        return publishPackage(t.path(dir), t.path("reg"));
    }

    // Takes the name on disk, name@version, or the same with .sha256 for the digest record that
    // lies beside the directory.
    std::string installed(const std::string& dirName) { return t.path("home/.zelk/packages/" + dirName); }

    TempTree t;
    // Members are destroyed in reverse order, so this one goes before the tree its values point
    // into.
    EnvGuard env;
};

TEST_F(Registry, PublishWritesArchiveDigestAndIndex) {
    PublishResult r = publish("demo", "1.0.0-rc.1");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(publish("demo", "1.0.0").ok);
    ASSERT_TRUE(publish("demo", "0.9.0").ok);
    // Publishing an existing version again succeeds. The index below must still list it once, with
    // the digest of this second run.
    PublishResult again = publish("demo", "1.0.0");
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.tarballPath, t.path("reg/demo/1.0.0.tar.gz"));
    EXPECT_EQ(again.indexPath, t.path("reg/demo/index.json"));
    EXPECT_EQ(again.sha256, sha256Hex(readFile(again.tarballPath)));
    EXPECT_EQ(readFile(t.path("reg/demo/1.0.0.sha256")), again.sha256 + "\n");
    // The two parts of the index are ordered differently. The versions array follows precedence,
    // so 1.0.0-rc.1 comes before 1.0.0, while dist is ordered by plain string comparison, where
    // 1.0.0 comes first as the shorter prefix. Neither follows the order of publishing, which was
    // rc.1, 1.0.0, 0.9.0.
    std::string want = "{\"name\":\"demo\",\"versions\":[\"0.9.0\",\"1.0.0-rc.1\",\"1.0.0\"],\"dist\":{"
                       "\"0.9.0\":{\"tar\":\"0.9.0.tar.gz\",\"sha256\":\"" + sha256Hex(readFile(t.path("reg/demo/0.9.0.tar.gz"))) +
                       "\"},\"1.0.0\":{\"tar\":\"1.0.0.tar.gz\",\"sha256\":\"" + again.sha256 +
                       "\"},\"1.0.0-rc.1\":{\"tar\":\"1.0.0-rc.1.tar.gz\",\"sha256\":\"" + r.sha256 + "\"}}}";
    EXPECT_EQ(readFile(t.path("reg/demo/index.json")), want);
}

TEST_F(Registry, PublishRefusals) {
    struct Case {
        const char* manifest;
        const char* error;
    };
    // Name and version both become parts of paths in the registry, so '../a' and trailing text as
    // in 1.0.0x are refused along with empty fields.
    const Case cases[] = {
        {"name = \"\"\nversion = \"1.0.0\"", "manifesto não contém campo 'name'"},
        {"name = \"a\"\nversion = \"\"", "manifesto não contém campo 'version'"},
        {"name = \"a\"\nversion = \"1.0\"", "versão '1.0' não segue SemVer"},
        {"name = \"a\"\nversion = \"1.0.0x\"", "versão '1.0.0x' não segue SemVer"},
        {"name = \"../a\"\nversion = \"1.0.0\"", "nome de pacote inválido: '../a'"},
        {"name = \".hidden\"\nversion = \"1.0.0\"", "nome de pacote inválido: '.hidden'"},
    };
    for (const Case& c : cases) {
        t.write("p/zelk.pkg.toml", c.manifest);
        PublishResult r = publishPackage(t.path("p"), t.path("reg"));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error) << c.manifest;
    }
    // None of the refusals may have created the registry directory, so the manifest has to be
    // checked before anything is written.
    EXPECT_FALSE(std::filesystem::exists(t.path("reg")));
    EXPECT_TRUE(publishPackage(t.path("missing"), t.path("reg")).error.starts_with("manifesto inválido em "));
}

TEST_F(Registry, CollectsOnlyPackageFiles) {
    // Three of these fifteen files survive. package.lock is dropped at the package root but kept
    // below src, whereas a build directory is skipped at any depth, as src/build/o shows.
    for (const char* f : {"zelk.pkg.toml", "src/main.zelk", "src/package.lock", "package.lock", "old.tar.gz",
                          "notes.tmp", "x.sha256", ".git/HEAD", "build/o", "bin/o", "node_modules/o", "target/o",
                          "dist/o", "src/build/o", ".hidden"})
        t.write(std::string("p/") + f, "x");
    std::vector<std::pair<std::string, std::string>> files;
    collectPackageFiles(t.path("p"), "", SkipDir{}, files);
    std::vector<std::string> rel;
    // The second half of each pair is the path relative to the package root.
    for (const auto& f : files) rel.push_back(f.second);
    // Sorting keeps the check independent of the order in which the directory was walked.
    std::sort(rel.begin(), rel.end());
    EXPECT_EQ(rel, (std::vector<std::string>{"src/main.zelk", "src/package.lock", "zelk.pkg.toml"}));
}

TEST_F(Registry, FetchInstallsAndHitsTheCache) {
    ASSERT_TRUE(publish("demo", "0.1.0").ok);
    PublishResult p2 = publish("demo", "0.2.0");
    // The caret fixes only the major number, even when it is 0: ^0.1.0 accepts 0.2.0 and the
    // highest match wins.
    FetchResult r = fetchPackage("demo@^0.1.0");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.version, "0.2.0");
    EXPECT_EQ(r.path, installed("demo@0.2.0"));
    EXPECT_EQ(r.url, "file://" + t.path("reg/demo/0.2.0.tar.gz"));
    EXPECT_EQ(r.sha256, p2.sha256);
    EXPECT_TRUE(fileExists(r.path + "/lib.zelk"));
    // The second fetch is answered from the installed directory. An empty url marks that case,
    // while the digest is still reported.
    FetchResult hit = fetchPackage("demo@^0.1.0");
    ASSERT_TRUE(hit.ok);
    EXPECT_EQ(hit.url, "");
    EXPECT_EQ(hit.sha256, p2.sha256);
    // Without its digest record an installed directory is fetched again.
    std::filesystem::remove(installed("demo@0.2.0.sha256"));
    // Without a constraint the highest version is taken, again 0.2.0, so the URL equals that of
    // the first download.
    EXPECT_EQ(fetchPackage("demo").url, r.url);
    // A pinned exact version and a digest the archive does not have.
    FetchResult pinned = fetchPinned("demo", FetchPin{"0.1.0", std::string(64, 'a')});
    EXPECT_FALSE(pinned.ok);
    EXPECT_EQ(pinned.error, "SHA-256 mismatch: esperado " + std::string(64, 'a') + ", obtido " +
                                sha256Hex(readFile(t.path("reg/demo/0.1.0.tar.gz"))));
    // 0.1.0 was never installed earlier in this test, so its absence shows that a digest mismatch
    // stops the install.
    EXPECT_FALSE(std::filesystem::exists(installed("demo@0.1.0")));
    // A pinned version missing from the index fails with the same message as a constraint that
    // nothing matches.
    EXPECT_EQ(fetchPinned("demo", FetchPin{"0.3.0", ""}).error, "nenhuma versão casa com '0.3.0'");
}

TEST_F(Registry, FetchRefusals) {
    ASSERT_TRUE(publish("demo", "1.0.0").ok);
    struct Case {
        const char* spec;
        const char* error;
    };
    // For git specs the part after '#' is the ref. The message shows the URL without it, even
    // where the ref is what was refused, as in a..b. In the last case the URL passes, but the
    // package name taken from its final segment is '..', hence the message for ordinary names.
    const Case cases[] = {
        {"@1.0.0", "nome de pacote vazio"},
        {"../x", "nome de pacote inválido: '../x'"},
        {"a/b", "nome de pacote inválido: 'a/b'"},
        {"-rf", "nome de pacote inválido: '-rf'"},
        {"nope", "falha ao buscar index.json (status 404): arquivo não encontrado: "},
        {"demo@^2.0.0", "nenhuma versão casa com '^2.0.0'"},
        {"demo@~>1.0.0", "nenhuma versão casa com '~>1.0.0'"},
        {"git+file:///r.git#--upload-pack=x", "nome de pacote git inválido: file:///r.git"},
        {"git+file:///r.git#a..b", "nome de pacote git inválido: file:///r.git"},
        {"git+ext::sh -c x", "nome de pacote git inválido: ext::sh -c x"},
        {"git+-u/x.git", "nome de pacote git inválido: -u/x.git"},
        {"git+file:///tmp/..", "nome de pacote inválido: '..'"},
    };
    for (const Case& c : cases) {
        FetchResult r = fetchPackage(c.spec);
        EXPECT_FALSE(r.ok) << c.spec;
        // Only the start is compared, because the 404 message goes on with the path that was not
        // found.
        EXPECT_TRUE(r.error.starts_with(c.error)) << c.spec << ": " << r.error;
    }
    // SetUp has already unset the mirrors, so this leaves no registry at all.
    env.unset("ZELK_REGISTRY");
    EXPECT_EQ(fetchPackage("demo").error, "nenhum registro configurado (defina ZELK_REGISTRY)");
}

TEST_F(Registry, DigestFromTheSha256File) {
    PublishResult p = publish("demo", "1.0.0");
    ASSERT_TRUE(p.ok);
    // An index without "dist": the digest comes from 1.0.0.sha256.
    t.write("reg/demo/index.json", "{\"versions\":[\"1.0.0\"]}");
    // Upper-case hex in the digest file must match the lower-case digest computed from the
    // archive.
    std::string upper = p.sha256;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    t.write("reg/demo/1.0.0.sha256", upper + "\n");
    EXPECT_TRUE(fetchPackage("demo").ok);
    // With the package still installed, the next fetch could be a cache hit and never read the
    // altered digest file.
    std::filesystem::remove_all(installed("demo@1.0.0"));
    // Hex digits are gathered from the whole line, so 1.0.0.tar.gz adds 1, 0, 0 and a after the
    // digest. The check below looks at the first two of them.
    t.write("reg/demo/1.0.0.sha256", p.sha256 + "  1.0.0.tar.gz\n"); // the name's hex letters join in
    EXPECT_TRUE(fetchPackage("demo").error.starts_with("SHA-256 mismatch: esperado " + p.sha256 + "10"));
    std::filesystem::remove(t.path("reg/demo/1.0.0.sha256"));
    EXPECT_TRUE(fetchPackage("demo").ok); // unverified, but no failure
}

TEST_F(Registry, SignaturesAndPinnedKeys) {
    ASSERT_TRUE(publish("demo", "1.0.0").ok);
    Ed25519Signer a('a'), b('b');
    std::string pub = a.pub, sig = a.sign(readFile(t.path("reg/demo/1.0.0.tar.gz")));
    // One byte short of the 64 a signature has, so the lengths are reported instead of a failed
    // verification.
    t.write("reg/demo/1.0.0.sig", sig.substr(0, 63));
    t.write("reg/demo/1.0.0.pub", pub);
    EXPECT_EQ(fetchPackage("demo").error, "assinatura invalida: sig=63 pub=32 (esperado 64/32)");
    t.write("reg/demo/1.0.0.sig", sig);
    env.set("ZELK_REQUIRE_SIG", "");
    // When signatures are required, the key must have been pinned before: a good signature with a
    // key served beside the archive is not enough. Without the variable the same files are
    // accepted, and that first fetch pins the key.
    EXPECT_EQ(fetchPackage("demo").error, "ed25519: nenhuma chave registrada para 'demo' (ZELK_REQUIRE_SIG)");
    env.unset("ZELK_REQUIRE_SIG");
    ASSERT_TRUE(fetchPackage("demo").ok);
    EXPECT_EQ(readFile(t.path("home/.zelk/keys/demo.pub")), pub);
    // Pinned now: ZELK_REQUIRE_SIG is satisfied, another key is not.
    ASSERT_TRUE(publish("demo", "1.0.1").ok);
    // This signature is correct for b's key, so the refusal comes from comparing that key with the
    // pinned one.
    t.write("reg/demo/1.0.1.sig", b.sign(readFile(t.path("reg/demo/1.0.1.tar.gz"))));
    t.write("reg/demo/1.0.1.pub", b.pub);
    env.set("ZELK_REQUIRE_SIG", "0");
    EXPECT_EQ(fetchPackage("demo@1.0.1").error, "ed25519: chave pública de 'demo' difere da registrada em " +
                                                    t.path("home/.zelk/keys/demo.pub"));
    t.write("reg/demo/1.0.1.sig", a.sign(readFile(t.path("reg/demo/1.0.1.tar.gz"))));
    t.write("reg/demo/1.0.1.pub", a.pub);
    EXPECT_TRUE(fetchPackage("demo@1.0.1").ok);
}

// Signatures that fit the equation only for a verifier that reduces what
// it reads, one of another key, and a key of small order: each is refused,
// nothing is installed and no key is pinned.
TEST_F(Registry, ForgedSignaturesRefused) {
    ASSERT_TRUE(publish("demo", "1.0.0").ok);
    std::string archive = readFile(t.path("reg/demo/1.0.0.tar.gz"));
    Ed25519Signer a('a'), b('b');
    // Ed25519 stores a point as its y coordinate in little-endian order. The neutral element is
    // (0, 1), so its encoding is a 1 followed by 31 zero bytes.
    std::string neutral = std::string(1, '\x01') + std::string(31, '\0');
    struct Case {
        const char* what;
        std::string pub, sig;
    };
    // L is the order of the base point, so S + L satisfies the same equation as S and only a range
    // check on S tells them apart. Likewise y = p + 1 reduces to 1. In the last case key and R are
    // both neutral and S is 0, so the equation holds for any message and the key itself has to be
    // refused.
    const Case cases[] = {
        {"S + L", a.pub, a.signWithSPlusL(archive)},
        {"R with y = p + 1", a.pub, a.signWithNeutralR(archive, false)},
        {"another key's signature", a.pub, b.sign(archive)},
        {"the neutral element as key", neutral, neutral + std::string(32, '\0')},
    };
    for (const Case& c : cases) {
        t.write("reg/demo/1.0.0.sig", c.sig);
        t.write("reg/demo/1.0.0.pub", c.pub);
        EXPECT_EQ(fetchPackage("demo").error, "ed25519: assinatura invalida (curve arithmetic divergiu)") << c.what;
        EXPECT_FALSE(std::filesystem::exists(installed("demo@1.0.0"))) << c.what;
        // A key pinned by one case would also change the error of a later case that brings a
        // different key.
        EXPECT_FALSE(std::filesystem::exists(t.path("home/.zelk/keys/demo.pub"))) << c.what;
    }
    // The counterpart of the second case: a neutral R in its proper encoding is accepted, so it is
    // the encoding that gets refused there, not the point.
    t.write("reg/demo/1.0.0.sig", a.signWithNeutralR(archive, true)); // valid, R = the neutral element
    t.write("reg/demo/1.0.0.pub", a.pub);
    EXPECT_TRUE(fetchPackage("demo").ok);
}

TEST_F(Registry, LockfileRoundTrip) {
    EXPECT_TRUE(writeLockfile(t.path(""), {}));
    EXPECT_EQ(readFile(t.path("package.lock")), "{\"lockfileVersion\":1,\"packages\":[]}");
    // Entries are given as b, a and written sorted by name, so the file does not depend on the
    // caller's order. That is why read[1] below is b.
    ASSERT_TRUE(writeLockfile(t.path(""), {{"b", "1.0.0", "u", "s", 5}, {"a", "2.0.0", "", "", 7}}));
    EXPECT_EQ(readFile(t.path("package.lock")),
              "{\"lockfileVersion\":1,\"packages\":[{\"name\":\"a\",\"version\":\"2.0.0\",\"url\":\"\",\"sha256\":\"\","
              "\"mtime\":7},{\"name\":\"b\",\"version\":\"1.0.0\",\"url\":\"u\",\"sha256\":\"s\",\"mtime\":5}]}");
    std::vector<LockEntry> read = readLockfile(t.path(""));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].url, "u");
    EXPECT_EQ(read[1].mtime, 5);
    // Reading is lenient: the entry without a name is dropped, missing fields are tolerated, true
    // counts as 1 and 2.9 is cut to 2.
    t.write("package.lock", "{\"packages\":[{\"version\":\"1\"},{\"name\":\"x\",\"mtime\":true},{\"name\":\"y\",\"mtime\":2.9}]}");
    read = readLockfile(t.path(""));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].mtime, 1);
    EXPECT_EQ(read[1].mtime, 2);
    // Malformed content gives an empty list, which a caller can't tell from a lockfile without
    // packages.
    for (const char* bad : {"", "[]", "{\"packages\":{}}", "{\"packages\":["}) {
        t.write("package.lock", bad);
        EXPECT_TRUE(readLockfile(t.path("")).empty()) << bad;
    }
}

TEST_F(Registry, Resolution) {
    ASSERT_TRUE(publish("json", "1.2.0").ok);
    ASSERT_TRUE(publish("json", "1.3.0").ok);
    // The version written in the key overrides the "*" value, which alone would have picked 1.3.0.
    t.write("app/zelk.pkg.toml", "name = \"app\"\nversion = \"1.0.0\"\n[dependencies]\njson@1.2.0 = \"*\"\n"
                                 "local = \"path:sub\"\nnone = \"path:nothing\"\n");
    t.write("app/sub/zelk.pkg.toml", "name = \"local\"\nversion = \"0.0.5\"\n");
    ResolveResult r = resolveDependencies(t.path("app"), false);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.entries.size(), 4u);
    EXPECT_EQ(r.entries[0].name, "json");
    EXPECT_EQ(r.entries[0].version, "1.2.0");
    EXPECT_EQ(r.entries[1].url, "path:sub");
    EXPECT_EQ(r.entries[1].version, "0.0.5");
    // The directory of "none" has no manifest to read a version from, so the word local stands in
    // for it. The package itself follows its dependencies as the last entry.
    EXPECT_EQ(r.entries[2].version, "local");
    EXPECT_EQ(r.entries[3].name, "app");
    ASSERT_TRUE(writeLockfile(t.path("app"), r.entries));
    // A changed constraint keeps the locked version; frozen mode is then satisfied.
    t.write("app/zelk.pkg.toml", "name = \"local\"\n[dependencies]\njson = \"^1.3.0\"\nlocal = \"path:sub\"\n");
    r = resolveDependencies(t.path("app"), true);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.entries.size(), 2u); // a dependency named like the package: no entry of its own
    EXPECT_EQ(r.entries[0].version, "1.2.0");

    t.write("f/zelk.pkg.toml", "[dependencies]\nb = \"git+file:///x.git\"\na = \"path:x\"\n");
    // Neither dependency is locked, yet the error names a although b comes first in the manifest:
    // dependencies are handled in name order.
    EXPECT_EQ(resolveDependencies(t.path("f"), true).error, "frozen-lockfile: a não está no lockfile");
    t.write("g/zelk.pkg.toml", "[dependencies]\n../up = \"*\"\n");
    EXPECT_EQ(resolveDependencies(t.path("g"), false).error, "nome de pacote inválido: '../up'");
    // A version from the lockfile ends up in paths just as one from the index does, so the locked
    // entry must not be taken on trust.
    t.write("h/package.lock", "{\"packages\":[{\"name\":\"json\",\"version\":\"1.2.0/../../x\"}]}");
    t.write("h/zelk.pkg.toml", "[dependencies]\njson = \"*\"\n");
    EXPECT_FALSE(resolveDependencies(t.path("h"), false).ok);
    EXPECT_EQ(resolveDependencies(t.path("nowhere"), false).error,
              "manifesto não encontrado em '" + t.path("nowhere") + "' (esperado zelk.pkg.toml ou package.zkpkg)");
}

TEST(PkgHelpers, NamesMirrorsAndCommands) {
    // A name starts with a letter or digit and continues with letters, digits, '-', '_' or '.'.
    // The last name here has 64 characters, the longest allowed; its counterpart below has 65.
    for (const char* good : {"a", "json", "A-1_b.c", "0x", "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij1234"})
        EXPECT_TRUE(validPackageName(good)) << good;
    for (const char* bad : {"", ".", "..", ".a", "-a", "_a", "a/b", "a\\b", "a b", "a@1", "a:b",
                            "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij12345"})
        EXPECT_FALSE(validPackageName(bad)) << bad;

    EnvGuard env;
    env.unset("ZELK_REGISTRY");
    env.set("ZELK_REGISTRY_MIRRORS", "m1,,m2,");
    // An empty field between two commas is kept, but nothing is added after the final comma.
    EXPECT_EQ(registryMirrors(), (std::vector<std::string>{"m1", "", "m2"}));
    EXPECT_EQ(registryUrl(), "m1");
    env.set("ZELK_REGISTRY", "r");
    // ZELK_REGISTRY goes ahead of the mirrors, and registryUrl returns the first entry of the
    // combined list.
    EXPECT_EQ(registryMirrors(), (std::vector<std::string>{"r", "m1", "", "m2"}));
    EXPECT_EQ(registryUrl(), "r");
    env.unset("ZELK_REGISTRY");
    env.unset("ZELK_REGISTRY_MIRRORS");
    EXPECT_EQ(registryUrl(), "");

    std::string out;
    // Trailing whitespace of the output is stripped. The next call also shows that out is
    // replaced, not appended to.
    EXPECT_EQ(execCapture({"printf", "abc\r\n \t"}, {}, out), 0);
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(execCapture({"sh", "-c", "echo $ZELK_X; exit 3"}, {"ZELK_X=given"}, out), 3);
    EXPECT_EQ(out, "given");
    // -1 means the program could not be started, which keeps it apart from exit statuses such as
    // the 3 above.
    EXPECT_EQ(execCapture({"/no/such/program"}, {}, out), -1);

    TempTree t;
    mkdirp(t.path("a/b/c"));
    EXPECT_TRUE(isDirectory(t.path("a/b/c")));
    EXPECT_EQ(httpGet("file://" + t.path("none")).status, 404);
    t.write("f", "body");
    HttpResult h = httpGet("file://" + t.path("f"));
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.body, "body");
    EXPECT_EQ(httpGet("ftp://127.0.0.1/x").status, 0); // only http and https go through curl

    testing::internal::CaptureStderr();
    // With a known total, 50 of 200 prints 25%. A total of -1 means unknown and leaves out both
    // total and percentage. The leading carriage return redraws the same terminal line.
    defaultProgress(DownloadProgress{"u", 50, 200});
    defaultProgress(DownloadProgress{"u", 7, -1});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\r  50 / 200 bytes (25%)        \r  7 bytes        ");
}

} // namespace
} // namespace zelk
