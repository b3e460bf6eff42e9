#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dap/server.h"
#include "driver/process.h"
#include "support/files.h"
#include "temp_tree.h"

namespace zelk {
namespace {

// A stand-in for the debug agent on the other end of a socket pair: it
// answers each command line from a table (or "fail unknown") and records
// every command it got.
class FakeAgent {
public:
    explicit FakeAgent(DapServer& server) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        fd_ = fds[1];
        server.attachRuntime(fds[0]);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeAgent() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }

    void answer(const std::string& command, std::vector<std::string> reply) {
        std::lock_guard<std::mutex> hold(mutex_);
        replies_[command] = std::move(reply);
    }
    void say(const std::vector<std::string>& lines) {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const std::string& l : lines) write(l);
    }
    std::vector<std::string> commands() {
        std::lock_guard<std::mutex> hold(mutex_);
        return commands_;
    }
    // Whether the line has arrived `times` times, waiting up to two seconds:
    // lines without a reply are read by the agent's thread in its own time.
    bool received(const std::string& line, long times = 1) {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                if (std::count(commands_.begin(), commands_.end(), line) >= times) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void forget() {
        std::lock_guard<std::mutex> hold(mutex_);
        commands_.clear();
    }

private:
    void write(const std::string& line) {
        std::string l = line + "\n";
        ASSERT_EQ(send(fd_, l.data(), l.size(), MSG_NOSIGNAL), ssize_t(l.size()));
    }
    void serve() {
        std::string line;
        char c;
        while (read(fd_, &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            std::lock_guard<std::mutex> hold(mutex_);
            commands_.push_back(line);
            auto it = replies_.find(line);
            if (it != replies_.end()) {
                for (const std::string& r : it->second) write(r);
            } else if (line.starts_with("bpx ")) {
                write("ok");
            } else if (line != "resume" && line != "quit" && !line.starts_with("pause ") &&
                       !line.starts_with("continue") && !line.starts_with("next") && !line.starts_with("step")) {
                write("fail unknown");
            }
            line.clear();
        }
    }

    int fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> replies_;
    std::vector<std::string> commands_;
};

const std::vector<std::string> kMeta = {
    "ready",
    "meta 2 2 1",
    "fn 0 Main /p/demo.zelk 9 3",
    "loc 0 i int<32> 8 0",
    "loc 0 u uint<64> 16 0",
    "loc 0 b bool 24 0",
    "loc 0 f float<64> 32 0",
    "loc 0 c char 40 0",
    "loc 0 color enum:Color 48 0",
    "loc 0 grid int<32>[3][4] 56 4",
    "loc 0 p class:Point 64 0",
    "loc 0 s string 72 0",
    "trp 0 10",
    "trp 0 14",
    "trp 0 20",
    "fn 1 helper\\sfn /p/demo.zelk 2 1",
    "loc 1 h float<32> 8 0",
    "loc 1 w uint<8> 16 0",
    "trp 1 30",
    "loc 7 ghost int 8 0",
    "fld 0 early int 8",
    "gbl total int<32> 18446744073709551615",
    "gbl name string 18446744073709551615",
    "cls 0 Point 2",
    "fld 0 x int<32> 16",
    "fld 0 next class:Point 24",
    "metaend",
};

// An adapter linked to a fake agent, past the handshake: the program is
// held at its first statement.
struct Harness {
    std::vector<JsonValue> sent;
    DapServer server{[this](const std::string& body) { sent.push_back(parseJson(body)); }};
    FakeAgent agent{server};
    int64_t nextId = 1;

    explicit Harness(const std::vector<std::string>& meta = kMeta) {
        agent.say(meta);
        std::string error;
        EXPECT_TRUE(server.handshake(error)) << error;
        server.launched = true;
        server.programPath = "/p/demo.zelk";
        server.enums = {{"Color", {{"Red", 0}, {"Green", 2}}}};
        // Every local of the stops these tests make is in scope there.
        for (const char* frame : {"0 7ffd", "0 9000"})
            agent.answer(std::string("scope ") + frame, {"scope 0 1 2 3 4 5 6 7 8"});
        agent.answer("scope 1 8000", {"scope 0 1"});
        agent.answer("read 0 7ffd i", {"rvar fffffffffffffffe"});
        agent.answer("read 0 7ffd u", {"rvar fffffffffffffffe"});
        agent.answer("read 0 7ffd b", {"rvar 2"});
        agent.answer("read 0 7ffd f", {"rvar 3ff8000000000000"});
        agent.answer("read 0 7ffd c", {"rvar 41"});
        agent.answer("read 0 7ffd color", {"rvar 2"});
        agent.answer("read 0 7ffd grid", {"rvar 1000"});
        agent.answer("base 0 7ffd grid", {"rvar 1000"});
        agent.answer("read 0 7ffd p", {"rvar 0"});
        agent.answer("read 0 7ffd s", {"rvar 5000"});
        agent.answer("readstr 5000", {"rstr a b\\n"});
        agent.answer("readgbl total", {"rvar 2a"});
        agent.answer("readgbl name", {"rvar none"});
    }

    // One request through the message handling; its id.
    int64_t post(const std::string& method, JsonValue params = JsonValue::makeObject()) {
        JsonValue m = JsonValue::makeObject();
        m["jsonrpc"] = JsonValue::makeString("2.0");
        int64_t id = nextId++;
        m["id"] = JsonValue::makeInt(id);
        m["method"] = JsonValue::makeString(method);
        m["params"] = std::move(params);
        server.handleClientMessage(m.serialize());
        return id;
    }

    // The response with that id, null while there is none.
    JsonValue answer(int64_t id) const {
        for (const JsonValue& s : sent)
            if (s["id"].asInt(-1) == id) return s;
        return {};
    }

    // The response to one request.
    JsonValue request(const std::string& method, JsonValue params = JsonValue::makeObject()) {
        JsonValue r = answer(post(method, std::move(params)));
        if (r.kind == JsonKind::Null) ADD_FAILURE() << "no answer to " << method;
        return r;
    }

    // The agent reports a stop of one frame (it names no reason but a
    // watch or a failure), and the loop takes it.
    void stopAt(int64_t line, int64_t tid = 1) {
        agent.say({"paused " + std::to_string(tid) + " 1", "frame 0 " + std::to_string(line) + " 7ffd"});
        server.handleRuntimeLine(server.waitRuntimeLine());
    }

    std::vector<JsonValue> events(const std::string& name) const {
        std::vector<JsonValue> out;
        for (const JsonValue& s : sent)
            if (s["method"].asString() == name) out.push_back(s["params"]);
        return out;
    }

    // What the adapter said it could not read of the agent.
    std::vector<std::string> unread() const {
        std::vector<std::string> out;
        for (const JsonValue& e : events("output"))
            if (e["category"].asString() == "important") out.push_back(e["output"].asString());
        return out;
    }

    JsonValue setBreakpoints(std::vector<JsonValue> bps) {
        JsonValue p = JsonValue::makeObject();
        p["source"]["path"] = JsonValue::makeString("/p/demo.zelk");
        JsonValue& list = p["breakpoints"] = JsonValue::makeArray();
        for (JsonValue& b : bps) list.push(std::move(b));
        return request("setBreakpoints", std::move(p));
    }
};

JsonValue bp(int64_t line, const char* key = nullptr, const char* value = nullptr) {
    JsonValue b = JsonValue::makeObject();
    b["line"] = JsonValue::makeInt(line);
    if (key) b[key] = JsonValue::makeString(value);
    return b;
}

JsonValue params(std::initializer_list<std::pair<const char*, JsonValue>> members) {
    JsonValue p = JsonValue::makeObject();
    for (const auto& [k, v] : members) p[k] = v;
    return p;
}

JsonValue str(const char* s) { return JsonValue::makeString(s); }
JsonValue num(int64_t i) { return JsonValue::makeInt(i); }

// ---- Handshake and metadata --------------------------------------------------

TEST(DapHandshake, LoadsTablesAndSaysStrayLinesAloud) {
    Harness h;
    EXPECT_EQ(h.unread(), (std::vector<std::string>{"zelk-dap: linha do runtime ilegível: 'loc 7 ghost int 8 0'\n",
                                                    "zelk-dap: linha do runtime ilegível: 'fld 0 early int 8'\n"}));
    ASSERT_EQ(h.server.fns.size(), 2u);
    EXPECT_EQ(h.server.fns[1].name, "helper fn");
    EXPECT_EQ(h.server.fns[0].locals[6].tipo.dims, (std::vector<int64_t>{3, 4}));
    EXPECT_EQ(h.server.fns[0].trapLines, (std::vector<int64_t>{10, 14, 20}));
    ASSERT_EQ(h.server.globals.size(), 2u);
    EXPECT_EQ(h.server.globals[0].location, -1);
    ASSERT_EQ(h.server.classes.size(), 1u);
    EXPECT_EQ(h.server.classes[0].fields[0].name, "x"); // the early "fld" was dropped
    EXPECT_EQ(h.server.classes[0].fields[1].tipo.kind, TipoInfo::Class);
}

// Frame offsets are signed (a frame's slots may lie above the address it
// registers); a line in any other form is said aloud, not taken.
TEST(DapHandshake, SignedOffsetsAreReadAndOtherFormsSaidAloud) {
    std::vector<JsonValue> sent;
    DapServer server{[&](const std::string& b) { sent.push_back(parseJson(b)); }};
    FakeAgent agent{server};
    agent.say({"ready", "meta 1 0 0", "fn 0 Main /p/m.zelk 3 0", "loc 0 a int 0 0", "loc 0 b int -8 0",
               "loc 0 c int 18446744073709551600 0", "loc 0 d int -16 0", "metaend"});
    std::string error;
    ASSERT_TRUE(server.handshake(error)) << error;
    const std::vector<DbgLocal>& locals = server.fns[0].locals;
    ASSERT_EQ(locals.size(), 3u);
    EXPECT_EQ(locals[1].name, "b");
    EXPECT_EQ(locals[1].offset, -8);
    EXPECT_EQ(locals[2].name, "d");
    EXPECT_EQ(locals[2].offset, -16);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].serialize(),
              R"({"jsonrpc":"2.0","method":"output","params":{"category":"important","output":)"
              R"("zelk-dap: linha do runtime ilegível: 'loc 0 c int 18446744073709551600 0'\n"}})");
}

