// Semantic analysis: the analyser `Semantic` built over one loaded Program.
// `analyze` registers the declarations, lays out the classes, checks every
// function and annotates the syntax tree in place; afterwards the object is
// the model (classes, virtual slots, enums, functions, globals, HIR) that
// the lowering, the back ends and the tools read. One class, its members
// split by concern over src/semantic/*.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "syntax/ast.h"
#include "hir/hir.h"
#include "support/stack_room.h"

namespace zelk {

enum class SymbolKind : int32_t {
    Local = 0,  // a local variable or a pattern binding
    Param = 1,  // a function or lambda parameter, and `this`
    Global = 2,
    Field = 3,  // a field of `this` named without the prefix
    Const = 4,  // a compile-time constant
    Enum = 6,   // an enumeration's written name
    Class = 7,  // a class's written name
    Alias = 8,  // a `using` alias's name
};

// The record of a declared name; copied into the resolution fields of an
// IdentExpr.
struct SymbolInfo {
    SymbolKind kind = SymbolKind::Local;
    std::string name;
    int32_t index = -1;      // parameter position (Param), field offset (Field)
    std::string symbol;      // a global's assembly symbol
    int64_t constValue = 0;  // a Const's value
    bool isAtomic = false;
    bool atomicUpdate = false; // atomicUpdatePlace
};

// An entry of `Semantic::functions`.
struct FunctionInfo {
    FunctionDecl* decl = nullptr; // not owned
    std::string owner;            // always empty
    std::string module;           // of the declaration; a method's class's
};

struct PropInfo {
    Type type;
    FunctionDecl* getter = nullptr;
    FunctionDecl* setter = nullptr;
    Access access = Access::Public;
};

struct FieldInfo {
    Type type;
    int32_t offset = 0; // bytes from the start of the object
};

// Words of a block (a struct, or a cell of `Semantic::startCellBytes`) that
// start pointing to blocks of their own: `count` words from byte `offset`
// on, each a fresh block of type `block`.
struct StartWords {
    int64_t offset = 0;
    int64_t count = 1;
    Type block;
};

// One class, struct, interface, actor or generic class instance.
struct ClassInfo {
    ClassDecl* decl = nullptr;   // an instance shares its generic's
    int32_t size = 8;            // bytes, the vtable word included; >= 8
    bool hasVirtuals = false;    // not a struct: vtable word, slot numbering
    bool laidOut = false;
    bool layingOut = false;
    std::map<std::string, FieldInfo> fields; // own fields, not the bases'
    std::map<std::string, bool> fieldAtomic;
    std::map<std::string, Access> fieldAccess;
    std::map<std::string, PropInfo> properties;
    std::vector<FunctionDecl*> methods;      // constructors excluded
    std::vector<FunctionDecl*> constructors;
    // The copies of the class's generic methods, one for each list of their
    // own type arguments; each fills a virtual slot of its own.
    std::vector<FunctionDecl*> methodCopies;
    std::string baseName;                    // canonical; empty when none
    std::vector<std::string> derives;
    FunctionDecl* equHelper = nullptr;
    FunctionDecl* cmpHelper = nullptr;
    FunctionDecl* hashHelper = nullptr;
    FunctionDecl* cloneHelper = nullptr;
    bool isGeneric = false;
    bool isInstance = false;
    std::vector<std::string> typeParamNames;
    std::vector<Type> typeArgs;
    std::string genericOrigin;
    // The type arguments of each implemented interface, parallel to the
    // rewritten ClassDecl::baseNames.
    std::vector<std::vector<Type>> baseTypeArgs;
    // The written arguments of a generic base class, the class's own type
    // parameters marked as such. A generic class keeps the template as
    // `baseName` and each of its instances derives from the base's instance
    // for the substituted arguments; any other class derives from that
    // instance directly.
    std::vector<Type> baseClassArgs;
};

// A body that runs apart from the code around it (a lambda, a task) and
// takes the enclosing locals it reads as captures into `list`. A name found
// in a scope below `scopeBase` is declared outside the body.
struct CaptureFrame {
    enum class Kind { Lambda, Task, ParallelForeach };
    Kind kind = Kind::Lambda;
    size_t scopeBase = 0;
    std::vector<Capture>* list = nullptr; // null for a parallel foreach body, which captures nothing
};

using TypeSubst = std::map<std::string, Type>;

// A member that fills a virtual slot (overrides.cpp): a method, or a
// property's accessor. A generic method that an instance's template
// declares carries the instance's arguments for the template's parameters.
struct SlotMember {
    FunctionDecl* f = nullptr;
    std::string property; // the property an accessor gets or sets; empty for a method
    TypeSubst classArgs;
};

// A class or interface above another (classes.cpp): the class it names,
// or the generic it is an instance of, with the type arguments it is
// reached with, substituted at every level on the way up.
struct Supertype {
    std::string origin;     // the plain class, or the generic, as `classes` keys it
    const ClassInfo* info;  // classes[origin]
    std::vector<Type> args; // empty for a plain class
    std::string name;       // origin, or the instance's name for args
};

class Semantic;
struct StdBuiltin;

// One catch clause's table (catches.cpp): the classes whose objects it
// takes and the labels of the other thrown value types it takes.
struct CatchTable {
    std::vector<std::string> classes;
    std::vector<std::string> keys;
};

// A cast that a catch clause makes of the numbers it takes (catches.cpp):
// the table of the thrown types it casts this way, and a type whose word
// reads as theirs, from which the back end casts to the catch type.
struct CatchCast {
    std::string table;
    Type from;
};

// The thrown value types and the catch clauses of one module as a back end
// meets them (catches.cpp): each type and each clause gets a label, with the
// back end's prefixes. The tables are complete once every throw is emitted.
struct ExcLabels {
    ExcLabels(std::string keys, std::string tables) : keyPrefix(std::move(keys)), tablePrefix(std::move(tables)) {}
    std::string keyPrefix, tablePrefix;
    struct Key {
        std::string label;
        Type type;
    };
    // What a table lists of the types a catch clause takes: all of them, or
    // the numbers it casts from a word read as signed or as unsigned.
    enum class Part { Takes, CastsSigned, CastsUnsigned };
    struct Table {
        std::string label;
        Type catchType;
        Part part;
    };
    std::map<std::string, Key> keys; // by type key
    std::vector<Table> tables;
    std::string keyOf(const Semantic& sema, const Type& thrown);
    std::string tableOf(const Type& catchType, Part part = Part::Takes);
    std::vector<CatchCast> castsOf(const Type& catchType);
    CatchTable entries(const Semantic& sema, const Table& table) const;
};

class Semantic {
public:
    // One lexical scope; a name is declared exactly when `entries` has it.
    // One hashed entry per name keeps a declaration to one allocation and a
    // lookup to one probe per scope.
    struct Scope {
        struct Entry {
            SymbolInfo info;
            Type type; // unresolved when never given
            StoragePolicy policy = StoragePolicy::Stack;
            bool isConst = false;
            const VarDecl* global = nullptr; // a global's declaration
        };
        std::unordered_map<std::string, Entry> entries;
        bool has(const std::string& name) const { return entries.count(name) != 0; }
    };

