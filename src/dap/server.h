// The debug adapter of `dedez --dap`: one editor connection over framed
// JSON-RPC, a compiled program started under the runtime's debug agent, and
// the line protocol between them over a Unix stream socket. Takes editor
// messages and agent lines, gives answers, events and agent commands.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/json.h"

namespace zelk {

// The parsed type text of a local, global or field.
struct TipoInfo {
    enum : int64_t { Int = 1, UInt = 2, Float = 3, Bool = 4, Char = 5, String = 6, List = 8, Class = 9, Enum = 10, Other = 11 };
    int64_t kind = 0;
    std::string name;              // class or enum name
    std::vector<int64_t> dims;     // fixed-array dimensions, outermost first
    std::shared_ptr<TipoInfo> elem; // list element type
    int64_t bits = 64;             // width of an int, uint or float; of a char (8 unless written)
};
TipoInfo parseTipo(const std::string& text);

struct DbgLocal {
    std::string name; // "" while free
    int64_t offset = 0;
    int64_t flags = 0;
    TipoInfo tipo;
};

struct DbgFn {
    std::string name;
    std::string shownName; // as the code writes it ("Box<int>.Put"); the name when unknown
    std::string file;
    std::vector<DbgLocal> locals;
    std::vector<int64_t> trapLines;
};

struct DbgGlobal {
    std::string name;
    int64_t location = -1;
    bool isArray = false;
    TipoInfo tipo;
};

struct DbgField {
    std::string name;
    int64_t offset = 0;
    int64_t flags = 0; // kHeldAtWidth: held at its type's width, not as a word
    TipoInfo tipo;
    static constexpr int64_t kHeldAtWidth = 32;
    // The bytes the field's value takes: its type's width when held at it.
    int64_t heldBytes() const;
};

struct DbgClass {
    std::string name;
    std::vector<DbgField> fields;
};

struct DbgEnumVariant {
    std::string name;
    int64_t value = 0;
};

struct DbgEnum {
    std::string name;
    std::vector<DbgEnumVariant> variants;
};

struct StopFrame {
    int64_t fnIndex = 0;
    int64_t line = 0;
    std::string frameAddress;
};

// One editor breakpoint. A line belongs to every function that has a trap
// there (each instance of a generic, a lambda written on it): the first is
// `fnIndex`, the others `alsoIn`; their arrivals count together.
struct LineBreakpoint {
    int64_t fnIndex = 0;
    int64_t line = 0;
    std::string condition;
    std::string hitCondition;
    std::string logMessage;
    int64_t hitCount = 0;
    std::vector<int64_t> alsoIn;

    bool holds(int64_t fn) const;
    std::vector<int64_t> functions() const; // fnIndex, then alsoIn
};

// One editor breakpoint on a name: the first trap of every function of
// that name (each overload, each instance of a generic).
struct FunctionBreakpoint {
    std::string name;
    std::vector<std::pair<int64_t, int64_t>> traps; // function index, line
    bool active = false;
};

struct DataBreakpoint {
    int32_t slot = -1;
    std::string dataId;
    std::string clearCommand;
    std::string description;
    bool active = false;
};

struct EvalVal;

// Undoes the agent's escapes ("\s" blank, "\n", "\r", "\t", "\\").
std::string unescape(const std::string& text);
// A text the agent takes to the end of its line (a log message) in the
// agent's escapes, cut to `limit` bytes of the text first (at a character
// boundary), so that no client text ends or splits a protocol line.
std::string escapeLineText(const std::string& text, size_t limit);
// 0 for "" and "none"; else the text read in base 16 ("0x" allowed).
uint64_t hexToULL(const std::string& text);
bool dapPathMatches(std::string a, std::string b);
bool hitConditionMet(const std::string& text, int64_t count);
std::string dimsTypeStr(const std::vector<int64_t>& dims);
// The word that holds an editor's value text for a scalar of type `t`:
// refused when the text is no value of that kind, or one outside the type
// (`range` then says the type's range).
struct ScalarParse {
    enum Status { Ok, Invalid, OutOfRange } status = Invalid;
    uint64_t word = 0;
    std::string range;
};
ScalarParse parseScalarValue(const TipoInfo& t, const std::string& value);

class DapServer {
public:
    // Receives each serialised body to be framed on standard output.
    using Sink = std::function<void(const std::string& body)>;

