// Git packages: the repository is cloned with the git program, started by
// argument vector with "--" before the URL and the directory, into a fresh
// staging directory that replaces the clone only when everything worked.
// URLs, refs and the name derived from the URL are checked first; a
// lockfile's commit is checked out and confirmed with rev-parse.
#include <stdlib.h>

#include <cstdio>

#include "support/files.h"
#include "pkg/fetch.h"
#include "pkg/helpers.h"

namespace zelk {

namespace {

const std::vector<std::string> kGitEnv = {"GIT_ALLOW_PROTOCOL=https:http:ssh:git:file",
                                          "GIT_TERMINAL_PROMPT=0"};

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool noControlOrBlank(const std::string& s) {
    for (unsigned char c : s)
        if (c <= ' ' || c == 0x7f) return false;
    return true;
}

// user@host:path, the short form of ssh.
bool scpLike(const std::string& url) {
    size_t at = url.find('@'), colon = url.find(':');
    if (at == std::string::npos || colon == std::string::npos || at == 0 || colon < at + 2) return false;
    for (size_t i = 0; i < colon; ++i)
        if (i != at && !isAlnum(url[i]) && url[i] != '.' && url[i] != '-' && url[i] != '_') return false;
    return colon + 1 < url.size();
}

bool validGitUrl(const std::string& url) {
    if (url.empty() || url[0] == '-' || !noControlOrBlank(url)) return false;
    for (const char* scheme : {"https://", "http://", "ssh://", "git://", "file://"})
        if (url.rfind(scheme, 0) == 0) return url.size() > std::string(scheme).size();
    return scpLike(url);
}

// [A-Za-z0-9._/-], not starting with '-' or '/', without "..": branch and
// tag names and commit hashes.
bool validRef(const std::string& ref) {
    if (ref.empty()) return true;
    if (ref[0] == '-' || ref[0] == '/' || ref.find("..") != std::string::npos) return false;
    for (char c : ref)
        if (!isAlnum(c) && c != '.' && c != '_' && c != '/' && c != '-') return false;
    return true;
}

std::string cleanUrl(std::string url) {
    if (url.rfind("git+", 0) == 0) url = url.substr(4);
    return url;
}

std::string nameFromUrl(const std::string& url) {
    size_t slash = url.find_last_of("/\\:");
    std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    if (name.size() > 4 && name.ends_with(".git")) name.resize(name.size() - 4);
    return name;
}

int git(const std::vector<std::string>& args, std::string& out) {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    return execCapture(argv, kGitEnv, out);
}

struct Clone {
    std::string url, ref, commit;
    std::string output; // standard output of the last command
};

// Clone and checkout are two runs; a ref that is no branch or tag (a
// commit) needs the whole history.
bool cloneInto(Clone& c, const std::string& target) {
    if (c.commit.empty() && !c.ref.empty() &&
        git({"clone", "--depth", "1", "--branch", c.ref, "--", c.url, target}, c.output) == 0)
        return true;
    removeTree(target);
    if (git({"clone", "--", c.url, target}, c.output) != 0) return false;
    std::string want = c.commit.empty() ? c.ref : c.commit;
    return want.empty() || git({"-C", target, "checkout", want, "--"}, c.output) == 0;
}

// name, or name@ref with a ref's '/' written as '_' so the clone stays one
// directory.
std::string cloneName(const std::string& name, const std::string& ref) {
    if (ref.empty()) return name;
    std::string flat = ref;
    for (char& c : flat)
        if (c == '/') c = '_';
    return name + "@" + flat;
}

bool hasManifest(const std::string& dir) {
    return fileExists(dir + "/zelk.pkg.toml") || fileExists(dir + "/package.zkpkg");
}

FetchResult failed(std::string error) {
    FetchResult r;
    r.error = std::move(error);
    return r;
}

void setCommit(FetchResult& r, const std::string& head, const std::string& ref) {
    r.version = head.empty() ? (ref.empty() ? "main" : ref) : head.substr(0, 7);
    r.sha256 = head;
}

// The name a clone takes: the given one, else the URL's; "" when the URL,
// the ref or the name is not acceptable.
std::string checkedName(const std::string& url, const std::string& ref, const std::string& nameArg,
                        const std::string& commit) {
    std::string name = nameArg.empty() ? nameFromUrl(url) : nameArg;
    if (name.empty() || !validGitUrl(url) || !validRef(ref) || !validRef(commit)) return "";
    return name;
}

} // namespace

std::string gitHead(const std::string& dir) {
    std::string out;
    return git({"-C", dir, "rev-parse", "HEAD"}, out) == 0 ? out : "";
}

GitSpec splitGitSpec(const std::string& spec) {
    std::string rest = spec.rfind("git+", 0) == 0 ? spec.substr(4) : spec;
    size_t hash = rest.find('#'), at = rest.rfind('@');
    if (hash != std::string::npos) return {rest.substr(0, hash), rest.substr(hash + 1)};
    if (at != std::string::npos && at >= 9) return {rest.substr(0, at), rest.substr(at + 1)};
    return {rest, ""};
}

std::string gitCloneDir(const std::string& packages, const std::string& spec) {
    const GitSpec git = splitGitSpec(spec);
    const std::string url = cleanUrl(git.url);
    const std::string name = checkedName(url, git.ref, "", "");
    if (name.empty() || !validPackageName(name)) return "";
    return packages + "/git/" + cloneName(name, git.ref);
}

FetchResult fetchGitPackage(const std::string& urlArg, const std::string& ref, const std::string& nameArg,
                            const std::string& commit) {
    std::string url = cleanUrl(urlArg);
    std::string name = checkedName(url, ref, nameArg, commit);
    if (name.empty()) return failed("nome de pacote git inválido: " + urlArg);
    if (!validPackageName(name)) return failed(invalidNameError(name));
    std::string gitDir = packagesCacheDir() + "/git";
    mkdirp(gitDir);
    FetchResult r;
    r.path = gitDir + "/" + cloneName(name, ref);
    r.url = url;
    std::string head = isDirectory(r.path) && hasManifest(r.path) ? gitHead(r.path) : "";
    if (!head.empty() && (commit.empty() || head == commit)) {
        r.ok = true;
        setCommit(r, head, ref);
        std::fprintf(stderr, "dedez: git cache hit: %s (%s)\n", r.path.c_str(), r.version.c_str());
        return r;
    }
    std::fprintf(stderr, "dedez: clonando git %s em %s...\n", url.c_str(), r.path.c_str());
    std::string staging = gitDir + "/.staging-" + name + "-XXXXXX";
    if (!mkdtemp(staging.data())) return failed("não foi possível criar " + staging);
    Clone c{url, ref, commit, ""};
    if (!cloneInto(c, staging)) {
        removeTree(staging);
        return failed("falha ao clonar repositório git '" + url + "': " + c.output);
    }
    head = gitHead(staging);
    if (!commit.empty() && head != commit) {
        removeTree(staging);
        return failed("git: commit do lockfile " + commit + " não confirmado em '" + url + "' (HEAD " + head + ")");
    }
    removeTree(r.path);
    if (std::rename(staging.c_str(), r.path.c_str()) != 0) {
        removeTree(staging);
        return failed("não foi possível criar " + r.path);
    }
    r.ok = true;
    setCommit(r, head, ref);
    std::fprintf(stderr, "dedez: git instalado em %s (commit %s)\n", r.path.c_str(), r.version.c_str());
    return r;
}

} // namespace zelk
