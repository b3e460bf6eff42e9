// Random valid ZE-LK programs from a seed, with the output each must print,
// for the differential test: every back-end path builds and runs the program
// and must print what the generator's model of the language says.
//
// The programs mix integers of many widths and every overflow policy
// (through arithmetic, shifts, bitwise operators and casts), signed against
// unsigned comparisons, doubles, 32- and 16-bit floats, strings and bools, control
// flow, functions with many mixed parameters, classes with inheritance and
// overriding, lambdas and closures, lambdas and tasks nested two and three
// deep that read every level around them (`this` and fields included),
// options, results and exceptions;
// assignments whose right side changes the target's variable, index or
// object; structures copied into lists, maps and options; and integers
// stored into double cells (options, results, tuples, enum payloads,
// channels, task results, maps and lists); unsigned values without a policy
// whose word left their width, against signed values, policy types, casts
// and doubles; constants out of a policy type's range stored into it
// wherever a value enters a typed slot; values of several types thrown
// through typed catch clauses in callers and callees; generic functions,
// classes and structures used with types that differ only in their policy;
// numbers, structures and strings thrown at catch clauses of policy and
// structure types, straight and from a generic function; compile-time
// functions called with literals next to the same calls on run-time values;
// calls of six to nine mixed doubles, floats and integers through
// forwarding functions, methods and lambdas, and from a task through a
// recursion deeper than a task's first stack holds; async calls (of an actor's
// method too) with fresh string and object arguments; async calls and
// spawned blocks whose bodies hold a local list and map and give a fresh
// string or object; functions, methods, getters, generic functions and
// lambdas with a result whose bodies end
// without return (one whose end is reached stops the program); the
// built-in rows that give an int in int slots, with results past 32 bits
// (parse_int, mem_peek_u32, parseDate) kept whole; globals declared without
// a value (options, results, a tuple, an enum with payloads, threadlocal
// ones read in tasks, a module's) starting as such locals do; fields (own,
// inherited, of a generic instance), struct fields and fixed-array elements
// of those types declared without a value, starting so too; closures and tasks
// that capture a structure and then doubles, floats, tuples, strings, ref
// parameters and foreach variables; calls through `base.` in lambdas and
// tasks; module-qualified async, generic and static async calls (of the
// module dlib, written beside the program) in lambdas and tasks; fields
// (own, inherited, a structure's) named like dlib's public globals, which
// the program's functions also name bare; and actor
// methods awaiting their own async methods through `this`, a parameter, a
// field, a local and another actor that calls back; async methods that the
// derived classes override (calling the base's through `base.` or not),
// awaited through the root class; and spawned blocks with a result whose
// end some inputs reach (one that reaches it stops the program); foreach
// loops over fixed arrays (locals, globals, class and struct fields, arrays
// of arrays, of strings and of structures) whose bodies store into the array
// they walk; fixed arrays in every home (a local, a global, a threadlocal,
// the module's globals, rows, object, `this` and struct fields, struct
// elements, ref and by-value parameters) read and written whole, walked,
// matched and passed by value, ref, out and in; enums whose values lie
// past 32 bits or wrap below zero
// (plain, over u64, with payloads) cast, compared, matched, found by
// FromInt, serialized and kept in fields; classes derived from
// instances of a generic class, and a generic class derived from it, that
// override its methods, its generic method and its property, called
// through the instance's type; and tasks that add to and remove from one
// list and one map of Main's without a lock (spawned blocks that capture
// them, async calls given them); and tasks, parallel parts and a parallel
// foreach that update shared globals (+=, -=, ++, --, *=, /=, a postfix
// step's value; words, floats of 16 and 128 bits and narrow integers)
// many times each; tasks whose bodies build and free a
// list and a map and give an object, a closure, an option or a structure,
// some waited for at once with Wait() and the others after more
// allocation, and tasks that await an async call and then wait in a
// receive while other tasks make short-lived strings; one list or map held
// at once by two globals, a local, an object's field and the module's
// global, and added to by an async function awaited at once; and methods of
// interfaces called through the interfaces that extend them, across a
// diamond and up a chain of generic interfaces three levels deep (as
// variables, a list's elements and arguments); and lists, maps and objects
// handed on by the function that made them (a shared instance, its list and
// map fields, plain locals: returned, stored in a global, a field or an
// element, put in a list and a map, captured by a lambda or a task, sent on
// a channel, passed to an async call) and read after more lists and maps
// were made. Every
// loop is bounded and no function calls itself or a later one, so each
// program ends.
//
// Each expression is written together with its evaluator, so the model runs
// exactly the program that was written, in the language's order: left to
// right, the target's place before the right side.
//
//   zelk_difftest_gen SEED        writes the program to standard output
//   zelk_difftest_gen SEED DIR    writes DIR/prog.zelk and the expected
//                                 DIR/want.out, DIR/want.err, DIR/want.status
#include "model.h"
#include "rng.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace difftest {
namespace {

enum class Kind { Int, Double, Float, String, Bool, Object };

struct Ty {
    Kind kind = Kind::Int;
    IntType it;
    std::string spell() const {
        switch (kind) {
        case Kind::Int: return it.spell();
        case Kind::Double: return "double";
        case Kind::Float: return "float";
        case Kind::String: return "string";
        case Kind::Bool: return "bool";
        case Kind::Object: return "K0";
        }
        return "int";
    }
    bool operator==(const Ty& o) const { return kind == o.kind && (kind != Kind::Int || it == o.it); }
};

using Eval = std::function<Val(Ctx&)>;
using Exec = std::function<void(Ctx&)>;

// An expression: its text and its evaluator.
struct Ex {
    std::string text;
    Eval ev;
};

struct Var {
    std::string name;
    Ty type;
    bool assignable = true;
    bool global = false;
    int slot = 0;
};

Val& place(Ctx& c, const Var& v) { return v.global ? c.globals[static_cast<size_t>(v.slot)] : c.frame->slots[static_cast<size_t>(v.slot)]; }

Val intVal(i128 i) {
    Val v;
    v.i = i;
    return v;
}
Val doubleVal(double d) {
    Val v;
    v.d = d;
    return v;
}
Val floatVal(float f) {
    Val v;
    v.f = f;
    return v;
}
Val boolVal(bool b) {
    Val v;
    v.b = b;
    return v;
}
Val stringVal(std::string s) {
    Val v;
    v.s = std::move(s);
    return v;
}

// The text a value of type t prints as, in println and in concatenation.
std::string text(const Ty& t, const Val& v) {
    switch (t.kind) {
    case Kind::Int: return intText(v.i);
    case Kind::Double: return doubleText(v.d);
    case Kind::Float: return doubleText(static_cast<double>(v.f));
    case Kind::String: return v.s;
    case Kind::Bool: return v.b ? "true" : "false";
    case Kind::Object: return "?";
    }
    return "";
}

// A function the program defines, and what the model runs for it.
struct Function {
    std::string name;
    Ty result;
    std::vector<Ty> params;
    int slots = 0;
    std::vector<Exec> body;
    Ex ret;
};

// Runs `body`, then `ret`, in `frame`; the caller's frame comes back after.
Val runInFrame(Ctx& c, Frame frame, const std::vector<Exec>& body, const Ex& ret) {
    Frame* saved = c.frame;
    c.frame = &frame;
    struct Restore {
        Ctx& c;
        Frame* saved;
        ~Restore() { c.frame = saved; }
    } restore{c, saved};
    for (const Exec& s : body) s(c);
    return ret.ev(c);
}

Val callFunction(Ctx& c, const Function& f, std::vector<Val> args) {
    Frame frame;
    frame.slots.resize(static_cast<size_t>(f.slots));
    for (size_t i = 0; i < args.size(); ++i) frame.slots[i] = std::move(args[i]);
    return runInFrame(c, std::move(frame), f.body, f.ret);
}

// The classes: K0 is the root, each other class derives from an earlier
// one; every class has the fields v, w and tag, and may override f and
// name.
struct Class {
    std::string name;
    int base = -1;
    int64_t mul = 1, add = 0;
    bool ownF = false, ownName = false;
    // The async method af: whether the class writes its own, its factor,
    // and whether that one awaits the base's through `base.`.
    bool ownAf = false, afBase = false;
    int64_t afMul = 1;
};

const IntType kI64{64, false, Policy::None};
const Ty kTyI64{Kind::Int, kI64};
const Ty kTyDouble{Kind::Double, {}};

class Gen {
public:
    explicit Gen(uint64_t seed)
        : rng(seed), callRng(seed ^ 0x5DEECE66Dull), nestRng(seed ^ 0x6e657374ull), policyRng(seed ^ 0x706f6c79ull),
          endsRng(seed ^ 0x656e6473ull), capRng(seed ^ 0x63617074ull), asyncRng(seed ^ 0x6173796eull),
          wholeRng(seed ^ 0x77686f6cull), fieldRng(seed ^ 0x6669656cull), loopRng(seed ^ 0x6c6f6f70ull),
          enumRng(seed ^ 0x656e756dull), ovRng(seed ^ 0x6f766572ull),
          shareRng(seed ^ 0x73686172ull), tallyRng(seed ^ 0x74616c6cull), homeRng(seed ^ 0x686f6d65ull),
          keptRng(seed ^ 0x6b657074ull), heldRng(seed ^ 0x68656c64ull), extRng(seed ^ 0x65787465ull),
          halfRng(seed ^ 0x68616c66ull), handRng(seed ^ 0x68616e64ull), deepRng(seed ^ 0x64656570ull) {}
    std::string program();
    // The module the program imports, written beside it as dlib.zelk.
    static std::string moduleText();
    // Runs Main in the model: its standard output, standard error and status.
    void run(std::string& out, std::string& err, int& status);

private:
    Rng rng;
    std::string out;
    int indent = 0;
    int tempCount = 0;
    std::vector<IntType> intTypes;
    std::vector<std::shared_ptr<Function>> functions;
    std::vector<Class> classes;
    std::vector<std::vector<Var>> scopes;
    std::vector<Var> globals;
    std::vector<Val> globalInit;
    int budget = 0;        // statements left in the body being written
    int slotCount = 0;     // slots of the function being written
    bool inMain = false;
    std::shared_ptr<Function> mainFn;
    std::vector<std::shared_ptr<Function>> ctFunctions; // compiletime, called with literals and at run time
    // Helper constants, chosen once per program.
    int64_t pickMod = 2, checkLow = 0, riskyHigh = 0;

    void line(const std::string& s) { out += std::string(static_cast<size_t>(indent) * 4, ' ') + s + "\n"; }
    std::string fresh(const char* stem) { return stem + std::to_string(tempCount++); }
    int declare(const std::string& name, const Ty& t, bool assignable = true) {
        scopes.back().push_back(Var{name, t, assignable, false, slotCount});
        return slotCount++;
    }
    int newSlot() { return slotCount++; }

    IntType randomIntType();
    // One of the program's integer types; a task's body (pure) never stops
    // the program, so it takes no checked type.
    IntType someIntType(bool pure) {
        const IntType t = rng.pick(intTypes);
        return pure && t.policy == Policy::Checked ? kI64 : t;
    }
    Ty randomType();
    std::vector<const Var*> varsOf(const Ty& t, bool assignableOnly = false) const;
    const Var* globalNamed(const std::string& name) const;

    Ex intLit(const IntType& t);
    Ex typedLit(const IntType& t, i128 v);
    Ex doubleLit();
    Ex floatLit();
    Ex stringLit();
    Ex varRef(const Var& v);

    Ex expr(const Ty& t, int depth, bool pure = false);
    Ex intExpr(const IntType& t, int depth, bool pure = false);
    Ex intBinary(const IntType& t, int depth, bool pure);
    Ex intCast(const IntType& t, int depth, bool pure);
    Ex doubleExpr(int depth, bool pure = false);
    Ex floatExpr(int depth, bool pure = false);
    Ex stringExpr(int depth);
    Ex boolExpr(int depth);
    Ex compareExpr(int depth);
    Ex objectExpr(int depth);
    Ex newObject(int depth);
    Ex int64Extra(int depth);
    Ex callOf(const Ty& t, int depth);
    Ex divisor(const IntType& t, int depth, bool pure);
    Ex clampedDouble(int depth, bool pure);

    std::vector<Exec> block(int depth);
    Exec stmt(int depth);
    Exec declStmt();
    Exec assignStmt(const Var& v);
    Exec printStmt();
    Exec ifStmt(int depth);
    Exec forStmt(int depth);
    Exec whileStmt(int depth);
    Exec orderStmt();
    Exec structStmt();
    Exec arrayStmt();
    Exec doubleCellStmt();
    Exec structHomesStmt();

    // Unsigned words and constants in policy types (their own section).
    struct TypedEx {
        Ex e;
        IntType t;
    };
    struct PolicyHelpers {
        IntType t;
        int id = 0;
        i128 ret = 0, dflt = 0, global = 0, field = 0;
    };
    std::vector<PolicyHelpers> policyHelpers;
    i128 policyConstant(const IntType& t);
    std::string constantText(i128 v) const;
    TypedEx wordValue(int depth);
    Ex wordUse(int depth, Ty& printed);
    Exec wordStmt();
    Exec wordForeachStmt();
    void emitComptimeWordFunction();
    Exec policyConstStmt();
    Exec policyConstPlace(const PolicyHelpers& h, int where);
    void emitPolicyHelpers();

    // Calls of many mixed arguments and async calls (calls part). They draw
    // from a stream of their own, so the rest of a seed's program stays as
    // it was without them.
    Rng callRng;
    struct MixFn {
        std::string name;
        std::vector<Ty> params;
        std::vector<size_t> order; // the parameter each argument of the forwarding call reads
    };
    std::vector<MixFn> mixFns;
    void emitCallHelpers();
    Exec withCalls(Exec before);
    Exec mixCallStmt();
    Exec asyncCallStmt();
    Exec heldTaskStmt();
    Ex callArg(const Ty& t);
    std::string mixText(const MixFn& f, const std::vector<Val>& args) const;

    void emitClasses();
    void emitGlobals();
    void emitHelpers();
    void emitStructHomes();
    // Typed catch clauses and compile-time functions.
    void emitCatchHelpers();
    Exec catchStmt();
    void emitComptimeFunctions();
    Exec comptimeStmt();
    void emitFunction(int index);
    void emitMain();

    // Lambdas and tasks nested in each other (nest*). They draw from their
    // own stream, so the rest of a seed's program stays as it was.
    Rng nestRng;
    std::shared_ptr<Function> nestRun; // the model of Nest.run
    std::vector<Var> nestFields;       // na, nb, ns: read through `this`
    void emitNestClass();
    Exec nestBefore(int depth);
    Exec nestStmt();
    Exec nestMethodStmt();
    Ex nestLevel(int level, int levels, bool inTask, std::vector<Exec>& defs);
    Ex nestSum(Ex inner, bool pure);
    void prelude(std::vector<Exec>& body);

    // Generic functions and classes over types that differ only in their
    // policy, and numbers and structures thrown at catch clauses of policy
    // and struct types (policy*). They draw from their own stream too.
    Rng policyRng;
    void emitPolicyGenerics();
    IntType otherPolicy(const IntType& t);
    i128 policyValue(const IntType& t);
    Exec policyGenericStmt();
    Exec policyCatchStmt();

    // Bodies that end without return, and the built-in rows that give an
    // int (ends*). They draw from their own stream, so the rest of a seed's
    // program stays as it was.
    Rng endsRng;
    int64_t endK = 2, endT = 10, endA = 2; // the helpers' constants
    int endPartialLine = 0;
    void emitEndsHelpers();
    Exec endsStmt();

    // Captures after structures, base calls, module-qualified async calls
    // and actors awaiting their own async methods (cap*). They draw from
    // their own stream, so the rest of a seed's program stays as it was.
    Rng capRng;
    void emitCapHelpers();
    Exec capBefore(int depth);
    Exec capCaptureStmt();
    Exec capRefsStmt();
    Exec capForeachStmt();
    Exec capBaseStmt();
    Exec capModuleStmt();
    Exec capActorStmt();
    Ex capLiteral(const Ty& t, std::string& name);

    // The classes' async method af, overridden or inherited, awaited
    // through the root class; spawned blocks whose end some inputs reach
    // (async*). They draw from their own stream, so the rest of a seed's
    // program stays as it was.
    Rng asyncRng;
    void emitAsyncMethod(Class& c);
    Exec asyncStmt();
    // Built-in results past 32 bits and globals without a value (whole*).
    // They draw from their own stream, so the rest of a seed's program
    // stays as it was.
    Rng wholeRng;
    // The model's slots of the globals gwo, gws, gwr, gwp, gwe, gwt and of
    // the module's dopt.
    int wgo = 0, wgs = 0, wgr = 0, wgp = 0, wge = 0, wgt = 0, wgd = 0;
    void emitWholeGlobals();
    Exec wholeStmt();
    Exec wholeParseStmt();
    Exec wholeMemStmt();
    Exec wholeDateStmt();
    Exec wholeGlobalsStmt();
    Exec wholeCellsStmt();

    // Fields, struct fields and array elements without a value (field*),
    // from their own stream too.
    Rng fieldRng;
    void emitFieldCells();
    Exec fieldStmt();

    // foreach over fixed arrays whose bodies store into them (loop*), and
    // enums of values past 32 bits (wideEnum*), each from a stream of its own.
    Rng loopRng;
    void emitLoopCells();
    Exec loopStoreStmt();
    Rng enumRng;
    // The values of the enums WeA (over u64), WeB (its last value wraps)
    // and WeC (with payloads), as the program declares them.
    std::vector<int64_t> weA, weB, weC;
    void emitWideEnums();
    Exec wideEnumStmt();
    // Overrides of generic instances (ov*), from their own stream too: what
    // each class of the family writes of its own, and its constants.
    Rng ovRng;
    struct OvClass {
        std::string name;
        bool ownGet = false, ownWeigh = false, ownPick = false, ownSize = false;
        bool weighBase = false; // its weigh adds to the base's through `base.`
        int64_t mul = 1, add = 0, size = 0;
    };
    OvClass ovBox, ovInt, ovStr, ovTwin;
    void emitOverrideClasses();
    Exec overrideStmt();
    // Tasks that share one list and one map of Main's (share*), from their
    // own stream too.
    Rng shareRng;
    Exec shareStmt();
    // Updates of shared globals from tasks (tally*), from their own stream.
    Rng tallyRng;
    Exec tallyStmt();
    // Besides the word's, tallyStep updates shared globals narrower and
    // wider than the word: a float of tallyTurnBits stepped up and back by
    // tallyTurn, a 128-bit float that grows by tallyQuad, and the integer
    // of tallyNarrow that grows by tallyBy and 1 (under a policy whose
    // result no order of the steps changes).
    int tallyTurnBits = 16;
    double tallyTurn = 1.0, tallyQuad = 0.5;
    IntType tallyNarrow;
    int64_t tallyBy = 1;
    void emitTallyGlobals();
    // Fixed arrays in every home, each used in every way (home*), from a
    // stream of its own.
    Rng homeRng;
    void emitHomeCells();
    Exec homeStmt();
    // Tasks whose bodies build and free a list and a map and give an
    // object, a closure, an option or a structure, and tasks that wait
    // after an async call ended (kept*), from their own stream too;
    // keptCls is the class keptObj makes.
    Rng keptRng;
    int keptCls = 0;
    void emitKeptHelpers();
    Exec keptStmt();
    Exec keptParkStmt();
    // Fields named like the module's globals (shade*), from a stream of its
    // own drawn from the main one.
    Rng shadeRng{0};
    void emitShadeClasses();
    Exec shadeStmt();
    // One list or map held by many (held*), from its own stream: the
    // model's slots of gha, ghb, gma, gmb and the module's dkept.
    Rng heldRng;
    int hla = 0, hlb = 0, hma = 0, hmb = 0, hlk = 0;
    void emitHeldGlobals();
    Exec heldStmt();
    // Calls through extending interfaces (ext*), from their own stream: the
    // constants of the classes.
    Rng extRng;
    int64_t extAdd = 0, extG1 = 0, extMul = 1, extG2 = 0, extN = 0;
    bool extMiddle = false; // the program names GB and GC, not only GA
    void emitExtendedInterfaces();
    Exec extendedStmt();
    Exec genericChainStmt();
    // Arithmetic of 16-bit floats (half*), from its own stream.
    Rng halfRng;
    struct HalfEx {
        std::string text;
        double value; // a half's, or not finite: the expression is given up
    };
    HalfEx halfLeaf(const std::vector<std::string>& names, const std::vector<double>& values);
    HalfEx halfExpr(const std::vector<std::string>& names, const std::vector<double>& values, int depth);
    Exec halfStmt();
    // Lists, maps and objects handed on by the function that made them
    // (hand*), from their own stream: the pairs of source and way whose
    // functions the program has.
    Rng handRng;
    // Mixed calls made from a task at the bottom of a deep recursion
    // (mixCallStmt), from their own stream.
    Rng deepRng;
    std::vector<std::pair<int, int>> handFns;
    void emitHandHelpers();
    Exec handStmt();

