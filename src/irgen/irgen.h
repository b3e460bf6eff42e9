// The LLVM back end's IR generator: turns the analysed program (its HIR and
// semantic model) into the text of one LLVM IR module. One Irgen serves one
// compilation: construct, optionally set wasmMode, call generate() once.
// Every emitter writes whole instruction lines and returns its value as text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "syntax/ast.h"
#include "codegen/codegen_api.h"
#include "hir/hir.h"
#include "hir/int_policy.h"
#include "lowering/struct_homes.h"
#include "semantic/semantic.h"

namespace zelk {

// A Type of the given kind with every other field at its default.
inline Type kindType(TypeKind k) {
    Type t;
    t.kind = k;
    return t;
}

// True for operand texts that are constants rather than temporaries.
bool isConstantOperand(const std::string& v);
// The operand as an instruction writes it: "T v" for a constant, else v.
std::string llvmInstrOperand(const std::string& v, const std::string& type);
std::string llvmCallOperand(const std::string& v, const std::string& type);
bool isPtrStr(const std::string& type);
std::string ptrTo(const std::string& type);
bool exprProducesI1(const HirExpr* e);
bool isGlobalArrayObject(const HirExpr* e);
int64_t arrayElementStride(const HirExpr* object, const Type& elem);
// The bytes an entry of Irgen::collectArrayWords takes.
int64_t arrayEntryBytes(const std::string& entry);
// The IR type a value of IR type `ir` has in a memory word of an array,
// list, tuple or cell: a narrow float is kept as a double there.
std::string memWordType(const std::string& ir);
// The bytes a value of `t` takes in an environment or argument block: a
// word, or as many words as a number wider than the word needs.
int64_t valueSlotBytes(const Type& t);
// The zero constant of IR type `ir`: null, 0.0 or 0.
std::string zeroOf(const std::string& ir);
// `sigil` and `text` as an IR name, quoted when a byte of it cannot stand bare.
std::string irName(char sigil, const std::string& text);

class Irgen {
public:
    struct LoopCtx {
        std::string breakLabel;
        std::string continueLabel;
        size_t cleanupDepth = 0; // cleanups open when the loop began
    };
    // A try record to end and free, or an object to unlock, on early exits.
    struct Cleanup {
        bool isTry;
        std::string value;
    };

    Irgen(Semantic& sema, const std::string& sourcePath, bool debug);
    Irgen(const Irgen&) = delete;
    Irgen& operator=(const Irgen&) = delete;

    // The whole module text; called once.
    std::string generate();

    bool wasmMode = false; // set by the driver for WebAssembly triples
    bool narrowPointers = false; // set by the driver where a pointer has 4 bytes
    // Set by the driver for unoptimised x86-64 code: every call of a program
    // function first clears the stack below it (emitCalleeFrameClear).
    bool clearCalleeFrames = false;
    // Whether code for `target` ("" for the host) at `optLevel` needs it.
    static bool needsCalleeFrameClear(int optLevel, const std::string& target);

    // ---- names, slots, blocks (names.cpp) ----
    std::string newLabel(const std::string& hint);
    std::string newTemp();
    std::string newSlotName(const std::string& hint);
    static bool isUserSlotName(const std::string& name);
    static std::string localName(const std::string& tag, const std::string& name);
    static std::string paramValueName(size_t index, const std::string& name);
    static std::string globalSymbol(const std::string& name);
    // Whether the slot holds the address of the variable (a ref, out or in parameter).
    bool isRefSlot(const std::string& slot) const;
    bool lastLineIsLabel() const;
    bool curBlockTerminated() const;
    void emitBrIfOpen(const std::string& label);
    std::string findLocalSlot(const std::string& name) const;
    std::string ensureLocalSlot(const std::string& name, const Type& type) const;
    std::string declareLocalSlot(const std::string& name, const Type& type);
    std::string emitAllocaSlot(const std::string& name, const Type& type);
    std::string tlsAddr(const std::string& key);
    const std::string& fnLabel(const FunctionDecl* decl);
    std::string canonClassName(const std::string& name) const;
    void collectArrayWords(const Expr* e, const Type& type, std::vector<std::string>& words);
    void emit(const std::string& instruction);
    void emitLabel(const std::string& label);

