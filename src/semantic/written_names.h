// Names as the code writes them, the one printer of every tool (the
// language server's hovers, completion and outline, the debug adapter's
// frames, variables and types): a generic's instance as its generic and
// arguments ("Box<int>", not the analyser's key), the root module's prefix
// dropped, a number with its width and overflow policy ("u8<8, saturate>").
#pragma once

#include <string>
#include <string_view>

#include "syntax/ast.h"

namespace zelk {

class Semantic;

// A class or enum as the analyser's tables name it ("main.Point"), as the
// user reads it: the root module's prefix dropped ("Point"), any other kept.
// With the analysis, a generic class's instance is named by its generic and
// arguments as the code writes them ("Box<int>", not the table's key).
std::string displayName(std::string_view qualified, const Semantic* sem = nullptr);
std::string typeName(const Type& t, const Semantic* sem = nullptr);
// "Class.name(ref int n, string s = ...): int<64>", the class by
// displayName; `name` in place of the declaration's own (a generic's
// instance has a name of its own).
std::string signature(const FunctionDecl& f, std::string_view name = {}, const Semantic* sem = nullptr);
// A function with its class: "Box<int>.Put", "pick<int>", "Main"; a
// generic's instance by its generic and type arguments.
std::string functionName(const FunctionDecl& f, const Semantic* sem = nullptr);

} // namespace zelk