    // The model's helpers, as the program defines them.
    Val objNew(int cls, i128 v) const;
    i128 objF(int cls, const Obj& o, i128 x) const;
    i128 objAf(int cls, const Obj& o, i128 x) const;
    std::string objName(int cls, const Obj& o) const;
    bool pickSome(i128 n, i128& out) const;
    i128 risky(i128 n) const;
};

IntType Gen::randomIntType() {
    static const std::vector<int> widths = {8, 16, 32, 40, 48, 63, 64, 3, 12, 24, 33, 56};
    IntType t;
    t.bits = rng.pick(widths);
    t.isUnsigned = rng.chance(30);
    const int p = static_cast<int>(rng.range(0, 9));
    t.policy = p < 3 ? Policy::Wrap : p < 6 ? Policy::Saturate : p < 8 ? Policy::Checked : Policy::None;
    // A checked result must fit 64 bits for the runtime's message to show it.
    if (t.policy == Policy::Checked && t.bits == 64) t.bits = 63;
    return t;
}

Ty Gen::randomType() {
    Ty t;
    const int k = static_cast<int>(rng.range(0, 11));
    if (k < 6) {
        t.kind = Kind::Int;
        t.it = rng.pick(intTypes);
    } else if (k == 10) {
        t.kind = Kind::Object;
    } else if (k == 11) {
        t.kind = Kind::Float;
    } else if (k < 8) {
        t.kind = Kind::Double;
    } else if (k < 9) {
        t.kind = Kind::String;
    } else {
        t.kind = Kind::Bool;
    }
    return t;
}

std::vector<const Var*> Gen::varsOf(const Ty& t, bool assignableOnly) const {
    std::vector<const Var*> r;
    for (const auto& s : scopes)
        for (const Var& v : s)
            if (v.type == t && (!assignableOnly || v.assignable)) r.push_back(&v);
    return r;
}

const Var* Gen::globalNamed(const std::string& name) const {
    for (const Var& g : globals)
        if (g.name == name) return &g;
    return nullptr;
}

Ex Gen::varRef(const Var& v) {
    return Ex{v.name, [v](Ctx& c) { return place(c, v); }};
}

// The integer v as the program writes it: in parentheses when negative.
std::string literalText(i128 v) {
    if (v == -(i128{1} << 63)) return "(-9223372036854775807 - 1)";
    return v < 0 ? "(" + intText(v) + ")" : intText(v);
}

// v cast to t, whatever t is: a bare literal would leave a generic's type
// argument to the literal.
std::string castText(const IntType& t, i128 v) { return "((" + t.spell() + ") " + literalText(v) + ")"; }

// A literal of type t, so that every operator on it works in that type.
Ex Gen::typedLit(const IntType& t, i128 v) {
    std::string s = literalText(v);
    // Bare literals are of type int: a type with a policy or an unsigned one
    // gets a cast.
    if (t.policy != Policy::None || t.isUnsigned) s = "((" + t.spell() + ") " + s + ")";
    const i128 value = castInt(t, v);
    return Ex{s, [value](Ctx&) { return intVal(value); }};
}

Ex Gen::intLit(const IntType& t) {
    i128 lo = t.lo(), hi = t.hi();
    // Unsigned 64-bit literals stay below 2^63.
    if (hi > INT64_MAX) hi = INT64_MAX;
    // Mostly small values, sometimes the edges of the range.
    const int r = static_cast<int>(rng.range(0, 9));
    i128 v;
    if (r < 6) v = rng.range(static_cast<int64_t>(std::max<i128>(lo, -20)), static_cast<int64_t>(std::min<i128>(hi, 20)));
    else if (r < 8)
        v = rng.range(static_cast<int64_t>(std::max<i128>(lo, -100000)), static_cast<int64_t>(std::min<i128>(hi, 100000)));
    else if (r < 9) v = hi - rng.range(0, 2);
    else v = lo + rng.range(0, 2);
    return typedLit(t, v);
}

Ex Gen::doubleLit() {
    static const std::vector<std::string> lits = {"0.5", "1.25", "2.0", "3.75", "0.125", "10.5", "100.0",
                                                  "1.5e3", "0.0", "7.0", "2.5e-3", "1e10", "0.1", "0.3"};
    const std::string s = rng.pick(lits);
    double d = std::strtod(s.c_str(), nullptr);
    if (rng.chance(25)) return Ex{"(-" + s + ")", [d](Ctx&) { return doubleVal(-d); }};
    return Ex{s, [d](Ctx&) { return doubleVal(d); }};
}

Ex Gen::floatLit() {
    static const std::vector<std::string> lits = {"0.5", "1.25", "0.1", "16777216.0", "3.75", "0.3", "1e10",
                                                  "100.5", "2.5e-3", "7.0"};
    const std::string s = rng.pick(lits);
    const bool neg = rng.chance(20);
    const float f = static_cast<float>(std::strtod(s.c_str(), nullptr));
    const float value = neg ? -f : f;
    return Ex{"((float) " + std::string(neg ? "(-" + s + ")" : s) + ")", [value](Ctx&) { return floatVal(value); }};
}

Ex Gen::stringLit() {
    static const std::vector<std::string> lits = {"a", "bc", "xyz", "", "hello", "Q", "12", "-"};
    const std::string s = rng.pick(lits);
    return Ex{"\"" + s + "\"", [s](Ctx&) { return stringVal(s); }};
}

Ex Gen::expr(const Ty& t, int depth, bool pure) {
    switch (t.kind) {
    case Kind::Int: return intExpr(t.it, depth, pure);
    case Kind::Double: return doubleExpr(depth, pure);
    case Kind::Float: return floatExpr(depth, pure);
    case Kind::String: return stringExpr(depth);
    case Kind::Bool: return boolExpr(depth);
    case Kind::Object: return objectExpr(depth);
    }
    return stringLit();
}

// A call of an earlier function that returns `t`, when there is one.
Ex Gen::callOf(const Ty& t, int depth) {
    std::vector<std::shared_ptr<Function>> fs;
    for (const auto& f : functions)
        if (f->result == t) fs.push_back(f);
    if (fs.empty()) return Ex{};
    std::shared_ptr<Function> f = fs[static_cast<size_t>(rng.range(0, static_cast<int64_t>(fs.size()) - 1))];
    std::string s = f->name + "(";
    std::vector<Eval> args;
    for (size_t i = 0; i < f->params.size(); ++i) {
        if (i) s += ", ";
        Ex a = expr(f->params[i], depth + 1);
        s += a.text;
        args.push_back(a.ev);
    }
    return Ex{s + ")", [f, args](Ctx& c) {
                  std::vector<Val> vals;
                  for (const Eval& a : args) vals.push_back(a(c));
                  return callFunction(c, *f, std::move(vals));
              }};
}

// Never zero: an odd value of the type, or a small literal.
Ex Gen::divisor(const IntType& t, int depth, bool pure) {
    if (rng.chance(50)) {
        i128 v = rng.range(1, 9);
        if (v > t.hi()) v = 1;
        if (!t.isUnsigned && rng.chance(30)) v = -v;
        return typedLit(t, v);
    }
    Ex e = intExpr(t, depth + 1, pure);
    Ex one = typedLit(t, 1);
    const IntType ty = t;
    return Ex{"(" + e.text + " | " + one.text + ")",
              [ty, e, one](Ctx& c) { return intVal(intBitOr(ty, e.ev(c).i, one.ev(c).i)); }};
}

Ex Gen::intBinary(const IntType& t, int depth, bool pure) {
    static const std::vector<std::string> ops = {"+", "-", "*", "+", "-", "*", "&", "|", "^"};
    const std::string op = rng.pick(ops);
    Ex l = intExpr(t, depth + 1, pure);
    // A checked type overflows easily: keep the right operand of a product small.
    Ex r = t.policy == Policy::Checked && op == "*" ? typedLit(t, 2) : intExpr(t, depth + 1, pure);
    const IntType ty = t;
    const char o = op[0];
    return Ex{"(" + l.text + " " + op + " " + r.text + ")", [ty, l, r, o](Ctx& c) {
                  const i128 a = l.ev(c).i;
                  const i128 b = r.ev(c).i;
                  switch (o) {
                  case '+': return intVal(intAdd(ty, a, b));
                  case '-': return intVal(intSub(ty, a, b));
                  case '*': return intVal(intMul(ty, a, b));
                  case '&': return intVal(intBitAnd(ty, a, b));
                  case '|': return intVal(intBitOr(ty, a, b));
                  default: return intVal(intBitXor(ty, a, b));
                  }
              }};
}

// A double that a cast to an integer type keeps exactly: beyond ±1e15 (and
// NaN) it is 0.
Ex Gen::clampedDouble(int depth, bool pure) {
    Ex d = doubleExpr(depth + 1, pure);
    return Ex{"clampd(" + d.text + ")", [d](Ctx& c) {
                  const double v = d.ev(c).d;
                  return doubleVal(v >= -1e15 && v <= 1e15 ? v : 0.0);
              }};
}

// A cast from another integer type, a double or a float.
Ex Gen::intCast(const IntType& t, int depth, bool pure) {
    const IntType ty = t;
    const int k = static_cast<int>(rng.range(0, 9));
    if (k < 2) {
        Ex d = clampedDouble(depth, pure);
        return Ex{"((" + t.spell() + ") " + d.text + ")",
                  [ty, d](Ctx& c) { return intVal(castInt(ty, static_cast<i128>(d.ev(c).d))); }};
    }
    if (k < 3) {
        Ex f = floatExpr(depth + 1, pure);
        return Ex{"((" + t.spell() + ") clampf(" + f.text + "))", [ty, f](Ctx& c) {
                      const float v = f.ev(c).f;
                      return intVal(castInt(ty, v >= -1e15f && v <= 1e15f ? static_cast<i128>(v) : 0));
                  }};
    }
    // A checked target sees the source's value as the runtime's check does:
    // no unsigned source of 64 bits without a policy, whose values pass 2^63.
    IntType from = someIntType(pure);
    if (t.policy == Policy::Checked && from.isUnsigned && from.bits == 64 && from.policy == Policy::None) from = kI64;
    Ex e = intExpr(from, depth + 1, pure);
    return Ex{"((" + t.spell() + ") " + e.text + ")", [ty, e](Ctx& c) { return intVal(castInt(ty, e.ev(c).i)); }};
}

Ex Gen::intExpr(const IntType& t, int depth, bool pure) {
    const bool leaf = depth >= 3 || rng.chance(25);
    auto vars = varsOf(Ty{Kind::Int, t});
    if (leaf) {
        if (!vars.empty() && rng.chance(70)) return varRef(*rng.pick(vars));
        return intLit(t);
    }
    const IntType ty = t;
    const int k = static_cast<int>(rng.range(0, 21));
    if (k < 9) return intBinary(t, depth, pure);
    if (k < 11) {
        Ex l = intExpr(t, depth + 1, pure);
        Ex r = divisor(t, depth, pure);
        const bool div = rng.chance(50);
        return Ex{"(" + l.text + (div ? " / " : " % ") + r.text + ")", [ty, l, r, div](Ctx& c) {
                      const i128 a = l.ev(c).i;
                      const i128 b = r.ev(c).i;
                      return intVal(div ? intDiv(ty, a, b) : intRem(ty, a, b));
                  }};
    }
    if (k < 12) {
        // Mostly short shifts, sometimes up to the 64-bit word's width; a
        // checked type's left shift stays within 64 bits.
        const bool left = rng.chance(50);
        int n = static_cast<int>(rng.chance(80) ? rng.range(0, 7) : rng.range(0, 63));
        if (left && t.policy == Policy::Checked) n = std::min(n, 64 - t.bits);
        Ex l = intExpr(t, depth + 1, pure);
        return Ex{"(" + l.text + (left ? " << " : " >> ") + std::to_string(n) + ")", [ty, l, left, n](Ctx& c) {
                      const i128 a = l.ev(c).i;
                      return intVal(left ? intShl(ty, a, n) : intShr(ty, a, n));
                  }};
    }
    if (k < 13 && !t.isUnsigned) {
        Ex e = intExpr(t, depth + 1, pure);
        return Ex{"(-" + e.text + ")", [ty, e](Ctx& c) { return intVal(intNeg(ty, e.ev(c).i)); }};
    }
    if (k < 14 && !t.isUnsigned) {
        Ex e = intExpr(t, depth + 1, pure);
        return Ex{"(~" + e.text + ")", [ty, e](Ctx& c) { return intVal(intNot(ty, e.ev(c).i)); }};
    }
    if (k < 16) return intCast(t, depth, pure);
    if (k < 18) {
        Ex b = pure ? Ex{"true", [](Ctx&) { return boolVal(true); }} : boolExpr(depth + 1);
        Ex x = intExpr(t, depth + 1, pure);
        Ex y = intExpr(t, depth + 1, pure);
        return Ex{"(" + b.text + " ? " + x.text + " : " + y.text + ")",
                  [b, x, y](Ctx& c) { return b.ev(c).b ? x.ev(c) : y.ev(c); }};
    }
    if (!pure && k < 19 && t == kI64) return int64Extra(depth);
    if (!pure && k < 20) {
        Ex c = callOf(Ty{Kind::Int, t}, depth);
        if (c.ev) return c;
    }
    if (!vars.empty()) return varRef(*rng.pick(vars));
    return intLit(t);
}

Ex Gen::doubleExpr(int depth, bool pure) {
    const bool leaf = depth >= 3 || rng.chance(25);
    auto vars = varsOf(kTyDouble);
    if (leaf) {
        if (!vars.empty() && rng.chance(60)) return varRef(*rng.pick(vars));
        return doubleLit();
    }
    const int k = static_cast<int>(rng.range(0, 10));
    if (k < 4) {
        static const std::vector<std::string> ops = {"+", "-", "*", "/"};
        const std::string op = rng.pick(ops);
        Ex l = doubleExpr(depth + 1, pure);
        Ex r = doubleExpr(depth + 1, pure);
        const char o = op[0];
        return Ex{"(" + l.text + " " + op + " " + r.text + ")", [l, r, o](Ctx& c) {
                      const double a = l.ev(c).d;
                      const double b = r.ev(c).d;
                      return doubleVal(o == '+' ? a + b : o == '-' ? a - b : o == '*' ? a * b : a / b);
                  }};
    }
    if (k < 6) {
        Ex e = intExpr(someIntType(pure), depth + 1, pure);
        return Ex{"((double) " + e.text + ")", [e](Ctx& c) { return doubleVal(intToDouble(e.ev(c).i)); }};
    }
    if (k < 7) {
        Ex f = floatExpr(depth + 1, pure);
        return Ex{"((double) " + f.text + ")", [f](Ctx& c) { return doubleVal(static_cast<double>(f.ev(c).f)); }};
    }
    if (k < 8 && !pure) {
        Ex b = boolExpr(depth + 1);
        Ex x = doubleExpr(depth + 1);
        Ex y = doubleExpr(depth + 1);
        return Ex{"(" + b.text + " ? " + x.text + " : " + y.text + ")",
                  [b, x, y](Ctx& c) { return b.ev(c).b ? x.ev(c) : y.ev(c); }};
    }
    if (k < 9 && !pure) {
        Ex c = callOf(kTyDouble, depth);
        if (c.ev) return c;
    }
    if (k < 10) {
        Ex e = doubleExpr(depth + 1, pure);
        return Ex{"(-" + e.text + ")", [e](Ctx& c) { return doubleVal(-e.ev(c).d); }};
    }
    return doubleLit();
}

// 32-bit floats: every result is rounded to single precision.
Ex Gen::floatExpr(int depth, bool pure) {
    const bool leaf = depth >= 3 || rng.chance(25);
    auto vars = varsOf(Ty{Kind::Float, {}});
    if (leaf) {
        if (!vars.empty() && rng.chance(60)) return varRef(*rng.pick(vars));
        return floatLit();
    }
    const int k = static_cast<int>(rng.range(0, 9));
    if (k < 5) {
        static const std::vector<std::string> ops = {"+", "-", "*", "/", "+"};
        const std::string op = rng.pick(ops);
        Ex l = floatExpr(depth + 1, pure);
        Ex r = floatExpr(depth + 1, pure);
        const char o = op[0];
        return Ex{"(" + l.text + " " + op + " " + r.text + ")", [l, r, o](Ctx& c) {
                      const float a = l.ev(c).f;
                      const float b = r.ev(c).f;
                      return floatVal(o == '+' ? a + b : o == '-' ? a - b : o == '*' ? a * b : a / b);
                  }};
    }
    if (k < 6) {
        Ex e = intExpr(someIntType(pure), depth + 1, pure);
        return Ex{"((float) " + e.text + ")", [e](Ctx& c) {
                      const i128 v = e.ev(c).i;
                      return floatVal(v < 0 ? static_cast<float>(static_cast<int64_t>(v))
                                            : static_cast<float>(static_cast<uint64_t>(v)));
                  }};
    }
    if (k < 7) {
        Ex d = doubleExpr(depth + 1, pure);
        return Ex{"((float) " + d.text + ")", [d](Ctx& c) { return floatVal(static_cast<float>(d.ev(c).d)); }};
    }
    if (k < 8 && !pure) {
        Ex c = callOf(Ty{Kind::Float, {}}, depth);
        if (c.ev) return c;
    }
    Ex e = floatExpr(depth + 1, pure);
    return Ex{"(-" + e.text + ")", [e](Ctx& c) { return floatVal(-e.ev(c).f); }};
}

Ex Gen::stringExpr(int depth) {
    const bool leaf = depth >= 3 || rng.chance(30);
    auto vars = varsOf(Ty{Kind::String, {}});
    if (leaf) {
        if (!vars.empty() && rng.chance(60)) return varRef(*rng.pick(vars));
        return stringLit();
    }
    const int k = static_cast<int>(rng.range(0, 10));
    if (k < 7) {
        // A concatenation with a string, an integer, a double, a float or a bool.
        Ex l = stringExpr(depth + 1);
        Ty rt{Kind::String, {}};
        if (k >= 3) {
            static const std::vector<Kind> kinds = {Kind::Int, Kind::Int, Kind::Double, Kind::Float, Kind::Bool};
            rt.kind = rng.pick(kinds);
            if (rt.kind == Kind::Int) rt.it = rng.pick(intTypes);
        }
        Ex r = expr(rt, depth + 1);
        return Ex{"(" + l.text + " + " + r.text + ")", [l, r, rt](Ctx& c) {
                      std::string a = l.ev(c).s;
                      return stringVal(a + text(rt, r.ev(c)));
                  }};
    }
    if (k < 8) {
        Ex b = boolExpr(depth + 1);
        Ex x = stringExpr(depth + 1);
        Ex y = stringExpr(depth + 1);
        return Ex{"(" + b.text + " ? " + x.text + " : " + y.text + ")",
                  [b, x, y](Ctx& c) { return b.ev(c).b ? x.ev(c) : y.ev(c); }};
    }
    if (k < 9) {
        if (rng.chance(50)) {
            Ex s = stringExpr(depth + 1);
            return Ex{"up_case(" + s.text + ")", [s](Ctx& c) {
                          std::string v = s.ev(c).s;
                          for (char& ch : v)
                              if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
                          return stringVal(v);
                      }};
        }
        Ex o = objectExpr(depth + 1);
        return Ex{"(" + o.text + ").name()", [this, o](Ctx& c) {
                      Val v = o.ev(c);
                      return stringVal(objName(v.o->cls, *v.o));
                  }};
    }
    if (k < 10) {
        Ex c = callOf(Ty{Kind::String, {}}, depth);
        if (c.ev) return c;
    }
    return stringLit();
}

// Two integers compared by their values, of one type or of two types that
// the language compares (one assignable to the other: the same signedness,
// or an unsigned type no wider than the signed one).
Ex Gen::compareExpr(int depth) {
    static const std::vector<std::string> cmps = {"<", ">", "<=", ">=", "==", "!="};
    const IntType a = rng.pick(intTypes);
    IntType b = a;
    if (rng.chance(40)) {
        std::vector<IntType> others;
        for (const IntType& t : intTypes)
            if (t.isUnsigned == a.isUnsigned || (t.isUnsigned ? t.bits <= a.bits : a.bits <= t.bits)) others.push_back(t);
        if (!others.empty()) b = rng.pick(others);
    }
    const std::string op = rng.pick(cmps);
    Ex l = intExpr(a, depth + 1);
    Ex r = intExpr(b, depth + 1);
    return Ex{"(" + l.text + " " + op + " " + r.text + ")", [l, r, op](Ctx& c) {
                  const i128 x = l.ev(c).i;
                  const i128 y = r.ev(c).i;
                  const bool v = op == "<" ? x < y : op == ">" ? x > y : op == "<=" ? x <= y : op == ">=" ? x >= y
                                 : op == "==" ? x == y : x != y;
                  return boolVal(v);
              }};
}

Ex Gen::boolExpr(int depth) {
    const bool leaf = depth >= 3 || rng.chance(25);
    auto vars = varsOf(Ty{Kind::Bool, {}});
    if (leaf) {
        if (!vars.empty() && rng.chance(60)) return varRef(*rng.pick(vars));
        const bool b = rng.chance(50);
        return Ex{b ? "true" : "false", [b](Ctx&) { return boolVal(b); }};
    }
    static const std::vector<std::string> cmps = {"<", ">", "<=", ">=", "==", "!="};
    const int k = static_cast<int>(rng.range(0, 10));
    if (k < 4) return compareExpr(depth);
    if (k < 6) {
        const bool isFloat = k == 5;
        const std::string op = rng.pick(cmps);
        Ex l = isFloat ? floatExpr(depth + 1) : doubleExpr(depth + 1);
        Ex r = isFloat ? floatExpr(depth + 1) : doubleExpr(depth + 1);
        return Ex{"(" + l.text + " " + op + " " + r.text + ")", [l, r, op, isFloat](Ctx& c) {
                      const Val lv = l.ev(c);
                      const Val rv = r.ev(c);
                      const double x = isFloat ? lv.f : lv.d, y = isFloat ? rv.f : rv.d;
                      const bool v = op == "<" ? x < y : op == ">" ? x > y : op == "<=" ? x <= y : op == ">=" ? x >= y
                                     : op == "==" ? x == y : x != y;
                      return boolVal(v);
                  }};
    }
    if (k < 7) {
        const bool eq = rng.chance(50);
        Ex l = stringExpr(depth + 1);
        Ex r = stringExpr(depth + 1);
        return Ex{"(" + l.text + (eq ? " == " : " != ") + r.text + ")", [l, r, eq](Ctx& c) {
                      const std::string a = l.ev(c).s;
                      return boolVal((a == r.ev(c).s) == eq);
                  }};
    }
    if (k < 9) {
        const bool isAnd = rng.chance(50);
        Ex l = boolExpr(depth + 1);
        Ex r = boolExpr(depth + 1);
        return Ex{"(" + l.text + (isAnd ? " && " : " || ") + r.text + ")", [l, r, isAnd](Ctx& c) {
                      const bool a = l.ev(c).b;
                      if (isAnd ? !a : a) return boolVal(a);
                      return boolVal(r.ev(c).b);
                  }};
    }
    if (k < 10) {
        Ex e = boolExpr(depth + 1);
        return Ex{"!" + e.text, [e](Ctx& c) { return boolVal(!e.ev(c).b); }};
    }
    Ex c = callOf(Ty{Kind::Bool, {}}, depth);
    if (c.ev) return c;
    return Ex{"true", [](Ctx&) { return boolVal(true); }};
}

Val Gen::objNew(int cls, i128 v) const {
    Val r;
    r.o = std::make_shared<Obj>();
    r.o->cls = cls;
    const Class& c = classes[static_cast<size_t>(cls)];
    r.o->tag = c.name;
    if (c.base < 0) {
        r.o->v = v;
        r.o->w = 0;
    } else {
        r.o->v = intAdd(kI64, v, c.add);
        r.o->w = intMul(kI64, v, 2);
    }
    return r;
}

// af as class cls defines or inherits it, run on o.
i128 Gen::objAf(int cls, const Obj& o, i128 x) const {
    const Class& c = classes[static_cast<size_t>(cls)];
    if (!c.ownAf) return objAf(c.base, o, x);
    if (c.base < 0) return intAdd(kI64, intMul(kI64, x, c.afMul), o.v);
    if (c.afBase) return intSub(kI64, intMul(kI64, objAf(c.base, o, x), c.afMul), o.w);
    return intAdd(kI64, intMul(kI64, x, c.afMul), intSub(kI64, o.w, o.v));
}

// f as class cls defines or inherits it, run on o.
i128 Gen::objF(int cls, const Obj& o, i128 x) const {
    const Class& c = classes[static_cast<size_t>(cls)];
    if (!c.ownF) return objF(c.base, o, x);
    if (c.base < 0) return intAdd(kI64, intMul(kI64, x, c.mul), o.v);
    return intSub(kI64, intMul(kI64, objF(c.base, o, x), c.mul), o.w);
}

std::string Gen::objName(int cls, const Obj& o) const {
    const Class& c = classes[static_cast<size_t>(cls)];
    if (!c.ownName) return objName(c.base, o);
    if (c.base < 0) return o.tag + ":" + intText(o.v);
    return c.name + "/" + intText(o.w);
}

Ex Gen::newObject(int depth) {
    const int cls = static_cast<int>(rng.range(0, static_cast<int64_t>(classes.size()) - 1));
    Ex v = depth >= 3 ? intLit(kI64) : intExpr(kI64, depth + 1);
    return Ex{"new " + classes[static_cast<size_t>(cls)].name + "(" + v.text + ")",
              [this, cls, v](Ctx& c) { return objNew(cls, v.ev(c).i); }};
}

// An object of one of the classes, seen as the root class.
Ex Gen::objectExpr(int depth) {
    auto vars = varsOf(Ty{Kind::Object, {}});
    if (!vars.empty() && (depth >= 3 || rng.chance(60))) return varRef(*rng.pick(vars));
    if (depth < 3 && rng.chance(20)) {
        Ex c = callOf(Ty{Kind::Object, {}}, depth);
        if (c.ev) return c;
    }
    return newObject(depth);
}

bool Gen::pickSome(i128 n, i128& out) const {
    if (n % pickMod == 0) return false;
    out = intMul(kI64, n, 3);
    return true;
}

i128 Gen::risky(i128 n) const {
    if (n > riskyHigh) throw Thrown{"too big " + intText(n)};
    return intMul(kI64, n, 2);
}

// The 64-bit int reaches the helpers: options, results, virtual methods and
// function values.
Ex Gen::int64Extra(int depth) {
    switch (rng.range(0, 5)) {
    case 0: {
        Ex n = intExpr(kI64, depth + 1);
        Ex d = intExpr(kI64, depth + 1);
        return Ex{"(pick(" + n.text + ") ?? " + d.text + ")", [this, n, d](Ctx& c) {
                      i128 v;
                      if (pickSome(n.ev(c).i, v)) return intVal(v);
                      return d.ev(c);
                  }};
    }
    case 1: {
        Ex n = intExpr(kI64, depth + 1);
        Ex d = intLit(kI64);
        return Ex{"check(" + n.text + ").unwrap_or(" + d.text + ")", [this, n, d](Ctx& c) {
                      const i128 v = n.ev(c).i;
                      const i128 dv = d.ev(c).i;
                      return intVal(v < checkLow ? dv : intSub(kI64, v, 1));
                  }};
    }
    case 2: {
        Ex n = intExpr(kI64, depth + 1);
        Ex d = intLit(kI64);
        return Ex{"(chain(" + n.text + ") ?? " + d.text + ")", [this, n, d](Ctx& c) {
                      i128 a, b;
                      if (pickSome(n.ev(c).i, a) && pickSome(intAdd(kI64, a, 1), b)) return intVal(b);
                      return d.ev(c);
                  }};
    }
    case 3: {
        Ex o = objectExpr(depth + 1);
        Ex x = intExpr(kI64, depth + 1);
        return Ex{"(" + o.text + ").f(" + x.text + ")", [this, o, x](Ctx& c) {
                      Val ov = o.ev(c);
                      const i128 xv = x.ev(c).i;
                      return intVal(objF(ov.o->cls, *ov.o, xv));
                  }};
    }
    case 4: {
        const int64_t k = rng.range(-5, 5);
        Ex add = intExpr(kI64, 3);
        Ex x = intExpr(kI64, depth + 1);
        return Ex{"twice((x) => x * " + std::to_string(k) + " + " + add.text + ", " + x.text + ")",
                  [k, add, x](Ctx& c) {
                      const i128 xv = x.ev(c).i;
                      auto f = [&](i128 v) { return intAdd(kI64, intMul(kI64, v, k), add.ev(c).i); };
                      return intVal(f(f(xv)));
                  }};
    }
    default: {
        Ex n = intExpr(kI64, depth + 1);
        return Ex{"safe(" + n.text + ")", [this, n](Ctx& c) {
                      const i128 v = n.ev(c).i;
                      try {
                          return intVal(intAdd(kI64, risky(v), 1));
                      } catch (const Thrown& t) {
                          c.out += "safe: " + t.text + "\n";
                      }
                      return intVal(-1);
                  }};
    }
    }
}

Exec Gen::printStmt() {
    std::string s = "println(";
    std::vector<std::pair<Ty, Eval>> parts;
    const int n = static_cast<int>(rng.range(1, 3));
    for (int i = 0; i < n; ++i) {
        if (i) s += ", \" \", ";
        Ty t = randomType();
        // An object prints as its address: its name instead.
        if (t.kind == Kind::Object) {
            Ex o = objectExpr(1);
            s += "(" + o.text + ").name()";
            parts.push_back({Ty{Kind::String, {}}, [this, o](Ctx& c) {
                                 Val v = o.ev(c);
                                 return stringVal(objName(v.o->cls, *v.o));
                             }});
        } else {
            Ex e = expr(t, 1);
            s += e.text;
            parts.push_back({t, e.ev});
        }
    }
    line(s + ");");
    // println writes each argument as soon as it is evaluated.
    return [parts](Ctx& c) {
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i) c.out += " ";
            c.out += text(parts[i].first, parts[i].second(c));
        }
        c.out += "\n";
    };
}

std::vector<Exec> Gen::block(int depth) {
    scopes.emplace_back();
    std::vector<Exec> body;
    const int n = static_cast<int>(rng.range(1, 4));
    for (int i = 0; i < n && budget > 0; ++i) body.push_back(stmt(depth));
    scopes.pop_back();
    return body;
}

void runBlock(Ctx& c, const std::vector<Exec>& body) {
    for (const Exec& s : body) s(c);
}

Exec Gen::declStmt() {
    const Ty t = randomType();
    const std::string name = fresh("v");
    Ex e = expr(t, 1);
    line(t.spell() + " " + name + " = " + e.text + ";");
    const int slot = declare(name, t);
    return [slot, e](Ctx& c) { c.frame->slots[static_cast<size_t>(slot)] = e.ev(c); };
}

Exec Gen::assignStmt(const Var& v) {
    const Var target = v;
    const Ty t = v.type;
    if (t.kind == Kind::Int && rng.chance(30)) {
        static const std::vector<std::string> ops = {"+=", "-=", "*=", "/=", "%="};
        const std::string op = rng.pick(ops);
        const IntType it = t.it;
        Ex rhs;
        if (op == "/=" || op == "%=") rhs = divisor(it, 1, false);
        else if (it.policy == Policy::Checked)
            rhs = op == "*=" ? typedLit(it, 2) : intLit(it);
        else
            rhs = intExpr(it, 1);
        line(v.name + " " + op + " " + rhs.text + ";");
        return [target, it, op, rhs](Ctx& c) {
            // The target's old value is read before the right side runs.
            const i128 a = place(c, target).i;
            const i128 b = rhs.ev(c).i;
            i128 r;
            switch (op[0]) {
            case '+': r = intAdd(it, a, b); break;
            case '-': r = intSub(it, a, b); break;
            case '*': r = intMul(it, a, b); break;
            case '/': r = intDiv(it, a, b); break;
            default: r = intRem(it, a, b); break;
            }
            place(c, target).i = r;
        };
    }
    if (t.kind == Kind::Int && rng.chance(20)) {
        const bool inc = rng.chance(50);
        line(v.name + (inc ? "++;" : "--;"));
        const IntType it = t.it;
        return [target, it, inc](Ctx& c) {
            Val& p = place(c, target);
            p.i = inc ? intAdd(it, p.i, 1) : intSub(it, p.i, 1);
        };
    }
    Ex e = expr(t, 1);
    line(v.name + " = " + e.text + ";");
    return [target, e](Ctx& c) {
        Val nv = e.ev(c);
        place(c, target) = nv;
    };
}

Exec Gen::ifStmt(int depth) {
    Ex cond = boolExpr(1);
    line("if (" + cond.text + ") {");
    ++indent;
    std::vector<Exec> yes = block(depth + 1);
    --indent;
    std::vector<Exec> no;
    if (rng.chance(50)) {
        line("} else {");
        ++indent;
        no = block(depth + 1);
        --indent;
    }
    line("}");
    return [cond, yes, no](Ctx& c) { runBlock(c, cond.ev(c).b ? yes : no); };
}

Exec Gen::forStmt(int depth) {
    const std::string i = fresh("i");
    const int64_t n = rng.range(0, 4);
    line("for (int " + i + " = 0; " + i + " < " + std::to_string(n) + "; " + i + "++) {");
    ++indent;
    scopes.emplace_back();
    const int slot = declare(i, Ty{Kind::Int, IntType{32, false, Policy::None}}, false);
    std::vector<Exec> body = block(depth + 1);
    const bool cont = rng.chance(20), brk = rng.chance(20);
    if (cont) line("if (" + i + " == 1) { continue; }");
    if (brk) line("if (" + i + " == 2) { break; }");
    scopes.pop_back();
    --indent;
    line("}");
    return [slot, n, body, cont, brk](Ctx& c) {
        Val& iv = c.frame->slots[static_cast<size_t>(slot)];
        for (iv = intVal(0); iv.i < n; iv.i = iv.i + 1) {
            runBlock(c, body);
            if (cont && iv.i == 1) continue;
            if (brk && iv.i == 2) break;
        }
    };
}

Exec Gen::whileStmt(int depth) {
    const std::string w = fresh("w");
    const int64_t n = rng.range(0, 3);
    line("int " + w + " = " + std::to_string(n) + ";");
    line("while (" + w + " > 0) {");
    ++indent;
    line(w + "--;");
    scopes.emplace_back();
    const int slot = declare(w, Ty{Kind::Int, IntType{32, false, Policy::None}}, false);
    std::vector<Exec> body = block(depth + 1);
    scopes.pop_back();
    --indent;
    line("}");
    return [slot, n, body](Ctx& c) {
        Val& wv = c.frame->slots[static_cast<size_t>(slot)];
        wv = intVal(n);
        while (wv.i > 0) {
            wv.i = wv.i - 1;
            runBlock(c, body);
        }
    };
}

// Assignments whose right side changes what the target names: a global, the
// index of a global list, the global object, or the local itself through a
// reference or an increment. The target's place is found first, then its old
// value is read, then the right side runs, then the store.
Exec Gen::orderStmt() {
    static const std::vector<std::string> ops = {"=", "+=", "-=", "*="};
    const std::string op = rng.pick(ops);
    auto combine = [op](i128 old, i128 v) {
        switch (op[0]) {
        case '+': return intAdd(kI64, old, v);
        case '-': return intSub(kI64, old, v);
        case '*': return intMul(kI64, old, v);
        default: return v;
        }
    };
    const Var g0 = *globalNamed("g0");
    const Var gl = *globalNamed("gl");
    const Var gidx = *globalNamed("gidx");
    const Var gb = *globalNamed("gb");
    const int k = static_cast<int>(rng.range(0, 4));
    if (k == 0) {
        Ex e = intExpr(kI64, 2);
        line("g0 " + op + " setg(" + e.text + ");");
        line("println(\"g0 \", g0);");
        return [g0, e, combine](Ctx& c) {
            const i128 old = place(c, g0).i;
            place(c, g0).i = e.ev(c).i; // setg's store
            place(c, g0).i = combine(old, 6);
            c.out += "g0 " + intText(place(c, g0).i) + "\n";
        };
    }
    if (k == 1) {
        Ex e = intExpr(kI64, 2);
        line("gl[gidx] " + op + " bumpIdx(" + e.text + ");");
        line("println(\"gl \", gl[0], \" \", gl[1], \" \", gl[2], \" \", gidx);");
        return [gl, gidx, e, combine](Ctx& c) {
            std::vector<Val>& items = *place(c, gl).items;
            const size_t at = static_cast<size_t>(place(c, gidx).i);
            const i128 old = items[at].i;
            const i128 v = e.ev(c).i;
            place(c, gidx).i = (place(c, gidx).i + 1) % 3; // bumpIdx
            items[at].i = combine(old, v);
            c.out += "gl " + intText(items[0].i) + " " + intText(items[1].i) + " " + intText(items[2].i) + " " +
                     intText(place(c, gidx).i) + "\n";
        };
    }
    if (k == 2) {
        const std::string keep = fresh("keep");
        Ex e = intExpr(kI64, 2);
        line("Box " + keep + " = gb;");
        line("gb.f " + op + " swapBox(" + e.text + ");");
        line("println(\"box \", " + keep + ".f, \" \", gb.f);");
        return [gb, e, combine](Ctx& c) {
            std::shared_ptr<Obj> box = place(c, gb).o;
            const i128 old = box->v;
            const i128 v = e.ev(c).i;
            place(c, gb).o = std::make_shared<Obj>(); // swapBox
            place(c, gb).o->v = v;
            box->v = combine(old, 3);
            c.out += "box " + intText(box->v) + " " + intText(place(c, gb).o->v) + "\n";
        };
    }
    // A local of one of the integer types, changed by the right side.
    auto vars = varsOf(kTyI64, true);
    Var x;
    Exec init;
    if (k == 3 && !vars.empty() && rng.chance(70)) {
        x = *rng.pick(vars);
    } else if (k == 3) {
        x.name = fresh("x");
        x.type = kTyI64;
        Ex e = intLit(kI64);
        line("int<64> " + x.name + " = " + e.text + ";");
        x.slot = declare(x.name, x.type);
        const Var xv = x;
        init = [xv, e](Ctx& c) { place(c, xv) = e.ev(c); };
    }
    if (k == 3) {
        const std::string r = fresh("r");
        Ex e = intExpr(kI64, 2);
        line("int<64> " + r + " = " + x.name + " + bumpRef(ref " + x.name + ", " + e.text + ");");
        line("println(" + r + ", \" \", " + x.name + ");");
        return [x, e, init](Ctx& c) {
            if (init) init(c);
            const i128 a = place(c, x).i;
            const i128 d = e.ev(c).i;
            place(c, x).i = intAdd(kI64, place(c, x).i, d); // bumpRef
            c.out += intText(intAdd(kI64, a, 100)) + " " + intText(place(c, x).i) + "\n";
        };
    }
    // v op= v++ (or v--): the old value is read before the increment.
    const IntType it = rng.pick(intTypes);
    auto ints = varsOf(Ty{Kind::Int, it}, true);
    if (ints.empty()) return printStmt();
    const Var v = *rng.pick(ints);
    const bool inc = rng.chance(50);
    const bool add = rng.chance(50) || it.isUnsigned;
    line(v.name + (add ? " += " : " -= ") + v.name + (inc ? "++;" : "--;"));
    line("println(" + v.name + ");");
    return [v, it, inc, add](Ctx& c) {
        const i128 old = place(c, v).i;
        const i128 rhs = place(c, v).i;
        place(c, v).i = inc ? intAdd(it, rhs, 1) : intSub(it, rhs, 1);
        place(c, v).i = add ? intAdd(it, old, rhs) : intSub(it, old, rhs);
        c.out += intText(place(c, v).i) + "\n";
    };
}

// A structure stored into a list, a map, an option, a copy and a call, then
// changed: every stored copy keeps the old fields. A class's structure field
// starts zeroed.
Exec Gen::structStmt() {
    const std::string p = fresh("p"), lp = fresh("lp"), mp = fresh("mp"), op = fresh("op"), cp = fresh("cp"),
                      bp = fresh("bp"), h = fresh("h");
    Ex x1 = intExpr(kI64, 2), y1 = doubleExpr(2), x2 = intExpr(kI64, 2), y2 = doubleExpr(2);
    line("P " + p + " = new P();");
    line(p + ".x = " + x1.text + ";");
    line(p + ".y = " + y1.text + ";");
    line("list<P> " + lp + ";");
    line(lp + ".Add(" + p + ");");
    line("map<string, P> " + mp + ";");
    line(mp + ".Put(\"k\", " + p + ");");
    line("Option<P> " + op + " = Some(" + p + ");");
    line("P " + cp + " = " + p + ";");
    line("P " + bp + " = bumpP(" + p + ");");
    line(p + ".x = " + x2.text + ";");
    line(p + ".y = " + y2.text + ";");
    line(lp + ".Add(" + p + ");");
    line(p + ".x = 0;");
    line("println(" + lp + "[0].x, \" \", " + lp + "[1].x, \" \", " + mp + ".Get(\"k\").x, \" \", (" + op + " ?? " + p +
         ").x, \" \", " + cp + ".x, \" \", " + bp + ".x, \" \", " + p + ".x);");
    line("println(" + lp + "[0].y, \" \", " + lp + "[1].y, \" \", " + mp + ".Get(\"k\").y, \" \", " + cp + ".y, \" \", " +
         bp + ".y);");
    line("Holder " + h + " = new Holder();");
    line(h + ".pos.x = " + p + ".x + 3;");
    line("println(" + h + ".pos.x, \" \", " + h + ".pos.y);");
    line("gP = " + p + ";");
    line(p + ".x = 5;");
    line(p + ".y = 0.5;");
    line("println(gP.x, \" \", gP.y);");
    return [x1, y1, x2, y2](Ctx& c) {
        Val p;
        p.i = x1.ev(c).i;
        p.d = y1.ev(c).d;
        const Val first = p;
        Val bumped = p;
        bumped.i = intAdd(kI64, bumped.i, 1);
        p.i = x2.ev(c).i;
        p.d = y2.ev(c).d;
        const Val second = p;
        p.i = 0;
        c.out += intText(first.i) + " " + intText(second.i) + " " + intText(first.i) + " " + intText(first.i) + " " +
                 intText(first.i) + " " + intText(bumped.i) + " 0\n";
        c.out += doubleText(first.d) + " " + doubleText(second.d) + " " + doubleText(first.d) + " " +
                 doubleText(first.d) + " " + doubleText(bumped.d) + "\n";
        c.out += "3 0\n";
        c.out += "0 " + doubleText(second.d) + "\n";
    };
}

