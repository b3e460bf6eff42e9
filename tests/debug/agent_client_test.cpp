// A client of the debug agent, as the debug adapter will be: the programs
// under programs/ are built with --debug by dedez, started with
// ZELK_DBG_PIPE naming a socket in a fresh 0700 directory, and driven over
// the line protocol.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const int kWaitMs = 20000;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The environment of a child: this process's, without the developer's
// settings of the switches compiled programs read (ZELK_TEST_CLEAN_ENV,
// names separated by commas) and with `own` ("NAME=value") in place of any
// setting of its name. `own` must outlive the result.
std::vector<char*> childEnv(const std::string& own) {
    const std::string name = own.substr(0, own.find('=') + 1);
    const std::string cleaned = std::string(",") + ZELK_TEST_CLEAN_ENV + ",";
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        const std::string key(*e, eq ? eq - *e : std::strlen(*e));
        if (key + "=" == name || cleaned.find("," + key + ",") != std::string::npos) continue;
        envp.push_back(*e);
    }
    envp.push_back(const_cast<char*>(own.c_str()));
    envp.push_back(nullptr);
    return envp;
}

// Runs a command line to its end, with ZELK_X64_AST set to `x64Ast`; its
// status.
int runCommand(std::vector<std::string> args, const std::string& outFile, bool x64Ast) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string ast = std::string("ZELK_X64_AST=") + (x64Ast ? "1" : "0");
    std::vector<char*> envp = childEnv(ast);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The programs, each built once per back end into one scratch directory.
class Builds {
public:
    static Builds& get() {
        static Builds b;
        return b;
    }
    std::string exe(const std::string& name, const std::string& backend) {
        const std::string key = backend + "_" + name;
        auto it = built.find(key);
        if (it != built.end()) return it->second;
        const std::string out = dir + "/" + key;
        std::vector<std::string> args{ZELK_DEDEZ, std::string(ZELK_DEBUG_PROGRAMS) + "/" + name + ".zelk",
                                      "--debug", "-o", out};
        if (backend.rfind("llvm", 0) == 0) {
            args.insert(args.end(), {"--backend", "llvm", backend == "llvm_O2" ? "-O2" : "-O0"});
        }
        // x64_ast: the x64 generator emitting every function from the
        // syntax tree, with the same hooks.
        int rc = runCommand(args, out + ".log", backend == "x64_ast");
        EXPECT_EQ(rc, 0) << readFile(out + ".log");
        return built[key] = rc == 0 ? out : "";
    }

private:
    Builds() {
        char tmpl[] = "/tmp/zelk_dbg_builds_XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("ZELK_HOME", ZELK_SOURCE_DIR, 0);
    }
    // The scratch directory goes with the test process.
    ~Builds() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
    std::map<std::string, std::string> built;
};

