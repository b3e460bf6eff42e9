// The x64 generator: turns the analysed program (its HIR and semantic model)
// into one AT&T-syntax assembly module for the GNU assembler. Generated code
// follows the Win64 convention inside; C functions of native libraries are
// called in the host's convention (abi.h). One Codegen serves one
// compilation: construct, call generate() once, destroy.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <unordered_map>
#include <vector>

#include "syntax/ast.h"
#include "codegen/codegen_api.h"
#include "hir/hir.h"
#include "hir/int_order.h"
#include "hir/int_policy.h"
#include "lowering/struct_homes.h"
#include "semantic/semantic.h"
#include "semantic/stdbuiltins.h"

namespace zelk {

// The reference words of a class's objects, its bases' included, as the
// collector's bitmap; shared by both back ends.
void markClassPointerWords(const Semantic& semantic, const std::string& name, std::vector<uint8_t>& bitmap,
                           int64_t words, int depth);
// Whether the program starts a task anywhere (spawn, parallel, async call).
bool hirProgramSpawns(const HirProgram& program);
// Whether `e` may write the variable `name`, held in a register or not
// (stmt_hir.cpp).
bool hirExprWrites(const HirExpr* e, const std::string& name, bool inRegister = false);

// A property of an option or result cell read as a member.
enum class CellProperty { None, IsOk, IsErr, IsSome, IsNone, ResultValue, ResultError, OptionValue };

// The cell property a member node of either tree reads.
template <class Member>
CellProperty cellPropertyOf(const Member& m) {
    if (m.isOk) return CellProperty::IsOk;
    if (m.isErr) return CellProperty::IsErr;
    if (m.isSome) return CellProperty::IsSome;
    if (m.isNone) return CellProperty::IsNone;
    if (m.isResultValue) return CellProperty::ResultValue;
    if (m.isResultError) return CellProperty::ResultError;
    if (m.isOptionValue) return CellProperty::OptionValue;
    return CellProperty::None;
}

class Codegen {
public:
    // A variable as the emitters see it.
    struct Local {
        Type type;
        StoragePolicy policy = StoragePolicy::Stack;
        int slot = -1;          // frame slot; -1 for globals
        bool isGlobal = false;
        std::string globalLabel; // ".Lg_" + name
        int tlsOffset = -1;     // offset in the threadlocal block
        bool byRef = false;     // the slot holds the variable's address
        bool isAtomic = false;
    };

    // A local whose storage is released at function exit.
    struct HeapSlotInfo {
        int slot = -1;
        StoragePolicy policy = StoragePolicy::Heap;
        int64_t size = 0;
        std::string name; // class name of a class instance
    };

    // Debug records (debug.cpp).
    struct DbgVarMeta {
        std::string name;
        Type type;
        int slot = -1;
        bool byRef = false;        // the slot holds the variable's address
        bool isParam = false;      // a parameter or this
        bool inFrameArray = false; // a fixed array whose elements lie in the frame
        // Its scope: the function's traps from firstTrap (the first after
        // its declaration) up to endTrap (the first after its scope ended).
        size_t firstTrap = 0;
        size_t endTrap = 0;
        size_t depth = 0; // the scopes open where it was declared
    };
    struct DbgFnMeta {
        FunctionDecl* decl = nullptr;
        std::string file;
        std::vector<DbgVarMeta> locals;
        std::vector<int32_t> traps;
        std::vector<size_t> open; // the locals whose scope has not ended, innermost last
    };
    struct DbgGlobalMeta {
        std::string name;
        Type type;
        std::string location; // the storage symbol; "0" for a thread-local global
        int64_t tlsWord = -1; // a thread-local global's word in the thread's block
    };

    struct PendingHirTask {
        FunctionDecl* decl = nullptr;
        HirBlockPtr body;
    };

    // A task function of the syntax-tree path: a spawned block or parallel
    // branch (`body`), or a part of the parallel foreach `part`.
    struct PendingAstTask {
        FunctionDecl* decl = nullptr;
        Stmt* body = nullptr;
        ForeachStmt* part = nullptr;
    };

    struct LoopCtx {
        std::string breakLabel;
        std::string continueLabel;
        size_t lockDepth = 0; // lock statements around the loop
        size_t tryDepth = 0;  // try statements around the loop
    };

    Codegen(Semantic& semantic, const std::string& sourcePath, bool debug);
    ~Codegen();
    Codegen(const Codegen&) = delete;
    Codegen& operator=(const Codegen&) = delete;

    // The whole module; called once (one of these three).
    std::string generate();
    // The module in pieces of about a megabyte, each handed to `sink` as soon
    // as its functions are finished, so a large module never lies whole in
    // memory.
    void generate(const std::function<void(std::string_view)>& sink);
    // The module written to the file at `path`; false when the file cannot be
    // written. A failed or refused generation leaves no file behind.
    bool generateToFile(const std::string& path);

    // ---- module and helpers (codegen.cpp) ----
    void generateFunctions();
    bool hasHir() const;
    void generateFunctionFromHir(HirFunction& fn);
    void generateFunctionsFromHir();
    void generateFunctionsFromAst();
    void genFunction(FunctionDecl* decl);
    std::string newLabel(const std::string& prefix);
    static void emit(std::string& out, std::string_view line);
    void emit(std::string_view line) { emit(text, line); }
    Local* findLocal(const std::string& name);
    const std::string& fnLabel(FunctionDecl* decl);
    [[noreturn]] static void unsupported(const std::string& catalogKey);

