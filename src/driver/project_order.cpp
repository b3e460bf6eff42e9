// Task order: Kahn's algorithm with a first-in-first-out queue, so ties go
// to manifest order and a task that becomes ready waits behind those
// already queued; --task selects one task and everything it depends on.
#include <deque>
#include <map>

#include "driver/project.h"
#include "support/message_loader.h"

namespace zelk {

namespace {

struct Graph {
    std::map<std::string, size_t> index;     // name -> position; a repeated name means its last task
    std::vector<std::vector<size_t>> successors;
    std::vector<size_t> open;                // count of unbuilt dependencies, repetitions counted
};

// Every dependency of every task must exist, selected or not.
bool buildGraph(const std::vector<BuildTask>& tasks, Graph& g, std::string& error) {
    for (size_t i = 0; i < tasks.size(); ++i) g.index[tasks[i].name] = i;
    g.successors.assign(tasks.size(), {});
    g.open.assign(tasks.size(), 0);
    for (size_t i = 0; i < tasks.size(); ++i) {
        for (const std::string& dep : tasks[i].deps) {
            auto it = g.index.find(dep);
            if (it == g.index.end())
                return error = messages().get("cli_task_depends_missing", {tasks[i].name, dep}), false;
            g.successors[it->second].push_back(i);
            ++g.open[i];
        }
    }
    return true;
}

// The selected task and, breadth-first, everything it depends on.
std::vector<bool> selection(const std::vector<BuildTask>& tasks, const Graph& g, size_t start) {
    std::vector<bool> selected(tasks.size(), false);
    std::deque<size_t> queue{start};
    selected[start] = true;
    while (!queue.empty()) {
        size_t i = queue.front();
        queue.pop_front();
        for (const std::string& dep : tasks[i].deps) {
            size_t d = g.index.at(dep);
            if (!selected[d]) {
                selected[d] = true;
                queue.push_back(d);
            }
        }
    }
    return selected;
}

} // namespace

bool topoSortTasks(const std::vector<BuildTask>& tasks, const std::string& selected,
                   std::vector<std::string>& order, std::string& error) {
    order.clear();
    Graph g;
    if (!buildGraph(tasks, g, error)) return false;
    std::vector<bool> chosen(tasks.size(), true);
    if (!selected.empty()) {
        auto it = g.index.find(selected);
        if (it == g.index.end()) return error = messages().get("cli_task_not_found", {selected}), false;
        chosen = selection(tasks, g, it->second);
    }
    std::deque<size_t> queue;
    size_t count = 0;
    for (size_t i = 0; i < tasks.size(); ++i) {
        count += chosen[i];
        if (chosen[i] && g.open[i] == 0) queue.push_back(i);
    }
    while (!queue.empty()) {
        size_t i = queue.front();
        queue.pop_front();
        order.push_back(tasks[i].name);
        for (size_t s : g.successors[i])
            if (chosen[s] && --g.open[s] == 0) queue.push_back(s);
    }
    if (order.size() < count) return error = messages().get("cli_cyclic_dependencies"), false;
    return true;
}

} // namespace zelk
