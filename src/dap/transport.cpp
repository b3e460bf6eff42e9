// Debug adapter transport: the standard-input reader, the request loop that
// serves editor messages and agent lines from one queue pair, the JSON-RPC
// envelope, dispatch, and the requests the loop answers itself (initialize,
// disconnect, the empty answers).
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string_view>

#include "dap/server.h"
#include "driver/modes.h"
#include "lsp/frame.h"

namespace zelk {

namespace {

// Held for a whole frame, so that frames written from different threads cannot mix their bytes.
std::mutex g_stdoutMtx;

// Notes go to standard error because standard output carries the protocol frames.
void say(const std::string& line) { std::fprintf(stderr, "zelk-dap: %s\n", line.c_str()); }

void answerEmpty(DapServer& s, const JsonValue& id, const JsonValue&) { s.respond(id, JsonValue::makeObject()); }

JsonValue initializeResult() {
    JsonValue r = JsonValue::makeObject();
    JsonValue& caps = r["capabilities"];
    caps["supportsConfigurationDoneRequest"] = JsonValue::makeBool(true);
    caps["supportsEvaluateForHovers"] = JsonValue::makeBool(true);
    caps["supportsTerminateRequest"] = JsonValue::makeBool(false);
    caps["supportsSetVariable"] = JsonValue::makeBool(true);
    caps["exceptionBreakpointFilters"] = JsonValue::makeArray();
    r["supportsMemoryReferences"] = JsonValue::makeBool(false);
    return r;
}

// One row of the dispatch table. A row that leaves out whileStopped gets false and runs at once,
// even while the program runs.
struct Command {
    std::string_view name;
    void (*run)(DapServer& s, const JsonValue& id, const JsonValue& args);
    bool whileStopped = false; // talks to the agent, which serves only a stopped program
};

// Turns a member function, fixed at compile time, into the plain function pointer a Command holds.
template <void (DapServer::*F)(const JsonValue&, const JsonValue&)>
void handler(DapServer& s, const JsonValue& id, const JsonValue& args) {
    (s.*F)(id, args);
}

template <const char* Verb>
void step(DapServer& s, const JsonValue& id, const JsonValue& args) {
    s.onStep(id, args, Verb);
}

// The verbs are named arrays because a string literal cannot be a template argument.
constexpr char kNext[] = "next";
constexpr char kStepIn[] = "stepin";
constexpr char kStepOut[] = "stepout";

// Searched from the top by exact method name. The rows marked true may be kept back by
// deferUntilStopped until the next stop; the others run as they arrive.
const Command kCommands[] = {
    {"initialize", [](DapServer& s, const JsonValue& id, const JsonValue&) { s.respond(id, initializeResult()); }},
    {"launch", handler<&DapServer::onLaunch>},
    {"setBreakpoints", handler<&DapServer::onSetBreakpoints>, true},
    {"configurationDone", answerEmpty},
    {"continue", handler<&DapServer::onContinue>},
    {"next", step<kNext>},
    {"stepIn", step<kStepIn>},
    {"stepOut", step<kStepOut>},
    {"pause", handler<&DapServer::onPause>},
    {"stackTrace", handler<&DapServer::onStack>},
    {"scopes", handler<&DapServer::onScopes>},
    {"variables", handler<&DapServer::onVariables>},
    {"setVariable", handler<&DapServer::onSetVariable>},
    {"evaluate", handler<&DapServer::onEvaluate>},
    {"threads", handler<&DapServer::onThreads>},
    {"dataBreakpointInfo", handler<&DapServer::onDataBreakpointInfo>},
    {"setDataBreakpoints", handler<&DapServer::onSetDataBreakpoints>, true},
    {"exceptionInfo", handler<&DapServer::onExceptionInfo>},
    {"setFunctionBreakpoints", handler<&DapServer::onFunctionBreakpoints>, true},
    {"source", handler<&DapServer::onSource>},
    {"stdin", handler<&DapServer::onStdin>},
    {"disconnect", handler<&DapServer::onDisconnect>},
    {"terminate", handler<&DapServer::onDisconnect>},
    {"setExceptionBreakpoints", answerEmpty},
    {"restartFrame",
     [](DapServer& s, const JsonValue& id, const JsonValue&) { s.respondError(id, 1, "restartFrame não suportado"); }},
    {"completions", answerEmpty},
};

// A message without an id is a notification and must get no answer, not even an error.
bool answerableId(const JsonValue& id) { return id.kind == JsonKind::Int || id.kind == JsonKind::String; }

} // namespace

DapServer::DapServer(Sink sink) : sink_(std::move(sink)) {}

// Covers a server destroyed without run having ended the target: destroying a std::thread that is
// still joinable would terminate the process.
DapServer::~DapServer() {
    if (targetStarted || pipeReaderThread.joinable()) endTarget();
}

void DapServer::respond(const JsonValue& id, JsonValue result) {
    JsonValue env = JsonValue::makeObject();
    env["jsonrpc"] = JsonValue::makeString("2.0");
    env["id"] = id;
    env["result"] = std::move(result);
    sink_(env.serialize());
}

void DapServer::respondError(const JsonValue& id, int64_t code, const std::string& message) {
    JsonValue env = JsonValue::makeObject();
    env["jsonrpc"] = JsonValue::makeString("2.0");
    env["id"] = id;
    JsonValue& err = env["error"];
    err["code"] = JsonValue::makeInt(code);
    err["message"] = JsonValue::makeString(message);
    sink_(env.serialize());
}

// An event carries a method and no id, so the editor does not take it for an answer.
void DapServer::sendEvent(const std::string& event, JsonValue body) {
    JsonValue env = JsonValue::makeObject();
    env["jsonrpc"] = JsonValue::makeString("2.0");
    env["method"] = JsonValue::makeString(event);
    env["params"] = std::move(body);
    sink_(env.serialize());
}

// Wakes all waiters, since endTarget waits on the same condition variable for other things than
// messages.
void DapServer::pushClientMessage(std::string body) {
    {
        std::lock_guard<std::mutex> hold(queueMutex);
        clientMessages.push_back(std::move(body));
    }
    queueCond.notify_all();
}

// Messages already queued are still served: run looks at the queues before it leaves the loop.
void DapServer::closeInput() {
    {
        std::lock_guard<std::mutex> hold(queueMutex);
        inputClosed = true;
    }
    queueCond.notify_all();
}

// Agent lines go first; when standard input has ended and nothing is
// queued, the target is ended as disconnect ends it.
void DapServer::run() {
    while (!quit) {
        std::string item;
        bool fromRuntime = false, failKept = false;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            // A closed agent link counts as work while requests are deferred: no stop will come to
            // replay them, and the editor would wait on their ids.
            queueCond.wait(lock, [&] {
                return !runtimeLines.empty() || !clientMessages.empty() || inputClosed || quit ||
                       (runtimeClosed && !deferred.empty());
            });
            // Lines already received come before the closed link is acted on, so a stop report
            // still queued can serve the deferred requests in the ordinary way.
            if (!runtimeLines.empty()) {
                item = std::move(runtimeLines.front());
                runtimeLines.pop_front();
                fromRuntime = true;
            } else if (runtimeClosed && !deferred.empty()) {
                failKept = true; // the program went before it stopped
            } else if (!clientMessages.empty()) {
                item = std::move(clientMessages.front());
                clientMessages.pop_front();
            } else {
                // Reached only with nothing left to serve, after the input closed or quit was set.
                break;
            }
        }
        // Handled with the lock released, because endTarget, which a disconnect reaches, takes
        // queueMutex again and std::mutex is not recursive.
        if (failKept) replayDeferred();
        else if (fromRuntime) handleRuntimeLine(item);
        else handleClientMessage(item);
    }
    if (targetStarted) endTarget();
}

