// What the names of a document stand for, as the analyser resolved them:
// a walk of the analysed syntax tree lists every name it holds, line by
// line in the order of the text, with the declaration each one names; the
// identifier tokens of the document give those names their columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "semantic/semantic.h"

namespace zelk {

class LspServer;

enum class TargetKind { None, Function, Class, Enum, Global, Field, Property, Local, Param };

// A declaration a name stands for. Program declarations are told apart by
// kind, name, line and file (a generic's instances are its template's);
// locals and parameters by the node that declares them.
struct Target {
    TargetKind kind = TargetKind::None;
    const Decl* decl = nullptr;  // all but Local and Param
    const void* local = nullptr; // Local and Param
    std::string name;
    Type type;        // Global, Field, Property, Local and Param
    std::string file;  // canonical
    int32_t line = 0;  // of the declaration
    std::string owner; // Field and Property: the class's name
};

bool sameTarget(const Target& a, const Target& b);

// One name of the tree: where it stands, what it names, and whether it is
// that declaration's own name.
struct NameUse {
    int32_t line = 0; // from 1
    std::string name;
    Target target;
    bool declares = false;
};

struct LspAnalysis;

// The file of a declaration; a method's is its class's, since the loader
// stamps only top-level declarations.
std::string declFile(const Decl& d, const Semantic* sem);

// The free functions an analysis holds, each declaration once: those the
// analyser checks but a generic's instances, then each generic function
// (the analyser checks only its instances, under names of their own).
std::vector<const FunctionDecl*> declaredFunctions(const LspAnalysis& analysis);

// The methods named `word`, each declaration once: a generic class's
// members as a plain class's, whatever instances the analysis made of it.
std::vector<const FunctionDecl*> declaredMethods(const Semantic& sem, const std::string& word);

// The names of the declarations of one file (canonical path) of an
// analysis, in the order of the text within each line.
std::vector<NameUse> namesOfFile(const LspAnalysis& analysis, const std::string& file);

// An identifier of the text: its 0-based line and byte columns.
struct WordToken {
    int64_t line = 0;
    int64_t start = 0;
    std::string text;
};
// Every identifier token of a text; nothing when the text does not lex.
std::optional<std::vector<WordToken>> identifierTokens(const std::string& text);

// Columns of the uses of one line that carry `name`: the k-th token of that
// name is the k-th use of it when the counts agree; when they do not, only
// uses that all name one declaration place every token. Each placed use
// gives (use index, token) pairs.
struct Placement {
    size_t use = 0;
    const WordToken* token = nullptr;
};
std::vector<Placement> placeUses(const std::vector<NameUse>& uses, const std::vector<WordToken>& tokens);

// What the identifier at a byte column of a document's line stands for:
// nothing when the analysis is not of the text as it is now, or the tree
// holds no name there that can be placed; a target of kind None when the
// tree's name there names no declaration of the program (a built-in).
std::optional<Target> targetAt(const LspServer& server, const std::string& path, int64_t line, int64_t byteColumn);

// Where a target's declaration writes its name: the file and a 0-based line
// and byte columns; found false when its name cannot be placed.
struct NamePlace {
    bool found = false;
    std::string file;
    int64_t line = 0;
    int64_t start = 0;
    int64_t end = 0;
};
NamePlace declarationPlace(const LspServer& server, const Target& target);

// Every place that names the target in the files of the analysis and the
// open buffers, in file order, then line and column order; its own
// declaration when `withDeclaration`.
std::vector<NamePlace> usePlaces(LspServer& server, const Target& target, bool withDeclaration);

} // namespace zelk
