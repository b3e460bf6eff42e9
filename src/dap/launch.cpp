// Launch: the adapter as a small driver. Compiles the program with debug
// instrumentation through the driver's own stages and link line, starts it
// with an explicit environment on a fresh debug socket, waits (bounded) for
// its agent, and runs the reader, output pumps and process watcher.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "codegen/codegen.h"
#include "support/compile_error.h"
#include "dap/server.h"
#include "driver/backend_choice.h"
#include "driver/compilation.h"
#include "driver/toolchain.h"
#include "irgen/irgen.h"
#include "llvmapi/llvmapi.h"
#include "semantic/written_names.h"
#include "support/files.h"
#include "support/interrupts.h"

extern char** environ;

namespace zelk {

namespace {

uint32_t g_launchCounter = 0; // touched by the request loop only

JsonValue consoleOutput(const std::string& text) {
    JsonValue body = JsonValue::makeObject();
    body["category"] = JsonValue::makeString("console");
    body["output"] = JsonValue::makeString(text);
    return body;
}

// The front end, the generator and the link; "" on success, else the
// code-2 text.
std::string buildProgram(DapServer& s) {
    Compilation c;
    try {
        loadProgram(s.programPath, {}, c);
        analyseProgram(s.programPath, c, true);
    } catch (const CompileError& e) {
        return e.message;
    }
    if (!hasEntryPoint(c.program))
        return s.programPath + ": erro: nenhum ponto de entrada 'Main' encontrado\n";
    s.writtenTypeNames.clear();
    for (const auto& [key, ci] : c.sem->classes) s.writtenTypeNames[key] = displayName(key, c.sem.get());
    for (const auto& [key, e] : c.sem->enums) s.writtenTypeNames[key] = displayName(key, c.sem.get());
    s.enums.clear();
    for (const auto& [name, decl] : c.sem->enums) {
        if (decl->hasPayloads) continue;
        DbgEnum e{name, {}};
        for (const EnumEntry& entry : decl->entries) e.variants.push_back({entry.name, entry.value});
        s.enums.push_back(std::move(e));
    }
    // The generated file gets a name of this launch's own: launches of one
    // program at once never share it.
    const bool llvm = s.backend == "llvm";
    const std::string stem = s.exePath + ".tmp";
    const std::string generated = createUniqueFile(stem, llvm ? ".o" : ".s");
    if (generated.empty()) return "não foi possível gravar '" + stem + (llvm ? ".o" : ".s") + "'\n";
    try {
        s.writtenFunctionNames.clear();
        if (llvm) {
            Irgen irgen(*c.sem, s.programPath, true);
            irgen.clearCalleeFrames = Irgen::needsCalleeFrameClear(0, "");
            std::string error;
            if (!llvmEmitObjectFile(irgen.generate(), generated, 0, error, "")) {
                removeFile(generated);
                return "backend LLVM: " + error + "\n";
            }
            for (const Irgen::DbgFnMeta& f : irgen.dbgFns)
                s.writtenFunctionNames.push_back(f.decl ? functionName(*f.decl, c.sem.get()) : f.name);
        } else {
            Codegen codegen(*c.sem, s.programPath, true);
            if (!codegen.generateToFile(generated)) {
                removeFile(generated);
                return "não foi possível gravar '" + generated + "'\n";
            }
            for (const Codegen::DbgFnMeta& f : codegen.dbgFunctions)
                s.writtenFunctionNames.push_back(functionName(*f.decl, c.sem.get()));
        }
    } catch (const UnsupportedConstruct& u) {
        removeFile(generated);
        return refusal(u) + "\n";
    } catch (const InternalError& e) {
        removeFile(generated);
        return internalErrorText(e.what) + "\n";
    }
    std::string output;
    LinkJob job{{generated}, s.exePath, findGcc(""), findRuntime(), c.sem->nativeLibs, true, &output};
    std::string error;
    int status = linkObjects(job, error);
    removeFile(generated);
    if (status != 0) {
        // Without a runtime gcc never starts: the refusal says where it looked.
        if (job.runtimeSource.empty()) return error + "\n";
        if (output.empty() && !error.empty()) output = error + "\n";
        return "falha ao montar/linkar (gcc retornou " + std::to_string(status) + "):\n" + output;
    }
    return "";
}

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Where the program holds the read ends of its standard output and error,
// which the adapter alone reads: its agent keeps them, so that the pipes
// never lose their last reader while the program runs (when the adapter
// goes, the agent discards the output instead).
constexpr int kHeldStdout = 3, kHeldStderr = 4;

// The adapter's environment with ZELK_DBG_PIPE and ZELK_DBG_OUTPUT
// replaced: built, never set, since other threads may read the environment.
std::vector<std::string> childEnvironment(const std::string& socketPath) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ZELK_DBG_PIPE=", 14) != 0 && std::strncmp(*e, "ZELK_DBG_OUTPUT=", 16) != 0)
            env.emplace_back(*e);
    env.push_back("ZELK_DBG_PIPE=" + socketPath);
    env.push_back("ZELK_DBG_OUTPUT=" + std::to_string(kHeldStdout) + "," + std::to_string(kHeldStderr));
    return env;
}

std::string socketBase() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg && isDirectory(xdg)) return xdg;
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && *tmp && isDirectory(tmp)) return tmp;
    return "/tmp";
}

