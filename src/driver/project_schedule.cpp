// The scheduler polls: one 10 ms sleep before each look at a running task,
// so a finished task is noticed within about 10 ms per running task. Task
// threads write only their own BuildTask and their status; the main thread
// reads a task's record only after joining its thread.
#include "driver/project_schedule.h"

#include <chrono>
#include <exception>
#include <system_error>

#include "driver/whole_line.h"
#include "message_loader.h"

namespace zelk {

TaskScheduler::TaskScheduler(std::vector<BuildTask>& tasks, const std::vector<std::string>& order,
                             const Options& opts, const std::string& buildDirectory, size_t jobs)
    : tasks(tasks), order(order), opts(opts), buildDirectory(buildDirectory), jobs(jobs) {
    for (size_t i = 0; i < tasks.size(); ++i) index[tasks[i].name] = i;
}

bool TaskScheduler::run() {
    firstWave();
    while (!failed) {
        if (!running.empty()) pollRunning();
        else if (anyDue()) scan(); // a task whose dependencies were all skipped
        else break;
    }
    joinAll();
    return !failed;
}

// The tasks without dependencies, in build order, while there is room.
void TaskScheduler::firstWave() {
    for (const std::string& name : order) {
        if (running.size() >= jobs) return;
        if (tasks[index.at(name)].deps.empty()) start(name);
    }
}

void TaskScheduler::scan() {
    for (const std::string& name : order)
        if (running.size() < jobs && due(name)) start(name);
}

bool TaskScheduler::due(const std::string& name) const {
    if (running.count(name) || finished.count(name)) return false;
    for (const std::string& dep : tasks[index.at(name)].deps)
        if (!finished.count(dep)) return false;
    return true;
}

bool TaskScheduler::anyDue() const {
    for (const std::string& name : order)
        if (due(name)) return true;
    return false;
}

// A task whose condition does not hold is done at once, without objects.
void TaskScheduler::start(const std::string& name) {
    const BuildTask& task = tasks[index.at(name)];
    if (!evalCondition(task.when, opts)) {
        std::lock_guard<std::mutex> hold(mutex);
        writeWholeLine(stdout, "dedez: " + messages().get("cli_task_skipped", {name, task.when}));
        finished.insert(name);
        return;
    }
    try {
        running.emplace(name, std::thread(&TaskScheduler::body, this, name));
    } catch (const std::system_error& e) {
        std::lock_guard<std::mutex> hold(mutex);
        writeWholeLine(stderr, "dedez: " + messages().get("cli_task_error", {name, e.what()}));
        results[name] = 1;
        running.emplace(name, std::thread());
    }
}

// Runs on the task's own thread; nothing may escape it.
void TaskScheduler::body(const std::string& name) {
    BuildTask& task = tasks[index.at(name)];
    std::string error;
    int status;
    try {
        status = compileTask(task, opts, buildDirectory, error);
    } catch (const std::exception& e) {
        status = 1;
        error = e.what();
    }
    std::lock_guard<std::mutex> hold(mutex);
    if (status != 0) writeWholeLine(stderr, "dedez: " + messages().get("cli_task_error", {name, error}));
    results[name] = status;
}

bool TaskScheduler::recorded(const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex);
    return results.count(name) != 0;
}

bool TaskScheduler::collect(Running::iterator entry) {
    const std::string& name = entry->first;
    if (entry->second.joinable()) entry->second.join();
    std::lock_guard<std::mutex> hold(mutex);
    auto result = results.find(name);
    const int status = result == results.end() ? 1 : result->second;
    if (status != 0) {
        writeWholeLine(stderr, "dedez: " + messages().get("cli_task_failed", {name, std::to_string(status)}));
        return false;
    }
    const std::string count = std::to_string(tasks[index.at(name)].objects.size());
    writeWholeLine(stdout, "dedez: " + messages().get("cli_task_ok", {name, count}));
    finished.insert(name);
    return true;
}

// One walk over the running table in name order; each finished task is
// collected, and its place may go to a task that is now due.
void TaskScheduler::pollRunning() {
    for (auto entry = running.begin(); entry != running.end();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!recorded(entry->first)) {
            ++entry;
            continue;
        }
        if (!collect(entry)) {
            failed = true;
            running.erase(entry);
            return;
        }
        entry = running.erase(entry);
        scan();
    }
}

// After a failure nothing starts; the tasks still running are waited for,
// and their results are not reported.
void TaskScheduler::joinAll() {
    for (auto& [name, thread] : running)
        if (thread.joinable()) thread.join();
    running.clear();
}

} // namespace zelk
