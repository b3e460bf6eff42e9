// What a module that does not compile offers the files that import it, so
// that their own errors show: the declarations of its text that parse, each
// function's body left empty. Made from the module's text alone; a check may
// leave out more of it (imports, declarations that fail there).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "syntax/ast.h"
#include "syntax/lexer.h"

namespace zelk {

// What one check leaves out of a stand-in besides what does not parse: the
// imports it names (as each import writes the module or path) and the
// declarations that hold one of the lines (from 1); a line inside a class
// after its first line leaves out only the member there.
struct StandInTrim {
    std::set<std::string> imports;
    std::set<int32_t> lines;
    // Tells two trims apart in a check's record of what it was given.
    std::string key() const;
};

class StandIn {
public:
    StandIn(const std::string& path, const std::string& text);

    // A fresh program of the declarations that parse, trimmed.
    std::unique_ptr<Program> program(const StandInTrim& trim) const;

private:
    // A top-level declaration's tokens that parse on their own (ending in
    // the end of the input), and the lines it spans.
    struct Chunk {
        std::vector<Token> tokens;
        int32_t first = 0;
        int32_t last = 0;
    };

    std::string path_;
    std::vector<Chunk> chunks_;
};

} // namespace zelk