    static constexpr auto kReplyWait = std::chrono::milliseconds(5000);
    static constexpr auto kConnectWait = std::chrono::milliseconds(10000);
    static constexpr auto kQuitWait = std::chrono::milliseconds(1000);

    explicit DapServer(Sink sink);
    ~DapServer();
    DapServer(const DapServer&) = delete;
    DapServer& operator=(const DapServer&) = delete;

    // ---- transport and request loop (transport.cpp) ----
    void run();
    void pushClientMessage(std::string body);
    void closeInput();
    void handleClientMessage(const std::string& body);
    void handleRuntimeLine(const std::string& line);
    // A request that the agent serves only while the program is stopped,
    // come while it runs: kept for the next stop, which the adapter brings
    // about with a pause of its own. False when it is to be served now.
    bool deferUntilStopped(const std::string& body);
    // Serves the kept requests: at a stop, or failing once the link closed.
    void replayDeferred();
    void respond(const JsonValue& id, JsonValue result);
    void respondError(const JsonValue& id, int64_t code, const std::string& message);
    void sendEvent(const std::string& event, JsonValue body);
    void onDisconnect(const JsonValue& id, const JsonValue& args);
    void endTarget();

    // ---- launch and the target process (launch.cpp) ----
    void onLaunch(const JsonValue& id, const JsonValue& args);
    void onStdin(const JsonValue& id, const JsonValue& args);
    // Starts the program on a fresh socket and waits for its agent; "" on
    // success, else the launch's code-3 text.
    std::string spawnTarget();
    // The agent's end of the link: starts the reader on `fd` (owned).
    void attachRuntime(int fd);
    void pumpOutput(int fd, const char* category);
    void watchProcess();

    // ---- the link to the agent (link.cpp) ----
    // The agent reads at most this many bytes as one line.
    static constexpr size_t kMaxLine = 1023;
    // False when the link is gone, or when the text is no single protocol
    // line (a line end, a NUL or more than kMaxLine bytes): never sent.
    bool sendLine(const std::string& text);
    // The oldest agent line; "" when the link has closed or none came in time.
    std::string waitRuntimeLine(std::chrono::milliseconds limit = kReplyWait);
    // One command whose one-line reply must satisfy `fits`; a reply of any
    // other form is logged and fails the command. Only while a thread serves
    // commands.
    bool exchange(const std::string& command, const std::function<bool(const std::string&)>& fits,
                  std::string& reply);
    void dropStaleReplies();
    bool serving() const { return stopped || firstHold; }
    // A program was started and its end of the link has not closed.
    bool linkOpen();
    bool programThere(const JsonValue& id);
    // What the adapter cannot read of the agent is told to the editor (an
    // "important" output) and on standard error, never dropped unseen.
    void sayUnread(const std::string& what);
    void unreadLine(const std::string& line);
    bool handshake(std::string& error);
    bool readMetaLine(const std::vector<std::string>& words, bool& sawMeta);
    void onContinue(const JsonValue& id, const JsonValue& args);
    void onStep(const JsonValue& id, const JsonValue& args, const char* verb);
    void onPause(const JsonValue& id, const JsonValue& args);
    bool resume(const JsonValue& id, const JsonValue& args, const std::string& verb);
    void resumed();
    void resumeSilently();

    // ---- breakpoints (breakpoints.cpp) ----
    void onSetBreakpoints(const JsonValue& id, const JsonValue& args);
    void onFunctionBreakpoints(const JsonValue& id, const JsonValue& args);
    void onSetDataBreakpoints(const JsonValue& id, const JsonValue& args);
    const DbgLocal* localToWatch(int64_t fn, const std::string& name);
    // One "bpx" line; false when it cannot be written.
    bool sendBp(int64_t fn, int64_t line, int set, const std::string& logMessage);
    LineBreakpoint* sourceBreakpointAt(int64_t fn, int64_t line);
    bool functionBreakpointAt(int64_t fn, int64_t line) const;
    // The functions a function breakpoint on `name` stops in, by index.
    std::vector<int64_t> functionsNamed(const std::string& name) const;
    // Brings the agent's entry for one trap in line with both lists.
    bool syncTrap(int64_t fn, int64_t line);
    int evalCondition(const std::string& condition, std::string& error);

