// Peephole passes over the finished text of the x64 generator.
#pragma once

#include <string>

namespace zelk {

// Removes redundant moves and stack round trips.
std::string optimizeAsm(const std::string& text);
// Turns "setCC %al; movzbl %al, %eax; testq %rax, %rax; je/jne L" into one
// conditional jump.
std::string foldSetccJump(const std::string& text);

} // namespace zelk
