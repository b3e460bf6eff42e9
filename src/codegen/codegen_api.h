// What the x64 generator offers its callers (driver, project builder, debug
// adapter): one Codegen per compilation, one generate() call returning the
// whole assembly module, or generateToFile() writing it to a file as it
// goes. A construct the generator does not build yet ends generation with
// UnsupportedConstruct, which the caller reports as
// "dedez: <construct> is not available in this build" (or after the place
// of its use, "file:line: ", when it has one); a program in a state
// the analysis rules out ends it with InternalError, a fault of the compiler
// that the caller reports as "dedez: internal error: <what>".
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zelk {

struct Type;
struct HirBlock;
struct VarDecl;
struct StartWords;
class Semantic;

// Fixed-array locals up to this many bytes live in the frame (both back
// ends); larger ones in a block of the collector, so that they cannot
// overflow the stack and a minor collection reads only the parts written
// since (a frame is read whole at every collection).
constexpr int64_t kFrameArrayLimit = 64 * 1024;

// The per-thread block of the threadlocal globals (both back ends): each
// one's byte offset by name, a word each and a fixed array's elements in
// line; the block's size; the (word, kind) pairs `zelk_tls_setup` takes for
// the lists (kind 1) and maps (2 + key kind) every thread starts empty; and
// the words holding structs or cells (`Semantic::startBlock`), which every
// thread starts with zeroed blocks of its own (`zelk_tls_setup_structs`:
// byte offset, count, the block's type for its shape).
struct ThreadLocalLayout {
    std::map<std::string, int32_t> offsets;
    int32_t bytes = 0;
    std::vector<int32_t> containers;
    std::vector<StartWords> structs;
};
ThreadLocalLayout threadLocalLayout(const Semantic& semantic);

// The type text of the debug tables that both back ends write ("int",
// "list:string", "float[2][5]", ...); a map is "map:key:value" when
// nameMaps, else "ptr".
std::string debugTypeName(const Type& t, bool nameMaps);

// The first and the last source line at which a local is live, for the
// scope tables both back ends write: the lines of its function's traps
// from `first` (the first trap after its declaration) up to, not including,
// `end` (the first after its scope ended). A local there before the
// function's first trap (a parameter, `this`, a captured value) is live
// from line 0; one whose scope holds no trap at no line (1 to 0).
template <typename Line>
std::pair<int64_t, int64_t> debugScopeLines(const std::vector<Line>& traps, size_t first, size_t end) {
    int64_t low = first == 0 ? 0 : INT64_MAX, high = first == 0 ? 0 : INT64_MIN;
    for (size_t k = first; k < end && k < traps.size(); ++k) {
        low = std::min<int64_t>(low, traps[k]);
        high = std::max<int64_t>(high, traps[k]);
    }
    return low > high ? std::pair<int64_t, int64_t>{1, 0} : std::pair<int64_t, int64_t>{low, high};
}

// What a function may free of its own locals (ownership.cpp, the one home
// of that judgement for both back ends and both x64 paths): `unowned` names
// the locals that refer to storage someone frees and that some use hands
// on or that were not made by the function itself; `declared` the list and
// map locals the body declares; `fieldsOut` the class locals whose list or
// map fields something else may hold; `walked` the lists a loop walks
// through a handle of its own.
struct ContainerOwnership {
    std::set<std::string> unowned;
    std::set<std::string> declared;
    std::set<std::string> fieldsOut;
    std::set<std::string> walked;
    // A list or map local whose last value the function may free.
    bool owns(const std::string& name) const { return declared.count(name) && !unowned.count(name); }
    // An owned list whose previous value an assignment may free at once.
    bool freesOnAssign(const std::string& name) const { return owns(name) && !walked.count(name); }
    // An object of a storage policy that the exit may give back.
    bool releases(const std::string& name) const { return !unowned.count(name); }
    // A shared instance whose list and map fields the exit may free with it.
    bool freesFields(const std::string& name) const { return releases(name) && !fieldsOut.count(name); }
};
ContainerOwnership hirContainerOwnership(const HirBlock* body);

// The terms of the chain `t0 + t1 + ...` whose last link is `e`, leftmost
// first: `link(x)` gives the operands of x when x is a link, else nulls.
// Both back ends build a chain of string concatenations in one buffer.
template <class Node, class Link>
std::vector<Node*> chainTerms(Node* e, Link link) {
    std::vector<Node*> terms;
    for (auto ops = link(e); ops.first; ops = link(e)) {
        terms.push_back(ops.second);
        e = ops.first;
    }
    terms.push_back(e);
    std::reverse(terms.begin(), terms.end());
    return terms;
}

// Thrown by the generator for a language construct it cannot emit yet. The
// driver names it in the user's language: `construct` is its catalog key
// ("cli_construct_runtime_global_init"), `args` fill the text's places.
struct UnsupportedConstruct {
    std::string construct;
    std::string file = {}; // where the program uses it, when one place tells
    int line = 0;
    std::vector<std::string> args = {};
};

// Thrown by either generator when the analysed program breaks a guarantee of
// the analysis (a name without a home, a node no checked program has).
struct InternalError {
    std::string what;
};

[[noreturn]] inline void internalError(const std::string& what) { throw InternalError{what}; }

} // namespace zelk
