// Language server: the analyses of the open documents, made off the
// thread that answers the editor. A pass takes the editor's texts as they
// stood at one moment (a snapshot) and the disk as it reads then, runs the
// front end from the roots that need it, and leaves each file's
// diagnostics and the analyses the requests read (the view).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "semantic/semantic.h"
#include "support/json.h"
#include "lsp/standin.h"
#include "lsp/text.h"

namespace zelk {

using SharedText = std::shared_ptr<const std::string>;

// One good analysis of the front end: the tree, the analyser over it, the
// files it read as they are (not those it was given a stand-in for) and
// their texts. The analyser ends before the program it points into.
struct LspAnalysis {
    std::unique_ptr<Program> program;
    std::unique_ptr<Semantic> semantic;
    std::string root;                 // canonical path
    std::vector<std::string> files;   // canonical paths, in load order
    std::vector<std::string> loaded;  // every file, as the loader named it
    std::map<std::string, SharedText> texts; // by canonical path

    bool holds(const std::string& file) const;
    // The text of `file` as analysed; null when the analysis read none.
    const std::string* textOf(const std::string& file) const;
};

// A text the front end is given for a file, with an id that tells it from
// every other text given for that file; no text: there is no such file.
struct GivenText {
    std::string id;
    SharedText text;
};

// The files on the disk as the analyses read them: each text with an id
// made from its content, read again when the file's stamp (inode, size,
// modification and change times) differs from the one it was read with, or
// once it is forgotten (the editor said it changed). Shared by threads.
class DiskTexts {
public:
    GivenText read(const std::string& file);
    void forget(const std::string& file);

private:
    struct Entry {
        std::string stamp;
        GivenText given;
    };
    std::mutex lock_;
    std::map<std::string, Entry> files_;
};

// An open buffer as a pass sees it.
struct OpenText {
    std::string uri;
    SharedText text;
    uint64_t version = 0;
};

// The editor's side of a pass: every open buffer by canonical path, and
// what happened since the snapshot before.
struct Snapshot {
    uint64_t generation = 0;
    std::map<std::string, OpenText> open;
    std::vector<std::string> edited;     // opened or changed, in order
    std::vector<std::string> wanted;     // waited for by a request
    std::vector<std::string> closedUris; // each gets an empty list
    std::set<std::string> closedFiles;
};

// What requests read: for each file the newest analysis that compiled with
// the file's text as it was then, and the imports each file's text writes.
struct AnalysisView {
    std::map<std::string, std::shared_ptr<const LspAnalysis>> latest;
    std::shared_ptr<const std::map<std::string, std::vector<std::string>>> imports;
    // The generation of the last snapshot in which each file was decided
    // (found to compile or not).
    std::map<std::string, uint64_t> decided;

    uint64_t decidedAt(const std::string& file) const;

    const LspAnalysis* latestOf(const std::string& file) const;
    // `file` and every file it reaches; empty when the view does not know it.
    std::set<std::string> reach(const std::string& file) const;
};

// One run of the front end from a root: the id of the text given for each
// file the loader asked for, and the analysis or the first error.
struct Check {
    std::map<std::string, std::string> read; // canonical path -> id given
    std::shared_ptr<const LspAnalysis> analysis; // when it compiled
    std::string error;                           // else the CompileError text
    std::string importer; // canonical: the file whose import the loader could not follow
    uint64_t pass = 0;    // the last pass that used it
};

// Loader and analyser (no HIR) from `path`: `given` says what each file's
// text is, `standIn` gives the program of a file that stands in for one that
// does not compile (null: the text is parsed). A CompileError comes back as
// the error; any other exception leaves at once.
Check runCheck(const std::string& path, const std::function<GivenText(const std::string&)>& given,
               const std::function<std::unique_ptr<Program>(const std::string&)>& standIn);

// The imports one text writes, read before any analysis and not yet
// resolved: each import's line (from 1) and what it names.
struct FileOutline {
    struct Import {
        int32_t line = 0;
        std::string module;
        std::string path;
        bool isPath = false;
    };
    std::vector<Import> imports;
};
FileOutline outlineOf(const std::string& path, const std::string& text);

// An import a file's text writes, resolved: its line (from 1), the name as
// written, and the canonical path of the file it names.
struct ImportEdge {
    int32_t line = 0;
    std::string written;
    std::string target;
};

// Every file the open documents reach through the imports their texts
// write, resolved as the loader resolves them from the importer's own
// directory. `order` holds every file, a file before those it reaches
// (the members of an import cycle in path order); `cycles` the files that
// lie on an import cycle, one sorted list per strongly connected set.
struct ImportGraph {
    struct Node {
        std::vector<ImportEdge> imports;
        std::vector<std::string> unresolved; // as written: imports that name no file
        int cycle = -1;                      // index into cycles
    };
    std::map<std::string, Node> nodes;
    std::vector<std::string> order;
    std::vector<std::vector<std::string>> cycles;