    // ---- class objects (objects.cpp) ----
    static bool isGcPointer(const Type& t);
    static bool argMayReference(const Param* p);
    void emitVirtualTable(const std::string& name);
    void emitClassDesc(const std::string& name, const ClassInfo& ci);
    void markPointerWords(const std::string& name, std::vector<uint8_t>& bitmap, int64_t words, int depth);
    void collectFields(const std::string& cls, std::vector<std::pair<Type, int32_t>>& out, int depth) const;
    void genInitClassFields(const std::string& cls);
    void genClassDestructor(const std::string& cls);
    void genPolicyAlloc(StoragePolicy policy, int64_t size);
    void genCellAlloc(int64_t bytes);
    void emitObjectBarrier(int64_t offset);
    void emitAddressBarrier();
    void emitRangeBarrier();
    void genHirNew(HirNew* n);
    void emitNewFixedArray(const Type& t, int64_t length);
    void genNewObject(HirNew* n, const ClassInfo& ci);
    void emitNewObject(const std::string& cls, const ClassInfo& ci, FunctionDecl* params, FunctionDecl* ctor,
                       size_t count, const std::function<bool(size_t, const Param*)>& genArg);
    void genHirArgAddress(HirExpr* a, bool isIn);
    void emitValueAddress(const Type& t);

    // ---- tuples, cells, closures (cells.cpp) ----
    void genHirTupleLit(HirTupleLit* t);
    void emitTupleLit(size_t n, const std::function<const Type&(size_t)>& genElem);
    void emitStoreIntoNew(int block, int64_t offset, const Type& t);
    void emitWordIntoNew(int block, int64_t offset, const Type& t);
    void emitTupleOwnCopy(const Type& t, bool fresh, bool literal);
    void genHirOptCtor(HirOptCtor* o);
    void emitUnwrapOr(int64_t tag, const std::string& elsePrefix, const std::string& endPrefix, const Type& t,
                      const std::function<const Type&()>& genDefault);
    void emitCellTest(int64_t tag);
    void emitEnumCell(const std::string& enumName, int32_t variant, size_t n,
                      const std::function<const Type&(size_t)>& genArg);
    void emitFromInt(const std::string& enumName);
    void emitOptCell(const std::string& ctor, const std::function<const Type&()>& genValue);
    void emitCell(int64_t bytes, int64_t tag, size_t words, const std::function<const Type&(size_t)>& genWord);
    void genHirEnumCtor(const std::string& enumName, int32_t variant, const std::vector<HirExpr*>& args);
    void emitSerialize(const std::string& enumName);
    static bool isCompositeEquality(const Type& t);
    void emitValueEquality(const Type& lt, const Type& rt, int a, int b);
    void emitTruthTail(const std::string& no, const std::string& end);
    void genEnumValueOfIndex(const EnumDecl* e);
    void genHirFromInt(HirCall* c);
    void genHirCellTest(HirCall* c, int64_t tag);
    FunctionDecl* makeHirLambdaFunction(HirBlockPtr body, const std::vector<HirParam>& params, const Type& returnType,
                                        const std::vector<Capture>& captures);
    void fillEnvironment(int envSlot, const std::vector<Capture>& captures);
    void genHirLambda(HirLambda* l);
    void homeCaptures(FunctionDecl* decl);
    void genPendingHirTasks();
    void genHirIndirectCall(HirCall* c);
    FunctionDecl* makeLambdaDecl(const std::vector<HirParam>& params, const Type& returnType,
                                 const std::vector<Capture>& captures);
    void emitClosure(FunctionDecl* fn, const std::vector<Capture>& captures, const std::string& fnName);
    void emitIndirectCall(const Type& ft, size_t n, const std::function<void()>& genCallee,
                          const std::function<const Type&(size_t)>& genArg);

    // ---- the syntax-tree path: lambdas, function values, optional access,
    // reference arguments, globals and literals (values_ast.cpp) ----
    void genAstFunction(FunctionDecl* decl, BlockStmt* body);
    void genAstLambda(LambdaExpr* l);
    void genPendingAstLambdas();
    void genAstIndirectCall(CallExpr* c);
    void genAstAccessor(FunctionDecl* accessor, Expr* object, Expr* value);
    bool genAstPropertySet(AssignExpr* a);
    bool genAstCallArg(std::vector<ExprPtr>& args, FunctionDecl* callee, size_t j, const Param* p);
    void genAstArgAddress(Expr* a, bool isIn);
    bool astAddressable(Expr* e);
    void genAstOptCall(CallExpr* c);
    void genAstOptIndex(OptIndexExpr* o);
    void emitOptHit(const Type& t, const std::function<const Type&()>& genValue);
    void emitOptMiss(const Type& t);
    void genAstLoad(const Local& l);
    void genAstGlobalAddr(const Local& l);
    void genAstListLiteral(ArrayLitExpr* lit, const Type& listType);
    void genAstArrayLitValue(ArrayLitExpr* lit);

    // ---- exceptions (exceptions.cpp) ----
    static bool containsTry(const HirBlock* body);
    void emitRecordEntry(const std::string& base, const std::string& handler);
    void emitRecordUnlink(const std::string& base);
    void emitTagLookup(const std::string& base, const std::string& table);
    void emitCatchCasts(const std::string& base, const Type& catchType);
    void genHirTry(HirTry* t);
    void genHirThrow(HirThrow* t);

