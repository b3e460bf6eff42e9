// SSA construction for the `--ssa` dump: takes a MirProgram and gives a
// copy in which every definition has its own version and joins carry phi
// instructions. Dominators come from the iterative two-finger method over
// block indices; the renaming walks the dominator tree with an explicit
// stack, so a long chain of blocks cannot exhaust the call stack.
#include <map>
#include <set>
#include <unordered_map>

#include "mir/mir.h"

namespace zelk {

void SsaBuilder::buildCFG(const MirFunction& f) {
    blockCount = int32_t(f.blocks.size());
    std::unordered_map<std::string, int32_t> index;
    for (int32_t i = 0; i < blockCount; ++i) index[f.blocks[i].label] = i; // later wins
    preds.assign(blockCount, {});
    succs.assign(blockCount, {});
    auto edge = [&](int32_t from, const std::string& label) {
        auto it = index.find(label);
        if (it == index.end()) return;
        succs[from].push_back(it->second);
        preds[it->second].push_back(from);
    };
    for (int32_t i = 0; i < blockCount; ++i) {
        const std::vector<MirInst>& insts = f.blocks[i].insts;
        if (insts.empty()) continue;
        const MirInst& last = insts.back();
        if (last.op == MirOp::Br) {
            edge(i, last.a);
        } else if (last.op == MirOp::CondBr) {
            edge(i, last.a);
            edge(i, last.b);
        }
    }
}

namespace {

// Walks both fingers up the dominator tree to where they meet. Block order
// puts every dominator before the blocks it dominates; the step bound keeps
// a function built otherwise from looping.
int32_t intersect(const std::vector<int32_t>& idom, int32_t f1, int32_t f2) {
    size_t steps = 2 * idom.size() + 2;
    while (f1 != f2) {
        while (f1 > f2) {
            f1 = idom[f1];
            if (f1 < 0 || --steps == 0) return 0;
        }
        while (f2 > f1) {
            f2 = idom[f2];
            if (f2 < 0 || --steps == 0) return 0;
        }
    }
    return f1;
}

} // namespace

namespace {

// The two-finger iteration over block indices, for functions whose block
// order does not reach every block along rising indices.
void iterativeDominators(const std::vector<std::vector<int32_t>>& preds, std::vector<int32_t>& idom) {
    const int32_t n = int32_t(idom.size());
    // Converges within a few passes for the block order of the lowering; the
    // bound only guards hand-made functions.
    for (int32_t pass = 0, limit = n + 2; n >= 2 && pass < limit; ++pass) {
        bool changed = false;
        for (int32_t i = 1; i < n; ++i) {
            int32_t cand = -1;
            for (int32_t p : preds[i]) {
                if (idom[p] == -1 || p == i) continue;
                cand = cand == -1 ? p : intersect(idom, p, cand);
            }
            if (cand != -1 && cand != idom[i]) {
                idom[i] = cand;
                changed = true;
            }
        }
        if (!changed) break;
    }
}

// Blocks reachable from the entry along any path, and whether each of them
// is also reached along a path of rising indices. When both agree, every
// immediate dominator precedes its block and the iteration above finds the
// true dominator tree, which Lengauer-Tarjan below gives in near-linear
// time however many predecessors a join has.
bool reachedInOrder(const SsaBuilder& cfg) {
    const int32_t n = cfg.blockCount;
    std::vector<char> seen(n, 0), rising(n, 0);
    std::vector<int32_t> stack{0};
    seen[0] = 1;
    while (!stack.empty()) {
        int32_t b = stack.back();
        stack.pop_back();
        for (int32_t s : cfg.succs[b])
            if (!seen[s]) seen[s] = 1, stack.push_back(s);
    }
    rising[0] = 1;
    for (int32_t i = 1; i < n; ++i)
        for (int32_t p : cfg.preds[i])
            if (p < i && rising[p]) rising[i] = 1;
    for (int32_t i = 0; i < n; ++i)
        if (seen[i] != rising[i]) return false;
    return true;
}

// Lengauer-Tarjan with path compression over a depth-first numbering from
// the entry; unreachable blocks keep -1.
void fastDominators(const SsaBuilder& cfg, std::vector<int32_t>& idom) {
    const int32_t n = cfg.blockCount;
    std::vector<int32_t> num(n, -1), vertex, parent;
    struct Visit { int32_t block; size_t next; };
    std::vector<Visit> dfs{{0, 0}};
    num[0] = 0;
    vertex.push_back(0);
    parent.push_back(-1);
    while (!dfs.empty()) {
        Visit& top = dfs.back();
        const std::vector<int32_t>& out = cfg.succs[top.block];
        if (top.next == out.size()) {
            dfs.pop_back();
            continue;
        }
        int32_t s = out[top.next++];
        if (num[s] != -1) continue;
        num[s] = int32_t(vertex.size());
        parent.push_back(num[top.block]);
        vertex.push_back(s);
        dfs.push_back({s, 0});
    }
    const int32_t count = int32_t(vertex.size());
    std::vector<int32_t> semi(count), label(count), ancestor(count, -1), dom(count, 0), path;
    std::vector<std::vector<int32_t>> bucket(count);
    for (int32_t i = 0; i < count; ++i) semi[i] = label[i] = i;
    auto eval = [&](int32_t v) {
        if (ancestor[v] == -1) return v;
        for (int32_t x = v; ancestor[ancestor[x]] != -1; x = ancestor[x]) path.push_back(x);
        while (!path.empty()) {
            int32_t x = path.back(), a = ancestor[x];
            path.pop_back();
            if (semi[label[a]] < semi[label[x]]) label[x] = label[a];
            ancestor[x] = ancestor[a];
        }
        return label[v];
    };
    for (int32_t w = count - 1; w >= 1; --w) {
        for (int32_t p : cfg.preds[vertex[w]]) {
            if (num[p] == -1) continue;
            int32_t u = eval(num[p]);
            if (semi[u] < semi[w]) semi[w] = semi[u];
        }
        bucket[semi[w]].push_back(w);
        ancestor[w] = parent[w];
        for (int32_t v : bucket[parent[w]]) {
            int32_t u = eval(v);
            dom[v] = semi[u] < semi[v] ? u : parent[w];
        }
        bucket[parent[w]].clear();
    }
    for (int32_t w = 1; w < count; ++w)
        if (dom[w] != semi[w]) dom[w] = dom[dom[w]];
    for (int32_t w = 1; w < count; ++w) idom[vertex[w]] = vertex[dom[w]];
}

} // namespace

void SsaBuilder::dominators() {
    idom.assign(blockCount, -1);
    domChildren.assign(blockCount, {});
    if (blockCount == 0) return;
    idom[0] = 0;
    if (reachedInOrder(*this))
        fastDominators(*this, idom);
    else
        iterativeDominators(preds, idom);
    for (int32_t i = 1; i < blockCount; ++i)
        if (idom[i] >= 0 && idom[i] != i) domChildren[idom[i]].push_back(i);
}

void SsaBuilder::frontiers() {
    frontier.assign(blockCount, {});
    // When every dominator precedes its block the tree has no cycle, and a
    // walk that meets a block already holding b joins a path an earlier
    // walk for b finished: it stops there, so a join of many predecessors
    // under a deep tree costs the tree's size, not its square.
    bool ordered = true;
    for (int32_t i = 1; i < blockCount; ++i) ordered = ordered && idom[i] < i;
    for (int32_t b = 0; b < blockCount; ++b) {
        if (preds[b].size() < 2) continue;
        for (int32_t p : preds[b]) {
            // Bounded like intersect: each step moves one level up the tree.
            for (int32_t r = p, steps = blockCount + 1; r >= 0 && r != idom[b] && steps > 0; --steps) {
                std::vector<int32_t>& fr = frontier[r];
                // Entries go in by rising b, so a present b is the last one.
                if (fr.empty() || fr.back() != b) {
                    fr.push_back(b);
                } else if (ordered) {
                    break;
                }
                if (r == 0) break;
                r = idom[r];
            }
        }
    }
}

namespace {

bool isPhi(const MirInst& in) { return in.op == MirOp::Phi; }

// Definition sites: a store defines its bare variable, any other value
// instruction its "%" destination.
std::map<std::string, std::set<int32_t>> definitionSites(const MirFunction& f) {
    std::map<std::string, std::set<int32_t>> sites;
    for (int32_t i = 0; i < int32_t(f.blocks.size()); ++i) {
        for (const MirInst& in : f.blocks[i].insts) {
            if (in.op == MirOp::Store) {
                sites[in.a].insert(i);
            } else if (int32_t(in.op) <= int32_t(MirOp::Call) && in.dst.size() > 1 && in.dst[0] == '%') {
                sites[in.dst].insert(i);
            }
        }
    }
    return sites;
}

void placePhis(MirFunction& f, const SsaBuilder& cfg) {
    for (auto& [v, blocks] : definitionSites(f)) {
        if (blocks.size() < 2) continue;
        std::set<int32_t> work = blocks;
        std::set<int32_t> placed;
        while (!work.empty()) {
            int32_t b = *work.begin();
            work.erase(work.begin());
            for (int32_t d : cfg.frontier[b]) {
                if (!placed.insert(d).second) continue;
                MirInst phi;
                phi.op = MirOp::Phi;
                phi.dst = v;
                phi.b = v;
                phi.text = "\xCF\x86";
                std::vector<MirInst>& insts = f.blocks[d].insts;
                insts.insert(insts.begin(), std::move(phi));
                if (blocks.insert(d).second) work.insert(d);
            }
        }
    }
}

struct Renamer {
    std::unordered_map<std::string, int32_t> versionCounter;
    std::unordered_map<std::string, std::vector<std::string>> versionStack;
    std::vector<std::string>* defined = nullptr; // names the current block defined

