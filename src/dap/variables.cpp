// Variables: the stopped program's locals and globals read through the
// agent and shown by their metadata types; arrays, objects and lists become
// nodes the editor expands; scalar locals and globals, and the scalar
// elements of fixed arrays, can be written.
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "dap/server.h"
#include "dap/words.h"

namespace zelk {

namespace {

// A variablesReference at or above this is an index into varNodes plus the base, so 1000000002 is
// varNodes[2]. References from kScopeBase up to here name a scope and go through scopeOfRef, and 0
// marks a value with nothing to expand.
constexpr int64_t kNodeBase = 1000000000;
constexpr int64_t kScopeBase = 1000000;
// Caps the elements read when an array or list is expanded. onSetVariable searches element names
// up to the same bound, so an element that was not listed cannot be named for writing.
constexpr int64_t kMaxChildren = 256;

// A refusal counts as an answer too, so callers must still test for "rvar " after the exchange
// succeeds.
bool readReply(const std::string& r) { return r.starts_with("rvar ") || r.starts_with("fail "); }

double bitsToDouble(uint64_t v) {
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

JsonValue variable(const std::string& name, const std::string& value, const std::string& type, int64_t ref) {
    JsonValue v = JsonValue::makeObject();
    v["name"] = JsonValue::makeString(name);
    v["value"] = JsonValue::makeString(value);
    v["type"] = JsonValue::makeString(type);
    v["variablesReference"] = JsonValue::makeInt(ref);
    return v;
}

// The dims test matters because an array's kind is that of its elements: an int array has kind Int
// and would otherwise pass as a scalar.
bool isScalar(const TipoInfo& t) {
    return t.dims.empty() && (t.kind == TipoInfo::Int || t.kind == TipoInfo::UInt || t.kind == TipoInfo::Float ||
                              t.kind == TipoInfo::Bool || t.kind == TipoInfo::Char);
}

// Gives lower-case hex with no "0x" and no padding, the form in which addresses and words go into
// commands. 64 bits take at most 16 digits, so the buffer has room.
std::string hexWord(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%" PRIx64, v);
    return buf;
}

} // namespace

std::string DapServer::typeText(const TipoInfo& t) const {
    // Shows the dimensions but not the element type: dims {2, 3} read "array[2][3]" whatever the
    // elements are.
    if (!t.dims.empty()) return "array[" + dimsTypeStr(t.dims) + "]";
    switch (t.kind) {
    case TipoInfo::Int: return "int";
    case TipoInfo::UInt: return "uint";
    case TipoInfo::Float: return "float";
    case TipoInfo::Bool: return "bool";
    case TipoInfo::Char: return "char";
    case TipoInfo::String: return "string";
    case TipoInfo::List: return "list";
    case TipoInfo::Class:
    case TipoInfo::Enum: {
        // A type missing from the map is shown under its metadata name.
        auto written = writtenTypeNames.find(t.name);
        return written == writtenTypeNames.end() ? t.name : written->second;
    }
    default: return "?";
    }
}

// Joins the dimensions without the outer brackets, which the caller adds: {2, 3} gives "2][3" and
// an empty vector gives "".
std::string dimsTypeStr(const std::vector<int64_t>& dims) {
    std::string out;
    for (size_t i = 0; i < dims.size(); ++i) out += (i ? "][" : "") + std::to_string(dims[i]);
    return out;
}

namespace {

// The result is a view into the caller's characters, so it must not outlive them. Blanks and tabs
// go; a newline stays and makes the later parse fail.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A whole decimal number with an optional sign, as its magnitude: 1, 0
// for no number, -1 for one beyond 64 bits.
int readDecimal(std::string_view text, bool& negative, uint64_t& magnitude) {
    negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    // Needed for a lone sign: with nothing left, from_chars would fail with its pointer already at
    // the end, and the last line would report a number that was never read. It also refuses a
    // second sign, as in "+-5".
    if (text.empty() || text[0] < '0' || text[0] > '9') return 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // Too large a number is told apart from bad text by what follows its digits:
    // "99999999999999999999" gives -1, the same with an "x" after it gives 0. The magnitude is not
    // set in either case.
    if (r.ec == std::errc::result_out_of_range) {
        while (r.ptr < text.data() + text.size() && *r.ptr >= '0' && *r.ptr <= '9') ++r.ptr;
        return r.ptr == text.data() + text.size() ? -1 : 0;
    }
    return r.ptr == text.data() + text.size() ? 1 : 0;
}

ScalarParse parsed(uint64_t word) { return {ScalarParse::Ok, word, ""}; }
ScalarParse invalid() { return {ScalarParse::Invalid, 0, ""}; }
ScalarParse outside(std::string range) { return {ScalarParse::OutOfRange, 0, std::move(range)}; }

// Serves Int, UInt and Char. Only Int is signed, so a Char is held to 0 to 2^bits - 1. The bounds
// are kept as unsigned magnitudes, so even the 64-bit limits are computed without signed overflow.
ScalarParse parseInteger(const TipoInfo& t, std::string_view text) {
    const bool isSigned = t.kind == TipoInfo::Int;
    const int64_t bits = t.bits;
    bool negative = false;
    uint64_t m = 0;
    const int read = readDecimal(text, negative, m);
    if (read == 0) return invalid();
    // The range of the type: [-2^(bits-1), 2^(bits-1) - 1] or [0, 2^bits - 1].
    const uint64_t maxUnsigned = bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    // For 8 signed bits maxUnsigned is 255, this gives 127 and maxNegative becomes 128. For 8
    // unsigned bits the bounds stay 255 and 0.
    const uint64_t maxPositive = isSigned ? maxUnsigned >> 1 : maxUnsigned;
    const uint64_t maxNegative = isSigned ? maxPositive + 1 : 0;
    const std::string range = (isSigned ? "-" + std::to_string(maxNegative) : std::string("0")) + " a " +
                              std::to_string(maxPositive);
    // The sign picks the bound the magnitude is held to. For an unsigned type "-1" is outside,
    // while "-0" passes because its magnitude is 0.
    if (read < 0 || (negative ? m > maxNegative : m > maxPositive)) return outside(range);
    // Negation wraps at 64 bits, so the word is sign-extended whatever the type's width: -1 in an
    // 8-bit int is ffffffffffffffff.
    return parsed(negative ? 0 - m : m);
}

ScalarParse parseFloat(const TipoInfo& t, std::string_view text) {
    // strtod needs a terminated string, which a view does not promise.
    const std::string copy(text);
    // On empty text strtod stops where it began, which is also the end, so the check below would
    // accept it as 0.
    if (copy.empty()) return invalid();
    char* end = nullptr;
    // strtod sets errno but never clears it; without this an old ERANGE could make a typed "inf"
    // look like an overflow.
    errno = 0;
    double d = std::strtod(copy.c_str(), &end);
    // The whole text must be consumed, so "1.5x" is refused instead of being written as 1.5.
    if (end != copy.c_str() + copy.size()) return invalid();
    // A half's largest value is 65504; a wider float's beyond a double's
    // is written as a double, the form the agent takes it in.
    const double limit = t.bits == 16 ? 65504.0 : t.bits == 32 ? double(FLT_MAX) : DBL_MAX;
    char range[64];
    std::snprintf(range, sizeof range, "-%g a %g", limit, limit);
    // A number written beyond the type's largest value; "inf" is a value.
    const bool written = std::isinf(d) ? errno == ERANGE : std::fabs(d) > limit;
    // The test comes before rounding, so 65510 is refused for 16 bits although it would round to
    // 65504. "1e999" is refused as an overflow, a value too small for a double is not, and "nan"
    // passes because it compares false with the limit.
    if (written) return outside(range);
    // Rounds to the type's precision and widens again, so the word holds a value the type can
    // represent: 0.1 at 32 bits becomes about 0.10000000149.
    if (t.bits == 16) d = double(_Float16(d));
    else if (t.bits == 32) d = double(float(d));
    uint64_t word;
    // The word is a double's bits for every float width, which is also how formatRaw reads it
    // back.
    std::memcpy(&word, &d, sizeof word);
    return parsed(word);
}

} // namespace

ScalarParse parseScalarValue(const TipoInfo& t, const std::string& value) {
    const std::string_view text = trimmed(value);
    switch (t.kind) {
    case TipoInfo::Bool: {
        std::string x(text);
        // The cast matters: tolower is undefined for a negative char, which a byte above 127 can
        // be.
        for (char& c : x) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (x == "true" || x == "1") return parsed(1);
        if (x == "false" || x == "0") return parsed(0);
        return invalid();
    }
    case TipoInfo::Char:
        // One byte between quotes is taken by its code, so '7' is 55 while a bare 7 is the number
        // 7. A character of several bytes matches neither quoted form and fails as an integer
        // below.
        if (text.size() == 3 && text[0] == '\'' && text[2] == '\'') return parsed(static_cast<unsigned char>(text[1]));
        if (text.size() == 4 && text[0] == '\'' && text[1] == '\\' && text[3] == '\'') {
            switch (text[2]) {
            case 'n': return parsed(10);
            case 't': return parsed(9);
            case '0': return parsed(0);
            case '\\': return parsed(92);
            case '\'': return parsed(39);
            default: return invalid();
            }
        }
        // Without quotes a char is given by its number, so 65 and 'A' yield the same word.
        return parseInteger(t, text);
    case TipoInfo::Float: return parseFloat(t, text);
    case TipoInfo::Int:
    // The result is a single 64-bit word, so wider integers are refused before parsing.
    case TipoInfo::UInt: return t.bits > 64 ? invalid() : parseInteger(t, text);
    default: return invalid();
    }
}

// On failure raw is left as it was, so callers pass in an empty string and find it still empty.
bool DapServer::cmdRead(int64_t fn, const std::string& frame, const std::string& name, std::string& raw) {
    std::string reply;
    if (!exchange("read " + std::to_string(fn) + " " + frame + " " + name, readReply, reply) ||
        !reply.starts_with("rvar "))
        return false;
    raw = reply.substr(5);
    return true;
}

bool DapServer::cmdReadGbl(const std::string& name, std::string& raw) {
    std::string reply;
    if (!exchange("readgbl " + name, readReply, reply) || !reply.starts_with("rvar ")) return false;
    raw = reply.substr(5);
    return true;
}

bool DapServer::cmdReadStr(const std::string& address, std::string& text) {
    std::string reply;
    // A bare "rstr" is the answer for an empty string, so it has to be accepted beside the form
    // with text.
    auto fits = [](const std::string& r) { return r.starts_with("rstr ") || r == "rstr" || r.starts_with("fail "); };
    if (!exchange("readstr " + address, fits, reply) || !reply.starts_with("rstr")) return false;
    // The size test guards substr, which throws when asked to start at 5 in the four-character
    // "rstr".
    text = unescape(reply.size() > 5 ? reply.substr(5) : "");
    return true;
}

// Success means the agent answered, not that count words came back; callers must check the size of
// words. The address is sent in hex and the count in decimal.
bool DapServer::cmdMem(uint64_t address, int64_t count, std::vector<std::string>& words) {
    std::string reply;
    auto fits = [](const std::string& r) { return r.starts_with("memok") || r.starts_with("fail "); };
    if (!exchange("mem " + hexWord(address) + " " + std::to_string(count), fits, reply) ||
        !reply.starts_with("memok"))
        return false;
    words.clear();
    size_t pos = 5;
    // Reading begins after "memok" and stops at count, so surplus words are ignored. Runs of
    // blanks are skipped: "memok 1f  2a" gives "1f" and "2a".
    while (pos < reply.size() && int64_t(words.size()) < count) {
        while (pos < reply.size() && reply[pos] == ' ') ++pos;
        size_t end = reply.find(' ', pos);
        if (end == std::string::npos) end = reply.size();
        if (end > pos) words.push_back(reply.substr(pos, end - pos));
        pos = end;
    }
    return true;
}

// Turns the agent's hex word into display text by kind: for an Int "ff" shows 255 and
// "ffffffffffffffff" shows -1. Text already starting with "0x" is shown unchanged.
std::string DapServer::formatRaw(int64_t kind, const std::string& raw) const {
    if (raw == "none") return "<indisponível>";
    if (raw.starts_with("0x") || raw.starts_with("0X")) return raw;
    uint64_t v = hexToULL(raw);
    char buf[64];
    switch (kind) {
    case TipoInfo::Int: return std::to_string(int64_t(v));
    case TipoInfo::UInt: return std::to_string(v);
    // One conversion serves every float width, since narrower and wider floats reach here already
    // turned into a double's bits.
    case TipoInfo::Float: std::snprintf(buf, sizeof buf, "%.6g", bitsToDouble(v)); return buf;
    case TipoInfo::Bool: return v ? "true" : "false";
    case TipoInfo::Char:
        // Only printable ASCII is shown as a character; another code keeps its hex, so raw "a"
        // shows as '\xa'.
        if (v >= 32 && v <= 126) return std::string("'") + char(v) + "'";
        return "'\\x" + raw + "'";
    default: return raw;
    }
}

// The index found here is kept in a node as its classId and later used by nodeChildren to look up
// the fields; -1 means the metadata has no such class.
int64_t DapServer::clsIdOf(const std::string& name) const {
    for (size_t i = 0; i < classes.size(); ++i)
        if (classes[i].name == name) return int64_t(i);
    return -1;
}

// An empty result means no name was found, and variableFor then shows the number. If two variants
// share a value, the first one listed is shown.
std::string DapServer::enumVariantName(const std::string& name, int64_t value) const {
    for (const DbgEnum& e : enums) {
        if (e.name != name) continue;
        for (const DbgEnumVariant& v : e.variants)
            if (v.value == value) return v.name;
        return "";
    }
    return "";
}

JsonValue DapServer::variableFor(const std::string& name, const TipoInfo& t, const std::string& raw, bool isLocal,
                                 int64_t fn, const std::string& frame) {
    // An array ignores raw and asks the agent for its base address, since its elements are read
    // from memory later.
    if (!t.dims.empty()) {
        std::string base;
        std::string reply;
        std::string command = isLocal ? "base " + std::to_string(fn) + " " + frame + " " + name : "basegbl " + name;
        if (exchange(command, readReply, reply) && reply.starts_with("rvar ")) base = reply.substr(5);
        // An array with no base becomes a node at address 0, which nodeChildren expands to
        // nothing.
        if (base == "none") base = "0";
        // The start of a write command, to which onSetVariable adds the element's position and the
        // new word. It is kept in the node because the frame and function are not known when an
        // element is written.
        const std::string writer =
            isLocal ? "writearr " + std::to_string(fn) + " " + frame + " " + name : "writegblarr " + name;
        // Kind 1 is an array, 2 a class object and 3 a list. The stopId ties the node to this
        // stop, and the reference below is the index of the entry just added, so the push must
        // come first.
        varNodes.push_back({1, hexToULL(base), t.dims, t.kind, t.name, -1, nullptr, name, stopId, writer, 0, t.bits});
        JsonValue v = JsonValue::makeObject();
        v["name"] = JsonValue::makeString(name);
        v["type"] = JsonValue::makeString(typeText(t));
        v["value"] = JsonValue::makeString(base.empty() ? "<indisponível>" : base);
        v["variablesReference"] = JsonValue::makeInt(kNodeBase + int64_t(varNodes.size()) - 1);
        // Only the outermost length is given; each row carries its own when it is listed.
        v["indexedVariables"] = JsonValue::makeInt(t.dims[0]);
        return v;
    }
    switch (t.kind) {
    case TipoInfo::String: {
        std::string text;
        // For a string raw is the address of the text, so a second exchange is needed to fetch the
        // characters.
        bool ok = !raw.empty() && raw != "none" && cmdReadStr(raw, text);
        return variable(name, ok ? "\"" + text + "\"" : "<indisponível>", "string", 0);
    }
    case TipoInfo::Class: {
        int64_t cls = clsIdOf(t.name);
        if (cls < 0 || raw == "none") return variable(name, "<indisponível>", typeText(t), 0);
        // Fields are read only when the node is expanded, so an object that refers back to itself
        // does not lead to endless reading.
        varNodes.push_back({2, hexToULL(raw), {}, 0, "", cls, nullptr, name, stopId, "", 0, 64});
        JsonValue v = JsonValue::makeObject();
        v["name"] = JsonValue::makeString(name);
        v["type"] = JsonValue::makeString(typeText(t));
        v["value"] = JsonValue::makeString(raw);
        v["variablesReference"] = JsonValue::makeInt(kNodeBase + int64_t(varNodes.size()) - 1);
        return v;
    }
    case TipoInfo::Enum: {
        std::string variant = enumVariantName(t.name, int64_t(hexToULL(raw)));
        return variable(name, variant.empty() ? formatRaw(TipoInfo::Int, raw) : variant, typeText(t), 0);
    }
    default: return variable(name, formatRaw(t.kind, raw), typeText(t), 0);
    }
}

// The word a value of type `t` taking `size` bytes at `address` holds, in
// the form the agent answers a variable with; false when the memory cannot
// be read.
bool DapServer::placeWord(uint64_t address, const TipoInfo& t, int64_t size, std::string& raw) {
    // Rounds up to whole words: 1 to 8 bytes take one word, 16 take two.
    const int64_t count = size < 1 ? 1 : (size + 7) / 8;
    std::vector<std::string> words;
    if (!cmdMem(address, count, words)) return false;
    // These sizes need converting by heldWord: a narrow value shares its word with neighbouring
    // bytes, and a 16-byte float spans two words. Other values are the first word as read.
    const bool held = size < 8 || (size == 16 && t.kind == TipoInfo::Float);
    raw = words.empty() ? "none" : held ? heldWord(t, size, words) : words[0];
    return true;
}

JsonValue DapServer::valueForNode(const std::string& name, const TipoInfo& t, uint64_t address, int64_t size) {
    if (!t.dims.empty()) {
        // An array found in memory starts at the given address, with no pointer to follow. Its
        // writer is empty, so its elements cannot be set unless nodeChildren fills in the writer
        // of the array around it.
        varNodes.push_back({1, address, t.dims, t.kind, t.name, -1, nullptr, name, stopId, "", 0, t.bits});
        JsonValue v = JsonValue::makeObject();
        v["name"] = JsonValue::makeString(name);
        v["type"] = JsonValue::makeString(typeText(t));
        v["value"] = JsonValue::makeString(hexWord(address));
        v["variablesReference"] = JsonValue::makeInt(kNodeBase + int64_t(varNodes.size()) - 1);
        v["indexedVariables"] = JsonValue::makeInt(t.dims[0]);
        return v;
    }
    std::string raw;
    if (!placeWord(address, t, size, raw)) return variable(name, "<indisponível>", "?", 0);
    if (t.kind == TipoInfo::List) {
        // Without an element type or an address there is nothing to expand, so the raw word is
        // shown with reference 0.
        if (!t.elem || raw == "none") return variable(name, raw, "list", 0);
        varNodes.push_back({3, hexToULL(raw), {}, 0, "", -1, t.elem, name, stopId, "", 0, 64});
        JsonValue v = variable(name, raw, "list", kNodeBase + int64_t(varNodes.size()) - 1);
        // The length lies in the list's header, which is read only on expansion, so no count is
        // known yet.
        v["indexedVariables"] = JsonValue::makeInt(0);
        return v;
    }
    // The function and frame arguments are placeholders: variableFor uses them only for arrays,
    // which were handled above.
    if (t.kind == TipoInfo::String || t.kind == TipoInfo::Class || t.kind == TipoInfo::Enum)
        return variableFor(name, t, raw, false, -1, "");
    JsonValue v = JsonValue::makeObject();
    v["name"] = JsonValue::makeString(name);
    v["value"] = JsonValue::makeString(formatRaw(t.kind, raw));
    v["variablesReference"] = JsonValue::makeInt(0);
    v["type"] = JsonValue::makeString(typeText(t));
    return v;
}

// A field takes a full word unless its flag says it is held at its own width. Then a bool takes 1
// byte, a 16-bit float 2 and a 128-bit float 16, while an int still takes 8.
int64_t DbgField::heldBytes() const {
    if (!(flags & kHeldAtWidth)) return 8;
    if (tipo.kind == TipoInfo::Bool) return 1;
    return tipo.kind == TipoInfo::Char || tipo.kind == TipoInfo::Float ? std::max<int64_t>(1, tipo.bits / 8) : 8;
}

// The protocol's word of a value held in `size` bytes (fewer than a word,
// or a 128-bit float) from the words read there, as the agent gives a
// variable held so: a float as a double's bits, anything else its bytes.
std::string DapServer::heldWord(const TipoInfo& t, int64_t size, const std::vector<std::string>& words) const {
    if (words.empty()) return "none";
    const uint64_t low = hexToULL(words[0]);
    // Keeps the low bytes and drops those of neighbouring fields: 0x1234 at size 1 leaves 0x34.
    // The size test also avoids a shift by 64 or more, which is undefined.
    uint64_t word = size >= 8 ? low : low & ((uint64_t{1} << (8 * size)) - 1);
    if (t.kind == TipoInfo::Float) {
        double d = 0;
        if (size == 2) {
            _Float16 h;
            const uint16_t bits = uint16_t(low);
            std::memcpy(&h, &bits, sizeof h);
            d = double(h);
        } else if (size == 4) {
            float f;
            const uint32_t bits = uint32_t(low);
            std::memcpy(&f, &bits, sizeof f);
            d = double(f);
        } else {
            // placeWord sends only 16-byte floats to this branch. The low word comes first, and a
            // missing second word counts as 0.
            const uint64_t both[2] = {low, words.size() > 1 ? hexToULL(words[1]) : 0};
            __float128 q;
            std::memcpy(&q, both, sizeof q);
            // Narrowing to a double can lose digits, but it gives formatRaw the one form it reads.
            d = double(q);
        }
        std::memcpy(&word, &d, sizeof word);
    }
    return hexWord(word);
}

// The parts of a node; one whose address is 0 has none, so nothing is ever
// read at addresses derived from 0.
JsonValue DapServer::nodeChildren(const VarNode& node) {
    JsonValue list = JsonValue::makeArray();
    if (node.address == 0) return list;
    if (node.kind == 1 && !node.dims.empty()) {
        int64_t elemSize = 8;
        // Array elements lie 8 bytes apart whatever their type. With dims {2, 3} a row is 24
        // bytes, so row 1 starts at address + 24.
        for (size_t d = 1; d < node.dims.size(); ++d) elemSize *= node.dims[d];
        TipoInfo child{node.elemKind, node.elemName, {node.dims.begin() + 1, node.dims.end()}, nullptr, node.elemBits};
        for (int64_t j = 0; j < node.dims[0] && j < kMaxChildren; ++j) {
            list.push(valueForNode(node.name + "[" + std::to_string(j) + "]", child,
                                   node.address + uint64_t(j * elemSize), elemSize));
            // Only a row is certain to have just added its own node; for a scalar element
            // varNodes.back() would be some other variable's.
            if (child.dims.empty()) continue;
            // A row is written through the array it lies in.
            varNodes.back().writer = node.writer;
            // Counts elements from the start of the whole array: with dims {2, 3} row 1 has first
            // = 0 + 1 * (24 / 8) = 3, so its element 2 is written at position 5.
            varNodes.back().first = node.first + j * (elemSize / 8);
            varNodes.back().elemBits = node.elemBits;
        }
    } else if (node.kind == 2 && node.classId >= 0 && node.classId < int64_t(classes.size())) {
        const std::vector<DbgField> fields = classes[size_t(node.classId)].fields;
        for (const DbgField& f : fields)
            list.push(valueForNode(f.name, f.tipo, node.address + uint64_t(f.offset), f.heldBytes()));
    } else if (node.kind == 3 && node.elemTipo) {
        // The header is three words: the first is the length and the third the address of the
        // elements. If it cannot be read in full, both stay 0 and the list shows empty.
        std::vector<std::string> head;
        uint64_t length = 0, buffer = 0;
        if (cmdMem(node.address, 3, head) && head.size() >= 3) {
            length = hexToULL(head[0]);
            buffer = hexToULL(head[2]);
        }
        // Elements are 8 bytes apart and named by bare index. The buffer test keeps a list without
        // storage from being read at addresses near 0.
        for (uint64_t j = 0; buffer != 0 && j < length && j < uint64_t(kMaxChildren); ++j)
            list.push(valueForNode(std::to_string(j), *node.elemTipo, buffer + 8 * j, 8));
    }
    return list;
}

// The agent's answer is made from the function, the frame's line and the
// function's scope table alone, which the program carries: it is kept for
// that function and line until the next launch.
std::vector<size_t> DapServer::visibleLocals(const StopFrame& frame) {
    // Returns positions in the function's locals table, not names, so a caller must index the same
    // function's table.
    std::vector<size_t> seen;
    if (frame.fnIndex < 0 || frame.fnIndex >= int64_t(fns.size())) return seen;
    const auto key = std::make_pair(frame.fnIndex, frame.line);
    if (auto known = scopeAnswers.find(key); known != scopeAnswers.end()) return known->second;
    const size_t count = fns[size_t(frame.fnIndex)].locals.size();
    std::string reply;
    // A bare "scope" is a valid answer meaning that no local is visible here.
    auto fits = [](const std::string& r) { return r == "scope" || r.starts_with("scope ") || r.starts_with("fail "); };
    if (!exchange("scope " + std::to_string(frame.fnIndex) + " " + frame.frameAddress, fits, reply) ||
        !reply.starts_with("scope"))
        return seen;
    const std::vector<std::string> words = splitWords(reply);
    for (size_t i = 1; i < words.size(); ++i) {
        int64_t k = 0;
        // One bad index discards the whole answer, since the rest cannot be relied on either. A
        // doubled blank does the same, because splitWords yields an empty word there. Nothing is
        // kept, so the next request asks the agent again.
        if (!readInt(words[i], k) || k < 0 || size_t(k) >= count) {
            unreadLine(reply);
            return {};
        }
        seen.push_back(size_t(k));
    }
    // Reached only after every index has been checked. Failures returned earlier, so they are not
    // remembered as an empty scope.
    scopeAnswers[key] = seen;
    return seen;
}

// Looks only among the locals visible at the frame's line and returns the first of that name in
// the agent's order. The pointer leads into fns and holds only while that table is unchanged.
const DbgLocal* DapServer::localNamed(const StopFrame& frame, const std::string& name) {
    for (size_t k : visibleLocals(frame))
        if (fns[size_t(frame.fnIndex)].locals[k].name == name) return &fns[size_t(frame.fnIndex)].locals[k];
    return nullptr;
}

// The locals (remainder 1) or globals (2) of frame f, each read anew.
JsonValue DapServer::scopeVariables(const StopFrame& frame, int64_t which) {
    JsonValue list = JsonValue::makeArray();
    if (which == 1) {
        for (size_t k : visibleLocals(frame)) {
            const DbgLocal l = fns[size_t(frame.fnIndex)].locals[k];
            std::string raw;
            // The result is not checked: a failed read leaves raw empty, and the variable is still
            // listed. An array asks for its base separately, whatever this read gives.
            cmdRead(frame.fnIndex, frame.frameAddress, l.name, raw);
            list.push(variableFor(l.name, l.tipo, raw, true, frame.fnIndex, frame.frameAddress));
        }
    } else if (which == 2) {
        const std::vector<DbgGlobal> all = globals;
        for (const DbgGlobal& g : all) {
            std::string raw;
            cmdReadGbl(g.name, raw);
            list.push(variableFor(g.name, g.tipo, raw, false, -1, ""));
        }
    }
    return list;
}

// A node of an earlier stop answers {}: its address no longer (or never
// did) hold the value it showed.
void DapServer::onVariables(const JsonValue& id, const JsonValue& args) {
    int64_t ref = args["variablesReference"].asInt(), which = 0;
    JsonValue result = JsonValue::makeObject();
    if (ref >= kNodeBase) {
        uint64_t i = uint64_t(ref - kNodeBase);
        // All three tests are needed: the index must exist, the program must be stopped, and the
        // node must belong to the present stop.
        if (i < varNodes.size() && stopped && varNodes[i].stopId == stopId) {
            const VarNode node = varNodes[i]; // making children may grow varNodes
            result["variables"] = nodeChildren(node);
        }
    } else if (size_t f = 0; ref >= kScopeBase && scopeOfRef(ref, f, which)) {
        // The globals of a stop hold for each of its frames; the locals need one.
        if (which == 2) result["variables"] = scopeVariables(StopFrame{}, which);
        else if (f < frames.size()) result["variables"] = scopeVariables(frames[f], which);
    }
    // A reference that matched nothing still gets a normal response, just without "variables".
    respond(id, std::move(result));
}

void DapServer::onSetVariable(const JsonValue& id, const JsonValue& args) {
    int64_t ref = args["variablesReference"].asInt();
    const std::string& name = args["name"].asString();
    const std::string& value = args["value"].asString();
    if (name.empty()) {
        respondError(id, 5, "setVariable: nome vazio");
        return;
    }
    // Stays null until the name is resolved, so one check below reports every failed lookup. It
    // may point at element, which is why that is declared out here and not inside the branch.
    const TipoInfo* tipo = nullptr;
    const StopFrame* frame = nullptr;
    bool isLocal = false;
    // An element of an array: its node, its position there and its type (a
    // row is no scalar).
    VarNode row;
    // Also serves as the flag for an array element: from 0 up it selects the array form of both
    // the write and the read back.
    int64_t index = -1;
    TipoInfo element;
    // Only through a reference of the stop shown: one of an earlier stop
    // would write another thread's or another moment's frame, and without a
    // stop (before the launch, while the program runs) a reference names
    // no variable.
    size_t f = 0;
    int64_t which = 0;
    if (ref >= kNodeBase) {
        const uint64_t i = uint64_t(ref - kNodeBase);
        // An empty writer marks an array inside an object or list, for which there is no write
        // command, so its elements end as not found.
        if (i < varNodes.size() && stopped && varNodes[i].stopId == stopId && varNodes[i].kind == 1 &&
            !varNodes[i].dims.empty() && !varNodes[i].writer.empty()) {
            row = varNodes[i];
            // The name must match the one nodeChildren gave, such as "a[1][2]" within the row
            // "a[1]".
            for (int64_t j = 0; j < row.dims[0] && j < kMaxChildren && index < 0; ++j)
                if (name == row.name + "[" + std::to_string(j) + "]") index = j;
            // Drops the first dimension as nodeChildren does; any left over make isScalar refuse
            // the write.
            element = TipoInfo{row.elemKind, row.elemName, {row.dims.begin() + 1, row.dims.end()}, nullptr, row.elemBits};
            if (index >= 0) tipo = &element;
        }
    } else if (!scopeOfRef(ref, f, which)) {
        which = 0;
    } else if (which == 1) {
        if (f < frames.size()) {
            frame = &frames[f];
            // Uses the same visibility as the listing, so a local that is out of scope at this
            // line cannot be written. It may ask the agent when no answer is kept.
            const DbgLocal* l = localNamed(*frame, name);
            tipo = l ? &l->tipo : nullptr;
            isLocal = l != nullptr;
        }
    } else if (which == 2) {
        for (const DbgGlobal& g : globals)
            if (g.name == name) {
                tipo = &g.tipo;
                break;
            }
    }
    if (!tipo) {
        respondError(id, 4, "variável '" + name + "' não encontrada");
        return;
    }
    if (!isScalar(*tipo)) {
        respondError(id, 8, "setVariable suporta apenas escalares (int/uint/float/bool/char)");
        return;
    }
    // Parsing comes before any command is built, so text that is invalid or out of range never
    // reaches the agent.
    const ScalarParse p = parseScalarValue(*tipo, value);
    if (p.status == ScalarParse::Invalid) {
        respondError(id, 6, "valor inválido para '" + name + "'");
        return;
    }
    if (p.status == ScalarParse::OutOfRange) {
        respondError(id, 6, "valor fora do intervalo de '" + name + "' (" + p.range + ")");
        return;
    }
    const uint64_t word = p.word;
    // The position counts from the start of the whole array: index 2 in a row whose first is 3 is
    // sent as 5. The word goes in hex, as a double's bits for a float.
    std::string command = index >= 0 ? row.writer + " " + std::to_string(row.first + index) + " " + hexWord(word)
                          : isLocal  ? "write " + std::to_string(frame->fnIndex) + " " + frame->frameAddress + " " +
                                          name + " " + hexWord(word)
                                     : "writegbl " + name + " " + hexWord(word);
    std::string reply;
    auto fits = [](const std::string& r) { return r == "ok" || r.starts_with("fail "); };
    if (!exchange(command, fits, reply) || reply != "ok") {
        respondError(id, 7, "não foi possível gravar '" + name + "'");
        return;
    }
    // The value is read back from the program, so the editor shows what is held there and not the
    // text typed.
    std::string raw;
    if (index >= 0) {
        std::vector<std::string> words;
        // Unlike the write, this counts from the row's own address, so index is used without
        // row.first.
        if (cmdMem(row.address + 8 * uint64_t(index), 1, words) && !words.empty()) raw = words[0];
    } else if (isLocal) {
        cmdRead(frame->fnIndex, frame->frameAddress, name, raw);
    } else {
        cmdReadGbl(name, raw);
    }
    JsonValue result = JsonValue::makeObject();
    result["value"] = JsonValue::makeString(formatRaw(tipo->kind, raw));
    result["variablesReference"] = JsonValue::makeInt(0);
    respond(id, std::move(result));
}

} // namespace zelk