// One debugged run: the socket, the program and its output.
class Session {
public:
    // Starts the program with ZELK_DBG_PIPE naming pipePath, or a fresh
    // socket when pipePath is empty.
    explicit Session(const std::string& exe, const std::string& pipePath = "") {
        if (exe.empty()) return;
        char tmpl[] = "/tmp/zelk_dbg_XXXXXX";
        dir = mkdtemp(tmpl); // 0700
        path = pipePath.empty() ? dir + "/zelk_dbg_1" : pipePath;
        if (pipePath.empty()) {
            listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
            EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            EXPECT_EQ(listen(listener, 1), 0);
        }
        const std::string env = "ZELK_DBG_PIPE=" + path;
        std::vector<char*> envp = childEnv(env);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        outPath = dir + "/out";
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (listener >= 0) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, kWaitMs) == 1) fd = accept(listener, nullptr, nullptr);
            EXPECT_GE(fd, 0) << "the program did not connect";
        }
    }
    ~Session() {
        if (dir.empty()) return;
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (fd >= 0) close(fd);
        if (listener >= 0) close(listener);
        for (const char* f : {"/out", "/err", "/zelk_dbg_1"}) unlink((dir + f).c_str());
        rmdir(dir.c_str());
    }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }

    // The next line, or "<none>" when none comes in time.
    std::string line() {
        for (;;) {
            size_t nl = buffer.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                return l;
            }
            pollfd p{fd, POLLIN, 0};
            if (fd < 0 || poll(&p, 1, kWaitMs) != 1) return "<none>";
            char chunk[4096];
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return "<none>";
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    std::string ask(const std::string& command) {
        send(command);
        return line();
    }

    // "ready" and the metadata up to "metaend"; fills fnIndex.
    std::vector<std::string> meta() {
        std::vector<std::string> lines;
        EXPECT_EQ(line(), "ready");
        for (std::string l = line(); l != "metaend" && l != "<none>"; l = line()) {
            lines.push_back(l);
            std::vector<std::string> w = words(l);
            if (w.size() > 2 && w[0] == "fn") fnIndex[w[2]] = w[1];
            if (w.size() > 3 && w[0] == "loc") offsets[w[1] + " " + w[2]] = w[4];
        }
        return lines;
    }

    struct Stop {
        std::string head;                  // the "paused" line
        std::vector<std::vector<std::string>> frames; // words of each frame line
        std::string tail;                  // "wp"/"excp" line, if any
    };
    Stop stop() {
        Stop s;
        s.head = line();
        std::vector<std::string> w = words(s.head);
        EXPECT_GE(w.size(), 3u) << s.head;
        if (w.size() < 3 || w[0] != "paused") return s;
        for (int i = 0; i < std::atoi(w[2].c_str()); ++i) s.frames.push_back(words(line()));
        if (w.size() > 3 && (w[3] == "wp" || w[3] == "excp")) s.tail = line();
        return s;
    }

    // A breakpoint at `line` of the function named `fn`, then continue to it.
    Stop runTo(const std::string& fn, int line) {
        EXPECT_EQ(ask("bpx " + fnIndex[fn] + " " + std::to_string(line) + " 1"), "ok");
        send("continue");
        return stop();
    }

    // The exit status, after waiting for the program.
    int wait() {
        if (pid <= 0) return -1;
        for (int i = 0; i < kWaitMs / 10; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                reaped = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    std::string output() const { return readFile(outPath); }

    std::map<std::string, std::string> fnIndex; // function name -> index
    std::map<std::string, std::string> offsets; // "fn local" -> frame offset

private:
    std::string dir, path, outPath, buffer;
    int listener = -1, fd = -1;
    pid_t pid = -1;
    bool reaped = false;
};

class AgentTest : public ::testing::TestWithParam<std::string> {
protected:
    std::string exe(const std::string& name) {
        std::string path = Builds::get().exe(name, GetParam());
        if (path.empty()) ADD_FAILURE() << name << " does not build";
        return path;
    }
};

TEST_P(AgentTest, MetadataBreakpointReadAndWrite) {
    Session s(exe("basic"));
    std::vector<std::string> meta = s.meta();
    ASSERT_FALSE(meta.empty());
    EXPECT_EQ(meta[0], "meta 1 1 0");
    EXPECT_EQ(meta[1].rfind("fn 0 Main ", 0), 0u) << meta[1];
    EXPECT_NE(std::find(meta.begin(), meta.end(), "trp 0 5"), meta.end());
    EXPECT_NE(std::find(meta.begin(), meta.end(), "gbl g int<64> 18446744073709551615"), meta.end());
    EXPECT_EQ(s.ask("bpx 0 5 1"), "ok");
    s.send("continue");
    Session::Stop stop = s.stop();
    std::vector<std::string> head = words(stop.head);
    ASSERT_EQ(head.size(), 3u) << stop.head; // no reason word after a breakpoint
    EXPECT_EQ(head[2], "1");
    ASSERT_EQ(stop.frames.size(), 1u);
    EXPECT_EQ(stop.frames[0][1], "0");
    EXPECT_EQ(stop.frames[0][2], "5");
    const std::string frame = stop.frames[0][3];
    EXPECT_EQ(s.ask("read 0 " + frame + " x"), "rvar 2a");
    EXPECT_EQ(s.ask("read 0 " + frame + " nosuch"), "rvar none");
    EXPECT_EQ(s.ask("readgbl g"), "rvar 7");
    EXPECT_EQ(s.ask("write 0 " + frame + " x 63"), "ok");
    EXPECT_EQ(s.ask("read 0 " + frame + " x"), "rvar 63");
    EXPECT_EQ(s.ask("threads"), "threads 1");
    EXPECT_EQ(words(s.line()).back(), "main");
    EXPECT_EQ(s.line(), "threadsend");
    s.send("continue");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.output(), "99\n");
}

// Requests that name memory the program does not own are refused, and the
// program runs on.
TEST_P(AgentTest, BadRequestsNeverStopTheProgram) {
    Session s(exe("basic"));
    s.meta();
    EXPECT_EQ(s.ask("bpx 0 5 1"), "ok");
    s.send("continue");
    Session::Stop stop = s.stop();
    ASSERT_EQ(stop.frames.size(), 1u);
    const std::string frame = stop.frames[0][3];
    const struct {
        std::string request, reply;
    } rows[] = {
        {"read 0 1000 x", "fail read"},
        {"read 1 " + frame + " x", "fail read"},
        {"read 0 " + frame, "fail read"},
        {"base 0 1000 x", "fail base"},
        {"readarr 0 " + frame + " x 0", "fail readarr"},
        {"readgblarr g 1", "fail readgblarr"},
        {"mem 10 4", "fail mem"},
        {"mem zz 4", "fail mem"},
        {"readstr 8", "fail readstr"},
        {"readstr 0", "rstr "},
        {"write 0 1000 x 1", "fail write"},
        {"write 0 " + frame + " x zz", "fail write"},
        {"wploc 0 99999 1", "fail wploc"},
        {"wpg nosuch 1", "fail wpg"},
        {"bpx 0 x 1", "fail bpx"},
        {"next zz", "fail step"},
        {"stepin 12345678", "fail thread"},
        {"pause x", "fail pause"},
        {"", "fail unknown"},
    };
    for (const auto& row : rows) EXPECT_EQ(s.ask(row.request), row.reply) << row.request;
    // A count past 256 words reads 256. Start 2 KiB below the frame: above
    // it the stack may end within 256 words (a small environment).
    char below[32];
    std::snprintf(below, sizeof below, "%llx", std::stoull(frame, nullptr, 16) - 2048);
    std::vector<std::string> mem = words(s.ask("mem " + std::string(below) + " 1000"));
    ASSERT_FALSE(mem.empty());
    EXPECT_EQ(mem[0], "memok");
    EXPECT_EQ(mem.size(), 257u);
    // A line of more than 1023 bytes is refused whole: no tail of it runs
    // as a command of its own, also when it spans several reads.
    EXPECT_EQ(s.ask(std::string(1023, 'x') + "writegbl g 3f"), "fail long");
    EXPECT_EQ(s.ask(std::string(9000, 'a') + " writegbl g 3f"), "fail long");
    EXPECT_EQ(s.ask("readgbl g"), "rvar 7");
    EXPECT_EQ(s.ask(std::string(1023, 'a')), "fail unknown");
    EXPECT_EQ(s.ask(std::string(1023, 'a') + "\r"), "fail unknown");
    s.send("continue");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.output(), "42\n");
}

