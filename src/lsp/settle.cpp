// Language server: the passes that bring every open document's diagnostics
// up to date. What a file shows depends on the texts and the disk alone:
// - a file that does not parse shows its syntax error;
// - else a file's own check runs the front end from it, each file it
//   reaches that does not compile given as a stand-in (standin.h); the
//   check's first error, when it lies in the file, is the file's own;
// - a check that compiles answers for every file it read as it is;
// - the files on an import cycle are checked each with the others of the
//   cycle as stand-ins, and the loader's refusal of the cycle, met from its
//   first file, lies at the import that closes it;
// - each import line of an open document is marked when it leads to a
//   file with errors.
// The checks are kept with the id of every text they were given (a path
// the loader asked for and found no file at included) and used again while
// those ids hold. An id changes with every event that can change what a
// check finds, and nothing else drops a check:
// - an open, an edit or a close of a buffer: each text the editor sends
//   gets an id of its own, and a closed buffer's file is the disk's again;
// - a change on the disk: each pass reads a file again when its stamp
//   differs from the one it was read with or a watched-file notification
//   forgot it, and its id is made from its content; a file made or
//   deleted changes its path's id;
// - a file standing in for one that does not compile, ceasing to, or
//   standing in with other declarations left out (the stand-in's trim is
//   part of the id).
// So the order in which a pass looks at the files (those that did not
// compile last time first) changes what it costs, never what it finds. Before all that, an edited document gets a
// first look, with what did not compile last time standing in unchecked;
// its list is published at once and corrected, if need be, when the pass
// ends.
#include <algorithm>

#include "support/compile_error.h"
#include "syntax/lexer.h"
#include "syntax/loader.h"
#include "syntax/parser.h"
#include "lsp/analyses.h"