// Waits for the started child's agent: the socket and the child together,
// at most kConnectWait. A connection from any other process is refused.
int acceptAgent(int listener, pid_t child, bool& childEnded) {
    auto deadline = std::chrono::steady_clock::now() + DapServer::kConnectWait;
    childEnded = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (childHasEnded(child)) {
            waitChild(child);
            childEnded = true;
            return -1;
        }
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.pid == child) return conn;
        close(conn);
    }
    return -1;
}

} // namespace

void DapServer::onLaunch(const JsonValue& id, const JsonValue& args) {
    if (targetStarted) {
        respondError(id, 1, "launch: já há um programa nesta conexão");
        return;
    }
    programPath = args["program"].asString();
    if (programPath.empty()) {
        respondError(id, 1, "launch: campo 'program' (caminho do .zelk) ausente");
        return;
    }
    // The x64 generator unless the launch names the LLVM back end.
    backend = args["backend"].asString();
    if (!backend.empty() && backend != "x64" && backend != "llvm") {
        respondError(id, 1, "launch: backend '" + backend + "' desconhecido (x64 ou llvm)");
        return;
    }
    if (existsButNotFile(programPath)) {
        respondError(id, 1, "launch: '" + programPath + "' não é um arquivo fonte legível (é um diretório ou "
                            "um dispositivo)");
        return;
    }
    exePath = dirOf(programPath) + "/" + baseOf(programPath);
    // A program named without an extension would be linked over itself.
    if (sameFile(exePath, programPath)) {
        respondError(id, 1, "launch: o executável '" + exePath + "' seria gravado sobre o fonte '" + programPath +
                                "'; dê ao programa a extensão .zelk");
        return;
    }
    sendEvent("output", consoleOutput("dedez: compilando '" + programPath + "' com instrumentação de debug...\n"));
    if (std::string error = buildProgram(*this); !error.empty()) {
        respondError(id, 2, error);
        return;
    }
    sendEvent("output", consoleOutput("dedez: executável '" + exePath + "' gerado\n"));
    if (std::string error = spawnTarget(); !error.empty()) {
        respondError(id, 3, "launch: " + error);
        return;
    }
    std::string error;
    if (!handshake(error)) {
        respondError(id, 4, "launch: " + error);
        return;
    }
    launched = true;
    respond(id, JsonValue::makeObject());
    sendEvent("initialized", JsonValue::makeObject());
}