// Only scalars are written: a word over a string, list, object or array
// would be followed as a reference once the program runs on.
TEST_P(AgentTest, WritesReachOnlyScalars) {
    Session s(exe("refs"));
    s.meta();
    Session::Stop stop = s.runTo("Main", 13);
    ASSERT_EQ(stop.frames.size(), 1u) << stop.head;
    const std::vector<std::string>& top = stop.frames[0]; // "frame", function, line, address
    for (const std::string name : {"s", "xs", "b", "pair"})
        EXPECT_EQ(s.ask("write " + top[1] + " " + top[3] + " " + name + " 1"), "fail write") << name;
    EXPECT_EQ(s.ask("writegbl gs 1"), "fail writegbl");
    EXPECT_EQ(s.ask("writegbl gl 1"), "fail writegbl");
    s.send("continue");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.output(), "hi 2 5 g 7 0\n");
}

// The elements of a fixed array take writes within its length, on every
// back end; no other variable takes them.
TEST_P(AgentTest, ArrayElementsTakeWritesWithinTheirLength) {
    Session s(exe("refs"));
    s.meta();
    Session::Stop stop = s.runTo("Main", 13);
    ASSERT_EQ(stop.frames.size(), 1u) << stop.head;
    const std::string at = stop.frames[0][1] + " " + stop.frames[0][3] + " ";
    EXPECT_EQ(s.ask("writearr " + at + "pair 0 9"), "ok");
    EXPECT_EQ(s.ask("writearr " + at + "pair 1 2a"), "ok");
    EXPECT_EQ(s.ask("readarr " + at + "pair 1"), "rvar 2a");
    for (const std::string request : {"pair 2 1", "pair x 1", "pair 0 zz", "s 0 1", "xs 0 1", "b 0 1", "nosuch 0 1"})
        EXPECT_EQ(s.ask("writearr " + at + request), "fail writearr") << request;
    EXPECT_EQ(s.ask("writegblarr gl 0 1"), "fail writegblarr");
    EXPECT_EQ(s.ask("writegblarr gs 0 1"), "fail writegblarr");
    s.send("continue");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.output(), "hi 2 5 g 7 9\n");
}

