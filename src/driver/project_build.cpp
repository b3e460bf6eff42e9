// `dedez --project`: the manifest read and ordered, the up-to-date answer
// from modification times alone, the tasks built on parallel threads, and
// every object linked with the runtime into one executable.
#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "driver/backend_choice.h"
#include "driver/modes.h"
#include "driver/project.h"
#include "driver/project_schedule.h"
#include "driver/toolchain.h"
#include "driver/whole_line.h"
#include "support/files.h"
#include "support/message_loader.h"

namespace zelk {

namespace {

int fail(const std::string& text) {
    writeWholeLine(stderr, "dedez: " + text);
    return 1;
}

size_t jobCount(const Options& opts) {
    if (opts.jobs > 0) return static_cast<size_t>(opts.jobs);
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware;
}

// The tasks of the build order, in that order.
std::vector<const BuildTask*> tasksInOrder(const Project& project, const std::vector<std::string>& order) {
    std::map<std::string, const BuildTask*> byName;
    for (const BuildTask& task : project.tasks) byName[task.name] = &task;
    std::vector<const BuildTask*> tasks;
    for (const std::string& name : order) tasks.push_back(byName.at(name));
    return tasks;
}

// Only tasks in the build whose condition holds compile anything.
std::string firstObjectClash(const Project& project, const std::vector<std::string>& order,
                             const Options& opts) {
    for (const BuildTask* task : tasksInOrder(project, order)) {
        if (!evalCondition(task->when, opts)) continue;
        if (std::string clash = objectClash(*task, buildDir(project.dir)); !clash.empty()) return clash;
    }
    return "";
}

// A back-end name of the command line or of a task's option words that
// selects none: the refusal, naming the task, or "".
std::string firstUnknownBackend(const Project& project, const std::vector<std::string>& order,
                                const Options& opts) {
    if (std::string refusal = unknownBackend(opts.backend); !refusal.empty()) return refusal;
    for (const BuildTask* task : tasksInOrder(project, order))
        if (std::string refusal = unknownBackend(taskOptions(opts, task->opts).backend); !refusal.empty())
            return messages().get("cli_task_error", {task->name, refusal});
    return "";
}

// The link must not write over the manifest or a source: the complaint,
// or "" when the output is none of them.
std::string outputOverwritesInput(const Project& project) {
    auto complaint = [&](const std::string& input) {
        return messages().get("cli_project_output_is_source", {project.output, input});
    };
    if (sameFile(project.output, project.manifest)) return complaint(project.manifest);
    for (const BuildTask& task : project.tasks)
        for (const std::string& source : task.sources)
            if (sameFile(project.output, source)) return complaint(source);
    return "";
}

// The time of the newest input: the manifest and every source of every task
// whose condition holds, selected or not. False with the message when a
// source is missing.
bool newestInput(const Project& project, const Options& opts, int64_t& newest, std::string& error) {
    newest = fileMtime(project.manifest);
    for (const BuildTask& task : project.tasks) {
        if (!evalCondition(task.when, opts)) continue;
        for (const std::string& source : task.sources) {
            const int64_t time = fileExists(source) ? fileMtime(source) : -1;
            if (time < 0) return error = messages().get("cli_project_source_not_found", {source}), false;
            newest = std::max(newest, time);
        }
    }
    return true;
}

bool upToDate(const Project& project, int64_t newest) {
    const int64_t built = fileExists(project.output) ? fileMtime(project.output) : -1;
    return built >= 0 && built > newest;
}

int reportUpToDate(const Project& project, const Options& opts) {
    const MessageLoader& m = messages();
    const std::string text = opts.task.empty() ? m.get("cli_project_up_to_date", {project.manifest, project.output})
                                               : m.get("cli_task_up_to_date", {opts.task});
    writeWholeLine(stdout, "dedez: " + text);
    return 0;
}

int linkProject(const Project& project, const std::vector<std::string>& order, const Options& opts, size_t jobs) {
    LinkJob job;
    std::string entry;
    std::set<std::string> seenLibs;
    for (const BuildTask* task : tasksInOrder(project, order)) {
        job.objects.insert(job.objects.end(), task->objects.begin(), task->objects.end());
        for (const std::string& lib : task->nativeLibs)
            if (seenLibs.insert(lib).second) job.nativeLibs.push_back(lib);
        if (task->isEntry) entry = task->name;
    }
    if (job.objects.empty()) return fail(messages().get("cli_project_no_objects_generated"));
    if (entry.empty()) entry = order.back();
    job.executable = project.output;
    job.gcc = findGcc(opts.gccPath);
    job.runtimeSource = findRuntime();
    std::string error;
    if (int status = linkObjects(job, error); status != 0) {
        fail(messages().get("cli_project_link_error", {entry, project.output, error}));
        return status;
    }
    writeWholeLine(stdout, "dedez: " + messages().get("cli_project_built",
                                                      {project.manifest, project.output,
                                                       std::to_string(job.objects.size()),
                                                       std::to_string(order.size()), std::to_string(jobs)}));
    return 0;
}

} // namespace

int runBuildProject(const Options& opts) {
    Project project;
    std::vector<std::string> order;
    std::string error;
    if (!readProject(opts.project, project, error)) return fail(error);
    if (!topoSortTasks(project.tasks, opts.task, order, error)) return fail(error);
    if (std::string refusal = firstUnknownBackend(project, order, opts); !refusal.empty()) return fail(refusal);
    if (std::string clash = firstObjectClash(project, order, opts); !clash.empty()) return fail(clash);
    if (std::string problem = outputOverwritesInput(project); !problem.empty()) return fail(problem);
    int64_t newest = 0;
    if (!newestInput(project, opts, newest, error)) return fail(error);
    if (!opts.incremental && upToDate(project, newest)) return reportUpToDate(project, opts);
    const size_t jobs = jobCount(opts);
    TaskScheduler scheduler(project.tasks, order, opts, buildDir(project.dir), jobs);
    int status = scheduler.run() ? linkProject(project, order, opts, jobs) : 1;
    for (const std::string& object : placeObjects(project.tasks))
        status = fail(messages().get("cli_cannot_write_file", {object}));
    return status;
}

} // namespace zelk
