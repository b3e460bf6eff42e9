// The JSON document model: lenient accessors, converting writers, the
// compact writer and the reader (recursive descent over bytes, nesting
// bounded by kJsonMaxDepth). Numbers go through <charconv>, which ignores
// the process locale.
#include "support/json.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

namespace zelk {

// Holds JSON as a tree of nodes, each with a kind tag that decides which payload field counts.
// Reading starts in parseDocument: parseValue picks a branch from the next byte and recurses
// through parseArray and parseObject, all of them advancing one shared cursor, and a syntax error
// leaves by exception. Lookups that find nothing hand out shared static nulls, so they can be
// chained without tests. Writing walks the tree and appends to a single string. The assertion
// matters because std::vector may copy whole subtrees when it grows if moving an element could
// throw.
static_assert(std::is_nothrow_move_constructible_v<JsonValue>);

namespace {

// Looks at the containers and not at the kind, so scalars and empty arrays or objects count as
// leaves.
bool hasChildren(const JsonValue& v) { return !v.items.empty() || !v.members.empty(); }

// The static lives on after the call, so the reference a failed lookup returns stays valid.
const JsonValue& fallbackMember() {
    static const JsonValue null;
    return null;
}

const JsonValue& fallbackItem() {
    static const JsonValue null;
    return null;
}

// An empty key with a null value, for a member index that does not exist.
const JsonValue::Member& fallbackPair() {
    static const JsonValue::Member pair;
    return pair;
}

} // namespace

// Children that have children of their own are moved into a worklist before
// they die, so no destructor call ever nests more than two levels.
JsonValue::~JsonValue() {
    // Leaves stop here, without setting up a worklist; this also ends the nesting when the
    // children left in place are destroyed.
    if (!hasChildren(*this)) return;
    std::vector<JsonValue> pending;
    auto adopt = [&pending](JsonValue& v) {
        // Only children with children of their own are moved out; leaves die with their parent's
        // vector. For [[1],2] the inner [1] goes to the worklist and 2 stays.
        for (JsonValue& item : v.items)
            if (hasChildren(item)) pending.push_back(std::move(item));
        for (Member& m : v.members)
            if (hasChildren(m.second)) pending.push_back(std::move(m.second));
    };
    adopt(*this);
    while (!pending.empty()) {
        // Taken out of the worklist before adopt runs: adopt pushes to the same vector, and a
        // reference to its last element would dangle when it grows.
        JsonValue v = std::move(pending.back());
        pending.pop_back();
        adopt(v);
    }
}

// Each maker sets the kind and just the field that belongs to it; the accessors test the kind
// before they read a field.
JsonValue JsonValue::makeBool(bool b) {
    JsonValue v;
    v.kind = JsonKind::Bool;
    v.boolValue = b;
    return v;
}

JsonValue JsonValue::makeInt(int64_t i) {
    JsonValue v;
    v.kind = JsonKind::Int;
    v.intValue = i;
    return v;
}

JsonValue JsonValue::makeDouble(double d) {
    JsonValue v;
    v.kind = JsonKind::Double;
    v.doubleValue = d;
    return v;
}

JsonValue JsonValue::makeString(std::string s) {
    JsonValue v;
    v.kind = JsonKind::String;
    v.stringValue = std::move(s);
    return v;
}

JsonValue JsonValue::makeArray() {
    JsonValue v;
    v.kind = JsonKind::Array;
    return v;
}

JsonValue JsonValue::makeObject() {
    JsonValue v;
    v.kind = JsonKind::Object;
    return v;
}

// One static string, so a reference to it outlives the call.
const std::string& JsonValue::emptyString() {
    static const std::string empty;
    return empty;
}

// A Bool counts as 1 or 0; null, strings and containers give the default, and text such as "12" is
// not converted.
int64_t JsonValue::asInt(int64_t def) const {
    switch (kind) {
    case JsonKind::Bool: return boolValue ? 1 : 0;
    case JsonKind::Int: return intValue;
    // The upper bound is exclusive because 2^63 is exact as a double but one more than int64_t can
    // hold. NaN fails both comparisons. -2.9 gives -2.
    case JsonKind::Double:
        // Truncation toward zero; NaN and values beyond the range give the
        // smallest value (as the hardware conversion does) instead of UB.
        if (doubleValue >= -0x1p63 && doubleValue < 0x1p63) return static_cast<int64_t>(doubleValue);
        return std::numeric_limits<int64_t>::min();
    case JsonKind::Null:
    case JsonKind::String:
    case JsonKind::Array:
    case JsonKind::Object:
        break;
    }
    return def;
}

// An Int beyond 2^53 may be rounded here. A Bool gives the default, unlike in asInt.
double JsonValue::asDouble(double def) const {
    if (kind == JsonKind::Int) return static_cast<double>(intValue);
    if (kind == JsonKind::Double) return doubleValue;
    return def;
}

// A Double gives the default even when it is 1.0; just Bool and Int convert.
bool JsonValue::asBool(bool def) const {
    if (kind == JsonKind::Bool) return boolValue;
    if (kind == JsonKind::Int) return intValue != 0;
    return def;
}

// The default comes back by reference: a temporary passed as `def` is gone at the end of the
// calling expression, so copy the result to keep it.
const std::string& JsonValue::asString(const std::string& def) const {
    return kind == JsonKind::String ? stringValue : def;
}

// Tells a key stored with null from a missing one, which the const operator[] does not.
bool JsonValue::has(std::string_view key) const {
    if (kind != JsonKind::Object) return false;
    for (const Member& m : members)
        if (m.first == key) return true;
    return false;
}

// A wrong kind and a missing key both give the shared null, so v["a"]["b"] works when "a" is
// absent. The search is linear in the number of members.
const JsonValue& JsonValue::operator[](std::string_view key) const {
    if (kind == JsonKind::Object)
        for (const Member& m : members)
            if (m.first == key) return m.second;
    return fallbackMember();
}

size_t JsonValue::size() const { return kind == JsonKind::Array ? items.size() : 0; }

size_t JsonValue::memberCount() const { return kind == JsonKind::Object ? members.size() : 0; }

// memberCount is 0 for anything but an object, so the one comparison covers a wrong kind as well
// as an index past the end.
const JsonValue::Member& JsonValue::memberAt(uint64_t index) const {
    return index < memberCount() ? members[index] : fallbackPair();
}

const JsonValue& JsonValue::at(uint64_t index) const {
    return index < size() ? items[index] : fallbackItem();
}

// The writing form never fails a lookup: a value of another kind becomes an empty object first,
// losing its items, and a missing key is added as null. The reference points into the member
// vector, so adding another key to the same object may invalidate it.
JsonValue& JsonValue::operator[](std::string_view key) {
    if (kind != JsonKind::Object) {
        kind = JsonKind::Object;
        members.clear();
        items.clear();
    }
    for (Member& m : members)
        if (m.first == key) return m.second;
    // Appended at the end, so members are written out in the order they were first added.
    members.emplace_back(std::string(key), JsonValue());
    return members.back().second;
}

// The argument is a value of its own before anything is cleared, so pushing a copy of one of this
// value's own children works.
void JsonValue::push(JsonValue value) {
    if (kind != JsonKind::Array) {
        kind = JsonKind::Array;
        members.clear();
        items.clear();
    }
    items.push_back(std::move(value));
}

// ---- Writer -------------------------------------------------------------

std::string jsonEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            // The cast matters where char is signed: bytes from 0x80 would be negative there and
            // be escaped as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += kHex[(c >> 4) & 0xF];
                out += kHex[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    return out;
}

namespace {

template <typename T>
void appendNumber(std::string& out, T value) {
    // The longest int64_t takes 20 characters with its sign, so the conversion cannot run out of
    // room and its error code is not looked at.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

// "%g" with precision 6, always with '.' as the decimal point. JSON has no
// NaN or infinity; they are written as null.
void appendDouble(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[32];
    // Six significant digits are kept: 1234567.0 is written as 1.23457e+06. A whole value such as
    // 2.0 is written as 2, which the reader gives back as an Int.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 6);
    out.append(buf, end);
}

} // namespace

std::string JsonValue::serialize() const {
    std::string out;
    serializeTo(out);
    return out;
}

// Appends without clearing, so nested values all write into the caller's string.
void JsonValue::serializeTo(std::string& out) const {
    switch (kind) {
    case JsonKind::Null: break;
    case JsonKind::Bool: out += boolValue ? "true" : "false"; return;
    case JsonKind::Int: appendNumber(out, intValue); return;
    case JsonKind::Double: appendDouble(out, doubleValue); return;
    case JsonKind::String:
        out += '"';
        out += jsonEscape(stringValue);
        out += '"';
        return;
    case JsonKind::Array:
        out += '[';
        for (size_t i = 0; i < items.size(); ++i) {
            // The comma goes before each element but the first, so an empty array gives [] and
            // none trails.
            if (i) out += ',';
            items[i].serializeTo(out);
        }
        out += ']';
        return;
    case JsonKind::Object:
        out += '{';
        for (size_t i = 0; i < members.size(); ++i) {
            if (i) out += ',';
            out += '"';
            out += jsonEscape(members[i].first);
            out += "\":";
            members[i].second.serializeTo(out);
        }
        out += '}';
        return;
    }
    out += "null"; // Null, and any kind number outside the enumeration
}

// ---- Reader -------------------------------------------------------------

namespace {

// Serves one document: the cursor and the depth start at 0 and are not reset, and after an
// exception the parser is left as it was.
class JsonParser {
public:
    JsonParser(std::string_view text, bool rangeAsNull) : text(text), rangeAsNull(rangeAsNull) {}

