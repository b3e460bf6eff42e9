// Semantic analysis: captures. A body that runs apart from the code around
// it opens a capture frame for its checking; the enclosing locals,
// parameters and `this` that its body reads become its captures, in
// first-use order and each once.
#include <algorithm>

#include "semantic/semantic.h"
#include "semantic/written_names.h"

namespace zelk {

namespace {

bool hasCapture(const std::vector<Capture>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const Capture& c) { return c.name == name; });
}

void addCapture(std::vector<Capture>* list, const std::string& name, const Type& t) {
    if (list && !hasCapture(*list, name)) list->push_back({name, t});
}

} // namespace

void Semantic::pushCaptureFrame(CaptureFrame::Kind kind, size_t scopeBase, std::vector<Capture>* list) {
    captureFrames.push_back({kind, scopeBase, list});
}

void Semantic::popCaptureFrame() { captureFrames.pop_back(); }

// The one place where a name read in a capturing body becomes a capture.
// The frames are those of lambdas, spawn statements, spawn expressions,
// parallel branches and parallel foreach bodies. A local or parameter found
// in scope `scopeIndex` is captured by every frame declared inside that
// scope, outermost first: each closure or task environment then holds what
// the bodies nested in it take from it, at any depth.
void Semantic::captureName(const std::string& name, const Type& t, StoragePolicy p, size_t scopeIndex, int line) {
    for (const CaptureFrame& f : captureFrames) {
        if (f.scopeBase <= scopeIndex) continue; // declared inside this body
        checkCaptureInto(f, name, t, p, line);
        addCapture(f.list, name, t);
    }
}

// What a body of `frame`'s kind may take from outside it.
void Semantic::checkCaptureInto(const CaptureFrame& frame, const std::string& name, const Type& t, StoragePolicy p,
                                int line) {
    switch (frame.kind) {
    case CaptureFrame::Kind::Lambda:
        if (t.kind == TypeKind::Array)
            error(line, "lambda não captura array local '" + name + "' (env de 8 bytes/slot); use 'heap' ou global");
        return;
    case CaptureFrame::Kind::ParallelForeach:
        error(line, "'parallel foreach' no M2 não acessa variáveis locais do escopo externo; use globais (ou "
                    "'threadlocal'/'atomic')");
    case CaptureFrame::Kind::Task: break;
    }
    if (p == StoragePolicy::Arena || p == StoragePolicy::Pool)
        error(line, "FRAME ESCAPE: '" + name + "' tem política '" + storagePolicyName(p) +
                        "' (vida útil do frame da função) e não pode ser capturada por 'spawn'/'parallel' — a task "
                        "pode rodar depois do retorno; use 'heap'/'shared'");
    if (t.kind == TypeKind::Array)
        error(line, "FRAME ESCAPE: '" + name + "' é um array local (alocado no frame da função) e não pode ser "
                    "capturado por 'spawn'/'parallel'; use uma global 'shared'");
    const bool refKind = t.kind == TypeKind::Class || t.kind == TypeKind::List || t.kind == TypeKind::Map;
    if (refKind && p != StoragePolicy::Shared && !isSendableType(t))
        error(line, "NOT SENDABLE: '" + name + "' (" + typeName(t, this) +
                        ") é capturado por 'spawn' mas não pode atravessar threads com segurança — derive "
                        "'Sendable' na classe ou declare-a como 'shared'");
}

// The one rule for reading `this` in a body: `this` named, the fields and
// properties of the current class named without it (checkImplicitMember)
// and calls through `base.` of an instance method. Task bodies may not
// take `this`; each lambda around the read captures it.
void Semantic::captureThis(int line) {
    if (spawnDepth > 0) error(line, "'spawn' não captura 'this' no M2");
    if (!currentFunction || !currentFunction->isMethod || currentFunction->isStatic)
        error(line, "'this' usado fora de método de instância");
    for (const CaptureFrame& f : captureFrames)
        if (f.kind == CaptureFrame::Kind::Lambda) addCapture(f.list, "this", Type::makeClass(currentFunction->className));
}

} // namespace zelk