TEST(DapHandshake, FailuresNameTheirCause) {
    struct Case {
        std::vector<std::string> lines;
        std::string error;
    };
    const Case cases[] = {
        {{"hello"}, "handshake: esperado 'ready', recebido 'hello'"},
        {{"ready", "fn 0 a b 0 0", "metaend"}, "handshake: meta inválido"},
        {{"ready", "meta 0 0 0", "metaend"}, "handshake: meta inválido"},
    };
    for (const Case& c : cases) {
        std::vector<JsonValue> sent;
        DapServer server{[&](const std::string& b) { sent.push_back(parseJson(b)); }};
        FakeAgent agent{server};
        agent.say(c.lines);
        std::string error;
        EXPECT_FALSE(server.handshake(error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(DapText, UnescapeHexAndTypes) {
    EXPECT_EQ(unescape("a\\sb\\\\c\\"), "a b\\c\\");
    EXPECT_EQ(hexToULL("none"), 0u);
    EXPECT_EQ(hexToULL("ff"), 255u);
    EXPECT_EQ(hexToULL("0x10"), 16u);
    TipoInfo list = parseTipo("list:int[2]");
    ASSERT_TRUE(list.elem);
    EXPECT_EQ(list.elem->dims, (std::vector<int64_t>{2}));
    EXPECT_TRUE(list.dims.empty());
    EXPECT_EQ(parseTipo("list").elem, nullptr);
    EXPECT_EQ(parseTipo("enum:Color").name, "Color");
    EXPECT_TRUE(parseTipo("int[2").dims.empty());
    EXPECT_EQ(parseTipo("map:int:string").kind, TipoInfo::Other);
    // Numbers carry their width; a bare word is read as 64 bits wide.
    const struct {
        const char* text;
        int64_t kind, bits;
    } widths[] = {{"int<32>", TipoInfo::Int, 32},     {"uint<8>", TipoInfo::UInt, 8},
                  {"float<32>[2]", TipoInfo::Float, 32}, {"int", TipoInfo::Int, 64},
                  {"int<>", TipoInfo::Other, 64},     {"int<0>", TipoInfo::Other, 64},
                  {"int<32", TipoInfo::Other, 64},    {"bool<8>", TipoInfo::Other, 64},
                  {"char", TipoInfo::Char, 8},        {"char<16>", TipoInfo::Char, 16},
                  {"char<32>[3]", TipoInfo::Char, 32}};
    for (const auto& w : widths) {
        EXPECT_EQ(parseTipo(w.text).kind, w.kind) << w.text;
        EXPECT_EQ(parseTipo(w.text).bits, w.bits) << w.text;
    }
    EXPECT_EQ(parseTipo("list:uint<16>").elem->bits, 16);
}

// A value is refused when the variable cannot hold it, judged by the width
// its type text gives: a half's range, a wide character's, an int that
// holds its whole word.
TEST(DapText, ScalarValuesWithinTheirWidths) {
    const struct {
        const char* type;
        const char* value;
        ScalarParse::Status status;
        uint64_t word;
        const char* range;
    } rows[] = {
        {"float<16>", "0.1", ScalarParse::Ok, 0x3fb9980000000000, ""}, // the half nearest 0.1, as a double
        {"float<16>", "65504", ScalarParse::Ok, 0x40effc0000000000, ""},
        {"float<16>", "70000", ScalarParse::OutOfRange, 0, "-65504 a 65504"},
        {"float<128>", "2.5", ScalarParse::Ok, 0x4004000000000000, ""},
        {"char<16>", "65535", ScalarParse::Ok, 0xffff, ""},
        {"char<16>", "65536", ScalarParse::OutOfRange, 0, "0 a 65535"},
        {"char<32>", "'y'", ScalarParse::Ok, 0x79, ""},
        {"char", "256", ScalarParse::OutOfRange, 0, "0 a 255"},
        {"int<64>", "6000000000", ScalarParse::Ok, 6000000000, ""},
        {"int<32>", "6000000000", ScalarParse::OutOfRange, 0, "-2147483648 a 2147483647"},
    };
    for (const auto& r : rows) {
        const ScalarParse p = parseScalarValue(parseTipo(r.type), r.value);
        EXPECT_EQ(p.status, r.status) << r.type << " " << r.value;
        EXPECT_EQ(p.word, r.word) << r.type << " " << r.value;
        EXPECT_EQ(p.range, r.range) << r.type << " " << r.value;
    }
}

// ---- Breakpoints and reply pairing -------------------------------------------

TEST(DapBreakpoints, MoveForwardAtMostThreeLines) {
    Harness h;
    JsonValue r = h.setBreakpoints({bp(9), bp(10), bp(16), bp(40)});
    EXPECT_EQ(r["result"].serialize(),
              R"({"breakpoints":[{"line":9,"verified":true},{"line":13,"verified":true},)"
              R"({"line":19,"verified":true},{"line":40,"verified":false}]})");
    EXPECT_EQ(h.agent.commands(), (std::vector<std::string>{"bpx 0 10 1", "bpx 0 14 1", "bpx 0 20 1"}));
    // Each "ok" was taken by its own command: the next read gets its own reply.
    h.stopAt(10);
    JsonValue e = h.request("evaluate", params({{"expression", str("i")}}));
    EXPECT_EQ(e["result"]["result"].asString(), "-2");
}

TEST(DapBreakpoints, RestatingClearsTheOldOnes) {
    Harness h;
    h.setBreakpoints({bp(9), bp(13)});
    h.agent.forget();
    JsonValue r = h.setBreakpoints({});
    EXPECT_EQ(r["result"].serialize(), R"({"breakpoints":[]})");
    EXPECT_EQ(h.agent.commands(), (std::vector<std::string>{"bpx 0 10 0", "bpx 0 14 0"}));
    EXPECT_TRUE(h.server.breakpoints.empty());
}

TEST(DapBreakpoints, AReplyOfAnotherFormFailsTheCommand) {
    Harness h;
    h.agent.answer("bpx 0 10 1", {"rvar 1"});
    JsonValue r = h.setBreakpoints({bp(9)});
    EXPECT_EQ(r["error"]["code"].asInt(), 5);
    EXPECT_EQ(r["error"]["message"].asString(), "pipe do runtime fechado");
    EXPECT_EQ(h.unread().back(), "zelk-dap: resposta ilegível a 'bpx 0 10 1': 'rvar 1'\n");
}

// A breakpoint request while the program runs stops it with a pause of the
// adapter's own, is served and answered at that stop, and the program goes
// on without a report: the breakpoint is set before it is called verified.
TEST(DapBreakpoints, WhileRunningTheProgramIsHeldSetAndResumed) {
    Harness h;
    h.request("continue");
    ASSERT_TRUE(h.agent.received("continue"));
    h.agent.forget();
    const int64_t lines = h.post("setBreakpoints", params({{"source", params({{"path", str("/p/demo.zelk")}})},
                                                           {"breakpoints", JsonValue::makeArray()}}));
    JsonValue wanted = JsonValue::makeObject();
    wanted["source"]["path"] = str("/p/demo.zelk");
    wanted["breakpoints"].push(bp(13, "logMessage", "i={i}"));
    const int64_t logPoint = h.post("setBreakpoints", wanted);
    JsonValue dp = JsonValue::makeObject();
    dp["breakpoints"].push(params({{"dataId", str("gbl total")}}));
    h.agent.answer("wpg total 1", {"ok 2"});
    const int64_t watch = h.post("setDataBreakpoints", dp);
    ASSERT_TRUE(h.agent.received("pause 0"));
    EXPECT_EQ(h.agent.commands(), (std::vector<std::string>{"pause 0"})); // one pause for all three
    EXPECT_EQ(h.answer(lines).kind, JsonKind::Null);
    EXPECT_EQ(h.answer(logPoint).kind, JsonKind::Null);
    EXPECT_EQ(h.answer(watch).kind, JsonKind::Null);
    // Requests that need no stop are answered meanwhile.
    JsonValue t = h.request("threads");
    EXPECT_EQ(t["result"].serialize(), R"({"threads":[{"id":0,"name":"main"}]})");
    EXPECT_EQ(h.request("setVariable", params({{"variablesReference", num(1000002)}, {"name", str("total")},
                                               {"value", str("1")}}))["error"]
                  .serialize(),
              R"({"code":4,"message":"variável 'total' não encontrada"})");

    h.stopAt(20); // the adapter's own pause, at no breakpoint
    ASSERT_TRUE(h.agent.received("continue"));
    EXPECT_EQ(h.agent.commands(),
              (std::vector<std::string>{"pause 0", "bpx 0 14 1 i={i}", "wpg total 1", "continue"}));
    EXPECT_EQ(h.answer(lines)["result"].serialize(), R"({"breakpoints":[]})");
    EXPECT_EQ(h.answer(logPoint)["result"].serialize(), R"({"breakpoints":[{"line":13,"verified":true}]})");
    EXPECT_EQ(h.answer(watch)["result"].serialize(), R"({"breakpoints":[{"verified":true}]})");
    EXPECT_TRUE(h.events("stopped").empty());
    EXPECT_FALSE(h.server.stopped);

    // A stop of another cause that comes first serves the waiting request
    // and is judged by the list it made.
    h.agent.forget();
    wanted["breakpoints"] = JsonValue::makeArray();
    wanted["breakpoints"].push(bp(13));
    const int64_t plain = h.post("setBreakpoints", wanted);
    ASSERT_TRUE(h.agent.received("pause 0"));
    h.stopAt(14);
    EXPECT_EQ(h.answer(plain)["result"].serialize(), R"({"breakpoints":[{"line":13,"verified":true}]})");
    ASSERT_EQ(h.events("stopped").size(), 1u);
    EXPECT_EQ(h.events("stopped")[0]["description"].asString(), "breakpoint na linha 14");
    EXPECT_EQ(h.agent.commands(), (std::vector<std::string>{"pause 0", "bpx 0 14 1"}));
}

// The adapter knows why a thread stopped from what it asked: a step that
// reaches a breakpoint stops there as at a breakpoint; one whose condition
// fails, or the adapter's own pause, lets the step go on ("resume" keeps
// it), never "continue"; another thread's stop leaves the step under way,
// which ends by the depth and line it started from.
TEST(DapStops, StepsMeetBreakpoints) {
    Harness h;
    h.setBreakpoints({bp(29, "condition", "h > 100"), bp(13)});
    h.request("next");
    ASSERT_TRUE(h.agent.received("next"));
    h.agent.say({"paused 1 2", "frame 0 10 7ffd", "frame 1 30 8000"});
    h.agent.answer("read 1 8000 h", {"rvar 0"});
    h.server.handleRuntimeLine(h.server.waitRuntimeLine());
    EXPECT_TRUE(h.events("stopped").empty());
    ASSERT_TRUE(h.agent.received("resume"));
    EXPECT_TRUE(h.server.stepPending());
    h.stopAt(14);
    ASSERT_EQ(h.events("stopped").size(), 1u);
    EXPECT_EQ(h.events("stopped")[0]["reason"].asString(), "breakpoint");
    EXPECT_EQ(h.events("stopped")[0]["description"].asString(), "breakpoint na linha 14");

    h.request("next"); // from depth 1, line 14
    h.agent.forget();
    JsonValue wanted = JsonValue::makeObject();
    wanted["source"]["path"] = str("/p/demo.zelk");
    wanted["breakpoints"].push(bp(13));
    const int64_t id = h.post("setBreakpoints", wanted); // while the step runs: held, served, resumed
    ASSERT_TRUE(h.agent.received("pause 0"));
    h.agent.say({"paused 1 2", "frame 0 14 7ffd", "frame 1 30 8000"}); // deeper: the step goes on
    h.server.handleRuntimeLine(h.server.waitRuntimeLine());
    ASSERT_TRUE(h.agent.received("resume"));
    EXPECT_EQ(h.answer(id)["result"].serialize(), R"({"breakpoints":[{"line":13,"verified":true}]})");
    h.stopAt(14, 2); // another thread's breakpoint
    ASSERT_EQ(h.events("stopped").size(), 2u);
    EXPECT_EQ(h.events("stopped")[1]["reason"].asString(), "breakpoint");
    EXPECT_EQ(h.events("stopped")[1]["threadId"].asInt(), 2);
    EXPECT_TRUE(h.server.stepPending());
    h.request("continue");
    h.stopAt(14); // the stepping thread, back at its own line: not yet the step's end
    ASSERT_EQ(h.events("stopped").size(), 3u);
    EXPECT_EQ(h.events("stopped")[2]["reason"].asString(), "breakpoint");
    h.request("next");
    h.stopAt(20);
    ASSERT_EQ(h.events("stopped").size(), 4u);
    EXPECT_EQ(h.events("stopped")[3]["reason"].asString(), "step");
    EXPECT_FALSE(h.server.stepPending());
    ASSERT_TRUE(h.agent.received("continue")); // read by the agent's thread in its own time
    std::vector<std::string> cmds = h.agent.commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "continue"), 1);
}

// Each thread keeps its own step and its own pause: threads stopped in turn
// are each stepped, and each step ends as a step of its own thread whatever
// comes between (another thread's step, a pause of a third); pauses of two
// threads both stand. A thread that is not the stopped one has no frames.
TEST(DapStops, EachThreadKeepsItsStepAndPause) {
    Harness h;
    h.setBreakpoints({bp(9)});
    h.request("continue");
    h.stopAt(10, 7);
    EXPECT_EQ(h.request("stackTrace", params({{"threadId", num(8)}}))["result"].serialize(),
              R"({"frames":[],"totalFrames":0})");
    EXPECT_EQ(h.request("stackTrace", params({{"threadId", num(7)}}))["result"]["totalFrames"].asInt(), 1);
    h.request("next", params({{"threadId", num(7)}}));
    h.stopAt(10, 8); // waited meanwhile
    h.request("next", params({{"threadId", num(8)}}));
    h.request("pause", params({{"threadId", num(9)}}));
    h.request("pause", params({{"threadId", num(10)}}));
    h.stopAt(14, 7);
    h.request("continue", params({{"threadId", num(7)}}));
    h.stopAt(20, 9);
    h.request("continue", params({{"threadId", num(9)}}));
    h.stopAt(14, 8);
    h.request("continue", params({{"threadId", num(8)}}));
    h.stopAt(30, 10);
    std::vector<std::string> seen;
    for (const JsonValue& e : h.events("stopped"))
        seen.push_back(std::to_string(e["threadId"].asInt()) + " " + e["reason"].asString());
    EXPECT_EQ(seen, (std::vector<std::string>{"7 breakpoint", "8 breakpoint", "7 step", "9 pause", "8 step",
                                              "10 pause"}));
    const std::vector<std::string> cmds = h.agent.commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "resume"), 0);
    EXPECT_FALSE(h.server.stepPending());
    EXPECT_TRUE(h.server.pausesPending.empty());

    // A failure is the failing thread's.
    h.request("continue", params({{"threadId", num(10)}}));
    h.agent.say({"paused 11 0 excp", "excp 5 divisão por zero"});
    h.server.handleRuntimeLine(h.server.waitRuntimeLine());
    EXPECT_EQ(h.request("exceptionInfo", params({{"threadId", num(10)}}))["result"].serialize(),
              R"({"exceptionId":"","description":""})");
    EXPECT_EQ(h.request("exceptionInfo", params({{"threadId", num(11)}}))["result"]["exceptionId"].asString(),
              "zelk:5");
}

