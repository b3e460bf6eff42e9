// The recursive-descent parser of one source file: takes the lexer's token
// vector and the file name for messages, gives the file's Program, or
// throws CompileError at the first syntax error (no recovery). The grammar
// is split by concern over parser_*.cpp.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/ast.h"
#include "syntax/lexer.h"

namespace zelk {

class Parser {
public:
    // Every recursive production counts one level against this limit.
    static constexpr int32_t kMaxDepth = 256;

    Parser(std::vector<Token> tokens, const std::string& fileName);

    // ---- program structure (parser_program.cpp) ----
    std::unique_ptr<Program> parseProgram();
    std::unique_ptr<ModuleDecl> parseModule();
    std::vector<DeclPtr> parseTopLevelDecl();
    std::unique_ptr<ImportDecl> parseImport();
    std::unique_ptr<UsingDecl> parseUsingDecl();

    // ---- classes, members, functions, enums (parser_classes.cpp) ----
    std::unique_ptr<ClassDecl> parseClassDecl(bool isStruct, bool isInterface, const Token& name);
    // One member declaration: a method, constructor or property, or every
    // field of a field declaration (`int a, b;` gives two).
    std::vector<DeclPtr> parseMethodOrCtor(Access access, const std::string& className,
                                           bool allowSignature);
    std::unique_ptr<FunctionDecl> parseFunctionDecl(Access access, bool isStatic, bool isInline,
                                                    const std::string& className, bool isMethod,
                                                    const Token& name, bool hasReturnType,
                                                    Type returnType, bool allowSignature,
                                                    bool isAsync);
    std::unique_ptr<PropertyDecl> parseProperty(Access access, const Token& name, Type type,
                                                bool isStatic);
    std::unique_ptr<EnumDecl> parseEnumDecl(const Token& name);

    // ---- types, type parameters, attributes (parser_types.cpp) ----
    Type parseType();
    Type parsePrimitiveType(TokenType t);
    StoragePolicy parseStoragePolicy();
    std::vector<TypeParam> parseTypeParams();
    TypeParam parseTypeParam();
    std::string parseConstraintName();
    void parseWhereClause(std::vector<TypeParam>& params);
    Attributes parseAttributes();

    // ---- statements (parser_stmts.cpp) ----
    StmtPtr parseStatement();
    std::unique_ptr<BlockStmt> parseBlock();
    StmtPtr parseIf();
    StmtPtr parseFor();
    StmtPtr parseWhile();
    StmtPtr parseDoWhile();
    StmtPtr parseSwitch();
    StmtPtr parseForeach(bool isParallel);
    StmtPtr parseReturn();
    ExprPtr tryParseReturnTuple();
    ExprPtr parseValueOrTuple();
    StmtPtr parseThrow();
    StmtPtr parseTry();
    StmtPtr parseLock();
    StmtPtr parseSpawn();
    StmtPtr parseParallel();
    std::vector<std::unique_ptr<VarDecl>> parseVarDeclStmt(bool expectSemicolon, bool allowMultiple);
    std::vector<std::unique_ptr<VarDecl>> parseGlobalVarDecl();

    // ---- expressions (parser_exprs.cpp) ----
    ExprPtr parseExpression();
    ExprPtr parseAssign();
    ExprPtr parseTernary();
    ExprPtr parseCoalesce();
    ExprPtr parseOr();
    ExprPtr parseAnd();
    ExprPtr parseBitOr();
    ExprPtr parseBitXor();
    ExprPtr parseBitAnd();
    ExprPtr parseEquality();
    ExprPtr parseRelational();
    ExprPtr parseShift();
    ExprPtr parseAdditive();
    ExprPtr parseMultiplicative();
    ExprPtr parseUnary();
    ExprPtr parsePostfix();
    ExprPtr parsePrimary();
    // After "(" has been consumed, up to and including ")". `names`, when
    // given, receives one entry per argument.
    std::vector<ExprPtr> parseArgs(std::vector<std::string>* names);
    // Current token "("; null (position unchanged) when no lambda starts.
    std::unique_ptr<LambdaExpr> tryParseLambda();

    // ---- patterns and match (parser_patterns.cpp) ----
    ExprPtr parseMatchExpr();
    PatternPtr parsePattern(bool negated);
    PatternPtr parsePatternAtom();

