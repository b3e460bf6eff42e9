// SSA construction for the `--ssa` dump: takes a MirProgram and gives a
// copy in which every definition has its own version and joins carry phi
// instructions. Dominators come from the iterative two-finger method over
// block indices; the renaming walks the dominator tree with an explicit
// stack, so a long chain of blocks cannot exhaust the call stack.
#include <map>
#include <set>
#include <unordered_map>

#include "mir.h"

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

void SsaBuilder::dominators() {
    idom.assign(blockCount, -1);
    domChildren.assign(blockCount, {});
    if (blockCount == 0) return;
    idom[0] = 0;
    // Converges within a few passes for the block order of the lowering; the
    // bound only guards hand-made functions.
    for (int32_t pass = 0, limit = blockCount + 2; blockCount >= 2 && pass < limit; ++pass) {
        bool changed = false;
        for (int32_t i = 1; i < blockCount; ++i) {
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
    for (int32_t i = 1; i < blockCount; ++i)
        if (idom[i] >= 0 && idom[i] != i) domChildren[idom[i]].push_back(i);
}

void SsaBuilder::frontiers() {
    frontier.assign(blockCount, {});
    for (int32_t b = 0; b < blockCount; ++b) {
        if (preds[b].size() < 2) continue;
        for (int32_t p : preds[b]) {
            // Bounded like intersect: each step moves one level up the tree.
            for (int32_t r = p, steps = blockCount + 1; r >= 0 && r != idom[b] && steps > 0; --steps) {
                std::vector<int32_t>& fr = frontier[r];
                bool present = false;
                for (int32_t x : fr) present = present || x == b;
                if (!present) fr.push_back(b);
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
