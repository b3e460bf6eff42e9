// The one exception type of the front end: a position and the finished
// message text, place prefix included. Thrown by value, caught by reference.
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

class CompileError {
public:
    CompileError(int32_t line, int32_t column, std::string message)
        : line(line), column(column), message(std::move(message)) {}

    int32_t line;   // from 1; 0 when the error has no line
    int32_t column; // bytes from 1; 0 when the error has no column
    std::string message;
};

} // namespace zelk