    // ---- stack, scopes, threads, source (stack.cpp) ----
    void onStack(const JsonValue& id, const JsonValue& args);
    JsonValue frameObject(const StopFrame& f, int64_t frameId) const;
    std::vector<StopFrame> framesOf(int64_t thread);
    void onScopes(const JsonValue& id, const JsonValue& args);
    void onThreads(const JsonValue& id, const JsonValue& args);
    void onSource(const JsonValue& id, const JsonValue& args);
    void onExceptionInfo(const JsonValue& id, const JsonValue& args);
    void onDataBreakpointInfo(const JsonValue& id, const JsonValue& args);
    // Frame ids and scope references name a frame of one stop: those of an
    // earlier stop (another thread's, or before the program went on) name
    // nothing. Scope references stay below the node range.
    static constexpr int64_t kFrameIdStride = 1000000;
    // Frame ids of other threads' frames start here, past any of the stop's.
    static constexpr size_t kOtherFrames = 500000;
    static constexpr size_t kMaxScopeFrame = 999;
    int64_t frameIdAt(size_t position) const;
    bool frameOfId(int64_t frameId, size_t& position) const;
    int64_t scopeRef(size_t position, int64_t which) const;
    // The frame position (any, for the globals) and which scope (1 locals,
    // 2 globals) of a reference of this stop.
    bool scopeOfRef(int64_t ref, size_t& position, int64_t& which) const;

    // ---- variables (variables.cpp) ----
    struct VarNode {
        int32_t kind = 0; // 1 fixed array, 2 object, 3 list
        uint64_t address = 0;
        std::vector<int64_t> dims;
        int64_t elemKind = 0;
        std::string elemName;
        int64_t classId = -1;
        std::shared_ptr<TipoInfo> elemTipo;
        std::string name;
        uint64_t stopId = 0; // the stop it was made at
        // An array's elements are written through the variable that holds
        // them: the agent's command and its words naming that variable ("" for
        // none), the position of the node's first element among the
        // variable's, and the elements' width.
        std::string writer;
        int64_t first = 0;
        int64_t elemBits = 64;
    };
    void onVariables(const JsonValue& id, const JsonValue& args);
    // The locals a frame of the stop sees at its line, by their position in
    // its function's table, one for each name: the agent's answer, which
    // reads and writes by name at that frame also take. Variables,
    // evaluation, watches and setVariable find their locals here.
    std::vector<size_t> visibleLocals(const StopFrame& frame);
    // The local a name stands for in the frame; null when none is seen.
    const DbgLocal* localNamed(const StopFrame& frame, const std::string& name);
    JsonValue nodeChildren(const VarNode& node);
    JsonValue scopeVariables(const StopFrame& frame, int64_t which);
    void onSetVariable(const JsonValue& id, const JsonValue& args);
    bool cmdRead(int64_t fn, const std::string& frame, const std::string& name, std::string& raw);
    bool cmdReadGbl(const std::string& name, std::string& raw);
    bool cmdReadStr(const std::string& address, std::string& text);
    bool cmdMem(uint64_t address, int64_t count, std::vector<std::string>& words);
    JsonValue variableFor(const std::string& name, const TipoInfo& t, const std::string& raw, bool isLocal,
                          int64_t fn, const std::string& frame);
    // `size`: the bytes the value takes there (a word, an inner array, or a
    // field held at its type's width).
    JsonValue valueForNode(const std::string& name, const TipoInfo& t, uint64_t address, int64_t size);
    std::string formatRaw(int64_t kind, const std::string& raw) const;
    std::string heldWord(const TipoInfo& t, int64_t size, const std::vector<std::string>& words) const;
    bool placeWord(uint64_t address, const TipoInfo& t, int64_t size, std::string& raw);
    // A value's type as the editor sees it: a class or enum as the code
    // writes it.
    std::string typeText(const TipoInfo& t) const;
    int64_t clsIdOf(const std::string& name) const;
    std::string enumVariantName(const std::string& name, int64_t value) const;