// Fixed arrays are values: a call's result indexed at once or kept, a row
// of an array of arrays assigned from a variable and from a call, a
// conditional choosing between arrays; later changes to the source leave
// every copy alone.
Exec Gen::arrayStmt() {
    const std::string a = fresh("a"), m = fresh("m"), cc = fresh("c");
    const bool pick = rng.chance(50);
    Ex e1 = intExpr(kI64, 2), e2 = intExpr(kI64, 2), e3 = intExpr(kI64, 2), e4 = intExpr(kI64, 2),
       e5 = intExpr(kI64, 2);
    line("int<64>[3] " + a + " = mkA(" + e1.text + ");");
    line("int<64>[2][3] " + m + ";");
    line(m + "[1] = " + a + ";");
    line(a + "[0] = " + e2.text + ";");
    line(m + "[0] = mkA(" + e3.text + ");");
    line("int<64>[3] " + cc + " = " + (pick ? "true" : "false") + " ? " + a + " : mkA(" + e4.text + ");");
    line(a + "[1] = 0;");
    line("println(mkA(" + e5.text + ")[2], \" \", " + m + "[1][0], \" \", " + m + "[1][1], \" \", " + m + "[0][2], \" \", " +
         cc + "[0], \" \", " + cc + "[1], \" \", " + a + "[0], \" \", " + a + "[1]);");
    return [e1, e2, e3, e4, e5, pick](Ctx& c) {
        auto mk = [](i128 b) { return std::array<i128, 3>{b, intAdd(kI64, b, 1), intAdd(kI64, b, 2)}; };
        std::array<i128, 3> av = mk(e1.ev(c).i);
        const std::array<i128, 3> row1 = av;
        av[0] = e2.ev(c).i;
        const std::array<i128, 3> row0 = mk(e3.ev(c).i);
        const std::array<i128, 3> cv = pick ? av : mk(e4.ev(c).i);
        av[1] = 0;
        c.out += intText(mk(e5.ev(c).i)[2]);
        c.out += " " + intText(row1[0]) + " " + intText(row1[1]) + " " + intText(row0[2]) + " " + intText(cv[0]) + " " +
                 intText(cv[1]) + " " + intText(av[0]) + " " + intText(av[1]) + "\n";
    };
}

// An integer of any type stored where a double is expected: inside an
// option, a result, an enum payload, a tuple, a channel, a task's result, a
// map, a list, a field, a parameter and a return.
Exec Gen::doubleCellStmt() {
    const IntType it = rng.pick(intTypes);
    Ex e = intExpr(it, 2);
    auto asDouble = [](const Val& v) { return doubleText(intToDouble(v.i)); };
    const int k = static_cast<int>(rng.range(0, 9));
    std::string name = fresh("d");
    switch (k) {
    case 0:
        line("Option<double> " + name + " = Some(" + e.text + ");");
        line("println(" + name + " ?? -1.0);");
        break;
    case 1:
        line("Result<double, string> " + name + " = Ok(" + e.text + ");");
        line("println(" + name + ".unwrap_or(-1.0));");
        break;
    case 2: {
        Ex e2 = intExpr(rng.pick(intTypes), 2);
        line("println(area(Shape.Circle(" + e.text + ")), \" \", area(Shape.Rect(" + e.text + ", " + e2.text + ")));");
        return [e, e2](Ctx& c) {
            c.out += doubleText(intToDouble(e.ev(c).i) * 2.0) + " ";
            const double w = intToDouble(e.ev(c).i);
            c.out += doubleText(w + intToDouble(e2.ev(c).i)) + "\n";
        };
    }
    case 3: {
        Ex a = intExpr(kI64, 2);
        const std::string b = fresh("d");
        line("var (" + name + ", " + b + ") = pairD(" + a.text + ");");
        line("println(" + name + ", \" \", " + b + ");");
        return [a](Ctx& c) {
            const i128 v = a.ev(c).i;
            c.out += doubleText(intToDouble(v)) + " " + doubleText(intToDouble(intMul(kI64, v, 2))) + "\n";
        };
    }
    case 4:
        line("chd.Send(" + e.text + ");");
        line("println(chd.Receive());");
        break;
    case 5: {
        // The task's body reads only locals: no calls, no checked types.
        IntType pt = it;
        if (pt.policy == Policy::Checked) pt.policy = Policy::Wrap;
        Ex pe = intExpr(pt, 2, true);
        line("task<double> " + name + " = spawn { return " + pe.text + "; };");
        line("println(" + name + ".Wait());");
        return [pe, asDouble](Ctx& c) { c.out += asDouble(pe.ev(c)) + "\n"; };
    }
    case 6:
        line("map<int<64>, double> " + name + ";");
        line(name + ".Put(7, " + e.text + ");");
        line("println(" + name + ".Get(7));");
        break;
    case 7: {
        Ex e2 = intExpr(rng.pick(intTypes), 2);
        line("list<double> " + name + " = {" + e.text + "};");
        line(name + ".Add(" + e2.text + ");");
        line("println(" + name + "[0], \" \", " + name + "[1]);");
        return [e, e2, asDouble](Ctx& c) {
            const std::string a = asDouble(e.ev(c));
            c.out += a + " " + asDouble(e2.ev(c)) + "\n";
        };
    }
    case 8:
        line("Holder " + name + " = new Holder();");
        {
        Ex a64 = intExpr(kI64, 2);
        line(name + ".hd = " + e.text + ";");
        line("println(" + name + ".hd, \" \", halfD(" + name + ".hd), \" \", asD(" + a64.text + "));");
        return [e, a64](Ctx& c) {
            const double d = intToDouble(e.ev(c).i);
            c.out += doubleText(d) + " " + doubleText(d / 2.0) + " ";
            c.out += doubleText(intToDouble(a64.ev(c).i)) + "\n";
        };
        }
    default:
        line("println(halfD(" + e.text + "));");
        return [e](Ctx& c) { c.out += doubleText(intToDouble(e.ev(c).i) / 2.0) + "\n"; };
    }
    return [e, asDouble](Ctx& c) { c.out += asDouble(e.ev(c)) + "\n"; };
}

Exec Gen::stmt(int depth) {
    if (depth < 3 && nestRng.chance(5)) return nestBefore(depth);
    if (inMain && policyRng.chance(6)) return policyRng.chance(50) ? policyGenericStmt() : policyCatchStmt();
    if (inMain && endsRng.chance(6)) return endsStmt();
    if (inMain && depth < 3 && capRng.chance(6)) return capBefore(depth);
    if (inMain && asyncRng.chance(5)) return asyncStmt();
    if (inMain && wholeRng.chance(5)) return wholeStmt();
    if (inMain && fieldRng.chance(5)) return fieldStmt();
    if (inMain && loopRng.chance(5)) return loopStoreStmt();
    if (inMain && enumRng.chance(5)) return wideEnumStmt();
    if (inMain && ovRng.chance(5)) return overrideStmt();
    if (inMain && shareRng.chance(4)) return shareStmt();
    if (inMain && tallyRng.chance(4)) return tallyStmt();
    if (inMain && homeRng.chance(6)) return homeStmt();
    if (inMain && keptRng.chance(5)) return keptStmt();
    if (inMain && shadeRng.chance(4)) return shadeStmt();
    if (inMain && heldRng.chance(4)) return heldStmt();
    if (inMain && extRng.chance(4)) return extendedStmt();
    if (inMain && halfRng.chance(4)) return halfStmt();
    if (inMain && handRng.chance(5)) return handStmt();
    --budget;
    if (rng.chance(8)) return rng.chance(50) ? wordStmt() : policyConstStmt();
    const int k = static_cast<int>(rng.range(0, 26));
    if (inMain && k == 25) return catchStmt();
    if (inMain && k == 26) return comptimeStmt();
    if (k < 5) return declStmt();
    if (k < 8) {
        const Ty t = randomType();
        auto vars = varsOf(t, true);
        if (!vars.empty()) return assignStmt(*rng.pick(vars));
    }
    if (k < 10 || depth >= 3) return printStmt();
    if (k < 13) return ifStmt(depth);
    if (k < 15) return forStmt(depth);
    if (k < 17) return whileStmt(depth);
    if (inMain && k < 19) return orderStmt();
    if (inMain && k < 20) return structStmt();
    if (inMain && k < 22) return doubleCellStmt();
    if (inMain && k < 23) return arrayStmt();
    if (inMain && k < 24) return structHomesStmt();
    if (inMain) return withCalls(printStmt());
    return printStmt();
}

// ---- unsigned words and constants in policy types ----------------------
//
// An unsigned value without a policy keeps its whole word, so one that went
// below zero or past its width is a large number wherever it is compared,
// converted, cast or meets a policy type. A constant stored into a policy
// type is brought into its range wherever it enters. The model holds every
// value as the number its type reads, so its integer rules apply as they
// are.

// The type of a binary operation on `a` and `b`: the wider one (the left on
// equal widths), with the left one's policy when it has one.
IntType commonType(const IntType& a, const IntType& b) {
    IntType r = b.bits > a.bits ? b : a;
    if (a.policy != Policy::None) r.policy = a.policy;
    return r;
}

// An unsigned value without a policy that likely left its width: below
// zero, complemented, or multiplied past it.
Gen::TypedEx Gen::wordValue(int depth) {
    static const std::vector<int> widths = {8, 16, 32, 64};
    const IntType u{static_cast<int>(rng.pick(widths)), true, Policy::None};
    Ex x = intExpr(u, depth + 1, true);
    const int64_t big = rng.chance(70) ? rng.range(1, 100000) : rng.range(1, 4000000000);
    switch (rng.range(0, 3)) {
    case 0:
        return {Ex{"(" + x.text + " - " + std::to_string(big) + ")",
                   [u, x, big](Ctx& c) { return intVal(intSub(u, x.ev(c).i, big)); }},
                u};
    case 1: return {Ex{"(~" + x.text + ")", [u, x](Ctx& c) { return intVal(intNot(u, x.ev(c).i)); }}, u};
    case 2:
        return {Ex{"(" + x.text + " * " + std::to_string(big) + ")",
                   [u, x, big](Ctx& c) { return intVal(intMul(u, x.ev(c).i, big)); }},
                u};
    default: return {x, u};
    }
}

// One use of an unsigned word: compared with a signed value, cast to an
// integer type (a policy one mostly), converted to a double, or an operand
// of arithmetic with a value of a policy type, on either side. `printed` is
// the type the use prints as.
Ex Gen::wordUse(int depth, Ty& printed) {
    TypedEx w = wordValue(depth);
    const IntType u = w.t;
    const int k = static_cast<int>(rng.range(0, 9));
    if (k < 3) {
        static const std::vector<std::string> cmps = {"<", ">", "<=", ">=", "==", "!="};
        const std::string op = rng.pick(cmps);
        // == takes a signed type at least as wide; the orderings any.
        const bool eq = op == "==" || op == "!=";
        std::vector<IntType> signedTypes = {kI64};
        if (!eq) signedTypes.push_back(IntType{8, false, Policy::None});
        for (const IntType& t : intTypes)
            if (!t.isUnsigned && (!eq || t.bits >= u.bits)) signedTypes.push_back(t);
        Ex r = intExpr(rng.pick(signedTypes), depth + 1, true);
        const bool swap = rng.chance(50);
        const Ex& a = swap ? r : w.e;
        const Ex& b = swap ? w.e : r;
        printed = Ty{Kind::Bool, {}};
        return Ex{"(" + a.text + " " + op + " " + b.text + ")", [a, b, op](Ctx& c) {
                      const i128 x = a.ev(c).i;
                      const i128 y = b.ev(c).i;
                      return boolVal(op == "<" ? x < y : op == ">" ? x > y : op == "<=" ? x <= y : op == ">=" ? x >= y
                                     : op == "==" ? x == y : x != y);
                  }};
    }
    if (k < 5) {
        IntType t = rng.pick(intTypes);
        // A checked target mostly stops the program: rarely.
        if (rng.chance(60)) t.policy = rng.chance(92) ? Policy::Saturate : Policy::Checked;
        else if (t.policy == Policy::Checked && rng.chance(80)) t.policy = Policy::Wrap;
        printed = Ty{Kind::Int, t};
        return Ex{"((" + t.spell() + ") " + w.e.text + ")", [t, w](Ctx& c) { return intVal(castInt(t, w.e.ev(c).i)); }};
    }
    if (k < 6) {
        printed = kTyDouble;
        return Ex{"((double) " + w.e.text + ")", [w](Ctx& c) { return doubleVal(intToDouble(w.e.ev(c).i)); }};
    }
    // Arithmetic with a value of a policy type; a checked result is kept
    // from products, whose exact value the model keeps within 128 bits.
    IntType p = rng.pick(intTypes);
    if (p.policy == Policy::None || (p.policy == Policy::Checked && rng.chance(80)))
        p.policy = rng.chance(70) ? Policy::Saturate : Policy::Wrap;
    Ex pe = intExpr(p, depth + 1, true);
    const bool wordLeft = rng.chance(35);
    const IntType lt = wordLeft ? u : p, rt = wordLeft ? p : u;
    const IntType t = commonType(lt, rt);
    static const std::vector<char> ops = {'+', '-', '*', '/', '%'};
    char op = rng.pick(ops);
    if (op == '*' && t.policy == Policy::Checked) op = '+';
    Ex l = wordLeft ? w.e : pe, r = wordLeft ? pe : w.e;
    if ((op == '/' || op == '%') && rng.chance(40)) {
        // A literal divisor, which the back ends divide by as a constant: a
        // power of two (a shift or a mask) or an odd number.
        const int most = rt.bits - 2 < 10 ? rt.bits - 2 : 10;
        const i128 v = rng.chance(50) ? i128{1} << rng.range(0, most) : i128{rng.range(0, (1 << most) - 1)} | 1;
        r = typedLit(rt, v);
    } else if (op == '/' || op == '%') {
        // Never zero: the divisor with its low bit set.
        Ex one = typedLit(rt, 1);
        const IntType dt = rt;
        const Ex d = r;
        r = Ex{"(" + d.text + " | " + one.text + ")", [dt, d, one](Ctx& c) { return intVal(intBitOr(dt, d.ev(c).i, one.ev(c).i)); }};
    }
    printed = Ty{Kind::Int, t};
    return Ex{"(" + l.text + " " + std::string(1, op) + " " + r.text + ")", [t, l, r, op](Ctx& c) {
                  const i128 a = l.ev(c).i;
                  const i128 b = r.ev(c).i;
                  switch (op) {
                  case '+': return intVal(intAdd(t, a, b));
                  case '-': return intVal(intSub(t, a, b));
                  case '*': return intVal(intMul(t, a, b));
                  case '/': return intVal(intDiv(t, a, b));
                  default: return intVal(intRem(t, a, b));
                  }
              }};
}

Exec Gen::wordStmt() {
    if (rng.chance(20)) return wordForeachStmt();
    Ty printed;
    Ex e = wordUse(1, printed);
    line("println(\"w \", " + e.text + ");");
    // println writes "w " before the value is computed, which may stop the program.
    return [e, printed](Ctx& c) {
        c.out += "w ";
        c.out += text(printed, e.ev(c)) + "\n";
    };
}

// A foreach over a list of unsigned words whose variable takes each one as
// a typed slot does: by a cast into a policy type or a wider type of at
// least their width, or converted to a double.
Exec Gen::wordForeachStmt() {
    TypedEx first = wordValue(1);
    const IntType u = first.t;
    std::vector<Ex> items{first.e};
    for (int i = 0; i < 3; ++i)
        if (TypedEx w = wordValue(1); w.t.bits == u.bits) items.push_back(w.e);
    std::vector<IntType> targets;
    for (IntType t : intTypes) {
        if (t.bits < u.bits) continue;
        if (t.policy == Policy::None && t.bits == u.bits) t.policy = Policy::Saturate;
        // A checked variable mostly stops the program: rarely.
        if (t.policy == Policy::Checked && rng.chance(85)) t.policy = Policy::Wrap;
        targets.push_back(t);
    }
    const bool toDouble = targets.empty() || rng.chance(20);
    const IntType t = toDouble ? u : rng.pick(targets);
    const Ty printed = toDouble ? kTyDouble : Ty{Kind::Int, t};
    std::string list = "{";
    for (size_t i = 0; i < items.size(); ++i) list += (i ? ", " : "") + items[i].text;
    const std::string xs = fresh("fe"), v = fresh("fe");
    line("list<" + u.spell() + "> " + xs + " = " + list + "};");
    line("foreach (" + (toDouble ? std::string("double") : t.spell()) + " " + v + " in " + xs + ") { println(\"f \", " +
         v + "); }");
    return [items, t, toDouble, printed](Ctx& c) {
        std::vector<i128> words;
        for (const Ex& e : items) words.push_back(e.ev(c).i);
        for (const i128 w : words) {
            const Val x = toDouble ? doubleVal(intToDouble(w)) : intVal(castInt(t, w));
            c.out += "f " + text(printed, x) + "\n";
        }
    };
}

// A compile-time function whose body uses an unsigned word (wordUse) and
// casts it to int<64>: Main calls it with literals, which the analyser
// folds, next to the same call at run time (comptimeStmt).
void Gen::emitComptimeWordFunction() {
    auto f = std::make_shared<Function>();
    f->name = "ctw" + std::to_string(ctFunctions.size());
    f->result = Ty{Kind::Int, kI64};
    scopes.assign(1, {});
    slotCount = 0;
    std::string sig = "compiletime int<64> " + f->name + "(";
    for (int p = 0; p < 2; ++p) {
        const Ty t{Kind::Int, rng.pick(intTypes)};
        f->params.push_back(t);
        const std::string name = "a" + std::to_string(p);
        sig += (p ? ", " : "") + t.spell() + " " + name;
        declare(name, t);
    }
    Ty printed;
    Ex use = wordUse(1, printed);
    while (printed.kind != Kind::Int) use = wordUse(1, printed);
    f->ret = Ex{"(int<64>) (" + use.text + ")", [use](Ctx& c) { return intVal(castInt(kI64, use.ev(c).i)); }};
    line(sig + ") { return " + f->ret.text + "; }");
    line("");
    f->slots = slotCount;
    scopes.clear();
    ctFunctions.push_back(f);
}

// A constant for a slot of type `t`: mostly beyond its range (within the
// literals' range), inside it for a checked type, which refuses others.
i128 Gen::policyConstant(const IntType& t) {
    const i128 lo = t.lo(), hi = t.hi() > INT64_MAX ? i128{INT64_MAX} : t.hi();
    if (t.policy == Policy::Checked || rng.chance(20))
        return rng.range(static_cast<int64_t>(std::max<i128>(lo, -1000)), static_cast<int64_t>(std::min<i128>(hi, 1000)));
    switch (rng.range(0, 3)) {
    case 0: return std::min<i128>(hi + rng.range(1, 300), INT64_MAX);
    case 1: return std::max<i128>(lo - rng.range(1, 300), -INT64_MAX);
    case 2: return std::max<i128>(static_cast<int64_t>(rng.next()), -INT64_MAX);
    default: return -rng.range(1, 1000);
    }
}

std::string Gen::constantText(i128 v) const { return v < 0 ? "(" + intText(v) + ")" : intText(v); }

// For two of the program's policy types: a function taking it, one
// returning a constant, one with a constant default value, a global and a
// class field initialised with constants.
void Gen::emitPolicyHelpers() {
    for (const IntType& t : intTypes) {
        if (t.policy == Policy::None || policyHelpers.size() >= 2) continue;
        PolicyHelpers h;
        h.t = t;
        h.id = static_cast<int>(policyHelpers.size());
        h.ret = policyConstant(t);
        h.dflt = policyConstant(t);
        h.global = policyConstant(t);
        h.field = policyConstant(t);
        const std::string n = std::to_string(h.id), ts = t.spell();
        line(ts + " pcArg" + n + "(" + ts + " x) { return x; }");
        line(ts + " pcRet" + n + "() { return " + constantText(h.ret) + "; }");
        line(ts + " pcDefault" + n + "(" + ts + " x = " + intText(h.dflt) + ") { return x; }");
        line(ts + " pcGlobal" + n + " = " + constantText(h.global) + ";");
        line("class PcField" + n + " { " + ts + " f = " + constantText(h.field) + "; }");
        line("");
        policyHelpers.push_back(h);
    }
}

Exec Gen::policyConstStmt() {
    if (policyHelpers.empty()) return printStmt();
    return policyConstPlace(rng.pick(policyHelpers), static_cast<int>(rng.range(0, 17)));
}

// One place where a constant enters a slot of the policy type `h.t`.
Exec Gen::policyConstPlace(const PolicyHelpers& h, int where) {
    const IntType t = h.t;
    const std::string ts = t.spell(), n = std::to_string(h.id);
    const i128 c1 = policyConstant(t), c2 = policyConstant(t);
    const std::string a = constantText(c1), b = constantText(c2);
    const i128 v1 = castInt(t, c1), v2 = castInt(t, c2);
    auto show = [this](const std::string& what, std::vector<i128> values) {
        line("println(\"pc \", " + what + ");");
        return [values](Ctx& c) {
            std::string s = "pc";
            for (const i128 v : values) s += " " + intText(v);
            c.out += s + "\n";
        };
    };
    const std::string x = fresh("pc");
    switch (where) {
    case 0: {
        line(ts + " " + x + " = " + a + ";");
        const int slot = declare(x, Ty{Kind::Int, t});
        line("println(\"pc \", " + x + ");");
        return [slot, v1](Ctx& c) {
            c.frame->slots[static_cast<size_t>(slot)] = intVal(v1);
            c.out += "pc " + intText(v1) + "\n";
        };
    }
    case 1: {
        auto vars = varsOf(Ty{Kind::Int, t}, true);
        if (vars.empty()) return policyConstPlace(h, 0);
        const Var v = *rng.pick(vars);
        line(v.name + " = " + a + ";");
        line("println(\"pc \", " + v.name + ");");
        return [v, v1](Ctx& c) {
            place(c, v).i = v1;
            c.out += "pc " + intText(v1) + "\n";
        };
    }
    case 2: return show("pcArg" + n + "(" + a + "), \" \", pcArg" + n + "(" + b + ")", {v1, v2});
    case 3: return show("pcRet" + n + "()", {castInt(t, h.ret)});
    case 4: return show("pcDefault" + n + "(), \" \", pcDefault" + n + "(" + a + ")", {castInt(t, h.dflt), v1});
    case 5: return show("pcGlobal" + n, {castInt(t, h.global)});
    case 6: return show("new PcField" + n + "().f", {castInt(t, h.field)});
    case 7:
        line("option<" + ts + "> " + x + " = Some(" + a + ");");
        return show("(" + x + " ?? " + b + ")", {v1});
    case 8:
        line("result<" + ts + ", string> " + x + " = Ok(" + a + ");");
        return show(x + ".unwrap_or(" + b + ")", {v1});
    case 9:
        line("list<" + ts + "> " + x + " = {" + a + "};");
        line(x + ".Add(" + b + ");");
        return show(x + "[0], \" \", " + x + "[1]", {v1, v2});
    case 10:
        line("map<int, " + ts + "> " + x + ";");
        line(x + ".Put(1, " + a + ");");
        return show(x + ".Get(1)", {v1});
    case 11:
        line("channel<" + ts + "> " + x + " = new channel<" + ts + ">(1);");
        line(x + ".Send(" + a + ");");
        return show(x + ".Receive()", {v1});
    case 12:
        line("task<" + ts + "> " + x + " = spawn { return " + a + "; };");
        return show(x + ".Wait()", {v1});
    case 13:
        line("func<" + ts + "> " + x + " = () => " + a + ";");
        return show(x + "()", {v1});
    case 14:
        line(ts + "[2] " + x + " = {" + a + ", " + b + "};");
        return show(x + "[0], \" \", " + x + "[1]", {v1, v2});
    case 15: {
        Ex cond = boolExpr(2);
        line(ts + " " + x + " = " + cond.text + " ? " + a + " : " + b + ";");
        line("println(\"pc \", " + x + ");");
        return [cond, v1, v2](Ctx& c) { c.out += "pc " + intText(cond.ev(c).b ? v1 : v2) + "\n"; };
    }
    case 16: {
        Ex m = intExpr(kI64, 2);
        const int64_t k = rng.range(-2, 2);
        line(ts + " " + x + " = match (" + m.text + ") { " + std::to_string(k) + " => " + a + ", _ => " + b + " };");
        line("println(\"pc \", " + x + ");");
        return [m, k, v1, v2](Ctx& c) { c.out += "pc " + intText(m.ev(c).i == k ? v1 : v2) + "\n"; };
    }
    default: {
        const std::string y = fresh("pc");
        line("(" + ts + ", int) " + x + " = (" + a + ", 1);");
        line("var (" + y + ", _" + y + ") = " + x + ";");
        return show(y, {v1});
    }
    }
}


// ---- calls of many mixed arguments, async calls ----------------------------

// Functions of six to nine parameters mixing doubles, floats and integers,
// each giving the text of its arguments in order, and their forwarders: a
// function, a method and (in Main) a lambda whose parameters, held in
// registers, go on to it, those of one type sometimes swapped, and one that
// recurses to a given depth before it calls it (from a task, its frames
// pass the task's first stack with arguments past the fourth). Async
// functions and an actor's async method whose fresh string and object
// arguments wait in the task's block while the task is queued.
void Gen::emitCallHelpers() {
    const int count = static_cast<int>(callRng.range(1, 2));
    for (int m = 0; m < count; ++m) {
        MixFn f;
        f.name = "mix" + std::to_string(m);
        const int n = static_cast<int>(callRng.range(6, 9));
        for (int i = 0; i < n; ++i) {
            Ty t;
            const int k = static_cast<int>(callRng.range(0, 5));
            t.kind = k < 2 ? Kind::Double : k < 3 ? Kind::Float : Kind::Int;
            t.it = k < 4 ? kI64 : callRng.pick(intTypes);
            if (i == 0 && callRng.chance(70)) t.kind = callRng.chance(70) ? Kind::Double : Kind::Float;
            f.params.push_back(t);
        }
        // The forwarding call may swap two arguments of one type.
        for (size_t i = 0; i < f.params.size(); ++i) f.order.push_back(i);
        for (size_t i = 0; i < f.params.size(); ++i)
            for (size_t j = i + 1; j < f.params.size(); ++j)
                if (f.params[i] == f.params[j] && callRng.chance(25)) std::swap(f.order[i], f.order[j]);
        std::string sig, text = "\"\"", fwd, same;
        for (size_t i = 0; i < f.params.size(); ++i) {
            const std::string p = "a" + std::to_string(i);
            sig += (i ? ", " : "") + f.params[i].spell() + " " + p;
            text += std::string(i ? " + \" \" + " : " + ") + p;
            fwd += (i ? ", " : "") + std::string("a") + std::to_string(f.order[i]);
            same += (i ? ", " : "") + p;
        }
        line("string " + f.name + "(" + sig + ") { return " + text + "; }");
        line("string " + f.name + "Fwd(" + sig + ") { return " + f.name + "(" + fwd + "); }");
        line("string " + f.name + "Deep(int d, " + sig + ") {");
        line("    if (d == 0) { return " + f.name + "(" + same + "); }");
        line("    string r = " + f.name + "Deep(d - 1, " + same + ");");
        line("    if (str_len(r) < 0) { return \"\"; }"); // no tail call: the frames stay
        line("    return r;");
        line("}");
        line("class " + f.name + "Host {");
        line("    string go(" + sig + ") { return " + f.name + "(" + fwd + "); }");
        line("}");
        line("");
        mixFns.push_back(f);
    }
    line("async string lateA(string a, K0 o, string b) { return a + \"|\" + o.name() + \"|\" + b; }");
    line("async string heldA(string a, int n) {");
    line("    list<string> parts;");
    line("    map<int, string> seen;");
    line("    for (int k = 0; k < n; k++) { parts.Add(a + k); seen.Put(k, a); }");
    line("    return a + \"#\" + parts.Length + \"/\" + seen.Length;");
    line("}");
    emitTallyGlobals();
    line("async int shareA(list<int> xs, map<int, int> m, int k, int mul) {");
    line("    xs.Add(k * mul);");
    line("    m.Put(k, k);");
    line("    if (k % 3 == 0) { m.Remove(k); }");
    line("    return 1;");
    line("}");
    line("actor Tagger {");
    line("    string pre;");
    line("    Tagger(string p) { pre = p; }");
    line("    async string tag(string s, K0 o) { return pre + s + \"/\" + o.name(); }");
    line("}");
    line("");
}

std::string Gen::mixText(const MixFn& f, const std::vector<Val>& args) const {
    std::string s;
    for (size_t i = 0; i < args.size(); ++i) s += (i ? " " : "") + text(f.params[i], args[i]);
    return s;
}

// The statement `before`, then a call statement.
Exec Gen::withCalls(Exec before) {
    Exec calls = callRng.chance(50) ? mixCallStmt() : asyncCallStmt();
    return [before, calls](Ctx& c) {
        before(c);
        calls(c);
    };
}

// A literal argument of type t.
Ex Gen::callArg(const Ty& t) {
    static const std::vector<std::string> doubles = {"0.5", "1.25", "-2.0", "3.75", "1e10", "0.1", "-7.5", "100.0"};
    static const std::vector<std::string> floats = {"0.5", "1.25", "0.1", "16777216.0", "-3.75", "0.3", "100.5"};
    if (t.kind == Kind::Double) {
        const std::string v = callRng.pick(doubles);
        const double d = std::strtod(v.c_str(), nullptr);
        return Ex{v, [d](Ctx&) { return doubleVal(d); }};
    }
    if (t.kind == Kind::Float) {
        const std::string v = callRng.pick(floats);
        const float f = static_cast<float>(std::strtod(v.c_str(), nullptr));
        return Ex{"((float) " + v + ")", [f](Ctx&) { return floatVal(f); }};
    }
    const i128 hi = std::min<i128>(t.it.hi(), 1000), lo = std::max<i128>(t.it.lo(), -1000);
    return typedLit(t.it, callRng.range(static_cast<int64_t>(lo), static_cast<int64_t>(hi)));
}

// The arguments as locals, then the function called directly, through its
// forwarder, a method and a lambda.
Exec Gen::mixCallStmt() {
    const MixFn f = callRng.pick(mixFns);
    std::vector<Ex> inits;
    std::vector<std::string> names;
    std::string args, lambdaParams, lambdaArgs, funcType = "func<string";
    for (size_t i = 0; i < f.params.size(); ++i) {
        names.push_back(fresh("x"));
        inits.push_back(callArg(f.params[i]));
        line(f.params[i].spell() + " " + names[i] + " = " + inits[i].text + ";");
        args += (i ? ", " : "") + names[i];
        lambdaParams += (i ? ", q" : "q") + std::to_string(i); // typed by the variable's function type
        lambdaArgs += (i ? ", " : "") + std::string("q") + std::to_string(f.order[i]);
        funcType += ", " + f.params[i].spell();
    }
    const std::string lam = fresh("lf"), host = fresh("h");
    line(funcType + "> " + lam + " = (" + lambdaParams + ") => " + f.name + "(" + lambdaArgs + ");");
    line(f.name + "Host " + host + " = new " + f.name + "Host();");
    line("println(" + f.name + "(" + args + "));");
    line("println(" + f.name + "Fwd(" + args + "));");
    line("println(" + host + ".go(" + args + "));");
    line("println(" + lam + "(" + args + "));");
    const bool deep = deepRng.chance(70);
    if (deep) {
        const std::string tk = fresh("tk");
        line("task<string> " + tk + " = spawn { return " + f.name + "Deep(" + std::to_string(deepRng.range(1500, 4000)) +
             ", " + args + "); };");
        line("println(await " + tk + ");");
    }
    return [this, f, inits, deep](Ctx& c) {
        std::vector<Val> v;
        for (const Ex& e : inits) v.push_back(e.ev(c));
        std::vector<Val> swapped;
        for (size_t i = 0; i < v.size(); ++i) swapped.push_back(v[f.order[i]]);
        const std::string direct = mixText(f, v), fwd = mixText(f, swapped);
        c.out += direct + "\n" + fwd + "\n" + fwd + "\n" + fwd + "\n";
        if (deep) c.out += direct + "\n";
    };
}