    Semantic(Program* program, const std::string& fileName);
    ~Semantic();
    Semantic(const Semantic&) = delete;
    Semantic& operator=(const Semantic&) = delete;

    // ---- passes (analyze.cpp, decls.cpp, validate.cpp, functions.cpp) ----
    void analyze();
    void checkFunctions();
    void registerDeclarations();
    void moveFieldInitialisers(); // field_inits.cpp
    void checkFunction(FunctionDecl* f);
    void optimizeHir(bool keepLocals = false);

    // ---- scopes and diagnostics (scopes.cpp) ----
    void pushScope();
    void popScope();
    SymbolInfo declareVar(const std::string& name, const Type& type, StoragePolicy policy,
                          bool isConst, int line, SymbolKind kind, bool isAtomic);
    // What a bare name means where it stands (names.cpp lists the cases).
    struct NameMeaning {
        enum Kind { None, Scoped, TypeName, Member, Global, HiddenGlobal, Module, Alias } kind = None;
        const Scope::Entry* entry = nullptr; // Scoped, TypeName, Global, HiddenGlobal
        size_t scopeIndex = 0;               // Scoped
        ClassInfo* owner = nullptr;          // Member: the class of `this`
        std::string module;                  // Module
    };
    NameMeaning nameMeaning(const std::string& name) const;
    // Whether the function being checked may name the global `v`: its own
    // module's, or another's that is neither private nor internal.
    bool globalReachable(const VarDecl* v) const;
    bool lookup(const std::string& name, SymbolInfo& info, Type& type, StoragePolicy* policy,
                bool* isConst, size_t* scopeIndex) const;
    [[noreturn]] void error(int line, const std::string& message) const;
    void warn(int line, const std::string& message) const;