std::string DapServer::spawnTarget() {
    std::string dirTemplate = socketBase() + "/zelk-dap-XXXXXX";
    if (!mkdtemp(dirTemplate.data())) return "CreateNamedPipe falhou";
    socketDir = dirTemplate;
    socketPath = socketDir + "/zelk_dbg_" + std::to_string(getpid()) + "_" + std::to_string(g_launchCounter++);
    auto dropSocket = [this] {
        unlink(socketPath.c_str());
        rmdir(socketDir.c_str());
        socketPath.clear();
        socketDir.clear();
    };
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketPath.size() >= sizeof addr.sun_path || listener < 0) {
        if (listener >= 0) close(listener);
        dropSocket();
        return "CreateNamedPipe falhou";
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0) {
        close(listener);
        dropSocket();
        return "CreateNamedPipe falhou";
    }

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        for (int* p : {in, out, err}) closeFd(p[0]), closeFd(p[1]);
        close(listener);
        dropSocket();
        return "CreatePipe (stdio) falhou";
    }
    std::vector<std::string> env = childEnvironment(socketPath);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = exePath;
    char* argv[] = {exe.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // Copies above every descriptor the actions read, so that the last two
    // overwrite none of them.
    int heldOut = fcntl(out[0], F_DUPFD_CLOEXEC, 10), heldErr = fcntl(err[0], F_DUPFD_CLOEXEC, 10);
    if (heldOut >= 0 && heldErr >= 0) {
        posix_spawn_file_actions_adddup2(&actions, heldOut, kHeldStdout);
        posix_spawn_file_actions_adddup2(&actions, heldErr, kHeldStderr);
    }
    // The adapter ignores SIGPIPE and its threads may block signals; the
    // program starts with neither, and ends with the adapter unless that is
    // killed outright.
    pid_t pid = 0;
    int spawned = spawnChild(Child::Target, pid, exe.c_str(), &actions, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    closeFd(heldOut);
    closeFd(heldErr);
    closeFd(in[0]);
    closeFd(out[1]);
    closeFd(err[1]);
    if (spawned != 0) {
        closeFd(in[1]), closeFd(out[0]), closeFd(err[0]);
        close(listener);
        dropSocket();
        return "CreateProcess falhou: " + exePath;
    }

    bool childEnded = false;
    int conn = acceptAgent(listener, pid, childEnded);
    close(listener);
    if (conn < 0) {
        if (!childEnded) {
            kill(pid, SIGKILL);
            waitChild(pid);
        }
        closeFd(in[1]), closeFd(out[0]), closeFd(err[0]);
        dropSocket();
        return "o executável não conectou no pipe do debugger";
    }

    targetStarted = true;
    childPid = pid;
    childStdin = in[1];
    childExited = false;
    pumpsDone = 0;
    stopPumps = false;
    attachRuntime(conn);
    int outFd = out[0], errFd = err[0];
    stdoutPumpThread = std::thread([this, outFd] { pumpOutput(outFd, "stdout"); });
    stderrPumpThread = std::thread([this, errFd] { pumpOutput(errFd, "stderr"); });
    watcherThread = std::thread([this] { watchProcess(); });
    return "";
}

void DapServer::attachRuntime(int fd) {
    runtimeFd = fd;
    {
        std::lock_guard<std::mutex> hold(queueMutex);
        runtimeClosed = false;
    }
    pipeReaderThread = std::thread([this, fd] { runtimeReader(fd); });
}

// Lines of the agent into `runtimeLines`; "\r" dropped, a line cut at 64 KiB
// (the rest up to its "\n" is dropped), a partial last line dropped.
void DapServer::runtimeReader(int fd) {
    constexpr size_t kMaxLine = size_t{64} << 10;
    std::string line;
    bool overlong = false;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::vector<std::string> done;
        for (ssize_t i = 0; i < n; ++i) {
            char c = buf[i];
            if (c == '\n') {
                done.push_back(std::move(line));
                line.clear();
                overlong = false;
            } else if (c != '\r' && !overlong) {
                line += c;
                overlong = line.size() >= kMaxLine;
            }
        }
        if (done.empty()) continue;
        {
            std::lock_guard<std::mutex> hold(queueMutex);
            for (std::string& l : done) runtimeLines.push_back(std::move(l));
        }
        queueCond.notify_all();
    }
    {
        std::lock_guard<std::mutex> hold(queueMutex);
        runtimeClosed = true;
    }
    queueCond.notify_all();
}

// Ends with the stream, or when told to: a process the program started may
// keep the stream open after the program has gone.
void DapServer::pumpOutput(int fd, const char* category) {
    char buf[4096];
    while (!stopPumps) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) == 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        JsonValue body = JsonValue::makeObject();
        body["category"] = JsonValue::makeString(category);
        body["output"] = JsonValue::makeString(std::string(buf, size_t(n)));
        sendEvent("output", std::move(body));
    }
    close(fd);
    {
        std::lock_guard<std::mutex> hold(queueMutex);
        ++pumpsDone;
    }
    queueCond.notify_all();
}

// The only reaper of the target. The program's last output is let through
// (briefly) before "terminated", which is sent once and never after
// disconnect.
void DapServer::watchProcess() {
    waitChild(childPid);
    {
        std::unique_lock<std::mutex> lock(queueMutex);
        childExited = true;
        queueCond.notify_all();
        queueCond.wait_for(lock, kQuitWait, [&] { return pumpsDone == 2; });
    }
    if (!quit && !terminatedSent.exchange(true)) {
        JsonValue body = JsonValue::makeObject();
        body["reason"] = JsonValue::makeString("program");
        sendEvent("terminated", std::move(body));
    }
}

void DapServer::onStdin(const JsonValue& id, const JsonValue& args) {
    const std::string& text = args["text"].asString();
    size_t done = 0;
    while (childStdin >= 0 && done < text.size()) {
        ssize_t n = write(childStdin, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    respond(id, JsonValue::makeObject());
}

} // namespace zelk
