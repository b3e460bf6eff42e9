// The two calling conventions the x64 generator meets: Win64 for generated
// code and the runtime, the host's C convention (System V here) for functions
// of native libraries. They differ only in this record.
#pragma once

#include <string>

namespace zelk {

struct CallAbi {
    const char* intRegs[6];
    const char* floatRegs[8];
    int intRegCount;
    int floatRegCount;
    bool positional;   // a position uses either its integer or its float register
    int shadowBytes;   // home area the caller reserves
    bool setsVectorCount; // %al holds the number of vector registers used
    // The runtime's entry through which calls of this convention go (the
    // function in %r11, its stack words in %r10), or null for direct calls.
    const char* callEntry;
};

inline constexpr CallAbi kWin64Abi{{"%rcx", "%rdx", "%r8", "%r9", nullptr, nullptr},
                                   {"%xmm0", "%xmm1", "%xmm2", "%xmm3", nullptr, nullptr, nullptr, nullptr},
                                   4, 4, true, 32, false, nullptr};

inline constexpr CallAbi kSysVAbi{{"%rdi", "%rsi", "%rdx", "%rcx", "%r8", "%r9"},
                                  {"%xmm0", "%xmm1", "%xmm2", "%xmm3", "%xmm4", "%xmm5", "%xmm6", "%xmm7"},
                                  6, 8, false, 0, true, "zelk_c_call"};

// The convention of functions that native libraries export on this host.
inline const CallAbi& hostAbi() { return kSysVAbi; }

// The symbol generated code calls for a runtime or C-library name: the C
// library's functions are reached through the runtime's Win64 entries.
inline std::string runtimeSymbol(const std::string& name) {
    static const char* const mapped[] = {"malloc", "calloc", "realloc", "free", "fmin", "fmax"};
    for (const char* m : mapped)
        if (name == m) return std::string("zelk_w64_") + m;
    return name;
}

// The thread's runtime record, which the thread-local zelk_thread_self
// points at (null until the thread's first runtime call that needs it):
// where its root stack lies, as byte offsets. The runtime checks the same
// numbers against its ZelkThread (runtime.h).
inline constexpr int kThreadRoots = 32;     // void** roots
inline constexpr int kThreadRootCount = 40; // size_t rootCount, entries in use
inline constexpr int kThreadRootCap = 48;   // size_t rootCap

} // namespace zelk