    // ---- modules, visibility, lookup (modules.cpp) ----
    std::string moduleKey(const std::string& name) const;
    bool isModulePrefix(const std::string& prefix) const;
    bool visibleFrom(const std::string& module, const std::string& file, Access access) const;
    std::string canonicalType(const std::string& name, int line);
    VarDecl* moduleGlobalVar(const std::string& module, const std::string& name, int line);
    FunctionDecl* moduleFunction(const std::string& module, const std::string& name, size_t argc,
                                 int line);
    Type moduleTypeMember(const std::string& module, const std::string& member, int line);
    FunctionDecl* findFunction(const std::string& name, size_t argc, int line);
    void validateDeps();

    // ---- types (types.cpp) ----
    Type resolveType(const Type& written, int line);
    void noteWideInteger(const Type& written, int line);
    std::string typeKey(const Type& t) const;
    // A class or enumeration of the tables as diagnostics spell it, as the
    // program writes it: without the root module's prefix ("Point"), a
    // generic instance by its generic and arguments ("Box<int>"), never by
    // its label-safe name; other names unchanged. Types in diagnostics are
    // spelled by typeName.
    std::string shownClassName(const std::string& key) const;
    std::string shownInstance(const std::string& generic, const std::vector<Type>& args) const;
    std::string argsKey(const std::vector<Type>& args) const;
    std::string mangleClassName(const std::string& name, const std::vector<Type>& args) const;
    bool isAssignable(const Type& target, const Type& source) const;
    Type commonNumeric(const Type& a, const Type& b) const;
    bool isSendableType(const Type& t) const;
    bool isNumericBinary(const Type& a, const Type& b) const;

    // ---- values entering typed slots (conversions.cpp) ----
    // Whether a `source` value that a `target` slot accepts is stored
    // differently there (int to float, a wider integer or char, a bool of
    // another width).
    bool changesRepresentation(const Type& target, const Type& source) const;
    bool castsInto(const Type& target, const Type& source) const;
    // Converts the checked `value` to the `target` slot it was accepted by:
    // a number whose representation changes is cast, a struct value that is
    // not freshly made is copied.
    void convertInto(ExprPtr& value, const Type& target);
    // Whether a struct `value` entering a home of type `home` takes a copy
    // (null: a value that names a live block); the one rule of every home.
    bool takesStructCopy(const Type& home, const Expr* value) const;
    // The number conversion of `convertInto` alone, where the back ends copy structs.
    void convertNumber(ExprPtr& value, const Type& target);
    bool leavesPolicyRange(const Type& target, const Type& source) const;
    bool convertIntoPolicy(ExprPtr& value, const Type& target);
    bool fitLiteral(ExprPtr& value, const Type& target);
    // Checks `value` with `target` expected; false when the slot does not
    // accept it, else converts it there (`convertInto`).
    bool checkInto(ExprPtr& value, const Type& target);
    bool convertThrown(ExprPtr& value, const Type& catchType);
    // The type two arms of a match or conditional share: the one that takes
    // the other, else their common number; unresolved when there is none.
    Type armsType(const Type& a, const Type& b) const;

    // ---- class model and virtual slots (classes.cpp) ----
    void layoutClass(ClassInfo& ci);
    const ClassInfo* classInfo(const std::string& name) const;
    FunctionDecl* findMethod(ClassInfo& ci, const std::string& name, size_t argc, int line,
                             const std::vector<Type>* typeArgs);
    FunctionDecl* findMethodInChain(ClassInfo& ci, const std::string& name, size_t argc, int line,
                                    const std::vector<Type>* typeArgs);
    std::vector<ClassInfo*> extendedInterfaces(ClassInfo& ci, int line);
    PropInfo* findProperty(ClassInfo& ci, const std::string& name);
    bool isFieldAtomic(ClassInfo& ci, const std::string& name);
    ClassInfo* findFieldOwner(ClassInfo& ci, const std::string& name);
    Type typeOfMember(ClassInfo& ci, const std::string& name, int* offset);
    bool canAccessMember(const ClassInfo& ci, Access access) const;
    int vslotOf(const std::string& name, size_t arity) const;
    bool slotOverridden(int slot) const;
    // The virtual slot a call of `callee` on a receiver of `receiverType`
    // goes through, or -1 for a direct call: an interface receiver always
    // dispatches, a class receiver only when more than one class implements
    // the slot; structs never do.
    int dispatchSlot(const FunctionDecl* callee, const Type& receiverType) const;
    bool isStructType(const Type& t) const;
    // The struct a storage of type `t` holds by value, itself or as the
    // elements of a fixed array at any depth (with their number in
    // `count`); null when none. Fresh storage of such a type starts with
    // zeroed structs, each its own (`zelk_structs_own`; a copied one gets
    // copies of its own): locals, globals and threadlocal globals, fields
    // (of classes and of structs, through the struct's shape), the elements
    // of fixed arrays.
    const Type* heldStruct(const Type& t, int64_t* count = nullptr) const;
    // The bytes of the zeroed cell a storage of type `t` without a value
    // starts with, where the zero word is no value of the type: an option
    // (None), a result (Ok holding its start), an enum with payloads (its
    // first variant, payload at its start) and a tuple (its elements at
    // theirs). 0 when the zero word is the start, or the storage makes its
    // own (a struct, a list, a map). The storages it covers are listed at
    // its definition.
    int64_t startCellBytes(const Type& t) const;
    // heldStruct's question for both kinds of block: the struct or cell type
    // each word of a storage of type `t` starts pointing to (`t` itself or
    // a fixed array's elements, their number in `count`); null when none.
    const Type* startBlock(const Type& t, int64_t* count = nullptr) const;
    // The words of a fresh block of type `block` (a struct or a cell type)
    // that start with blocks of their own: a struct's struct and cell fields
    // (its bases' too), a cell's words of such types. A word whose block
    // would hold a block of the type again stays zero: no start is endless.
    std::vector<StartWords> startWords(const Type& block) const;
    void refuseStructCycles();
    bool isInterfaceType(const Type& t) const;
    FunctionDecl* findOverrideIn(const std::string& className, int slot) const;
    bool derivesFrom(const std::string& cls, const std::string& base) const;
    bool implementsInterface(const std::string& cls, const std::string& iface) const;
    std::vector<Supertype> supertypes(const ClassInfo& c, bool withBase = true) const;
    int findEnumEntry(const EnumDecl* e, const std::string& name) const;
    bool derived(const std::string& typeName, const std::string& trait) const;

