// Stop reports: the agent's "paused" line with its cause and frames (and
// watch slot or failure), the requests that waited for the program to stop,
// the classification of the stop, and either the "stopped" event or a
// silent resume: for a breakpoint whose hit condition or condition fails,
// and for the stop the adapter asked for itself.
#include <algorithm>

#include "dap/server.h"
#include "dap/words.h"

namespace zelk {

namespace {

// "paused <tid> <depth> [reason]": the numbers as the design reads them, a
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
    body["allThreadsStopped"] = JsonValue::makeBool(true);
    sendEvent("stopped", std::move(body));
}

void DapServer::readStopReport(const std::string& first) {
    stopped = true;
    firstHold = false;
    ++stopId;
    int64_t depth = 0;
    std::string reason;
    readPaused(first, stoppedThread, depth, reason);
    stopCause = reason;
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

// The breakpoints of the innermost frame's trap decide: false when a
// source breakpoint's hit condition or condition says the program goes on
// without a report and no function breakpoint holds the trap too, and when
// the agent stopped at a breakpoint that a request waiting for this stop
// has removed.
bool DapServer::breakpointStops(std::string& description) {
    if (frames.empty()) return true;
    LineBreakpoint* bp = sourceBreakpointAt(frames[0].fnIndex, frames[0].line);
    const std::string line = std::to_string(frames[0].line);
    if (functionBreakpointAt(frames[0].fnIndex, frames[0].line)) {
        if (bp && !bp->hitCondition.empty()) ++bp->hitCount;
        description = "breakpoint na linha " + line;
        return true;
    }
    if (!bp) return stopCause != "bp";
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

// The program goes on as it went before this stop: a step that the stop
// interrupted goes on too ("resume" keeps the thread's step).
void DapServer::resumeSilently() {
    pausePending = false;
    if (sendLine(stepPending ? "resume" : "continue")) resumed();
}

// The agent names the cause of a stop: "bp", "step", "pause", or "wp" and
// "excp" with their extra line. A user's pause names any stop that follows
// it; the adapter's own pause (holdPending) is never reported.
void DapServer::handleStop(const std::string& first) {
    readStopReport(first);
    const bool held = holdPending;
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
    } else if (pausePending || (stopCause == "pause" && !held)) {
        why = "pause";
        description = "execução pausada manualmente";
    } else if (stopCause == "pause") {
        resumeSilently();
        return;
    } else if (stopCause == "step" || (stopCause.empty() && stepPending)) {
        why = "step";
        description = "passo concluído";
    } else {
        why = "breakpoint";
        if (!breakpointStops(description)) {
            resumeSilently();
            return;
        }
    }
    pausePending = stepPending = false;
    sendStopped(why, description);
}

} // namespace zelk