// Only the first line of a stop report arrives here; readStopReport takes the lines that follow it
// itself.
void DapServer::handleRuntimeLine(const std::string& line) {
    if (line.starts_with("paused ")) handleStop(line);
    else if (!line.empty()) unreadLine(line);
}

void DapServer::handleClientMessage(const std::string& body) {
    JsonValue parsed;
    try {
        parsed = parseJson(body);
    } catch (const std::exception&) {
        // The id could not be read from a broken message, so -1 takes its place.
        respondError(JsonValue::makeInt(-1), -32700, "parse error: JSON inválido");
        return;
    }
    const JsonValue& message = parsed; // reading lookups only: no member is added
    const std::string& command = message["method"].asString();
    const JsonValue& id = message["id"];
    const JsonValue& args = message["params"];
    for (const Command& c : kCommands) {
        if (c.name != command) continue;
        // Decided before the handler runs, so a deferred request has had no effect yet and can be
        // replayed whole from its text.
        if (c.whileStopped && deferUntilStopped(body)) return;
        try {
            c.run(*this, id, args);
        } catch (const std::exception& e) {
            // An editor waiting on the id would hang: it gets the failure.
            say(std::string("erro interno: ") + e.what());
            if (answerableId(id)) respondError(id, -32603, std::string("erro interno: ") + e.what());
        }
        return;
    }
    if (answerableId(id)) respondError(id, -32601, "method not found: " + command);
}

// True means the body was kept and must not be run now. One pause serves a whole batch: if three
// setBreakpoints arrive while the program runs, the first sends "pause 0", the others find
// holdPending set, and all three are replayed at the next stop. If the pause cannot be sent, the
// request is not kept and the caller runs it at once.
bool DapServer::deferUntilStopped(const std::string& body) {
    if (!launched || serving() || !linkOpen()) return false;
    if (!holdPending && !sendLine("pause 0")) return false;
    holdPending = true;
    deferred.push_back(body);
    return true;
}

