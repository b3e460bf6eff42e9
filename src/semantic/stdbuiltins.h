// The built-in function table: the standard library's functions by name,
// parameter kinds, result kind and runtime symbol, in a fixed order. The
// analyser resolves built-in calls against it; both back ends look rows up
// again by symbol. Built on first use (thread-safe), then only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelk {

enum class SBType : int32_t {
#define ZELK_SBTYPE(name, value) name = value,
#include "semantic/stdbuiltins.def"
#undef ZELK_SBTYPE
};

struct StdBuiltin {
    const char* name;
    std::vector<SBType> params;
    SBType ret;
    const char* cname; // the C symbol that implements the row
};

// The whole table, rows in their fixed order.
const std::vector<StdBuiltin>& stdBuiltinTable();

// The best row named `name` with `argc` parameters for the argument kinds,
// or -1. Exact kinds score 1; an int widened to a float scores 0; a bool for
// an int and a ptr for an int count as exact. Ties keep the earlier row.
int findStdBuiltin(const std::string& name, size_t argc, const std::vector<SBType>& kinds);

// Whether some row has this name and parameter count.
bool hasStdBuiltin(const std::string& name, size_t argc);

// The first row with this runtime symbol and arity, or -1.
int findStdBuiltinBySymbol(const std::string& cname, size_t argc);

// "Int", "Float", ...; "?" for a number outside the list.
const char* sbTypeName(SBType t);

} // namespace zelk
