// Breakpoints: line, function and data breakpoints kept in step with the
// agent's tables through "bpx", "wploc" and "wpg", which the agent takes
// only while the program is stopped (a request that comes while it runs is
// served at a stop the transport brings about). Also the hit-condition and
// condition tests of the stop handling.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include "dap/server.h"

namespace zelk {

namespace {

bool bpxReply(const std::string& r) { return r == "ok" || r == "fail bpx"; }

// The agent keeps this many bytes of a log message.
constexpr size_t kMaxLogMessage = 255;

} // namespace

bool dapPathMatches(std::string a, std::string b) {
    for (std::string* s : {&a, &b})
        for (char& c : *s) c = c == '\\' ? '/' : char(std::tolower(static_cast<unsigned char>(c)));
    if (a == b) return true;
    auto tail = [](const std::string& longer, const std::string& shorter) {
        return shorter.size() < longer.size() && longer[longer.size() - shorter.size() - 1] == '/' &&
               longer.compare(longer.size() - shorter.size(), shorter.size(), shorter) == 0;
    };
    return tail(a, b) || tail(b, a);
}

bool hitConditionMet(const std::string& text, int64_t count) {
    if (text.empty()) return true;
    size_t n = 0;
    while (n < text.size() && std::string_view("><=%").find(text[n]) != std::string_view::npos) ++n;
    std::string op = text.substr(0, n);
    if (op == "=") op = "==";
    if (n == text.size()) return true;
    int64_t v = std::strtoll(text.c_str() + n, nullptr, 10);
    if (op == "%") return v == 0 || count % v == 0; // "%0" reports every arrival
    if (op == "==") return count == v;
    if (op == "<") return count < v;
    if (op == "<=") return count <= v;
    if (op == ">") return count > v;
    return count >= v;
}

// Only while the agent serves commands (requests that place breakpoints
// wait for a stop, the transport's deferral), its reply read and checked.
bool DapServer::sendBp(int64_t fn, int64_t line, int set, const std::string& logMessage) {
    std::string command = "bpx " + std::to_string(fn) + " " + std::to_string(line) + " " + std::to_string(set);
    if (!logMessage.empty()) command += " " + escapeLineText(logMessage, kMaxLogMessage);
    std::string reply;
    return exchange(command, bpxReply, reply);
}

bool LineBreakpoint::holds(int64_t fn) const {
    return fnIndex == fn || std::find(alsoIn.begin(), alsoIn.end(), fn) != alsoIn.end();
}

std::vector<int64_t> LineBreakpoint::functions() const {
    std::vector<int64_t> all{fnIndex};
    all.insert(all.end(), alsoIn.begin(), alsoIn.end());
    return all;
}

LineBreakpoint* DapServer::sourceBreakpointAt(int64_t fn, int64_t line) {
    for (LineBreakpoint& b : breakpoints)
        if (b.line == line && b.holds(fn)) return &b;
    return nullptr;
}

bool DapServer::functionBreakpointAt(int64_t fn, int64_t line) const {
    for (const FunctionBreakpoint& f : functionBreakpoints)
        if (f.active && std::find(f.traps.begin(), f.traps.end(), std::pair{fn, line}) != f.traps.end()) return true;
    return false;
}

namespace {

// A written name without its type arguments: "Cell<int>.Swap" is
// "Cell.Swap", "twice<list<int>>" is "twice".
std::string withoutTypeArgs(const std::string& name) {
    std::string out;
    int depth = 0;
    for (char c : name) {
        if (c == '<') ++depth;
        else if (c == '>' && depth > 0) --depth;
        else if (depth == 0) out += c;
    }
    return out;
}

} // namespace

// A name with type arguments as some instance is written ("twice<int>",
// "Cell<int>.Swap") picks that instance; any other name every function of
// that name, whatever its type arguments, overload or class ("twice",
// "Swap", "Cell.Swap", "Cell<T>.Swap"); failing all, the first whose name
// ends so.
std::vector<int64_t> DapServer::functionsNamed(const std::string& name) const {
    std::vector<int64_t> found;
    if (name.find('<') != std::string::npos)
        for (size_t f = 0; f < fns.size(); ++f)
            if (fns[f].name == name || fns[f].shownName == name) found.push_back(int64_t(f));
    if (!found.empty()) return found;
    const std::string plain = withoutTypeArgs(name);
    for (size_t f = 0; f < fns.size(); ++f) {
        const std::string shown = withoutTypeArgs(fns[f].shownName.empty() ? fns[f].name : fns[f].shownName);
        if (!plain.empty() && (fns[f].name == name || shown == plain || shown.ends_with("." + plain)))
            found.push_back(int64_t(f));
    }
    if (!found.empty()) return found;
    for (size_t f = 0; f < fns.size(); ++f)
        if (fns[f].name.ends_with(name) || fns[f].shownName.ends_with(name)) return {int64_t(f)};
    return {};
}

// The agent keeps one entry per trap for both kinds of breakpoint: it stays
// while either kind holds the trap, and stops there while a function
// breakpoint does; a source breakpoint alone may make it a log point.
bool DapServer::syncTrap(int64_t fn, int64_t line) {
    const LineBreakpoint* source = sourceBreakpointAt(fn, line);
    if (functionBreakpointAt(fn, line)) return sendBp(fn, line, 1, "");
    if (source) return sendBp(fn, line, 1, source->logMessage);
    return sendBp(fn, line, 0, "");
}

// Replaces the source breakpoints of one file; function breakpoints, also
// those in that file, stay as they are. A line is set in every function
// that has a trap on it.
void DapServer::onSetBreakpoints(const JsonValue& id, const JsonValue& args) {
    if (!launched) {
        respondError(id, 1, "setBreakpoints antes do launch");
        return;
    }
    const std::string& path = args["source"]["path"].asString();
    if (path.empty()) {
        respondError(id, 2, "setBreakpoints: source sem path");
        return;
    }
    auto inFile = [&](int64_t fn) {
        return fn >= 0 && fn < int64_t(fns.size()) && dapPathMatches(fns[size_t(fn)].file, path);
    };
    std::vector<LineBreakpoint> old;
    for (const LineBreakpoint& b : breakpoints)
        if (inFile(b.fnIndex)) old.push_back(b);
    std::erase_if(breakpoints, [&](const LineBreakpoint& b) { return inFile(b.fnIndex); });
    std::map<int64_t, std::vector<int64_t>> traps; // trap line -> its functions, in index order
    for (size_t i = 0; i < fns.size(); ++i)
        if (dapPathMatches(fns[i].file, path))
            for (int64_t t : fns[i].trapLines)
                if (std::vector<int64_t>& held = traps[t]; held.empty() || held.back() != int64_t(i))
                    held.push_back(int64_t(i));

    JsonValue list = JsonValue::makeArray();
    const JsonValue& wanted = args["breakpoints"];
    for (size_t i = 0; wanted.kind == JsonKind::Array && i < wanted.size(); ++i) {
        const JsonValue& e = wanted.at(i);
        int64_t editorLine = e["line"].asInt();
        JsonValue answer = JsonValue::makeObject();
        answer["line"] = JsonValue::makeInt(editorLine);
        int64_t t = editorLine + 1;
        auto at = traps.find(t);
        if (at == traps.end()) {
            auto next = traps.upper_bound(t);
            if (next != traps.end() && next->first - t <= 3) {
                at = next;
                t = next->first;
                answer["line"] = JsonValue::makeInt(t - 1);
            }
        }
        answer["verified"] = JsonValue::makeBool(at != traps.end());
        list.push(std::move(answer));
        if (at == traps.end()) continue;
        LineBreakpoint b{at->second.front(), t, e["condition"].asString(), e["hitCondition"].asString(),
                         e["logMessage"].asString(), 0, {at->second.begin() + 1, at->second.end()}};
        if (LineBreakpoint* same = sourceBreakpointAt(b.fnIndex, b.line)) *same = std::move(b);
        else breakpoints.push_back(std::move(b));
    }
    // Traps no longer held first, then the new list in its order.
    bool written = true;
    for (const LineBreakpoint& b : old)
        for (int64_t fn : b.functions())
            if (written && !sourceBreakpointAt(fn, b.line)) written = syncTrap(fn, b.line);
    for (size_t i = 0; i < breakpoints.size(); ++i)
        if (inFile(breakpoints[i].fnIndex))
            for (int64_t fn : breakpoints[i].functions())
                if (written) written = syncTrap(fn, breakpoints[i].line);
    if (!written) {
        respondError(id, 5, "pipe do runtime fechado");
        return;
    }
    JsonValue result = JsonValue::makeObject();
    result["breakpoints"] = std::move(list);
    respond(id, std::move(result));
}

// Replaces the function breakpoints; source breakpoints, also those at a
// function's first trap, stay as they are.
void DapServer::onFunctionBreakpoints(const JsonValue& id, const JsonValue& args) {
    if (!launched) {
        respondError(id, 1, "setFunctionBreakpoints antes do launch");
        return;
    }
    std::vector<FunctionBreakpoint> old = std::move(functionBreakpoints);
    functionBreakpoints.clear();
    JsonValue list = JsonValue::makeArray();
    const JsonValue& wanted = args["breakpoints"];
    for (size_t i = 0; wanted.kind == JsonKind::Array && i < wanted.size(); ++i) {
        const std::string& name = wanted.at(i)["name"].asString();
        FunctionBreakpoint b{name, {}, true};
        for (int64_t f : functionsNamed(name))
            if (!fns[size_t(f)].trapLines.empty()) b.traps.emplace_back(f, fns[size_t(f)].trapLines[0]);
        JsonValue answer = JsonValue::makeObject();
        if (b.traps.empty()) {
            answer["verified"] = JsonValue::makeBool(false);
            answer["message"] = JsonValue::makeString("função não encontrada");
            list.push(std::move(answer));
            continue;
        }
        functionBreakpoints.push_back(std::move(b));
        answer["verified"] = JsonValue::makeBool(true);
        list.push(std::move(answer));
    }
    bool written = true;
    for (const FunctionBreakpoint& f : old)
        for (const auto& [fn, line] : f.traps)
            if (written && f.active && !functionBreakpointAt(fn, line)) written = syncTrap(fn, line);
    for (const FunctionBreakpoint& f : functionBreakpoints)
        for (const auto& [fn, line] : f.traps)
            if (written) written = syncTrap(fn, line);
    if (!written) {
        respondError(id, 5, "pipe do runtime fechado");
        return;
    }
    JsonValue result = JsonValue::makeObject();
    result["breakpoints"] = std::move(list);
    respond(id, std::move(result));
}

namespace {

bool watchReply(const std::string& r) { return r.starts_with("ok") || r.starts_with("fail "); }

JsonValue unverified(const std::string& message) {
    JsonValue a = JsonValue::makeObject();
    a["verified"] = JsonValue::makeBool(false);
    a["message"] = JsonValue::makeString(message);
    return a;
}

} // namespace

// The local of a data id "loc <fn> <name>": the one the name means in the
// stop's innermost frame of that function; with no such frame (at the
// first statement) the first local of the name.
const DbgLocal* DapServer::localToWatch(int64_t fn, const std::string& name) {
    for (const StopFrame& f : frames)
        if (f.fnIndex == fn) return localNamed(f, name);
    for (const DbgLocal& l : fns[size_t(fn)].locals)
        if (l.name == name) return &l;
    return nullptr;
}

// A launched program that serves no commands here has gone: nothing can
// be set, and each watch says so.
void DapServer::onSetDataBreakpoints(const JsonValue& id, const JsonValue& args) {
    const JsonValue& wanted = args["breakpoints"];
    JsonValue list = JsonValue::makeArray();
    if (launched && !serving()) {
        for (size_t i = 0; wanted.kind == JsonKind::Array && i < wanted.size(); ++i)
            list.push(unverified("pipe do runtime fechado"));
        JsonValue result = JsonValue::makeObject();
        result["breakpoints"] = std::move(list);
        respond(id, std::move(result));
        return;
    }
    for (DataBreakpoint& d : dataBreakpoints) {
        if (!d.active) continue;
        std::string reply;
        exchange(d.clearCommand, watchReply, reply);
        d.active = false;
        d.slot = -1;
    }
    for (size_t i = 0; wanted.kind == JsonKind::Array && i < wanted.size(); ++i) {
        const std::string& dataId = wanted.at(i)["dataId"].asString();
        const std::string& hit = wanted.at(i)["hitCondition"].asString();
        std::string command, varName;
        if (dataId.starts_with("loc ")) {
            std::string rest = dataId.substr(4);
            size_t blank = rest.find(' ');
            char* end = nullptr;
            int64_t fn = blank == std::string::npos ? -1 : std::strtoll(rest.c_str(), &end, 10);
            if (fn >= 0 && fn < int64_t(fns.size()) && end == rest.c_str() + blank) {
                std::string name = rest.substr(blank + 1);
                if (const DbgLocal* l = localToWatch(fn, name)) {
                    command = "wploc " + std::to_string(fn) + " " + std::to_string(l->offset) + " 1";
                    varName = name;
                }
            }
        } else if (dataId.starts_with("gbl ")) {
            std::string name = dataId.substr(4);
            for (const DbgGlobal& g : globals)
                if (g.name == name) {
                    command = "wpg " + name + " 1";
                    varName = name;
                    break;
                }
        }
        std::string reply;
        if (command.empty() || !exchange(command, watchReply, reply)) {
            list.push(reply.empty() ? unverified("variável não encontrada") : unverified("runtime: " + reply));
            continue;
        }
        if (!reply.starts_with("ok")) {
            list.push(unverified("runtime: " + reply));
            continue;
        }
        int32_t slot = reply.size() > 3 ? int32_t(std::atoi(reply.c_str() + 3)) : 0;
        dataBreakpoints.push_back(
            {slot, dataId, command.substr(0, command.size() - 2) + " 0", "watch de escrita em " + varName, true});
        JsonValue answer = JsonValue::makeObject();
        answer["verified"] = JsonValue::makeBool(true);
        if (!hit.empty()) answer["hitCondition"] = JsonValue::makeString(hit);
        list.push(std::move(answer));
    }
    JsonValue result = JsonValue::makeObject();
    result["breakpoints"] = std::move(list);
    respond(id, std::move(result));
}

int DapServer::evalCondition(const std::string& condition, std::string& error) {
    JsonValue out = JsonValue::makeObject();
    if (!evaluateExpr(condition, out)) {
        error = out["error"].asString();
        if (error.empty()) error = "expressão inválida";
        return -1;
    }
    const std::string& r = out["result"].asString();
    if (r == "true" || r == "1") return 1;
    if (r == "false" || r == "0") return 0;
    error = "resultado não é booleano ('" + r + "')";
    return -1;
}

} // namespace zelk