    // value := ws (object | array | string | number | literal) ws <end>
    JsonValue parseDocument() {
        skipWhitespace();
        JsonValue v = parseValue();
        skipWhitespace();
        // Whitespace is skipped before this test, so a final newline passes while "1 2" is
        // refused.
        if (pos != text.size()) fail("conteúdo após o fim do JSON");
        return v;
    }

private:
    bool atEnd() const { return pos >= text.size(); }

    void skipWhitespace() {
        while (!atEnd() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' ||
                            text[pos] == '\r'))
            ++pos;
    }

    // The position is a byte offset, not a character count. Several callers step over a byte
    // before they judge it, so it may point just past the offending one.
    [[noreturn]] void fail(const std::string& message) const {
        throw std::runtime_error("JSON: " + message + " (posição " + std::to_string(pos) + ")");
    }

    // Every array and object passes here: untrusted input must not exhaust
    // the stack.
    void enterNesting() {
        // Exactly kJsonMaxDepth open levels are still accepted. Each successful return of
        // parseArray and parseObject takes its level off again, so siblings do not add up.
        if (++depth > kJsonMaxDepth)
            fail("limite de profundidade de aninhamento excedido (máximo " +
                 std::to_string(kJsonMaxDepth) + " níveis)");
    }

    JsonValue parseValue();
    JsonValue parseLiteral(std::string_view word, JsonValue value);
    JsonValue parseNumber();
    JsonValue parseArray();
    JsonValue parseObject();
    std::string parseString();
    void appendEscape(std::string& out);
    void appendUnicodeEscape(std::string& out);
    uint32_t readHex4(const char* message);