// Writes at stops reach what the program does next, on every back end: a
// loop's bound, each kind of scalar, a parameter and a caller's local read
// after the call returns, by-reference parameters of each width (which the
// caller then shows), a lambda's capture and a caught value. A name whose
// locals differ in type is the one in scope at the line.
TEST_P(AgentTest, WritesTakeEffectInTheProgram) {
    Session s(exe("writes"));
    s.meta();
    const std::string main = s.fnIndex["Main"];
    auto at = [&](const Session::Stop& stop, size_t depth) {
        EXPECT_EQ(stop.frames.size(), depth) << stop.head;
        const std::vector<std::string> top = stop.frames.empty() ? std::vector<std::string>(4) : stop.frames.back();
        return top[1] + " " + top[3];
    };
    std::string frame = at(s.runTo("Main", 14), 1);
    EXPECT_EQ(s.ask("write " + frame + " limit 3"), "ok");
    EXPECT_EQ(s.ask("bpx " + main + " 14 0"), "ok");
    frame = at(s.runTo("Main", 22), 1);
    const struct {
        const char* name;
        const char* word;
    } scalars[] = {{"small", "fffffffffffffff9"}, {"octet", "ff"},
                   {"c", "7a"},                 {"f", "c002000000000000"}, // -2.25
                   {"d", "54b249ad2594c37d"},   {"b", "1"}};           // 1e100
    for (const auto& w : scalars) {
        EXPECT_EQ(s.ask("write " + frame + " " + w.name + " " + w.word), "ok") << w.name;
        EXPECT_EQ(s.ask("read " + frame + " " + w.name), std::string("rvar ") + w.word) << w.name;
    }
    Session::Stop stop = s.runTo("scale", 7);
    ASSERT_EQ(stop.frames.size(), 2u) << stop.head;
    EXPECT_EQ(s.ask("write " + at(stop, 2) + " k a"), "ok");
    EXPECT_EQ(s.ask("write " + main + " " + stop.frames[0][3] + " before 20"), "ok");
    frame = at(s.runTo("bump", 3), 2);
    const struct {
        const char* name;
        const char* before;
        const char* word;
    } refs[] = {{"r", "1", "28"}, {"flag", "0", "1"}, {"part", "3fe0000000000000", "4010000000000000"}};
    for (const auto& w : refs) {
        EXPECT_EQ(s.ask("read " + frame + " " + w.name), std::string("rvar ") + w.before) << w.name;
        EXPECT_EQ(s.ask("write " + frame + " " + w.name + " " + w.word), "ok") << w.name;
        EXPECT_EQ(s.ask("read " + frame + " " + w.name), std::string("rvar ") + w.word) << w.name;
    }
    // Back in the caller, its locals show what the callee wrote in them.
    frame = at(s.runTo("Main", 29), 1);
    for (const auto& [name, word] : {std::pair{"acc", "29"}, {"flag", "1"}, {"part", "4010000000000000"}})
        EXPECT_EQ(s.ask("read " + frame + " " + name), std::string("rvar ") + word) << name;
    // At line 38 u is the int the block there declares.
    frame = at(s.runTo("Main", 38), 1);
    EXPECT_EQ(s.ask("write " + frame + " u 9"), "ok");
    std::string lambda;
    for (const auto& [name, index] : s.fnIndex)
        if (name.find("lambda") != std::string::npos) lambda = name;
    ASSERT_FALSE(lambda.empty());
    frame = at(s.runTo(lambda, 46), 2);
    EXPECT_EQ(s.ask("write " + frame + " base 64"), "ok");
    frame = at(s.runTo("Main", 52), 1);
    EXPECT_EQ(s.ask("read " + frame + " e"), "rvar 2a");
    EXPECT_EQ(s.ask("write " + frame + " e 7"), "ok");
    s.send("continue");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.output(), "3 -7 255 z -2.25 1e+100 true\n52 41 true 4\n1\n9\ns\n101\n7\n");
}

// A name declared again inside its own scope is written where it is in
// scope: the outer local once the inner one's loop was left by a break.
TEST_P(AgentTest, AWriteAfterAnInnerScopeReachesTheOuterLocal) {
    Session s(exe("writes"));
    s.meta();
    Session::Stop stop = s.runTo("Main", 35);
    ASSERT_EQ(stop.frames.size(), 1u) << stop.head;
    EXPECT_EQ(s.ask("write " + stop.frames[0][1] + " " + stop.frames[0][3] + " x 7"), "ok");
    s.send("continue");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.output(), "1000 1 1 a 1.5 2.5 false\n11 2 false 0.5\n7\n3\ns\n5\n42\n");
}

