// Language server: the message loop of `dedez --lsp` over
// standard input and output, the JSON-RPC envelope and the dispatch of each
// method to its handler. Untrusted input never ends the server except by
// losing the framing, and every request with an id gets an answer.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string_view>

#include "driver/modes.h"
#include "syntax/loader.h"
#include "lsp/frame.h"
#include "lsp/server.h"
#include "lsp/worker.h"

namespace zelk {

namespace {

void say(const std::string& line) { std::fprintf(stderr, "zelk-lsp: %s\n", line.c_str()); }

JsonValue triggerCharacters(std::initializer_list<const char*> chars) {
    JsonValue o = JsonValue::makeObject();
    JsonValue& list = o["triggerCharacters"] = JsonValue::makeArray();
    for (const char* c : chars) list.push(JsonValue::makeString(c));
    return o;
}

JsonValue initializeResult() {
    JsonValue r = JsonValue::makeObject();
    JsonValue& caps = r["capabilities"];
    caps["textDocumentSync"] = JsonValue::makeInt(1);
    for (const char* p : {"hoverProvider", "definitionProvider", "documentSymbolProvider", "referencesProvider",
                          "codeActionProvider", "inlayHintProvider"})
        caps[p] = JsonValue::makeBool(true);
    caps["signatureHelpProvider"] = triggerCharacters({"(", ","});
    caps["completionProvider"] = triggerCharacters({"."});
    JsonValue& info = r["serverInfo"];
    info["name"] = JsonValue::makeString("zelk");
    info["version"] = JsonValue::makeString("1.0.0");
    return r;
}

// One served method: whether it is answered, whether it reads its
// document's analysis (and so may wait for it), and what it does. The order
// is the design's; the first equal name wins.
struct Method {
    std::string_view name;
    bool answered;
    bool readsAnalysis;
    JsonValue (*run)(LspServer& s, const JsonValue& params);
};

template <void (LspServer::*F)(const JsonValue&)>
JsonValue notice(LspServer& s, const JsonValue& p) {
    (s.*F)(p);
    return {};
}

template <JsonValue (LspServer::*F)(const JsonValue&)>
JsonValue request(LspServer& s, const JsonValue& p) {
    return (s.*F)(p);
}

JsonValue nothing(LspServer&, const JsonValue&) { return {}; }

void settleSafely(LspServer& s) {
    try {
        s.settle();
    } catch (const std::exception& e) {
        say(std::string("erro interno: ") + e.what());
    }
}

// `shutdown` is answered once every edit before it has its diagnostics
// out, so an editor that ends the session has the last lists first; the
// requests that wait for a look are answered before it.
JsonValue shutdown(LspServer& s, const JsonValue&) {
    settleSafely(s);
    s.answerReady();
    return {};
}

// After an edit the analyses wait for the input to pause, so that a burst
// of opens or changes costs one pass; a steady stream of edits still
// hands them its texts every kSettleAtLeast.
constexpr int kSettleQuietMs = 5;
constexpr std::chrono::milliseconds kSettleAtLeast{100};

// One frame to the editor. The pass thread may still be writing when the
// session ends: once `ending` is set, a write the editor does not take is
// given up, so that the server can end.
bool writeOrGiveUp(int fd, std::string_view body, const std::atomic<bool>& ending) {
    const std::string text = frameText(body);
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || ending) return false;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 50); // then `ending` is looked at again
    }
    return true;
}

bool inputWithin(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    int n;
    do n = poll(&p, 1, ms);
    while (n < 0 && errno == EINTR);
    return n != 0;
}

// Waits for input on `fd` or a word on the event counter `moved`: true when
// input (or its end) came. The counter is emptied.
bool inputBefore(int fd, int moved) {
    pollfd p[2] = {{fd, POLLIN, 0}, {moved, POLLIN, 0}};
    int n;
    do n = poll(p, 2, moved < 0 ? 10 : -1); // without a counter, look again soon
    while (n < 0 && errno == EINTR);
    if (p[1].revents) {
        uint64_t count;
        (void)!read(moved, &count, sizeof count);
    }
    return n < 0 || p[0].revents != 0;
}

