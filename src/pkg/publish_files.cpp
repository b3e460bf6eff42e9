// The files of a package to publish: a depth-first walk with lstat, so a
// link is never followed (and a tree of links cannot loop); hidden entries,
// build output directories, the top-level lockfile and archives are left
// out, and so is the registry being written when it lies inside.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>

#include "pkg/publish.h"

namespace zelk {

namespace {

bool skippedDirName(const std::string& n) {
    return n == "build" || n == "bin" || n == "node_modules" || n == "target" || n == "dist";
}

bool skippedFile(const std::string& rel) {
    return rel == "package.lock" || rel.ends_with(".tar.gz") || rel.ends_with(".sha256") || rel.ends_with(".tmp");
}

std::vector<std::string> listNames(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

} // namespace

void collectPackageFiles(const std::string& packageDir, const std::string& relDir, const SkipDir& skip,
                         std::vector<std::pair<std::string, std::string>>& out) {
    std::string dir = relDir.empty() ? packageDir : packageDir + "/" + relDir;
    for (const std::string& name : listNames(dir)) {
        if (name.empty() || name[0] == '.') continue;
        std::string rel = relDir.empty() ? name : relDir + "/" + name;
        std::string full = packageDir + "/" + rel;
        struct stat st;
        if (::lstat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            bool isRegistry = skip.active && st.st_dev == skip.dev && st.st_ino == skip.ino;
            if (!skippedDirName(name) && !isRegistry) collectPackageFiles(packageDir, rel, skip, out);
        } else if (!S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "dedez: publish: ignorado %s (não é arquivo regular)\n", rel.c_str());
        } else if (!skippedFile(rel)) {
            out.emplace_back(full, rel);
        }
    }
}

} // namespace zelk
