// Text helpers of the language server: lines of a document, byte and UTF-16
// columns, file URIs and paths, the identifier under a cursor, the call
// around a cursor and the place in a compile error. Pure functions over
// text. Names and types are printed by written_names.h, as in every tool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/written_names.h"
#include "syntax/ast.h"

namespace zelk {

// Line n (0-based, negative counts as 0) without its '\n' and one trailing
// '\r'; empty beyond the last line.
std::string_view lineAt(std::string_view text, int64_t n);

// For each line of `before`, the line of `after` that is that line
// unchanged, or -1 when it changed or went: lines matched in order, those
// both texts begin or end with first, then lines found once in each.
std::vector<int64_t> matchLines(std::string_view before, std::string_view after);

// Columns within one line: UTF-8 bytes inside the server, UTF-16 code units
// on the wire. A column past the end counts as the end.
int64_t byteToUtf16(std::string_view line, int64_t byteColumn);
int64_t utf16ToByte(std::string_view line, int64_t utf16Column);

// "file://" dropped and %XX decoded (a malformed escape stays as it is).
std::string uriToPath(std::string_view uri);
// "file://" + the path, every byte but the unreserved ones and '/' as %XX.
std::string pathToUri(std::string_view path);

inline bool isWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The identifier around byte column p, with its columns (end exclusive);
// empty with columns 0 and 0 when there is none.
struct Word {
    std::string text;
    int64_t start = 0;
    int64_t end = 0;
};
Word wordAt(std::string_view line, int64_t p);

// How a word is written where it stands: after a '.' (a member), before a
// '(' (a call), blanks between them allowed.
struct NameShape {
    bool member = false;
    bool call = false;
};
NameShape shapeOf(std::string_view line, const Word& w);

// The name written before the '.' in front of `w` (blanks around the dot
// allowed); empty when there is none, or when that name is itself a member.
std::string_view receiverOf(std::string_view line, const Word& w);

// The leftmost whole-word occurrence of `word` in `line`, or npos.
size_t findWholeWord(std::string_view line, std::string_view word, size_t from = 0);

// The call whose argument list holds the cursor: the callee's name and the
// number of top-level commas before the cursor. `found` is false when the
// line has no open call before the cursor or no name before its '('.
struct CallAtCursor {
    bool found = false;
    std::string callee;
    int64_t calleeStart = 0; // byte column
    int64_t activeParameter = 0;
};
CallAtCursor callAtCursor(std::string_view line, int64_t byteColumn);

// A compile error text split into its place and message: lines and columns
// 0-based, column -1 when the text gives none, file empty when it names none.
struct ErrorPlace {
    std::string file;
    int32_t line = 0;
    int32_t column = -1;
    std::string message;
};
ErrorPlace parseErrorText(const std::string& text);

bool isPrimitiveTypeName(std::string_view name);

} // namespace zelk
