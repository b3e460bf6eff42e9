// Reading a project manifest: the JSON document checked member by member
// into BuildTask records, its paths placed under the manifest's directory,
// and the entry task chosen. The first problem ends the reading.
#include <exception>

#include "driver/project.h"
#include "support/files.h"
#include "support/json.h"
#include "support/message_loader.h"

namespace zelk {

namespace {

std::string underDir(const std::string& dir, const std::string& name) { return dir + "/" + name; }

std::string dropDotSlash(const std::string& path) { return path.starts_with("./") ? path.substr(2) : path; }

// A member of another JSON type counts as absent.
std::string textMember(const JsonValue& object, const char* key) { return object[key].asString(); }

// The strings of an array member; other elements and empty strings are
// skipped, and a member that is no array gives none.
std::vector<std::string> textItems(const JsonValue& array) {
    std::vector<std::string> items;
    for (size_t i = 0; i < array.size(); ++i)
        if (const JsonValue& item = array.at(i); item.kind == JsonKind::String && !item.stringValue.empty())
            items.push_back(item.stringValue);
    return items;
}

bool nonEmptyArray(const JsonValue& v) { return v.kind == JsonKind::Array && v.size() > 0; }

std::vector<std::string> resolvedSources(const std::string& dir, const JsonValue& sources) {
    std::vector<std::string> paths;
    for (const std::string& s : textItems(sources)) paths.push_back(resolveSource(dir, s));
    return paths;
}

bool readTask(const std::string& dir, const JsonValue::Member& member, const std::string& entryTask,
              BuildTask& task, std::string& error) {
    const MessageLoader& m = messages();
    const auto& [name, value] = member;
    if (!validTaskName(name)) return error = m.get("cli_task_bad_name", {name}), false;
    if (value.kind != JsonKind::Object) return error = m.get("cli_task_must_be_object", {name}), false;
    task.name = name;
    task.opts = textMember(value, "opts");
    task.when = textMember(value, "when");
    task.objDir = textMember(value, "obj_dir");
    task.isEntry = name == entryTask;
    if (!nonEmptyArray(value["sources"])) return error = m.get("cli_task_sources_non_empty", {name}), false;
    task.sources = resolvedSources(dir, value["sources"]);
    task.deps = textItems(value["deps"]);
    return true;
}

// The project as one task "main" when "tasks" is not used.
bool readShortForm(const JsonValue& root, Project& project, std::string& error) {
    if (!nonEmptyArray(root["sources"])) return error = messages().get("cli_project_sources_non_empty"), false;
    BuildTask task;
    task.name = "main";
    task.sources = resolvedSources(project.dir, root["sources"]);
    task.opts = textMember(root, "opts");
    task.isEntry = true;
    project.tasks.push_back(std::move(task));
    return true;
}

// "entry_task" when given; else the last task named like the output's
// base name; else the last task.
void chooseEntryTask(const std::string& entryTask, Project& project) {
    std::string chosen = entryTask;
    if (chosen.empty()) {
        for (const BuildTask& t : project.tasks)
            if (t.name == baseOf(project.output)) chosen = t.name;
        if (chosen.empty()) chosen = project.tasks.back().name;
    }
    for (BuildTask& t : project.tasks)
        if (t.name == chosen) t.isEntry = true;
}

bool readTasks(const JsonValue& root, Project& project, std::string& error) {
    const JsonValue& tasks = root["tasks"];
    if (tasks.memberCount() == 0) return readShortForm(root, project, error);
    const std::string entryTask = textMember(root, "entry_task");
    for (const JsonValue::Member& member : tasks.members) {
        BuildTask task;
        if (!readTask(project.dir, member, entryTask, task, error)) return false;
        project.tasks.push_back(std::move(task));
    }
    chooseEntryTask(entryTask, project);
    return true;
}

bool parseManifest(const std::string& text, JsonValue& root, std::string& error) {
    try {
        root = parseJson(text);
        return true;
    } catch (const std::exception& e) {
        error = messages().get("cli_project_invalid_json", {e.what()});
        return false;
    }
}

} // namespace

std::string resolveOutput(const std::string& dir, const std::string& output) {
    // An empty name would make the output the directory itself.
    if (output.empty()) return underDir(dir, "a");
    if (output.starts_with("./")) return underDir(dir, output.substr(2));
    return output.find('/') == std::string::npos ? underDir(dir, output) : output;
}

std::string resolveSource(const std::string& dir, const std::string& source) {
    return source.starts_with("/") ? source : underDir(dir, dropDotSlash(source));
}

bool validTaskName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool readProject(const std::string& manifestPath, Project& project, std::string& error) {
    const MessageLoader& m = messages();
    const std::string text = readFile(manifestPath);
    if (text.empty()) return error = m.get("cli_cannot_read_project", {manifestPath}), false;
    JsonValue root;
    if (!parseManifest(text, root, error)) return false;
    if (root.kind != JsonKind::Object) return error = m.get("cli_project_must_be_object"), false;
    project.manifest = manifestPath;
    project.dir = dirOf(manifestPath);
    project.output = resolveOutput(project.dir, textMember(root, "output"));
    if (!readTasks(root, project, error)) return false;
    if (project.tasks.empty()) return error = m.get("cli_project_no_tasks"), false;
    return true;
}

} // namespace zelk