    // ---- value representation and conversions (values.cpp) ----
    std::string llvmType(const Type& t) const;
    std::string llvmReturnType(const Type& t) const { return llvmType(t); }
    static bool isPointerType(const Type& t);
    static std::string llvmBinOp(BinOp op, const Type& t);
    bool isStructType(const Type& t) const { return sema.isStructType(t); }
    bool isInterfaceType(const Type& t) const { return sema.isInterfaceType(t); }
    std::string structHome(const std::string& v, const Type& home, const HirExpr* value);
    std::string toI8Store(const std::string& v, const HirExpr* e, const Type& dest);
    std::string applyOverflowPolicy(const std::string& v, const Type& t);
    std::string wordExit(const std::string& r, const std::string& over, const std::function<std::string()>& exact,
                         bool unsignedExact, const std::string& extreme, const Type& t);
    std::string genWordOp(BinOp op, const std::string& a, const std::string& b, const Type& t, IntOperand left,
                          IntOperand right);
    std::string fitExact(const std::string& x, const Type& t);
    std::string fitWord(const std::string& w, const Type& t, WordReading reading);
    std::string applyFloatPolicy(const std::string& v, const Type& t);
    std::string castPayloadFromI64(const std::string& v, const Type& t);
    std::string extendToI64(const std::string& v, const Type& t);
    std::string extendToMatch(const std::string& v, const Type& t, const std::string& target);
    std::string convertForStore(const std::string& v, const Type& t, const std::string& target);
    Type actualTypeOf(const HirExpr* e) const;
    // The IR type of the value genHirExpr gives for e: "i1" for comparisons
    // and logical not, the expression type's IR type otherwise.
    std::string valueType(const HirExpr* e) const;
    // Brings v (the value of an expression of type `from` whose IR type is
    // `fromIr`) to the IR type `to`.
    std::string convertValue(const std::string& v, const Type& from, const std::string& fromIr,
                             const std::string& to);
    // The value of e, generated and brought to the IR type `to`.
    std::string genAs(const HirExpr* e, const std::string& to);
    std::string floatConst(double value, const std::string& type) const;
    // The call that allocates a zeroed collected block of `bytes` bytes.
    // (WebAssembly has no collector: its blocks come zeroed from the host.)
    std::string collectedBlock(const std::string& bytes) const;
    // A word a new block receives: its byte offset, IR type and value.
    struct BlockWord {
        int64_t offset;
        std::string type, value;
    };
    std::string newBlockWith(const std::string& alloc, const std::vector<BlockWord>& words);
    void storeBarrier(const Type& stored, const std::string& address, const std::string& value);
    std::string fptosiChecked(const std::string& v, const std::string& fromIr);
    std::string fptouiChecked(const std::string& v, const std::string& fromIr);
    std::string floatToPolicyWord(const std::string& v, const std::string& fromIr, const Type& to);
    void floatIntCheck(const std::string& d, const std::string& above, const std::string& below,
                       const std::string& nan, const Type& to);

    // ---- expressions (exprs.cpp) ----
    std::string genHirExpr(const HirExpr* e);
    std::string genHirFloatLit(const HirFloatLit* f);
    std::string genHirStringLit(const std::string& bytes);
    std::string genHirVar(const HirVar* v);
    std::string genHirMember(const HirMember* m);
    std::string genModuleGlobal(const VarDecl* g);
    std::string genCellPayloadRead(const HirMember* m);