    // ---- patterns and expression helpers (patterns.cpp) ----
    void checkNestedPattern(Pattern* p, const Type& subject, int line);
    void requireLvalue(Expr* e, const std::string& what);
    void wrapToString(ExprPtr& operand, const Type& type, int line);
    bool arityMatches(const FunctionDecl* f, size_t argc) const;
    size_t requiredParams(const FunctionDecl* f) const;

    // ---- flow and safety checks (flow.cpp) ----
    bool isOutParam(const SymbolInfo& s) const;
    std::string outDirectName(Expr* e) const;
    void outMarkAssigned(const std::string& name);
    void outReadCheck(int line, const std::string& name);
    std::set<std::string> outIntersect(const std::set<std::string>& a,
                                       const std::set<std::string>& b) const;
    int nullCondPolarity(const Expr* cond, std::string& name) const;
    void nullNoteAssign(const std::string& name, const Type& type, const Expr* value);
    void checkNullDeref(const Expr* object, const Type& type, int line);
    void noteLockAccess(const Expr* e, int line);
    void checkArenaUaf(const Expr* e, int line);
    bool isRefPolicyLocal(const std::string& name) const;
    // A global that a write or a call changes: its name, storage policy and
    // atomic flag.
    struct RaceGlobal {
        std::string name;
        StoragePolicy policy = StoragePolicy::Stack;
        bool atomic = false;
    };
    bool raceGlobal(const Expr* place, RaceGlobal& global) const;
    void checkGlobalRaceWrite(int line, const Expr* target);
    void checkGlobalRaceCall(const CallExpr* call, const Expr* receiver, const std::string& method);
    void validateAtomicDecl(int line, const Type& type, bool isAtomic);

    // ---- statements (stmts.cpp, locals.cpp) ----
    void checkStatement(Stmt* s, const Type& returnType);
    void checkBlock(BlockStmt* b, const Type& returnType);

    // ---- expressions (exprs.cpp, members.cpp, operators.cpp, creation.cpp, calls.cpp) ----
    Type checkExpr(Expr* e, const Type& expected);
    Type checkExprNode(Expr* e, const Type& expected);
    Type checkAssign(AssignExpr* e);
    bool lambdaIsInnermost() const;
    bool spawnExprIsInnermost() const;
    void refuseConstWrite(int line, const Expr* target) const;
    Type checkCall(CallExpr* call);
    Type checkFuncCall(CallExpr* call, const Type& fnType);
    void checkNew(NewExpr* e);
    void checkArrayInit(Expr* literal, const Type& arrayType);
    Type checkLambda(LambdaExpr* e, const Type& expected);
    Type checkOptMember(OptMemberExpr* e);
    Type checkOptIndex(OptIndexExpr* e);
    Type checkOptCtor(OptCtorExpr* e, const Type& expected);
    Type checkTry(TryExpr* e);
    Type checkCoalesce(CoalesceExpr* e);
    Type checkMatch(MatchExpr* e, const Type& expected);