// A name means the local of that name live at the frame's line: the inner
// x inside its loop, the outer one after it; each block's own u; and the
// frame's scope lists one local for each name live there, none declared
// further down.
TEST_P(AgentTest, NamesMeanTheLocalLiveAtTheLine) {
    Session s(exe("writes"));
    std::vector<std::string> meta = s.meta();
    const std::string main = s.fnIndex["Main"];
    std::vector<std::string> names; // Main's locals, in table order
    for (const std::string& l : meta)
        if (words(l).size() > 2 && words(l)[0] == "loc" && words(l)[1] == main) names.push_back(words(l)[2]);
    auto seen = [&](const std::string& frame) {
        std::vector<std::string> reply = words(s.ask("scope " + frame));
        std::vector<std::string> out;
        EXPECT_FALSE(reply.empty());
        for (size_t i = 1; i < reply.size(); ++i) out.push_back(names.at(std::stoul(reply[i])));
        return out;
    };
    const struct {
        int line;
        const char* name;
        const char* value; // nullptr: a string
    } rows[] = {{33, "x", "rvar 2"}, {35, "x", "rvar 1"}, {38, "u", "rvar 3"}, {42, "u", nullptr}};
    for (const auto& row : rows) {
        Session::Stop stop = s.runTo("Main", row.line);
        ASSERT_EQ(stop.frames.size(), 1u) << stop.head;
        const std::string frame = main + " " + stop.frames[0][3];
        const std::string read = s.ask("read " + frame + " " + row.name);
        if (row.value) EXPECT_EQ(read, row.value) << row.line;
        else EXPECT_NE(read, "rvar 3") << row.line;
        std::vector<std::string> visible = seen(frame);
        EXPECT_EQ(std::count(visible.begin(), visible.end(), row.name), 1) << row.line;
        EXPECT_EQ(std::count(visible.begin(), visible.end(), "base"), 0) << row.line;
        EXPECT_EQ(std::count(visible.begin(), visible.end(), "n"), 1) << row.line;
        EXPECT_EQ(s.ask("bpx " + main + " " + std::to_string(row.line) + " 0"), "ok");
    }
    EXPECT_EQ(s.ask("scope " + main + " 1000"), "fail scope");
    s.send("continue");
    EXPECT_EQ(s.wait(), 0);
}

// A function that calls itself as its last act shows, at each arrival in
// the frame it keeps, the parameters of that call, and takes a write to them.
TEST_P(AgentTest, SelfTailCallsShowAndTakeTheirParameters) {
    Session s(exe("tail"));
    s.meta();
    const std::string down = s.fnIndex["down"];
    EXPECT_EQ(s.ask("bpx " + down + " 3 1"), "ok");
    const char* const seen[][2] = {{"3", "0"}, {"2", "3"}, {"1", "64"}, {"0", "65"}};
    for (int arrival = 0; arrival < 4; ++arrival) {
        s.send("continue");
        Session::Stop stop = s.stop();
        ASSERT_EQ(stop.frames.size(), 2u) << stop.head;
        const std::string frame = down + " " + stop.frames[1][3];
        EXPECT_EQ(s.ask("read " + frame + " n"), std::string("rvar ") + seen[arrival][0]) << arrival;
        EXPECT_EQ(s.ask("read " + frame + " acc"), std::string("rvar ") + seen[arrival][1]) << arrival;
        if (arrival == 1) {
            EXPECT_EQ(s.ask("write " + frame + " acc 62"), "ok");
        }
    }
    s.send("continue");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.output(), "101\n");
}

TEST_P(AgentTest, NextSkipsDeeperCallsAndStepOutStopsAfterTheReturn) {
    Session s(exe("recursion"));
    s.meta();
    const std::string depth = s.fnIndex["depth"], main = s.fnIndex["Main"];
    EXPECT_EQ(s.ask("bpx " + depth + " 3 1"), "ok");
    s.send("continue");
    Session::Stop stop = s.stop();
    ASSERT_EQ(stop.frames.size(), 2u) << stop.head;
    EXPECT_EQ(stop.frames[1][2], "3");
    EXPECT_EQ(s.ask("bpx " + depth + " 3 0"), "ok"); // else the deeper call stops the step there
    s.send("next");
    stop = s.stop();
    ASSERT_EQ(stop.frames.size(), 2u) << stop.head;
    EXPECT_EQ(stop.frames[1][1], depth);
    EXPECT_EQ(stop.frames[1][2], "4");
    s.send("stepout");
    stop = s.stop();
    ASSERT_EQ(stop.frames.size(), 1u) << stop.head;
    EXPECT_EQ(stop.frames[0][1], main);
    EXPECT_EQ(stop.frames[0][2], "10");
    EXPECT_EQ(s.ask("read " + main + " " + stop.frames[0][3] + " total"), "rvar 3");
    s.send("continue");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.output(), "3\n");
}

TEST_P(AgentTest, WatchAndLogPoint) {
    Session s(exe("recursion"));
    s.meta();
    const std::string main = s.fnIndex["Main"];
    const std::string offset = s.offsets[main + " total"];
    ASSERT_FALSE(offset.empty());
    EXPECT_EQ(s.ask("bpx " + main + " 9 1 v={v} w={missing"), "ok");
    EXPECT_EQ(s.ask("wploc " + main + " " + offset + " 1"), "ok 0");
    s.send("continue");
    Session::Stop stop = s.stop();
    std::vector<std::string> head = words(stop.head);
    ASSERT_EQ(head.size(), 4u) << stop.head;
    EXPECT_EQ(head[3], "wp");
    EXPECT_EQ(stop.tail, "wp 0");
    ASSERT_EQ(stop.frames.size(), 1u);
    EXPECT_EQ(stop.frames[0][2], "10");
    EXPECT_EQ(s.ask("wploc " + main + " " + offset + " 0"), "ok 0");
    s.send("continue");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.output(), "v=3 w={missing\n3\n");
}