const Method kMethods[] = {
    {"initialize", true, false, [](LspServer&, const JsonValue&) { return initializeResult(); }},
    {"initialized", false, false, nothing},
    {"shutdown", true, false, shutdown},
    {"exit", false, false, [](LspServer& s, const JsonValue&) { s.exitRequested = true; return JsonValue(); }},
    {"$/cancelRequest", false, false, nothing},
    {"textDocument/didOpen", false, false, notice<&LspServer::onDidOpen>},
    {"textDocument/didChange", false, false, notice<&LspServer::onDidChange>},
    {"textDocument/didClose", false, false, notice<&LspServer::onDidClose>},
    {"workspace/didChangeWatchedFiles", false, false, notice<&LspServer::onDidChangeWatchedFiles>},
    {"textDocument/hover", true, true, request<&LspServer::hover>},
    {"textDocument/definition", true, true, request<&LspServer::definition>},
    {"textDocument/documentSymbol", true, true, request<&LspServer::documentSymbol>},
    {"textDocument/completion", true, true, request<&LspServer::completion>},
    {"textDocument/inlayHint", true, true, request<&LspServer::inlayHints>},
    {"textDocument/signatureHelp", true, true, request<&LspServer::signatureHelp>},
    {"textDocument/references", true, true, request<&LspServer::references>},
    {"textDocument/codeAction", true, false, request<&LspServer::codeAction>},
};

const Method* methodNamed(const JsonValue& message) {
    if (message.kind != JsonKind::Object) return nullptr;
    const JsonValue& method = message["method"];
    if (method.kind != JsonKind::String) return nullptr;
    for (const Method& m : kMethods)
        if (m.name == method.stringValue) return &m;
    return nullptr;
}

// The canonical path of the document a message names; empty when it names none.
std::string documentKey(const JsonValue& params) {
    const std::string uri = requestUri(params);
    return uri.empty() ? std::string() : canonicalPath(uriToPath(uri));
}

} // namespace

LspServer::LspServer(Sink sink)
    : analysis(std::make_shared<LspAnalysis>()), sink_(std::move(sink)),
      settler_(disk_, [this](const std::string& uri, const JsonValue& list) { publish(uri, list); }) {}

// The pass thread ends before the state it works on.
LspServer::~LspServer() { worker_.reset(); }

void LspServer::releaseRetired() { retired_.clear(); }

void LspServer::respond(const JsonValue& id, JsonValue result) {
    JsonValue env = JsonValue::makeObject();
    env["jsonrpc"] = JsonValue::makeString("2.0");
    env["id"] = id;
    env["result"] = std::move(result);
    send(env.serialize());
}

void LspServer::respondError(const JsonValue& id, const std::string& message, int64_t code) {
    JsonValue env = JsonValue::makeObject();
    env["jsonrpc"] = JsonValue::makeString("2.0");
    env["id"] = id;
    JsonValue& err = env["error"];
    err["code"] = JsonValue::makeInt(code);
    err["message"] = JsonValue::makeString(message);
    send(env.serialize());
}

void LspServer::notify(const std::string& method, JsonValue params) {
    JsonValue env = JsonValue::makeObject();
    env["jsonrpc"] = JsonValue::makeString("2.0");
    env["method"] = JsonValue::makeString(method);
    env["params"] = std::move(params);
    send(env.serialize());
}

void LspServer::onMessage(const JsonValue& message) {
    const Method* m = methodNamed(message);
    if (!m) {
        const JsonValue& id = message["id"];
        if (message.kind == JsonKind::Object && message["method"].kind == JsonKind::String &&
            (id.kind == JsonKind::Int || id.kind == JsonKind::String))
            respondError(id, "method not found: " + message["method"].stringValue);
        return;
    }
    answerReady();
    const std::string key = documentKey(message["params"]);
    if (m->readsAnalysis && !key.empty()) {
        // Behind a request on the same document that waits, a request waits too.
        auto ahead = std::find_if(parked_.rbegin(), parked_.rend(), [&](const Parked& w) { return w.key == key; });
        const uint64_t since = ahead != parked_.rend() ? ahead->since : lookDue(key);
        if (since) {
            if (ahead == parked_.rend()) {
                // The next pass looks at the document first.
                wanted_.push_back(key);
                edited({});
                submit();
            }
            parked_.push_back({message, key, since});
            waiting_ = true;
            return;
        }
    }
    if (!m->answered && !key.empty()) answerNow(key);
    serve(message);
}

