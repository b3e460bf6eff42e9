// The stack check at the entry of every generated function: task stacks
// have no guard page between them, so a function makes sure, before it
// pushes anything, that all it takes below its entry fits above the limit
// of the stack it runs on. The limit is the thread control block's word at
// %fs:0x70, which a thread holds while it runs a task stack and keeps at 0
// on its own stack (the runtime's stacks.c); the LLVM back end's
// split-stack prologues read the same word and call the same __morestack.
#include "codegen/codegen.h"

#include <algorithm>
#include <string_view>

#include "codegen/asm_text.h"

namespace zelk {

namespace {

using asm_text::lineAt;
using asm_text::startsWith;

// Bytes a body's own code may take below the frame besides its pushes and
// argument areas: an out-of-line stub's register save (64 bytes at most), a
// call's home area and return address.
constexpr int64_t kStubBytes = 112;

// A function that takes at most this much compares the stack pointer
// itself with the limit, as LLVM's split-stack prologue does: the slack
// below the limit is far larger.
constexpr int64_t kSmallNeed = 256;

// The deepest the body's pushes and argument areas go below its frame,
// read from its text: every "subq $n, %rsp" and "addq $n, %rsp", every
// push and pop (the emitters change %rsp no other way but the jump of a
// throw, which restores a depth the text had).
int64_t deepestBelowFrame(std::string_view body) {
    int64_t depth = 0, deepest = 0;
    for (size_t pos = 0; pos < body.size();) {
        const std::string_view line = lineAt(body, pos, pos);
        if (startsWith(line, "pushq ")) {
            depth += 8;
        } else if (startsWith(line, "popq ")) {
            depth -= 8;
        } else if ((startsWith(line, "subq $") || startsWith(line, "addq $")) && line.ends_with(", %rsp")) {
            int64_t n = 0;
            for (size_t i = 6; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) n = n * 10 + (line[i] - '0');
            depth += line[0] == 's' ? n : -n;
        }
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

} // namespace

// All the function takes below its entry: the saved %rbp, the frame, the
// saved registers and the deepest its body goes below them.
int64_t Codegen::stackNeed(int frame, size_t savedRegs, std::string_view body) {
    return 8 + frame + 8 * static_cast<int64_t>(savedRegs) + deepestBelowFrame(body) + kStubBytes;
}

// A frame that does not fit calls __morestack with its need in %r10 and
// the bytes of its arguments above the return address in %r11, which
// makes room, moves the function to a stack with room (copying those
// bytes) or reports the overflow, and goes on past the "ret" after the
// call, into the jump back; %r10 and %r11 carry no argument at entry.
void Codegen::emitStackCheck(int64_t need, int64_t argBytes) {
    const std::string more = newLabel("stack_more");
    const std::string fits = newLabel("stack_fits");
    if (need <= kSmallNeed) {
        emit("cmpq %fs:0x70, %rsp");
    } else {
        emit("leaq -" + std::to_string(need) + "(%rsp), %r11");
        emit("cmpq %fs:0x70, %r11");
    }
    emit("jbe " + more);
    emit(fits + ":");
    emit(pollStubs, more + ":");
    emit(pollStubs, "movq $" + std::to_string(need) + ", %r10");
    emit(pollStubs, "movq $" + std::to_string(argBytes) + ", %r11");
    emit(pollStubs, "call __morestack");
    emit(pollStubs, "ret");
    emit(pollStubs, "jmp " + fits);
}

} // namespace zelk