    std::string use(const std::string& s) {
        if (s.size() <= 1 || s[0] != '%') return s;
        std::string name = s.substr(1);
        auto it = versionStack.find(name);
        if (it == versionStack.end() || it->second.empty()) return "%" + name + ".0";
        return "%" + it->second.back();
    }

    std::string def(const std::string& s) {
        if (s.empty() || s[0] != '%') return s;
        std::string name = s.substr(1);
        std::string version = name + "." + std::to_string(versionCounter[name]++);
        versionStack[name].push_back(version);
        defined->push_back(name);
        return "%" + version;
    }

    void renameInst(MirInst& in) {
        switch (in.op) {
        case MirOp::Const:
        case MirOp::FloatConst:
        case MirOp::StringConst:
            in.dst = def(in.dst);
            return;
        case MirOp::Copy:
        case MirOp::Unary:
            in.a = use(in.a);
            in.dst = def(in.dst);
            return;
        case MirOp::Binary:
        case MirOp::Compare:
            in.a = use(in.a);
            in.b = use(in.b);
            in.dst = def(in.dst);
            return;
        case MirOp::Call:
            for (std::string& a : in.args) a = use(a);
            if (in.dst.size() > 1 && in.dst[0] == '%') in.dst = def(in.dst);
            return;
        case MirOp::Store:
            in.dst = use(in.dst);
            in.a = def("%" + in.a).substr(1);
            return;
        case MirOp::Ret:
            if (!in.dst.empty()) in.dst = use(in.dst);
            return;
        case MirOp::CondBr: in.dst = use(in.dst); return;
        case MirOp::Br:
        case MirOp::Phi: // a phi after the leading run stays as it is
        case MirOp::Opaque:
            return;
        }
    }

