// Stack, scopes, threads, source, exception information and the candidates
// for data breakpoints, answered from the last stop and the debug metadata;
// the threads, another thread's frames and the locals a frame sees are
// asked of the agent, and only while it serves commands.
#include <algorithm>
#include <cstdio>

#include "dap/server.h"
#include "dap/words.h"
#include "support/files.h"

namespace zelk {

namespace {

// Thread names keep a backslash before an unknown letter, unlike values.
std::string unescapeThreadName(const std::string& w) {
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) {
        if (w[i] != '\\' || i + 1 == w.size()) {
            out += w[i];
            continue;
        }
        switch (w[i + 1]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 's': out += ' '; break;
        case 't': out += '\t'; break;
        default: out += '\\'; continue;
        }
        ++i;
    }
    return out;
}

JsonValue threadObject(int64_t id, const std::string& name) {
    JsonValue t = JsonValue::makeObject();
    t["id"] = JsonValue::makeInt(id);
    t["name"] = JsonValue::makeString(name);
    return t;
}

constexpr int64_t kScopeBase = 1000000;
// The stops a scope reference tells apart: two numbers of each below the
// next frame's million.
constexpr int64_t kScopeStops = (kScopeBase - 1) / 2;

} // namespace

// Frame ids: the shown stop's number (from 0) times the stride, plus the
// position (0 innermost).
int64_t DapServer::frameIdAt(size_t position) const {
    return int64_t(shownStops - 1) * kFrameIdStride + int64_t(position);
}

bool DapServer::frameOfId(int64_t frameId, size_t& position) const {
    if (!stopped || !stopShown || frameId < 0 || frameId / kFrameIdStride != int64_t(shownStops - 1)) return false;
    position = size_t(frameId % kFrameIdStride);
    return position < frames.size();
}

// Scope references: (position + 1) million, plus twice the stop's number
// (modulo the stops told apart), plus 1 for the locals or 2 for the globals.
int64_t DapServer::scopeRef(size_t position, int64_t which) const {
    return (int64_t(position) + 1) * kScopeBase + 2 * (int64_t(shownStops - 1) % kScopeStops) + which;
}

bool DapServer::scopeOfRef(int64_t ref, size_t& position, int64_t& which) const {
    if (!stopped || !stopShown || ref <= kScopeBase || ref >= (int64_t(kMaxScopeFrame) + 1) * kScopeBase)
        return false;
    const int64_t rest = ref % kScopeBase - 1;
    if (rest < 0 || rest / 2 != int64_t(shownStops - 1) % kScopeStops) return false;
    position = size_t(ref / kScopeBase - 1);
    which = rest % 2 + 1;
    return true;
}

// One frame as the editor sees it: lines counted from 0.
JsonValue DapServer::frameObject(const StopFrame& f, int64_t frameId) const {
    const bool known = f.fnIndex >= 0 && f.fnIndex < int64_t(fns.size());
    JsonValue o = JsonValue::makeObject();
    o["id"] = JsonValue::makeInt(frameId);
    o["name"] = JsonValue::makeString(known ? fns[size_t(f.fnIndex)].shownName : "?");
    o["source"]["path"] = JsonValue::makeString(known ? fns[size_t(f.fnIndex)].file : programPath);
    o["line"] = JsonValue::makeInt(f.line - 1);
    o["column"] = JsonValue::makeInt(0);
    o["endLine"] = JsonValue::makeInt(f.line - 1);
    o["endColumn"] = JsonValue::makeInt(0);
    o["canRestart"] = JsonValue::makeBool(false);
    return o;
}

