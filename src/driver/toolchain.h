// Toolchain discovery and native linking: the gcc driver, the runtime
// library's sources and its compiled object, and the link line that joins
// generated code, the runtime and the program's native libraries into an
// executable. Shared by the single-file pipeline, the project builder and
// the debug adapter.
#pragma once

#include <string>
#include <vector>

namespace zelk {

// The path as gcc's argument vector must hold it: one that begins with '-'
// gets "./" in front, so that gcc never reads a file name as an option.
std::string gccOperand(const std::string& path);

// `--gcc` when it names a regular file, else "gcc" from PATH.
std::string findGcc(const std::string& gccOption);

// The directories searched for the runtime's sources, in order.
std::vector<std::string> runtimeRoots();
// Path of the runtime's main C source, "" when none is found.
std::string findRuntime();
// The one-line complaint when findRuntime finds nothing: where it looked,
// and that ZELK_HOME names the place.
std::string runtimeNotFound();

// The compiled runtime object beside `runtimeSource` ("main.c" gives
// "main.o"), rebuilt when missing or older than gcc or any source under the
// runtime's directory; when that directory is not writable, built once into
// the per-user cache ($XDG_CACHE_HOME/dedez, else ~/.cache/dedez) under a
// digest of the runtime's files. "" when there is no source or the build
// fails; the failure is reported on standard error unless `quiet`.
std::string ensureRuntimeObj(const std::string& gcc, const std::string& runtimeSource,
                             bool quiet = false);

// LLVM 19's wasm-ld: the one in `llvm-config-19 --bindir`, else wasm-ld-19
// on PATH, else a plain wasm-ld on PATH whose --version says 19; "" when
// none is found.
std::string findWasmLd();

// The wasm-ld argument vector that links one object into a module with no
// entry point: runtime functions stay imports, `main` is exported; a wasm64
// object makes a 64-bit module.
std::vector<std::string> wasmLinkCommand(const std::string& wasmLd, const std::string& object,
                                         const std::string& module, bool wasm64);

// "-L" entries from ZELK_LIBDIR (split at ':') and, for "vulkan-1", from
// $VULKAN_SDK/lib when the library is there.
std::vector<std::string> nativeLibDirFlags(const std::vector<std::string>& nativeLibs);

// One link of generated assembly or object files into an executable.
struct LinkJob {
    std::vector<std::string> objects;    // in link order
    std::string executable;
    std::string gcc;
    std::string runtimeSource;           // findRuntime(); "" refuses the link
    std::vector<std::string> nativeLibs; // in first-seen order
    bool quiet = false;                  // no warning about the runtime object
    std::string* output = nullptr;       // when set, gcc's output lands here
};

// The gcc argument vector of `job`, with `runtimePart` (the runtime object
// or source, "" for none) after the objects.
std::vector<std::string> linkCommand(const LinkJob& job, const std::string& runtimePart);

// Brings the runtime object up to date and links into a file of the link's
// own, renamed over the executable when gcc succeeds. Returns gcc's status
// (0 on success); a non-zero status also fills `error`. Refuses, with status
// 1 and without starting gcc, an empty object list, invalid library names
// and a missing runtime.
int linkObjects(const LinkJob& job, std::string& error);

} // namespace zelk