// Run control needs a program: before any launch every request fails as a
// write to the missing link does, and answers nothing as success.
TEST(DapStops, RunControlBeforeLaunchFails) {
    std::vector<JsonValue> sent;
    DapServer server([&](const std::string& body) { sent.push_back(parseJson(body)); });
    for (const char* method : {"continue", "next", "stepIn", "stepOut", "pause"}) {
        sent.clear();
        JsonValue m = params({{"jsonrpc", str("2.0")}, {"id", num(1)}, {"method", str(method)},
                              {"params", params({{"threadId", num(1)}})}});
        server.handleClientMessage(m.serialize());
        ASSERT_EQ(sent.size(), 1u) << method;
        EXPECT_EQ(sent[0]["error"].serialize(), R"({"code":1,"message":"pipe do runtime fechado"})") << method;
    }
}

// The program ends before it stops: the waiting request fails as a write to
// the closed link does.
TEST(DapBreakpoints, WaitingRequestsFailWhenTheProgramGoes) {
    Harness h;
    h.request("continue");
    JsonValue wanted = JsonValue::makeObject();
    wanted["source"]["path"] = str("/p/demo.zelk");
    wanted["breakpoints"].push(bp(13));
    const int64_t id = h.post("setBreakpoints", wanted);
    ASSERT_TRUE(h.agent.received("pause 0"));
    EXPECT_EQ(h.answer(id).kind, JsonKind::Null);
    h.server.endTarget();
    EXPECT_EQ(h.answer(id)["error"].serialize(), R"({"code":5,"message":"pipe do runtime fechado"})");
}

