// The parallel half of a project build: the tasks in build order started
// on threads, at most `jobs` at once, each when its dependencies are done,
// until all are done or the first one fails.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/options.h"
#include "driver/project.h"

namespace zelk {

class TaskScheduler {
public:
    TaskScheduler(std::vector<BuildTask>& tasks, const std::vector<std::string>& order, const Options& opts,
                  const std::string& buildDirectory, size_t jobs);
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    // Builds every task of the order; false after the first failed task,
    // once every thread still running has ended.
    bool run();

private:
    using Running = std::map<std::string, std::thread>; // ordered by name

    void firstWave();
    void scan();
    void finish(const std::string& name);
    void start(const std::string& name);
    void body(const std::string& name);
    bool recorded(const std::string& name);
    bool collect(Running::iterator entry);
    void pollRunning();
    void joinAll();

    std::vector<BuildTask>& tasks;
    const std::vector<std::string>& order;
    const Options& opts;
    const std::string buildDirectory;
    const size_t jobs;
    std::map<std::string, size_t> index; // read by every thread, written before any starts
    // The main thread's own state: which tasks wait for dependencies still
    // unfinished, and which are due, by position in the build order.
    std::vector<size_t> openDeps;                 // per build position, repetitions counted
    std::vector<std::vector<size_t>> dependents;  // per build position
    std::map<std::string, size_t> position;       // name -> build position
    std::set<size_t> due;                         // all dependencies finished, not started
    Running running;
    std::map<std::string, int> results;  // under `mutex`
    std::mutex mutex;                    // results and every message line
    bool failed = false;
};

} // namespace zelk