    // ---- lvalues, indexing, aggregates (lvalues.cpp) ----
    std::string genLValueAddress(const HirExpr* e);
    std::string genElementAddress(const HirIndex* ix);
    std::string elementAddress(const HirIndex* ix, const std::string& o, const std::string& i);
    std::string inlineListCheck(const std::string& list, const std::string& index);
    std::string genHirIndex(const HirIndex* ix);
    std::string genHirArrayLit(const HirArrayLit* a);
    int64_t arrayLitWords(int64_t offset, const HirArrayLit* a, const Type& arrayType, std::vector<BlockWord>& words);
    void storeWords(const std::string& base, const std::vector<BlockWord>& words);
    std::string genListFromLiteral(const HirArrayLit* a, const Type& listType);
    void copyArray(const std::string& dst, const std::string& src, const Type& t);
    std::string genHirTupleLit(const HirTupleLit* t);
    std::string globalAddress(const HirVar* v);

    // ---- operators (arith.cpp, compare.cpp) ----
    std::string genHirBinary(const HirBinary* b);
    std::string genComparison(const HirBinary* b);
    std::string genLogical(const HirBinary* b);
    static bool isCompositeEquality(const Type& t);
    std::string genValueEquality(const Type& lt, const Type& rt, const std::string& l, const std::string& r);
    std::string genCellEquality(const Type& lt, const Type& rt, const std::string& l, const std::string& r);
    std::string genTupleEquality(const Type& lt, const Type& rt, const std::string& l, const std::string& r);
    std::string loadCellPayload(const std::string& cell, const Type& t);
    std::string phiI1(const std::vector<std::pair<std::string, std::string>>& incoming);
    std::string genArith(const HirBinary* b);
    std::string genConcatChain(const std::vector<const HirExpr*>& terms);
    std::string genDivRem(BinOp op, const std::string& l, const std::string& r, const std::string& ty,
                          const Type& result, IntOperand left, IntOperand right, bool uns);
    std::string genWideToStr(const HirExpr* a);
    // ---- integers wider than the word (wide.cpp) ----
    static bool widePolicyInt(const Type& t); // checked or saturating
    static std::string intBound(const Type& t, bool upper);
    std::string wideExit(const std::string& r, const std::string& over, const std::string& x, const std::string& wide,
                         const Type& t);
    void reportWideOverflow(const std::string& value, const std::string& ir, const std::string& shift,
                            bool unsignedValue, const Type& t);
    std::string genWideWordOp(BinOp op, const std::string& a, const std::string& b, const Type& t);
    std::string wideDivExit(const std::string& q, const std::string& l, const std::string& minusOne, const Type& t);
    std::string wideShiftExit(const std::string& res, const std::string& over, const std::string& l,
                              const std::string& n, const Type& t);
    std::string wideRangeCast(const std::string& v, const Type& from, const std::string& fromIr, const Type& to);
    std::string floatToWide(const std::string& v, const std::string& fromIr, const Type& to);
    static bool isWideInt(const Type& t) {
        return (t.kind == TypeKind::Int || t.kind == TypeKind::UInt) && t.bits > 64;
    }
    std::string genShift(BinOp op, const std::string& l, const std::string& r, const std::string& ty, const Type& t,
                         const Type& countType);
    std::string genHirUnary(const HirUnary* u);
    std::string genIncDec(const HirUnary* u);
    std::string genHirCast(const HirCast* c);
    std::string castToInt(const std::string& v, const Type& from, const std::string& fromIr, const Type& to);
    std::string truthI8(const HirExpr* e, const std::string& v);