TEST(DapBreakpoints, FalseConditionResumesSilentlyOnce) {
    Harness h;
    h.setBreakpoints({bp(9, "condition", "i == -1")});
    h.request("continue");
    ASSERT_TRUE(h.agent.received("continue"));
    h.agent.forget();
    h.stopAt(10);
    EXPECT_TRUE(h.events("stopped").empty());
    EXPECT_TRUE(h.agent.received("continue"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> cmds = h.agent.commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "continue"), 1);
    EXPECT_FALSE(h.server.stopped);
    EXPECT_TRUE(h.server.frames.empty());
}

// A condition evaluated at every arrival asks the agent which locals the
// frame sees once for its function and line: the answer holds until the
// next launch.
TEST(DapBreakpoints, ArrivalsAtOneLineAskForItsScopeOnce) {
    Harness h;
    h.setBreakpoints({bp(9, "condition", "i == -1 || b == false")});
    h.request("continue");
    ASSERT_TRUE(h.agent.received("continue"));
    h.agent.forget();
    for (int arrival = 1; arrival <= 3; ++arrival) {
        h.stopAt(10);
        ASSERT_TRUE(h.agent.received("continue", arrival));
    }
    EXPECT_TRUE(h.events("stopped").empty());
    const std::vector<std::string> cmds = h.agent.commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "scope 0 7ffd"), 1);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "read 0 7ffd i"), 3);
}

TEST(DapBreakpoints, HitConditionStopsEverySecondArrival) {
    Harness h;
    h.setBreakpoints({bp(9, "hitCondition", "%2")});
    h.request("continue");
    h.stopAt(10);
    EXPECT_TRUE(h.events("stopped").empty());
    h.stopAt(10);
    ASSERT_EQ(h.events("stopped").size(), 1u);
    EXPECT_EQ(h.events("stopped")[0].serialize(),
              R"({"reason":"breakpoint","description":"breakpoint (hit-count '%2') na linha 10",)"
              R"("threadId":1,"allThreadsStopped":false})");
}

TEST(DapBreakpoints, ConditionThatCannotBeEvaluatedStops) {
    Harness h;
    h.setBreakpoints({bp(9, "condition", "nope > 1")});
    h.request("continue");
    h.stopAt(10);
    ASSERT_EQ(h.events("stopped").size(), 1u);
    EXPECT_EQ(h.events("stopped")[0]["description"].asString(),
              "erro ao avaliar a condição 'nope > 1': 'nope' não é uma variável visível");
}

TEST(DapBreakpoints, FunctionAndDataBreakpoints) {
    Harness h;
    JsonValue fp = JsonValue::makeObject();
    fp["breakpoints"].push(params({{"name", str("fn")}}));
    fp["breakpoints"].push(params({{"name", str("zzz")}}));
    JsonValue r = h.request("setFunctionBreakpoints", fp);
    EXPECT_EQ(r["result"].serialize(),
              R"({"breakpoints":[{"verified":true},{"verified":false,"message":"função não encontrada"}]})");
    EXPECT_EQ(h.agent.commands().back(), "bpx 1 30 1");

    h.agent.answer("wpg total 1", {"ok 3"});
    h.agent.answer("wpg total 0", {"ok"});
    h.agent.answer("wploc 0 8 1", {"fail wploc"});
    JsonValue dp = JsonValue::makeObject();
    dp["breakpoints"].push(params({{"dataId", str("gbl total")}, {"hitCondition", str("2")}}));
    dp["breakpoints"].push(params({{"dataId", str("loc 0 i")}}));
    dp["breakpoints"].push(params({{"dataId", str("gbl nothing")}}));
    r = h.request("setDataBreakpoints", dp);
    EXPECT_EQ(r["result"].serialize(),
              R"({"breakpoints":[{"verified":true,"hitCondition":"2"},)"
              R"({"verified":false,"message":"runtime: fail wploc"},)"
              R"({"verified":false,"message":"variável não encontrada"}]})");
    ASSERT_EQ(h.server.dataBreakpoints.size(), 1u);
    EXPECT_EQ(h.server.dataBreakpoints[0].slot, 3);
    EXPECT_EQ(h.server.dataBreakpoints[0].clearCommand, "wpg total 0");

    h.request("continue");
    h.agent.say({"paused 1 1 wp", "frame 0 14 7ffd", "wp 3"});
    h.server.handleRuntimeLine(h.server.waitRuntimeLine());
    EXPECT_EQ(h.events("stopped").back()["description"].asString(), "watch de escrita em total");

    r = h.request("setDataBreakpoints", params({{"breakpoints", JsonValue::makeArray()}}));
    EXPECT_EQ(h.agent.commands().back(), "wpg total 0");
    EXPECT_FALSE(h.server.dataBreakpoints[0].active);
}

// Source and function breakpoints are replaced each by their own request:
// an empty list for a file leaves a function breakpoint there in place,
// and the agent's one entry per trap stays while either holds it.
TEST(DapBreakpoints, SourceAndFunctionBreakpointsAreIndependent) {
    Harness h;
    JsonValue fp = JsonValue::makeObject();
    fp["breakpoints"].push(params({{"name", str("fn")}}));
    h.request("setFunctionBreakpoints", fp);
    h.agent.forget();
    // The helper's trap 30 lies in the same file.
    EXPECT_EQ(h.setBreakpoints({})["result"].serialize(), R"({"breakpoints":[]})");
    EXPECT_TRUE(h.agent.commands().empty());
    ASSERT_EQ(h.server.functionBreakpoints.size(), 1u);
    auto stopInHelper = [&] {
        h.agent.forget();
        h.request("continue");
        ASSERT_TRUE(h.agent.received("continue")); // read in the agent's own time
        h.agent.say({"paused 1 1", "frame 1 30 8000"});
        h.server.handleRuntimeLine(h.server.waitRuntimeLine());
    };
    stopInHelper();
    ASSERT_EQ(h.events("stopped").size(), 1u);
    EXPECT_EQ(h.events("stopped")[0]["description"].asString(), "breakpoint na linha 30");

    // A log point at the same trap: the function breakpoint still stops
    // there, also when the log point's condition does not hold.
    h.agent.forget();
    h.setBreakpoints({bp(29, "condition", "1 == 2")});
    EXPECT_EQ(h.agent.commands(), (std::vector<std::string>{"bpx 1 30 1"}));
    stopInHelper();
    EXPECT_EQ(h.events("stopped").size(), 2u);
    // Without the function breakpoint the source one is whole again.
    h.agent.forget();
    h.setBreakpoints({bp(29, "logMessage", "w={w}")});
    h.request("setFunctionBreakpoints", params({{"breakpoints", JsonValue::makeArray()}}));
    EXPECT_EQ(h.agent.commands(), (std::vector<std::string>{"bpx 1 30 1", "bpx 1 30 1 w={w}"}));
    h.agent.forget();
    h.setBreakpoints({});
    EXPECT_EQ(h.agent.commands(), (std::vector<std::string>{"bpx 1 30 0"}));
}

TEST(DapBreakpoints, HitConditionsAndPaths) {
    struct Case {
        const char* text;
        int64_t count;
        bool met;
    };
    const Case cases[] = {{"", 1, true},    {">", 9, true},    {">5", 5, false}, {">=5", 5, true},
                          {"5", 4, false},  {"=3", 3, true},   {"%3", 6, true},  {"%3", 7, false},
                          {"==1", 2, false}, {"<3", 2, true},  {"%0", 4, true},  {"%x", 4, true}};
    for (const Case& c : cases) EXPECT_EQ(hitConditionMet(c.text, c.count), c.met) << c.text << " " << c.count;
    EXPECT_TRUE(dapPathMatches("C:/Proj/Main.zelk", "c:\\proj\\main.zelk"));
    EXPECT_TRUE(dapPathMatches("src\\main.zelk", "C:\\proj\\src\\MAIN.zelk"));
    EXPECT_FALSE(dapPathMatches("main.zelk", "xmain.zelk"));
}

