// What the names of a document stand for, as the analyser resolved them:
// a walk of the analysed syntax tree lists every name it holds, line by
// line in the order of the text, with the declaration each one names; the
// identifier tokens of the document give those names their columns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/semantic.h"
#include "lsp/text.h"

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

// The module that declares a function: a method's is its class's, and a
// generic's instance (a generic class's method for one instance too) has
// its generic's.
std::string declModule(const FunctionDecl& f, const Semantic& sem);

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

// Where the lines of one file, as an analysis read it, stand in the file's
// text now: an unchanged line keeps its words where they were.
class LineShift {
public:
    LineShift() = default; // the text has not changed
    LineShift(std::string_view analysed, std::string_view now);
    bool same() const { return same_; }
    // The line now (from 0) of an analysed line; -1 when that line changed.
    int64_t exact(int64_t line) const;
    // The nearest place now: a changed line counts on from the last
    // unchanged line before it.
    int64_t near(int64_t line) const;
    // A line now that no analysed line stands on: written since.
    bool fresh(int64_t line) const;

private:
    bool same_ = true;
    std::vector<int64_t> now_;
    std::vector<bool> taken_;
};
LineShift lineShift(const LspServer& server, const LspAnalysis& analysis, const std::string& file);

// Columns of the uses of one line that carry `name`: the k-th token of that
// name is the k-th use of it when the counts agree; when they do not, only
// uses that all name one declaration place every token. Each placed use
// gives (use index, token) pairs.
struct Placement {
    size_t use = 0;
    const WordToken* token = nullptr;
};
std::vector<Placement> placeUses(const std::vector<NameUse>& uses, const std::vector<WordToken>& tokens);

// The names an analysis holds for one file, placed on the identifiers of
// the text it read and moved to the lines they stand on now; names on
// lines changed since are left out. Sorted by place.
struct PlacedFile {
    std::vector<NameUse> uses;
    std::vector<WordToken> tokens;
    std::vector<Placement> placed;
    LineShift shift;
};
std::optional<PlacedFile> placedFile(const LspServer& server, const LspAnalysis& analysis, const std::string& file);

// What the identifier at a byte column of a document's line stands for, in
// the analysis in use: nothing when the tree holds no name there that can
// be placed (the line changed since the analysis read it); a target of
// kind None when the tree's name there names no declaration of the program
// (a built-in).
std::optional<Target> targetAt(const LspServer& server, const std::string& path, int64_t line, int64_t byteColumn);

// What a word written after a module's name or an import's alias names
// (`geo.Shape`, `units.scale`): a free function, class, enum or global of
// that module in the analysis in use; nothing when no module is written
// before it or the module declares no such name.
std::optional<Target> moduleMemberAt(const LspServer& server, std::string_view line, const Word& w);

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

// The line now (from 0) of a declaration of the analysis in use, given by
// its line from 1: where it is, or nearest.
int64_t declarationLine(const LspServer& server, const std::string& file, int32_t line);

// The whole-word occurrences of `word` in `text`, on the lines `keep`
// accepts (every line when it is empty).
std::vector<NamePlace> wordPlaces(const std::string& file, std::string_view text, std::string_view word,
                                  const std::function<bool(int64_t)>& keep = {});

// Every place that names the target in the files of the analysis and the
// open buffers, in file order, then line and column order; its own
// declaration when `withDeclaration`. A file no analysis holds, and the
// lines of a file written since its analysis, are searched for the name.
std::vector<NamePlace> usePlaces(LspServer& server, const Target& target, bool withDeclaration);

} // namespace zelk