    // ---- concurrency (tasks.cpp) ----
    FunctionDecl* makeHirTaskFunction(HirBlockPtr body, const std::vector<Capture>& captures, const std::string& label);
    FunctionDecl* makeTaskDecl(const std::vector<Capture>& captures, const std::string& label);
    void emitParallelRegion(size_t n, const std::vector<std::vector<Capture>>& captures,
                            const std::function<FunctionDecl*(size_t, const std::vector<Capture>&)>& makeBranch);
    void emitWaitTask(const Type& t);
    void emitTaskResultStore(const Type& t);
    void emitLock(const std::function<void()>& genTarget, const std::function<void()>& genBody);
    void emitSyncNew(const Type& t, int64_t ctorArg);
    void emitSyncOp(SyncOp op);
    void emitChannelSend(const std::function<void()>& genChannel, const std::function<const Type&()>& genValue);
    void emitActorCall(const std::function<void()>& genReceiver, const std::function<void(int)>& genCall,
                       const Type& t);
    void emitAsyncCall(FunctionDecl* decl, const std::vector<const Type*>& types,
                       const std::function<void(size_t)>& genArg, bool locked, int vslot);
    void emitParallelForeach(FunctionDecl* part, const Type& collT, int64_t batch,
                             const std::function<void()>& genIterable);
    void emitSpawnSite(FunctionDecl* decl, const std::vector<Capture>& captures);
    bool programSpawns() const;
    void genHirSpawnStmt(HirSpawn* s);
    void genHirParallel(HirParallel* p);
    void genHirSpawnExpr(HirSpawnExpr* s);
    void genHirAwait(HirAwaitExpr* a);
    void genHirLock(HirLock* l);
    void leaveStatements(size_t lockDepth, size_t tryDepth);
    void genHirSyncDecl(HirVarDecl* d, const Local& l);
    void genHirSyncCall(HirCall* c);
    void genHirChannelSend(HirCall* c);
    void genHirActorCall(HirCall* c);
    void genHirAsyncCall(HirCall* c);
    HirBlockPtr makeForeachPartBody(HirParallelForeach* f, bool batched);
    void genHirParallelForeach(HirParallelForeach* f);

    // ---- peephole passes over the code text (peephole.cpp) ----
    static std::string optimizeAsm(const std::string& text);
    static std::string foldSetccJump(const std::string& text);
    // `body`: `in` is a whole function body, which ends at the function's exit.
    static void peepholeInto(std::string& out, std::string_view in, bool body = false);
    // A text going through the peephole: whether it is a whole function
    // body (its end is the function's exit), and where its labels' lines
    // start, found on first use.
    struct PeepholeText {
        std::string_view in;
        bool body = false;
        bool indexed = false;
        std::unordered_map<std::string_view, size_t> labels;
        size_t labelLine(std::string_view name); // the line after it; npos when none
    };
    // A move (`moveLine`) into a register that the line at `pos` of the text
    // reads and nothing reads afterwards, as that line reading the move's
    // source (peephole_moves.cpp): true with the new line in `folded` (""
    // when nothing is left) and `pos` past the lines it replaces; false when
    // the lines are no such pair.
    static bool foldForwardMove(std::string_view moveLine, size_t& pos, std::string& folded, PeepholeText& text);
    void flushText();

    // ---- debug instrumentation (debug.cpp) ----
    void dbgStartFunction(FunctionDecl* decl);
    void dbgEndFunction();
    void dbgAddLocal(const std::string& name, const Type& type, int slot, bool byRef, bool isParam,
                     bool inFrameArray);
    void dbgAddGlobal(const std::string& name, const Type& type, const std::string& location, int64_t tlsWord = -1);
    // The scopes from `depth` on end: their locals are live up to here.
    void dbgCloseScopes(size_t depth);
    void emitDebugPrologue();
    void emitDebugEpilogue();
    void emitDebugTrap(int line);
    std::string buildDbgMeta() const;
    static std::string dbgTypeName(const Type& t);

    // ---- frames (frame.cpp) ----
    std::string slotRef(int slot) const;
    static std::string slotRefMem(int slot);
    // Every slot is in the collector's table unless marked plain (it never
    // holds a reference) or listed as a root again (gcRootSlots).
    int newSlot() { return slotCount++; }
    int newPlainSlot() {
        markPlain(slotCount, 1);
        return slotCount++;
    }
    // A slot for a word that waits in the collector's view while other code
    // runs (an argument word of a call being made), one for each depth of
    // such waits, reused by later ones; releaseHeld gives back the last n.
    int holdSlot();
    void releaseHeld(int n) { heldDepth -= n; }
    void emitHold(const std::string& reg, int& held);
    void markPlain(int first, int count);
    void markPlainUnless(int slot, const Type& t);
    static bool holdsNoReference(const Type& t);
    void addInlineRoots(int baseSlot, const Type& t);
    bool tryAllocReg(int slot, const Type& type, StoragePolicy policy, bool forceMemory, const std::string& name);
    void storeSlot(int slot, const std::string& src);
    void planRegisters(FunctionDecl* decl, const HirBlock* body);
    void planAstRegisters(FunctionDecl* decl, const Stmt* body, const ForeachStmt* part);
    bool inXmmReg(int slot) const;
    void emitGlobalStringRoots();
    void hirMarkAddrTaken(const HirBlock* block);
    void hirMarkAddrTakenStmt(const HirStmt* s);
    void hirMarkAddrTakenExpr(const HirExpr* e);
    void genFunctionHir(FunctionDecl* decl, HirBlock* body);
    void emitFunction(FunctionDecl* decl, const std::function<void()>& plan, const std::function<void()>& genBody);
    void emitMissingReturn(const FunctionDecl* decl);
    void resetFunctionState(FunctionDecl* decl);
    void homeParameters(FunctionDecl* decl, bool hasThis);
    void emitMainStartupFirst();
    void emitMainStartupSecond();
    void emitMainShutdown();
    void emitExitReleases();
    void emitFreeUnlessNull(const std::string& operand, const char* fn, const std::string& prefix);
    void emitClearStaleSlots(const std::set<int>& cleared, const std::vector<int>& xmmSaveSlots);
    void emitClearWideFrame();
    void emitClearCallArea();
    void emitGcSlotPop(size_t n);
    std::vector<int> gcSlotList() const;
    void emitGcSlotRegistration(const std::string& sym, const std::vector<int>& gcList, size_t liveArgs);
    static int frameSize(int slots, size_t savedRegs);
    // ---- the stack check at function entry (stack_check.cpp) ----
    static int64_t stackNeed(int frame, size_t savedRegs, std::string_view body);
    void emitStackCheck(int64_t need, int64_t argBytes);

