// One project task on its own thread: its option words applied to a copy
// of the command line, then every source loaded, analysed and, when its
// program has "Main", compiled to an object in the task's directory. A
// source without "Main" only contributes its native libraries.
#include <sys/stat.h>

#include <map>
#include <memory>
#include <new>
#include <set>
#include <sstream>

#include "codegen/codegen.h"
#include "support/compile_error.h"
#include "driver/backend_choice.h"
#include "driver/compilation.h"
#include "driver/diagnostics.h"
#include "driver/process.h"
#include "driver/project.h"
#include "driver/toolchain.h"
#include "driver/whole_line.h"
#include "support/files.h"
#include "irgen/irgen.h"
#include "llvmapi/llvmapi.h"
#include "support/message_loader.h"

namespace zelk {

namespace {

// What one source of a task needs to become an object. The object is
// written under this run's own name and renamed to its place only after
// the link (placeObjects): a concurrent build of the project links its own
// objects, never this run's half-written or differently built ones.
struct SourceJob {
    const Options& opts; // the task's options
    const std::string& source;
    std::string object; // where the object stays
    std::string own;    // this run's own file of it
};

// The stem of a job's temporaries: its object's path without ".o", and ".tmp".
std::string scratchStem(const SourceJob& job) { return job.object.substr(0, job.object.size() - 2) + ".tmp"; }

// "-O" and a digit, the next word after "--backend" and "--target", and two
// flags; any other word is ignored.
void applyWord(Options& opts, const std::vector<std::string>& words, size_t& i) {
    const std::string& w = words[i];
    if (w.size() == 3 && w.starts_with("-O") && w[2] >= '0' && w[2] <= '3') opts.optLevel = w[2] - '0';
    else if (w == "--keep-asm") opts.keepAsm = true;
    else if (w == "--debug") opts.debug = true;
    else if ((w == "--backend" || w == "--target") && i + 1 < words.size())
        (w == "--backend" ? opts.backend : opts.target) = words[++i];
}

// gcc's level for assembling: 0, 1, or 2 for levels 2 and 3.
std::string assembleLevel(int32_t level) { return "-O" + std::to_string(level >= 2 ? 2 : level); }

// --keep-asm keeps the assembly as the object's name with ".tmp.s".
int viaX64(const SourceJob& job, Compilation& c, std::string& message) {
    const std::string kept = scratchStem(job) + ".s";
    const std::string assembly = createUniqueFile(scratchStem(job), ".s");
    try {
        if (assembly.empty() || !Codegen(*c.sem, job.source, job.opts.debug).generateToFile(assembly)) {
            if (!assembly.empty()) removeFile(assembly);
            message = messages().get("cli_cannot_write_file", {kept});
            return 1;
        }
    } catch (const UnsupportedConstruct& unsupported) {
        removeFile(assembly);
        message = refusal(unsupported);
        return 1;
    } catch (const InternalError& e) {
        removeFile(assembly);
        message = internalErrorText(e.what);
        return 1;
    }
    int status = run({findGcc(job.opts.gccPath), assembleLevel(job.opts.optLevel), "-c", gccOperand(assembly), "-o",
                      job.own});
    if (job.opts.keepAsm) moveIntoPlace(assembly, kept);
    else removeFile(assembly);
    if (status != 0) message = messages().get("cli_assemble_failed", {job.source});
    return status;
}

// "llvm" and "ir" both make an object through LLVM for the host; --target
// is refused as the single-file pipeline refuses it.
int viaLlvm(const SourceJob& job, Compilation& c, std::string& message) {
    if (!job.opts.target.empty()) {
        message = notAvailable("--target");
        return 1;
    }
    std::string text;
    try {
        Irgen irgen(*c.sem, job.source, job.opts.debug);
        irgen.clearCalleeFrames = Irgen::needsCalleeFrameClear(job.opts.optLevel, "");
        text = irgen.generate();
    } catch (const UnsupportedConstruct& unsupported) {
        message = refusal(unsupported);
        return 1;
    } catch (const InternalError& e) {
        message = internalErrorText(e.what);
        return 1;
    }
    std::string error;
    if (llvmEmitObjectFile(text, job.own, job.opts.optLevel, error, "")) return 0;
    message = "backend LLVM: " + error;
    return 1;
}

int buildObject(const SourceJob& job, Compilation& c, std::string& message) {
    Options chosen = job.opts;
    const Backend backend = chooseBackend(chosen);
    const SourceJob resolved{chosen, job.source, job.object, job.own};
    switch (backend) {
    case Backend::X64: return viaX64(resolved, c, message);
    case Backend::Llvm:
    case Backend::Ir: return viaLlvm(resolved, c, message);
    }
    return 1;
}

void addNativeLibs(BuildTask& task, const std::vector<std::string>& libs) {
    std::set<std::string> held(task.nativeLibs.begin(), task.nativeLibs.end());
    for (const std::string& lib : libs)
        if (held.insert(lib).second) task.nativeLibs.push_back(lib);
}

std::string withoutFinalLineFeed(std::string text) {
    while (text.ends_with('\n')) text.pop_back();
    return text;
}

// Loads and analyses one source; a CompileError becomes the task's error.
bool analyse(const std::string& source, bool debug, Compilation& c, std::string& error) {
    try {
        loadProgram(source, {}, c);
        analyseProgram(source, c, debug);
        return true;
    } catch (const CompileError& err) {
        error = withoutFinalLineFeed(formatCompileErrorFromFile(err, source));
        return false;
    }
}

int compileSource(BuildTask& task, const Options& opts, const std::string& dir, const std::string& source,
                  std::string& error) {
    if (fileSize(source) == 0 || !sourceReadable(source))
        return error = messages().get("cli_empty_or_unreadable_source", {source}), 1;
    // Unlike a single file's, a task's compilation is freed with its source:
    // the next source of the thread reuses the memory instead of faulting in
    // fresh pages, which halves a serial project build and its peak memory.
    auto owned = std::make_unique<Compilation>();
    Compilation& c = *owned;
    if (!analyse(source, opts.debug, c, error)) return 1;
    addNativeLibs(task, c.sem->nativeLibs);
    if (!hasEntryPoint(c.program)) return 0;
    SourceJob job{opts, source, objectPath(dir, source), ""};
    job.own = createUniqueFile(scratchStem(job), ".o");
    std::string message = messages().get("cli_cannot_write_file", {job.object});
    int status = job.own.empty() ? 1 : buildObject(job, c, message);
    if (status != 0) {
        if (!job.own.empty()) removeFile(job.own);
        error = "[" + task.name + "] " + source + ": " + message;
        writeWholeLine(stderr, error); // at once, before the task's own report
        return status;
    }
    task.objects.push_back(job.own);
    task.placed.push_back(job.object);
    return 0;
}

} // namespace

std::vector<std::string> placeObjects(std::vector<BuildTask>& tasks) {
    std::vector<std::string> unwritten;
    for (BuildTask& task : tasks)
        for (size_t i = 0; i < task.objects.size() && i < task.placed.size(); ++i)
            if (!moveIntoPlace(task.objects[i], task.placed[i])) unwritten.push_back(task.placed[i]);
    return unwritten;
}

std::string buildDir(const std::string& projectDir) { return projectDir + "/build"; }

std::string taskDir(const std::string& buildDirectory, const std::string& task) {
    return buildDirectory + "/" + task;
}

std::string objectPath(const std::string& taskDirectory, const std::string& source) {
    return taskDirectory + "/" + baseOf(source) + ".o";
}

std::string objectClash(const BuildTask& task, const std::string& buildDirectory) {
    std::map<std::string, const std::string*> firstSource;
    const std::string dir = taskDir(buildDirectory, task.name);
    for (const std::string& source : task.sources) {
        const std::string object = objectPath(dir, source);
        auto [it, fresh] = firstSource.emplace(object, &source);
        if (!fresh) return messages().get("cli_task_object_clash", {task.name, *it->second, source, object});
    }
    return "";
}

Options taskOptions(const Options& opts, const std::string& words) {
    Options copy = opts;
    std::istringstream in(words);
    std::vector<std::string> split;
    for (std::string w; in >> w;) split.push_back(w);
    for (size_t i = 0; i < split.size(); ++i) applyWord(copy, split, i);
    return copy;
}

int compileTask(BuildTask& task, const Options& opts, const std::string& buildDirectory, std::string& error) {
    error.clear();
    const Options mine = taskOptions(opts, task.opts);
    const std::string dir = taskDir(buildDirectory, task.name);
    ::mkdir(buildDirectory.c_str(), 0777); // an existing directory is fine, and
    ::mkdir(dir.c_str(), 0777);            // a failure shows when files are written
    task.objects.clear();
    task.placed.clear();
    for (const std::string& source : task.sources) {
        try {
            if (int status = compileSource(task, mine, dir, source, error); status != 0) return status;
        } catch (const std::bad_alloc&) {
            // The source's compilation is freed as the exception unwinds.
            error = messages().get("cli_out_of_memory", {source});
            return 1;
        }
    }
    return 0;
}

} // namespace zelk