    // ---- token cursor and predicates (parser.cpp) ----
    const Token& peek(size_t k) const {
        if (k == 0 && half) return splitTok;
        size_t i = pos + k;
        return i < tokens.size() ? tokens[i] : tokens.back();
    }
    const Token& current() const { return half ? splitTok : tokens[pos]; }
    bool check(TokenType t) const { return current().type == t; }
    bool match(TokenType t) {
        if (!check(t)) return false;
        advance();
        return true;
    }
    bool atIdentAt(size_t i) const;
    bool atIdent() const { return atIdentAt(pos); }
    const Token& expect(TokenType t, std::string_view what);
    const Token& expectIdentifier(std::string_view what);
    std::string expectIdentOrKeyword(std::string_view what);
    [[noreturn]] void error(const Token& token, const std::string& message) const;

    bool isTypeStart() const;
    bool identGenericDeclAhead() const;
    static bool isNumericTypeKeyword(TokenType t);
    static bool isPrimaryStart(TokenType t);
    void splitShr();

private:
    class DepthGuard;
    class ChainGuard;
    class ScopeGuard;
    struct Mark {
        size_t pos;
        bool half;
    };

    void advance() {
        half = false;
        if (pos + 1 < tokens.size()) ++pos;
    }
    const Token& previous() const;
    Mark mark() const { return {pos, half}; }
    void reset(Mark m);
    void enterLevel(const Token& at);
    // Closes a generic list: ">" is consumed, ">>" split, anything else is
    // reported with `message`.
    void closeGeneric(std::string_view message);
    void computeGenericClosers() const;
    // An integer literal's value where the tree keeps 32 bits; a larger
    // value is an error rather than a silently wrapped one.
    int32_t int32Value(const Token& literal) const;

    // types
    Type parseNamedType();
    std::vector<Type> parseTypeArgs();
    Type parseTypeArg();
    void parseBitWidth(Type& t);
    void parseArraySuffixes(Type& t);

    // expressions
    // Left-associative operators of every level from `minLevel` up, by
    // precedence climbing over the table in parser_exprs.cpp.
    ExprPtr parseBinaryLevel(int minLevel);
    ExprPtr parseParenthesized();
    ExprPtr parseNew();
    ExprPtr parseBaseCall();
    ExprPtr finishCall(ExprPtr callee, std::vector<Type> typeArgs);
    bool genericCallAhead() const;
    bool lambdaAhead() const;

    // statements
    StmtPtr parseExprStatement();
    StmtPtr parseLocalDecl();
    StmtPtr parseAttributedStatement();
    StmtPtr parseDestructure();
    StmtPtr parsePanicOrAssert();
    bool localDeclAfterModifier() const;
    bool declarationAhead() const;
    bool tupleDeclarationAhead();
    std::unique_ptr<VarDecl> parseFirstDeclarator(bool global);

    // patterns
    void parseMatchArm(MatchExpr& m);
    void parseVariantElements(Pattern& p);
    void parseListPattern(Pattern& p);

    // declarations
    std::vector<DeclPtr> parseFreeFunctionOrGlobal(Access access);
    DeclPtr parseExternFunction(Access access);
    DeclPtr parseReflect();
    DeclPtr parseSpecialize();
    std::vector<std::string> parseDeriveLists();
    std::string parseDottedName(std::string_view what, bool keywordsToo);
    void parseClassBases(ClassDecl& c);
    void parseParams(FunctionDecl& f);
    void parseEnumEntries(EnumDecl& e);

    std::vector<Token> tokens; // ends with EndOfFile; never modified
    size_t pos = 0;
    std::string fileName;
    std::vector<std::string> typeParamScope; // innermost last
    bool pendingCompiletime = false;
    int32_t depth = 0;

    // A ">>" closing two generic lists is split without touching the
    // vector: `half` says the first ">" of tokens[pos] has been consumed and
    // `splitTok` is the ">" that stands for the rest.
    bool half = false;
    size_t lastSplit = SIZE_MAX;
    Token splitTok;
    // For each "<", the index of the ">" or ">>" that closes it when the
    // text is read as a generic list; kNoCloser when nothing does. Built on
    // first use.
    static constexpr uint32_t kNoCloser = UINT32_MAX;
    mutable std::vector<uint32_t> genericCloser;
    size_t closerOf(size_t lessIndex) const;
};

} // namespace zelk