// Async calls in a loop, each with a fresh string and a fresh object, whose
// tasks are waited for only after the loop; or tasks whose bodies hold a
// local list and map and give a fresh value.
Exec Gen::asyncCallStmt() {
    if (callRng.chance(30)) return heldTaskStmt();
    const std::string ts = fresh("ts"), i = fresh("i"), acc = fresh("acc"), tg = fresh("tg");
    const int64_t n = callRng.range(5, 30), off = callRng.range(-5, 5);
    const int cls = static_cast<int>(callRng.range(0, static_cast<int64_t>(classes.size()) - 1));
    const std::string cname = classes[static_cast<size_t>(cls)].name;
    const bool actor = callRng.chance(40);
    static const std::vector<std::string> tags = {"b", "cd", "", "tag"};
    const std::string tag = callRng.pick(tags);
    line("list<task<string>> " + ts + ";");
    if (actor) line("Tagger " + tg + " = new Tagger(\"" + tag + "\");");
    line("for (int " + i + " = 0; " + i + " < " + std::to_string(n) + "; " + i + "++) {");
    const std::string obj = "new " + cname + "(" + i + " + " + std::to_string(off) + ")";
    if (actor) line("    " + ts + ".Add(" + tg + ".tag(\"s\" + " + i + ", " + obj + "));");
    else line("    " + ts + ".Add(lateA(\"a\" + " + i + ", " + obj + ", \"" + tag + "\" + " + i + "));");
    line("}");
    line("string " + acc + " = \"\";");
    line("for (int " + i + " = 0; " + i + " < " + std::to_string(n) + "; " + i + "++) { " + acc + " = " + acc + " + " +
         ts + "[" + i + "].Wait() + \";\"; }");
    line("println(" + acc + ");");
    return [this, n, off, cls, actor, tag](Ctx& c) {
        std::string s;
        for (int64_t k = 0; k < n; ++k) {
            const Val o = objNew(cls, intAdd(kI64, k, off));
            const std::string name = objName(cls, *o.o);
            if (actor) s += tag + "s" + std::to_string(k) + "/" + name + ";";
            else s += "a" + std::to_string(k) + "|" + name + "|" + tag + std::to_string(k) + ";";
        }
        c.out += s + "\n";
    };
}

// Tasks in a loop whose bodies hold a local list and map, freed as the body
// leaves, and give a fresh value: a string from an async call, or an object
// from a spawned block; waited for only after the loop.
Exec Gen::heldTaskStmt() {
    const std::string ts = fresh("ts"), i = fresh("i"), j = fresh("j"), q = fresh("q"), acc = fresh("acc");
    const std::string xs = fresh("hx"), m = fresh("hm"), o = fresh("ho");
    const int64_t n = callRng.range(5, 40), size = callRng.range(0, 9), off = callRng.range(-5, 5);
    const int cls = static_cast<int>(callRng.range(0, static_cast<int64_t>(classes.size()) - 1));
    const std::string cname = classes[static_cast<size_t>(cls)].name;
    const bool spawned = callRng.chance(50);
    const std::string k = std::to_string(size);
    line("list<task<" + std::string(spawned ? "K0" : "string") + ">> " + ts + ";");
    line("for (int " + i + " = 0; " + i + " < " + std::to_string(n) + "; " + i + "++) {");
    if (spawned) {
        line("    int " + j + " = " + i + ";");
        line("    " + ts + ".Add(spawn {");
        line("        list<int> " + xs + ";");
        line("        map<int, int> " + m + ";");
        line("        for (int " + q + " = 0; " + q + " < " + k + "; " + q + "++) { " + xs + ".Add(" + q + "); " + m +
             ".Put(" + q + ", " + j + "); }");
        line("        K0 " + o + " = new " + cname + "(" + j + " + " + xs + ".Length + " + std::to_string(off) + ");");
        line("        return " + o + ";");
        line("    });");
    } else {
        line("    " + ts + ".Add(heldA(\"h\" + " + i + ", " + k + "));");
    }
    line("}");
    line("string " + acc + " = \"\";");
    const std::string got = spawned ? ts + "[" + i + "].Wait().name()" : ts + "[" + i + "].Wait()";
    line("for (int " + i + " = 0; " + i + " < " + std::to_string(n) + "; " + i + "++) { " + acc + " = " + acc + " + " +
         got + " + \";\"; }");
    line("println(" + acc + ");");
    return [this, n, size, off, cls, spawned](Ctx& c) {
        std::string s;
        for (int64_t r = 0; r < n; ++r) {
            if (spawned) {
                const Val v = objNew(cls, intAdd(kI64, r + size, off));
                s += objName(cls, *v.o) + ";";
            } else {
                s += "h" + std::to_string(r) + "#" + std::to_string(size) + "/" + std::to_string(size) + ";";
            }
        }
        c.out += s + "\n";
    };
}

// Tasks in a loop that each add a word to one list and a key to one map of
// Main's, and remove every third key again, without a lock: spawned blocks
// that capture both, or async calls given both. Once all are waited for,
// the lengths and a sum that the order of the tasks does not change.
Exec Gen::shareStmt() {
    const std::string xs = fresh("sx"), m = fresh("sm"), ts = fresh("st"), i = fresh("i"), j = fresh("j"),
                      sum = fresh("ss");
    const int64_t n = shareRng.range(20, 300), mul = shareRng.range(1, 9);
    const std::string N = std::to_string(n), M = std::to_string(mul);
    line("list<int> " + xs + ";");
    line("map<int, int> " + m + ";");
    line("list<task<int>> " + ts + ";");
    line("for (int " + i + " = 0; " + i + " < " + N + "; " + i + "++) {");
    if (shareRng.chance(50)) {
        line("    int " + j + " = " + i + ";");
        line("    " + ts + ".Add(spawn {");
        line("        " + xs + ".Add(" + j + " * " + M + ");");
        line("        " + m + ".Put(" + j + ", " + j + ");");
        line("        if (" + j + " % 3 == 0) { " + m + ".Remove(" + j + "); }");
        line("        return 1;");
        line("    });");
    } else {
        line("    " + ts + ".Add(shareA(" + xs + ", " + m + ", " + i + ", " + M + "));");
    }
    line("}");
    line("int<64> " + sum + " = 0;");
    line("for (int " + i + " = 0; " + i + " < " + N + "; " + i + "++) { " + sum + " += " + ts + "[" + i + "].Wait(); }");
    line("for (int " + i + " = 0; " + i + " < " + xs + ".Length; " + i + "++) { " + sum + " += " + xs + "[" + i + "]; }");
    line("println(" + xs + ".Length, \" \", " + m + ".Length, \" \", " + sum + ");");
    return [n, mul](Ctx& c) {
        const int64_t kept = n - (n + 2) / 3, total = n + mul * n * (n - 1) / 2;
        c.out += std::to_string(n) + " " + std::to_string(kept) + " " + std::to_string(total) + "\n";
    };
}

// The shared globals that tallyStmt's tasks update, and tallyStep.
void Gen::emitTallyGlobals() {
    static const int kTurnBits[] = {16, 32, 128};
    static const double kSteps[] = {0.25, 0.5, 1.0, 1.5, 2.0};
    static const int kNarrowBits[] = {8, 12, 16, 24, 32, 48};
    static const Policy kOrderFree[] = {Policy::None, Policy::Wrap, Policy::Saturate};
    tallyTurnBits = kTurnBits[tallyRng.range(0, 2)];
    tallyTurn = kSteps[tallyRng.range(0, 4)];
    tallyQuad = kSteps[tallyRng.range(0, 4)];
    tallyNarrow = IntType{kNarrowBits[tallyRng.range(0, 5)], tallyRng.chance(40), kOrderFree[tallyRng.range(0, 2)]};
    tallyBy = tallyRng.range(1, 9);
    line("shared int<64> gTally = 0;");
    line("shared int<64> gTicket = 0;");
    line("shared int<64> gTickets = 0;");
    line("shared double gWeight = 0.0;");
    line("shared double gScale = 1.0;");
    line("shared float<" + std::to_string(tallyTurnBits) + "> gTurn;");
    line("shared float<128> gQuad;");
    line("shared " + tallyNarrow.spell() + " gNarrow;");
    line("void tallyStep(int<64> a, int<64> b) {");
    line("    gTally += a;");
    line("    gTally -= b;");
    line("    gTally++;");
    line("    --gTally;");
    line("    gTickets += gTicket++;");
    line("    gWeight += 0.25;");
    line("    gWeight -= 0.125;");
    line("    gScale *= 2.0;");
    line("    gScale /= 2.0;");
    line("    gTurn += " + doubleText(tallyTurn) + ";");
    line("    gQuad += " + doubleText(tallyQuad) + ";");
    line("    gTurn -= " + doubleText(tallyTurn) + ";");
    line("    gNarrow += " + std::to_string(tallyBy) + ";");
    line("    ++gNarrow;");
    line("}");
}

// Spawned blocks in a loop, parallel parts or a parallel foreach that each
// run tallyStep many times on the shared globals; the tallies are the same
// whichever order the updates take.
Exec Gen::tallyStmt() {
    const int64_t parts = tallyRng.range(2, 8), steps = tallyRng.range(500, 3000);
    const int64_t a = tallyRng.range(1, 9), b = tallyRng.range(0, 9);
    const std::string i = fresh("i"), k = fresh("k"), ts = fresh("tt"), xs = fresh("tx");
    const std::string P = std::to_string(parts), S = std::to_string(steps), A = std::to_string(a), B = std::to_string(b);
    const std::string loop = "for (int " + k + " = 0; " + k + " < " + S + "; " + k + "++) { tallyStep(" + A + ", " + B + "); }";
    line("gTally = 0;");
    line("gTicket = 0;");
    line("gTickets = 0;");
    line("gWeight = 0.0;");
    line("gScale = 1.0;");
    line("gTurn = 0.0;");
    line("gQuad = 0.0;");
    line("gNarrow = 0;");
    const int form = static_cast<int>(tallyRng.range(0, 2));
    if (form == 0) {
        line("list<task<int>> " + ts + ";");
        line("for (int " + i + " = 0; " + i + " < " + P + "; " + i + "++) {");
        line("    " + ts + ".Add(spawn { " + loop + " return 1; });");
        line("}");
        line("for (int " + i + " = 0; " + i + " < " + P + "; " + i + "++) { " + ts + "[" + i + "].Wait(); }");
    } else if (form == 1) {
        line("parallel {");
        for (int64_t p = 0; p < parts; ++p) line("    { " + loop + " }");
        line("}");
    } else {
        line("list<int> " + xs + ";");
        line("for (int " + i + " = 0; " + i + " < " + P + "; " + i + "++) { " + xs + ".Add(" + i + "); }");
        line("parallel foreach (var " + i + " in " + xs + ") { " + loop + " }");
    }
    line("println(gTally, \" \", gTicket, \" \", gTickets, \" \", gWeight, \" \", gScale, \" \", gTurn, \" \", gQuad, \" \", "
         "gNarrow);");
    return [this, parts, steps, a, b](Ctx& c) {
        const int64_t n = parts * steps;
        i128 narrow = 0;
        for (int64_t k = 0; k < n; ++k) narrow = intAdd(tallyNarrow, intAdd(tallyNarrow, narrow, tallyBy), 1);
        c.out += std::to_string(n * (a - b)) + " " + std::to_string(n) + " " + std::to_string(n * (n - 1) / 2) + " " +
                 doubleText(static_cast<double>(n) * 0.125) + " " + doubleText(1.0) + " " + doubleText(0.0) + " " +
                 doubleText(static_cast<double>(n) * tallyQuad) + " " + intText(narrow) + "\n";
    };
}

// ---- tasks that give collected values -----------------------------------
// Async functions whose bodies build a list and a map of n entries, freed
// on the way out, and give a fresh object, closure, option or structure.
void Gen::emitKeptHelpers() {
    keptCls = static_cast<int>(keptRng.range(0, static_cast<int64_t>(classes.size()) - 1));
    const std::string cname = classes[static_cast<size_t>(keptCls)].name;
    line("struct KeptP { string s; int n; }");
    line("async K0 keptObj(int i, int n) {");
    line("    list<int> xs;");
    line("    map<int, int> m;");
    line("    for (int k = 0; k < n; k++) { xs.Add(k); m.Put(k, i); }");
    line("    K0 o = new " + cname + "(i + xs.Length + m.Length);");
    line("    return o;");
    line("}");
    line("async func<string> keptFn(string a, int n) {");
    line("    list<string> xs;");
    line("    map<string, int> m;");
    line("    for (int k = 0; k < n; k++) { xs.Add(a + k); m.Put(a + k, k); }");
    line("    string s = a + \"#\" + xs.Length + \"/\" + m.Length;");
    line("    return () => s + \"!\";");
    line("}");
    line("async option<string> keptOpt(string a, int n) {");
    line("    list<int> xs;");
    line("    map<int, int> m;");
    line("    for (int k = 0; k < n; k++) { xs.Add(k); m.Put(k % 3, k); }");
    line("    if (n % 2 == 1) { return None; }");
    line("    return Some(a + \":\" + xs.Length + \":\" + m.Length);");
    line("}");
    line("async KeptP keptPair(string a, int n) {");
    line("    list<string> xs;");
    line("    map<int, string> m;");
    line("    for (int k = 0; k < n; k++) { xs.Add(a); m.Put(k, a + k); }");
    line("    KeptP p;");
    line("    p.s = a + m.Length;");
    line("    p.n = xs.Length;");
    line("    return p;");
    line("}");
    line("async int keptTick(int k) { return k + 1; }");
    line("async int keptHold(channel<int> go, string a, int k) {");
    line("    int t = await keptTick(k);");
    line("    int g = go.Receive();");
    line("    return t + g + str_len(a);");
    line("}");
    line("async int keptChurn(channel<int> done, int n) {");
    line("    int c = 0;");
    line("    for (int r = 0; r < n; r++) { string s = \"c\" + (r % 10); c += str_len(s); }");
    line("    done.Send(1);");
    line("    return c;");
    line("}");
    line("");
}

// Tasks that await an async call, whose argument block is freed when it
// ends while the caller's frame still names it, then wait in a receive
// that Main fills only after other tasks made many short-lived strings.
Exec Gen::keptParkStmt() {
    const int64_t holders = keptRng.range(10, 120), churners = keptRng.range(1, 4), rounds = keptRng.range(100, 1500);
    const std::string go = fresh("kg"), done = fresh("kd"), hs = fresh("kh"), cs = fresh("kc"), i = fresh("i"),
                      sum = fresh("ks");
    const std::string H = std::to_string(holders), C = std::to_string(churners);
    line("channel<int> " + go + " = new channel<int>(" + H + ");");
    line("channel<int> " + done + " = new channel<int>(" + C + ");");
    line("list<task<int>> " + hs + ";");
    line("for (int " + i + " = 0; " + i + " < " + H + "; " + i + "++) { " + hs + ".Add(keptHold(" + go + ", \"h\" + " +
         i + ", " + i + ")); }");
    line("list<task<int>> " + cs + ";");
    line("for (int " + i + " = 0; " + i + " < " + C + "; " + i + "++) { " + cs + ".Add(keptChurn(" + done + ", " +
         std::to_string(rounds) + ")); }");
    line("for (int " + i + " = 0; " + i + " < " + C + "; " + i + "++) { " + done + ".Receive(); }");
    line("for (int " + i + " = 0; " + i + " < " + H + "; " + i + "++) { " + go + ".Send(" + i + "); }");
    line("int " + sum + " = 0;");
    line("for (int " + i + " = 0; " + i + " < " + H + "; " + i + "++) { " + sum + " += " + hs + "[" + i + "].Wait(); }");
    line("for (int " + i + " = 0; " + i + " < " + C + "; " + i + "++) { " + sum + " += " + cs + "[" + i + "].Wait(); }");
    line("println(" + sum + ");");
    return [holders, churners, rounds](Ctx& c) {
        int64_t total = churners * rounds * 2;
        for (int64_t k = 0; k < holders; ++k) total += (k + 1) + k + 1 + static_cast<int64_t>(std::to_string(k).size());
        c.out += std::to_string(total) + "\n";
    };
}

// Tasks in a loop, async calls of the kept helpers or spawned blocks of
// the same bodies, each giving one kind of value: every few are waited
// for at once with Wait(), the others after the loop and more allocation.
// Each value is shown as it arrives: an object's name, a closure's call,
// an option's value or "none", a structure's fields.
Exec Gen::keptStmt() {
    if (keptRng.chance(30)) return keptParkStmt();
    const int kind = static_cast<int>(keptRng.range(0, 3));
    const bool spawned = keptRng.chance(40);
    const int64_t count = keptRng.range(5, 40), size = keptRng.range(0, 9), every = keptRng.range(1, 4);
    const int64_t junkSteps = keptRng.range(20, 300);
    const int cls = static_cast<int>(keptRng.range(0, static_cast<int64_t>(classes.size()) - 1));
    const std::string ts = fresh("kt"), i = fresh("i"), j = fresh("j"), q = fresh("q"), t = fresh("t"), v = fresh("v"),
                      acc = fresh("ka"), junk = fresh("kj"), xs = fresh("kx"), m = fresh("km");
    const std::string N = std::to_string(count), n = std::to_string(size), E = std::to_string(every);
    static const char* const types[] = {"K0", "func<string>", "option<string>", "KeptP"};
    static const char* const helpers[] = {"keptObj", "keptFn", "keptOpt", "keptPair"};
    const std::string type = types[kind];
    const std::string shown = kind == 0   ? v + ".name()"
                              : kind == 1 ? v + "()"
                              : kind == 2 ? v + ".unwrap_or(\"none\")"
                                          : v + ".s + \"/\" + " + v + ".n";
    const std::string arg = kind == 0 ? i : "\"k\" + " + i;
    line("list<task<" + type + ">> " + ts + ";");
    line("string " + acc + " = \"\";");
    line("for (int " + i + " = 0; " + i + " < " + N + "; " + i + "++) {");
    if (spawned) {
        line("    int " + j + " = " + i + ";");
        line("    task<" + type + "> " + t + " = spawn {");
        line("        list<int> " + xs + ";");
        line("        map<int, int> " + m + ";");
        line("        for (int " + q + " = 0; " + q + " < " + n + "; " + q + "++) { " + xs + ".Add(" + q + "); " + m +
             ".Put(" + q + ", " + j + "); }");
        if (kind == 0) {
            line("        K0 o = new " + classes[static_cast<size_t>(cls)].name + "(" + j + " + " + xs + ".Length);");
            line("        return o;");
        } else if (kind == 1) {
            line("        string s = \"f\" + " + j + " + \"#\" + " + m + ".Length;");
            line("        return () => s + \"!\";");
        } else if (kind == 2) {
            line("        option<string> r = None;");
            line("        if (" + j + " % 2 == 0) { r = Some(\"o\" + " + j + " + \":\" + " + xs + ".Length); }");
            line("        return r;");
        } else {
            line("        KeptP p;");
            line("        p.s = \"p\" + " + j + ";");
            line("        p.n = " + xs + ".Length + " + m + ".Length;");
            line("        return p;");
        }
        line("    };");
    } else {
        line("    task<" + type + "> " + t + " = " + helpers[kind] + "(" + arg + ", " + n + ");");
    }
    line("    if (" + i + " % " + E + " == 0) { " + type + " " + v + " = " + t + ".Wait(); " + acc + " = " + acc + " + " +
         shown + " + \";\"; }");
    line("    " + ts + ".Add(" + t + ");");
    line("}");
    line("string " + junk + " = \"\";");
    line("for (int " + q + " = 0; " + q + " < " + std::to_string(junkSteps) + "; " + q + "++) { " + junk + " = \"z\" + " +
         q + "; }");
    line("for (int " + i + " = 0; " + i + " < " + N + "; " + i + "++) {");
    line("    if (" + i + " % " + E + " != 0) { " + type + " " + v + " = " + ts + "[" + i + "].Wait(); " + acc + " = " +
         acc + " + " + shown + " + \";\"; }");
    line("}");
    line("println(" + acc + ", \" \", " + junk + ");");
    return [this, kind, spawned, count, size, every, junkSteps, cls](Ctx& c) {
        const std::string sz = std::to_string(size);
        auto value = [&](int64_t r) -> std::string {
            const std::string k = std::to_string(r);
            if (spawned) {
                switch (kind) {
                case 0: {
                    const Val o = objNew(cls, intAdd(kI64, r, size));
                    return objName(cls, *o.o);
                }
                case 1: return "f" + k + "#" + sz + "!";
                case 2: return r % 2 == 0 ? "o" + k + ":" + sz : "none";
                default: return "p" + k + "/" + std::to_string(2 * size);
                }
            }
            switch (kind) {
            case 0: {
                const Val o = objNew(keptCls, intAdd(kI64, r, 2 * size));
                return objName(keptCls, *o.o);
            }
            case 1: return "k" + k + "#" + sz + "/" + sz + "!";
            case 2: return size % 2 == 1 ? "none" : "k" + k + ":" + sz + ":" + std::to_string(std::min<int64_t>(size, 3));
            default: return "k" + k + sz + "/" + sz;
            }
        };
        std::string s;
        for (int64_t r = 0; r < count; r += every) s += value(r) + ";";
        for (int64_t r = 0; r < count; ++r)
            if (r % every != 0) s += value(r) + ";";
        c.out += s + " z" + std::to_string(junkSteps - 1) + "\n";
    };
}

// ---- lambdas and tasks nested two and three deep --------------------------
// Each body reads a local, parameter or field of every level around it. A
// body takes the values of what it captures when it is made (the model runs
// it in a copy of the frame taken then); fields are read through `this`
// when the body runs. Task bodies are pure, so they print and stop nothing,
// and read no field: a task does not take `this`.

// The int<64> sum of one variable of each enclosing scope (some of them),
// the inner body's result and sometimes an expression, left to right.
Ex Gen::nestSum(Ex inner, bool pure) {
    std::vector<Ex> terms;
    for (const auto& scope : scopes) {
        std::vector<const Var*> readable;
        for (const Var& v : scope)
            if ((v.type.kind == Kind::Int || v.type.kind == Kind::String) && !(pure && v.global)) readable.push_back(&v);
        if (readable.empty() || !rng.chance(70)) continue;
        const Var v = *rng.pick(readable);
        if (v.type.kind == Kind::String)
            terms.push_back(Ex{"((int<64>) str_len(" + v.name + "))", [v](Ctx& c) {
                                   return intVal(static_cast<i128>(place(c, v).s.size()));
                               }});
        else
            terms.push_back(
                Ex{"((int<64>) " + v.name + ")", [v](Ctx& c) { return intVal(castInt(kI64, place(c, v).i)); }});
    }
    if (rng.chance(30)) terms.push_back(intExpr(kI64, 2, pure));
    if (inner.ev) terms.insert(terms.begin() + rng.range(0, static_cast<int64_t>(terms.size())), inner);
    if (terms.empty()) terms.push_back(intLit(kI64));
    std::string text = terms[0].text;
    for (size_t i = 1; i < terms.size(); ++i) text += " + " + terms[i].text;
    return Ex{"(" + text + ")", [terms](Ctx& c) {
                  i128 sum = terms[0].ev(c).i;
                  for (size_t i = 1; i < terms.size(); ++i) sum = intAdd(kI64, sum, terms[i].ev(c).i);
                  return intVal(sum);
              }};
}

// Writes the definition of the body at `level` of `levels` (a lambda taking
// one integer, or a task), whose model `defs` gains, and gives the
// expression that calls it or waits for it.
Ex Gen::nestLevel(int level, int levels, bool inTask, std::vector<Exec>& defs) {
    const bool task = rng.chance(40);
    const bool pure = inTask || task;
    const std::string name = fresh(task ? "nt" : "nl");
    const IntType pt = someIntType(pure);
    Ex arg = task ? Ex{} : intExpr(pt, 2, inTask);
    const auto outer = scopes;
    if (task) // what a task cannot take: the fields
        for (auto& scope : scopes)
            scope.erase(std::remove_if(scope.begin(), scope.end(), [](const Var& v) { return v.global; }), scope.end());
    scopes.emplace_back();
    int paramSlot = -1;
    if (task) {
        line("task<int<64>> " + name + " = spawn {");
    } else {
        const std::string param = fresh("a");
        line("func<int<64>, " + pt.spell() + "> " + name + " = (" + param + ") => {");
        paramSlot = declare(param, Ty{Kind::Int, pt});
    }
    ++indent;
    std::vector<Exec> body;
    Ty lt{Kind::Int, someIntType(pure)};
    Ex init = intExpr(lt.it, 2, pure);
    if (rng.chance(30)) {
        lt = Ty{Kind::String, {}};
        init = pure ? stringLit() : stringExpr(2);
    }
    const std::string local = fresh("m");
    line(lt.spell() + " " + local + " = " + init.text + ";");
    const int localSlot = declare(local, lt);
    body.push_back([localSlot, init](Ctx& c) { c.frame->slots[static_cast<size_t>(localSlot)] = init.ev(c); });
    Ex inner = level < levels ? nestLevel(level + 1, levels, pure, body) : Ex{};
    Ex ret = nestSum(inner, pure);
    line("return " + ret.text + ";");
    --indent;
    line("};");
    scopes = outer;
    auto run = [body, ret](Ctx& c, Frame f) { return runInFrame(c, std::move(f), body, ret); };
    if (task) {
        // Pure: its result is fixed when it is made.
        auto result = std::make_shared<Val>();
        defs.push_back([run, result](Ctx& c) { *result = run(c, *c.frame); });
        return Ex{name + ".Wait()", [result](Ctx&) { return *result; }};
    }
    auto made = std::make_shared<Frame>();
    defs.push_back([made](Ctx& c) { *made = *c.frame; });
    return Ex{name + "(" + arg.text + ")", [run, made, arg, paramSlot](Ctx& c) {
                  Val a = arg.ev(c);
                  Frame f = *made;
                  f.slots[static_cast<size_t>(paramSlot)] = std::move(a);
                  return run(c, std::move(f));
              }};
}

// A nest of bodies, then the statement that stood here.
Exec Gen::nestBefore(int depth) {
    std::swap(rng, nestRng);
    Exec nest = nestStmt();
    std::swap(rng, nestRng);
    Exec next = stmt(depth);
    return [nest, next](Ctx& c) {
        nest(c);
        next(c);
    };
}

// In a block of its own: a local, bodies nested two or three deep, a write
// to the local after the outermost is made (which keeps the value it took),
// then its result. In Main, sometimes the same through a method of Nest.
Exec Gen::nestStmt() {
    if (inMain && rng.chance(50)) return nestMethodStmt();
    line("{");
    ++indent;
    scopes.emplace_back();
    const Ty t{Kind::Int, someIntType(false)};
    const std::string name = fresh("n");
    Ex init = intExpr(t.it, 2);
    line(t.spell() + " " + name + " = " + init.text + ";");
    const int slot = declare(name, t);
    std::vector<Exec> defs;
    Ex use = nestLevel(1, rng.chance(50) ? 2 : 3, false, defs);
    Exec later = assignStmt(scopes.back().back());
    line("println(" + use.text + ");");
    scopes.pop_back();
    --indent;
    line("}");
    return [slot, init, defs, later, use](Ctx& c) {
        c.frame->slots[static_cast<size_t>(slot)] = init.ev(c);
        runBlock(c, defs);
        later(c);
        c.out += intText(use.ev(c).i) + "\n";
    };
}

// The class whose method nests bodies that read `this`: its fields are
// the model's globals, so a body sees a field as it is when it runs.
void Gen::emitNestClass() {
    std::swap(rng, nestRng);
    nestRun = std::make_shared<Function>();
    const IntType bt = rng.pick(intTypes);
    auto field = [this](const std::string& name, const Ty& t) {
        const int slot = static_cast<int>(globalInit.size());
        globalInit.push_back(t.kind == Kind::String ? stringVal("") : intVal(0));
        nestFields.push_back(Var{name, t, true, true, slot});
        scopes.back().push_back(nestFields.back());
        scopes.back().push_back(Var{"this." + name, t, true, true, slot});
    };
    line("class Nest {");
    line("    int<64> na;");
    line("    " + bt.spell() + " nb;");
    line("    string ns;");
    line("    Nest(int<64> a, " + bt.spell() + " b, string s) { this.na = a; this.nb = b; this.ns = s; }");
    scopes.assign(1, {});
    slotCount = 0;
    field("na", kTyI64);
    field("nb", Ty{Kind::Int, bt});
    field("ns", Ty{Kind::String, {}});
    scopes.emplace_back();
    const Ty q0{Kind::Int, rng.pick(intTypes)};
    nestRun->params = {q0, Ty{Kind::String, {}}};
    declare("q0", q0);
    declare("q1", nestRun->params[1]);
    line("    int<64> run(" + q0.it.spell() + " q0, string q1) {");
    indent = 2;
    const Ty mt{Kind::Int, rng.pick(intTypes)};
    Ex init = intExpr(mt.it, 2);
    line(mt.spell() + " m0 = " + init.text + ";");
    const int m0 = declare("m0", mt);
    std::vector<Exec>& body = nestRun->body;
    body.push_back([m0, init](Ctx& c) { c.frame->slots[static_cast<size_t>(m0)] = init.ev(c); });
    Ex use = nestLevel(1, rng.chance(50) ? 2 : 3, false, body);
    if (rng.chance(60)) {
        // A field written after the bodies are made: they read it anew.
        const Var na = scopes.front()[rng.chance(50) ? 0 : 1];
        const int64_t k = rng.range(1, 9);
        line(na.name + " = " + na.name + " + " + std::to_string(k) + ";");
        body.push_back([na, k](Ctx& c) { place(c, na).i = intAdd(kI64, place(c, na).i, k); });
    }
    if (rng.chance(50)) body.push_back(assignStmt(scopes.back().back()));
    nestRun->ret = use;
    line("return " + use.text + ";");
    indent = 0;
    line("    }");
    line("}");
    line("");
    line("Nest gnest;");
    line("");
    nestRun->result = kTyI64;
    nestRun->slots = slotCount;
    scopes.clear();
    std::swap(rng, nestRng);
}

// A new Nest, its method run once, or twice with a field written between.
Exec Gen::nestMethodStmt() {
    const Var na = nestFields[0], nb = nestFields[1], ns = nestFields[2];
    Ex a = intExpr(kI64, 2), b = intExpr(nb.type.it, 2), s = stringExpr(2);
    line("gnest = new Nest(" + a.text + ", " + b.text + ", " + s.text + ");");
    auto call = [this]() {
        Ex x = intExpr(nestRun->params[0].it, 2);
        Ex y = stringExpr(2);
        line("println(gnest.run(" + x.text + ", " + y.text + "));");
        const std::shared_ptr<Function> f = nestRun;
        return Exec([f, x, y](Ctx& c) {
            Val xv = x.ev(c);
            Val yv = y.ev(c);
            c.out += intText(callFunction(c, *f, {xv, yv}).i) + "\n";
        });
    };
    Exec first = call(), write, second;
    if (rng.chance(50)) {
        Ex e = intExpr(kI64, 2);
        line("gnest.na = " + e.text + ";");
        write = [na, e](Ctx& c) { place(c, na) = e.ev(c); };
        second = call();
    }
    return [na, nb, ns, a, b, s, first, write, second](Ctx& c) {
        Val av = a.ev(c);
        Val bv = b.ev(c);
        Val sv = s.ev(c);
        place(c, na) = av;
        place(c, nb) = bv;
        place(c, ns) = sv;
        first(c);
        if (write) {
            write(c);
            second(c);
        }
    };
}