    // Versions for the block's own instructions, then the phi operands of
    // its successors.
    void renameBlock(MirFunction& f, const SsaBuilder& cfg, int32_t i) {
        std::vector<MirInst>& insts = f.blocks[i].insts;
        size_t k = 0;
        for (; k < insts.size() && isPhi(insts[k]); ++k) insts[k].dst = def("%" + insts[k].b);
        for (; k < insts.size(); ++k) renameInst(insts[k]);
        for (int32_t s : cfg.succs[i]) {
            for (MirInst& phi : f.blocks[s].insts) {
                if (!isPhi(phi)) break;
                phi.args.push_back(use("%" + phi.b));
            }
        }
    }

    void popDefinitions(const std::vector<std::string>& names) {
        for (auto it = names.rbegin(); it != names.rend(); ++it) versionStack[*it].pop_back();
    }

    // Depth-first over the dominator tree, children in ascending order; a
    // block's definitions are popped once all its children are done.
    void run(MirFunction& f, const SsaBuilder& cfg) {
        struct Frame {
            int32_t block;
            size_t nextChild;
            std::vector<std::string> defined;
        };
        std::vector<Frame> stack;
        auto enter = [&](int32_t b) {
            stack.push_back(Frame{b, 0, {}});
            defined = &stack.back().defined;
            renameBlock(f, cfg, b);
        };
        enter(0);
        while (!stack.empty()) {
            Frame& top = stack.back();
            const std::vector<int32_t>& children = cfg.domChildren[top.block];
            if (top.nextChild < children.size()) {
                enter(children[top.nextChild++]);
                continue;
            }
            popDefinitions(top.defined);
            stack.pop_back();
        }
    }
};

} // namespace

void SsaBuilder::run(MirFunction& f) {
    placePhis(f, *this);
    buildCFG(f);
    dominators();
    Renamer().run(f, *this);
}

MirProgram mirToSSA(const MirProgram& program) {
    MirProgram out;
    for (const MirFunction& in : program.functions) {
        out.functions.push_back(in); // header fields and blocks, copied
        MirFunction& f = out.functions.back();
        SsaBuilder cfg;
        cfg.buildCFG(in);
        if (cfg.blockCount <= 1) continue;
        cfg.dominators();
        cfg.frontiers();
        cfg.run(f);
    }
    return out;
}

} // namespace zelk