TEST(DapLink, ASilentAgentTimesOutAndItsLateReplyIsDropped) {
    Harness h;
    h.setBreakpoints({bp(9)});
    h.stopAt(10);
    h.agent.answer("readgbl total", {}); // no reply at all
    auto start = std::chrono::steady_clock::now();
    JsonValue e = h.request("evaluate", params({{"expression", str("total")}}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, DapServer::kReplyWait);
    EXPECT_EQ(e["error"]["message"].asString(), "não foi possível ler 'total'");
    h.agent.say({"rvar 63"}); // the late reply
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    e = h.request("evaluate", params({{"expression", str("i")}}));
    EXPECT_EQ(e["result"]["result"].asString(), "-2");
}

// ---- Stops, stack, variables ---------------------------------------------------

// Lines of a stop report that do not read, and lines that come when no
// report or reply is awaited, are said aloud.
TEST(DapStops, UnreadableLinesAreSaidAloud) {
    Harness h;
    const size_t before = h.unread().size(); // the stray lines of the metadata
    h.setBreakpoints({bp(13)});
    h.request("continue");
    h.agent.say({"paused 3 3", "frame 0 x 1000", "frame 0 14 2000", "wp 2"});
    h.server.handleRuntimeLine(h.server.waitRuntimeLine());
    ASSERT_EQ(h.server.frames.size(), 1u);
    EXPECT_EQ(h.server.frames[0].line, 14);
    h.agent.say({"hello"}); // no report, no reply awaited
    h.server.handleRuntimeLine(h.server.waitRuntimeLine());
    h.request("continue");
    h.agent.say({"paused 3 1 excp", "frame 0 14 2000", "excp x"});
    h.server.handleRuntimeLine(h.server.waitRuntimeLine());
    const std::vector<std::string> said = h.unread();
    EXPECT_EQ(std::vector<std::string>(said.begin() + long(before), said.end()),
              (std::vector<std::string>{"zelk-dap: linha do runtime ilegível: 'frame 0 x 1000'\n",
                                        "zelk-dap: linha do runtime ilegível: 'wp 2'\n",
                                        "zelk-dap: linha do runtime ilegível: 'hello'\n",
                                        "zelk-dap: linha do runtime ilegível: 'excp x'\n"}));
}

// A stop that no breakpoint, pause or step of this adapter explains (the
// breakpoint went while the thread waited for its turn) goes on unreported.
TEST(DapStops, ReportsReadInnermostFirst) {
    Harness h;
    h.setBreakpoints({bp(13)});
    h.request("continue");
    h.agent.forget();
    h.agent.say({"paused 3 2", "frame 1 30 1000", "frame 0 20 2000"});
    h.server.handleRuntimeLine(h.server.waitRuntimeLine());
    EXPECT_TRUE(h.events("stopped").empty());
    EXPECT_TRUE(h.agent.received("continue"));
    h.agent.say({"paused 3 2", "frame 1 30 1000", "frame 0 14 2000"});
    h.server.handleRuntimeLine(h.server.waitRuntimeLine());
    ASSERT_EQ(h.server.frames.size(), 2u);
    EXPECT_EQ(h.server.frames[0].line, 14);
    EXPECT_EQ(h.events("stopped")[0].serialize(),
              R"({"reason":"breakpoint","description":"breakpoint na linha 14","threadId":3,)"
              R"("allThreadsStopped":false})");
    JsonValue s = h.request("stackTrace");
    EXPECT_EQ(s["result"]["frames"].at(0).serialize(),
              R"({"id":0,"name":"Main","source":{"path":"/p/demo.zelk"},"line":13,"column":0,)"
              R"("endLine":13,"endColumn":0,"canRestart":false})");
    EXPECT_EQ(s["result"]["totalFrames"].asInt(), 2);

    h.request("continue");
    h.agent.say({"paused 3 0 excp", "excp 5 divisão por zero"});
    h.server.handleRuntimeLine(h.server.waitRuntimeLine());
    EXPECT_EQ(h.events("stopped").back()["reason"].asString(), "exception");
    EXPECT_EQ(h.request("exceptionInfo")["result"].serialize(),
              R"({"exceptionId":"zelk:5","description":"divisão por zero","breakMode":"always",)"
              R"("details":{"formattedDescription":"divisão por zero","label":"zelk:5"}})");
}

TEST(DapStops, PauseIsWrittenWhileRunningAndNamesTheStop) {
    Harness h;
    h.request("continue");
    ASSERT_TRUE(h.agent.received("continue"));
    h.agent.forget();
    h.request("pause");
    EXPECT_TRUE(h.agent.received("pause 0"));
    EXPECT_EQ(h.agent.commands(), (std::vector<std::string>{"pause 0"}));
    h.stopAt(20);
    EXPECT_EQ(h.events("stopped")[0]["description"].asString(), "execução pausada manualmente");

    // While thread 1 is stopped the others run: a pause of one of them is
    // sent, one of the stopped thread is not.
    h.agent.forget();
    h.request("pause", params({{"threadId", num(1)}}));
    h.request("pause", params({{"threadId", num(5)}}));
    EXPECT_TRUE(h.agent.received("pause 5"));
    EXPECT_EQ(h.agent.commands(), (std::vector<std::string>{"pause 5"}));
    h.request("continue");
    h.stopAt(20, 5);
    ASSERT_EQ(h.events("stopped").size(), 2u);
    EXPECT_EQ(h.events("stopped")[1]["reason"].asString(), "pause");
    EXPECT_EQ(h.events("stopped")[1]["threadId"].asInt(), 5);

    // A pause of a worker stops the task it runs, which the agent names
    // with the worker: a pause of the task's own thread.
    h.request("pause", params({{"threadId", num(77)}}));
    EXPECT_TRUE(h.agent.received("pause 77"));
    h.request("continue");
    h.agent.say({"paused 1073741825 1 pause 77", "frame 0 20 7ffd"});
    h.server.handleRuntimeLine(h.server.waitRuntimeLine());
    ASSERT_EQ(h.events("stopped").size(), 3u);
    EXPECT_EQ(h.events("stopped")[2]["reason"].asString(), "pause");
    EXPECT_EQ(h.events("stopped")[2]["threadId"].asInt(), 1073741825);
}

TEST(DapStops, ThreadsWhileStopped) {
    Harness h;
    h.agent.answer("threads", {"threads 2", "thread 7 main", "thread 9 my\\sw\\x", "threadsend"});
    JsonValue t = h.request("threads");
    EXPECT_EQ(t["result"].serialize(),
              R"({"threads":[{"id":7,"name":"main"},{"id":9,"name":"my w\\x"}]})");
    h.request("continue");
    EXPECT_EQ(h.request("threads")["result"].serialize(), t["result"].serialize()); // the last list, while running
}

TEST(DapVariables, LocalsShownByType) {
    Harness h;
    h.setBreakpoints({bp(9), bp(13)});
    h.stopAt(10);
    JsonValue v = h.request("variables", params({{"variablesReference", num(1000001)}}));
    const JsonValue& list = v["result"]["variables"];
    ASSERT_EQ(list.size(), 9u);
    std::vector<std::string> values;
    for (size_t i = 0; i < list.size(); ++i) values.push_back(list.at(i)["value"].asString());
    EXPECT_EQ(values, (std::vector<std::string>{"-2", "18446744073709551614", "true", "1.5", "'A'", "Green", "1000",
                                                "0", "\"a b\n\""}));
    EXPECT_EQ(list.at(6)["type"].asString(), "array[3][4]");
    EXPECT_EQ(list.at(6)["indexedVariables"].asInt(), 3);

    // The rows of the 3 by 4 array lie 32 bytes apart; each holds four ints.
    int64_t grid = list.at(6)["variablesReference"].asInt();
    JsonValue rows = h.request("variables", params({{"variablesReference", num(grid)}}))["result"]["variables"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.at(1)["name"].asString(), "grid[1]");
    EXPECT_EQ(rows.at(1)["value"].asString(), "1020");
    h.agent.answer("mem 1020 1", {"memok 7"});
    JsonValue row = h.request("variables", params({{"variablesReference", rows.at(1)["variablesReference"]}}));
    ASSERT_EQ(row["result"]["variables"].size(), 4u);
    EXPECT_EQ(row["result"]["variables"].at(0)["name"].asString(), "grid[1][0]");
    EXPECT_EQ(row["result"]["variables"].at(0)["value"].asString(), "7");

    // An object reference of 0 has no children: nothing is read near 0.
    h.agent.forget();
    JsonValue none = h.request("variables", params({{"variablesReference", list.at(7)["variablesReference"]}}));
    EXPECT_EQ(none["result"].serialize(), R"({"variables":[]})");
    EXPECT_TRUE(h.agent.commands().empty());

    // Nodes of an earlier stop answer {}.
    h.request("continue");
    h.stopAt(14);
    EXPECT_EQ(h.request("variables", params({{"variablesReference", num(grid)}}))["result"].serialize(), "{}");
}

// The locals a stop lists are those the agent says the frame sees at its
// line: evaluation, setVariable and data breakpoints find no other.
TEST(DapVariables, OnlyTheLocalsInScopeAreSeen) {
    Harness h;
    h.agent.answer("scope 0 7ffd", {"scope 0 2"});
    h.setBreakpoints({bp(9)});
    h.stopAt(10);
    JsonValue v = h.request("variables", params({{"variablesReference", num(1000001)}}));
    const JsonValue& list = v["result"]["variables"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.at(0)["name"].asString(), "i");
    EXPECT_EQ(list.at(1)["name"].asString(), "b");
    EXPECT_EQ(h.request("evaluate", params({{"expression", str("i")}}))["result"]["result"].asString(), "-2");
    EXPECT_EQ(h.request("evaluate", params({{"expression", str("u")}}))["error"]["message"].asString(),
              "'u' não é uma variável visível");
    JsonValue set = h.request("setVariable", params({{"variablesReference", num(1000001)}, {"name", str("u")},
                                                     {"value", str("1")}}));
    EXPECT_EQ(set["error"]["code"].asInt(), 4);
    JsonValue info = h.request("dataBreakpointInfo")["result"]["dataBreakpoints"];
    std::vector<std::string> ids;
    for (size_t i = 0; i < info.size(); ++i) ids.push_back(info.at(i)["dataId"].asString());
    EXPECT_EQ(ids, (std::vector<std::string>{"loc 0 i", "loc 0 b", "gbl total", "gbl name"}));
}

// Fields held at their type's width (flags 32 after the offset) read as
// such: the bits of a float, a half and a quadruple, and a wide character
// whatever the bytes past it hold; a field of a word as a word.
TEST(DapVariables, FieldsHeldAtTheirWidth) {
    const std::vector<std::string> meta = {
        "ready",
        "meta 1 0 1",
        "fn 0 Main /p/demo.zelk 1 1",
        "loc 0 box class:Box 8 0",
        "trp 0 10",
        "cls 0 Box 5",
        "fld 0 f float<32> 8 32",
        "fld 0 h float<16> 16 32",
        "fld 0 q float<128> 24 32",
        "fld 0 c char<16> 40 32",
        "fld 0 d float<64> 48 0",
        "metaend",
    };
    Harness h(meta);
    h.agent.answer("scope 0 7ffd", {"scope 0"});
    h.agent.answer("read 0 7ffd box", {"rvar 5000"});
    h.agent.answer("mem 5008 1", {"memok 3fc00000"});
    h.agent.answer("mem 5010 1", {"memok 3800"});
    h.agent.answer("mem 5018 2", {"memok 0 3fff400000000000"});
    h.agent.answer("mem 5028 1", {"memok ffff0078"});
    h.agent.answer("mem 5030 1", {"memok 4004000000000000"});
    h.setBreakpoints({bp(9)});
    h.stopAt(10);
    JsonValue locals = h.request("variables", params({{"variablesReference", num(1000001)}}))["result"]["variables"];
    ASSERT_EQ(locals.size(), 1u);
    JsonValue box = params({{"variablesReference", locals.at(0)["variablesReference"]}});
    JsonValue fields = h.request("variables", std::move(box))["result"]["variables"];
    std::vector<std::string> shown;
    for (size_t i = 0; i < fields.size(); ++i)
        shown.push_back(fields.at(i)["name"].asString() + "=" + fields.at(i)["value"].asString());
    EXPECT_EQ(shown, (std::vector<std::string>{"f=1.5", "h=0.5", "q=1.25", "c='x'", "d=2.5"}));
}

TEST(DapVariables, GlobalsAndSetVariable) {
    Harness h;
    h.setBreakpoints({bp(9)});
    h.stopAt(10);
    JsonValue g = h.request("variables", params({{"variablesReference", num(1000002)}}));
    EXPECT_EQ(g["result"]["variables"].at(0)["value"].asString(), "42");
    EXPECT_EQ(g["result"]["variables"].at(1)["value"].asString(), "<indisponível>");

    auto set = [&](const char* name, const char* value, int64_t ref = 1000001) {
        return h.request("setVariable",
                         params({{"variablesReference", num(ref)}, {"name", str(name)}, {"value", str(value)}}));
    };
    EXPECT_EQ(set("b", "yes")["error"]["code"].asInt(), 6);
    EXPECT_EQ(set("grid", "1")["error"]["code"].asInt(), 8);
    EXPECT_EQ(set("zz", "1")["error"]["code"].asInt(), 4);
    EXPECT_EQ(set("", "1")["error"]["code"].asInt(), 5);
    h.agent.answer("write 0 7ffd b 1", {"ok"});
    EXPECT_EQ(set("b", "TRUE")["result"].serialize(), R"({"value":"true","variablesReference":0})");
    h.agent.answer("writegbl total 7", {"fail writegbl"});
    EXPECT_EQ(set("total", "7", 3000002)["error"]["message"].asString(), "não foi possível gravar 'total'");
}

// Without a stop no reference names a frame: before the launch, at the
// first statement and while the program runs, setVariable finds no
// variable and writes nothing.
TEST(DapVariables, SetVariableWithoutAStopFindsNoVariable) {
    auto set = [](auto& request, int64_t ref, const char* name) {
        return request("setVariable", params({{"variablesReference", num(ref)}, {"name", str(name)},
                                              {"value", str("1")}}))["error"]
            .serialize();
    };
    const std::string notFoundI = R"({"code":4,"message":"variável 'i' não encontrada"})";
    const std::string notFoundTotal = R"({"code":4,"message":"variável 'total' não encontrada"})";
    {
        std::vector<JsonValue> sent;
        DapServer server{[&](const std::string& b) { sent.push_back(parseJson(b)); }};
        auto request = [&](const std::string& method, JsonValue p) {
            JsonValue m = JsonValue::makeObject();
            m["jsonrpc"] = str("2.0");
            m["id"] = num(1);
            m["method"] = str(method.c_str());
            m["params"] = std::move(p);
            server.handleClientMessage(m.serialize());
            return sent.back();
        };
        EXPECT_EQ(set(request, 1000001, "i"), notFoundI);
        EXPECT_EQ(set(request, 1000002, "total"), notFoundTotal);
    }
    Harness h;
    auto request = [&](const std::string& method, JsonValue p) { return h.request(method, std::move(p)); };
    h.agent.forget();
    EXPECT_EQ(set(request, 1000001, "i"), notFoundI); // held at the first statement
    h.request("continue");
    EXPECT_EQ(set(request, 1000001, "i"), notFoundI);
    EXPECT_EQ(set(request, 1000002, "total"), notFoundTotal);
    ASSERT_TRUE(h.agent.received("continue"));
    EXPECT_EQ(h.agent.commands(), (std::vector<std::string>{"continue"}));
}

// Frame ids and scope references name the frames of the stop that gave
// them: at a later stop (here another thread's, whose innermost frame is of
// the same function) they name nothing, and nothing is read or written
// through them.
TEST(DapVariables, IdsOfAnEarlierStopNameNothing) {
    Harness h;
    h.setBreakpoints({bp(9), bp(13)});
    h.request("continue");
    h.agent.say({"paused 3 1", "frame 0 10 7ffd"});
    h.server.handleRuntimeLine(h.server.waitRuntimeLine());
    const int64_t oldFrame = h.request("stackTrace")["result"]["frames"].at(0)["id"].asInt();
    JsonValue oldScopes = h.request("scopes", params({{"frameId", num(oldFrame)}}))["result"]["scopes"];
    ASSERT_EQ(oldScopes.size(), 2u);
    const int64_t oldLocals = oldScopes.at(0)["variablesReference"].asInt();
    const int64_t oldGlobals = oldScopes.at(1)["variablesReference"].asInt();
    h.request("continue");
    h.agent.say({"paused 5 1", "frame 0 14 9000"});
    h.server.handleRuntimeLine(h.server.waitRuntimeLine());
    ASSERT_EQ(h.events("stopped").size(), 2u);

    ASSERT_TRUE(h.agent.received("continue", 2)); // the agent reads in its own time
    h.agent.forget();
    EXPECT_EQ(h.request("scopes", params({{"frameId", num(oldFrame)}}))["result"].serialize(), R"({"scopes":[]})");
    EXPECT_EQ(h.request("variables", params({{"variablesReference", num(oldLocals)}}))["result"].serialize(), "{}");
    EXPECT_EQ(h.request("variables", params({{"variablesReference", num(oldGlobals)}}))["result"].serialize(), "{}");
    JsonValue set = h.request("setVariable", params({{"variablesReference", num(oldLocals)}, {"name", str("i")},
                                                     {"value", str("1")}}));
    EXPECT_EQ(set["error"]["code"].asInt(), 4);
    JsonValue e = h.request("evaluate", params({{"expression", str("i")}, {"frameId", num(oldFrame)}}));
    EXPECT_EQ(e["error"]["message"].asString(), "frame " + std::to_string(oldFrame) + " desconhecido");
    EXPECT_TRUE(h.agent.commands().empty());
    // No frame is restarted: that is never answered as done.
    EXPECT_EQ(h.request("restartFrame", params({{"frameId", num(oldFrame)}}))["error"]["code"].asInt(), 1);

    // The ids of this stop name its frames.
    const int64_t frame = h.request("stackTrace")["result"]["frames"].at(0)["id"].asInt();
    EXPECT_NE(frame, oldFrame);
    JsonValue scopes = h.request("scopes", params({{"frameId", num(frame)}}))["result"]["scopes"];
    ASSERT_EQ(scopes.size(), 2u);
    EXPECT_NE(scopes.at(0)["variablesReference"].asInt(), oldLocals);
    h.agent.answer("write 0 9000 i 1", {"ok"});
    h.agent.answer("read 0 9000 i", {"rvar 1"});
    EXPECT_EQ(h.request("setVariable", params({{"variablesReference", scopes.at(0)["variablesReference"]},
                                               {"name", str("i")}, {"value", str("1")}}))["result"]["value"]
                  .asString(),
              "1");
    EXPECT_EQ(h.request("evaluate", params({{"expression", str("i")}, {"frameId", num(frame)}}))["result"]["result"]
                  .asString(),
              "1");
}

// A value is written only when it is one of the variable's type: the word
// of a number outside the type's range would hold a value the type cannot.
TEST(DapVariables, SetVariableKeepsValuesWithinTheType) {
    Harness h;
    h.setBreakpoints({bp(29)});
    h.request("continue");
    h.agent.say({"paused 1 2", "frame 0 14 7ffd", "frame 1 30 8000"});
    h.server.handleRuntimeLine(h.server.waitRuntimeLine());
    struct Row {
        int64_t ref; // 1000001 the helper's locals, 2000001 Main's, 1000002 the globals
        const char* name;
        const char* value;
        const char* written; // the word sent, or nullptr when refused
        const char* error;
    };
    const Row rows[] = {
        {2000001, "i", "3000000000", nullptr, "valor fora do intervalo de 'i' (-2147483648 a 2147483647)"},
        {2000001, "i", "-2147483649", nullptr, "valor fora do intervalo de 'i' (-2147483648 a 2147483647)"},
        {2000001, "i", "-2147483648", "ffffffff80000000", nullptr},
        {2000001, "i", " 2147483647 ", "7fffffff", nullptr},
        {2000001, "i", "12abc", nullptr, "valor inválido para 'i'"},
        {2000001, "i", "", nullptr, "valor inválido para 'i'"},
        {2000001, "i", "99999999999999999999", nullptr, "valor fora do intervalo de 'i' (-2147483648 a 2147483647)"},
        {2000001, "u", "18446744073709551615", "ffffffffffffffff", nullptr},
        {2000001, "u", "18446744073709551616", nullptr, "valor fora do intervalo de 'u' (0 a 18446744073709551615)"},
        {2000001, "u", "-1", nullptr, "valor fora do intervalo de 'u' (0 a 18446744073709551615)"},
        {1000001, "w", "255", "ff", nullptr},
        {1000001, "w", "256", nullptr, "valor fora do intervalo de 'w' (0 a 255)"},
        {2000001, "f", "1e308", "7fe1ccf385ebc8a0", nullptr},
        {2000001, "f", "1e999", nullptr, "valor fora do intervalo de 'f' (-1.79769e+308 a 1.79769e+308)"},
        {2000001, "f", "1.5x", nullptr, "valor inválido para 'f'"},
        {1000001, "h", "1e39", nullptr, "valor fora do intervalo de 'h' (-3.40282e+38 a 3.40282e+38)"},
        {1000001, "h", "0.1", "3fb99999a0000000", nullptr}, // the float nearest 0.1, as a double
        {2000001, "c", "'A'", "41", nullptr},
        {2000001, "c", "300", nullptr, "valor fora do intervalo de 'c' (0 a 255)"},
        {1000002, "total", "2147483648", nullptr, "valor fora do intervalo de 'total' (-2147483648 a 2147483647)"},
    };
    for (const Row& r : rows) {
        h.agent.forget();
        const bool helper = r.ref == 1000001;
        const std::string command = r.ref == 1000002 ? std::string("writegbl ") + r.name + " "
                                                     : std::string("write ") + (helper ? "1 8000 " : "0 7ffd ") + r.name + " ";
        if (r.written) h.agent.answer(command + r.written, {"ok"});
        JsonValue p = params({{"variablesReference", num(r.ref)}, {"name", str(r.name)}, {"value", str(r.value)}});
        JsonValue answer = h.request("setVariable", std::move(p));
        if (r.written) {
            EXPECT_TRUE(answer["result"].kind == JsonKind::Object) << r.name << " " << r.value << " " << answer.serialize();
            EXPECT_TRUE(h.agent.received(command + r.written)) << r.name << " " << r.value;
        } else {
            EXPECT_EQ(answer["error"]["code"].asInt(), 6) << r.name << " " << r.value;
            EXPECT_EQ(answer["error"]["message"].asString(), r.error) << r.value;
            std::vector<std::string> sent = h.agent.commands();
            EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const std::string& c) { return c.starts_with("write"); }))
                << r.name << " " << r.value;
        }
    }
}