// A frame offset is a signed decimal, in the metadata as in the commands
// that name it: through LLVM a frame's slots lie above the address it
// registers, so every local after the first has a negative offset.
TEST_P(AgentTest, FrameOffsetsAreSignedDecimals) {
    Session s(exe("recursion"));
    s.meta();
    const std::string main = s.fnIndex["Main"];
    std::set<int64_t> offsets;
    for (const char* name : {"v", "total"}) {
        const std::string text = s.offsets[main + " " + name];
        int64_t offset = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), offset);
        ASSERT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << name << ": " << text;
        EXPECT_LT(offset < 0 ? -offset : offset, 1 << 20) << name << ": " << text;
        offsets.insert(offset);
        // The unsigned spelling of a negative offset names no local.
        if (offset < 0) {
            EXPECT_EQ(s.ask("wploc " + main + " " + std::to_string(uint64_t(offset)) + " 1"), "fail wploc");
        }
    }
    EXPECT_EQ(offsets.size(), 2u);
    s.send("continue");
    EXPECT_EQ(s.wait(), 0);
}

// A watch set at a stop is armed with the value it has then: the first
// write after it stops the program, on a local as on a global.
TEST_P(AgentTest, WatchSetAtAStopCatchesTheFirstWrite) {
    Session s(exe("watch"));
    s.meta();
    const std::string main = s.fnIndex["Main"];
    Session::Stop stop = s.runTo("Main", 5);
    ASSERT_EQ(stop.frames.size(), 1u) << stop.head;
    EXPECT_EQ(s.ask("bpx " + main + " 5 0"), "ok");
    EXPECT_EQ(s.ask("wploc " + main + " " + s.offsets[main + " x"] + " 1"), "ok 0");
    EXPECT_EQ(s.ask("wpg g 1"), "ok 1");
    for (const char* expected : {"0 6", "1 7", "0 8", "1 9"}) {
        s.send("continue");
        stop = s.stop();
        ASSERT_EQ(stop.frames.size(), 1u) << stop.head;
        EXPECT_EQ(words(stop.head).back(), "wp") << stop.head;
        EXPECT_EQ(stop.tail.substr(3) + " " + stop.frames[0][2], expected) << stop.tail;
    }
    s.send("continue");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.output(), "14\n");
}

// Tasks that meet at a barrier reach one breakpoint within a moment of each
// other, two and then four at a time, round after round: each stop is
// announced with its own thread and frames before that thread runs on, and
// none is lost. The whole run is repeated.
TEST_P(AgentTest, EveryStopOfTasksArrivingTogetherIsAnnounced) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        Session s(exe("meet"));
        s.meta();
        const std::string arrive = s.fnIndex["arrive"];
        EXPECT_EQ(s.ask("bpx " + arrive + " 4 1"), "ok");
        s.send("continue");
        std::set<std::string> arrivals;
        std::map<int, std::set<std::string>> threadsOfRound; // round of the four -> threads
        for (int i = 0; i < 30; ++i) {
            Session::Stop stop = s.stop();
            std::vector<std::string> head = words(stop.head);
            ASSERT_EQ(head.size(), 3u) << stop.head;
            ASSERT_GE(stop.frames.size(), 2u) << stop.head;
            const std::vector<std::string>& top = stop.frames.back();
            EXPECT_EQ(top[1], arrive);
            EXPECT_EQ(top[2], "4");
            const std::string id = s.ask("read " + arrive + " " + top[3] + " id");
            const std::string round = s.ask("read " + arrive + " " + top[3] + " round");
            ASSERT_EQ(id.rfind("rvar ", 0), 0u) << id;
            ASSERT_EQ(round.rfind("rvar ", 0), 0u) << round;
            EXPECT_TRUE(arrivals.insert(id + " " + round).second) << id << " " << round;
            const int idValue = std::stoi(id.substr(5), nullptr, 16), roundValue = std::stoi(round.substr(5), nullptr, 16);
            if (idValue > 2) threadsOfRound[roundValue].insert(head[1]);
            s.send("continue");
        }
        EXPECT_EQ(arrivals.size(), 30u);
        for (const auto& [round, threads] : threadsOfRound) EXPECT_EQ(threads.size(), 4u) << round;
        EXPECT_EQ(s.wait(), 0);
        EXPECT_EQ(s.output(), "1520\n9040\n");
    }
}

