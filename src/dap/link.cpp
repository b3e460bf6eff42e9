// The adapter's side of the agent's line protocol: writing commands,
// taking lines with a bound, strict pairing of each command with its reply,
// the handshake that loads the debug metadata, and the requests that resume
// or pause the program.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "dap/server.h"
#include "dap/words.h"

namespace zelk {

std::string unescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char e = text[++i];
        switch (e) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += e; break;
        }
    }
    return out;
}

std::string escapeLineText(const std::string& text, size_t limit) {
    size_t n = std::min(text.size(), limit);
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n; // not inside a character
    std::string out;
    out.reserve(n + 8);
    for (size_t i = 0; i < n; ++i) {
        switch (text[i]) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': break; // the agent's texts end at a NUL
        default: out += text[i]; break;
        }
    }
    return out;
}

uint64_t hexToULL(const std::string& text) {
    if (text.empty() || text == "none") return 0;
    size_t i = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        int d = hexDigit(text[i]);
        if (d < 0) break;
        v = (v << 4) | uint64_t(d);
    }
    return v;
}

namespace {

// "int", "uint", "float" or "char" with an optional width ("int<32>"): the
// kind and the width (64 when none is written, 8 for a char); 0 for any
// other text.
int64_t numericKind(const std::string& base, int64_t& bits) {
    const size_t open = base.find('<');
    const std::string word = base.substr(0, open);
    const int64_t kind = word == "int"     ? int64_t{TipoInfo::Int}
                         : word == "uint"  ? int64_t{TipoInfo::UInt}
                         : word == "float" ? int64_t{TipoInfo::Float}
                         : word == "char"  ? int64_t{TipoInfo::Char}
                                           : 0;
    bits = kind == TipoInfo::Char ? 8 : 64;
    if (kind == 0 || open == std::string::npos) return kind;
    int64_t n = 0;
    if (!base.ends_with('>') || !readInt(base.substr(open + 1, base.size() - open - 2), n) || n < 1 || n > 8192)
        return 0;
    bits = n;
    return kind;
}

} // namespace

TipoInfo parseTipo(const std::string& text) {
    TipoInfo t;
    const std::string base = text.substr(0, text.find('['));
    if (int64_t kind = numericKind(base, t.bits)) t.kind = kind;
    else if (base == "bool") t.kind = TipoInfo::Bool;
    else if (base == "string") t.kind = TipoInfo::String;
    else if (base.starts_with("list:")) {
        t.kind = TipoInfo::List;
        t.elem = std::make_shared<TipoInfo>(parseTipo(text.substr(5)));
        return t;
    } else if (base == "list") {
        t.kind = TipoInfo::List;
        return t;
    } else if (base.starts_with("class:")) {
        t.kind = TipoInfo::Class;
        t.name = base.substr(6);
    } else if (base.starts_with("enum:")) {
        t.kind = TipoInfo::Enum;
        t.name = base.substr(5);
    } else {
        t.kind = TipoInfo::Other;
    }
    for (size_t open = text.find('['); open != std::string::npos; open = text.find('[', open + 1)) {
        size_t close = text.find(']', open);
        if (close == std::string::npos) break;
        t.dims.push_back(std::atoll(text.c_str() + open + 1));
    }
    return t;
}