namespace zelk {

namespace {

// Checks of one root within a pass: each finds a stand-in or leaves out
// one more declaration of one, so a root takes as many as it has files
// and declarations that fail; past this many it is left undecided.
constexpr int kMaxRounds = 256;

// Edited documents analysed and published before the others in one pass.
constexpr size_t kEditedFirst = 4;

std::string textIdOf(const std::string& id) { return id.substr(0, id.find('~')); }

bool sameError(const ErrorPlace& a, const ErrorPlace& b) {
    return a.line == b.line && a.column == b.column && a.message == b.message;
}

} // namespace

Settler::Settler(DiskTexts& disk, Publish publish)
    : disk_(disk), publish_(std::move(publish)), view_(std::make_shared<AnalysisView>()) {}

std::shared_ptr<const AnalysisView> Settler::view() const {
    std::lock_guard<std::mutex> hold(viewLock_);
    return view_;
}

void Settler::showView() {
    for (const auto& [file, state] : states_) decided_[file] = snap_->generation;
    auto v = std::make_shared<AnalysisView>();
    v->latest = latest_;
    v->imports = imports_;
    v->decided = decided_;
    {
        std::lock_guard<std::mutex> hold(viewLock_);
        view_ = std::move(v);
    }
    if (viewChanged) viewChanged();
}

// An open buffer as the snapshot holds it, else the disk as this pass
// first read it.
GivenText Settler::current(const std::string& file) {
    if (auto it = snap_->open.find(file); it != snap_->open.end())
        return {"b" + std::to_string(it->second.version), it->second.text};
    auto it = diskRead_.find(file);
    if (it == diskRead_.end()) it = diskRead_.emplace(file, disk_.read(file)).first;
    return it->second;
}

// A file gets a stand-in when it does not compile (or, in a cycle's own
// check, lies on the cycle); the stand-in never holds the imports that name
// no file, nor, for a file on a cycle, those into its cycle.
const StandInTrim* Settler::standInFor(const Ctx& c, const std::string& file) {
    if (file == c.root) return nullptr;
    auto node = graph_.nodes.find(file);
    if (node == graph_.nodes.end()) return nullptr;
    const int cycle = node->second.cycle;
    const bool peer = c.cut && cycle >= 0 && cycle == graph_.nodes.at(c.root).cycle;
    auto st = states_.find(file);
    const bool known = st != states_.end() && st->second != State::Ok;
    const bool believed = c.firstLook && st == states_.end() && (believedBroken(file) || lookedBroken_.count(file));
    if (!peer && !known && !believed) return nullptr;
    std::map<std::string, StandInTrim>& trims = trims_[c.trimKey()];
    auto it = trims.find(file);
    if (it == trims.end()) {
        StandInTrim t;
        t.imports.insert(node->second.unresolved.begin(), node->second.unresolved.end());
        if (cycle >= 0)
            for (const ImportEdge& e : node->second.imports)
                if (graph_.nodes.at(e.target).cycle == cycle) t.imports.insert(e.written);
        it = trims.emplace(file, std::move(t)).first;
    }
    return &it->second;
}

GivenText Settler::given(const Ctx& c, const std::string& file) {
    GivenText g = current(file);
    if (g.text)
        if (const StandInTrim* t = standInFor(c, file)) g.id += "~" + t->key();
    return g;
}

std::shared_ptr<const StandIn> Settler::standIn(const std::string& file) {
    const GivenText g = current(file);
    if (!g.text) return nullptr;
    auto it = standIns_.find(file);
    if (it == standIns_.end() || it->second.id != g.id)
        it = standIns_
                 .insert_or_assign(file, ByText<std::shared_ptr<const StandIn>>{
                                             g.id, std::make_shared<const StandIn>(file, *g.text)})
                 .first;
    return it->second.value;
}

const FileOutline* Settler::outline(const std::string& file) {
    const GivenText g = current(file);
    if (!g.text) return nullptr;
    auto it = outlines_.find(file);
    if (it == outlines_.end() || it->second.id != g.id)
        it = outlines_.insert_or_assign(file, ByText<FileOutline>{g.id, outlineOf(file, *g.text)}).first;
    return &it->second.value;
}

const ErrorPlace* Settler::syntaxError(const std::string& file) {
    const GivenText g = current(file);
    if (!g.text) return nullptr;
    auto it = syntax_.find(file);
    if (it == syntax_.end() || it->second.id != g.id) {
        std::optional<ErrorPlace> e;
        try {
            Parser(Lexer(*g.text, file).tokenize(), file).parseProgram();
        } catch (const CompileError& x) {
            e = parseErrorText(x.message);
        }
        it = syntax_.insert_or_assign(file, ByText<std::optional<ErrorPlace>>{g.id, std::move(e)}).first;
    }
    return it->second.value ? &*it->second.value : nullptr;
}

Check& Settler::check(const Ctx& c) {
    std::vector<Check>& kept = checks_[c.key()];
    for (Check& k : kept) {
        bool same = true;
        for (auto it = k.read.begin(); same && it != k.read.end(); ++it) same = given(c, it->first).id == it->second;
        if (same) {
            k.pass = passNo_;
            return k;
        }
    }
    if (stop_ && stop_()) throw Abandoned{};
    ++checksRun;
    Check fresh = runCheck(
        c.root, [&](const std::string& f) { return given(c, f); },
        [&](const std::string& f) -> std::unique_ptr<Program> {
            const StandInTrim* t = standInFor(c, f);
            if (!t) return nullptr;
            std::shared_ptr<const StandIn> s = standIn(f);
            return s ? s->program(*t) : nullptr;
        });
    fresh.pass = passNo_;
    kept.insert(kept.begin(), std::move(fresh));
    return kept.front();
}

// Every file the check read as it is compiles; its analysis answers for
// them, the root's own before any other of the pass.
void Settler::covered(const Check& c, const Ctx& ctx) {
    const std::shared_ptr<const LspAnalysis>& a = c.analysis;
    // A file on a cycle compiles only with others of the cycle standing in.
    for (const std::string& f : a->files)
        if (auto node = graph_.nodes.find(f); node == graph_.nodes.end() || node->second.cycle < 0)
            states_.try_emplace(f, State::Ok);
    if (ctx.cut) return; // the cycle's stand-ins make a program that answers for nothing
    for (const std::string& f : a->files) {
        uint64_t& when = latestPass_[f];
        if (f != ctx.root && when == passNo_) continue;
        when = passNo_;
        latest_[f] = a;
    }
    showView();
}

void Settler::addError(const std::string& file, ErrorPlace e) {
    std::vector<ErrorPlace>& list = errors_[file];
    for (const ErrorPlace& old : list)
        if (sameError(old, e)) return;
    e.file = file;
    list.push_back(std::move(e));
}

Settler::State Settler::status(const std::string& file) {
    if (auto it = states_.find(file); it != states_.end()) return it->second;
    auto node = graph_.nodes.find(file);
    if (node == graph_.nodes.end()) return State::Ok; // a standard module
    if (node->second.cycle >= 0) {
        cycle(node->second.cycle);
    } else if (const ErrorPlace* e = syntaxError(file)) {
        addError(file, *e);
        states_[file] = State::Broken;
    } else {
        if (!evaluating_.insert(file).second) return State::Blocked;
        const State s = evaluate(Ctx{file});
        evaluating_.erase(file);
        states_[file] = s;
    }
    showView();
    return states_.at(file);
}

// The rounds of one root's check: each failure in another file makes that
// file known (a stand-in from then on), or leaves out what fails of a
// stand-in, until the check compiles or fails in the root.
Settler::State Settler::evaluate(const Ctx& ctx) {
    const std::string& root = ctx.root;
    for (int round = 0; round < kMaxRounds; ++round) {
        const Check& c = check(ctx);
        if (c.analysis) {
            covered(c, ctx);
            return State::Ok;
        }
        ErrorPlace e = parseErrorText(c.error);
        // A loader error names no place: it belongs to the file whose import failed.
        const bool loaderError = e.file.empty();
        const std::string at = loaderError ? (c.importer.empty() ? root : c.importer) : canonicalPath(e.file);
        if (at == root) {
            addError(root, std::move(e));
            return State::Broken;
        }
        if (standInFor(ctx, at)) {
            if (loaderError || !trims_[ctx.trimKey()][at].lines.insert(e.line + 1).second) return State::Blocked;
            continue;
        }
        if (!graph_.nodes.count(at)) {
            addError(at, std::move(e));
            return State::Broken;
        }
        // A file that turns out not to compile is a stand-in from now on,
        // and what was left out of the others is taken back.
        if (status(at) != State::Ok || settleReach(root)) {
            trims_.erase(ctx.trimKey());
            continue;
        }
        // It fails in a file that compiles on its own: the root's doing.
        addError(at, std::move(e));
        return State::Broken;
    }
    return State::Blocked;
}

// Decides every file below `file`, imports first; true when one of them
// does not compile.
bool Settler::settleReach(const std::string& file) {
    const std::set<std::string> below = graph_.reach(file);
    bool any = false;
    for (auto it = graph_.order.rbegin(); it != graph_.order.rend(); ++it)
        if (*it != file && below.count(*it) && !states_.count(*it) && !evaluating_.count(*it))
            any = status(*it) != State::Ok || any;
    return any;
}

// An edited document's check with what did not compile last time as
// stand-ins, unchecked: a file it fails in besides the document is taken
// as broken, its error shown for now. What it finds is shown until the
// pass finds it for certain; a check that compiles answers at once.
void Settler::firstLook(const std::string& file) {
    const Ctx ctx{file, false, true};
    for (int round = 0; round < kMaxRounds; ++round) {
        const Check& c = check(ctx);
        if (c.analysis) {
            covered(c, ctx);
            break;
        }
        ErrorPlace e = parseErrorText(c.error);
        const bool loaderError = e.file.empty();
        const std::string at = loaderError ? (c.importer.empty() ? file : c.importer) : canonicalPath(e.file);
        e.file = at;
        if (at != file && standInFor(ctx, at)) {
            if (loaderError || !trims_[ctx.trimKey()][at].lines.insert(e.line + 1).second) break;
            continue;
        }
        lookedErrors_[at] = {std::move(e)};
        if (at == file || !lookedBroken_.insert(at).second) break;
    }
    // A request that waits for the document's first analysis goes on.
    decided_[file] = snap_->generation;
    showView();
}

void Settler::cycle(int index) {
    const std::vector<std::string> members = graph_.cycles[static_cast<size_t>(index)];
    for (const std::string& m : members)
        for (const ImportEdge& e : graph_.nodes.at(m).imports)
            if (graph_.nodes.at(e.target).cycle != index) status(e.target);
    // The loader refuses the cycle as met from its first file.
    {
        const Check& c = check(Ctx{members.front()});
        if (!c.analysis) {
            ErrorPlace e = parseErrorText(c.error);
            const std::string at =
                e.file.empty() ? (c.importer.empty() ? members.front() : c.importer) : canonicalPath(e.file);
            addError(at, std::move(e));
        }
    }
    for (const std::string& m : members) states_[m] = State::Broken;
    for (const std::string& m : members) {
        if (const ErrorPlace* e = syntaxError(m)) {
            addError(m, *e);
            continue;
        }
        evaluate(Ctx{m, true});
    }
}

bool Settler::believedBroken(const std::string& file) {
    auto it = broken_.find(file);
    return it != broken_.end() && it->second == current(file).id;
}

bool Settler::hasErrors(const std::string& file, bool firstLook) {
    if (errors_.count(file)) return true;
    if (!firstLook || states_.count(file)) return false;
    return lookedErrors_.count(file) || believedBroken(file);
}

const ImportEdge* Settler::brokenBelow(const std::string& from, bool firstLook) {
    std::set<std::string> seen{from};
    std::vector<std::string> work{from};
    while (!work.empty()) {
        const std::string file = std::move(work.back());
        work.pop_back();
        auto node = graph_.nodes.find(file);
        if (node == graph_.nodes.end()) continue;
        for (const ImportEdge& e : node->second.imports) {
            if (!seen.insert(e.target).second) continue;
            if (hasErrors(e.target, firstLook)) return &e;
            work.push_back(e.target);
        }
    }
    return nullptr;
}

// The lists of `files`: each file's errors, and on each import line of an
// open document the import that leads to a file with errors.
std::map<std::string, JsonValue> Settler::lists(const std::set<std::string>& files, bool firstLook) {
    std::map<std::string, std::vector<ErrorPlace>> errors;
    for (const std::string& file : files) {
        auto looked = lookedErrors_.find(file);
        if (auto it = errors_.find(file); it != errors_.end()) errors[file] = it->second;
        else if (firstLook && looked != lookedErrors_.end() && !states_.count(file)) errors[file] = looked->second;
        auto node = graph_.nodes.find(file);
        if (!snap_->open.count(file) || node == graph_.nodes.end()) continue;
        for (const ImportEdge& i : node->second.imports) {
            std::string why;
            if (hasErrors(i.target, firstLook)) {
                why = "module '" + i.written + "' has errors";
            } else if (const ImportEdge* below = brokenBelow(i.target, firstLook)) {
                why = "module '" + i.written + "' imports '" + below->written + "', which has errors";
            }
            if (!why.empty()) errors[file].push_back(ErrorPlace{file, std::max(i.line - 1, 0), -1, why});
        }
    }
    std::map<std::string, JsonValue> out;
    for (auto& [file, list] : errors) {
        std::stable_sort(list.begin(), list.end(),
                         [](const ErrorPlace& a, const ErrorPlace& b) { return a.line < b.line; });
        const GivenText text = current(file);
        JsonValue& json = out[file] = JsonValue::makeArray();
        for (const ErrorPlace& e : list) json.push(diagnosticOn(e, text.text ? *text.text : std::string()));
    }
    return out;
}

// Of `files`, sends each list that differs from the one last sent, an empty
// list for each whose list went, and the list of each document touched
// since it was last sent one; in the order of the files' paths, an open
// document under its own URI.
void Settler::publishChanges(const std::set<std::string>& files, bool firstLook) {
    const std::map<std::string, JsonValue> now = lists(files, firstLook);
    std::map<std::string, std::string> texts;
    std::set<std::string> due;
    for (const std::string& file : touched_)
        if (files.count(file) && snap_->open.count(file)) due.insert(file);
    for (const auto& [file, list] : now) {
        std::string& text = texts[file] = list.serialize();
        auto was = published_.find(file);
        if (was == published_.end() || was->second != text) due.insert(file);
    }
    for (const auto& [file, text] : published_)
        if (files.count(file) && !now.count(file)) due.insert(file);
    for (const std::string& file : due) {
        touched_.erase(file);
        auto list = now.find(file);
        if (list == now.end()) published_.erase(file);
        else published_[file] = texts[file];
        auto open = snap_->open.find(file);
        publish_(open == snap_->open.end() ? pathToUri(file) : open->second.uri,
                 list == now.end() ? JsonValue::makeArray() : list->second);
    }
}

// Checks that read a text no file has any more are never used again.
void Settler::dropStale() {
    for (auto it = checks_.begin(); it != checks_.end();) {
        std::erase_if(it->second, [&](const Check& c) {
            for (const auto& [file, id] : c.read)
                if (textIdOf(id) != current(file).id) return true;
            return false;
        });
        it = it->second.empty() ? checks_.erase(it) : std::next(it);
    }
}

// After a whole pass: what it did not use, and what no open document
// reaches any more, is forgotten.
void Settler::forgetUnused() {
    for (auto it = checks_.begin(); it != checks_.end();) {
        std::erase_if(it->second, [&](const Check& c) { return c.pass != passNo_; });
        it = it->second.empty() ? checks_.erase(it) : std::next(it);
    }
    auto unreached = [&](const auto& entry) { return !graph_.nodes.count(entry.first); };
    std::erase_if(outlines_, unreached);
    std::erase_if(syntax_, unreached);
    std::erase_if(standIns_, unreached);
    std::erase_if(latest_, unreached);
    std::erase_if(latestPass_, unreached);
    std::erase_if(decided_, unreached);
}

bool Settler::pass(const Snapshot& s, bool editedFirst, const std::function<bool()>& stop) {
    snap_ = &s;
    stop_ = stop;
    ++passNo_;
    diskRead_.clear();
    states_.clear();
    evaluating_.clear();
    errors_.clear();
    lookedBroken_.clear();
    lookedErrors_.clear();
    trims_.clear();
    for (const std::string& uri : s.closedUris) publish_(uri, JsonValue::makeArray());
    for (const std::string& file : s.closedFiles)
        if (!s.open.count(file)) {
            published_.erase(file);
            touched_.erase(file);
        }
    for (const std::string& file : s.edited) {
        touched_.insert(file);
        std::erase(priority_, file);
        priority_.push_back(file);
    }
    dropStale();
    std::vector<std::string> roots;
    for (const auto& [file, open] : s.open) roots.push_back(file);
    graph_ = importGraph(
        roots, [&](const std::string& f) { return outline(f); },
        [&](const std::string& p) -> std::optional<std::string> {
            auto it = s.open.find(canonicalPath(p));
            if (it == s.open.end()) return std::nullopt;
            return *it->second.text;
        });
    auto imports = std::make_shared<std::map<std::string, std::vector<std::string>>>();
    for (const auto& [file, node] : graph_.nodes)
        for (const ImportEdge& e : node.imports) (*imports)[file].push_back(e.target);
    for (const auto& [file, node] : graph_.nodes) imports->try_emplace(file);
    imports_ = std::move(imports);
    showView();
    bool finished = true;
    try {
        // What does not parse is known, and decided for the requests that
        // wait, before anything runs.
        for (const auto& [file, node] : graph_.nodes)
            if (node.cycle < 0)
                if (const ErrorPlace* e = syntaxError(file)) {
                    addError(file, *e);
                    states_[file] = State::Broken;
                }
        if (!states_.empty()) showView();
        if (editedFirst) {
            // Edited documents, each shown at a first look; a few at most:
            // a burst of opens is better served by the importers-first
            // order that follows.
            // None is abandoned for a newer snapshot: a first look is
            // one check, most often. The documents requests wait for come
            // first, then the last few edited, newest first.
            std::vector<std::string> edited(priority_.rbegin(), priority_.rend());
            if (edited.size() > kEditedFirst) edited.resize(kEditedFirst);
            for (const std::string& file : s.wanted)
                if (!decided_.count(file) || decided_.at(file) < s.generation) edited.insert(edited.begin(), file);
            const std::function<bool()> stop = std::move(stop_);
            stop_ = nullptr;
            for (const std::string& file : edited) {
                auto node = graph_.nodes.find(file);
                if (!s.open.count(file) || node == graph_.nodes.end()) continue;
                if (node->second.cycle >= 0) status(file);
                else if (!states_.count(file)) firstLook(file);
                std::set<std::string> shown{file};
                for (const std::string& f : graph_.reach(file))
                    if (hasErrors(f, true) || published_.count(f)) shown.insert(f);
                publishChanges(shown, true);
                std::erase(priority_, file);
            }
            stop_ = stop;
        }
        priority_.clear();
        for (auto it = graph_.order.rbegin(); it != graph_.order.rend(); ++it)
            if (broken_.count(*it)) status(*it);
        for (const std::string& file : graph_.order) status(file);
    } catch (const Abandoned&) {
        finished = false;
    }
    // What this pass found, for certain or at a first look, is what the
    // next one believes first.
    for (const auto& [file, errors] : lookedErrors_) broken_[file] = current(file).id;
    for (const auto& [file, state] : states_) {
        if (state == State::Ok) broken_.erase(file);
        else broken_[file] = current(file).id;
    }
    if (finished) {
        std::erase_if(broken_, [&](const auto& b) { return !states_.count(b.first); });
        forgetUnused();
        std::set<std::string> files(touched_);
        for (const auto& [file, node] : graph_.nodes) files.insert(file);
        for (const auto& [file, list] : errors_) files.insert(file);
        for (const auto& [file, text] : published_) files.insert(file);
        publishChanges(files);
        showView();
    }
    snap_ = nullptr;
    stop_ = nullptr;
    return finished;
}

} // namespace zelk