void LspServer::serve(const JsonValue& message) {
    const Method& m = *methodNamed(message);
    JsonValue result;
    try {
        result = m.run(*this, message["params"]);
    } catch (const std::exception& e) {
        // The design drops the reply here; an editor waiting on the id
        // would hang, so a request still gets its empty answer.
        say(std::string("erro interno: ") + e.what());
        result = JsonValue();
    } catch (...) {
        say("erro interno: exceção desconhecida");
        result = JsonValue();
    }
    if (m.answered) respond(message["id"], std::move(result));
}

void LspServer::answerReady() {
    while (!parked_.empty()) {
        // In order: the requests behind one that still waits wait too.
        auto ready = std::find_if(parked_.begin(), parked_.end(),
                                  [&](const Parked& w) { return lookDone(w.key, w.since); });
        if (ready == parked_.end()) break;
        const std::string key = ready->key;
        answerNow(key);
    }
}

void LspServer::answerNow(const std::string& key) {
    for (auto it = parked_.begin(); it != parked_.end();) {
        if (it->key != key) {
            ++it;
            continue;
        }
        const JsonValue message = std::move(it->message);
        it = parked_.erase(it);
        serve(message);
        releaseRetired();
    }
    waiting_ = !parked_.empty();
}

// The message is valid JSON, so an editor waits for the answer to its id.
void LspServer::onNumbersOutOfRange(const JsonValue& message) {
    if (message.kind != JsonKind::Object) return;
    const JsonValue& id = message["id"];
    if (id.kind == JsonKind::Int || id.kind == JsonKind::String)
        respondError(id, "invalid params: número fora do intervalo de 64 bits", kInvalidParams);
}

int lspMain() {
    int out = takeStdoutForFrames();

    fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK); // writes wait in writeOrGiveUp
    std::atomic<bool> ending{false};
    // The pass thread tells the loop of each analysis and decision while
    // requests wait for one.
    const int moved = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    {
        LspServer server([out, &ending](const std::string& body) { return writeOrGiveUp(out, body, ending); });
        server.startWorker([&server, moved] {
            const uint64_t one = 1;
            if (server.waiting()) (void)!write(moved, &one, sizeof one);
        });
        FrameReader reader = FrameReader::forFd(STDIN_FILENO);
        std::string body, note;
        for (;;) {
            if (server.waiting() && !reader.buffered()) {
                server.answerReady();
                if (server.waiting() && !inputBefore(STDIN_FILENO, moved)) continue;
            }
            FrameStatus st = reader.next(body, note);
            if (st != FrameStatus::Body) {
                say(note);
                if (st == FrameStatus::Skipped) continue;
                settleSafely(server); // the last edits still get their diagnostics
                server.answerReady();
                break;
            }
            JsonValue message;
            try {
                message = parseJson(body);
            } catch (const std::out_of_range& e) {
                say(std::string("JSON inválido: ") + e.what());
                JsonValue readable;
                try {
                    readable = parseJsonOutOfRangeAsNull(body);
                } catch (const std::exception&) {
                    continue; // not JSON after all, further on
                }
                server.onNumbersOutOfRange(readable);
                continue;
            } catch (const std::exception& e) {
                say(std::string("JSON inválido: ") + e.what());
                continue;
            }
            try {
                server.onMessage(message);
            } catch (const std::exception& e) {
                say(std::string("erro interno: ") + e.what());
            }
            if (server.pending() && (server.pendingFor() >= kSettleAtLeast ||
                                     (!reader.buffered() && !inputWithin(STDIN_FILENO, kSettleQuietMs))))
                server.submit();
            server.releaseRetired();
            if (server.outputClosed) {
                say("a saída foi fechada");
                break;
            }
            if (server.exitRequested) break;
        }
        ending = true;
    }
    if (moved >= 0) close(moved);
    if (out != STDOUT_FILENO) close(out);
    return 0;
}

} // namespace zelk