// ---- Evaluator ---------------------------------------------------------------------

TEST(DapEval, Expressions) {
    Harness h;
    h.setBreakpoints({bp(9)});
    struct Case {
        const char* text;
        const char* result; // nullptr: fails with `error`
        const char* error;
    };
    const Case cases[] = {
        {"1 + 2 * 3", "7", nullptr},
        {"(1 + 2) * 3", "9", nullptr},
        {"7 / 2", "3", nullptr},
        {"-7 % 3", "-1", nullptr},
        {"7.0 / 2", "3.5", nullptr},
        {"0x10", "16", nullptr},
        {"-0x10", "18446744073709551600", nullptr},
        {"0xffffffffffffffff > -1", "true", nullptr},
        {"1 == 1.0", "true", nullptr},
        {"3 > 2 > 1", "false", nullptr},
        {"true && 0", "false", nullptr},
        {"\"ab\" + 'cd'", "\"abcd\"", nullptr},
        {"(-9223372036854775807 - 1) % -1", "0", nullptr},
        {"(-9223372036854775807 - 1) / -1", "-9223372036854775808", nullptr},
        {"(1 < 2)", nullptr, "')' esperado"},
        {"1 = 1", nullptr, "expressão não suportada (v1: nomes, literais, + - * / %, comparações e &&/||)"},
        {"'a' && true", nullptr, "'&&' exige operandos numéricos/booleanos"},
        {"'a' - 'b'", nullptr, "'+' entre strings é o único caso com string"},
        {"'a' < 'b'", nullptr, "comparação com string não suportada"},
        {"1 / 0", nullptr, "divisão por zero"},
        {"1.0 / 0", nullptr, "divisão por zero"},
        {"  ", nullptr, "expressão vazia"},
        {"2 +", nullptr, "expressão vazia"},
        {"'abc", nullptr, "string sem fechamento"},
        {"0x", nullptr, "número hexadecimal inválido"},
        {"#", nullptr, "símbolo inesperado"},
        {"total", nullptr, "não há execução parada"},
        // Literals beyond 64 bits are refused, never wrapped or saturated.
        {"9223372036854775807", "9223372036854775807", nullptr},
        {"9223372036854775808", nullptr, "literal numérico fora do intervalo representável: 9223372036854775808"},
        {"99999999999999999999", nullptr, "literal numérico fora do intervalo representável: 99999999999999999999"},
        {"1 + 18446744073709551616", nullptr, "literal numérico fora do intervalo representável: 18446744073709551616"},
        {"0x00000000000000000ff", "255", nullptr},
        {"0xffffffffffffffff", "18446744073709551615", nullptr},
        {"0x10000000000000000", nullptr, "literal numérico fora do intervalo representável: 0x10000000000000000"},
        {"1e308 * 10", "inf", nullptr},
        {"1e309", nullptr, "literal numérico fora do intervalo representável: 1e309"},
        {"1e-400", nullptr, "literal numérico fora do intervalo representável: 1e-400"},
        {"4.9e-324 > 0", "true", nullptr},
        {"2e", nullptr, "literal numérico inválido: 2e"},
    };
    h.request("continue"); // names need a stop; literals do not
    for (const Case& c : cases) {
        JsonValue out = JsonValue::makeObject();
        bool ok = h.server.evaluateExpr(c.text, out);
        EXPECT_EQ(ok, c.result != nullptr) << c.text;
        if (c.result) EXPECT_EQ(out["result"].asString(), c.result) << c.text;
        else EXPECT_EQ(out["error"].asString(), c.error) << c.text;
    }
    h.stopAt(10);
    JsonValue e = h.request("evaluate", params({{"expression", str("color")}}));
    EXPECT_EQ(e["result"]["result"].asString(), "Green");
    e = h.request("evaluate", params({{"expression", str("color + 0")}}));
    EXPECT_EQ(e["result"]["result"].asString(), "2");
    e = h.request("evaluate", params({{"expression", str("1 / 0")}}));
    EXPECT_EQ(e["error"].serialize(), R"({"code":5,"message":"divisão por zero"})");
    e = h.request("evaluate", params({{"expression", str("name")}})); // a null string is passed over
    EXPECT_EQ(e["error"]["message"].asString(), "'name' não é uma variável visível");
}