    // ---- generics (generics.cpp, constraints.cpp) ----
    ClassInfo* instantiateClassInfo(const std::string& genericName, const std::vector<Type>& typeArgs,
                                    int line);
    FunctionDecl* methodInstance(FunctionDecl* method, const std::string& className,
                                 const std::vector<std::pair<std::string, Type>>& classBindings,
                                 const std::vector<Type>& methodTypeArgs, int line);
    FunctionDecl* genericFunctionInstance(FunctionDecl* generic, const std::vector<Type>& typeArgs,
                                          int line);
    std::vector<Type> inferTypeArgs(FunctionDecl* fn, const std::vector<ExprPtr>& args, int line);
    bool satisfiesConstraint(const Type& arg, const std::string& constraint) const;
    void checkConstraints(FunctionDecl* decl, const std::vector<Type>& typeArgs, int line);
    void checkTypeArgs(const std::vector<TypeParam>& params, const std::vector<Type>& typeArgs, int line);

    // ---- derived methods (derive.cpp) ----
    void synthDerivedHelpers(ClassInfo& ci, bool forInstance);

    // ---- which thrown values a catch takes (catches.cpp) ----
    Type thrownType(const Type& t) const;
    bool isObjectType(const Type& t) const;
    bool catchTakes(const Type& c, const Type& thrown) const;
    std::string objectTagClass(const Type& t) const;

    // ---- compile-time evaluation (comptime.cpp) ----
    std::optional<int64_t> evalCompiletime(FunctionDecl* fn, const std::vector<int64_t>& args, int depth);
    bool evalCtBlock(BlockStmt* block, std::map<std::string, int64_t>& env, std::optional<int64_t>* result,
                     int depth);
    std::optional<int64_t> evalCtExpr(Expr* e, std::map<std::string, int64_t>& env, int depth);
    std::optional<int64_t> evalCtExprNode(Expr* e, std::map<std::string, int64_t>& env, int depth);

    // ---- lambda parameter inference (lambda_infer.cpp) ----
    void lambdaConstraintsStmt(Stmt* s, const std::map<std::string, uint64_t>& paramIndex,
                               const std::set<std::string>& shadowed, std::vector<std::vector<Type>>& candidates);
    void lambdaConstraints(Expr* e, const Expr* parent, const std::map<std::string, uint64_t>& paramIndex,
                           const std::set<std::string>& shadowed, std::vector<std::vector<Type>>& candidates);
    void collectLambdaParams(Expr* e, const std::map<std::string, uint64_t>& paramIndex,
                             const std::set<std::string>& shadowed, std::set<std::string>& found);

    // ---- the model: filled by analyze, then only read ----
    Program* program = nullptr; // borrowed
    HirProgram hir;
    bool lowerHir = true; // false: analyze stops before the HIR (the language server reads none)
    std::string fileName;
    bool inAssignTarget = false;
    bool typeNameAllowed = false; // the expression checked next is a member's object
    std::set<std::string> outAssigned;
    std::string outArgName;
    std::map<std::string, ClassInfo> classes;
    std::map<std::string, int> slotMap;
    std::map<int, int> slotImplCount;
    std::vector<std::string> slotKeys; // slot number -> key, the inverse of slotMap
    std::map<std::string, EnumDecl*> enums;
    std::vector<FunctionInfo> functions;
    std::vector<VarDecl*> globals;
    std::vector<std::string> nativeLibs;
    // The first integer type wider than 64 bits the program writes
    // ("int<128>", "u64<96>"; empty when none) and where: only the LLVM back
    // end computes such integers whole.
    struct WideIntegerUse {
        std::string type, file;
        int line = 0;
    } wideInteger;
    std::set<std::string> moduleNames;
    std::map<std::string, std::string> moduleAliases;
    std::map<std::string, std::vector<Decl*>> declsByModule;
    std::map<std::string, std::vector<std::string>> classesByShortName;
    std::map<std::string, std::vector<std::string>> enumsByShortName;
    std::map<std::string, Type> typeAliases;
    std::map<std::string, std::string> reexports;
    std::map<std::string, std::vector<FunctionDecl*>> genericFunctions;
    std::vector<std::string> aliasStack;
    std::string currentFile;
    std::string currentModule;