    // ---- expression evaluator (eval.cpp) ----
    // Names reach the locals of `frame` of the last stop (0 innermost).
    bool evaluateExpr(const std::string& text, JsonValue& out, size_t frame = 0);
    void onEvaluate(const JsonValue& id, const JsonValue& args);
    EvalVal lookupVariable(const std::string& name, size_t frame);

    // ---- stop reports (stops.cpp) ----
    void handleStop(const std::string& first);
    void readStopReport(const std::string& first);
    bool atBreakpoint();
    // The step under way in the stopped thread, or null.
    struct StepState;
    StepState* stepHere();
    bool stepEnded(const StepState& step);
    bool pauseHere() const;
    bool stepPending() const { return !steps.empty(); }
    bool breakpointStops(std::string& description);
    void sendStopped(const std::string& reason, const std::string& description);

    // ---- state ----
    std::string programPath;
    std::string exePath;
    std::string backend; // "llvm", or the x64 generator
    bool launched = false;
    // Made when the program is built, from the analysis: the functions by
    // metadata index and the classes and enums by their metadata names, as
    // the code writes them.
    std::vector<std::string> writtenFunctionNames;
    std::map<std::string, std::string> writtenTypeNames;
    bool targetStarted = false; // a process was started on this connection
    std::atomic<bool> quit{false};
    std::vector<DbgEnum> enums;

    int runtimeFd = -1;
    int childStdin = -1;
    pid_t childPid = 0;
    std::string socketDir;  // the 0700 directory of the debug socket
    std::string socketPath;

    std::thread pipeReaderThread;
    std::thread watcherThread;
    std::thread stdoutPumpThread;
    std::thread stderrPumpThread;

    std::mutex queueMutex;
    std::condition_variable queueCond;
    std::deque<std::string> runtimeLines;
    std::deque<std::string> clientMessages;
    bool runtimeClosed = true;
    bool inputClosed = false;
    bool childExited = false; // reaped by the watcher
    int pumpsDone = 0;
    std::atomic<bool> stopPumps{false};
    std::atomic<bool> terminatedSent{false};

    std::vector<DbgFn> fns;
    std::vector<DbgGlobal> globals;
    std::vector<DbgClass> classes;
    std::vector<StopFrame> frames;
    int64_t stoppedThread = 0;
    bool stopped = false;
    bool firstHold = false;   // held at the first statement after the handshake
    uint64_t stopId = 0;      // counts stops; nodes of older stops expand to {}
    // Counts the stops told to the editor: frame ids and scope references
    // carry the number of theirs, and hold only while it is the stop shown.
    uint64_t shownStops = 0;
    bool stopShown = false;
    std::vector<LineBreakpoint> breakpoints; // the source breakpoints
    std::vector<std::string> deferred; // request bodies waiting for the program to stop
    bool holdPending = false; // the adapter's own "pause 0" has not been answered by a stop
    int64_t stopDepth = 0;    // the depth the last stop report gave
    // The thread a pause was asked of that the last stop met, when the agent
    // names it (a task that runs on that thread); else -1.
    int64_t pauseMet = -1;
    // The pauses asked and not yet met by a stop: of each thread named, and
    // of whichever thread stops first (0).
    std::set<int64_t> pausesPending;
    // A step under way: its agent verb and the depth and line it started
    // from (depth -1: from the first statement, its thread not seen).
    struct StepState {
        std::string verb;
        int64_t depth = -1;
        int64_t line = 0;
    };
    // One per stepping thread; 0 holds a step from the first statement.
    std::map<int64_t, StepState> steps;
    std::vector<DataBreakpoint> dataBreakpoints;
    int64_t lastWatchSlot = -1;
    int64_t lastExceptionCode = -1;
    std::string lastExceptionMessage;
    std::vector<FunctionBreakpoint> functionBreakpoints;
    std::vector<VarNode> varNodes;
    // The locals a frame sees, by function and line (visibleLocals).
    std::map<std::pair<int64_t, int64_t>, std::vector<size_t>> scopeAnswers;
    JsonValue lastThreads; // the last "threads" answer, for requests while running

private:
    Sink sink_;
    void runtimeReader(int fd);
};

} // namespace zelk
