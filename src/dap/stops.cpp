// Stop reports: the agent's "paused" line with its frames (and watch slot
// or failure), the requests that waited for the program to stop, why the
// thread stopped, and either the "stopped" event or a silent resume: for a
// breakpoint whose hit condition or condition fails, and for a stop nobody
// asks for any more (the adapter's own pause, a removed breakpoint).
#include <algorithm>

#include "dap/server.h"
#include "dap/words.h"

namespace zelk {

namespace {

// "paused <tid> <depth> [wp|excp]": the numbers as the design reads them, a
// missing one as 0.
void readPaused(const std::string& line, int64_t& tid, int64_t& depth, std::string& reason) {
    std::vector<std::string> w = splitWords(line);
    tid = depth = 0;
    if (w.size() > 1 && !readInt(w[1], tid)) tid = 0;
    if (w.size() > 2 && !readInt(w[2], depth)) depth = 0;
    reason = w.size() > 3 ? w[3] : "";
}

} // namespace

void DapServer::sendStopped(const std::string& reason, const std::string& description) {
    JsonValue body = JsonValue::makeObject();
    body["reason"] = JsonValue::makeString(reason);
    body["description"] = JsonValue::makeString(description);
    body["threadId"] = JsonValue::makeInt(stoppedThread);
    // The agent stops one thread; the others run on.
    body["allThreadsStopped"] = JsonValue::makeBool(false);
    sendEvent("stopped", std::move(body));
}

void DapServer::readStopReport(const std::string& first) {
    stopped = true;
    firstHold = false;
    ++stopId;
    int64_t depth = 0;
    std::string reason;
    readPaused(first, stoppedThread, depth, reason);
    stopDepth = depth;
    const bool watch = reason.starts_with("wp");
    const bool failure = !watch && reason.starts_with("excp");
    frames.clear();
    lastWatchSlot = lastExceptionCode = -1;
    lastExceptionMessage.clear();

    for (int64_t i = 0; i < depth; ++i) {
        std::string line = waitRuntimeLine();
        if (!line.starts_with("frame ")) break;
        std::vector<std::string> w = splitWords(line);
        StopFrame f;
        if (w.size() >= 4 && readInt(w[1], f.fnIndex) && readInt(w[2], f.line) && w[3].size() <= 31 &&
            !w[3].empty()) {
            f.frameAddress = w[3];
            frames.push_back(std::move(f));
        }
    }
    if (watch) {
        std::string line = waitRuntimeLine();
        int64_t slot = 0;
        if (line.starts_with("wp ") && readInt(line.substr(3), slot)) lastWatchSlot = slot;
    } else if (failure) {
        std::string line = waitRuntimeLine();
        if (line.starts_with("excp ")) {
            std::string rest = line.substr(5);
            size_t blank = rest.find(' ');
            int64_t code = 0;
            if (readInt(rest.substr(0, blank), code)) {
                lastExceptionCode = code;
                if (blank != std::string::npos) lastExceptionMessage = rest.substr(blank + 1);
            }
        }
    }
    std::reverse(frames.begin(), frames.end());
}

// A breakpoint of either kind holds the innermost frame's trap.
bool DapServer::atBreakpoint() {
    return !frames.empty() && (sourceBreakpointAt(frames[0].fnIndex, frames[0].line) ||
                               functionBreakpointAt(frames[0].fnIndex, frames[0].line));
}

// Whether this stop ends the step asked of this thread, by the agent's own
// rule: a step in at the next trap, a step out below the depth it started
// from, a next at a trap no deeper and on another line. A step from the
// first statement, whose thread and depth no report showed, ends at the
// first stop that is not at a breakpoint.
bool DapServer::stepEnded() {
    if (!stepsHere()) return false;
    if (stepDepth < 0) return !atBreakpoint();
    if (stepVerb == "stepin") return true;
    if (stepVerb == "stepout") return stopDepth < stepDepth;
    return stopDepth <= stepDepth && (frames.empty() ? 0 : frames[0].line) != stepLine;
}

// The breakpoints of the innermost frame's trap decide: false when a
// source breakpoint's hit condition or condition says the program goes on
// without a report and no function breakpoint holds the trap too.
bool DapServer::breakpointStops(std::string& description) {
    LineBreakpoint* bp = sourceBreakpointAt(frames[0].fnIndex, frames[0].line);
    const std::string line = std::to_string(frames[0].line);
    if (functionBreakpointAt(frames[0].fnIndex, frames[0].line)) {
        if (bp && !bp->hitCondition.empty()) ++bp->hitCount;
        description = "breakpoint na linha " + line;
        return true;
    }
    if (!bp->hitCondition.empty()) {
        if (!hitConditionMet(bp->hitCondition, ++bp->hitCount)) return false;
        description = "breakpoint (hit-count '" + bp->hitCondition + "') na linha " + line;
    }
    if (!bp->condition.empty()) {
        std::string error;
        int r = evalCondition(bp->condition, error);
        if (r == 0) return false;
        description = r < 0 ? "erro ao avaliar a condição '" + bp->condition + "': " + error
                            : "breakpoint condicional '" + bp->condition + "' verdadeira";
    }
    if (description.empty()) description = "breakpoint na linha " + line;
    return true;
}

// The stopped thread is the one a step is under way in (any thread, for a
// step from the first statement).
bool DapServer::stepsHere() const { return stepPending && (stepDepth < 0 || stoppedThread == stepThread); }

// The thread goes on as it went before this stop: a step of this thread
// that the stop interrupted goes on too ("resume" keeps it).
void DapServer::resumeSilently() {
    pausePending = false;
    if (sendLine(stepsHere() ? "resume" : "continue")) resumed();
}

// The agent names a watch or a failure; every other cause follows from what
// the adapter asked: a pause from the editor names any stop that follows
// it, a step ends by the depth and line it started from, else a breakpoint
// at the innermost frame. Anything else is a stop nobody asks for any more.
void DapServer::handleStop(const std::string& first) {
    readStopReport(first);
    holdPending = false;
    // Requests that came while the program ran are served now, before this
    // stop is judged by the breakpoints they set.
    replayDeferred();

    std::string why, description;
    if (lastExceptionCode >= 0) {
        why = "exception";
        description = lastExceptionMessage.empty() ? "exceção" : lastExceptionMessage;
    } else if (lastWatchSlot >= 0) {
        why = "data breakpoint";
        for (const DataBreakpoint& d : dataBreakpoints)
            if (d.active && d.slot == lastWatchSlot) {
                description = d.description;
                break;
            }
        if (description.empty()) description = "watchpoint de escrita";
    } else if (pausePending) {
        why = "pause";
        description = "execução pausada manualmente";
    } else if (stepEnded()) {
        why = "step";
        description = "passo concluído";
    } else if (atBreakpoint()) {
        why = "breakpoint";
        if (!breakpointStops(description)) {
            resumeSilently();
            return;
        }
    } else {
        resumeSilently();
        return;
    }
    // The step is over once its own thread stops; another thread's stop
    // leaves it under way.
    if (stepsHere()) stepPending = false;
    pausePending = false;
    sendStopped(why, description);
}

} // namespace zelk
