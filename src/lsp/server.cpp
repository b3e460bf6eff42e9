// Language server: the message loop of `dedez --lsp` over
// standard input and output, the JSON-RPC envelope and the dispatch of each
// method to its handler. Untrusted input never ends the server except by
// losing the framing, and every request with an id gets an answer.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string_view>

#include "driver/modes.h"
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

// One served method: whether it is answered, and what it does. The order
// is the design's; the first equal name wins.
struct Method {
    std::string_view name;
    bool answered;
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

// A request waits at most for its own document's look (ensureAnalysisFor);
// `shutdown` is answered once every edit before it has its diagnostics
// out, so an editor that ends the session has the last lists first.
JsonValue shutdown(LspServer& s, const JsonValue&) {
    settleSafely(s);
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

const Method kMethods[] = {
    {"initialize", true, [](LspServer&, const JsonValue&) { return initializeResult(); }},
    {"initialized", false, nothing},
    {"shutdown", true, shutdown},
    {"exit", false, [](LspServer& s, const JsonValue&) { s.exitRequested = true; return JsonValue(); }},
    {"$/cancelRequest", false, nothing},
    {"textDocument/didOpen", false, notice<&LspServer::onDidOpen>},
    {"textDocument/didChange", false, notice<&LspServer::onDidChange>},
    {"textDocument/didClose", false, notice<&LspServer::onDidClose>},
    {"workspace/didChangeWatchedFiles", false, notice<&LspServer::onDidChangeWatchedFiles>},
    {"textDocument/hover", true, request<&LspServer::hover>},
    {"textDocument/definition", true, request<&LspServer::definition>},
    {"textDocument/documentSymbol", true, request<&LspServer::documentSymbol>},
    {"textDocument/completion", true, request<&LspServer::completion>},
    {"textDocument/inlayHint", true, request<&LspServer::inlayHints>},
    {"textDocument/signatureHelp", true, request<&LspServer::signatureHelp>},
    {"textDocument/references", true, request<&LspServer::references>},
    {"textDocument/codeAction", true, request<&LspServer::codeAction>},
};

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
    if (message.kind != JsonKind::Object) return;
    const JsonValue& method = message["method"];
    if (method.kind != JsonKind::String) return;
    const JsonValue& id = message["id"];
    const JsonValue& params = message["params"];
    const Method* served = nullptr;
    for (const Method& m : kMethods)
        if (!served && m.name == method.stringValue) served = &m;
    if (served) {
        const Method& m = *served;
        JsonValue result;
        try {
            result = m.run(*this, params);
        } catch (const std::exception& e) {
            // The design drops the reply here; an editor waiting on the id
            // would hang, so a request still gets its empty answer.
            say(std::string("erro interno: ") + e.what());
            result = JsonValue();
        } catch (...) {
            say("erro interno: exceção desconhecida");
            result = JsonValue();
        }
        if (m.answered) respond(id, std::move(result));
        return;
    }
    if (id.kind == JsonKind::Int || id.kind == JsonKind::String)
        respondError(id, "method not found: " + method.stringValue);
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
    {
        LspServer server([out, &ending](const std::string& body) { return writeOrGiveUp(out, body, ending); });
        server.startWorker();
        FrameReader reader = FrameReader::forFd(STDIN_FILENO);
        std::string body, note;
        for (;;) {
            FrameStatus st = reader.next(body, note);
            if (st != FrameStatus::Body) {
                say(note);
                if (st == FrameStatus::Skipped) continue;
                settleSafely(server); // the last edits still get their diagnostics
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
    if (out != STDOUT_FILENO) close(out);
    return 0;
}

} // namespace zelk