    // ---- globals, layouts, bounds elision (globals.cpp) ----
    void genGlobal(VarDecl* v);
    void collectArrayValues(const Expr* e, std::vector<std::string>& out, const Type& scalar);
    std::string constWordOf(const Expr* e, bool* isConst, int bits);
    std::string constWordAs(const Expr* e, bool* isConst, const Type& t);
    int classSize(const std::string& className) const;
    int fieldOffset(const std::string& className, const std::string& field) const;
    bool isStructType(const Type& t) const { return semantic.isStructType(t); }
    bool isInterfaceType(const Type& t) const { return semantic.isInterfaceType(t); }
    void genStructCopy(const Type& t);
    // The struct value in %rax of `value` (null: one that names a live
    // block) entering a home of type `home`: copied when the rule of struct
    // homes says so (`hirTakesStructCopy`, `Semantic::takesStructCopy`).
    void genStructHome(const Type& home, const HirExpr* value);
    void genAstStructHome(const Type& home, const Expr* value);
    // Storage of type `t` whose first word's address `address` leaves in
    // %rax gets blocks of its own in the words that hold structs or cells:
    // zeroed ones where it names none (`Semantic::startBlock`).
    void genStructsOwn(const Type& t, const std::function<void()>& address);
    void genReturnedArrayCopy(const Type& t);
    std::string blockShape(const Type& block);
    // A fresh block of a struct or cell type in %rax, as its shape makes it.
    void genStartBlock(const Type& block);
    bool extractLoopBound(const HirFor* f, std::string& name, int64_t& bound) const;
    int64_t getLoopBound(const std::string& name) const;
    int64_t maxIndexForHir(const HirExpr* e) const;
    bool canElideHirBoundsCheck(const HirExpr* index, int64_t length) const;

    // ---- shared emission helpers (helpers.cpp) ----
    // A 64-bit instruction takes a 32-bit immediate, sign-extended: the
    // constants of a program reach the text only through these.
    static bool fitsImm32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
    static std::string immediateOf(int64_t v);
    std::string wordOperand(int64_t v, const std::string& scratch);
    void emitLoadWord(int64_t v, const std::string& reg);
    void emitCompareWord(int64_t v, const std::string& operand, const std::string& scratch);
    void emitRuntimeCall(const std::string& name);
    std::string internString(const std::string& bytes);
    bool canSelfTailCall(const FunctionDecl* callee, size_t argc) const;
    void emitSelfTailCall(size_t n, const std::function<const Type&(size_t)>& genArg);
    void emitConcatChain(size_t n, const std::function<void(size_t)>& genTerm);
    bool canSelfTailCallHir(const HirCall* call) const;
    void emitSelfTailCallHir(const HirCall* call);
    void emitBoundsCheck(int64_t length);
    void emitArrayBaseLoad(const Local& local);
    void emitArrayCopyInto(const Local& target);
    void emitArrayRowCopy(const Type& t);
    void emitTlsAddressKeeping(int offset);
    std::string floatConst(double value);
    std::string floatLiteral(double value, int bits);
    void emitZeroOf(const Type& t);

    // ---- overflow policies (overflow.cpp) ----
    // How an operation that may leave the 64-bit word tells it in the flags,
    // and where its exact result then lies.
    enum class WordExit {
        SignedSum,       // OF: the exact result has the sign the word lacks
        UnsignedSum,     // CF: 2^64 above the word
        UnsignedDiff,    // CF: 2^64 below the word
        SignedProduct,   // OF: %rdx:%rax
        UnsignedProduct, // CF: %rdx:%rax, unsigned
        SignedNegation,  // OF: 2^63
        UnsignedNegation // CF: minus the operand, which the word holds negated
    };
    void emitWordExit(WordExit exit, const Type& t);
    void emitPolicyArith(BinOp op, const std::string& rhs, const Type& t, IntOperand left, IntOperand right);
    void emitExactArith(BinOp op, const Type& t, IntOperand left, IntOperand right);
    void emitFitExact(const Type& t);
    WordReading emitExactToWord(const Type& t);
    void emitPolicyNegate(const Type& t);
    void emitIntCast(const Type& from, const Type& to);
    void emitFloatToPolicyInt(const Type& to);
    void applyOverflowPolicy(const Type& t);
    void emitFitWord(const Type& t, WordReading reading);
    void applyFloatOverflowPolicy(const Type& t, int bits);
    void narrowToType(const Type& t);