// Names reach the locals of the frame the request names; a frame the stop
// does not have is refused, never taken for the innermost.
// In a method a field of the object is read before a global of its name,
// as the program itself reads the name; another global is still reached.
TEST(DapEval, AFieldOfThisBeforeAGlobalOfItsName) {
    const std::vector<std::string> meta = {
        "ready",
        "meta 1 2 1",
        "fn 0 Bump /p/demo.zelk 1 1",
        "loc 0 this class:Counter 8 0",
        "trp 0 10",
        "gbl count int<64> 18446744073709551615",
        "gbl total int<32> 18446744073709551615",
        "cls 0 Counter 1",
        "fld 0 count int<64> 8 0",
        "metaend",
    };
    Harness h(meta);
    h.agent.answer("scope 0 7ffd", {"scope 0"});
    h.agent.answer("read 0 7ffd this", {"rvar 5000"});
    h.agent.answer("mem 5008 1", {"memok 6"});
    h.agent.answer("readgbl count", {"rvar 4d"});
    h.setBreakpoints({bp(9)});
    h.stopAt(10);
    EXPECT_EQ(h.request("evaluate", params({{"expression", str("count")}}))["result"]["result"].asString(), "6");
    EXPECT_EQ(h.request("evaluate", params({{"expression", str("total + count")}}))["result"]["result"].asString(),
              "48");
}