bool DapServer::sendLine(const std::string& text) {
    if (runtimeFd < 0) return false;
    if (text.size() > kMaxLine || text.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
        std::fprintf(stderr, "zelk-dap: linha recusada para o runtime (quebra de linha, NUL ou mais de %zu bytes)\n",
                     kMaxLine);
        return false;
    }
    std::string line = text + "\n";
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = send(runtimeFd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

std::string DapServer::waitRuntimeLine(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(queueMutex);
    if (!queueCond.wait_for(lock, limit, [&] { return !runtimeLines.empty() || runtimeClosed; })) return "";
    if (runtimeLines.empty()) return "";
    std::string line = std::move(runtimeLines.front());
    runtimeLines.pop_front();
    return line;
}

// The agent reads commands only while one of the program's threads serves
// them; a command written while it runs would be answered after the next
// stop report, where the reply would be taken for something else.
// While a thread serves commands the agent writes only replies, so a line
// already queued is the late reply of a command that gave up waiting.
void DapServer::dropStaleReplies() {
    std::vector<std::string> stale;
    {
        std::lock_guard<std::mutex> hold(queueMutex);
        while (!runtimeLines.empty() && !runtimeLines.front().starts_with("paused ")) {
            stale.push_back(std::move(runtimeLines.front()));
            runtimeLines.pop_front();
        }
    }
    for (const std::string& line : stale) std::fprintf(stderr, "zelk-dap: resposta atrasada descartada: '%s'\n", line.c_str());
}

void DapServer::sayUnread(const std::string& what) {
    const std::string text = "zelk-dap: " + what;
    std::fprintf(stderr, "%s\n", text.c_str());
    JsonValue body = JsonValue::makeObject();
    body["category"] = JsonValue::makeString("important");
    body["output"] = JsonValue::makeString(text + "\n");
    sendEvent("output", std::move(body));
}

void DapServer::unreadLine(const std::string& line) { sayUnread("linha do runtime ilegível: '" + line + "'"); }

bool DapServer::exchange(const std::string& command, const std::function<bool(const std::string&)>& fits,
                         std::string& reply) {
    reply.clear();
    if (!serving()) return false;
    dropStaleReplies();
    if (!sendLine(command)) return false;
    reply = waitRuntimeLine();
    if (fits(reply)) return true;
    // No reply (the link went, or the wait ran out) leaves nothing unread;
    // the request fails either way.
    if (reply.empty()) std::fprintf(stderr, "zelk-dap: sem resposta a '%s'\n", command.c_str());
    else sayUnread("resposta ilegível a '" + command + "': '" + reply + "'");
    reply.clear();
    return false;
}

namespace {

// Counts announced by the metadata: bounded so that a bad line cannot make
// the adapter allocate without limit.
constexpr int64_t kMaxCount = int64_t{1} << 20;

bool readCount(const std::string& w, int64_t& v) { return readInt(w, v) && v >= 0 && v <= kMaxCount; }

} // namespace

// One metadata line into the tables; false for a line that does not read,
// names an index not announced or has no free entry left.
bool DapServer::readMetaLine(const std::vector<std::string>& w, bool& sawMeta) {
    int64_t a = 0, b = 0, c = 0;
    if (w[0] == "meta") {
        sawMeta = true;
        return true;
    }
    if (w[0] == "fn" && w.size() == 6 && readInt(w[1], a) && readCount(w[4], b) && readCount(w[5], c)) {
        DbgFn f;
        f.name = unescape(w[2]);
        f.file = unescape(w[3]);
        f.locals.resize(size_t(b));
        f.trapLines.resize(size_t(c));
        fns.push_back(std::move(f));
        return true;
    }
    if (w[0] == "loc" && w.size() == 6 && readInt(w[1], a) && a >= 0 && a < int64_t(fns.size()) &&
        readInt(w[4], b) && readInt(w[5], c)) {
        for (DbgLocal& l : fns[size_t(a)].locals) {
            if (!l.name.empty()) continue;
            l.name = unescape(w[2]);
            l.offset = b;
            l.flags = c;
            l.tipo = parseTipo(unescape(w[3]));
            return true;
        }
        return false;
    }
    if (w[0] == "trp" && w.size() == 3 && readInt(w[1], a) && a >= 0 && a < int64_t(fns.size()) &&
        readInt(w[2], b)) {
        for (int64_t& t : fns[size_t(a)].trapLines)
            if (t == 0) {
                t = b;
                return true;
            }
        return false;
    }
    // The location of an ordinary global is -1, which the agent writes unsigned.
    if (w[0] == "gbl" && w.size() == 4 && readInt(w[3], a, true)) {
        DbgGlobal g;
        g.name = unescape(w[1]);
        g.location = a;
        g.tipo = parseTipo(unescape(w[2]));
        g.isArray = !g.tipo.dims.empty();
        globals.push_back(std::move(g));
        return true;
    }
    if (w[0] == "cls" && w.size() == 4 && readInt(w[1], a) && a >= 0 && a <= 1023 && readCount(w[3], b)) {
        if (classes.size() <= size_t(a)) classes.resize(size_t(a) + 1);
        classes[size_t(a)].name = unescape(w[2]);
        classes[size_t(a)].fields.assign(size_t(b), DbgField{});
        return true;
    }
    // A field's flags, after its offset, say how it is held; none: as a word.
    if (w[0] == "fld" && (w.size() == 5 || (w.size() == 6 && readInt(w[5], c))) && readInt(w[1], a) && a >= 0 &&
        a < int64_t(classes.size()) && readInt(w[4], b)) {
        for (DbgField& f : classes[size_t(a)].fields) {
            if (!f.name.empty()) continue;
            f.name = unescape(w[2]);
            f.offset = b;
            f.flags = w.size() == 6 ? c : 0;
            f.tipo = parseTipo(unescape(w[3]));
            return true;
        }
    }
    return false;
}

bool DapServer::handshake(std::string& error) {
    fns.clear();
    globals.clear();
    classes.clear();
    varNodes.clear();
    scopeAnswers.clear();
    std::string line = waitRuntimeLine(kConnectWait);
    if (line != "ready") {
        error = "handshake: esperado 'ready', recebido '" + line + "'";
        return false;
    }
    bool sawMeta = false;
    for (;;) {
        line = waitRuntimeLine();
        if (line.empty()) {
            error = "handshake: pipe fechado";
            return false;
        }
        if (line == "metaend") break;
        if (!readMetaLine(splitWords(line), sawMeta)) unreadLine(line);
    }
    if (!sawMeta || fns.empty()) {
        error = "handshake: meta inválido";
        return false;
    }
    for (size_t i = 0; i < fns.size(); ++i)
        fns[i].shownName = i < writtenFunctionNames.size() ? writtenFunctionNames[i] : fns[i].name;
    firstHold = true;
    return true;
}

void DapServer::resumed() {
    stopped = false;
    stopShown = false;
    firstHold = false;
    frames.clear();
}

// Sends "continue" or a step to the stopped program, naming the thread
// only when it is the stopped one (the agent refuses a step of another
// thread and keeps serving, which would leave the two sides disagreeing).
bool DapServer::resume(const JsonValue& id, const JsonValue& args, const std::string& verb) {
    std::string command = verb;
    int64_t tid = args["threadId"].asInt();
    if (tid > 0 && tid == stoppedThread) command += " " + std::to_string(tid);
    if (!sendLine(command)) {
        respondError(id, 1, "pipe do runtime fechado");
        return false;
    }
    resumed();
    return true;
}

// The agent's end of the link is there: a program was started and its
// socket has not ended.
bool DapServer::linkOpen() {
    if (runtimeFd < 0) return false;
    std::lock_guard<std::mutex> hold(queueMutex);
    return !runtimeClosed;
}

// Run control needs a program: before a launch, and once the program has
// gone, each request fails as a write to the missing link does. False
// after answering so.
bool DapServer::programThere(const JsonValue& id) {
    if (linkOpen()) return true;
    respondError(id, 1, "pipe do runtime fechado");
    return false;
}

// Only the stopped thread runs on: the others were running, or wait to
// report their own stops.
void DapServer::onContinue(const JsonValue& id, const JsonValue& args) {
    if (!programThere(id)) return;
    // Already running: a line now would resume the next stop.
    const int64_t thread = stoppedThread;
    if (serving()) {
        if (!resume(id, args, "continue")) return;
        steps.erase(thread); // the agent's "continue" ends the thread's step
    }
    JsonValue body = JsonValue::makeObject();
    body["allThreadsContinued"] = JsonValue::makeBool(false);
    respond(id, std::move(body));
}

// Each thread's step is kept with the depth and line it started from, so
// that its end is known among the stops, steps and pauses of the others.
void DapServer::onStep(const JsonValue& id, const JsonValue& args, const char* verb) {
    if (!programThere(id)) return;
    if (!serving()) {
        respondError(id, 1, "programa em execução");
        return;
    }
    const bool seen = stopped;
    const int64_t thread = seen ? stoppedThread : 0, depth = stopDepth, line = frames.empty() ? 0 : frames[0].line;
    if (!resume(id, args, verb)) return;
    steps[thread] = StepState{verb, seen ? depth : -1, line};
    respond(id, JsonValue::makeObject());
}

// A running thread's traps act on "pause <tid>" (0: whichever thread
// checks first); the stopped thread is paused already. While one thread is
// stopped the others run: a pause of one of them stops it once the stopped
// one has gone on.
void DapServer::onPause(const JsonValue& id, const JsonValue& args) {
    if (!programThere(id)) return;
    int64_t tid = args["threadId"].asInt();
    if (serving() && (tid <= 0 || tid == stoppedThread)) {
        respond(id, JsonValue::makeObject());
        return;
    }
    if (!sendLine("pause " + std::to_string(tid > 0 ? tid : 0))) {
        respondError(id, 1, "pipe do runtime fechado");
        return;
    }
    pausesPending.insert(tid > 0 ? tid : 0);
    respond(id, JsonValue::makeObject());
}

} // namespace zelk