    // ---- statements (stmt_hir.cpp) ----
    void genHirStmt(HirStmt* s);
    void genHirBlockStmts(HirBlock* b, bool pushScope);
    void genHirEffect(HirExpr* e);
    void genHirVarDecl(HirVarDecl* d);
    void genHirClassDecl(HirVarDecl* d, const Local& l);
    void genHirBoxedDecl(HirVarDecl* d, const Local& l);
    void genNewInstance(const std::string& cls, StoragePolicy policy);
    void releaseAtExit(const std::string& var, HeapSlotInfo info);
    void genHirReturn(HirReturn* r);
    void genHirIf(HirIf* s);
    void genHirWhile(HirWhile* s);
    void genHirDoWhile(HirDoWhile* s);
    void genHirFor(HirFor* s);
    void genHirAssert(HirAssert* s);
    void emitAssertFailure(int line);
    void emitFrameArrayFill(int slot, int64_t words, bool copy);
    void emitBoxFill(int slot, int64_t words);
    void genHirListLiteralInto(int listSlot, HirArrayLit* lit, const Type& listType);
    void markLine(int line);
    void emitSafepointPoll();

    // ---- expressions (expr_hir.cpp) ----
    void genHirExpr(HirExpr* e);
    void genHirAddr(HirExpr* e);
    void genHirListIndexAddr(HirExpr* list, HirExpr* index);
    void genHirRawElementAddr(HirIndex* ix);
    void genHirBesideHeld(HirExpr* e, const std::string& reg);
    void emitListElementAddress();
    std::string arrayBaseOperand(HirExpr* object);
    void genHirCond(HirExpr* e, const std::string& label);
    void genHirCondTrue(HirExpr* e, const std::string& label);
    void genCondJump(HirExpr* e, const std::string& label, bool jumpIfTrue);
    void emitIntCompareJump(BinOp op, bool uns, const std::string& label, bool t);
    void emitFloatCompareJump(BinOp op, const std::string& label, bool t);
    static bool intLiteralOpFits(BinOp op, int64_t c);
    void emitIntLiteralOp(BinOp op, int64_t c, const Type& t, const Type& leftType, IntOperand literal);
    void emitFloatArithOperand(BinOp op, const std::string& rhs, const Type& t);
    void genAstFloatOperands(Expr* l, Expr* r, int bits);
    void genAstIntOperands(Expr* l, Expr* r);
    std::string astSimpleFloatOperand(Expr* e, int bits);
    bool astCallsNothing(Expr* e);
    bool astMayAssign(Expr* e);
    void genAstCompoundValue(AssignExpr* a, const Type& t, const std::function<void()>& load, const std::string& old);
    void emitLogicalJump(bool isAnd, const std::string& label, bool when,
                         const std::function<void(bool, const std::string&, bool)>& operand);
    bool genAstCompareJump(BinaryExpr* b, const std::string& label, bool t);
    bool genCompareJump(HirBinary* b, const std::string& label, bool jumpIfTrue);
    std::string simpleFloatOperand(HirExpr* e, int bits);
    bool hirFloatField(const HirExpr* e) const;
    bool astFloatField(Expr* e);
    int64_t genHirStoreArrayLit(const Local& local, const Type& arrayType, HirArrayLit* lit, int64_t offset);
    void genHirArrayLitValue(HirArrayLit* lit);
    void emitArrayLitValue(const Type& t, const std::function<void(const Local&)>& fill);
    Local emitArrayCopy(const Type& t, const std::function<void()>& genSource);
    void genHirVar(HirVar* v);
    void genHirMember(HirMember* m);
    void genHirIndex(HirIndex* ix);
    void genHirAssign(HirAssign* a);
    void genHirAssignCompound(HirAssign* a);
    // The place of a store kept while its value runs: the object of a
    // field (`field`, at `offset`), a list and an index (`list`), or the
    // address of anything else, each an operand (`base`, `index`).
    struct HeldPlace {
        std::string base;
        std::string index;
        int64_t offset = 0;
        bool field = false;
        bool list = false;
    };
    int genHirValueInSlot(HirExpr* value, const Type& t);
    void genHirVarStore(HirAssign* a);
    void genHirPlaceStore(HirAssign* a);
    std::string heldOperand(HirExpr* e, std::initializer_list<const HirExpr*> later, bool root);
    HeldPlace holdHirPlace(HirExpr* target, HirExpr* value, bool collects);
    void emitHeldPlace(const HeldPlace& p);
    bool genFieldStoreObject(HirExpr* target, int64_t& offset);
    bool storeNeedsAddressBarrier(HirExpr* target);
    bool genHirPropertySet(HirAssign* a);
    void genHirTupleAssign(HirAssign* a, Local* target);
    void genHirListAssignLiteral(HirAssign* a, Local* target);
    bool genHirFieldArrayStore(HirAssign* a);
    void emitFieldArrayCopy(const Type& t, int64_t offset, const std::function<void()>& genObject,
                            const std::function<void()>& genValue, bool calls);
    void genHirCellCheckedLoad(const std::string& prefix, int64_t tag, const std::string& msg, bool isFloat);
    bool emitCellProperty(CellProperty p, bool isFloatValue);
    Local* localOfVar(const HirExpr* e);
    Local* moduleGlobalOf(const HirExpr* e);
    static int64_t elementStride(const Type& elem);
    static bool isFloat(const Type& t) { return t.kind == TypeKind::Float; }
    static bool isNumericKind(TypeKind k) {
        return k == TypeKind::Int || k == TypeKind::UInt || k == TypeKind::Float || k == TypeKind::Bool ||
               k == TypeKind::Char || k == TypeKind::Enum;
    }
    static bool isBoxed(const Local& l);
    // Lists, maps and tuples are their own storage under every policy.
    static bool ownsStorage(const Type& t) {
        return t.kind == TypeKind::List || t.kind == TypeKind::Map || t.kind == TypeKind::Tuple;
    }
    // The storage a local declared with `declared` gets: a fixed array too
    // large for a frame comes from the collector, as a `heap` one does.
    static StoragePolicy localPolicy(const Type& t, StoragePolicy declared) {
        const bool plain = declared == StoragePolicy::Auto || declared == StoragePolicy::Stack;
        return plain && t.kind == TypeKind::Array && typeSize(t) > kFrameArrayLimit ? StoragePolicy::Heap : declared;
    }
    static bool isFrameValue(const Local& l);
    static bool wordSized(const Type& t);
    std::string wordRegister(const HirExpr* e);