    // ---- assignment (assign.cpp) ----
    std::string genHirAssign(const HirAssign* a);
    std::string genCompoundAssign(const HirAssign* a);
    std::string genCasUpdate(const HirExpr* target, BinOp op, const std::string& v, IntOperand right, bool old);
    std::string genWideCasUpdate(const std::string& addr, const Type& T, BinOp op, const std::string& v,
                                 IntOperand right, bool old);
    std::string casResult(const Type& T, BinOp op, const std::string& current, const std::string& v,
                          IntOperand right);
    bool wholeByRuntime(const HirExpr* place, const std::string& t) const;
    std::string loadWhole(const std::string& addr, const std::string& t);
    void storeWhole(const std::string& addr, const std::string& t, const std::string& value);
    void writeBackVar(const HirVar* v, const std::string& value, const std::string& type);
    bool arrayInPlace(const HirExpr* target) const;
    // The place of a store, found before its value runs: the object of a
    // field, the address of an element, or for a list element whose value
    // may change the list, the list and the index, whose address is formed
    // again for the store. A variable's place never moves: none is kept.
    struct Place {
        std::string object;
        std::string list;
        std::string index;
        std::string address;
    };
    Place genPlace(const HirExpr* target, const HirExpr* value);
    std::string placeAddress(const Place& place, const HirExpr* target);
    std::string genPlainStore(const HirExpr* target, const Place& place, const std::string& value,
                              const Type& valueType, const std::string& valueIr);

    // ---- calls (calls.cpp, builtins.cpp) ----
    std::string genHirCall(const HirCall* c);
    std::string genUserCall(const HirCall* c);
    std::string genExternCall(const HirCall* c);
    std::string genRuntimeCall(const HirCall* c);
    std::string genPrint(const HirCall* c);
    std::string genBuiltinCall(const HirCall* c);
    std::string genMapCall(const HirCall* c);
    std::string genEnumCtor(const HirCall* c);
    std::string genFromInt(const HirCall* c);
    std::string genSerialize(const HirCall* c);
    std::string genToStr(const HirCall* c);
    std::string genCellTest(const HirCall* c, int64_t tag);
    std::string genUnwrap(const HirCall* c, int64_t tag, const std::string& hint, const std::string& msg);
    std::string genUnwrapOr(const HirCall* c, int64_t tag, const std::string& hint);
    std::string argAddress(const HirExpr* e, const Type& paramType);
    std::string cType(const Type& t) const;
    std::string mapWord(const HirExpr* e, const Type* declared);
    void noteRuntimeDeclaration(const std::string& symbol, const std::string& result,
                                const std::vector<std::string>& params);

    // ---- cells and creation (cells.cpp) ----
    std::string genHirNew(const HirNew* n);
    std::string genHirCellTag(const HirCellTag* c);
    std::string genHirLoadAt(const HirLoadAt* l);
    std::string genHirOptCtor(const HirOptCtor* o);

    // ---- class objects (objects.cpp) ----
    int64_t classSize(const std::string& cls) const;
    void writeClassDescriptors();
    std::string virtualTables() const;
    void collectFields(const std::string& cls, std::vector<std::pair<Type, int32_t>>& fields, int depth) const;
    std::string genNewInstance(const std::string& cls);
    std::string genNewObject(const HirNew* n);
    std::string structCopy(const std::string& v, const Type& t);
    // Storage of type `t` at `address` gets structs of its own in the words
    // that hold structs: zeroed ones where it names none.
    void structsOwn(const std::string& address, const Type& t);
    std::string blockShape(const Type& block);
    // A fresh block of a struct or cell type, as its shape makes it.
    std::string startBlock(const Type& block);
    std::string thisValue();
    bool hasLocal(const std::string& name) const;
    std::string fieldAddress(const std::string& object, int64_t offset);
    std::string loadField(const std::string& address, const Type& t);
    void storeField(const std::string& object, int64_t offset, const Type& t, const std::string& value);
    int virtualSlotOf(const FunctionDecl* callee, const Type& receiverType) const {
        return sema.dispatchSlot(callee, receiverType);
    }
    std::string argumentOperand(const Param* p, const HirExpr* a);
    void emitCalleeFrameClear();
    std::string genProgramCall(const FunctionDecl* d, const std::string& self, const Type* receiverType, bool direct,
                               const std::vector<const HirExpr*>& args);
    std::string emitProgramCall(const FunctionDecl* d, const std::string& self, const Type* receiverType, bool direct,
                                const std::vector<std::string>& args);
    std::string methodEntry(const FunctionDecl* d, const std::string& self, const Type* receiverType, bool direct);
    std::string genPropertyGet(const FunctionDecl* getter, const HirExpr* object, const Type& resultType);
    std::string genPropertySet(const HirAssign* a);

