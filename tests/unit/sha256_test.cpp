// SHA-256 of byte strings against the standard test vectors.
#include <gtest/gtest.h>

#include "pkg/sha256.h"

namespace zelk {
namespace {

TEST(Sha256, KnownVectors) {
    // The third input has 56 bytes, so the padding byte and the 8-byte length no longer fit its
    // 64-byte block and a second block is needed. The million bytes run through many blocks.
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [bytes, hex] : cases) EXPECT_EQ(sha256Hex(bytes), hex) << bytes.size() << " bytes";
}

TEST(Sha256, HashesEveryByteIncludingNul) {
    // The explicit length keeps the NUL and what follows; from the bare literal the string would
    // end after "a".
    const std::string withNul("a\0b", 3);
    EXPECT_NE(sha256Hex(withNul), sha256Hex("a"));
    EXPECT_NE(sha256Hex(withNul), sha256Hex(std::string("a\0c", 3)));
    EXPECT_EQ(sha256Hex(withNul).size(), 64u);
}

} // namespace
} // namespace zelk
