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

// "paused <tid> <depth> [wp|excp|pause <id>]": the numbers as the design
// reads them, a missing one as 0; `met` the thread a pause was asked of
// when the agent names it (a task stopped for a pause of the thread it runs
// on), else -1.
void readPaused(const std::string& line, int64_t& tid, int64_t& depth, std::string& reason, int64_t& met) {
    std::vector<std::string> w = splitWords(line);
    tid = depth = 0;
    met = -1;
    if (w.size() > 1 && !readInt(w[1], tid)) tid = 0;
    if (w.size() > 2 && !readInt(w[2], depth)) depth = 0;
    reason = w.size() > 3 ? w[3] : "";
    if (reason == "pause" && (w.size() != 5 || !readInt(w[4], met) || met < 0)) met = -1;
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
    stopShown = false;
    firstHold = false;
    ++stopId;
    int64_t depth = 0;
    std::string reason;
    readPaused(first, stoppedThread, depth, reason, pauseMet);
    stopDepth = depth;
    const bool watch = reason.starts_with("wp");
    const bool failure = !watch && reason.starts_with("excp");
    frames.clear();
    lastWatchSlot = lastExceptionCode = -1;
    lastExceptionMessage.clear();

    // A line of the report that does not read is said aloud; one that is no
    // frame line ends the report.
    for (int64_t i = 0; i < depth; ++i) {
        std::string line = waitRuntimeLine();
        std::vector<std::string> w = splitWords(line);
        StopFrame f;
        if (w.size() == 4 && w[0] == "frame" && readInt(w[1], f.fnIndex) && readInt(w[2], f.line) &&
            !w[3].empty() && w[3].size() <= 31) {
            f.frameAddress = w[3];
            frames.push_back(std::move(f));
            continue;
        }
        if (!line.empty()) unreadLine(line);
        if (w[0] != "frame") break;
    }
    if (watch) {
        std::string line = waitRuntimeLine();
        int64_t slot = 0;
        if (line.starts_with("wp ") && readInt(line.substr(3), slot)) lastWatchSlot = slot;
        else if (!line.empty()) unreadLine(line);
    } else if (failure) {
        std::string line = waitRuntimeLine();
        std::string rest = line.starts_with("excp ") ? line.substr(5) : "";
        size_t blank = rest.find(' ');
        int64_t code = 0;
        if (readInt(rest.substr(0, blank), code)) {
            lastExceptionCode = code;
            if (blank != std::string::npos) lastExceptionMessage = rest.substr(blank + 1);
        } else if (!line.empty()) {
            unreadLine(line);
        }
    }
    std::reverse(frames.begin(), frames.end());
}

// A breakpoint of either kind holds the innermost frame's trap.
bool DapServer::atBreakpoint() {
    return !frames.empty() && (sourceBreakpointAt(frames[0].fnIndex, frames[0].line) ||
                               functionBreakpointAt(frames[0].fnIndex, frames[0].line));
}

// The step under way in the stopped thread: its own, or one from the first
// statement, whose thread no report showed.
DapServer::StepState* DapServer::stepHere() {
    auto own = steps.find(stoppedThread);
    if (own != steps.end()) return &own->second;
    auto first = steps.find(0);
    return first == steps.end() ? nullptr : &first->second;
}

// Whether this stop ends the step, by the agent's own rule: a step in at
// the next trap, a step out below the depth it started from, a next at a
// trap no deeper and on another line. A step from the first statement ends
// at the first stop that is not at a breakpoint.
bool DapServer::stepEnded(const StepState& step) {
    if (step.depth < 0) return !atBreakpoint();
    if (step.verb == "stepin") return true;
    if (step.verb == "stepout") return stopDepth < step.depth;
    return stopDepth <= step.depth && (frames.empty() ? 0 : frames[0].line) != step.line;
}

// A pause asked of this thread, or of whichever thread stops first, or of
// the thread the stopped task runs on (the agent names it).
bool DapServer::pauseHere() const {
    return pausesPending.count(stoppedThread) || pausesPending.count(0) ||
           (pauseMet >= 0 && pausesPending.count(pauseMet));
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

// The thread goes on as it went before this stop: a step of this thread
// that the stop interrupted goes on too ("resume" keeps it).
void DapServer::resumeSilently() {
    if (sendLine(stepHere() ? "resume" : "continue")) resumed();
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
    } else if (pauseHere()) {
        why = "pause";
        description = "execução pausada manualmente";
    } else if (const StepState* step = stepHere(); step && stepEnded(*step)) {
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
    // A reported stop ends this thread's step and meets its pause; the
    // steps and pauses of other threads stay under way.
    if (!steps.erase(stoppedThread)) steps.erase(0);
    pausesPending.erase(stoppedThread);
    pausesPending.erase(0);
    if (pauseMet >= 0) pausesPending.erase(pauseMet);
    ++shownStops;
    stopShown = true;
    sendStopped(why, description);
}

} // namespace zelk