    // ---- arithmetic (arith_hir.cpp) ----
    void genHirBinary(HirBinary* b);
    void emitDerivedCompareResult(bool equals, BinOp op);
    void genHirUnary(HirUnary* u);
    void emitUnaryOp(UnaryOp op, const Type& operandType, const Type& t);
    void genHirIncDec(HirUnary* u, UnaryOp op);
    void emitAtomicStep(bool inc, bool post);
    void emitAtomicAssign(AssignOp op, const std::function<void()>& genAddr, const std::function<void()>& genValue,
                          bool calls);
    void emitCasUpdate(BinOp op, const Type& t, const Type& valueType, const std::function<void()>& genAddr,
                       const std::function<void()>& genValue, bool old);
    void emitCasStep(bool inc, bool post, const Type& t, const std::function<void()>& genAddr);
    void genHirCast(HirCast* c);
    void genIntOperands(HirBinary* b, const std::string& rightReg);
    void genFloatOperands(HirBinary* b, int bits);
    void genIntArith(HirBinary* b);
    void genIntDivMod(HirBinary* b);
    void genComparison(HirBinary* b);
    void genLogical(HirBinary* b);
    WordReading emitDivide(bool isMod, IntOperand left, IntOperand right, const Type& result);
    WordReading emitSignedByUnsigned(bool isMod);
    WordReading emitUnsignedBySigned(bool isMod, const Type& result);
    void emitIntToFloat(const Type& from, int bits = 64);
    static int operandPrecision(BinOp op, const Type& result, const Type& l, const Type& r);
    void emitRoundTo(int bits);
    void emitHalfRounding(std::string& out);
    static constexpr const char* kRoundHalfLabel = ".Lzelk_round_half";
    static int cFloatWidth(const Type& t);
    void emitToCFloat(int width, int64_t offset);
    void emitFromCFloat(int width);
    void emitHalfWidth(std::string& out);
    static constexpr const char* kHalfBitsLabel = ".Lzelk_half_bits";
    static constexpr const char* kHalfValueLabel = ".Lzelk_half_value";
    void emitFloatResult(const Type& t);
    void emitOperandToFloat(const Type& t, int bits);
    void emitToFloat(const Type& from, const Type& to);
    void emitMapValueWord(const Type& valueType, const Type* declared);
    const Type& roundedPayload(const Type& cellType, const std::string& ctor, const Type& got);
    void emitFloatToUInt64();
    void emitCast(const Type& from, const Type& to);
    void emitFloatArith(BinOp op, const Type& t);
    void emitIntArith(BinOp op, const Type& t, const Type& leftType, const Type& countType);
    void emitShift(BinOp op, const Type& t, const Type& leftType, const Type& countType);
    void emitCompareResult(BinOp op, bool isUnsigned);
    void emitIntCompare(BinOp op, IntOrder order, const std::string& right);
    static IntOrder hirIntOrder(const HirBinary* b);
    static IntOrder astIntOrder(BinaryExpr* b);
    void emitFloatCompare(BinOp op);
    void emitFloatRemainder();
    bool hirClobbersXmm1(const HirExpr* e) const;
    bool hirIsAddressable(const HirExpr* e) const;
    bool hirCallsNothing(const HirExpr* e) const;
    std::string intHoldReg() const;

    // ---- small helpers written in place (inline.cpp) ----
    bool inlinableCallee(const FunctionDecl* f, size_t args) const;
    bool inlineNamesResolve(const FunctionDecl* f, const std::vector<std::string>& globals);
    void bindInlineParams(const FunctionDecl* f, const std::function<const Type&(size_t)>& genArg);
    void endInline(const FunctionDecl* f, const Type& valueType);
    bool tryInlineHirCall(HirCall* c);
    bool tryInlineAstCall(CallExpr* c);

    // ---- calls (calls_hir.cpp) ----
    void genHirCall(HirCall* c);
    void genHirCallInternal(FunctionDecl* callee, const std::vector<HirExpr*>& args, HirExpr* receiver, bool direct);
    void genHirExternCall(FunctionDecl* callee, const std::vector<HirExpr*>& args);
    void emitProgramCall(FunctionDecl* callee, size_t n, const std::function<void()>& genReceiver,
                         const std::function<bool(size_t, const Param*)>& genArg, int vslot,
                         const std::function<bool()>& loadDirect);
    void emitHostCall(FunctionDecl* callee, size_t n, const std::function<const Type&(size_t)>& genArg);
    void emitStdBuiltinCall(const StdBuiltin& row, size_t n, const std::function<const Type&(size_t)>& genArg);
    bool loadArgsDirectly(FunctionDecl* callee, const std::vector<HirExpr*>& args);
    // An argument word: the operand holding it, whether it is a double, its position.
    struct ArgWord {
        std::string src;
        bool isDouble = false;
        size_t pos = 0;
    };
    void emitPlaceArgs(const std::vector<ArgWord>& words);
    void emitAreaArgRegisters(size_t first, const std::vector<bool>& isDouble);
    int virtualSlotOf(const FunctionDecl* callee, const Type& receiverType) const {
        return semantic.dispatchSlot(callee, receiverType);
    }
    void genHirRuntimeCall(HirCall* c);
    void emitArenaReset();
    void genHirStdBuiltinCall(HirCall* c, const StdBuiltin& row);
    void genHirPrint(HirCall* c);
    void emitPrintValue(const Type& t, bool fresh);
    void genHirListAdd(HirCall* c);
    void emitListAdd(const std::string& list, const Type& elem, const Type& valueType);
    void genHirMapOp(HirCall* c, const char* fn, bool floatResult);
    void genHirMapPut(HirCall* c);
    void genHirUnwrap(HirCall* c, const std::string& prefix, int64_t tag, const std::string& msg);
    void genHirUnwrapOr(HirCall* c, int64_t tag, const std::string& elsePrefix, const std::string& endPrefix);
    void genHirTwoStringCall(HirCall* c, const char* fn);
    void genHirToStr(HirCall* c);
    void emitToStr(const Type& t);
    static int64_t argArea(size_t words);