// ---- captures, base calls, module-qualified async calls, actors ---------

std::string Gen::moduleText() {
    return R"(// generated
module dlib;

async int<64> slowAdd(int<64> a, int<64> b) { return a + b; }
T same<T>(T v) { return v; }
async T later<T>(T v) { return v; }

class DBox {
    static async int<64> make(int<64> k) { return k * 3; }
}

option<int<64>> dopt;
public list<int> dkept;
int<64> dread() { return dopt ?? -5; }
void dset(int<64> v) { dopt = Some(v); }
public int<64> dshade = 70;
public string dtag = "lib";

public struct DRec { int<64> n; int<64>[3] vals; }
public int<64>[3] darr;
public threadlocal int<64>[3] dtarr;
public int<64>[2][3] drows;
public DRec drec;
)";
}

void Gen::emitCapHelpers() {
    out += R"(derive(Sendable)
struct CapS { int<64> x; double d; }

double capTup((double, double) t) {
    var (a, b) = t;
    return a + b;
}

string capRefs(ref CapS s, ref double r, ref float f) {
    func<string> g = () => "" + s.x + " " + s.d + " " + r + " " + f;
    return g();
}

class CapBase {
    int<64> k;
    CapBase(int<64> k) { this.k = k; }
    int<64> get(int<64> d) { return k * 2 + d; }
    async int<64> later(int<64> d) { return k + d; }
}

class CapDer : CapBase {
    CapDer(int<64> k) { this.k = k; }
    int<64> get(int<64> d) { return 0 - d; }
    async int<64> later(int<64> d) { return 0; }
    int<64> inLambda(int<64> d) {
        func<int<64>> f = () => base.get(d) + k;
        return f();
    }
    int<64> inNested(int<64> d) {
        func<int<64>, int<64>> f = (int<64> e) => {
            func<int<64>> g = () => base.get(e) * 2;
            return g();
        };
        return f(d);
    }
    int<64> asTask(int<64> d) { return await base.later(d); }
    int<64> lambdaTask(int<64> d) {
        func<int<64>> f = () => await base.later(d);
        return f();
    }
}

actor CapActor {
    int<64> n;
    CapActor peer;
    void link(CapActor p) { peer = p; }
    async int<64> add(int<64> k) {
        n = n + k;
        return n;
    }
    int<64> viaThis(int<64> k) { return await this.add(k); }
    int<64> viaParam(CapActor o, int<64> k) { return await o.add(k); }
    int<64> viaField(int<64> k) { return await peer.add(k); }
    int<64> viaLocal(int<64> k) {
        CapActor me = peer;
        task<int<64>> t = me.add(k);
        return t.Wait();
    }
    int<64> viaRelay(CapRelay r, int<64> k) { return await r.forward(this, k); }
    int<64> get() { return n; }
}

actor CapRelay {
    async int<64> forward(CapActor a, int<64> k) { return await a.add(k); }
}

)";
}

// One of these statements in a block of its own, then the statement that
// stood here.
Exec Gen::capBefore(int depth) {
    std::swap(rng, capRng);
    line("{");
    ++indent;
    scopes.emplace_back();
    Exec cap;
    switch (rng.range(0, 5)) {
    case 0: cap = capCaptureStmt(); break;
    case 1: cap = capRefsStmt(); break;
    case 2: cap = capForeachStmt(); break;
    case 3: cap = capBaseStmt(); break;
    case 4: cap = capModuleStmt(); break;
    default: cap = capActorStmt(); break;
    }
    scopes.pop_back();
    --indent;
    line("}");
    std::swap(rng, capRng);
    Exec next = stmt(depth);
    return [cap, next](Ctx& c) {
        cap(c);
        next(c);
    };
}

// A local of type t (a double, float, string, int<64> or, as Kind::Object,
// a tuple of two doubles) with a literal, named `name`; the expression a
// capturing body reads it by.
Ex Gen::capLiteral(const Ty& t, std::string& name) {
    static const std::vector<std::string> doubles = {"0.5", "1.25", "-2.0", "3.75", "100.0", "0.25", "-7.5"};
    static const std::vector<std::string> floats = {"0.5", "1.25", "-3.75", "2.5", "16.0"};
    static const std::vector<std::string> strings = {"", "q", "cap", "z9"};
    name = fresh("c");
    switch (t.kind) {
    case Kind::Double: {
        const std::string v = rng.pick(doubles);
        const double d = std::strtod(v.c_str(), nullptr);
        line("double " + name + " = " + v + ";");
        return Ex{name, [d](Ctx&) { return doubleVal(d); }};
    }
    case Kind::Float: {
        const std::string v = rng.pick(floats);
        const float f = static_cast<float>(std::strtod(v.c_str(), nullptr));
        line("float " + name + " = " + v + ";");
        return Ex{name, [f](Ctx&) { return floatVal(f); }};
    }
    case Kind::String: {
        const std::string v = rng.pick(strings);
        line("string " + name + " = \"" + v + "\";");
        return Ex{name, [v](Ctx&) { return stringVal(v); }};
    }
    case Kind::Object: {
        const std::string a = rng.pick(doubles), b = rng.pick(doubles);
        const double sum = std::strtod(a.c_str(), nullptr) + std::strtod(b.c_str(), nullptr);
        line("(double, double) " + name + " = (" + a + ", " + b + ");");
        return Ex{"capTup(" + name + ")", [sum](Ctx&) { return doubleVal(sum); }};
    }
    case Kind::Int:
    case Kind::Bool: break;
    }
    const int64_t v = rng.range(-1000, 1000);
    line("int<64> " + name + " = " + std::to_string(v) + ";");
    return Ex{name, [v](Ctx&) { return intVal(v); }};
}

// A structure, then values of other kinds, captured in that order by a
// lambda, a task or a parallel part whose body joins them into a string;
// the structure and a double change after a closure or task is made, which
// keeps what it took.
Exec Gen::capCaptureStmt() {
    const int64_t x = rng.range(-500, 500);
    const std::string sd = rng.chance(50) ? "0.75" : "-1.5";
    const std::string s = fresh("cs");
    line("CapS " + s + " = new CapS();");
    line(s + ".x = " + std::to_string(x) + ";");
    line(s + ".d = " + sd + ";");
    struct Item {
        Ty t;
        Ex e;
    };
    std::vector<Item> items{{kTyI64, Ex{s + ".x", [x](Ctx&) { return intVal(x); }}},
                            {kTyDouble, Ex{s + ".d", [sd](Ctx&) { return doubleVal(std::strtod(sd.c_str(), nullptr)); }}}};
    std::string changed;
    const int extra = static_cast<int>(rng.range(1, 4));
    for (int i = 0; i < extra; ++i) {
        static const std::vector<Kind> kinds = {Kind::Double, Kind::Float, Kind::Object, Kind::String, Kind::Int};
        const Ty t{rng.pick(kinds), kI64};
        std::string name;
        Ex e = capLiteral(t, name);
        if (t.kind == Kind::Double && changed.empty()) changed = name;
        items.push_back({t.kind == Kind::Object ? kTyDouble : t, e});
    }
    if (rng.chance(30)) items.push_back(items[0]); // the structure again, after the others
    std::string joined = "\"\"";
    for (size_t i = 0; i < items.size(); ++i) joined += std::string(i ? " + \" \" + " : " + ") + items[i].e.text;
    const int form = static_cast<int>(rng.range(0, 2));
    const std::string v = fresh("cv");
    if (form == 0) line("func<string> " + v + " = () => " + joined + ";");
    if (form == 1) line("task<string> " + v + " = spawn { return " + joined + "; };");
    if (form == 2) {
        line("channel<string> " + v + " = new channel<string>(1);");
        line("parallel {");
        line("    { " + v + ".Send(" + joined + "); }");
        line("}");
    }
    if (form != 2) {
        line(s + ".x = " + s + ".x + 1;");
        if (!changed.empty()) line(changed + " = " + changed + " * 2.0;");
    }
    line(std::string("println(") + (form == 0 ? v + "()" : form == 1 ? "await " + v : v + ".Receive()") + ");");
    return [items](Ctx& c) {
        std::string r;
        for (size_t i = 0; i < items.size(); ++i) r += (i ? " " : "") + text(items[i].t, items[i].e.ev(c));
        c.out += r + "\n";
    };
}

// A structure, a double and a float passed by reference to a function whose
// lambda captures the three.
Exec Gen::capRefsStmt() {
    const int64_t x = rng.range(-500, 500);
    const std::string s = fresh("cs");
    line("CapS " + s + " = new CapS();");
    line(s + ".x = " + std::to_string(x) + ";");
    line(s + ".d = 2.5;");
    std::string dn, fn;
    Ex d = capLiteral(kTyDouble, dn);
    Ex f = capLiteral(Ty{Kind::Float, kI64}, fn);
    line("println(capRefs(" + s + ", " + dn + ", " + fn + "));");
    return [x, d, f](Ctx& c) {
        c.out += intText(x) + " 2.5 " + doubleText(d.ev(c).d) + " " + doubleText(static_cast<double>(f.ev(c).f)) + "\n";
    };
}

// A lambda per element of a fixed array of structures, capturing the
// foreach variable and then a double.
Exec Gen::capForeachStmt() {
    const int64_t a = rng.range(-99, 99), b = rng.range(-99, 99);
    const std::string arr = fresh("ca"), it = fresh("ci"), g = fresh("cg");
    line("CapS[2] " + arr + ";");
    line(arr + "[0].x = " + std::to_string(a) + ";");
    line(arr + "[1].x = " + std::to_string(b) + ";");
    line(arr + "[1].d = 0.5;");
    std::string dn;
    Ex d = capLiteral(kTyDouble, dn);
    line("foreach (CapS " + it + " in " + arr + ") {");
    line("    func<string> " + g + " = () => \"\" + " + it + ".x + \" \" + " + it + ".d + \" \" + " + dn + ";");
    line("    println(" + g + "());");
    line("}");
    return [a, b, d](Ctx& c) {
        const std::string dt = doubleText(d.ev(c).d);
        c.out += intText(a) + " 0 " + dt + "\n" + intText(b) + " 0.5 " + dt + "\n";
    };
}

// Calls through `base.` in a lambda, a lambda nested in a lambda, an awaited
// async base method, and one awaited inside a lambda.
Exec Gen::capBaseStmt() {
    const int64_t k = rng.range(-50, 50), d = rng.range(-50, 50), e = rng.range(-50, 50), f = rng.range(-50, 50);
    const std::string o = fresh("cd");
    line("CapDer " + o + " = new CapDer(" + std::to_string(k) + ");");
    line("println(" + o + ".inLambda(" + std::to_string(d) + "), \" \", " + o + ".inNested(" + std::to_string(e) +
         "), \" \", " + o + ".asTask(" + std::to_string(f) + "), \" \", " + o + ".lambdaTask(" + std::to_string(d) +
         "));");
    return [k, d, e, f](Ctx& c) {
        const i128 inLambda = k * 2 + d + k, inNested = (k * 2 + e) * 2;
        c.out += intText(inLambda) + " " + intText(inNested) + " " + intText(k + f) + " " + intText(k + d) + "\n";
    };
}

// Module-qualified async, generic and static async calls in a lambda, a
// task and Main.
Exec Gen::capModuleStmt() {
    const int64_t a = rng.range(-300, 300), b = rng.range(-300, 300), k = rng.range(-300, 300);
    static const std::vector<std::string> words = {"m", "dl", "", "later"};
    const std::string w = rng.pick(words);
    const std::string av = fresh("ma"), fv = fresh("mf"), tv = fresh("mt");
    line("int<64> " + av + " = " + std::to_string(a) + ";");
    line("func<int<64>> " + fv + " = () => (await dlib.slowAdd(" + av + ", " + std::to_string(b) + ")) + dlib.same(" +
         av + ");");
    line("task<int<64>> " + tv + " = spawn { return (await dlib.slowAdd(" + av + ", " + std::to_string(k) +
         ")) + (await dlib.DBox.make(" + std::to_string(b) + ")); };");
    line("println(" + fv + "(), \" \", await " + tv + ", \" \", await dlib.later(\"" + w + "\"), \" \", dlib.same<int<64>>(" +
         std::to_string(k) + "));");
    return [a, b, k, w](Ctx& c) {
        c.out += intText(a + b + a) + " " + intText(a + k + 3 * b) + " " + w + " " + intText(k) + "\n";
    };
}

// An actor whose methods await its own async method through `this`, a
// parameter, a field, a local and another actor that calls back, a few
// times over.
Exec Gen::capActorStmt() {
    const int64_t rounds = rng.range(1, 5);
    std::array<int64_t, 5> ks{};
    for (int64_t& kk : ks) kk = rng.range(1, 9);
    const std::string a = fresh("ac"), r = fresh("ar"), sum = fresh("as"), i = fresh("ai");
    line("CapActor " + a + " = new CapActor();");
    line(a + ".link(" + a + ");");
    line("CapRelay " + r + " = new CapRelay();");
    line("int<64> " + sum + " = 0;");
    line("for (int " + i + " = 0; " + i + " < " + std::to_string(rounds) + "; " + i + "++) {");
    line("    " + sum + " = " + sum + " + " + a + ".viaThis(" + std::to_string(ks[0]) + ") + " + a + ".viaParam(" + a + ", " +
         std::to_string(ks[1]) + ") + " + a + ".viaField(" + std::to_string(ks[2]) + ") + " + a + ".viaLocal(" +
         std::to_string(ks[3]) + ") + " + a + ".viaRelay(" + r + ", " + std::to_string(ks[4]) + ");");
    line("}");
    line("println(" + a + ".get(), \" \", " + sum + ");");
    return [rounds, ks](Ctx& c) {
        i128 n = 0, total = 0;
        for (int64_t round = 0; round < rounds; ++round)
            for (int64_t kk : ks) {
                n += kk;
                total += n;
            }
        c.out += intText(n) + " " + intText(total) + "\n";
    };
}

void Gen::emitClasses() {
    const int n = static_cast<int>(rng.range(2, 4));
    for (int i = 0; i < n; ++i) {
        Class c;
        c.name = "K" + std::to_string(i);
        c.mul = rng.range(1, 5);
        c.add = rng.range(-9, 9);
        if (i > 0) {
            c.base = static_cast<int>(rng.range(0, i - 1));
            line("class " + c.name + " : " + classes[static_cast<size_t>(c.base)].name + " {");
            line("    " + c.name + "(int<64> v) { this.v = v + " + std::to_string(c.add) + "; this.w = v * 2; this.tag = \"" +
                 c.name + "\"; }");
            c.ownF = rng.chance(70);
            c.ownName = rng.chance(50);
            if (c.ownF) line("    int<64> f(int<64> x) { return base.f(x) * " + std::to_string(c.mul) + " - w; }");
            if (c.ownName) line("    string name() { return \"" + c.name + "/\" + w; }");
            emitAsyncMethod(c);
        } else {
            c.ownF = c.ownName = true;
            line("class " + c.name + " {");
            line("    int<64> v;");
            line("    int<64> w;");
            line("    string tag;");
            line("    " + c.name + "(int<64> v) { this.v = v; this.w = 0; this.tag = \"" + c.name + "\"; }");
            line("    int<64> f(int<64> x) { return x * " + std::to_string(c.mul) + " + v; }");
            line("    string name() { return tag + \":\" + v; }");
            emitAsyncMethod(c);
        }
        line("}");
        line("");
        classes.push_back(c);
    }
}

// The root class writes af; a derived class now and then overrides it,
// awaiting the base's version through `base.` or not.
void Gen::emitAsyncMethod(Class& c) {
    c.ownAf = c.base < 0 || asyncRng.chance(60);
    if (!c.ownAf) return;
    c.afMul = asyncRng.range(1, 5);
    c.afBase = c.base >= 0 && asyncRng.chance(50);
    const std::string m = std::to_string(c.afMul);
    if (c.base < 0) line("    async int<64> af(int<64> x) { return x * " + m + " + v; }");
    else if (c.afBase) line("    async int<64> af(int<64> x) { return (await base.af(x)) * " + m + " - w; }");
    else line("    async int<64> af(int<64> x) { return x * " + m + " + (w - v); }");
}

// The globals that the assignments of orderStmt change behind their targets.
void Gen::emitGlobals() {
    line("int<64> g0 = 26;");
    line("list<int<64>> gl = {10, 20, 30};");
    line("int gidx = 0;");
    line("Box gb;");
    line("");
    auto add = [this](const std::string& name, const Ty& t, Val v) {
        globals.push_back(Var{name, t, true, true, static_cast<int>(globalInit.size())});
        globalInit.push_back(std::move(v));
    };
    add("g0", kTyI64, intVal(26));
    Val list;
    list.items = std::make_shared<std::vector<Val>>(std::vector<Val>{intVal(10), intVal(20), intVal(30)});
    add("gl", Ty{Kind::Int, {}}, list);
    add("gidx", Ty{Kind::Int, IntType{32, false, Policy::None}}, intVal(0));
    add("gb", Ty{Kind::Int, {}}, Val{});
}

// Options, results, exceptions, function values, structures, enums and the
// helpers of the order and conversion statements: the model has each one's
// meaning written out in its statements and expressions.
void Gen::emitHelpers() {
    pickMod = rng.range(2, 5);
    checkLow = rng.range(-5, 5);
    riskyHigh = rng.range(0, 20);
    const char* text = R"(option<int<64>> pick(int<64> n) {
    if (n % PICKMOD == 0) { return None; }
    return Some(n * 3);
}

result<int<64>, string> check(int<64> n) {
    if (n < CHECKLOW) { return Err("low " + n); }
    return Ok(n - 1);
}

option<int<64>> chain(int<64> n) {
    int<64> a = pick(n)?;
    return pick(a + 1);
}

int<64> risky(int<64> n) {
    if (n > RISKYHIGH) { throw "too big " + n; }
    return n * 2;
}

int<64> safe(int<64> n) {
    try {
        return risky(n) + 1;
    } catch (string e) {
        println("safe: ", e);
    }
    return -1;
}

int<64> twice(func<int<64>, int<64>> f, int<64> x) { return f(f(x)); }

double clampd(double d) {
    if (d >= -1e15 && d <= 1e15) { return d; }
    return 0.0;
}

double clampf(float f) {
    double d = f;
    if (d >= -1e15 && d <= 1e15) { return d; }
    return 0.0;
}

class Box {
    int<64> f;
    Box(int<64> f) { this.f = f; }
}

int<64> setg(int<64> v) { g0 = v; return 6; }
int<64> bumpIdx(int<64> v) { gidx = (gidx + 1) % 3; return v; }
int<64> swapBox(int<64> v) { gb = new Box(v); return 3; }
int<64> bumpRef(ref int<64> x, int<64> d) { x = x + d; return 100; }

struct P { int<64> x; double y; }
P gP;
P bumpP(P p) { p.x = p.x + 1; return p; }
int<64>[3] mkA(int<64> b) { int<64>[3] a = {b, b + 1, b + 2}; return a; }

class Holder {
    P pos;
    double hd;
}

enum Shape { Circle(double r), Rect(double w, double h) }
double area(Shape s) {
    return match (s) { Circle(r) => r * 2.0, Rect(w, h) => w + h };
}

(double, double) pairD(int<64> a) { return (a, a * 2); }
double halfD(double x) { return x / 2.0; }
double asD(int<64> x) { return x; }

)";
    std::string t = text;
    auto put = [&t](const std::string& key, int64_t v) { t.replace(t.find(key), key.size(), std::to_string(v)); };
    put("PICKMOD", pickMod);
    put("CHECKLOW", checkLow);
    put("RISKYHIGH", riskyHigh);
    out += t;
}

// The declarations structHomesStmt passes structures through: an
// interface, an overridden method, an actor, async functions and methods,
// an enum payload, and fixed arrays of structures as a global and a field.
void Gen::emitStructHomes() {
    out += R"(struct Q { int<64> a; int<64> b; }
interface QTaker { int<64> take(Q q, int<64> d); }
class QAdd : QTaker {
    int<64> take(Q q, int<64> d) { q.a = q.a + d; q.b = d; return q.a; }
}
class QTwice : QTaker {
    int<64> take(Q q, int<64> d) { q.a = q.a + q.a; q.b = 0 - d; return q.a + q.b; }
}
class QBase { int<64> poke(Q q) { q.a = 1; return q.a; } }
class QSub : QBase { int<64> poke(Q q) { q.b = 7; return q.b + q.a; } }
actor QActor {
    int<64> n;
    int<64> keep(Q q) { q.a = q.a - 3; n = n + 1; return q.a; }
}
async int<64> qLater(Q q, int<64> d) { q.b = q.b + d; return q.a + q.b; }
class QWorker {
    int<64> k;
    async int<64> later(Q q) { q.a = k; return q.a * 3; }
}
enum QShape { QDot(Q q), QNone }
Q[2] gQs;
class QHolder {
    Q[2] qs;
    int<64> n;
}

)";
}

// A structure handed to calls through an interface, an overridden method,
// an actor and async calls, bound by match patterns and written through the
// bindings, and fixed arrays of structures (local, global, field) written
// by field: the caller's structure, the matched values and the untouched
// elements keep their fields.
Exec Gen::structHomesStmt() {
    const std::string d1 = fresh("d"), d2 = fresh("d"), q = fresh("q"), it = fresh("it"), vb = fresh("vb"),
                      ac = fresh("ac"), t1 = fresh("t"), w = fresh("w"), t2 = fresh("t"), o = fresh("o"),
                      sh = fresh("sh"), pb = fresh("pb"), arr = fresh("qa"), hh = fresh("hh");
    Ex e1 = intExpr(kI64, 2), e2 = intExpr(kI64, 2);
    const bool add = rng.chance(50), sub = rng.chance(50);
    line("int<64> " + d1 + " = " + e1.text + ";");
    line("int<64> " + d2 + " = " + e2.text + ";");
    line("Q " + q + " = new Q();");
    line(q + ".a = " + d1 + ";");
    line(q + ".b = " + d2 + ";");
    line(std::string("QTaker ") + it + " = new " + (add ? "QAdd" : "QTwice") + "();");
    line(std::string("QBase ") + vb + " = new " + (sub ? "QSub" : "QBase") + "();");
    line("QActor " + ac + " = new QActor();");
    line("task<int<64>> " + t1 + " = qLater(" + q + ", " + d1 + ");");
    line("QWorker " + w + " = new QWorker();");
    line(w + ".k = " + d2 + ";");
    line("task<int<64>> " + t2 + " = " + w + ".later(" + q + ");");
    line("println(" + it + ".take(" + q + ", " + d2 + "), \" \", " + vb + ".poke(" + q + "), \" \", " + ac + ".keep(" +
         q + "), \" \", " + q + ".a, \" \", " + q + ".b);");
    line(q + ".b = 5;");
    line("println(" + t1 + ".Wait(), \" \", " + t2 + ".Wait(), \" \", " + q + ".a, \" \", " + q + ".b);");
    line("option<Q> " + o + " = Some(" + q + ");");
    line("match (" + o + ") {");
    line("    Some(z) => { z.a = z.a + 1; }");
    line("    None => {}");
    line("}");
    line("QShape " + sh + " = QShape.QDot(" + q + ");");
    line("match (" + sh + ") {");
    line("    QDot(z) => { z.b = 9; }");
    line("    QShape.QNone => {}");
    line("}");
    line("int<64> " + pb + " = match (" + sh + ") { QDot(z) => z.b, QShape.QNone => -1 };");
    line("match (" + q + ") {");
    line("    whole @ Q(a: _) => { whole.a = 0; }");
    line("    _ => {}");
    line("}");
    line("println(" + o + ".unwrap().a, \" \", " + pb + ", \" \", " + q + ".a);");
    line("Q[3] " + arr + ";");
    line(arr + "[1].a = " + d1 + ";");
    line("gQs[0].b = " + d2 + ";");
    line("QHolder " + hh + " = new QHolder();");
    line(hh + ".qs[1].a = " + d2 + ";");
    line("println(" + arr + "[0].a, \" \", " + arr + "[1].a, \" \", " + arr + "[2].b, \" \", gQs[0].b, \" \", gQs[1].a, \" \", " +
         hh + ".qs[1].a, \" \", " + hh + ".qs[0].b);");
    return [e1, e2, add, sub](Ctx& c) {
        const i128 a = e1.ev(c).i, b = e2.ev(c).i;
        const i128 taken = add ? intAdd(kI64, a, b) : intAdd(kI64, intAdd(kI64, a, a), intSub(kI64, 0, b));
        const i128 poked = sub ? intAdd(kI64, 7, a) : 1;
        c.out += intText(taken) + " " + intText(poked) + " " + intText(intSub(kI64, a, 3)) + " " + intText(a) + " " +
                 intText(b) + "\n";
        c.out += intText(intAdd(kI64, a, intAdd(kI64, b, a))) + " " + intText(intMul(kI64, b, 3)) + " " + intText(a) +
                 " 5\n";
        c.out += intText(a) + " 5 " + intText(a) + "\n";
        c.out += "0 " + intText(a) + " 0 " + intText(b) + " 0 " + intText(b) + " 0\n";
    };
}

void Gen::emitFunction(int index) {
    auto f = std::make_shared<Function>();
    f->name = "fn" + std::to_string(index);
    f->result = randomType();
    const int n = static_cast<int>(rng.range(0, 9));
    std::string sig = f->result.spell() + " " + f->name + "(";
    scopes.assign(1, {});
    slotCount = 0;
    for (int i = 0; i < n; ++i) {
        Ty p = randomType();
        f->params.push_back(p);
        const std::string name = "p" + std::to_string(i);
        if (i) sig += ", ";
        sig += p.spell() + " " + name;
        declare(name, p);
    }
    line(sig + ") {");
    ++indent;
    budget = static_cast<int>(rng.range(1, 8));
    while (budget > 0) f->body.push_back(stmt(1));
    f->ret = expr(f->result, 1);
    line("return " + f->ret.text + ";");
    --indent;
    line("}");
    line("");
    f->slots = slotCount;
    scopes.clear();
    functions.push_back(f);
}

// Main's fixed opening: objects through their base class, a closure, options
// and results, an exception thrown through a call, and the channel and global
// object later statements use.
void Gen::prelude(std::vector<Exec>& body) {
    line("gb = new Box(5);");
    line("channel<double> chd = new channel<double>(4);");
    const Var gb = *globalNamed("gb");
    body.push_back([gb](Ctx& c) {
        place(c, gb).o = std::make_shared<Obj>();
        place(c, gb).o->v = 5;
    });
    const std::string root = classes.front().name;
    for (int i = 0; i < 2; ++i) {
        const std::string o = fresh("o");
        Ex init = newObject(3);
        Ex x = intExpr(kI64, 1);
        line(root + " " + o + " = " + init.text + ";");
        line("println(" + o + ".name(), \" \", " + o + ".f(" + x.text + "));");
        const int slot = declare(o, Ty{Kind::Object, {}});
        body.push_back([this, slot, init, x](Ctx& c) {
            Val& ov = c.frame->slots[static_cast<size_t>(slot)];
            ov = init.ev(c);
            c.out += objName(ov.o->cls, *ov.o) + " ";
            c.out += intText(objF(ov.o->cls, *ov.o, x.ev(c).i)) + "\n";
        });
    }
    // A closure over a local, passed as a function value.
    const std::string k = fresh("k");
    Ex kv = intLit(kI64);
    Ex a = intExpr(kI64, 1);
    Ex b = intLit(kI64);
    line("int<64> " + k + " = " + kv.text + ";");
    line("func<int<64>, int<64>> add = (x) => x + " + k + ";");
    line("println(twice(add, " + a.text + "), \" \", twice((y) => y * 2 - 1, " + b.text + "));");
    body.push_back([kv, a, b](Ctx& c) {
        const i128 kval = kv.ev(c).i;
        const i128 x = a.ev(c).i;
        const i128 y = b.ev(c).i;
        const i128 r1 = intAdd(kI64, intAdd(kI64, x, kval), kval);
        const i128 r2 = intSub(kI64, intMul(kI64, intSub(kI64, intMul(kI64, y, 2), 1), 2), 1);
        c.out += intText(r1) + " " + intText(r2) + "\n";
    });
    // Options and results.
    for (int i = 0; i < 2; ++i) {
        Ex p = intLit(kI64), ch = intLit(kI64), ck = intLit(kI64), m = intExpr(kI64, 1);
        line("println(pick(" + p.text + ") ?? -1, \" \", chain(" + ch.text + ") ?? -2, \" \", check(" + ck.text +
             ").unwrap_or(-3));");
        line("match (check(" + m.text + ")) {");
        line("    Ok(v) { println(\"ok \", v); }");
        line("    Err(e) { println(\"err \", e); }");
        line("}");
        body.push_back([this, p, ch, ck, m](Ctx& c) {
            i128 v, w;
            std::string o = pickSome(p.ev(c).i, v) ? intText(v) : "-1";
            o += " ";
            o += pickSome(ch.ev(c).i, v) && pickSome(intAdd(kI64, v, 1), w) ? intText(w) : "-2";
            const i128 n = ck.ev(c).i;
            o += " " + (n < checkLow ? std::string("-3") : intText(intSub(kI64, n, 1)));
            c.out += o + "\n";
            const i128 mv = m.ev(c).i;
            c.out += mv < checkLow ? "err low " + intText(mv) + "\n" : "ok " + intText(intSub(kI64, mv, 1)) + "\n";
        });
    }
    // An exception thrown through a call.
    Ex r1 = intLit(kI64), r2 = intLit(kI64);
    line("try {");
    line("    println(risky(" + r1.text + "));");
    line("    println(risky(" + r2.text + "));");
    line("} catch (string e) {");
    line("    println(\"caught \", e);");
    line("}");
    body.push_back([this, r1, r2](Ctx& c) {
        try {
            c.out += intText(risky(r1.ev(c).i)) + "\n";
            c.out += intText(risky(r2.ev(c).i)) + "\n";
        } catch (const Thrown& t) {
            c.out += "caught " + t.text + "\n";
        }
    });
}

// Exceptions of several types thrown through typed catch clauses: xraise
// throws by its first argument an int<64>, a string, an XE0, XE1 or XE2 (one
// through a variable of the base class) or an XOther, or returns; xcatchE1
// takes XE1 and its subclass, xcatchInt strings and then int<64>s; the rest
// goes on to Main's own clauses, or ends the program.
void Gen::emitCatchHelpers() {
    out += R"(class XE0 {
    int<64> c;
    XE0(int<64> c) { this.c = c; }
    string What() { return "XE0:" + c; }
}

class XE1 : XE0 {
    XE1(int<64> c) { this.c = c; }
    string What() { return "XE1:" + c; }
}

class XE2 : XE1 {
    XE2(int<64> c) { this.c = c; }
    string What() { return "XE2:" + c; }
}

class XOther { int<64> c; XOther(int<64> c) { this.c = c; } }