// A task stopped at a breakpoint is listed among the threads by the id its
// stop reports: a task on a stack of its own as "task.<n>" after the
// registered threads (one run inline by a thread that waits for it has that
// thread's). It keeps its id while it waits at the barrier between its
// stops, on whichever worker it goes on.
TEST_P(AgentTest, StoppedTasksAreListedAsThreads) {
    Session s(exe("meet"));
    s.meta();
    const std::string arrive = s.fnIndex["arrive"];
    EXPECT_EQ(s.ask("bpx " + arrive + " 4 1"), "ok");
    s.send("continue");
    std::map<std::string, std::set<std::string>> idsOfTask; // task id value -> ids its stops reported
    int taskStops = 0;
    for (int i = 0; i < 30; ++i) {
        Session::Stop stop = s.stop();
        std::vector<std::string> head = words(stop.head);
        ASSERT_EQ(head.size(), 3u) << stop.head;
        std::vector<std::string> count = words(s.ask("threads"));
        ASSERT_EQ(count.size(), 2u);
        bool listed = false;
        for (int k = 0; k < std::stoi(count[1]); ++k) {
            std::vector<std::string> t = words(s.line());
            ASSERT_EQ(t.size(), 3u);
            if (t[1] != head[1]) continue;
            listed = true;
            taskStops += t[2].rfind("task.", 0) == 0;
        }
        EXPECT_EQ(s.line(), "threadsend");
        EXPECT_TRUE(listed) << stop.head;
        idsOfTask[s.ask("read " + arrive + " " + stop.frames.back()[3] + " id")].insert(head[1]);
        s.send("continue");
    }
    EXPECT_GT(taskStops, 0);
    EXPECT_EQ(idsOfTask.size(), 6u);
    for (const auto& [task, ids] : idsOfTask) EXPECT_EQ(ids.size(), 1u) << task;
    EXPECT_EQ(s.wait(), 0);
}

// A log message carries line ends and backslashes escaped, so no text of
// it can end the command line.
TEST_P(AgentTest, LogMessagesCarryEscapedLineEnds) {
    Session s(exe("recursion"));
    s.meta();
    EXPECT_EQ(s.ask("bpx " + s.fnIndex["Main"] + " 9 1 v={v}\\nquit\\\\n\\tx\\sy"), "ok");
    s.send("continue");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.output(), "v=3\nquit\\n\tx y\n3\n");
}

TEST_P(AgentTest, RunTimeFailureStopsThenEndsWithStatus1) {
    Session s(exe("list_index"));
    s.meta();
    s.send("continue");
    Session::Stop stop = s.stop();
    std::vector<std::string> head = words(stop.head);
    ASSERT_EQ(head.size(), 4u) << stop.head;
    EXPECT_EQ(head[3], "excp");
    EXPECT_EQ(stop.frames.size(), 1u);
    EXPECT_EQ(stop.tail, "excp 2 índice 5 fora dos limites do list (tamanho 3)");
    s.send("continue");
    EXPECT_EQ(s.wait(), 1);
}

// Also a program that traps seldom (it sleeps between statements) takes
// the pause at once, at its next trap.
TEST_P(AgentTest, PauseStopsAnEndlessLoopAndQuitEndsIt) {
    for (const char* program : {"endless", "sleepy"}) {
        SCOPED_TRACE(program);
        Session s(exe(program));
        s.meta();
        s.send("continue");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Lines that come while the program runs wait for the stop; a refused
        // one keeps its place among them.
        s.send(std::string(2000, 'x') + " quit");
        s.send("pause 0");
        Session::Stop stop = s.stop();
        EXPECT_EQ(words(stop.head).size(), 3u) << stop.head;
        ASSERT_EQ(stop.frames.size(), 1u);
        EXPECT_EQ(s.line(), "fail long");
        EXPECT_EQ(s.ask("read 0 " + stop.frames[0][3] + " n").rfind("rvar ", 0), 0u);
        s.send("quit");
        EXPECT_EQ(s.wait(), 0);
    }
}