// The list is moved out first, because handling a message may defer it again and push to deferred
// during the loop. Requests run in the order they came.
void DapServer::replayDeferred() {
    std::vector<std::string> kept = std::move(deferred);
    deferred.clear();
    for (const std::string& body : kept) handleClientMessage(body);
}

// The target is ended before the answer goes out. Setting quit ends the loop after this message,
// so later ones in the queue are not served.
void DapServer::onDisconnect(const JsonValue& id, const JsonValue&) {
    if (targetStarted) endTarget();
    quit = true;
    respond(id, JsonValue::makeObject());
}

// "quit" to the agent, then up to a second for the program to go before it
// is killed; the watcher reaps it, so no zombie and no pid reuse race.
void DapServer::endTarget() {
    {
        std::lock_guard<std::mutex> hold(queueMutex);
        runtimeClosed = true;
    }
    // Answers the kept requests before the teardown. A disconnect is never deferred, so the replay
    // cannot re-enter this function through one.
    replayDeferred();
    holdPending = false;
    launched = false;
    quit = true;
    if (childStdin >= 0) {
        close(childStdin);
        childStdin = -1;
    }
    if (runtimeFd >= 0) {
        sendLine("quit");
        // The shutdown wakes a thread blocked reading the socket, which close need not do. The
        // descriptor is closed only after the join, so its number cannot be reused while the
        // reader still holds it.
        shutdown(runtimeFd, SHUT_RDWR);
    }
    if (pipeReaderThread.joinable()) pipeReaderThread.join();
    if (runtimeFd >= 0) {
        close(runtimeFd);
        runtimeFd = -1;
    }
    {
        std::unique_lock<std::mutex> lock(queueMutex);
        runtimeClosed = true;
        // The exit check and the kill happen under one lock, so childExited cannot be set between
        // them. The test for a positive pid matters because kill with 0 would signal the adapter's
        // own process group.
        if (childPid > 0 && !queueCond.wait_for(lock, kQuitWait, [&] { return childExited; }))
            kill(childPid, SIGKILL);
    }
    queueCond.notify_all();
    // Joined after the kill, since before it the wait could last as long as the program.
    if (watcherThread.joinable()) watcherThread.join();
    if (stdoutPumpThread.joinable()) {
        std::unique_lock<std::mutex> lock(queueMutex);
        // Lets both output pumps finish, so the program's last output is passed on, but for a
        // limited time: a process that inherited the pipes could keep them open. After that
        // stopPumps tells them to end.
        queueCond.wait_for(lock, kQuitWait, [&] { return pumpsDone == 2; });
    }
    stopPumps = true;
    if (stdoutPumpThread.joinable()) stdoutPumpThread.join();
    if (stderrPumpThread.joinable()) stderrPumpThread.join();
    childPid = 0;
    // The socket goes first, because rmdir fails on a directory that is not empty.
    if (!socketPath.empty()) unlink(socketPath.c_str());
    if (!socketDir.empty()) rmdir(socketDir.c_str());
    socketPath.clear();
    socketDir.clear();
    // Tested by run, onDisconnect and the destructor, so a target already ended is not ended
    // again.
    targetStarted = false;
    stopped = false;
    firstHold = false;
    frames.clear();
}

int dapMain() {
    // An editor or a program that goes away makes writes fail, not kill us;
    // gcc and the analyser's warnings land on standard error.
    int out = takeStdoutForFrames();

    // The reader may stay blocked on standard input after the loop ends, so
    // the server it feeds lives until the process ends.
    static DapServer* server = new DapServer([out](const std::string& body) {
        std::lock_guard<std::mutex> hold(g_stdoutMtx);
        writeFrame(out, body);
    });
    // Captures nothing: server is static, so the thread may use it after this function has
    // returned.
    std::thread input([] {
        FrameReader reader = FrameReader::forFd(STDIN_FILENO);
        std::string body, note;
        for (;;) {
            // A skipped frame does not end the input. Any status other than Body and Skipped does,
            // and only Stop leaves a note.
            FrameStatus st = reader.next(body, note);
            if (st == FrameStatus::Body) {
                server->pushClientMessage(std::move(body));
                continue;
            }
            if (st == FrameStatus::Skipped) continue;
            if (st == FrameStatus::Stop) say(note);
            break;
        }
        // Reached however the reading ended; without it run could wait for messages that will
        // never come.
        server->closeInput();
    });
    // A join could block for as long as the editor keeps standard input open.
    input.detach();
    server->run();
    return 0;
}

} // namespace zelk
