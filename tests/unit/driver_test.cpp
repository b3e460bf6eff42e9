// The driver's guard around every mode: an allocation that fails anywhere
// below it ends the run with one line and status 1.
#include <gtest/gtest.h>

#include <new>

#include "driver/driver.h"
#include "support/message_loader.h"

namespace zelk {
namespace {

TEST(GuardMemory, AllocationFailureIsOneLine) {
    messages().setLocale("en");
    testing::internal::CaptureStderr();
    int status = guardMemory("big.zelk", [] {
        throw std::bad_alloc();
        return 0;
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "dedez: out of memory compiling 'big.zelk' (the program is too large for this machine)\n");
    EXPECT_EQ(guardMemory("a.zelk", [] { return 3; }), 3);
}

} // namespace
} // namespace zelk