int<64> xraise(int k, int<64> v) {
    if (k == 0) { throw v; }
    if (k == 1) { throw "s" + v; }
    if (k == 2) { throw new XE0(v); }
    if (k == 3) { throw new XE1(v); }
    if (k == 4) { throw new XE2(v); }
    if (k == 5) { throw new XOther(v); }
    if (k == 6) { XE0 e = new XE2(v); throw e; }
    return v;
}

string xcatchE1(int k, int<64> v) {
    try { return "v" + xraise(k, v); } catch (XE1 e) { return "E1 " + e.What(); }
}

string xcatchInt(int k, int<64> v) {
    try {
        try { return xcatchE1(k, v); } catch (string s) { return "str " + s; }
    } catch (int<64> n) { return "int " + n; }
}

int<64> idv(int<64> x) { return x; }

)";
}

// try { println(xcatchInt(K, V)); } with XE0 and XOther clauses around it,
// one or both; a value none of them takes ends the program, now and then.
Exec Gen::catchStmt() {
    const int outer = static_cast<int>(rng.range(0, 2)); // 0: XE0, 1: XOther inside XE0, 2: XOther
    int k = static_cast<int>(rng.range(0, 7));
    const bool escapes = (k == 2 && outer == 2) || (k == 5 && outer == 0);
    if (escapes && !rng.chance(10)) k = 7;
    Ex v = intLit(kI64);
    const std::string call = "println(xcatchInt(" + std::to_string(k) + ", " + v.text + "));";
    const std::string e0 = "catch (XE0 e) { println(\"outer \", e.What()); }";
    const std::string other = "catch (XOther o) { println(\"other \", o.c); }";
    if (outer == 1) line("try { try { " + call + " } " + other + " } " + e0);
    else line("try { " + call + " } " + (outer == 0 ? e0 : other));
    return [k, v, outer](Ctx& c) {
        const i128 x = v.ev(c).i;
        const std::string n = intText(x);
        switch (k) {
        case 0: c.out += "int " + n + "\n"; return;
        case 1: c.out += "str s" + n + "\n"; return;
        case 3: c.out += "E1 XE1:" + n + "\n"; return;
        case 4:
        case 6: c.out += "E1 XE2:" + n + "\n"; return;
        case 2:
            if (outer == 2) throw Halt{"zelk: panic: throw sem 'catch' ativo\n", 1};
            c.out += "outer XE0:" + n + "\n";
            return;
        case 5:
            if (outer == 0) throw Halt{"zelk: panic: throw sem 'catch' ativo\n", 1};
            c.out += "other " + n + "\n";
            return;
        default: c.out += "v" + n + "\n"; return;
        }
    };
}

// ---- generics over policies, catches of policy and struct types ---------
//
// A policy is part of a type: a generic used with two types that differ only
// in it makes two instances, each computing by its own policy. A catch
// variable takes a thrown number as a declaration of its type takes it, and
// a thrown structure as a copy of its own.

void Gen::emitPolicyGenerics() {
    out += R"(T pgAdd<T>(T a, T b) { return a + b; }
T pgTwice<T>(T x) { return x + x; }
class PgCell<T> {
    T v;
    PgCell(T v) { this.v = v; }
    T Add(T d) { v = v + d; return v; }
}
struct PgPair<T> { T a; T b; }
T pgSum<T>(PgPair<T> p) { return p.a + p.b; }
void pgRaise<T>(T v) { throw v; }
struct PgIn { int<64> y; }
struct PgBox { int<64> x; PgIn q; }

)";
}

// `t` under another policy; a checked type stays below 64 bits.
IntType Gen::otherPolicy(const IntType& t) {
    static const std::vector<Policy> policies = {Policy::None, Policy::Wrap, Policy::Saturate, Policy::Checked};
    IntType o = t;
    while (o.policy == t.policy || (o.policy == Policy::Checked && o.bits == 64)) o.policy = policyRng.pick(policies);
    return o;
}

// A value of `t`, mostly near the ends of its range, where policies differ.
i128 Gen::policyValue(const IntType& t) {
    const i128 lo = t.lo(), hi = std::min<i128>(t.hi(), INT64_MAX);
    const int64_t span = policyRng.range(0, 20);
    i128 v;
    switch (policyRng.range(0, 3)) {
    case 0: v = hi - span; break;
    case 1: v = lo + span; break;
    case 2: v = span - 10; break;
    default: v = hi / 2 + span; break;
    }
    return std::max(lo, std::min(hi, v));
}

// The same generic function, class or structure used with two types that
// differ only in their policy, on the same values.
Exec Gen::policyGenericStmt() {
    const IntType t = policyRng.pick(intTypes), u = otherPolicy(t);
    const i128 a = policyValue(t), b = policyValue(t);
    const int form = static_cast<int>(policyRng.range(0, 4));
    const bool explicitArgs = policyRng.chance(30);
    std::vector<std::function<i128(Ctx&)>> results;
    std::string printed;
    for (const IntType& it : {t, u}) {
        const std::string spell = it.spell(), ta = castText(it, a), tb = castText(it, b);
        const std::string args = explicitArgs ? "<" + spell + ">" : "";
        const i128 x = castInt(it, a), y = castInt(it, b);
        std::string shown;
        if (form == 0) {
            shown = "pgAdd" + args + "(" + ta + ", " + tb + ")";
            results.push_back([it, x, y](Ctx&) { return intAdd(it, x, y); });
        } else if (form == 1) {
            shown = "pgTwice" + args + "(" + ta + ")";
            results.push_back([it, x](Ctx&) { return intAdd(it, x, x); });
        } else if (form == 2) {
            const std::string c = fresh("pc");
            line("PgCell<" + spell + "> " + c + " = new PgCell<" + spell + ">(" + ta + ");");
            shown = c + ".Add(" + tb + "), \" \", " + c + ".Add(" + tb + ")";
            results.push_back([it, x, y](Ctx&) { return intAdd(it, x, y); });
            results.push_back([it, x, y](Ctx&) { return intAdd(it, intAdd(it, x, y), y); });
        } else {
            const std::string q = fresh("pp");
            line("PgPair<" + spell + "> " + q + ";");
            line(q + ".a = " + ta + ";");
            line(q + ".b = " + tb + ";");
            shown = "pgSum(" + q + ")";
            results.push_back([it, x, y](Ctx&) { return intAdd(it, x, y); });
        }
        printed += (printed.empty() ? "" : ", \" \", ") + shown;
    }
    line("println(" + printed + ");");
    return [results](Ctx& c) {
        // println writes each argument as soon as it is evaluated.
        for (size_t i = 0; i < results.size(); ++i) {
            if (i) c.out += " ";
            c.out += intText(results[i](c));
        }
        c.out += "\n";
    };
}

namespace {

// The width within which a policy keeps the values of `t`, as a declaration
// reads it: the type's own when its policy keeps a range, else the word's.
int keptWidth(const IntType& t) { return t.policy != Policy::None && t.bits <= 63 ? t.bits : 64; }

// The value a slot of type `c` takes for the value `v` of type `s` (of an
// integer literal when null), as a declaration does: a narrower value, or
// one that the slot's policy may have to bring into its range, is cast; any
// other keeps its word, read by the slot's signedness.
i128 slotValue(const IntType& c, const IntType* s, i128 v) {
    const bool narrower = s && s->bits < c.bits;
    const bool sUnsigned = s && s->isUnsigned;
    const int sWidth = s ? keptWidth(*s) : 64, cWidth = keptWidth(c);
    const bool within = sUnsigned ? sWidth <= (c.isUnsigned ? cWidth : cWidth - 1) : !c.isUnsigned && sWidth <= cWidth;
    if (narrower || (c.policy != Policy::None && !within)) return castInt(c, v);
    return castInt(IntType{64, c.isUnsigned, Policy::None}, v);
}

} // namespace

// A number, a structure or a string thrown, straight or from the generic
// pgRaise, at a catch of a policy type inside catches of PgBox and string:
// the number as a declaration of the catch type takes it, the structure as
// a copy that the catch changes while the thrower's variable stays.
Exec Gen::policyCatchStmt() {
    IntType c = policyRng.pick(intTypes);
    if (c.policy == Policy::None) c = otherPolicy(c);
    // A thrown type the catch takes: no wider, and unsigned for an unsigned catch.
    static const std::vector<int> widths = {8, 16, 32, 64, 3, 12, 40, 63};
    IntType s{policyRng.pick(widths), false, Policy::None};
    while (s.bits > c.bits) s.bits = policyRng.pick(widths);
    s.isUnsigned = c.isUnsigned || policyRng.chance(40);
    if (policyRng.chance(60)) s = otherPolicy(s);
    enum { Typed, Difference, Literal, Box, Text } kind;
    const int k = static_cast<int>(policyRng.range(0, 9));
    kind = k < 4 ? Typed : k < 6 ? (s.policy == Policy::None ? Difference : Typed) : k < 7 ? Literal : k < 9 ? Box : Text;
    // Only a value the catch takes may be thrown straight at it; through
    // pgRaise a literal is an int<64>, which only a signed 64-bit catch takes.
    const bool wordCatch = c.bits == 64 && !c.isUnsigned;
    const bool straight = kind != Box && kind != Text && ((kind == Literal && !wordCatch) || policyRng.chance(40));
    const i128 a = policyValue(s), b = policyValue(s);
    const int64_t lit = policyRng.range(-400, 400);
    const std::string box = fresh("pb");
    std::string thrown;
    switch (kind) {
    case Typed: thrown = castText(s, a); break;
    case Difference: thrown = "(" + castText(s, a) + " - " + castText(s, b) + ")"; break;
    case Literal: thrown = std::to_string(lit); break;
    case Box:
        line("PgBox " + box + ";");
        line(box + ".x = " + std::to_string(lit) + ";");
        line(box + ".q.y = " + std::to_string(lit * 3) + ";");
        thrown = box;
        break;
    case Text: thrown = "\"s" + std::to_string(lit) + "\""; break;
    }
    if (kind == Literal && !straight) thrown = "(int<64>) " + thrown;
    line("try {");
    line("    try {");
    line("        try { " + (straight ? "throw " + thrown : "pgRaise(" + thrown + ")") + "; } catch (" + c.spell() +
         " e) { println(\"c \", e); }");
    line("    } catch (PgBox e) { e.x = e.x + 1; e.q.y = e.q.y - 1; println(\"b \", e.x, \" \", e.q.y); }");
    line("} catch (string e) { println(\"s \", e); }");
    if (kind == Box) line("println(\"b \", " + box + ".x, \" \", " + box + ".q.y);");
    return [c, s, kind, straight, a, b, lit](Ctx& ctx) {
        const IntType i64{64, false, Policy::None};
        switch (kind) {
        case Typed:
        case Difference: {
            const i128 x = castInt(s, a), v = kind == Difference ? intSub(s, x, castInt(s, b)) : x;
            ctx.out += "c " + intText(slotValue(c, &s, v)) + "\n"; // a checked catch stops before it prints
            return;
        }
        case Literal: ctx.out += "c " + intText(slotValue(c, straight ? nullptr : &i64, lit)) + "\n"; return;
        case Box:
            ctx.out += "b " + intText(lit + 1) + " " + intText(lit * 3 - 1) + "\n";
            ctx.out += "b " + intText(lit) + " " + intText(lit * 3) + "\n";
            return;
        case Text: ctx.out += "s s" + intText(lit) + "\n"; return;
        }
    };
}

// Compile-time functions of two integer parameters: Main calls each with
// literals, which the analyser folds when it can, and with the same values
// at run time; both must print what the run time computes.
void Gen::emitComptimeFunctions() {
    const int n = static_cast<int>(rng.range(1, 3));
    for (int i = 0; i < n; ++i) {
        auto f = std::make_shared<Function>();
        f->name = "ct" + std::to_string(i);
        IntType rt = rng.pick(intTypes);
        if (rt.isUnsigned) rt = kI64; // only a signed result folds
        f->result = Ty{Kind::Int, rt};
        scopes.assign(1, {});
        slotCount = 0;
        std::string sig = "compiletime " + rt.spell() + " " + f->name + "(";
        for (int p = 0; p < 2; ++p) {
            // Mostly of the result's type, so the body reads the parameters.
            const Ty t{Kind::Int, rng.chance(70) ? rt : rng.pick(intTypes)};
            f->params.push_back(t);
            const std::string name = "a" + std::to_string(p);
            sig += (p ? ", " : "") + t.spell() + " " + name;
            declare(name, t);
        }
        f->ret = intExpr(rt, 1, true);
        line(sig + ") { return " + f->ret.text + "; }");
        line("");
        f->slots = slotCount;
        scopes.clear();
        ctFunctions.push_back(f);
    }
}

Exec Gen::comptimeStmt() {
    const std::shared_ptr<Function> f = rng.pick(ctFunctions);
    std::vector<i128> args;
    std::string lits, runs;
    for (const Ty& p : f->params) {
        // A literal argument is never negative (that would be an operation).
        const i128 top = std::min<i128>(p.it.hi(), INT64_MAX);
        const i128 v = rng.chance(80) ? rng.range(0, static_cast<int64_t>(std::min<i128>(top, 100))) : top;
        args.push_back(v);
        const std::string lit = intText(v);
        lits += (lits.empty() ? "" : ", ") + lit;
        runs += (runs.empty() ? "" : ", ") + std::string("(") + p.spell() + ") idv(" + lit + ")";
    }
    line("println(" + f->name + "(" + lits + "), \" \", " + f->name + "(" + runs + "));");
    return [f, args](Ctx& c) {
        for (int i = 0; i < 2; ++i) {
            if (i) c.out += " ";
            c.out += intText(callFunction(c, *f, {intVal(args[0]), intVal(args[1])}).i);
        }
        c.out += "\n";
    };
}

// ---- bodies that end without return, built-in int results ---------------
// Functions with a result whose end no path reaches (a loop that returns,
// both branches, a switch with a default, a try and its catch, a do-while,
// a method, a getter, a generic function, a lambda) run as written. One
// whose end some inputs reach is called with the others, and now and then
// with one that reaches it, which ends the program with the runtime's
// message. The built-in rows that give an int fill int slots (a
// declaration, an out parameter, an array element, a result's payload, an
// int<64>): a number beyond 32 bits keeps its whole word.

void Gen::emitEndsHelpers() {
    endK = endsRng.range(2, 9);
    endT = endsRng.range(10, 60);
    endA = endsRng.range(2, 5);
    const std::string K = std::to_string(endK), T = std::to_string(endT), A = std::to_string(endA);
    out += "int endLoop(int n) {\n    int i = 0;\n    while (true) {\n        if (i * i >= n) { return i; }\n"
           "        i = i + 1;\n    }\n}\n\n";
    out += "int endFor(int n) {\n    for (;;) {\n        if (n < " + K + ") { return n; }\n        n = n / 2;\n    }\n}\n\n";
    out += "string endIf(int n) {\n    if (n % 2 == 0) { return \"even\" + n; } else { return \"odd\" + n; }\n}\n\n";
    out += "int endSwitch(int n) {\n    switch (n % 3) {\n    case 0: return n;\n    case 1: return n * " + A +
           ";\n    default: return 0 - n;\n    }\n}\n\n";
    out += "int endTry(int n) {\n    try {\n        if (n > " + T + ") { throw \"big\"; }\n        return n + 1;\n"
           "    } catch (string e) {\n        return str_len(e) * 100 + n;\n    }\n}\n\n";
    out += "int endDo(int n) {\n    do {\n        n = n + 3;\n        if (n % 7 == 0) { return n; }\n    } while (true);\n}\n\n";
    out += R"(class EndBox {
    int k;
    EndBox(int k) { this.k = k; }
    int pick(int n) { if (n > k) { return n - k; } else { return k - n; } }
    int Twice { get { while (true) { return k * 2; } } }
}

T endMax<T>(T a, T b) {
    if (a > b) { return a; } else { return b; }
}

int endParse(string s, out int v) {
    v = parse_int(s);
    return v + 1;
}

result<int, string> endParsed(string s) {
    if (is_numeric(s)) { return Ok(parse_int(s)); }
    return Err("nan " + s);
}

)";
    endPartialLine = static_cast<int>(std::count(out.begin(), out.end(), '\n')) + 1;
    out += "int endPartial(int n) {\n    if (n >= 0) { return n * 2; }\n}\n\n";
}

Exec Gen::endsStmt() {
    const IntType i32{32, false, Policy::None};
    switch (endsRng.range(0, 4)) {
    case 0: {
        const int64_t a = endsRng.range(0, 500), b = endsRng.range(0, 10000), d = endsRng.range(0, 1000),
                      e = endsRng.range(0, 1000);
        line("println(endLoop(" + std::to_string(a) + "), \" \", endFor(" + std::to_string(b) + "), \" \", endIf(" +
             std::to_string(d) + "), \" \", endSwitch(" + std::to_string(e) + "));");
        return [this, a, b, d, e](Ctx& c) {
            int64_t i = 0;
            while (i * i < a) ++i;
            int64_t n = b;
            while (n >= endK) n /= 2;
            const int64_t sw = e % 3 == 0 ? e : e % 3 == 1 ? e * endA : -e;
            c.out += std::to_string(i) + " " + std::to_string(n) + " " + (d % 2 == 0 ? "even" : "odd") +
                     std::to_string(d) + " " + std::to_string(sw) + "\n";
        };
    }
    case 1: {
        const int64_t a = endsRng.range(0, 100), b = endsRng.range(0, 1000), k = endsRng.range(-50, 50),
                      n = endsRng.range(-50, 50);
        const std::string box = fresh("eb");
        line("EndBox " + box + " = new EndBox(" + std::to_string(k) + ");");
        line("println(endTry(" + std::to_string(a) + "), \" \", endDo(" + std::to_string(b) + "), \" \", " + box +
             ".pick(" + std::to_string(n) + "), \" \", " + box + ".Twice);");
        return [this, a, b, k, n](Ctx& c) {
            int64_t m = b + 3;
            while (m % 7 != 0) m += 3;
            c.out += std::to_string(a > endT ? 300 + a : a + 1) + " " + std::to_string(m) + " " +
                     std::to_string(n > k ? n - k : k - n) + " " + std::to_string(2 * k) + "\n";
        };
    }
    case 2: {
        const int64_t x = endsRng.range(-1000, 1000), w1 = endsRng.range(-1000000000000, 1000000000000),
                      w2 = endsRng.range(-1000000000000, 1000000000000), n1 = endsRng.range(-99, 99),
                      n2 = endsRng.range(-99, 99);
        const std::string lam = fresh("el"), wa = fresh("ew");
        line("var " + lam + " = (int x) => { if (x > 0) { return x; } else { return 0 - x; } };");
        line("int<64> " + wa + " = " + std::to_string(w1) + ";");
        line("println(" + lam + "(" + std::to_string(x) + "), \" \", endMax(" + wa + ", (int<64>)" + std::to_string(w2) +
             "), \" \", endMax(" + std::to_string(n1) + ", " + std::to_string(n2) + "));");
        return [x, w1, w2, n1, n2](Ctx& c) {
            c.out += std::to_string(x > 0 ? x : -x) + " " + std::to_string(std::max(w1, w2)) + " " +
                     std::to_string(std::max(n1, n2)) + "\n";
        };
    }
    case 3: {
        auto number = [this]() {
            return endsRng.chance(50) ? endsRng.range(-100000, 100000) : endsRng.range(-100000000000, 100000000000);
        };
        const int64_t s1 = number(), s2 = number(), s3 = number(), s4 = number(), m = endsRng.range(-99, 99);
        const std::string pv = fresh("pv"), pr = fresh("pr"), ar = fresh("ar"), w = fresh("pw"), sm = fresh("sm");
        line("int " + pv + " = 0;");
        line("int " + pr + " = endParse(\"" + std::to_string(s1) + "\", out " + pv + ");");
        line("int[3] " + ar + ";");
        line(ar + "[1] = parse_int(\"" + std::to_string(s2) + "\");");
        line("int<64> " + w + " = parse_int(\"" + std::to_string(s3) + "\");");
        line("int " + sm + " = " + std::to_string(m) + ";");
        line("println(" + pv + ", \" \", " + pr + ", \" \", " + ar + "[1], \" \", " + w + ", \" \", endParsed(\"" +
             std::to_string(s4) + "\") ?? -1, \" \", endParsed(\"x\" + " + pv + ") ?? -1, \" \", abs(" + sm +
             "), \" \", min(" + sm + ", 3), \" \", max(" + w + ", (int<64>)" + std::to_string(s1) + "));");
        return [=](Ctx& c) {
            c.out += intText(s1) + " " + intText(intAdd(i32, s1, 1)) + " " + intText(s2) + " " + intText(s3) + " " +
                     intText(s4) + " -1 " + std::to_string(m < 0 ? -m : m) + " " +
                     std::to_string(std::min<int64_t>(m, 3)) + " " + intText(std::max<i128>(s3, s1)) + "\n";
        };
    }
    default: {
        // Rarely an input whose path reaches the end, which stops the program.
        const bool reaches = endsRng.chance(4);
        const int64_t n = reaches ? endsRng.range(-50, -1) : endsRng.range(0, 1000);
        line("println(endPartial(" + std::to_string(n) + "));");
        return [this, n](Ctx& c) {
            if (n < 0)
                throw Halt{"zelk: função 'endPartial' (linha " + std::to_string(endPartialLine) +
                               ") chegou ao fim sem 'return'\n",
                           1};
            c.out += std::to_string(2 * n) + "\n";
        };
    }
    }
}

// ---- async overrides, spawned blocks whose end is reached ---------------

// An object seen as the root class awaits af, straight or through a task
// variable: the class it was made as decides whose body runs. Or a spawned
// block with a result runs; rarely its input reaches its end, which stops
// the program with the runtime's message naming the spawn's line.
Exec Gen::asyncStmt() {
    std::swap(rng, asyncRng);
    Exec e;
    const int64_t form = rng.range(0, 3);
    if (form < 3) {
        Ex o = objectExpr(2);
        Ex x = intExpr(kI64, 2, true);
        if (form == 0) {
            line("println(await " + o.text + ".af(" + x.text + "));");
        } else {
            const std::string t = fresh("ta");
            line("task<int<64>> " + t + " = " + o.text + ".af(" + x.text + ");");
            line("println(await " + t + ");");
        }
        e = [this, o, x](Ctx& c) {
            const Val ov = o.ev(c);
            const i128 xv = x.ev(c).i;
            c.out += intText(objAf(ov.o->cls, *ov.o, xv)) + "\n";
        };
    } else {
        const bool reaches = rng.chance(4);
        const int64_t n = reaches ? rng.range(-50, -1) : rng.range(0, 1000);
        const std::string v = fresh("sn"), t = fresh("st");
        line("int<64> " + v + " = " + std::to_string(n) + ";");
        const int at = static_cast<int>(std::count(out.begin(), out.end(), '\n')) + 1;
        line("task<int<64>> " + t + " = spawn { if (" + v + " >= 0) { return " + v + " * 2; } };");
        line("println(await " + t + ");");
        e = [n, at](Ctx& c) {
            if (n < 0)
                throw Halt{"zelk: função 'spawn' (linha " + std::to_string(at) + ") chegou ao fim sem 'return'\n", 1};
            c.out += std::to_string(2 * n) + "\n";
        };
    }
    std::swap(rng, asyncRng);
    return e;
}

// ---- built-in results past 32 bits, globals without a value ------------
// A built-in row whose runtime function gives a 64-bit word keeps it whole
// in an int: parse_int of large numbers, mem_peek_u32 of words above 2^31
// (mem_peek_i32 keeps its sign), differences of parseDate past 2038. A
// global declared without a value starts as the same local does: an option
// None, a result Ok holding zero, a tuple of zeroes, an enum with payloads
// its first variant holding zero; a threadlocal one in every thread, and a
// module's too.

// Days from 1970-01-01 to the date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