    // ---- closures (closures.cpp) ----
    // A body defined after the current one: a lambda's, or a task's (a
    // spawned block, a parallel branch, a part of a parallel foreach).
    struct PendingBody {
        enum Kind { Lambda, Task, ForeachPart } kind;
        std::string symbol;
        const HirBlock* body;
        const std::vector<Capture>* captures;
        const HirLambda* lambda;
        const HirParallelForeach* foreach;
        Type result = kindType(TypeKind::Void); // a task's result, which its returns give
        const HirSpawnExpr* spawn = nullptr;    // the spawn expression a task's body is
    };
    std::string fillEnvironment(const std::vector<Capture>& captures, const std::string& self, int* selfSlot);
    // The byte offset of each captured value in its environment; `bytes`
    // receives the environment's size.
    static std::vector<int64_t> environmentOffsets(const std::vector<Capture>& captures, int64_t& bytes);
    std::string genHirLambda(const HirLambda* l);
    std::string genIndirectCall(const HirCall* c);
    std::string localValue(const std::string& name);

    // ---- tasks, channels, synchronisation (tasks.cpp) ----
    std::string queueTask(const HirBlock* body, const std::vector<Capture>& captures,
                          const Type& result = kindType(TypeKind::Void), const HirSpawnExpr* spawn = nullptr);
    void genHirSpawn(const HirSpawn* s);
    std::string genHirSpawnExpr(const HirSpawnExpr* s);
    void genHirParallel(const HirParallel* p);
    void genHirParallelForeach(const HirParallelForeach* f);
    void genForeachPart(const HirParallelForeach* f);
    std::string genHirAwait(const HirAwaitExpr* a);
    std::string genTaskWait(const HirExpr* task, const Type& result);
    std::string genChannelSend(const HirCall* c);
    std::string genSyncCall(const HirCall* c);
    std::string genActorCall(const HirCall* c);
    std::string genAsyncCall(const HirCall* c);
    std::string genSyncObject(const HirVarDecl* d);
    void emitSafepointPoll();
    void emitMainJoin();

    // ---- self tail calls (stmts.cpp) ----
    static bool hasSelfTailCall(const HirStmt* s, const FunctionDecl* f);
    bool canSelfTailCall(const HirExpr* value) const;
    void genSelfTailCall(const HirCall* c);

    // ---- try, throw, lock (exceptions.cpp) ----
    void emitCleanups(size_t keep);
    void emitOwnedFrees();
    std::string ownContainer(const std::string& name, const Type& t);
    size_t loopCleanupBase() const;
    void genHirTry(const HirTry* t);
    std::string catchCasts(const Type& catchType, const std::string& word, const std::string& tag);
    void genCatch(const HirTry* t, const std::string& word, const std::string& tag);
    void genHirThrow(const HirThrow* t);
    void emitCatchTest(const Type& catchType, const std::string& word, const std::string& tag,
                       const std::function<void()>& passOn);
    std::string throwTag(const Type& t);
    std::string catchTablesText() const;
    void genHirLock(const HirLock* l);
    // WebAssembly: a thrown value is a flag and a payload in two globals;
    // after each call that runs user code the flag sends control to the
    // innermost catch of the function or to its propagation exit.
    void wasmRaise();
    void emitWasmExcGuard();
    void writeWasmPropagation(const std::string& rt, bool entry);