    // `file` and every file it reaches.
    std::set<std::string> reach(const std::string& file) const;
};

// `outline(file)` gives the outline of a file's text (none for a file that
// does not exist); `buffers` answers for the open buffers when an import is
// resolved.
ImportGraph importGraph(const std::vector<std::string>& roots,
                        const std::function<const FileOutline*(const std::string&)>& outline,
                        const std::function<std::optional<std::string>(const std::string&)>& buffers);

// The state of the analyses across passes, kept by one thread at a time.
class Settler {
public:
    // Sends one diagnostics list for a URI.
    using Publish = std::function<void(const std::string& uri, const JsonValue& list)>;

    Settler(DiskTexts& disk, Publish publish);

    // Brings every open document's diagnostics up to date with the snapshot
    // and publishes each list that changed: with `editedFirst`, the edited
    // documents are analysed and published before the others. `stop` is
    // asked before each run of the front end; when it says so the pass ends
    // at once and false comes back (its finished work stays for the next).
    bool pass(const Snapshot& s, bool editedFirst, const std::function<bool()>& stop);

    std::shared_ptr<const AnalysisView> view() const;
    // Called on the pass's thread each time the view changes.
    std::function<void()> viewChanged;
    // Runs of the front end, for tests and figures.
    std::atomic<uint64_t> checksRun{0};

private:
    enum class State { Ok, Broken, Blocked };
    struct Abandoned {};
    // A check's setting: its root; for a file on an import cycle its own
    // check, where every other file of the cycle is a stand-in; for an
    // edited document's first look, the files that did not compile last
    // time taken as stand-ins without checking them again.
    struct Ctx {
        std::string root;
        bool cut = false;
        bool firstLook = false;
        std::string key() const { return cut ? root + "\n" : root; }
        std::string trimKey() const { return firstLook ? key() + "?" : key(); }
    };

    GivenText current(const std::string& file);
    const StandInTrim* standInFor(const Ctx& c, const std::string& file);
    GivenText given(const Ctx& c, const std::string& file);
    Check& check(const Ctx& c);
    void covered(const Check& c, const Ctx& ctx);
    State status(const std::string& file);
    State evaluate(const Ctx& c);
    void firstLook(const std::string& file);
    bool hasErrors(const std::string& file, bool firstLook);
    void cycle(int index);
    bool settleReach(const std::string& file);
    void addError(const std::string& file, ErrorPlace e);
    const ErrorPlace* syntaxError(const std::string& file);
    const FileOutline* outline(const std::string& file);
    std::shared_ptr<const StandIn> standIn(const std::string& file);
    const ImportEdge* brokenBelow(const std::string& from, bool firstLook);
    std::map<std::string, JsonValue> lists(const std::set<std::string>& files, bool firstLook);
    void publishChanges(const std::set<std::string>& files, bool firstLook = false);
    void dropStale();
    void forgetUnused();
    void showView();

    DiskTexts& disk_;
    Publish publish_;

    // Of the pass under way.
    const Snapshot* snap_ = nullptr;
    std::function<bool()> stop_;
    uint64_t passNo_ = 0;
    std::map<std::string, GivenText> diskRead_;
    ImportGraph graph_;
    std::map<std::string, State> states_;
    std::set<std::string> evaluating_;
    std::map<std::string, std::vector<ErrorPlace>> errors_; // by the file each lies in
    // What the first looks found, until the pass finds it for certain.
    std::set<std::string> lookedBroken_;
    std::map<std::string, std::vector<ErrorPlace>> lookedErrors_;
    std::map<std::string, std::map<std::string, StandInTrim>> trims_; // by check, then stand-in

    // Across passes.
    std::map<std::string, std::vector<Check>> checks_; // by check key, newest first
    template <class T>
    struct ByText {
        std::string id;
        T value;
    };
    std::map<std::string, ByText<FileOutline>> outlines_;
    std::map<std::string, ByText<std::optional<ErrorPlace>>> syntax_;
    std::map<std::string, ByText<std::shared_ptr<const StandIn>>> standIns_;
    // The files found not to compile, with the id of the text found so:
    // looked at first, and believed while their text stays.
    std::map<std::string, std::string> broken_;
    bool believedBroken(const std::string& file);
    std::vector<std::string> priority_; // edited and not yet published
    std::set<std::string> touched_;     // documents that get a list whatever it holds
    std::map<std::string, std::string> published_; // serialised, non-empty lists by file
    std::map<std::string, std::shared_ptr<const LspAnalysis>> latest_;
    std::map<std::string, uint64_t> latestPass_;
    std::shared_ptr<const std::map<std::string, std::vector<std::string>>> imports_;
    std::map<std::string, uint64_t> decided_;
    mutable std::mutex viewLock_;
    std::shared_ptr<const AnalysisView> view_;
};

// A file's error as a protocol diagnostic on `text`, the file's text.
JsonValue diagnosticOn(const ErrorPlace& e, std::string_view text);

} // namespace zelk