TEST(DapEval, TheNamedFrame) {
    Harness h;
    h.setBreakpoints({bp(29)});
    h.request("continue");
    h.agent.say({"paused 1 2", "frame 0 14 7ffd", "frame 1 30 8000"});
    h.server.handleRuntimeLine(h.server.waitRuntimeLine());
    h.agent.answer("read 1 8000 h", {"rvar 3ff8000000000000"});
    auto eval = [&](const char* text, JsonValue frameId) {
        JsonValue p = params({{"expression", str(text)}});
        if (frameId.kind != JsonKind::Null) p["frameId"] = std::move(frameId);
        return h.request("evaluate", std::move(p));
    };
    EXPECT_EQ(eval("h * 2", {})["result"]["result"].asString(), "3");
    EXPECT_EQ(eval("h * 2", num(0))["result"]["result"].asString(), "3");
    EXPECT_EQ(eval("i", {})["error"]["message"].asString(), "'i' não é uma variável visível");
    EXPECT_EQ(eval("i", num(1))["result"]["result"].asString(), "-2");
    for (const auto& [frameId, message] : {std::pair{num(2), "frame 2 desconhecido"},
                                           std::pair{num(-1), "frame -1 desconhecido"},
                                           std::pair{str("0"), "frameId não é um número"}}) {
        JsonValue e = eval("1", frameId);
        EXPECT_EQ(e["error"]["code"].asInt(), 5) << message;
        EXPECT_EQ(e["error"]["message"].asString(), message);
    }
    h.request("continue");
    EXPECT_EQ(eval("1", num(0))["error"]["message"].asString(), "frame 0 desconhecido");
}

// ---- Launch --------------------------------------------------------------------------

TEST(DapLaunch, ATargetThatNeverConnectsIsRefusedInTime) {
    DapServer server{[](const std::string&) {}};
    server.exePath = "/bin/true";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.spawnTarget(), "o executável não conectou no pipe do debugger");
    EXPECT_LT(std::chrono::steady_clock::now() - start, DapServer::kConnectWait);
    EXPECT_FALSE(server.targetStarted);
    EXPECT_TRUE(server.socketDir.empty());
}

// A stand-in program: connects to ZELK_DBG_PIPE as the agent does, sends
// the greeting and a minimal metadata block, prints a line, then serves
// commands; "continue" ends it, and "quit" too unless built to ignore it.
const char* const kFakeProgram = R"(#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#ifndef KEEP_STDOUT
#define KEEP_STDOUT 0
#endif
int main(void) {
    if (KEEP_STDOUT && fork() == 0) { sleep(3); _exit(0); } /* holds the streams */
    const char* path = getenv("ZELK_DBG_PIPE");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {0};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path, sizeof a.sun_path - 1);
    if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) return 2;
    const char* hello = "ready\nmeta 1 0 0\nfn 0 Main /p/x.zelk 0 1\ntrp 0 3\nmetaend\n";
    write(fd, hello, strlen(hello));
    printf("out\n");
    fflush(stdout);
    char line[256];
    size_t n = 0;
    char c;
    while (read(fd, &c, 1) == 1) {
        if (c != '\n') { if (n < sizeof line - 1) line[n++] = c; continue; }
        line[n] = 0;
        n = 0;
        if (strcmp(line, "continue") == 0) return 0;
        if (strcmp(line, "quit") == 0 && !IGNORE_QUIT) _exit(0);
    }
    for (;;) pause();
}
)";

class DapTarget : public ::testing::TestWithParam<bool> {};

// The program is started, linked and ended: "quit", or SIGKILL after a
// second when it does not go; either way it is reaped and the socket
// directory is removed.
TEST_P(DapTarget, StartsHandshakesAndEndsWithoutLeftovers) {
    const bool ignoresQuit = GetParam();
    TempTree tree;
    std::string source = tree.write("fake.c", kFakeProgram);
    std::string exe = tree.path("fake");
    ASSERT_EQ(run({"gcc", "-O0", ignoresQuit ? "-DIGNORE_QUIT=1" : "-DIGNORE_QUIT=0", "-o", exe, source}), 0);

    std::vector<std::string> sent;
    std::mutex sentLock;
    DapServer server{[&](const std::string& b) {
        std::lock_guard<std::mutex> hold(sentLock);
        sent.push_back(b);
    }};
    server.exePath = exe;
    ASSERT_EQ(server.spawnTarget(), "");
    std::string error;
    ASSERT_TRUE(server.handshake(error)) << error;
    pid_t pid = server.childPid;
    std::string dir = server.socketDir;
    EXPECT_TRUE(isDirectory(dir));
    auto start = std::chrono::steady_clock::now();
    server.endTarget();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1); // reaped: no zombie left
    EXPECT_FALSE(isDirectory(dir));
    if (ignoresQuit) EXPECT_GE(took, DapServer::kQuitWait);
    else EXPECT_LT(took, DapServer::kQuitWait);
    std::lock_guard<std::mutex> hold(sentLock);
    for (const std::string& b : sent) EXPECT_EQ(b.find("terminated"), std::string::npos) << b;
}

INSTANTIATE_TEST_SUITE_P(QuitOrKill, DapTarget, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IgnoresQuit" : "Quits"; });

// A process the program started keeps its output streams open: the end
// does not wait for it beyond its bound.
TEST(DapTargetEnd, AStreamHeldByAnotherProcessDoesNotHoldTheEnd) {
    TempTree tree;
    std::string source = tree.write("fake.c", kFakeProgram);
    std::string exe = tree.path("fake");
    ASSERT_EQ(run({"gcc", "-O0", "-DIGNORE_QUIT=0", "-DKEEP_STDOUT=1", "-o", exe, source}), 0);
    DapServer server{[](const std::string&) {}};
    server.exePath = exe;
    ASSERT_EQ(server.spawnTarget(), "");
    std::string error;
    ASSERT_TRUE(server.handshake(error)) << error;
    auto start = std::chrono::steady_clock::now();
    server.endTarget();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST(DapTargetEnd, AProgramThatEndsBySelfIsTerminatedOnce) {
    TempTree tree;
    std::string source = tree.write("fake.c", kFakeProgram);
    std::string exe = tree.path("fake");
    ASSERT_EQ(run({"gcc", "-O0", "-DIGNORE_QUIT=0", "-o", exe, source}), 0);
    std::vector<JsonValue> sent;
    std::mutex sentLock;
    DapServer server{[&](const std::string& b) {
        std::lock_guard<std::mutex> hold(sentLock);
        sent.push_back(parseJson(b));
    }};
    server.exePath = exe;
    ASSERT_EQ(server.spawnTarget(), "");
    std::string error;
    ASSERT_TRUE(server.handshake(error)) << error;
    server.handleClientMessage(R"({"jsonrpc":"2.0","id":1,"method":"continue"})");
    auto terminatedAt = [&] {
        for (size_t i = 0; i < sent.size(); ++i)
            if (sent[i]["method"].asString() == "terminated") return long(i);
        return -1L;
    };
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> hold(sentLock);
            if (terminatedAt() >= 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server.endTarget();
    std::lock_guard<std::mutex> hold(sentLock);
    int terminated = 0;
    long lastOutput = -1;
    std::string output;
    for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i]["method"].asString() == "terminated") ++terminated;
        if (sent[i]["method"].asString() != "output") continue;
        output += sent[i]["params"]["output"].asString();
        lastOutput = long(i);
    }
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(output, "out\n");
    EXPECT_LT(lastOutput, terminatedAt()); // the program's output comes first
}

} // namespace
} // namespace zelk