    // ---- statements (stmts.cpp, decls.cpp) ----
    void genHirStmt(const HirStmt* s);
    void genBlock(const HirStmt* s);
    void genStmts(const std::vector<HirStmtPtr>& stmts);
    const HirBinary* switchArm(const HirStmt* s) const;
    size_t switchRunLength(const std::vector<HirStmtPtr>& stmts, size_t from) const;
    void genSwitchRun(const std::vector<HirStmtPtr>& stmts, size_t from, size_t n);
    void genHirIf(const HirIf* s);
    void genHirWhile(const HirWhile* s);
    void genHirDoWhile(const HirDoWhile* s);
    void genHirFor(const HirFor* s);
    void genBreakContinue(bool isBreak);
    std::string genHirCondI1(const HirExpr* e);
    void emitCondBranch(const HirExpr* cond, const std::string& thenLabel, const std::string& elseLabel);
    void genHirVarDecl(const HirVarDecl* d);
    std::string arrayBlock(const Type& t);
    void genHirReturn(const HirReturn* r);
    std::string returnedValue(const HirExpr* e, const std::string& ir);
    void genHirPanic(const HirPanic* p);
    void genHirAssert(const HirAssert* a);

    // ---- functions and the module (function.cpp, module.cpp) ----
    void genFunction(const HirFunction& fn);
    // One definition: `hidden` names the leading pointer parameter ("this"
    // of a method, "env" of a lambda), empty for none.
    void genBody(const std::string& symbol, const FunctionDecl* decl, const std::string& hidden,
                 const std::vector<HirParam>& params, const Type& returnType, const HirBlock* body,
                 const std::vector<Capture>* captures, const std::string& title);
    void genPendingBodies();
    std::string entryArgs();
    void writeHeader();
    void writeDeclarations();
    void writeDeclaration(const std::string& symbol, const std::string& line);
    void writeGlobals();
    std::string globalInitialiser(const VarDecl* g);
    void writeGlobalContainers();
    void writeGlobalRoots();
    void writeGlobalStructs();
    bool mayHoldCollected(const Type& t) const;
    [[noreturn]] static void unsupported(const std::string& catalogKey);
    static std::string irEscaped(const std::string& bytes);

    // ---- debugger frames and tables (debug_tables.cpp) ----
    // One word of a function's debugger frame: one variable, a parameter
    // or one declaration of a local (two locals of one name have a slot
    // each).
    struct DbgSlot {
        std::string name;
        std::string variable; // its IR slot: the value, or its address when indirect
        Type type;
        bool indirect = false; // the slot holds the address of the value
        bool isParam = false;
        int32_t index = 0;
        // Its scope: the function's traps from firstTrap (the first after
        // its declaration) up to endTrap (the first after its scope ended).
        size_t firstTrap = 0;
        size_t endTrap = 0;
        size_t depth = 0; // the scopes open where it was declared
    };
    struct DbgFnMeta {
        struct DbgLocMeta {
            std::string name;
            std::string typeName;
            int64_t offset = 0;
            int64_t flags = 0;
            int64_t firstLine = 0; // its scope: the first and last line where it is live
            int64_t lastLine = 0;
        };
        std::string name;
        std::string file;
        std::vector<DbgLocMeta> locals;
        std::vector<int64_t> traps;
        const FunctionDecl* decl = nullptr; // null for a body the generator made
    };
    void dbgStartFunction(const std::string& name, const std::string& file, const FunctionDecl* decl = nullptr);
    int32_t dbgReserveSlot(const std::string& name, const std::string& variable, const Type& type, bool indirect,
                           bool isParam);
    std::string dbgFieldPtr(const std::string& name) const;
    void dbgDeclareLocal(const std::string& name, const std::string& variable, const Type& type);
    // The scopes from `depth` on end: their locals are live up to here.
    void dbgCloseScopes(size_t depth);
    // Leaves the innermost scope; every scope is left through here, so that
    // the debug tables know where its locals' scopes end.
    void popScope();
    // Leaves a block's or a loop header's scope: its names give way to the
    // outer ones they hid.
    void closeScope();
    std::string dbgHomePtr(const DbgSlot& slot) const;
    void dbgMirrorStore(const std::string& name, const std::string& value, const std::string& ir, const Type& type);
    void dbgMirrorStoreTo(const std::string& slot, const std::string& value, const std::string& ir, const Type& type);
    void dbgMirrorByRef(const Param* p, const HirExpr* arg);
    void dbgEmitTrap(int32_t line);
    void dbgEmitLeave();
    std::string dbgFrameText(const std::vector<std::pair<std::string, std::string>>& paramValues);
    static std::string dbgTypeName(const Type& t);
    std::string emitDebugMeta() const;