    // ---- the syntax-tree path (stmt_ast.cpp, expr_ast.cpp, calls.cpp, match_pattern.cpp) ----
    void genAstRunTimeGlobals();
    // The zeroed cell a declaration of type `t` without a value starts with
    // (Semantic::startCellBytes) in %rax; false, emitting nothing, when the
    // type has none.
    bool genAstStartValue(const Type& t);
    void genAstArrayGlobalInit(const Local& global, Expr* init);
    void genAstBlock(Stmt* s);
    void genAstStmt(Stmt* s);
    void genAstEffect(Expr* e);
    void genAstAssert(Expr* cond, int line);
    void genAstLoop(Stmt* init, Expr* cond, Expr* step, Stmt* body, bool bodyFirst);
    void genAstReturn(ReturnStmt* r);
    void genAstVarDecl(VarDecl* d);
    void genAstPolicyDecl(VarDecl* d, StoragePolicy policy);
    void genAstSwitch(SwitchStmt* s);
    void genAstListLiteralInto(int listSlot, ArrayLitExpr* lit, const Type& listType);
    void genAstForeach(ForeachStmt* f);
    void genAstDestructure(StmtDestructure* d);
    int64_t genAstStoreArrayLit(const Local& local, const Type& arrayType, ArrayLitExpr* lit, int64_t offset);
    void genAstIndexAddr(IndexExpr* ix);
    void genAstExpr(Expr* e);
    void genAstValueAs(Expr* e, const Type& t);
    Local* astLocal(Expr* e);
    std::string astPlace(const Local& l);
    void genAstIdent(IdentExpr* id);
    void genAstMember(MemberExpr* m);
    void genAstBinary(BinaryExpr* b);
    void genAstDerivedCompare(BinaryExpr* b);
    void genAstPair(Expr* l, Expr* r, bool asFloat, int bits = 64);
    std::string astArrayBase(Expr* e);
    std::string astSimpleOperand(Expr* e);
    std::string astListOperand(Expr* e);
    bool astIsLeaf(Expr* e);
    void genAstUnary(UnaryExpr* u);
    void genAstIncDec(UnaryExpr* u, UnaryOp op);
    bool emitRegisterIncDec(const Local* l, const Type& t, bool inc, bool post);
    void genAstAssign(AssignExpr* a);
    void genAstElementStore(AssignExpr* a);
    BinOp astCompoundOp(AssignOp op, const Type& t);
    void genAstStoreAt(AssignExpr* a, const Type& t, const std::function<void()>& place, int64_t offset, int barrier);
    void genAstCond(Expr* e, const std::string& label, bool when);
    void genAstCall(CallExpr* c);
    static bool astPlainCall(const CallExpr* c);
    const Type& genAstArgOf(std::vector<ExprPtr>& args, FunctionDecl* callee, size_t j);
    bool astPlainField(const MemberExpr* m);
    void genAstNew(NewExpr* n);
    void genAstFieldStore(AssignExpr* a);
    void genAstAddr(Expr* e);
    void genAstMapCall(CallExpr* c, Expr* map);
    void genAstMatch(MatchExpr* e);
    void emitTry(const std::function<void()>& genBody, bool hasCatch, const Type& catchType, const std::string& catchVar,
                 const std::function<void()>& genCatch);
    void emitThrow(const Type& thrown);
    void emitThrowTagged();
    std::string throwTag(const Type& t);
    void emitCatchTables();
    void genAstCellCall(CallExpr* c, Expr* cell);
    void emitAstReturnOf(const Type& t);
    void emitAstReturnValue(bool hasValue);
    void genAstCoalesce(CoalesceExpr* c);
    void genAstTry(TryExpr* t);
    void genAstOptMember(OptMemberExpr* m);
    void genAstPatternBind(const std::string& name, const Type& t, int slot);
    int astPatternWord(int slot, int64_t offset, const Type& t);
    void genAstPattern(const Pattern* p, const Type& t, int slot, const std::string& fail);
    void genAstForeachLoop(ForeachStmt* f, int coll, int index, int bound, const std::string& step);