// The frames of a thread that is not the one stopped, innermost first, as
// the agent gives them: where a thread or task waits, or another stopped
// thread's; none for one that runs.
std::vector<StopFrame> DapServer::framesOf(int64_t thread) {
    std::vector<StopFrame> out;
    std::string reply;
    int64_t n = 0;
    auto fits = [](const std::string& r) { return r.starts_with("stack ") || r.starts_with("fail "); };
    if (!exchange("stack " + std::to_string(thread), fits, reply) || !readInt(reply.substr(6), n)) return out;
    for (int64_t i = 0; i < n; ++i) {
        const std::string line = waitRuntimeLine();
        const std::vector<std::string> w = splitWords(line);
        StopFrame f;
        if (w.size() == 4 && w[0] == "frame" && readInt(w[1], f.fnIndex) && readInt(w[2], f.line) && !w[3].empty() &&
            w[3].size() <= 31) {
            f.frameAddress = w[3];
            out.push_back(std::move(f));
            continue;
        }
        if (!line.empty()) unreadLine(line);
        if (w[0] != "frame") break;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// The stopped thread's frames are those of its stop; another thread's are
// asked of the agent while a thread serves commands. They get frame ids of
// their own, which name no scopes: only the stopped thread's frames are
// read.
void DapServer::onStack(const JsonValue& id, const JsonValue& args) {
    JsonValue list = JsonValue::makeArray();
    const int64_t thread = args["threadId"].asInt();
    if (thread <= 0 || thread == stoppedThread) {
        for (size_t i = 0; i < frames.size(); ++i) list.push(frameObject(frames[i], frameIdAt(i)));
    } else if (stopped && stopShown) {
        const std::vector<StopFrame> others = framesOf(thread);
        for (size_t i = 0; i < others.size(); ++i) list.push(frameObject(others[i], frameIdAt(kOtherFrames + i)));
    }
    const int64_t total = int64_t(list.size());
    JsonValue result = JsonValue::makeObject();
    result["frames"] = std::move(list);
    result["totalFrames"] = JsonValue::makeInt(total);
    respond(id, std::move(result));
}

// A frame of an earlier stop has no scopes.
void DapServer::onScopes(const JsonValue& id, const JsonValue& args) {
    size_t f = 0;
    JsonValue list = JsonValue::makeArray();
    if (frameOfId(args["frameId"].asInt(), f) && f < kMaxScopeFrame) {
        const char* names[] = {"Locais", "Globais"};
        for (int64_t k = 1; k <= 2; ++k) {
            JsonValue s = JsonValue::makeObject();
            s["name"] = JsonValue::makeString(names[k - 1]);
            s["variablesReference"] = JsonValue::makeInt(scopeRef(f, k));
            s["expensive"] = JsonValue::makeBool(false);
            list.push(std::move(s));
        }
    }
    JsonValue result = JsonValue::makeObject();
    result["scopes"] = std::move(list);
    respond(id, std::move(result));
}

// While the program runs the agent cannot answer: the last list stands in.
void DapServer::onThreads(const JsonValue& id, const JsonValue&) {
    JsonValue list = JsonValue::makeArray();
    std::string reply;
    int64_t n = 0;
    if (exchange("threads", [](const std::string& r) { return r.starts_with("threads "); }, reply) &&
        readInt(reply.substr(8), n)) {
        // n thread lines, then "threadsend"; a line of another form still counts.
        for (int64_t i = 0; i <= n && i <= 65536; ++i) {
            std::string line = waitRuntimeLine();
            if (line.empty() || line == "threadsend") break;
            std::vector<std::string> w = splitWords(line);
            int64_t tid = 0;
            if (w.size() == 3 && w[0] == "thread" && readInt(w[1], tid) && w[2].size() <= 255)
                list.push(threadObject(tid, unescapeThreadName(w[2])));
        }
        lastThreads = list;
    } else if (lastThreads.kind == JsonKind::Array && lastThreads.size() > 0) {
        list = lastThreads;
    }
    if (list.size() == 0) list.push(threadObject(stoppedThread, "main"));
    JsonValue result = JsonValue::makeObject();
    result["threads"] = std::move(list);
    respond(id, std::move(result));
}

void DapServer::onSource(const JsonValue& id, const JsonValue& args) {
    std::string path = args["source"]["path"].asString();
    if (path.empty()) path = args["source"]["name"].asString();
    std::string content = path.empty() ? "" : readFile(path);
    JsonValue result = JsonValue::makeObject();
    result["content"] = JsonValue::makeString(content);
    respond(id, std::move(result));
}

// The failure of the stopped thread: another thread stopped for none.
void DapServer::onExceptionInfo(const JsonValue& id, const JsonValue& args) {
    JsonValue r = JsonValue::makeObject();
    const int64_t thread = args["threadId"].asInt();
    if (lastExceptionCode < 0 || (thread > 0 && thread != stoppedThread)) {
        r["exceptionId"] = JsonValue::makeString("");
        r["description"] = JsonValue::makeString("");
    } else {
        std::string code = "zelk:" + std::to_string(lastExceptionCode);
        r["exceptionId"] = JsonValue::makeString(code);
        r["description"] = JsonValue::makeString(lastExceptionMessage);
        r["breakMode"] = JsonValue::makeString("always");
        r["details"]["formattedDescription"] = JsonValue::makeString(lastExceptionMessage);
        r["details"]["label"] = JsonValue::makeString(code);
    }
    respond(id, std::move(r));
}

void DapServer::onDataBreakpointInfo(const JsonValue& id, const JsonValue&) {
    JsonValue list = JsonValue::makeArray();
    auto add = [&](const std::string& dataId, const std::string& name) {
        JsonValue e = JsonValue::makeObject();
        e["dataId"] = JsonValue::makeString(dataId);
        e["description"] = JsonValue::makeString("watch de escrita em " + name);
        e["accessTypes"].push(JsonValue::makeString("write"));
        e["canPersist"] = JsonValue::makeBool(false);
        list.push(std::move(e));
    };
    if (stopped && !frames.empty())
        for (size_t k : visibleLocals(frames[0])) {
            const std::string name = fns[size_t(frames[0].fnIndex)].locals[k].name;
            add("loc " + std::to_string(frames[0].fnIndex) + " " + name, name);
        }
    for (const DbgGlobal& g : globals) add("gbl " + g.name, g.name);
    JsonValue result = JsonValue::makeObject();
    result["dataBreakpoints"] = std::move(list);
    respond(id, std::move(result));
}

} // namespace zelk