    // A view, not a copy: the caller's bytes must last until parsing ends. The values returned own
    // their strings.
    std::string_view text;
    // Turns a number outside the range of its type into null instead of an exception.
    bool rangeAsNull;
    // Offset of the next unread byte.
    size_t pos = 0;
    int depth = 0;
};

// The caller has skipped leading whitespace. On return the cursor stands just after the value, and
// what follows is for the caller to judge.
JsonValue JsonParser::parseValue() {
    if (atEnd()) fail("fim inesperado");
    char c = text[pos];
    switch (c) {
    case '"': return JsonValue::makeString(parseString());
    case '[': return parseArray();
    case '{': return parseObject();
    case 't': return parseLiteral("true", JsonValue::makeBool(true));
    case 'f': return parseLiteral("false", JsonValue::makeBool(false));
    case 'n': return parseLiteral("null", JsonValue());
    }
    if (c == '-' || (c >= '0' && c <= '9')) return parseNumber();
    fail(std::string("valor inesperado '") + c + "'");
}

// Compared byte by byte, each byte stepped over before it is compared.
JsonValue JsonParser::parseLiteral(std::string_view word, JsonValue value) {
    for (char expected : word) {
        if (atEnd()) fail("fim inesperado");
        // Just the word itself is checked: in "truex" the x is left over, and the caller refuses
        // it.
        if (text[pos++] != expected) fail("literal inválido");
    }
    return value;
}

// number := '-'? digit* ('.' digit*)? ([eE] [+-]? digit*)?
// The conversion takes the longest prefix it accepts ("1." and "1e" are 1);
// failures are the standard library's errors, as std::stoll/std::stod
// would throw them.
JsonValue JsonParser::parseNumber() {
    auto isDigit = [this] { return !atEnd() && text[pos] >= '0' && text[pos] <= '9'; };
    auto at = [this](char c) { return !atEnd() && text[pos] == c; };
    // The sign belongs to the text converted. The scan is looser than JSON's grammar, so 01 is
    // read as 1, while a lone "-" fails in the conversion.
    size_t start = pos;
    bool isDouble = false;
    if (at('-')) ++pos;
    while (isDigit()) ++pos;
    if (at('.')) {
        isDouble = true;
        ++pos;
        while (isDigit()) ++pos;
    }
    if (at('e') || at('E')) {
        isDouble = true;
        ++pos;
        if (at('+') || at('-')) ++pos;
        while (isDigit()) ++pos;
    }
    const char* first = text.data() + start;
    const char* last = text.data() + pos;
    if (isDouble) {
        double d = 0.0;
        // The cursor already stands after everything scanned, wherever the conversion stops: for
        // "1e" the e is consumed too and not left over.
        std::errc ec = std::from_chars(first, last, d).ec;
        if (ec == std::errc::invalid_argument) throw std::invalid_argument("stod");
        // The C library reports subnormal results as underflow too.
        if (ec == std::errc::result_out_of_range || (d != 0.0 && std::fabs(d) < DBL_MIN)) {
            if (rangeAsNull) return JsonValue();
            throw std::out_of_range("stod");
        }
        return JsonValue::makeDouble(d);
    }
    // Without a fraction or an exponent the number has to fit int64_t: 9223372036854775808 is out
    // of range and does not become a Double.
    int64_t i = 0;
    std::errc ec = std::from_chars(first, last, i).ec;
    if (ec == std::errc::invalid_argument) throw std::invalid_argument("stoll");
    if (ec == std::errc::result_out_of_range) {
        if (rangeAsNull) return JsonValue();
        throw std::out_of_range("stoll");
    }
    return JsonValue::makeInt(i);
}

// array := '[' ws (value ws (',' ws value ws)*)? ']'
JsonValue JsonParser::parseArray() {
    enterNesting();
    ++pos;
    JsonValue array = JsonValue::makeArray();
    skipWhitespace();
    // The empty array is handled apart because the loop below demands a value each time round;
    // that is also why "[1,]" is refused.
    if (!atEnd() && text[pos] == ']') {
        ++pos;
        --depth;
        return array;
    }
    for (;;) {
        skipWhitespace();
        array.items.push_back(parseValue());
        skipWhitespace();
        if (atEnd()) fail("fim inesperado");
        char c = text[pos++];
        if (c == ']') break;
        if (c != ',') fail("esperava ',' ou ']'");
    }
    --depth;
    return array;
}

// A repeated key keeps its first place and takes the last value. Large
// objects get a temporary index so that reading stays linear.
void storeMember(std::vector<JsonValue::Member>& members,
                 std::unordered_map<std::string, size_t>& index, std::string key,
                 JsonValue value) {
    // Up to this many members a plain scan is used and no index is built.
    constexpr size_t kIndexFrom = 16;
    // An empty index means it is not built yet. The 17th distinct key finds 16 members, indexes
    // them all, and from then on the index grows with the vector.
    if (index.empty() && members.size() >= kIndexFrom)
        for (size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
    if (index.empty()) {
        for (JsonValue::Member& m : members)
            if (m.first == key) {
                m.second = std::move(value);
                return;
            }
    } else {
        // The position stored is the one the new member gets from the append below. Positions stay
        // right when the vector reallocates, where pointers would not. The key is copied here, so
        // it can still be moved below.
        auto [it, inserted] = index.try_emplace(key, members.size());
        if (!inserted) {
            members[it->second].second = std::move(value);
            return;
        }
    }
    members.emplace_back(std::move(key), std::move(value));
}

// object := '{' ws (member (',' ws member)*)? '}'
// member := string ws ':' ws value ws
JsonValue JsonParser::parseObject() {
    enterNesting();
    ++pos;
    JsonValue object = JsonValue::makeObject();
    skipWhitespace();
    if (!atEnd() && text[pos] == '}') {
        ++pos;
        --depth;
        return object;
    }
    // Belongs to this object alone; nested objects have their own in their own call.
    std::unordered_map<std::string, size_t> index;
    for (;;) {
        skipWhitespace();
        // After a comma this demands another key, so {"a":1,} is refused.
        if (atEnd() || text[pos] != '"') fail("esperava chave de objeto");
        std::string key = parseString();
        skipWhitespace();
        if (atEnd()) fail("fim inesperado");
        if (text[pos++] != ':') fail("esperava ':'");
        skipWhitespace();
        JsonValue value = parseValue();
        storeMember(object.members, index, std::move(key), std::move(value));
        skipWhitespace();
        if (atEnd()) fail("fim inesperado");
        char c = text[pos++];
        if (c == '}') break;
        if (c != ',') fail("esperava ',' ou '}'");
    }
    --depth;
    return object;
}

// string := '"' (byte | escape)* '"'; raw control bytes and bytes from 0x80
// are kept as they are.
std::string JsonParser::parseString() {
    // Steps over the opening quote, which the caller has already seen.
    ++pos;
    std::string out;
    for (;;) {
        // Plain bytes are copied a stretch at a time, up to the next quote, backslash or the end
        // of the text.
        size_t run = pos;
        while (run < text.size() && text[run] != '"' && text[run] != '\\') ++run;
        out.append(text.substr(pos, run - pos));
        pos = run;
        if (atEnd()) fail("string não terminada");
        // The scan stopped at a quote or a backslash, and either is stepped over here; if it was
        // no quote, appendEscape starts at the character after the backslash.
        if (text[pos++] == '"') return out;
        appendEscape(out);
    }
}

void JsonParser::appendEscape(std::string& out) {
    if (atEnd()) fail("escape incompleto");
    char e = text[pos++];
    switch (e) {
    case '"':
    case '/':
    case '\\': out += e; return;
    case 'b': out += '\b'; return;
    case 'f': out += '\f'; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case 'u': appendUnicodeEscape(out); return;
    }
    fail(std::string("escape inválido '\\") + e + "'");
}

// Does not test for the end of the text: the caller must have made sure that four bytes are left.
// "00e9" gives 14 * 16 + 9 = 233.
uint32_t JsonParser::readHex4(const char* message) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        char c = text[pos++];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) fail(message);
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return value;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which appendUnicodeEscape ensures.
// 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC. Code point 0 is stored as a zero byte, so the
// string's length must be used and not a terminator.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// \uXXXX, with a high surrogate followed by its low half; a high surrogate
// followed by anything but a low one is refused rather than combined into
// a wrong code point.
void JsonParser::appendUnicodeEscape(std::string& out) {
    // The cursor is never past the end here, so the unsigned subtraction cannot wrap.
    if (text.size() - pos < 4) fail("\\u incompleto");
    uint32_t cp = readHex4("hex inválido em \\u");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // Six bytes are the backslash, the u and four digits, which keeps both the lookahead here
        // and the second readHex4 inside the text.
        if (text.size() - pos < 6 || text[pos] != '\\' || text[pos + 1] != 'u')
            fail("par substituto incompleto");
        pos += 2;
        uint32_t low = readHex4("hex inválido em \\u (baixo)");
        if (low < 0xDC00 || low > 0xDFFF) fail("par substituto inválido (sem baixo)");
        // Each half carries ten bits. D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600; the
        // largest pair gives 0x10FFFF.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        fail("par substituto inválido (sem alto)");
    }
    appendUtf8(out, cp);
}

} // namespace

// Syntax errors throw std::runtime_error, but number errors throw std::invalid_argument or
// std::out_of_range, which do not derive from it; a caller that wants them all catches
// std::exception.
JsonValue parseJson(std::string_view text) { return JsonParser(text, false).parseDocument(); }

// Only range errors are softened, with the null standing where the number was: [1e400,2] gives
// [null,2]. Other errors still throw.
JsonValue parseJsonOutOfRangeAsNull(std::string_view text) { return JsonParser(text, true).parseDocument(); }

} // namespace zelk
