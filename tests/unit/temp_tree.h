// A fresh temporary directory for one test, removed afterwards; files are
// written by path relative to it, their directories made on the way.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zelk {

class TempTree {
public:
    TempTree() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zelk_tree_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        root = pattern;
    }
    ~TempTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // Writes the bytes and returns the file's full path.
    std::string write(const std::string& relative, const std::string& bytes) const {
        std::filesystem::path p = std::filesystem::path(root) / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    std::string mkdir(const std::string& relative) const {
        std::filesystem::create_directories(std::filesystem::path(root) / relative);
        return path(relative);
    }
    std::string path(const std::string& relative) const { return root + "/" + relative; }

    std::string root;
};

} // namespace zelk
