// The scheduler polls: one 10 ms sleep before each look at a running task,
// so a finished task is noticed within about 10 ms per running task. Task
// threads write only their own BuildTask and their status; the main thread
// reads a task's record only after joining its thread.
#include "driver/project_schedule.h"

#include <chrono>
#include <exception>
#include <system_error>

#include "driver/whole_line.h"
#include "support/message_loader.h"

namespace zelk {

TaskScheduler::TaskScheduler(std::vector<BuildTask>& tasks, const std::vector<std::string>& order,
                             const Options& opts, const std::string& buildDirectory, size_t jobs)
    : tasks(tasks), order(order), opts(opts), buildDirectory(buildDirectory), jobs(jobs) {
    for (size_t i = 0; i < tasks.size(); ++i) index[tasks[i].name] = i;
    for (size_t p = 0; p < order.size(); ++p) position[order[p]] = p;
    openDeps.assign(order.size(), 0);
    dependents.assign(order.size(), {});
    for (size_t p = 0; p < order.size(); ++p) {
        for (const std::string& dep : tasks[index.at(order[p])].deps) {
            dependents[position.at(dep)].push_back(p); // the order holds every dependency of its tasks
            ++openDeps[p];
        }
        if (openDeps[p] == 0) due.insert(p);
    }
}

bool TaskScheduler::run() {
    firstWave();
    while (!failed) {
        if (!running.empty()) pollRunning();
        else if (!due.empty()) scan(); // a task whose dependencies were all skipped
        else break;
    }
    joinAll();
    return !failed;
}

// The tasks without dependencies, in build order, while there is room; a
// task that becomes due meanwhile waits for the next scan.
void TaskScheduler::firstWave() {
    const std::vector<size_t> wave(due.begin(), due.end());
    for (size_t p : wave) {
        if (running.size() >= jobs) return;
        due.erase(p);
        start(order[p]);
    }
}

// Due tasks start in build order while there is room. A skipped task makes
// its dependents due at once; they come later in the order, so this walk
// still reaches them.
void TaskScheduler::scan() {
    for (auto next = due.begin(); next != due.end() && running.size() < jobs; ) {
        const size_t p = *next;
        due.erase(next);
        start(order[p]);
        next = due.upper_bound(p);
    }
}

// A task that succeeded or was skipped counts as built for its dependents.
void TaskScheduler::finish(const std::string& name) {
    for (size_t p : dependents[position.at(name)])
        if (--openDeps[p] == 0) due.insert(p);
}

// A task whose condition does not hold is done at once, without objects.
void TaskScheduler::start(const std::string& name) {
    const BuildTask& task = tasks[index.at(name)];
    if (!evalCondition(task.when, opts)) {
        std::lock_guard<std::mutex> hold(mutex);
        writeWholeLine(stdout, "dedez: " + messages().get("cli_task_skipped", {name, task.when}));
        finish(name);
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
    finish(name);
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
