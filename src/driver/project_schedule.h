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
    bool due(const std::string& name) const;
    bool anyDue() const;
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
    Running running;                     // main thread only
    std::set<std::string> finished;      // succeeded or skipped; main thread only
    std::map<std::string, int> results;  // under `mutex`
    std::mutex mutex;                    // results and every message line
    bool failed = false;
};

} // namespace zelk