    // ---- the model ----
    Semantic& sema;
    std::string sourcePath;
    bool debugMode = false;

    std::string out;           // the current function's body text
    std::string lastLine;      // last line written to `out` (terminator test)
    std::string allocas;       // entry-block slots of the current function
    std::string module;        // the module text
    std::string currentBlock;  // label of the block being written
    int32_t labelCounter = 0;
    int32_t tempCounter = 0;
    bool returnSeen = false;
    std::map<std::string, int32_t> tlsOffsets;
    int32_t tlsBytes = 0;
    std::vector<StartWords> tlsStructs; // threadlocal words holding structs or cells
    int32_t tlsContainers = 0; // (word, kind) pairs in @.tls.containers
    std::vector<LoopCtx> loopStack;
    std::map<const FunctionDecl*, std::string> fnLabels;
    std::map<std::string, std::string> stringPool;
    std::map<std::string, std::string> directNames; // parameter -> its IR value
    std::set<std::string> refSlots; // slots of the current function holding an address
    Type curReturnType;
    const FunctionDecl* curFunction = nullptr;
    std::vector<std::map<std::string, std::string>> scopes;
    int32_t slotCounter = 0;
    std::map<std::string, std::vector<std::pair<std::string, Type>>> localSlots;
    std::unordered_set<std::string> definedFns;
    std::set<std::string> declaredSymbols; // every "declare" written
    std::map<std::string, std::string> lateDeclarations; // runtime symbols and constants met while generating
    std::string globalsText;
    std::vector<std::pair<Type, std::string>> blockShapes; // the shapes written, by block type

    std::vector<DbgSlot> dbgSlots;
    std::map<std::string, int32_t> dbgSlotIndex; // IR slot of a variable -> its frame slot
    std::vector<int32_t> dbgOpen;                // the slots whose scope has not ended, innermost last
    int32_t dbgSlotCount = 0;
    std::string dbgFrameName;
    int32_t dbgLastTrapLine = 0;
    int32_t dbgFnIndex = -1;
    int32_t dbgFnCount = 0;
    std::vector<DbgFnMeta> dbgFns;
    std::map<std::string, int> classIds;   // class -> descriptor id
    std::string classDescInit;             // descriptor registrations of `main`
    std::vector<PendingBody> pendingBodies;
    std::vector<std::unique_ptr<std::vector<Capture>>> partCaptures; // captures of foreach parts
    int32_t taskCounter = 0;
    const HirParallelForeach* curForeach = nullptr; // the part genBody defines
    const HirLambda* curLambda = nullptr;           // the lambda genBody defines
    const HirSpawnExpr* curSpawn = nullptr;         // the spawn expression genBody defines
    bool inTaskBody = false;   // returns write the task's result word
    bool programSpawns = false; // `main` joins the tasks before it returns
    int32_t lambdaCounter = 0;
    std::vector<Cleanup> cleanups;
    // Local lists and maps the current function made and never hands away
    // (hirContainerOwnership): a declaration that runs again frees the one
    // it made before, and every return frees them all.
    ContainerOwnership containerOwnership;
    bool ownsContainers = false;
    std::vector<std::pair<std::string, const char*>> ownedContainers; // slot, free function
    bool hasTry = false; // the current function holds a try
    bool hasHugeSwitch = false; // ... or a switch too big to optimise
    struct WasmCatch {
        std::string label;
        size_t cleanupDepth;
    };
    std::vector<WasmCatch> wasmCatchLabels;
    std::string wasmPropLabel; // the current function's propagation exit, once used
    ExcLabels excLabels{"@.xk.", "@.xc."}; // thrown value types and catch tables
    std::string selfTailLabel; // the body's start, which a self tail call jumps back to
};

} // namespace zelk
