// The project builder: a `.zkproj` manifest read into tasks, each a list of
// sources with its own option words, dependencies and when-condition; the
// tasks' order, the up-to-date test, and the compilation of one task into
// object files. `runBuildProject` (modes.h) drives them.
#pragma once

#include <string>
#include <vector>

#include "driver/options.h"

namespace zelk {

struct BuildTask {
    std::string name;                    // member key of "tasks", or "main"
    std::vector<std::string> sources;    // resolved paths, in manifest order
    std::vector<std::string> deps;       // as written, repetitions kept
    std::string opts;                    // option words applied on top of the command line
    std::string when;                    // when-condition; "" means always
    std::vector<std::string> objects;    // filled by compileTask: this run's own files, linked as they are
    std::vector<std::string> placed;     // where each of them stays once the link is over
    bool isEntry = false;
    std::vector<std::string> nativeLibs; // filled by compileTask, each once
    std::string objDir;                  // "obj_dir": read, and without effect
};

// A manifest read and checked.
struct Project {
    std::string manifest;  // the path as written on the command line
    std::string dir;       // dirOf(manifest): sources, output and build/ are placed under it
    std::string output;    // the resolved executable path
    std::vector<BuildTask> tasks; // manifest order
};

// Reads and checks the manifest named by --project. False with the finished
// message (without "dedez: ") in `error` at the first problem.
bool readProject(const std::string& manifestPath, Project& project, std::string& error);

// Paths as the manifest's directory `dir` places them.
std::string resolveOutput(const std::string& dir, const std::string& output);
std::string resolveSource(const std::string& dir, const std::string& source);

// A task name is used as a directory name: one path component, not empty,
// "." or "..".
bool validTaskName(const std::string& name);

// Whether a task's when-condition holds for the command line.
bool evalCondition(const std::string& condition, const Options& opts);

// The tasks in build order, limited to `selected` and what it depends on
// when that is not empty. False with the finished message in `error`.
bool topoSortTasks(const std::vector<BuildTask>& tasks, const std::string& selected,
                   std::vector<std::string>& order, std::string& error);

// The build directory under the manifest's directory, and a task's own
// directory inside it.
std::string buildDir(const std::string& projectDir);
std::string taskDir(const std::string& buildDirectory, const std::string& task);
// Where a source of the task compiles to: the task's directory, the
// source's base name and ".o".
std::string objectPath(const std::string& taskDirectory, const std::string& source);

// The refusal of a task two of whose sources would build one object path,
// "" when every source has its own.
std::string objectClash(const BuildTask& task, const std::string& buildDirectory);

// Renames every task's objects to their places in the build directory,
// after the link or a failed build; the places it could not write.
std::vector<std::string> placeObjects(std::vector<BuildTask>& tasks);

// The command line's options with a task's option words applied.
Options taskOptions(const Options& opts, const std::string& words);

// Compiles every source of the task into `buildDirectory`/<task>, filling
// the task's objects and native libraries. Returns 0, or the status with
// the message in `error`.
int compileTask(BuildTask& task, const Options& opts, const std::string& buildDirectory, std::string& error);

} // namespace zelk
