// Syntax tree, part 4: declarations, the records they hold, the parser's
// attribute record and the Program root that owns one compilation's tree.
// The parser fills the source fields, the import loader stamps module and
// file, the analysis writes the few fields marked as its own.
#pragma once

#include <map>

#include "syntax/ast_exprs.h"

namespace zelk {

#define ZELK_DECL_CLASS(cls, name)                    \
    static constexpr DeclKind Kind = DeclKind::name; \
    cls() : Decl(Kind) {}

struct Param {
    Type type;
    std::string name;
    int32_t line = 0; // the parameter's first token
    bool isRef = false;
    bool isOut = false;
    bool isIn = false;
    ExprPtr defaultValue; // callers may omit a parameter that has one
};

struct TypeParam {
    std::string name;
    std::vector<std::string> constraints; // "Comparable<T>", "supports +", "new()", "class"
    bool isValueParam = false; // a compile-time integer parameter
    int32_t variance = 0;      // 0 none, 1 out, 2 in
};

struct FunctionDecl : Decl {
    ZELK_DECL_CLASS(FunctionDecl, Function)
    Access access = Access::Public;
    bool isStatic = false;
    bool isInline = false;
    bool isConstructor = false;
    bool isMethod = false;
    bool isTaskBody = false;   // x64 generator: synthesised spawn body
    bool isLambdaBody = false; // x64 generator: synthesised lambda body
    bool isAsync = false;
    std::string auxName;       // x64 generator: "task<T>" / "task<void>"
    std::vector<Capture> captures; // x64 generator: captured variables
    std::string className;     // owning class; empty for free functions
    bool auxFlag2 = false;     // compiler-made: may reach private members
    bool isCompiletime = false;
    std::string name;
    Type returnType;           // Void when none was written
    bool hasReturnType = false;
    std::vector<std::unique_ptr<Param>> params;
    std::vector<TypeParam> typeParams; // where-clause constraints merged in
    std::vector<ExprPtr> requires_; // `require` clauses (`requires` is a C++ keyword)
    std::vector<ExprPtr> ensures;
    StmtPtr body;              // a block; null for signatures and externs
    bool isEntryPoint = false; // analysis: the top-level function "Main"
    bool reachesEnd = false;   // analysis: a result, and a body that may end without return
    bool isExtern = false;
    std::string externLib;
    std::map<std::string, int64_t> valueArgs; // generic instances: bound value parameters
    // Analysis, a generic's instance (and a generic class's method for one
    // instance): the declaration it was made from and its own type arguments.
    const FunctionDecl* instanceOf = nullptr;
    std::vector<Type> typeArgs;
};

// The name run-time failures and the debugger show: "Class.method" for a
// method, the name for any other function.
std::string functionTitle(const FunctionDecl& f);

struct VarDecl : Decl {
    ZELK_DECL_CLASS(VarDecl, Var)
    StoragePolicy storage = StoragePolicy::Auto;
    Type type; // Unresolved when none was written
    bool hasType = false;
    bool isVar = false;
    std::string name;
    Access access = Access::Public;
    bool isConst = false;
    bool isReadonly = false;
    bool auxFlag = false; // every declarator of a global variable
    bool isAtomic = false;
    bool isVolatile = false;
    ExprPtr init;
    int64_t ctorArg = -1; // N of `mutex m(N)` and the like
    // Analysis, globals: the initialiser is no data word (a call, a
    // concatenation, a new object, a list's elements), so the entry
    // function assigns it first and the global starts as zero.
    bool initAtRunTime = false;
};

struct PropertyDecl : Decl {
    ZELK_DECL_CLASS(PropertyDecl, Property)
    Access access = Access::Public;
    Type type;
    std::string name;
    StmtPtr getter; // a block or null
    StmtPtr setter;
    bool isStatic = false;
};

struct EnumParam {
    Type type; // the analysis replaces it by its resolved form
    std::string name;
    int32_t line = 0;
};

struct EnumEntry {
    std::string name;
    int64_t value = 0; // written, else previous + 1, the first 0
    bool hasPayload = false;
    std::vector<EnumParam> payload;
};

struct EnumDecl : Decl {
    static constexpr DeclKind Kind = DeclKind::Enum;
    EnumDecl() : Decl(Kind) {
        underlyingType.kind = TypeKind::Int;
        underlyingType.bits = 32;
    }
    Access access = Access::Public;
    std::string name;
    Type underlyingType;
    std::vector<EnumEntry> entries;
    bool hasPayloads = false; // analysis
    std::vector<std::string> derives;
    int32_t maxPayloadBytes = 0; // analysis
};

// Classes, structs, interfaces and actors.
struct ClassDecl : Decl {
    ZELK_DECL_CLASS(ClassDecl, Class)
    bool isStruct = false;
    bool isInterface = false;
    bool isActor = false;
    bool isReflected = false; // analysis: named by a reflect declaration
    Access access = Access::Public;
    std::string name;
    std::vector<std::string> baseNames;
    std::vector<std::vector<Type>> baseTypeArgs; // parallel to baseNames
    std::vector<TypeParam> typeParams;
    std::vector<std::unique_ptr<VarDecl>> fields;
    std::vector<std::unique_ptr<PropertyDecl>> properties;
    std::vector<std::unique_ptr<FunctionDecl>> methods; // constructors included
    std::vector<std::unique_ptr<EnumDecl>> nestedEnums; // named "Class.Enum"
    std::vector<std::string> derives;
};

// Lives only while the parser reads a module declaration.
struct ModuleDecl : Decl {
    ZELK_DECL_CLASS(ModuleDecl, Module)
    std::string name;
    std::vector<std::string> dependsOn;
    std::vector<DeclPtr> decls;
};

// Consumed by the import loader; never kept in the program.
struct ImportDecl : Decl {
    ZELK_DECL_CLASS(ImportDecl, Import)
    std::string module; // dotted
    std::string path;
    std::string alias;
    bool isPath = false; // import "file";
};

struct UsingDecl : Decl {
    ZELK_DECL_CLASS(UsingDecl, Using)
    std::string alias;
    Type target;
    bool isReexport = false; // the `use` form
};

struct SpecializeDecl : Decl {
    ZELK_DECL_CLASS(SpecializeDecl, Specialize)
    Type type;
};

struct ReflectDecl : Decl {
    ZELK_DECL_CLASS(ReflectDecl, Reflect)
    std::string typeName; // dotted
};

#undef ZELK_DECL_CLASS

// What the attribute lists `[[...]]` in front of a declaration or
// statement set. Not a node.
struct Attributes {
    bool deprecated = false;
    std::string message;
    bool suppressDeprecation = false;
    bool isInline = false;
    bool noReturn = false;
    bool packed = false;
    bool noGc = false;

    bool anySet() const {
        return deprecated || suppressDeprecation || isInline || noReturn || packed || noGc;
    }
};

struct ModuleEntry {
    std::string name;
    std::vector<std::string> dependsOn;
};

struct ModuleFile {
    std::string module;
    std::string file; // "<std>" for built-in standard modules
};

struct ImportAlias {
    std::string alias;
    std::string module;
};

// The root of one compilation: kind 0, line 0.
struct Program : Node {
    Program() : Node(0) {}
    std::string moduleName; // "main" from parseProgram unless a module renames it
    std::vector<ModuleFile> moduleFiles;
    std::vector<ImportAlias> importAliases;
    std::vector<ModuleEntry> modules; // module declarations with a depends list
    std::vector<DeclPtr> decls;
    std::vector<std::string> nativeLibs; // analysis
};

} // namespace zelk