std::string twoDigits(int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

void Gen::emitWholeGlobals() {
    line("option<int<64>> gwo;");
    line("option<string> gws;");
    line("result<int<64>, string> gwr;");
    line("using WPair = (int<64>, string);");
    line("WPair gwp;");
    line("enum WTag { WNum(int<64> n), WWord(string w) }");
    line("WTag gwe;");
    line("threadlocal option<int<64>> gwt;");
    line("threadlocal result<int<64>, string> gwu;");
    line("");
    line("string wholeTag(WTag t) {");
    line("    return match (t) {");
    line("        WNum(n) => \"num \" + n,");
    line("        WWord(w) => \"word \" + w,");
    line("    };");
    line("}");
    line("");
    line("int<64> wholeHalf(int<64> v) { return v / 2; }");
    line("");
    auto slot = [this] {
        globalInit.emplace_back();
        return static_cast<int>(globalInit.size()) - 1;
    };
    // Each starts as zero: an option's b is Some, a result's b is Err, an
    // enum's b is WWord.
    wgo = slot(), wgs = slot(), wgr = slot(), wgp = slot(), wge = slot(), wgt = slot(), wgd = slot();
}

Exec Gen::wholeStmt() {
    switch (wholeRng.range(0, 4)) {
    case 0: return wholeParseStmt();
    case 1: return wholeMemStmt();
    case 2: return wholeDateStmt();
    case 3: return wholeGlobalsStmt();
    default: return wholeCellsStmt();
    }
}

Exec Gen::wholeParseStmt() {
    auto number = [this]() -> int64_t {
        switch (wholeRng.range(0, 3)) {
        case 0: return wholeRng.range(2147483648LL, 4294967296LL * 2);
        case 1: return wholeRng.range(-4294967296LL * 2, -2147483649LL);
        case 2: return wholeRng.range(-4000000000000000000LL, 4000000000000000000LL);
        default: return wholeRng.range(-100000, 100000);
        }
    };
    const int64_t n1 = number(), n2 = number(), n3 = number(), n4 = number();
    const std::string a = fresh("wp"), w = fresh("wq");
    line("int " + a + " = parse_int(\"" + std::to_string(n1) + "\");");
    line("int<64> " + w + " = parse_int(\"" + std::to_string(n2) + "\");");
    line("println(" + a + ", \" \", " + w + ", \" \", parse_int(\"" + std::to_string(n3) + "\") - " + a + ", \" \", " +
         a + " > 2147483647, \" \", wholeHalf(parse_int(\"" + std::to_string(n4) + "\")));");
    return [=](Ctx& c) {
        const IntType i32{32, false, Policy::None};
        c.out += intText(n1) + " " + intText(n2) + " " + intText(intSub(i32, n3, n1)) + " " +
                 (n1 > 2147483647 ? "true" : "false") + " " + intText(n4 / 2) + "\n";
    };
}

Exec Gen::wholeMemStmt() {
    const int64_t u = wholeRng.range(2147483648LL, 4294967295LL), i = wholeRng.range(-2147483648LL, 2147483647LL),
                  l = wholeRng.range(-9000000000000000000LL, 9000000000000000000LL);
    const std::string m = fresh("wm"), p = fresh("wv");
    line("ptr " + m + " = mem_alloc(16);");
    line("mem_poke_u32(" + m + ", 0, " + std::to_string(u) + ");");
    line("mem_poke_i32(" + m + ", 4, " + constantText(i) + ");");
    line("mem_poke_i64(" + m + ", 8, " + constantText(l) + ");");
    line("int " + p + " = mem_peek_u32(" + m + ", 0);");
    line("println(" + p + ", \" \", mem_peek_i32(" + m + ", 4), \" \", mem_peek_u32(" + m +
         ", 4), \" \", mem_peek_i32(" + m + ", 0), \" \", mem_peek_i64(" + m + ", 8), \" \", " + p +
         " + mem_peek_u32(" + m + ", 4));");
    line("mem_free(" + m + ");");
    return [=](Ctx& c) {
        const int64_t iu = static_cast<int64_t>(static_cast<uint32_t>(i));
        const int64_t ui = static_cast<int32_t>(static_cast<uint32_t>(u));
        c.out += intText(u) + " " + intText(i) + " " + intText(iu) + " " + intText(ui) + " " + intText(l) + " " +
                 intText(u + iu) + "\n";
    };
}

Exec Gen::wholeDateStmt() {
    const int64_t y = wholeRng.range(2001, 2300), mo = wholeRng.range(1, 12), d = wholeRng.range(1, 28);
    const int64_t y2 = wholeRng.range(2001, 2300);
    const std::string date = std::to_string(y) + "-" + twoDigits(mo) + "-" + twoDigits(d);
    const std::string date2 = std::to_string(y2) + "-01-19";
    const std::string v = fresh("wd");
    line("int " + v + " = parseDate(\"" + date + "\", \"%Y-%m-%d\") - parseDate(\"2000-01-01\", \"%Y-%m-%d\");");
    line("println(" + v + ", \" \", " + v + " / 86400, \" \", parseDate(\"" + date2 +
         "\", \"%Y-%m-%d\") > parseDate(\"2038-01-20\", \"%Y-%m-%d\"));");
    return [=](Ctx& c) {
        const int64_t days = daysFromCivil(y, mo, d) - daysFromCivil(2000, 1, 1);
        c.out +=
            std::to_string(days * 86400) + " " + std::to_string(days) + " " + (y2 > 2038 ? "true" : "false") + "\n";
    };
}

// Reads the option, result and module globals, then gives one a value.
Exec Gen::wholeGlobalsStmt() {
    line("println(gwo.is_some(), \" \", gwo ?? -7, \" \", gws ?? \"none\", \" \", gwr.is_ok(), \" \", "
         "gwr.unwrap_or(-9), \" \", gwt ?? -3, \" \", dlib.dread());");
    Exec read = [this](Ctx& c) {
        const Val &o = c.globals[wgo], &s = c.globals[wgs], &r = c.globals[wgr], &t = c.globals[wgt],
                  &d = c.globals[wgd];
        c.out += std::string(o.b ? "true" : "false") + " " + intText(o.b ? o.i : -7) + " " + (s.b ? s.s : "none") +
                 " " + (r.b ? "false" : "true") + " " + intText(r.b ? -9 : r.i) + " " + intText(t.b ? t.i : -3) + " " +
                 intText(d.b ? d.i : -5) + "\n";
    };
    const int64_t v = wholeRng.range(-1000000000000, 1000000000000);
    const std::string vt = constantText(v), word = "s" + std::to_string(v % 100);
    // The global given a value, its text, and what the model's slot holds.
    struct Change {
        int slot;
        std::string text;
        bool some;
    };
    const std::vector<Change> changes = {
        {wgo, "gwo = Some(" + vt + ");", true},        {wgo, "gwo = None;", false},
        {wgs, "gws = Some(\"" + word + "\");", true}, {wgr, "gwr = Err(\"e\");", true},
        {wgr, "gwr = Ok(" + vt + ");", false},         {wgt, "gwt = Some(" + vt + ");", true},
        {wgd, "dlib.dset(" + vt + ");", true},
    };
    const Change& ch = wholeRng.pick(changes);
    line(ch.text);
    const int slot = ch.slot;
    const bool some = ch.some;
    const std::string text = slot == wgs ? word : "";
    return [read, slot, some, v, text](Ctx& c) {
        read(c);
        Val& g = c.globals[static_cast<size_t>(slot)];
        g.b = some;
        g.i = v;
        g.s = text;
    };
}

// The tuple and the enum global, and a threadlocal one read in a task,
// whose thread has its own.
Exec Gen::wholeCellsStmt() {
    const std::string a = fresh("wa"), b = fresh("wb"), t = fresh("wt");
    line("var (" + a + ", " + b + ") = gwp;");
    // gwu is never given a value, so any thread's reads the same.
    line("task<int<64>> " + t + " = spawn { return gwu.unwrap_or(-4) - 30; };");
    line("println(" + a + ", \" \", str_len(" + b + "), \" \", wholeTag(gwe), \" \", " + t +
         ".Wait(), \" \", gwu.is_ok());");
    Exec read = [this](Ctx& c) {
        const Val &p = c.globals[wgp], &e = c.globals[wge];
        c.out += intText(p.i) + " " + std::to_string(p.s.size()) + " " + (e.b ? "word " + e.s : "num " + intText(e.i)) +
                 " -30 true\n";
    };
    const int64_t v = wholeRng.range(-1000000, 1000000);
    const std::string word = "w" + std::to_string(wholeRng.range(0, 99));
    switch (wholeRng.range(0, 2)) {
    case 0:
        line("(int<64>, string) " + a + "n = (" + constantText(v) + ", \"" + word + "\");");
        line("gwp = " + a + "n;");
        return [this, read, v, word](Ctx& c) {
            read(c);
            c.globals[wgp].i = v;
            c.globals[wgp].s = word;
        };
    case 1:
        line("gwe = WTag.WWord(\"" + word + "\");");
        return [this, read, word](Ctx& c) {
            read(c);
            c.globals[wge].b = true;
            c.globals[wge].s = word;
        };
    default:
        line("gwe = WTag.WNum(" + constantText(v) + ");");
        return [this, read, v](Ctx& c) {
            read(c);
            c.globals[wge].b = false;
            c.globals[wge].i = v;
        };
    }
}

// ---- fields and elements without a value --------------------------------
// Storage that comes into being without a value starts as the same local
// does: an option None, a result Ok holding its start, a tuple with its
// elements at theirs, an enum with payloads its first variant. Each
// statement makes fresh storage (an object, a struct, an array), may give
// one place a value, and reads places: so the model is the start itself.

void Gen::emitFieldCells() {
    line("using FPair = (int<64>, option<int<64>>);");
    line("enum FTag { FNum(int<64> n, option<string> t), FWord(string w) }");
    line("class FBase { option<int<64>> bo; result<int<64>, string> br; }");
    line("class FCell : FBase {");
    line("    option<string> o;");
    line("    FPair p;");
    line("    FTag e;");
    line("    option<int<64>>[3] arr;");
    line("    FPair[2] ps;");
    line("    FTag[2][2] grid;");
    line("}");
    line("struct FRec { option<int<64>> o; result<option<int<64>>, string> r; FTag e; }");
    line("class FHold { FRec rec; FRec[2] recs; }");
    line("class FBox<T> { T v; T[2] vs; }");
    line("string fpair(FPair p) { var (n, o) = p; return \"\" + n + \" \" + (o ?? -1); }");
    line("string ftag(FTag t) {");
    line("    return match (t) {");
    line("        FNum(n, s) => \"num \" + n + \" \" + (s ?? \"-\"),");
    line("        FWord(w) => \"word \" + w,");
    line("    };");
    line("}");
    line("string frec(FRec r) {");
    line("    return \"\" + (r.o ?? -2) + \" \" + r.r.is_ok() + \" \" + (r.r.unwrap() ?? -3) + \" \" + ftag(r.e);");
    line("}");
    line("");
}

Exec Gen::fieldStmt() {
    const std::string x = fresh("fx");
    const int64_t v = fieldRng.range(-1000000, 1000000);
    const std::string vt = constantText(v), vs = intText(v);
    const bool set = fieldRng.chance(50);
    const int64_t i = fieldRng.range(0, 2), j = fieldRng.range(0, 1);
    const std::string is = std::to_string(i), js = std::to_string(j);
    std::string want;
    switch (fieldRng.range(0, 4)) {
    case 0:
        // An object: inherited, own, array and nested-array fields.
        line("FCell " + x + " = new FCell();");
        if (set) line(x + ".arr[" + is + "] = Some(" + vt + ");");
        line("println(" + x + ".bo ?? -1, \" \", " + x + ".br.unwrap_or(-2), \" \", " + x + ".o ?? \"none\", \" \", fpair(" +
             x + ".p), \" \", ftag(" + x + ".e), \" \", " + x + ".arr[" + is + "] ?? -4, \" \", fpair(" + x + ".ps[" + js +
             "]), \" \", ftag(" + x + ".grid[" + js + "][1]));");
        want = "-1 0 none 0 -1 num 0 - " + (set ? vs : std::string("-4")) + " 0 -1 num 0 -\n";
        break;
    case 1:
        // Structs: a local, a local array's, an object's and its array's.
        line("FRec " + x + ";");
        line("FRec[2] " + x + "s;");
        line("FHold " + x + "h = new FHold();");
        if (set) line(x + "s[" + js + "].o = Some(" + vt + ");");
        line("println(frec(" + x + "), \" | \", frec(" + x + "s[" + js + "]), \" | \", frec(" + x + "h.rec), \" | \", frec(" +
             x + "h.recs[1]));");
        want = "-2 true -3 num 0 - | " + (set ? vs : std::string("-2")) +
               " true -3 num 0 - | -2 true -3 num 0 - | -2 true -3 num 0 -\n";
        break;
    case 2:
        // A generic class's fields of a cell type.
        line("FBox<result<int<64>, string>> " + x + " = new FBox<result<int<64>, string>>();");
        line("FBox<FPair> " + x + "p = new FBox<FPair>();");
        if (set) line(x + ".vs[" + js + "] = Err(\"e\");");
        line("println(" + x + ".v.unwrap_or(-5), \" \", " + x + ".vs[" + js + "].is_ok(), \" \", fpair(" + x +
             "p.v), \" \", fpair(" + x + "p.vs[1]));");
        want = std::string("0 ") + (set ? "false" : "true") + " 0 -1 0 -1\n";
        break;
    case 3:
        // A local array of arrays of options, and one made with `new`.
        line("option<int<64>>[2][3] " + x + ";");
        line("var " + x + "n = new FPair[3];");
        if (set) line(x + "[" + js + "][" + is + "] = Some(" + vt + ");");
        line("println(" + x + "[" + js + "][" + is + "] ?? -6, \" \", " + x + "[1][2] ?? -6, \" \", fpair(" + x + "n[" + is +
             "]));");
        want = (set ? vs : std::string("-6")) + " " + (set && i == 2 && j == 1 ? vs : std::string("-6")) + " 0 -1\n";
        break;
    default:
        // Locals whose cells hold cells: a tuple's option, a payload's.
        line("FPair " + x + ";");
        line("FTag " + x + "t;");
        line("FTag[2] " + x + "a;");
        if (set) line(x + "a[" + js + "] = FTag.FWord(\"w\");");
        line("println(fpair(" + x + "), \" \", ftag(" + x + "t), \" \", ftag(" + x + "a[" + js + "]));");
        want = std::string("0 -1 num 0 - ") + (set ? "word w" : "num 0 -") + "\n";
        break;
    }
    return [want](Ctx& c) { c.out += want; };
}

// ---- foreach over a fixed array that its body stores into ----------------
// The loop walks a copy of the array taken before it: an element the body
// stores shows in no later iteration, and in the array after the loop. The
// model walks a copy too.

void Gen::emitLoopCells() {
    line("int<64>[4] lpG;");
    line("class LpHold { int<64>[4] vals; }");
    line("struct LpRec { int<64>[4] vals; }");
    line("struct LpPt { int<64> x; }");
    line("");
}

Exec Gen::loopStoreStmt() {
    const std::string a = fresh("lp"), s = fresh("ls"), k = fresh("lk"), x = fresh("lx");
    const int64_t d = loopRng.range(0, 3), m = loopRng.range(-3, 3), c = loopRng.range(-50, 50);
    const std::string ms = constantText(m), cs = constantText(c), ds = std::to_string(d);
    std::vector<int64_t> v;
    const int kind = static_cast<int>(loopRng.range(0, 6));
    const size_t n = kind == 4 ? 6 : kind >= 5 ? 3 : 4;
    for (size_t i = 0; i < n; ++i) v.push_back(loopRng.range(-100, 100));
    const auto list = [&](size_t from, size_t count) {
        std::string t = "{";
        for (size_t i = 0; i < count; ++i) t += (i ? ", " : "") + constantText(v[from + i]);
        return t + "}";
    };
    line("int<64> " + s + " = 0;");
    line("int<64> " + k + " = 0;");
    std::string want;
    if (kind <= 3) {
        // One array of four words in one of four storages.
        std::string arr;
        switch (kind) {
        case 0: line("int<64>[4] " + a + " = " + list(0, 4) + ";"); arr = a; break;
        case 1: arr = "lpG"; break;
        case 2: line("LpHold " + a + " = new LpHold();"); arr = a + ".vals"; break;
        default: line("LpRec " + a + ";"); arr = a + ".vals"; break;
        }
        if (kind != 0)
            for (size_t i = 0; i < 4; ++i) line(arr + "[" + std::to_string(i) + "] = " + constantText(v[i]) + ";");
        line("foreach (int<64> " + x + " in " + arr + ") { " + arr + "[(" + k + " + " + ds + ") % 4] = " + x + " * " + ms +
             " + " + cs + "; " + s + " = " + s + " * 3 + " + x + "; " + k + " += 1; }");
        line("println(" + s + ", \" \", " + arr + "[0], \" \", " + arr + "[1], \" \", " + arr + "[2], \" \", " + arr + "[3]);");
        std::vector<int64_t> now = v;
        int64_t sum = 0;
        for (int64_t i = 0; i < 4; ++i) {
            now[static_cast<size_t>((i + d) % 4)] = v[static_cast<size_t>(i)] * m + c;
            sum = sum * 3 + v[static_cast<size_t>(i)];
        }
        want = intText(sum) + " " + intText(now[0]) + " " + intText(now[1]) + " " + intText(now[2]) + " " +
               intText(now[3]) + "\n";
    } else if (kind == 4) {
        // Rows of an array of arrays, each a copy the body also writes.
        const int64_t j = loopRng.range(0, 1), c2 = loopRng.range(-9, 9);
        line("int<64>[3][2] " + a + " = {" + list(0, 2) + ", " + list(2, 2) + ", " + list(4, 2) + "};");
        line("foreach (int<64>[2] " + x + " in " + a + ") { " + a + "[(" + k + " + " + ds + ") % 3][" + std::to_string(j) +
             "] = " + x + "[0] * " + ms + " + " + cs + "; " + s + " = " + s + " * 3 + " + x + "[0] + " + x + "[1]; " +
             x + "[1] = " + constantText(c2) + "; " + k + " += 1; }");
        line("println(" + s + ", \" \", " + a + "[0][0], \" \", " + a + "[0][1], \" \", " + a + "[1][0], \" \", " + a +
             "[1][1], \" \", " + a + "[2][0], \" \", " + a + "[2][1]);");
        std::vector<int64_t> now = v;
        int64_t sum = 0;
        for (int64_t i = 0; i < 3; ++i) {
            const int64_t r0 = v[static_cast<size_t>(2 * i)], r1 = v[static_cast<size_t>(2 * i + 1)];
            now[static_cast<size_t>(2 * ((i + d) % 3) + j)] = r0 * m + c;
            sum = sum * 3 + r0 + r1;
        }
        want = intText(sum);
        for (int64_t w : now) want += " " + intText(w);
        want += "\n";
    } else if (kind == 5) {
        // Strings: each store makes a new one while the loop runs.
        line("string[3] " + a + " = {\"s" + intText(v[0]) + "\", \"t" + intText(v[1]) + "\", \"u" + intText(v[2]) + "\"};");
        line("string " + s + "j = \"\";");
        line("foreach (string " + x + " in " + a + ") { " + a + "[(" + k + " + " + ds + ") % 3] = " + x + " + \"q\" + " + k +
             "; " + s + "j = " + s + "j + " + x + "; " + k + " += 1; }");
        line("println(" + s + "j, \" \", " + a + "[0], \" \", " + a + "[1], \" \", " + a + "[2]);");
        std::vector<std::string> w = {"s" + intText(v[0]), "t" + intText(v[1]), "u" + intText(v[2])};
        std::vector<std::string> now = w;
        std::string joined;
        for (int64_t i = 0; i < 3; ++i) {
            now[static_cast<size_t>((i + d) % 3)] = w[static_cast<size_t>(i)] + "q" + std::to_string(i);
            joined += w[static_cast<size_t>(i)];
        }
        want = joined + " " + now[0] + " " + now[1] + " " + now[2] + "\n";
    } else {
        // Structures: the variable is a copy of the copy's element.
        line("LpPt[3] " + a + ";");
        for (size_t i = 0; i < 3; ++i) line(a + "[" + std::to_string(i) + "].x = " + constantText(v[i]) + ";");
        line("foreach (LpPt " + x + " in " + a + ") { " + a + "[(" + k + " + " + ds + ") % 3].x = " + x + ".x * " + ms +
             " + " + cs + "; " + s + " = " + s + " * 3 + " + x + ".x; " + k + " += 1; }");
        line("println(" + s + ", \" \", " + a + "[0].x, \" \", " + a + "[1].x, \" \", " + a + "[2].x);");
        std::vector<int64_t> now = v;
        int64_t sum = 0;
        for (int64_t i = 0; i < 3; ++i) {
            now[static_cast<size_t>((i + d) % 3)] = v[static_cast<size_t>(i)] * m + c;
            sum = sum * 3 + v[static_cast<size_t>(i)];
        }
        want = intText(sum) + " " + intText(now[0]) + " " + intText(now[1]) + " " + intText(now[2]) + "\n";
    }
    return [want](Ctx& ctx) { ctx.out += want; };
}

// ---- fixed arrays in every home ------------------------------------------
// A fixed array is one value wherever it lives. Each statement puts three
// numbers into one home, as the program names it, and uses it one way: it
// copies it whole, writes it whole from a local, from a call's result or
// from another home, walks it, matches it, or passes it by value, ref, out
// or in. A use is one text for every home; the helpers apply it to a ref
// parameter, a by-value one (reading only: such a parameter is the
// caller's array) and the field `vals` named without `this`.

using Arr3 = std::array<i128, 3>;

// The uses a helper applies (0 to 8); Main also assigns from another home.
constexpr int kHelperUses = 9;
bool readOnlyUse(int use) { return use == 3 || use == 4 || use == 5 || use == 8; }

// The statements of `use` on the home `h` with the value `k`: they leave a
// number in `r`, a variable that starts at 0; `t` begins the names they
// declare.
std::string homeUseText(int use, const std::string& h, const std::string& r, const std::string& k,
                        const std::string& t) {
    switch (use) {
    case 0:
        return "int<64>[3] " + t + " = " + h + "; " + h + "[0] = " + k + "; " + r + " = " + t + "[0] * 100 + " + t +
               "[2] * 10 + " + h + "[0];";
    case 1:
        return "int<64>[3] " + t + " = {" + k + ", " + k + " + 1, " + k + " - 1}; " + h + " = " + t + "; " + t +
               "[1] = 0; " + r + " = " + h + "[1] * 10 + " + t + "[1];";
    case 2: return h + " = hmMake(" + k + "); " + r + " = " + h + "[2];";
    case 3: return "foreach (int<64> " + t + " in " + h + ") { " + r + " = " + r + " * 7 + " + t + "; }";
    case 4:
        return r + " = match (" + h + ") { [7, " + t + "b, " + t + "c] => " + t + "b - " + t + "c, [" + t + "a, " +
               t + "b, " + t + "c] => " + t + "a * 3 - " + t + "b * 2 + " + t + "c };";
    case 5: return r + " = hmSum(" + h + ");";
    case 6: return "hmBump(ref " + h + ", " + k + "); " + r + " = " + h + "[0];";
    case 7: return "hmSet(out " + h + ", " + k + "); " + r + " = " + h + "[0] + " + h + "[2];";
    default: return r + " = hmPeek(in " + h + ", 2) * 100 + hmPeek(" + h + ", 0);";
    }
}

// What `use` does to the array `h` with the value `k`, and the number it leaves.
i128 homeUseModel(int use, Arr3& h, i128 k) {
    switch (use) {
    case 0: {
        const Arr3 c = h;
        h[0] = k;
        return c[0] * 100 + c[2] * 10 + k;
    }
    case 1: h = {k, k + 1, k - 1}; return (k + 1) * 10;
    case 2: h = {k, k + 1, k + 2}; return k + 2;
    case 3: return ((h[0] * 7) + h[1]) * 7 + h[2];
    case 4: return h[0] == 7 ? h[1] - h[2] : h[0] * 3 - h[1] * 2 + h[2];
    case 5: return h[0] * 10000 + h[1] * 100 + h[2];
    case 6:
        h[1] += k;
        h[0] = h[2] - k;
        return h[0];
    case 7: h = {k, 2 * k, 3 * k}; return 4 * k;
    default: return h[2] * 100 + h[0];
    }
}

// A helper's body: every use of `h` chosen by the parameter `use`; a
// by-value parameter takes the reading uses only.
std::string homeHelperBody(const std::string& h, bool readOnly) {
    std::string body = "int<64> r = 0;";
    for (int use = 0; use < kHelperUses; ++use)
        if (!readOnly || readOnlyUse(use))
            body += " if (use == " + std::to_string(use) + ") { " + homeUseText(use, h, "r", "k", "u") + " }";
    return body + " return r;";
}

void Gen::emitHomeCells() {
    line("int<64>[3] hmG;");
    line("threadlocal int<64>[3] hmT;");
    line("struct HmRec { int<64> n; int<64>[3] vals; }");
    line("HmRec hmR;");
    line("class HmBox {");
    line("    int<64>[3] vals;");
    line("    int<64>[2][3] rows;");
    line("    int<64> onVals(int<64> use, int<64> k) { " + homeHelperBody("vals", false) + " }");
    line("}");
    line("int<64> hmPeek(in int<64>[3] a, int<64> i) { return a[i]; }");
    line("int<64> hmSum(int<64>[3] a) { return a[0] * 10000 + a[1] * 100 + a[2]; }");
    line("int<64>[3] hmMake(int<64> k) { int<64>[3] t = {k, k + 1, k + 2}; return t; }");
    line("void hmBump(ref int<64>[3] a, int<64> k) { a[1] += k; a[0] = a[2] - k; }");
    line("void hmSet(out int<64>[3] a, int<64> k) { int<64>[3] t = {k, k * 2, k * 3}; a = t; }");
    line("int<64> hmOnRef(ref int<64>[3] a, int<64> use, int<64> k) { " + homeHelperBody("a", false) + " }");
    line("int<64> hmOnVal(int<64>[3] a, int<64> use, int<64> k) { " + homeHelperBody("a", true) + " }");
    line("");
}

Exec Gen::homeStmt() {
    // One of the homes that a name reaches (0 to 12), declaring what it needs.
    const auto place = [&](int kind) -> std::string {
        const std::string n = fresh("hm");
        const std::string j = std::to_string(homeRng.range(0, 1));
        switch (kind) {
        case 0: line("int<64>[3] " + n + ";"); return n;
        case 1: return "hmG";
        case 2: return "hmT";
        case 3: return "dlib.darr";
        case 4: return "dlib.dtarr";
        case 5: return "dlib.drows[" + j + "]";
        case 6: return "dlib.drec.vals";
        case 7: line("HmBox " + n + " = new HmBox();"); return n + ".vals";
        case 8: line("HmBox " + n + " = new HmBox();"); return n + ".rows[" + j + "]";
        case 9: line("HmRec " + n + ";"); return n + ".vals";
        case 10: return "hmR.vals";
        case 11: line("HmRec[2] " + n + ";"); return n + "[" + j + "].vals";
        default: line("int<64>[2][3] " + n + ";"); return n + "[" + j + "]";
        }
    };
    const auto values = [&] {
        return Arr3{homeRng.range(0, 9), homeRng.range(0, 9), homeRng.range(0, 9)};
    };
    const auto store = [&](const std::string& h, const Arr3& v) {
        line(h + "[0] = " + intText(v[0]) + "; " + h + "[1] = " + intText(v[1]) + "; " + h + "[2] = " + intText(v[2]) +
             ";");
    };
    // The home at 13 is the field `vals` inside a method; 14 and 15 are a
    // ref and a by-value parameter given a home of the others.
    const int kind = static_cast<int>(homeRng.range(0, 15));
    const i128 k = homeRng.range(-20, 20);
    const std::string r = fresh("hr"), box = fresh("hb");
    std::string h;
    if (kind == 13) {
        line("HmBox " + box + " = new HmBox();");
        h = box + ".vals";
    } else {
        h = place(kind < 13 ? kind : static_cast<int>(homeRng.range(0, 12)));
    }
    Arr3 v = values();
    store(h, v);
    line("int<64> " + r + " = 0;");
    i128 result = 0;
    if (kind >= 13) {
        int use = static_cast<int>(homeRng.range(0, kHelperUses - 1));
        while (kind == 15 && !readOnlyUse(use)) use = static_cast<int>(homeRng.range(0, kHelperUses - 1));
        const std::string call = kind == 13 ? box + ".onVals(" :
                                 kind == 14 ? "hmOnRef(ref " + h + ", " : "hmOnVal(" + h + ", ";
        line(r + " = " + call + std::to_string(use) + ", " + constantText(k) + ");");
        result = homeUseModel(use, v, k);
    } else if (homeRng.chance(15)) {
        // Assigned whole from another home, perhaps the same one.
        const std::string src = place(static_cast<int>(homeRng.range(0, 12)));
        const Arr3 w = values();
        store(src, w);
        line(h + " = " + src + "; " + src + "[0] = " + constantText(k) + "; " + r + " = " + h + "[0] * 100 + " + src +
             "[0];");
        result = (src == h ? k : w[0]) * 100 + k;
        v = src == h ? Arr3{k, w[1], w[2]} : w;
    } else {
        const int use = static_cast<int>(homeRng.range(0, kHelperUses - 1));
        line(homeUseText(use, h, r, constantText(k), fresh("hu")));
        result = homeUseModel(use, v, k);
    }
    line("println(\"hm \", " + r + ", \" \", " + h + "[0], \" \", " + h + "[1], \" \", " + h + "[2]);");
    const std::string want =
        "hm " + intText(result) + " " + intText(v[0]) + " " + intText(v[1]) + " " + intText(v[2]) + "\n";
    return [want](Ctx& c) { c.out += want; };
}

// ---- enum values past 32 bits ---------------------------------------------
// Each enum's values are distinct; a value without a written number is the
// one before plus one, and the one after the largest word wraps to the
// smallest.

void Gen::emitWideEnums() {
    const auto wide = [&] { return enumRng.range(2147483648LL, 4000000000000000000LL); };
    const int64_t a0 = wide(), a1 = a0 + enumRng.range(2, 1000000);
    weA = {a0, a1, a1 + 1, enumRng.range(0, 1000)};
    line("enum WeA : u64 { V0 = " + intText(weA[0]) + ", V1 = " + intText(weA[1]) + ", V2, V3 = " + intText(weA[3]) + " }");
    const int64_t b0 = wide();
    weB = {b0, b0 + 1, INT64_MAX, INT64_MIN};
    line("enum WeB { W0 = " + intText(b0) + ", W1, W2 = 9223372036854775807, W3 }");
    const int64_t c0 = wide(), c2 = c0 + enumRng.range(2, 1000);
    weC = {c0, c0 + 1, c2};
    line("derive(Serializable) enum WeC { C0 = " + intText(c0) + ", C1(int<64> p), C2(int<64> p, int<64> q) = " + intText(c2) +
         " }");
    line("class WeHold { WeA a = WeA.V1; WeB b = WeB.W3; }");
    line("string weName(WeA e) { return match (e) { WeA.V0 => \"v0\", WeA.V1 => \"v1\", WeA.V2 => \"v2\", _ => \"v3\" }; }");
    line("WeA wePick(int<64> i) { if (i == 0) { return WeA.V0; } if (i == 1) { return WeA.V1; } if (i == 2) { "
         "return WeA.V2; } return WeA.V3; }");
    line("");
}

Exec Gen::wideEnumStmt() {
    static const char* const aNames[] = {"V0", "V1", "V2", "V3"};
    static const char* const bNames[] = {"W0", "W1", "W2", "W3"};
    const size_t i = static_cast<size_t>(enumRng.range(0, 3)), j = static_cast<size_t>(enumRng.range(0, 3));
    const std::string is = std::to_string(i), e = fresh("we");
    const auto b = [](bool x) { return std::string(x ? "true" : "false"); };
    const std::string aName[] = {"v0", "v1", "v2", "v3"};
    std::string want;
    switch (enumRng.range(0, 5)) {
    case 0:
        // Casts and comparisons of a value made at run time.
        line("WeA " + e + " = wePick(" + is + ");");
        line("println((int<64>)" + e + ", \" \", (u64)" + e + ", \" \", " + e + " == WeA." + aNames[j] + ", \" \", " + e +
             " != WeA." + aNames[j] + ", \" \", weName(" + e + "), \" \", (int<64>)WeB." + bNames[j] + ", \" \", (u64)WeB." +
             bNames[j] + ");");
        want = intText(weA[i]) + " " + intText(weA[i]) + " " + b(i == j) + " " + b(i != j) + " " + aName[i] + " " +
               intText(weB[j]) + " " + intText(static_cast<i128>(static_cast<uint64_t>(weB[j]))) + "\n";
        break;
    case 1: {
        // FromInt of a value that is one, or one off a value.
        const int64_t off = enumRng.chance(50) ? 0 : 1;
        const int64_t q = weA[i] + off;
        size_t found = 4;
        for (size_t t = 0; t < 4; ++t)
            if (weA[t] == q) found = t;
        const int64_t r = static_cast<int64_t>(static_cast<uint64_t>(weB[j]) - (enumRng.chance(50) ? 0 : 1));
        bool foundB = false;
        for (int64_t w : weB) foundB = foundB || w == r;
        line("option<WeA> " + e + " = WeA.FromInt(" + intText(q) + ");");
        line("println(" + e + ".is_some(), \" \", weName(" + e + " ?? WeA.V3), \" \", WeB.FromInt(" +
             (r < 0 ? "-9223372036854775807 - 1" : intText(r)) + ").is_some());");
        want = b(found < 4) + " " + aName[found < 4 ? found : 3] + " " + b(foundB) + "\n";
        break;
    }
    case 2: {
        // An integer matched against enum constants of two enums, and a switch.
        const int64_t q = enumRng.chance(70) ? weA[i] : weB[j] == INT64_MIN ? weB[0] : weB[j];
        line("int<64> " + e + " = " + intText(q) + ";");
        line("string " + e + "m = match (" + e + ") { WeA.V0 => \"a0\", WeA.V1 => \"a1\", WeB.W0 => \"b0\", WeB.W2 => \"b2\", "
             "_ => \"other\" };");
        line("switch (" + e + ") { case " + intText(weA[0]) + ": " + e + "m = " + e + "m + \" s0\"; break; case " +
             intText(weA[2]) + ": " + e + "m = " + e + "m + \" s2\"; break; default: " + e + "m = " + e + "m + \" sd\"; }");
        line("println(" + e + "m);");
        std::string m = q == weA[0] ? "a0" : q == weA[1] ? "a1" : q == weB[0] ? "b0" : q == weB[2] ? "b2" : "other";
        m += q == weA[0] ? " s0" : q == weA[2] ? " s2" : " sd";
        want = m + "\n";
        break;
    }
    case 3:
        // Field defaults, then stores.
        line("WeHold " + e + " = new WeHold();");
        line("println((int<64>)" + e + ".a, \" \", (int<64>)" + e + ".b, \" \", " + e + ".b == WeB.W3);");
        line(e + ".a = WeA." + aNames[i] + ";");
        line(e + ".b = WeB." + bNames[j] + ";");
        line("println(weName(" + e + ".a), \" \", (u64)" + e + ".b, \" \", " + e + ".a == wePick(" + std::to_string(j) + "));");
        want = intText(weA[1]) + " " + intText(weB[3]) + " true\n" + aName[i] + " " +
               intText(static_cast<i128>(static_cast<uint64_t>(weB[j]))) + " " + b(i == j) + "\n";
        break;
    case 4: {
        // Payloads: Serialize gives the declared value, match the data.
        const int64_t p = enumRng.range(-1000, 1000), q = enumRng.range(-1000, 1000);
        const size_t which = static_cast<size_t>(enumRng.range(0, 2));
        const std::string ctor = which == 0 ? "WeC.C0" : which == 1 ? "WeC.C1(" + constantText(p) + ")"
                                                                    : "WeC.C2(" + constantText(p) + ", " + constantText(q) + ")";
        line("WeC " + e + " = " + ctor + ";");
        line("println(" + e + ".Serialize(), \" \", match (" + e + ") { WeC.C0 => 0, C1(" + e + "p) => " + e + "p, C2(" + e +
             "p, " + e + "q) => " + e + "p - " + e + "q });");
        want = intText(weC[which]) + " " + intText(which == 0 ? 0 : which == 1 ? p : p - q) + "\n";
        break;
    }
    default: {
        // An array and a list of them, walked.
        line("WeA[2] " + e + " = {wePick(" + is + "), WeA." + aNames[j] + "};");
        line("list<WeB> " + e + "l = {WeB." + bNames[j] + ", WeB.W0};");
        line("u64 " + e + "s = 0;");
        line("foreach (WeA " + e + "x in " + e + ") { " + e + "s += (u64)" + e + "x; }");
        line("foreach (WeB " + e + "y in " + e + "l) { " + e + "s += (u64)" + e + "y; }");
        line("println(" + e + "s);");
        const uint64_t sum = static_cast<uint64_t>(weA[i]) + static_cast<uint64_t>(weA[j]) +
                             static_cast<uint64_t>(weB[j]) + static_cast<uint64_t>(weB[0]);
        want = intText(static_cast<i128>(sum)) + "\n";
        break;
    }
    }
    return [want](Ctx& ctx) { ctx.out += want; };
}

// ---- overrides of generic instances -------------------------------------
// OvBox<T> has a method of T, one of int<64>, a generic method and a
// property; OvInt derives from OvBox<int<64>>, OvStr from OvBox<string> and
// the generic OvTwin<T> from OvBox<T>, each overriding some of the four
// with the instance's types. An object of any of them, seen as the
// instance, runs the bodies of the class it was made as.

void Gen::emitOverrideClasses() {
    const auto own = [this] { return ovRng.chance(60); };
    ovBox = OvClass{"OvBox", false, false, false, false, false, ovRng.range(2, 9), 0, ovRng.range(0, 99)};
    ovInt = OvClass{"OvInt", own(), own(), own(), own(), ovRng.chance(50), ovRng.range(2, 9), ovRng.range(-50, 50),
                    ovRng.range(100, 199)};
    ovStr = OvClass{"OvStr", own(), false, own(), own(), false, 1, 0, ovRng.range(200, 299)};
    ovTwin = OvClass{"OvTwin", own(), own(), own(), own(), false, ovRng.range(2, 9), ovRng.range(-50, 50),
                     ovRng.range(300, 399)};
    const auto num = [](int64_t v) { return std::to_string(v); };
    line("class OvBox<T> {");
    line("    T v;");
    line("    OvBox(T v) { this.v = v; }");
    line("    T get() { return v; }");
    line("    int<64> weigh(int<64> x) { return x * " + num(ovBox.mul) + "; }");
    line("    U pick<U>(U a, U b) { return a; }");
    line("    int<64> Size { get { return " + num(ovBox.size) + "; } }");
    line("}");
    // The members a derived class writes, `t` its T.
    const auto members = [&](const OvClass& k, const std::string& t, const std::string& get, const std::string& weigh) {
        line("    " + k.name + "(" + t + " v) { this.v = v; }");
        if (k.ownGet) line("    " + t + " get() { return " + get + "; }");
        if (k.ownWeigh) line("    int<64> weigh(int<64> x) { return " + weigh + "; }");
        if (k.ownPick) line("    U pick<U>(U a, U b) { return b; }");
        if (k.ownSize) line("    int<64> Size { get { return " + num(k.size) + "; } }");
        line("}");
    };
    line("class OvInt : OvBox<int<64>> {");
    members(ovInt, "int<64>", "v * " + num(ovInt.mul) + " + " + num(ovInt.add),
            ovInt.weighBase ? "base.weigh(x) + " + num(ovInt.add) : "x * " + num(ovInt.mul) + " - v");
    line("class OvStr : OvBox<string> {");
    members(ovStr, "string", "v + \"!\"", "");
    line("class OvTwin<T> : OvBox<T> {");
    members(ovTwin, "T", "v + v", "x * " + num(ovTwin.mul) + " + " + num(ovTwin.add));
    line("");
}

// An object of the family made as one class and seen as OvBox<int<64>> or
// OvBox<string>: each of the four members called once, in written order.
Exec Gen::overrideStmt() {
    std::swap(rng, ovRng);
    const bool ints = rng.chance(60);
    const int64_t made = rng.range(0, 2); // OvBox, OvInt or OvStr, OvTwin
    const OvClass k = made == 0 ? ovBox : made == 2 ? ovTwin : ints ? ovInt : ovStr;
    const OvClass box = ovBox;
    const std::string t = ints ? "int<64>" : "string";
    const auto value = [&] { return ints ? intExpr(kI64, 2, true) : stringLit(); };
    const Ex v = value();
    const Ex x = intExpr(kI64, 2, true);
    const Ex a = value();
    const Ex b = value();
    const std::string o = fresh("ov");
    line("OvBox<" + t + "> " + o + " = new " + k.name + (made == 1 ? "" : "<" + t + ">") + "(" + v.text + ");");
    line("println(" + o + ".get(), \" \", " + o + ".weigh(" + x.text + "), \" \", " + o + ".pick<" + t + ">(" + a.text +
         ", " + b.text + "), \" \", " + o + ".Size);");
    std::swap(rng, ovRng);
    return [=](Ctx& c) {
        const Val vv = v.ev(c);
        const i128 xv = x.ev(c).i;
        const Val av = a.ev(c);
        const Val bv = b.ev(c);
        const auto text = [ints](const Val& w) { return ints ? intText(w.i) : w.s; };
        Val got = vv;
        if (k.ownGet && made == 2) {
            got.i = intAdd(kI64, vv.i, vv.i);
            got.s = vv.s + vv.s;
        } else if (k.ownGet) {
            got.i = intAdd(kI64, intMul(kI64, vv.i, k.mul), k.add);
            got.s = vv.s + "!";
        }
        const i128 base = intMul(kI64, xv, box.mul);
        i128 weighed = base;
        if (k.ownWeigh && made == 2) weighed = intAdd(kI64, intMul(kI64, xv, k.mul), k.add);
        else if (k.ownWeigh)
            weighed = k.weighBase ? intAdd(kI64, base, k.add) : intSub(kI64, intMul(kI64, xv, k.mul), vv.i);
        c.out += text(got) + " " + intText(weighed) + " " + text(k.ownPick ? bv : av) + " " +
                 intText(k.ownSize ? k.size : box.size) + "\n";
    };
}

// ---- one list or map held by many ----------------------------------------
// Two globals, a local, an object's field and the module's global come to
// hold the same list or map: each sees what the others add, and the
// program ends once with all of them holding it. An async function adds to
// one, awaited at once. The model keeps a map as a list of {key, value}
// objects.

void Gen::emitHeldGlobals() {
    line("list<int> gha;");
    line("list<int> ghb;");
    line("map<int, int> gma;");
    line("map<int, int> gmb;");
    line("class HeldBox { public list<int> items; }");
    line("HeldBox ghx;");
    line("async int heldAdd(int v) { gha.Add(v); gma.Put(v + 1000, v); gma.Remove(v + 1000); return gha.Length; }");
    line("");
    auto slot = [this] {
        globalInit.emplace_back();
        globalInit.back().items = std::make_shared<std::vector<Val>>();
        return static_cast<int>(globalInit.size()) - 1;
    };
    hla = slot(), hlb = slot(), hma = slot(), hmb = slot(), hlk = slot();
}

Exec Gen::heldStmt() {
    const int64_t v = heldRng.range(-99, 99), w = heldRng.range(-99, 99);
    const std::string V = std::to_string(v), W = std::to_string(w);
    const int a = hla, ma = hma, mb = hmb;
    auto length = [](const Val& l) { return std::to_string(l.items->size()); };
    switch (heldRng.range(0, 3)) {
    case 0: {
        // A second global, or the module's, takes a global's list.
        struct Alias {
            const char *to, *from;
            int toSlot, fromSlot;
        };
        const Alias pairs[] = {{"ghb", "gha", hlb, hla}, {"dlib.dkept", "ghb", hlk, hlb}};
        const Alias& p = pairs[heldRng.range(0, 1)];
        const std::string to = p.to, from = p.from;
        line(to + " = " + from + ";");
        line(to + ".Add(" + V + ");");
        line("println(" + from + ".Length, \" \", " + to + "[" + to + ".Length - 1]);");
        return [t = p.toSlot, f = p.fromSlot, v, length](Ctx& c) {
            c.globals[t].items = c.globals[f].items;
            c.globals[t].items->push_back(intVal(v));
            c.out += length(c.globals[f]) + " " + intText(v) + "\n";
        };
    }
    case 1: {
        const int64_t key = heldRng.range(0, 9);
        const std::string K = std::to_string(key);
        line("gmb = gma;");
        line("gma.Put(" + K + ", " + V + ");");
        line("println(gmb.Length, \" \", gmb.Get(" + K + "));");
        return [ma, mb, key, v, length](Ctx& c) {
            c.globals[mb].items = c.globals[ma].items;
            std::vector<Val>& entries = *c.globals[ma].items;
            auto at = std::find_if(entries.begin(), entries.end(), [key](const Val& e) { return e.o->v == key; });
            if (at == entries.end()) {
                entries.emplace_back().o = std::make_shared<Obj>();
                at = entries.end() - 1;
                at->o->v = key;
            }
            at->o->w = v;
            c.out += length(c.globals[mb]) + " " + intText(v) + "\n";
        };
    }
    case 2: {
        const std::string l = fresh("hl");
        line("list<int> " + l + " = {" + V + "};");
        line("gha = " + l + ";");
        line(l + ".Add(" + W + ");");
        line("println(gha.Length, \" \", gha[0] + gha[1]);");
        return [a, v, w](Ctx& c) {
            c.globals[a].items = std::make_shared<std::vector<Val>>(std::vector<Val>{intVal(v), intVal(w)});
            c.out += "2 " + intText(v + w) + "\n";
        };
    }
    default: {
        // Through an async function awaited at once, or an object's field.
        const bool async = heldRng.chance(50);
        if (async) {
            line("println(await heldAdd(" + V + "), \" \", gha[gha.Length - 1]);");
        } else {
            line("ghx = new HeldBox();");
            line("ghx.items = gha;");
            line("ghx.items.Add(" + V + ");");
            line("println(gha.Length, \" \", ghx.items[gha.Length - 1]);");
        }
        return [a, v, length](Ctx& c) {
            c.globals[a].items->push_back(intVal(v));
            c.out += length(c.globals[a]) + " " + intText(v) + "\n";
        };
    }
    }
}

// ---- fields named like the module's globals -------------------------------
// dlib's public globals dshade and dtag are named bare in the program too,
// where they are the module's; inside the classes and the structure below
// the same names are fields (own, inherited, a structure's), read and
// written by constructors, methods, updates, lambdas and `ref` arguments,
// and the module's globals keep their values.

void Gen::emitShadeClasses() {
    shadeRng = Rng(rng.next() ^ 0x73686164ull);
    line("class ShadeBase { int<64> dshade; }");
    line("class ShadeK : ShadeBase {");
    line("    string dtag;");
    line("    ShadeK(int<64> v) { dshade = v; dtag = \"f\"; }");
    line("    int<64> step(int<64> k) { dshade += k; dshade++; return dshade; }");
    line("    string tagged(string s) { dtag = dtag + s; return dtag; }");
    line("    int<64> viaLambda(int<64> k) { func<int<64>> f = () => dshade * k; return f(); }");
    line("    int<64> viaRef(int<64> k) { shadeAdd(ref dshade, k); return dshade; }");
    line("}");
    line("struct ShadeS {");
    line("    int<64> dshade;");
    line("    int<64> twice() { dshade = dshade * 2; return dshade; }");
    line("}");
    line("void shadeAdd(ref int<64> v, int<64> k) { v = v + k; }");
    line("string shadeGlobals() { return dshade + \" \" + dtag; }");
    line("");
}

Exec Gen::shadeStmt() {
    const int64_t v = shadeRng.range(-100, 100), k = shadeRng.range(-9, 9), m = shadeRng.range(-9, 9);
    const std::string o = fresh("sh"), st = fresh("ss"), V = std::to_string(v), K = std::to_string(k),
                      M = std::to_string(m);
    line("ShadeK " + o + " = new ShadeK(" + V + ");");
    line("ShadeS " + st + " = new ShadeS();");
    line(st + ".dshade = " + K + ";");
    line("println(" + o + ".step(" + K + "), \" \", " + o + ".tagged(\"x\"), \" \", " + o + ".viaLambda(" + M +
         "), \" \", " + o + ".viaRef(" + M + "), \" \", " + st + ".twice(), \" \", shadeGlobals(), \" \", dlib.dshade);");
    const int64_t stepped = v + k + 1;
    const std::string text = std::to_string(stepped) + " fx " + std::to_string(stepped * m) + " " +
                             std::to_string(stepped + m) + " " + std::to_string(k * 2) + " 70 lib 70\n";
    return [text](Ctx& c) { c.out += text; };
}

// ---- calls through extending interfaces -----------------------------------
// XA's method called through XB, which extends it, and through XD, which
// extends it twice over (XB and XC); each call reaches the object's own.

void Gen::emitExtendedInterfaces() {
    extAdd = extRng.range(-50, 50), extG1 = extRng.range(-50, 50), extMul = extRng.range(-9, 9);
    extG2 = extRng.range(-50, 50);
    line("interface XA { int<64> xf(int<64> x); }");
    line("interface XB : XA { int<64> xg(); }");
    line("interface XC : XA { }");
    line("interface XD : XB, XC { }");
    line("class XOne : XB {");
    line("    int<64> xf(int<64> x) { return x + " + std::to_string(extAdd) + "; }");
    line("    int<64> xg() { return " + std::to_string(extG1) + "; }");
    line("}");
    line("class XTwo : XD {");
    line("    int<64> xf(int<64> x) { return x * " + std::to_string(extMul) + "; }");
    line("    int<64> xg() { return " + std::to_string(extG2) + "; }");
    line("}");
    line("int<64> xThrough(XB b, int<64> x) { return b.xf(x) + b.xg(); }");
    // Each level passes its arguments on re-ordered or fixed: GM<int<64>>
    // and GN are GC<int<64>>, GB<string, int<64>> and GA<int<64>>. Half the
    // programs never name GB or GC with arguments, so no instance of the
    // levels between is made before GA's.
    extN = extRng.range(-50, 50);
    extMiddle = extRng.chance(50);
    line("interface GA<V> { V ga(); string gt(V v); }");
    line("interface GB<K, V> : GA<V> { K gk(); }");
    line("interface GC<X> : GB<string, X> { X gc(X x); }");
    line("class GM<Q> : GC<Q> {");
    line("    Q q;");
    line("    GM(Q q) { this.q = q; }");
    line("    Q ga() { return q; }");
    line("    string gt(Q v) { return \"m\" + v; }");
    line("    string gk() { return \"gm\"; }");
    line("    Q gc(Q x) { return x; }");
    line("}");
    line("class GN : GC<int<64>> {");
    line("    int<64> ga() { return " + std::to_string(extN) + "; }");
    line("    string gt(int<64> v) { return \"n\" + v; }");
    line("    string gk() { return \"gn\"; }");
    line("    int<64> gc(int<64> x) { return x * 2; }");
    line("}");
    line(std::string("int<64> gThrough(GA<int<64>> a, ") + (extMiddle ? "GB<string, int<64>>" : "GA<int<64>>") +
         " b) { return a.ga() + b.ga(); }");
    line("");
}

Exec Gen::extendedStmt() {
    if (extRng.chance(50)) return genericChainStmt();
    const int64_t v = extRng.range(-1000, 1000);
    const bool two = extRng.chance(50), viaD = two && extRng.chance(50);
    const std::string b = fresh("xb"), V = std::to_string(v);
    line(std::string(viaD ? "XD " : "XB ") + b + " = new " + (two ? "XTwo" : "XOne") + "();");
    line("println(" + b + ".xf(" + V + "), \" \", xThrough(" + b + ", " + V + "));");
    const int64_t f = two ? v * extMul : v + extAdd, g = two ? extG2 : extG1;
    return [f, g](Ctx& c) { c.out += std::to_string(f) + " " + std::to_string(f + g) + "\n"; };
}

// An object held as GC, GB and GA (the two upper ones assigned from the
// lower), in a list of GA and passed as GA and GB; each call reaches it.
// Without the middle levels: held as GA only, added to the list and passed
// as it is made.
Exec Gen::genericChainStmt() {
    const int64_t v = extRng.range(-1000, 1000), x = extRng.range(-1000, 1000);
    const bool m = extRng.chance(50);
    const std::string c = fresh("gc"), b = fresh("gb"), a = fresh("ga"), l = fresh("gl");
    const std::string V = std::to_string(v), X = std::to_string(x);
    const std::string made = m ? "new GM<int<64>>(" + V + ")" : "new GN()";
    const int64_t ga = m ? v : extN, gc = m ? x : x * 2;
    if (!extMiddle) {
        line("GA<int<64>> " + a + " = " + made + ";");
        line("list<GA<int<64>>> " + l + " = new list<GA<int<64>>>();");
        line(l + ".Add(" + made + ");");
        line("println(" + a + ".ga(), \" \", " + a + ".gt(" + X + "), \" \", gThrough(" + l + "[0], " + made + "));");
        const std::string text = std::to_string(ga) + " " + (m ? "m" : "n") + std::to_string(x) + " " +
                                 std::to_string(2 * ga) + "\n";
        return [text](Ctx& ctx) { ctx.out += text; };
    }
    line("GC<int<64>> " + c + " = " + made + ";");
    line("GB<string, int<64>> " + b + " = " + c + ";");
    line("GA<int<64>> " + a + " = " + (extRng.chance(50) ? b : c) + ";");
    line("list<GA<int<64>>> " + l + " = new list<GA<int<64>>>();");
    line(l + ".Add(" + c + ");");
    line("println(" + a + ".ga(), \" \", " + a + ".gt(" + X + "), \" \", " + b + ".gk(), \" \", " + c + ".gc(" + X +
         "), \" \", gThrough(" + l + "[0], " + c + "));");
    const std::string text = std::to_string(ga) + " " + (m ? "m" : "n") + std::to_string(x) + " " +
                             (m ? "gm " : "gn ") + std::to_string(gc) + " " + std::to_string(2 * ga) + "\n";
    return [text](Ctx& ctx) { ctx.out += text; };
}

void Gen::emitMain() {
    mainFn = std::make_shared<Function>();
    line("void Main() {");
    ++indent;
    scopes.assign(1, {});
    slotCount = 0;
    inMain = true;
    prelude(mainFn->body);
    budget = static_cast<int>(rng.range(15, 30));
    while (budget > 0) mainFn->body.push_back(stmt(1));
    inMain = false;
    mainFn->slots = slotCount;
    mainFn->ret = Ex{"", [](Ctx&) { return Val{}; }};
    --indent;
    line("}");
    scopes.clear();
}

std::string Gen::program() {
    out = "// generated\nimport dlib;\n\n";
    const int n = static_cast<int>(rng.range(4, 7));
    for (int i = 0; i < n; ++i) intTypes.push_back(randomIntType());
    intTypes.push_back(kI64);
    emitClasses();
    emitGlobals();
    emitWholeGlobals();
    emitFieldCells();
    emitLoopCells();
    emitHomeCells();
    emitWideEnums();
    emitHelpers();
    emitPolicyHelpers();
    emitStructHomes();
    emitCallHelpers();
    emitKeptHelpers();
    emitShadeClasses();
    emitHandHelpers();
    const int fns = static_cast<int>(rng.range(2, 6));
    for (int i = 0; i < fns; ++i) emitFunction(i);
    emitCatchHelpers();
    emitPolicyGenerics();
    emitComptimeFunctions();
    if (rng.chance(60)) emitComptimeWordFunction();
    emitNestClass();
    emitEndsHelpers();
    emitCapHelpers();
    emitOverrideClasses();
    emitHeldGlobals();
    emitExtendedInterfaces();
    emitMain();
    return out;
}

void Gen::run(std::string& stdoutText, std::string& stderrText, int& status) {
    Ctx c;
    c.globals = globalInit;
    // The global list is the program's own: a fresh copy of its items.
    for (Val& g : c.globals)
        if (g.items) g.items = std::make_shared<std::vector<Val>>(*g.items);
    status = 0;
    try {
        callFunction(c, *mainFn, {});
    } catch (const Halt& h) {
        stderrText = h.err;
        status = h.status;
    }
    stdoutText = c.out;
}

// ---- 16-bit floats --------------------------------------------------------
//
// Locals of float<16> updated by arithmetic among themselves and with
// literals (which take the half's precision there, and stay doubles in a
// comparison), an accumulation that a half stops short of, casts in from
// doubles and integers, a capture and comparisons. Each operation rounds
// to half precision (halfOp). The statement uses literals alone, so the
// model computes its output as it writes it.

// A half: a variable, a literal cast, a double computation or an integer
// cast to float<16>.
Gen::HalfEx Gen::halfLeaf(const std::vector<std::string>& names, const std::vector<double>& values) {
    static const std::vector<std::string> lits = {"0.1", "0.3", "1.5", "2.0", "0.7", "1e-3", "2049.0", "100.25",
                                                  "0.333", "7.0", "6e-6", "65519.0"};
    static const std::vector<int64_t> ints = {2049, 4097, -3, 12345, 65519, 1};
    switch (halfRng.range(0, 4)) {
    case 0:
    case 1: {
        const size_t i = static_cast<size_t>(halfRng.range(0, static_cast<int64_t>(names.size()) - 1));
        return {names[i], values[i]};
    }
    case 2: {
        const std::string l = halfRng.pick(lits);
        return {"((float<16>) " + l + ")", toHalf(std::strtod(l.c_str(), nullptr))};
    }
    case 3: {
        const std::string a = halfRng.pick(lits), b = halfRng.pick(lits);
        const double v = std::strtod(a.c_str(), nullptr) * std::strtod(b.c_str(), nullptr);
        return {"((float<16>) (" + a + " * " + b + "))", toHalf(v)};
    }
    default: {
        const int64_t i = halfRng.pick(ints);
        return {"((float<16>) " + std::to_string(i) + ")", toHalf(static_cast<double>(i))};
    }
    }
}

// A half-typed expression; its right operands may be plain literals.
Gen::HalfEx Gen::halfExpr(const std::vector<std::string>& names, const std::vector<double>& values, int depth) {
    if (depth >= 2 || halfRng.chance(30)) return halfLeaf(names, values);
    static const std::vector<std::string> ops = {"+", "-", "*", "/"};
    static const std::vector<std::string> lits = {"0.1", "3.0", "0.3", "1.5", "1e-3", "2049.0", "0.5"};
    const char op = halfRng.pick(ops)[0];
    if (halfRng.chance(15)) {
        HalfEx e = halfExpr(names, values, depth + 1);
        return {"(-" + e.text + ")", -e.value};
    }
    HalfEx l = halfExpr(names, values, depth + 1);
    HalfEx r;
    if (halfRng.chance(30)) {
        const std::string lit = halfRng.pick(lits);
        r = {lit, toHalf(std::strtod(lit.c_str(), nullptr))};
    } else {
        r = halfExpr(names, values, depth + 1);
    }
    return {"(" + l.text + " " + op + " " + r.text + ")", halfOp(op, l.value, r.value)};
}

Exec Gen::halfStmt() {
    std::vector<std::string> names;
    std::vector<double> values;
    std::string printed;
    for (int i = 0; i < 3; ++i) {
        names.push_back(fresh("h"));
        const HalfEx init = i == 0 ? HalfEx{"0.1", toHalf(0.1)} : halfLeaf({names[0]}, {values[0]});
        line("float<16> " + names.back() + " = " + init.text + ";");
        values.push_back(init.value);
    }
    // An accumulation: a half's step soon rounds away.
    static const std::vector<std::string> steps = {"0.1", "1.0", "0.3", "1.5"};
    const std::string step = halfRng.pick(steps);
    const int64_t times = halfRng.pick(std::vector<int64_t>{100, 1000, 3000});
    const std::string k = fresh("k");
    line("for (int " + k + " = 0; " + k + " < " + std::to_string(times) + "; " + k + "++) " + names[2] + " += " + step +
         ";");
    for (int64_t i = 0; i < times; ++i) values[2] = halfOp('+', values[2], toHalf(std::strtod(step.c_str(), nullptr)));
    for (int n = 0; n < 3; ++n) {
        const size_t at = static_cast<size_t>(halfRng.range(0, 2));
        HalfEx e = halfExpr(names, values, 0);
        const bool compound = halfRng.chance(40);
        const char op = compound ? halfRng.pick(std::vector<std::string>{"+", "-", "*"})[0] : '=';
        const double v = compound ? halfOp(op, values[at], e.value) : e.value;
        if (!std::isfinite(v) || std::fabs(v) > 30000.0) continue; // no infinities, no NaNs
        line(names[at] + " " + (compound ? std::string(1, op) + "=" : "=") + " " + e.text + ";");
        values[at] = v;
    }
    // A capture, read at once.
    const std::string f = fresh("hf");
    line("var " + f + " = () => " + names[0] + " * " + names[1] + " + 0.1;");
    const double captured = halfOp('+', halfOp('*', values[0], values[1]), toHalf(0.1));
    line("println(" + names[0] + ", \" \", " + names[1] + ", \" \", " + names[2] + ", \" \", " + f + "(), \" \", " +
         names[0] + " < " + names[1] + ", \" \", " + names[1] + " == 0.1, \" \", (double) " + names[2] + " / 3.0);");
    std::string text;
    for (double v : values) text += doubleText(v) + " ";
    text += doubleText(captured) + " " + (values[0] < values[1] ? "true" : "false") + " " +
            (values[1] == 0.1 ? "true" : "false") + " " + doubleText(values[2] / 3.0) + "\n";
    return [text](Ctx& c) { c.out += text; };
}

// ---- lists, maps and objects handed on --------------------------------------
//
// A function makes a list, a map or an object and hands it on before it
// returns; the caller makes more lists and maps and then reads it. The
// sources: a shared instance made by its declaration, its list field, its
// map field, and plain local lists and maps. The ways: returned, stored in
// a global, in another object's field, in an element of a list, put in a
// list and a map, captured by a lambda, captured by a task, sent on a
// channel and passed to an async call (the tasks read after the function
// returned). A value freed with its function reads the lists and maps made
// since, filled with -1.

const int kHandSources = 5, kHandWays = 9;

// Per source: its type, the check that reads it and the async function
// that reads it later, its fill (of n values from v), the expression
// handed on, and the global and HandHolder field of its type.
struct HandSource {
    const char* type;
    const char* check;
    const char* reader;
    const char* fill;
    const char* value;
    const char* global;
    const char* field;
};

const HandSource kHandSource[kHandSources] = {
    {"list<int>", "handCheckL", "handReadL",
     "shared HandBox b; for (int i = 0; i < n; i++) { b.items.Add(v + i); }", "b.items", "handGL", "items"},
    {"map<int, int>", "handCheckM", "handReadM",
     "shared HandBox b; for (int i = 0; i < n; i++) { b.index.Put(i, v + i); }", "b.index", "handGM", "index"},
    {"HandBox", "handCheckB", "handReadB",
     "shared HandBox b; for (int i = 0; i < n; i++) { b.items.Add(v + i); b.index.Put(i, v + i); }", "b", "handGB",
     "box"},
    {"list<int>", "handCheckL", "handReadL", "list<int> xs; for (int i = 0; i < n; i++) { xs.Add(v + i); }", "xs",
     "handGL", "items"},
    {"map<int, int>", "handCheckM", "handReadM", "map<int, int> m; for (int i = 0; i < n; i++) { m.Put(i, v + i); }",
     "m", "handGM", "index"},
};

// What the check of a source filled with n values from v gives.
int64_t handCheck(int source, int64_t n, int64_t v) {
    const int64_t one = n * 100000 + n * v + n * (n - 1) / 2;
    return source == 2 ? 2 * one : one;
}

std::string handName(int source, int way) { return "hand" + std::to_string(source) + "w" + std::to_string(way); }

void Gen::emitHandHelpers() {
    line("derive(Sendable)");
    line("class HandBox { list<int> items; map<int, int> index; }");
    line("class HandHolder { list<int> items; map<int, int> index; HandBox box; }");
    line("list<list<int>> handKept;");
    line("list<map<int, int>> handKeptMaps;");
    line("list<int> handGL;");
    line("map<int, int> handGM;");
    line("HandBox handGB;");
    line("void handChurn() {");
    line("    for (int i = 0; i < 40; i++) {");
    line("        list<int> xs;");
    line("        for (int j = 0; j < 9; j++) { xs.Add(-1); }");
    line("        map<int, int> m;");
    line("        m.Put(0, -1);");
    line("        handKept.Add(xs);");
    line("        handKeptMaps.Add(m);");
    line("    }");
    line("}");
    line("int handCheckL(list<int> xs) {");
    line("    int s = xs.Length * 100000;");
    line("    for (int i = 0; i < xs.Length; i++) { s += xs[i]; }");
    line("    return s;");
    line("}");
    line("int handCheckM(map<int, int> m) {");
    line("    int s = m.Length * 100000;");
    line("    for (int i = 0; i < m.Length; i++) { s += m.Get(i); }");
    line("    return s;");
    line("}");
    line("int handCheckB(HandBox b) { return handCheckL(b.items) + handCheckM(b.index); }");
    line("async int handReadL(list<int> x, channel<int> go) { go.Receive(); return handCheckL(x); }");
    line("async int handReadM(map<int, int> x, channel<int> go) { go.Receive(); return handCheckM(x); }");
    line("async int handReadB(HandBox x, channel<int> go) { go.Receive(); return handCheckB(x); }");
    handFns.clear();
    const int count = static_cast<int>(handRng.range(3, 8));
    for (int k = 0; k < count; ++k) {
        const int source = static_cast<int>(handRng.range(0, kHandSources - 1));
        const int way = static_cast<int>(handRng.range(0, kHandWays - 1));
        if (std::find(handFns.begin(), handFns.end(), std::make_pair(source, way)) != handFns.end()) continue;
        handFns.emplace_back(source, way);
        const HandSource& h = kHandSource[source];
        const std::string T = h.type, E = h.value, name = handName(source, way);
        // A copy to a local declared first: a map takes no initialiser.
        const std::string copy = T + " c; c = " + E + ";";
        switch (way) {
        case 0: line(T + " " + name + "(int n, int v) { " + h.fill + " return " + E + "; }"); break;
        case 1: line("void " + name + "(int n, int v) { " + h.fill + " " + h.global + " = " + E + "; }"); break;
        case 2:
            line("void " + name + "(HandHolder o, int n, int v) { " + h.fill + " o." + h.field + " = " + E + "; }");
            break;
        case 3: line("void " + name + "(list<" + T + "> row, int n, int v) { " + h.fill + " row[0] = " + E + "; }"); break;
        case 4:
            line("void " + name + "(list<" + T + "> into, map<int, " + T + "> by, int n, int v) { " + h.fill + " into.Add(" +
                 E + "); by.Put(7, " + E + "); }");
            break;
        case 5:
            line("func<int> " + name + "(int n, int v) { " + h.fill + " " + copy + " return () => " + h.check + "(c); }");
            break;
        case 6:
            line("task<int> " + name + "(channel<int> go, int n, int v) { " + h.fill + " " + copy +
                 " return spawn { go.Receive(); return " + h.check + "(c); }; }");
            break;
        case 7: line("void " + name + "(channel<" + T + "> ch, int n, int v) { " + h.fill + " ch.Send(" + E + "); }"); break;
        default:
            line("task<int> " + name + "(channel<int> go, int n, int v) { " + h.fill + " return " + h.reader + "(" + E +
                 ", go); }");
            break;
        }
    }
    line("");
}

// One handed-on value: made, handed on, read after more lists and maps
// were made.
Exec Gen::handStmt() {
    if (handFns.empty()) return printStmt();
    const auto [source, way] = handFns[static_cast<size_t>(handRng.range(0, static_cast<int64_t>(handFns.size()) - 1))];
    const HandSource& h = kHandSource[source];
    const int64_t n = handRng.range(1, 12), v = handRng.range(0, 999);
    const std::string T = h.type, name = handName(source, way), args = std::to_string(n) + ", " + std::to_string(v);
    const std::string x = fresh("hx"), o = fresh("ho"), go = fresh("hg");
    std::string read;
    switch (way) {
    case 0:
        line(T + " " + x + ";");
        line(x + " = " + name + "(" + args + ");");
        read = std::string(h.check) + "(" + x + ")";
        break;
    case 1:
        line(name + "(" + args + ");");
        read = std::string(h.check) + "(" + h.global + ")";
        break;
    case 2:
        line("HandHolder " + o + " = new HandHolder();");
        line(name + "(" + o + ", " + args + ");");
        read = std::string(h.check) + "(" + o + "." + h.field + ")";
        break;
    case 3:
        line("list<" + T + "> " + o + ";");
        line(T + " " + x + ";");
        line(o + ".Add(" + x + ");");
        line(name + "(" + o + ", " + args + ");");
        read = std::string(h.check) + "(" + o + "[0])";
        break;
    case 4:
        line("list<" + T + "> " + o + ";");
        line("map<int, " + T + "> " + x + ";");
        line(name + "(" + o + ", " + x + ", " + args + ");");
        read = std::string(h.check) + "(" + o + "[0]) + " + h.check + "(" + x + ".Get(7))";
        break;
    case 5:
        line("var " + x + " = " + name + "(" + args + ");");
        read = x + "()";
        break;
    case 7:
        line("channel<" + T + "> " + o + " = new channel<" + T + ">(1);");
        line(name + "(" + o + ", " + args + ");");
        read = std::string(h.check) + "(" + o + ".Receive())";
        break;
    default: // 6 and 8: a task waiting for the word
        line("channel<int> " + go + " = new channel<int>(1);");
        line("task<int> " + x + " = " + name + "(" + go + ", " + args + ");");
        read = x + ".Wait()";
        break;
    }
    line("handChurn();");
    if (way == 6 || way == 8) line(go + ".Send(1);");
    line("println(\"hand \", " + read + ");");
    const int64_t check = handCheck(source, n, v) * (way == 4 ? 2 : 1);
    return [check](Ctx& c) { c.out += "hand " + std::to_string(check) + "\n"; };
}

} // namespace
} // namespace difftest

int main(int argc, char** argv) {
    uint64_t seed = 0;
    if (!difftest::seedArgument("zelk_difftest_gen", argc, argv, seed)) return 2;
    difftest::Gen g(seed);
    const std::string prog = g.program();
    if (argc == 2) {
        std::fputs(prog.c_str(), stdout);
        return 0;
    }
    std::string out, err;
    int status = 0;
    g.run(out, err, status);
    if (!difftest::writeFile(std::string(argv[2]) + "/dlib.zelk", difftest::Gen::moduleText())) return 1;
    return difftest::writeProgram("zelk_difftest_gen", argv[2], prog, out, err, status) ? 0 : 1;
}
