// The generator's own model of the language: run-time values, the integer
// rules of every width and overflow policy, and printing. The generator
// evaluates each program it writes with these, so the expected output comes
// from the language's rules and not from one of the back ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace difftest {

using i128 = __int128;

enum class Policy { None, Wrap, Checked, Saturate };

struct IntType {
    int bits = 64;
    bool isUnsigned = false;
    Policy policy = Policy::None;

    std::string spell() const;
    // The range the policy keeps a value in.
    i128 lo() const { return isUnsigned ? 0 : -(i128{1} << (bits - 1)); }
    i128 hi() const { return (i128{1} << (isUnsigned ? bits : bits - 1)) - 1; }
    bool operator==(const IntType& o) const {
        return bits == o.bits && isUnsigned == o.isUnsigned && policy == o.policy;
    }
};

// A run-time value. Integers hold their mathematical value, already brought
// into their type (a signed value fits 64 bits, an unsigned one is below
// 2^64); the other members serve the other kinds. A structure of an integer
// x and a double y is the pair i, d, copied with the value.
struct Obj;
struct Val {
    i128 i = 0;
    double d = 0;
    float f = 0;
    bool b = false;
    std::string s;
    std::shared_ptr<Obj> o;
    std::shared_ptr<std::vector<Val>> items; // a list
};

// An object of the generated class hierarchy.
struct Obj {
    int cls = 0;
    i128 v = 0, w = 0;
    std::string tag;
};

// The program stopped: what it wrote to standard error and its status.
struct Halt {
    std::string err;
    int status = 1;
};
// A `throw` of a string.
struct Thrown {
    std::string text;
};
struct BreakLoop {};
struct ContinueLoop {};

struct Frame {
    std::vector<Val> slots;
};

struct Ctx {
    std::string out;
    std::vector<Val> globals;
    Frame* frame = nullptr;
};

// Brings a mathematical result into type t: without a policy it wraps at 64
// bits, wrap wraps at the type's width, saturate clamps and checked stops the
// program with the runtime's message.
i128 normalize(const IntType& t, i128 m);

// A cast into type t: without a policy it keeps the type's bits, extended by
// its signedness; with one it applies the policy.
i128 castInt(const IntType& t, i128 m);

// The operators on values of one integer type, each followed by the type's
// policy.
i128 intAdd(const IntType& t, i128 a, i128 b);
i128 intSub(const IntType& t, i128 a, i128 b);
i128 intMul(const IntType& t, i128 a, i128 b);
i128 intDiv(const IntType& t, i128 a, i128 b);
i128 intRem(const IntType& t, i128 a, i128 b);
i128 intShl(const IntType& t, i128 a, int n);
i128 intShr(const IntType& t, i128 a, int n);
i128 intBitAnd(const IntType& t, i128 a, i128 b);
i128 intBitOr(const IntType& t, i128 a, i128 b);
i128 intBitXor(const IntType& t, i128 a, i128 b);
i128 intNeg(const IntType& t, i128 a);
i128 intNot(const IntType& t, i128 a);

double intToDouble(i128 v);
std::string intText(i128 v);
std::string doubleText(double d);

// A double as a 16-bit float holds it: rounded to nearest, ties to even.
double toHalf(double v);
// The half `a op b` (+ - * /) of two halves; NaN for a division by zero.
double halfOp(char op, double a, double b);

// Writes a generated file; false when it cannot.
bool writeFile(const std::string& path, const std::string& text);

// The files of a generated program in `dir`: prog.zelk and the expected
// want.out, want.err and want.status; false (after saying so) when one
// cannot be written.
bool writeProgram(const std::string& tool, const std::string& dir, const std::string& prog, const std::string& out,
                  const std::string& err, int status);

// The SEED of a generator's command line `tool SEED [DIR]`; false (after
// saying so) for any other command line.
bool seedArgument(const std::string& tool, int argc, char** argv, uint64_t& seed);

} // namespace difftest