    // ---- working state of the function being checked ----
    std::vector<Scope> scopes;
    FunctionDecl* currentFunction = nullptr;
    std::vector<Type> catchTypes;
    std::set<std::string> movedNames;
    int deprecationSuppressDepth = 0;
    std::set<std::string> maybeNull;
    std::string lockedName;
    bool lockedNameRead = false;
    std::set<std::string> readAfterLock;
    std::set<std::string> arenaNames;
    std::set<std::string> resetArenaNames;
    std::map<std::string, std::vector<FunctionDecl*>> overloads; // free functions by name, registration order
    std::map<std::string, FunctionDecl*> instanceCache;
    std::vector<FunctionDecl*> pendingInstances;
    std::set<FunctionDecl*> checkedInstances;
    int lockDepth = 0;
    int taskLockBase = 0; // lockDepth where the innermost task body began
    int spawnDepth = 0;
    int spawnExprDepth = 0;
    Type* spawnPayloadType = nullptr;
    bool spawnPayloadSet = false;
    int lambdaDepth = 0;
    Type* lambdaReturnType = nullptr;
    bool lambdaReturnSet = false;
    bool lambdaReturnedValue = false;
    // The capturing bodies that enclose the code being checked, outermost
    // first (captures.cpp).
    std::vector<CaptureFrame> captureFrames;
    const Type* lambdaExpectedReturn = nullptr; // the context's return type for the innermost lambda
    const Type* spawnExpectedPayload = nullptr; // the context's payload type for the innermost spawn expression
    // The returns with a value of the innermost lambda and spawn expression.
    std::vector<ReturnStmt*>* lambdaReturns = nullptr;
    std::vector<ReturnStmt*>* spawnReturns = nullptr;
    int loopDepth = 0;   // enclosing loops of the current function
    int switchDepth = 0; // enclosing switch statements
    std::vector<std::unique_ptr<Decl>> ownedDecls;
    std::vector<std::map<std::string, int>> parallelBranchVars;
    std::vector<int64_t> parallelBranch;
    // Compile-time evaluation in progress: nested frames and steps spent.
    int ctFrames = 0;
    int64_t ctSteps = 0;

private:
    // registration (decls.cpp)
    void registerClass(ClassDecl* c);
    void registerEnum(EnumDecl* e);
    void registerUsing(UsingDecl* u);
    void registerFunction(FunctionDecl* f);
    void registerGlobal(VarDecl* v);
    void checkGlobalInitializer(VarDecl* v);
    void markRunTimeGlobals();
    std::vector<VarDecl*> pendingGlobalInits; // checked after the classes
    void declareTypeName(const std::string& name, SymbolKind kind, const Type& type);
    void enterFunction(const FunctionDecl* f);
    void enterDecl(const Decl* d);
    // class and enum validation (validate.cpp)
    void validateClassHead(ClassInfo& ci);
    void validateClassBody(ClassInfo& ci);
    void resolveBases(ClassInfo& ci);
    void checkActorAndCycles(ClassInfo& ci);
    void registerMembers(ClassInfo& ci);
    void checkVariancePositions(ClassInfo& ci);
    void registerProperties(ClassInfo& ci);
    void validateEnum(EnumDecl* e);
    std::set<const ClassInfo*> headsValidated, bodiesValidated; // each class validated once
    // Where the resolved part of a class's base chain was last seen to stop.
    std::map<const ClassInfo*, const ClassInfo*> chainStops;
    FunctionDecl* makeAccessor(PropertyDecl* p, ClassInfo& ci, const Type& type, bool getter);
    // overrides and interface implementations (overrides.cpp)
    enum class SlotMismatch { None, Types, Passing, Async };
    void checkConformance(ClassInfo& ci);
    void checkOverrides(ClassInfo& ci);
    std::vector<SlotMember> slotMembers(const ClassInfo& c) const;
    std::optional<SlotMember> slotHolder(const ClassInfo* from, const std::string& name, size_t arity,
                                         const ClassInfo** owner) const;
    SlotMismatch slotMismatch(const SlotMember& a, const SlotMember& b, const TypeSubst* ifaceArgs,
                              bool typesSettled, size_t* param);
    bool sameSlotType(const Type& at, const FunctionDecl* a, const TypeSubst& as, const Type& bt,
                      const FunctionDecl* b, const TypeSubst& bs);
    std::set<const ClassInfo*> instancesSettled; // instances whose overrides and interfaces are checked
    void copyGenericOverrides();
    // generic instances (generics.cpp)
    void limitInstances(const std::string& key, int line, const std::string& shown);
    void completeGeneric(ClassInfo& generic);
    void instantiateMembers(ClassInfo& inst, const ClassInfo& generic, const std::string& name, int line);
    void settleBaseClass(ClassInfo& ci, const std::string& written);
    void instantiateBase(ClassInfo& inst, const ClassInfo& generic, const TypeSubst& subst, int line);
    void finishInstanceLayout(ClassInfo& inst);
    void layoutInstance(ClassInfo& inst);
    void releaseLayoutWaiters(const ClassInfo& base);
    // Instances whose base was still being laid out when they were made;
    // each is laid out as soon as its base is.
    std::map<const ClassInfo*, std::vector<ClassInfo*>> layoutWaiters;
    int instanceDepth = 0; // nesting of instantiateClassInfo
    size_t classInstanceCount = 0; // entries of `classes` that are generic instances
    void instantiateProperties(ClassInfo& inst, const ClassInfo& generic, int line);
    void releasePropertyWaiters(const ClassInfo& generic);
    std::set<const ClassInfo*> propertiesRegistered;
    std::map<const ClassInfo*, std::vector<std::pair<ClassInfo*, int>>> propertyWaiters;
    // the driver's middle steps (analyze.cpp)
    void runSpecializations();
    void runReflections();
    void lowerToHir();
    // functions (functions.cpp)
    void checkExternFunction(FunctionDecl* f);
    void checkParam(FunctionDecl* f, Param& p, bool& optionalSeen);
    void checkContracts(FunctionDecl* f);
    // layout (classes.cpp)
    int32_t layoutFields(ClassInfo& ci, int32_t offset, const TypeSubst* subst = nullptr);
    [[noreturn]] void genericMethodNeedsTypes(const FunctionDecl& m, int line) const;
    void numberSlots(ClassInfo& ci);
    void numberPropertySlots(ClassInfo& ci);
    void countSlot(const std::string& name, size_t arity);
    static FunctionDecl* propertyAccessor(const ClassInfo& c, const std::string& name, size_t arity);
    // types (types.cpp)
    Type resolveGenericClass(const Type& written, int line);
    Type resolveShortName(const Type& written, int line);
    void ownTypeFirst(std::vector<std::string>& found, const std::string& name) const;
    Type resolveQualifiedName(const Type& written, int line);
    Type resolveContainer(const Type& written, int line);
    // Refuses a value that cannot live in the one-word place `slot` (value_slots.cpp);
    // `name` names the built-in a BuiltinArgument goes to.
    enum class WordSlot { ListElement, MapEntry, TupleElement, Payload, EnumPayload, Atomic, BuiltinArgument };
    void requireWordSlot(WordSlot slot, const Type& t, int line, const std::string& name = "");
    bool isAssignableClass(const Type& target, const Type& source) const;
    bool isAssignableScalar(const Type& target, const Type& source) const;
    // statements (stmts.cpp, locals.cpp)
    void checkIf(IfStmt* s, const Type& returnType);
    void checkWhile(WhileStmt* s, const Type& returnType);
    void checkDoWhile(DoWhileStmt* s, const Type& returnType);
    void checkFor(ForStmt* s, const Type& returnType);
    void checkBreakContinue(Stmt* s);
    void checkReturn(ReturnStmt* s, const Type& returnType);
    void checkSwitch(SwitchStmt* s, const Type& returnType);
    void checkTry(TryStmt* s, const Type& returnType);
    void checkThrow(ThrowStmt* s);
    void checkLock(LockStmt* s, const Type& returnType);
    void checkSpawnStmt(SpawnStmt* s, const Type& returnType);
    void checkParallel(ParallelStmt* s, const Type& returnType);
    void checkForeach(ForeachStmt* s, const Type& returnType);
    void checkScoped(Stmt* s, const Type& returnType);
    void checkLoopBody(Stmt* s, const Type& returnType);
    void checkCondition(Expr* cond, const char* message);
    void checkVarDecls(StmtVarDecl* s);
    void checkLocalVar(VarDecl* d);
    void checkDestructure(StmtDestructure* s);
    void checkInitializer(VarDecl* d, const Type& t);
    void checkLocalPolicy(VarDecl* d, const Type& t);
    // expressions (exprs.cpp, members.cpp, operators.cpp, creation.cpp, calls.cpp)
    Type checkLiteral(Expr* e);
    Type checkIdent(IdentExpr* e);
    Type checkIdentFound(IdentExpr* e, const SymbolInfo& s, Type t, StoragePolicy p,
                         size_t scopeIndex);
    Type checkImplicitMember(IdentExpr* e, ClassInfo& cls);
    // How many modules declare a class or enumeration written `name`.
    size_t declaredInModules(const std::string& name) const;
    // captures (captures.cpp)
    void pushCaptureFrame(CaptureFrame::Kind kind, size_t scopeBase, std::vector<Capture>* list);
    void popCaptureFrame();
    void captureName(const std::string& name, const Type& t, StoragePolicy p, size_t scopeIndex, int line);
    void checkCaptureInto(const CaptureFrame& frame, const std::string& name, const Type& t, StoragePolicy p,
                          int line);
    void captureThis(int line);
    Type checkThis(ThisExpr* e);
    Type checkIndex(IndexExpr* e);
    Type checkArrayLit(ArrayLitExpr* e);
    Type checkTupleLit(TupleLitExpr* e, const Type& expected);
    Type checkNewExpr(NewExpr* e);
    Type checkSpawnExpr(SpawnExpr* e, const Type& expected);
    Type settleReturns(const std::vector<ReturnStmt*>& returns, Type type, const Type* target);
    Type checkAwait(AwaitExpr* e);
    Type checkMember(MemberExpr* e);
    Type checkClassMember(MemberExpr* e, const Type& t);
    Type checkEnumMember(MemberExpr* e, const Type& t);
    Type checkModuleMember(MemberExpr* e, const Type& t);
    Type checkBuiltinMember(MemberExpr* e, const Type& t);
    Type checkBinary(BinaryExpr* e);
    Type checkEquality(BinaryExpr* e, const Type& a, const Type& b);
    Type checkOrdering(BinaryExpr* e, const Type& a, const Type& b);
    Type checkUnary(UnaryExpr* e);
    Type checkTernary(TernaryExpr* e, const Type& expected);
    Type checkCast(CastExpr* e);
    void checkNewClass(NewExpr* e);
    Type bindFunction(CallExpr* call, FunctionDecl* f);
    FunctionDecl* genericInstanceFor(CallExpr* call, FunctionDecl* tmpl);
    std::optional<Type> checkBuiltinCall(CallExpr* call, const std::string& name);
    Type checkListWithCapacity(CallExpr* call);
    Type checkPrint(CallExpr* call, bool newline);
    Type checkTableCall(CallExpr* call, const std::string& name);
    Type tableCallType(CallExpr* call, const StdBuiltin& b);
    Type checkReflection(CallExpr* call, const std::string& name);
    std::optional<Type> checkStdModuleCall(CallExpr* call, const std::string& name);
    Type checkBuiltinMethod(CallExpr* call, const std::string& method, const Type& receiver);
    Type checkOptMethodCall(CallExpr* call, OptMemberExpr* callee);
    Type propagationTarget(const Type& operand);
    void inferLambdaParams(LambdaExpr* e, std::vector<Type>& params);
    std::pair<Type, bool> checkLambdaBody(LambdaExpr* e, const std::vector<Type>& params, const Type* wantReturn);
    void checkNamedArgs(NewExpr* e, ClassInfo& ci);
    void checkNewChannel(NewExpr* e);
    void specializeConstructors(ClassInfo& ci, const std::string& name);
    void chooseConstructor(NewExpr* e, FunctionDecl* ctor);
    Type checkIdentCall(CallExpr* call, IdentExpr* callee);
    Type checkMemberCall(CallExpr* call, MemberExpr* callee);
    Type checkMethodCall(CallExpr* call, MemberExpr* callee, const Type& receiver);
    void markActorCall(CallExpr* call, const FunctionDecl* method, const std::string& cls, const Expr* object);
    Type checkBaseCall(CallExpr* call, MemberExpr* callee);
    Type checkModuleCall(CallExpr* call, MemberExpr* callee, const Type& module);
    void checkArguments(CallExpr* call, FunctionDecl* f);
    void checkArgument(ExprPtr& arg, const Param& p, size_t index, const std::string& callee);
    void warnDeprecated(int line, const Decl* d, const std::string& what);
};

// Free helpers of the analyser.
inline Type makeType(TypeKind kind, int32_t bits = 64) {
    Type t;
    t.kind = kind;
    t.bits = bits;
    return t;
}

// The type of a literal expression; false for any other kind.
bool literalType(const Expr* e, Type& out);
// The value of an integer expression made of literals, constants, folded
// compile-time calls and operators on them; nothing for anything else.
std::optional<int64_t> constIntOf(const Expr* e);
std::string labelSafe(const std::string& text);
// The type names a type parameter somewhere, as types inside a template do.
bool mentionsTypeParam(const Type& t);
Type primitiveTypeFromName(const std::string& word);
// Whether `e` is a bare class name (`C` in `C.m`), not an object (members.cpp).
bool namesClass(const Expr* e);
// Whether `e` is a bare class or enum name (members.cpp).
bool namesType(const Expr* e);
// Whether control may leave the statement `s` at its end (flow.cpp).
bool mayComplete(const Stmt* s);
// The places updated indivisibly (flow.cpp).
bool atomicUpdatePlace(SymbolKind kind, StoragePolicy storage, const Type& t, bool isAtomic);

} // namespace zelk