    // ---- the syntax-tree path: concurrency (tasks_ast.cpp) ----
    void genPendingAstTasks();
    void genPendingAstBodies();
    FunctionDecl* queueAstTask(Stmt* body, ForeachStmt* part, const std::vector<Capture>& captures,
                               const std::string& label);
    void genAstLock(LockStmt* l);
    void genAstSpawnStmt(SpawnStmt* s);
    void genAstSpawnExpr(SpawnExpr* s);
    void genAstParallel(ParallelStmt* p);
    void genAstParallelForeach(ForeachStmt* f);
    void genAstForeachPart(ForeachStmt* f);
    void genAstAwait(AwaitExpr* a);
    void genAstTaskMember(MemberExpr* m);
    bool genAstConcurrencyCall(CallExpr* c, Expr* object);
    void genAstAsyncCall(CallExpr* c, Expr* object);
    bool astIsAtomic(Expr* e);
    static bool astAtomicUpdate(const Expr* place);
    static bool astAtomicField(const MemberExpr* m);
    void genAstAtomicAssign(AssignExpr* a);

    // ---- the model ----
    Semantic& semantic;
    std::string sourcePath;
    std::vector<std::unordered_map<std::string, Local>> scopes;
    // Leaves the innermost scope; every scope is left through here, so that
    // the debug tables know where its locals' scopes end.
    void popScope() {
        if (debug) dbgCloseScopes(scopes.size());
        scopes.pop_back();
    }
    std::unordered_map<std::string, Local> globalLocals; // every global, made once
    std::unordered_map<const FunctionDecl*, std::string> fnLabelCache;
    std::unordered_map<std::string, std::string> stringPool;
    ThreadLocalLayout tls;
    int stringCounter = 0;
    int labelCounter = 0;
    int slotCount = 0;
    std::vector<HeapSlotInfo> heapSlots;
    int arenaSlot = -1;
    bool arenaEscapes = false; // some arena block outlives the function
    std::vector<int> listSlots;
    std::vector<int> mapSlots;
    std::vector<int> gcRootSlots;
    std::vector<bool> plainSlots; // slots that never hold a reference (newSlot)
    std::vector<int> heldSlots;   // holdSlot's, by depth
    int heldDepth = 0;
    std::vector<int> lockSlots;
    std::vector<std::string> tryRecords; // records of the try blocks being emitted, innermost last
    std::string pollStubs; // out-of-line calls of the function's safepoint polls
    int returnSlot = -1;
    bool returnIsFloat = false;
    FunctionDecl* currentFunction = nullptr;
    bool usesExceptions = false;
    ExcLabels excLabels{".Lxk_", ".Lxc_"}; // thrown value types and catch tables
    std::map<int, std::string> slotRegs;
    std::set<int> mirroredSlots; // register slots whose frame word keeps a copy for the collector
    std::vector<std::string> regPool{"%rbx", "%r13", "%r14", "%r15"};
    uint64_t regPoolNext = 0;
    std::vector<LoopCtx> loopStack;
    std::map<std::string, int64_t> loopBounds;
    std::set<std::string> boundedLoopVars;
    std::set<std::string> addrTakenLocals;
    int intHeld = 0; // words waiting in %r10, %r9 while another operand runs (intHoldReg)
    int xmmHeld = 0; // float left operands waiting in %xmm2.. while the right one runs
    bool debug = false;
    bool usesHalfRounding = false; // a function calls the half-rounding routine
    bool usesHalfWidth = false; // a function calls the routines between halves and doubles
    bool fromSyntaxTree = false; // every function from the syntax tree (ZELK_X64_AST=1)
    std::vector<DbgFnMeta> dbgFunctions;
    std::vector<DbgGlobalMeta> dbgGlobals;
    int dbgCurrentIndex = -1;
    int lastMarkedLine = -1;
    std::unordered_map<std::string, int> classIds;
    int nextClassId = 1;
    std::vector<std::pair<Type, std::string>> blockShapes; // the shapes written, by block type
    std::string text, data, rdata, classInit; // the output streams
    std::string finishedText; // `text` of the functions emitted so far, after the peephole
    const std::function<void(std::string_view)>* sink = nullptr; // takes finishedText in pieces
    std::string bodyText;     // the body of the function being emitted, before its prologue
    bool spawnedTasks = false;
    bool joinAtExit = false; // the program starts tasks somewhere: main waits for them
    int taskCounter = 0;
    int lambdaCounter = 0;
    int lambdaEnvSlot = -1, taskEnvSlot = -1, resultPtrSlot = -1;
    std::unordered_map<const FunctionDecl*, const HirBlock*> hirBodies; // HIR bodies of the program's functions
    int inlineBusy = 0; // calls being written in place, their arguments included
    std::vector<PendingHirTask> pendingHirTasks;
    std::vector<PendingAstTask> pendingAstTasks;
    int astActorSlot = -1; // the receiver slot of the actor call being emitted
    std::vector<std::pair<FunctionDecl*, BlockStmt*>> pendingAstLambdas; // bodies still owned by the tree
    std::vector<std::unique_ptr<Decl>> ownedDecls;
    int wb_counter_hir = 0;

    // Lists and maps that the current function made itself and that never
    // escape it: the exit path frees exactly these (ownership.cpp).
    std::set<int> ownedListSlots;
    std::map<std::string, std::string> plannedRegs; // name -> register (regplan.cpp)
    // What the current function may free at its exit and where, judged on
    // its HIR by both paths (ownership.cpp).
    ContainerOwnership ownership;
    const HirBlock* hirBodyOf(const FunctionDecl* decl); // fills hirBodies on first use
    // The HIR of each task or lambda body of the syntax tree, by that body.
    std::unordered_map<const Node*, const HirBlock*> hirNestedBodies;
    bool hirNestedBodiesFilled = false;
    const HirBlock* hirNestedBodyOf(const Stmt* body); // fills hirNestedBodies on first use
    void emitAstOwnedContainer(int slot, const std::string& name, bool isList);
};

} // namespace zelk