// Steps meet breakpoints, log points print at each arrival during a step,
// "resume" lets an interrupted step go on, and an assert statement has a
// trap of its own: a stop there, and a failed assertion stopped on its line.
TEST_P(AgentTest, StepsMeetBreakpointsAndAssertsHaveTraps) {
    Session s(exe("stepping"));
    std::vector<std::string> meta = s.meta();
    const std::string square = s.fnIndex["square"], main = s.fnIndex["Main"];
    for (const char* line : {"9", "13"})
        EXPECT_NE(std::find(meta.begin(), meta.end(), "trp " + main + " " + line), meta.end()) << line;
    // Only a watch or a failure names its reason after the depth.
    auto expect = [&](const Session::Stop& stop, const std::string& reason, const std::string& fn, const char* line) {
        ASSERT_FALSE(stop.frames.empty()) << stop.head;
        std::vector<std::string> head = words(stop.head);
        EXPECT_EQ(head.size() > 3 ? head[3] : "", reason) << stop.head;
        EXPECT_EQ(stop.frames.back()[1], fn) << stop.head;
        EXPECT_EQ(stop.frames.back()[2], line) << stop.head;
    };
    expect(s.runTo("Main", 9), "", main, "9");
    s.send("next");
    expect(s.stop(), "", main, "10");
    EXPECT_EQ(s.ask("bpx " + square + " 2 1"), "ok");
    EXPECT_EQ(s.ask("bpx " + square + " 3 1 r={r}"), "ok");
    s.send("next"); // over square(k): its breakpoint stops the step
    expect(s.stop(), "", square, "2");
    s.send("resume"); // the step goes on: the log point prints, then line 11
    expect(s.stop(), "", main, "11");
    EXPECT_EQ(s.ask("bpx " + square + " 2 0"), "ok");
    s.send("next");
    expect(s.stop(), "", main, "12");
    s.send("continue");
    Session::Stop failure = s.stop();
    expect(failure, "excp", main, "13");
    EXPECT_EQ(failure.tail.rfind("excp 8 ", 0), 0u) << failure.tail;
    s.send("continue");
    EXPECT_EQ(s.wait(), 1);
    EXPECT_EQ(s.output(), "r=1\nr=4\n5\n");
}

// A 32-bit float parameter and local read as the doubles' bits.
TEST_P(AgentTest, Float32ParameterAndLocal) {
    Session s(exe("float32"));
    s.meta();
    const std::string show = s.fnIndex["show"];
    Session::Stop stop = s.runTo("show", 3);
    ASSERT_EQ(stop.frames.size(), 2u) << stop.head;
    const std::string frame = stop.frames[1][3];
    EXPECT_EQ(s.ask("read " + show + " " + frame + " f"), "rvar 3ff8000000000000");
    EXPECT_EQ(s.ask("read " + show + " " + frame + " g"), "rvar 4008000000000000");
    s.send("continue");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.output(), "3\n");
}

// A method's frame holds `this`, the object its caller holds, and a
// lambda's the values it captured. (x64 names a method after its class too,
// and lambdas otherwise.)
TEST_P(AgentTest, MethodAndLambdaFramesHoldThisAndCaptures) {
    Session s(exe("method"));
    s.meta();
    const std::string method = s.fnIndex.count("Twice") ? "Twice" : "main.Box.Twice";
    const std::string twice = s.fnIndex[method], main = s.fnIndex["Main"];
    ASSERT_FALSE(twice.empty());
    Session::Stop stop = s.runTo(method, 5);
    ASSERT_EQ(stop.frames.size(), 2u) << stop.head;
    const std::string self = s.ask("read " + twice + " " + stop.frames[1][3] + " this");
    EXPECT_EQ(self.rfind("rvar ", 0), 0u) << self;
    EXPECT_NE(self, "rvar none");
    EXPECT_EQ(s.ask("read " + main + " " + stop.frames[0][3] + " b"), self);
    EXPECT_EQ(s.ask("read " + twice + " " + stop.frames[1][3] + " k"), "rvar 2");
    EXPECT_EQ(s.ask("read " + twice + " " + stop.frames[1][3] + " r"), "rvar 2a");
    const std::string plus = s.fnIndex.count("Plus") ? "Plus" : "main.Box.Plus";
    stop = s.runTo(plus, 9);
    ASSERT_FALSE(stop.frames.empty()) << stop.head;
    EXPECT_EQ(s.ask("read " + s.fnIndex[plus] + " " + stop.frames.back()[3] + " this"), self);
    std::string lambda;
    for (const auto& [name, index] : s.fnIndex)
        if (name.find("lambda") != std::string::npos) lambda = name;
    ASSERT_FALSE(lambda.empty());
    stop = s.runTo(lambda, 22);
    ASSERT_EQ(stop.frames.size(), 2u) << stop.head;
    EXPECT_EQ(s.ask("read " + s.fnIndex[lambda] + " " + stop.frames[1][3] + " base"), "rvar 5");
    EXPECT_EQ(s.ask("read " + s.fnIndex[lambda] + " " + stop.frames[1][3] + " s"), "rvar 6");
    s.send("continue");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.output(), "42\n22\n6\n");
}

TEST_P(AgentTest, QuitAtTheFirstStatement) {
    Session s(exe("basic"));
    s.meta();
    s.send("quit");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.output(), "");
}

// Nothing listens at the path: the program gives up after about two
// seconds and runs as without a debugger.
TEST_P(AgentTest, NoListenerRunsNormally) {
    const auto start = std::chrono::steady_clock::now();
    Session s(exe("basic"), "/tmp/zelk_dbg_nobody_listens_here");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.output(), "42\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

INSTANTIATE_TEST_SUITE_P(Backends, AgentTest, ::testing::Values("x64", "x64_ast", "llvm_O0", "llvm_O2"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
