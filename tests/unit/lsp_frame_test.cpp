/*
 * Feeds FrameReader from strings in memory and checks the statuses, bodies and notes that come
 * out, including when the input arrives in awkward pieces. piecewise turns a string into the
 * reader's source, readAll drains the reader into a list of steps, and each reader test compares
 * that list. Header parsing is also checked alone, by a table of headers given to frameLength.
 * frameText is tested by itself and also builds well-formed frames for the reader tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lsp/frame.h"
#include "case_names.h"

namespace zelk {
namespace {

// A byte source that hands out its input in the given piece sizes (the
// last size repeats), as a pipe delivers a large write.
FrameReader piecewise(std::string input, std::vector<size_t> pieces) {
    // The returned reader outlives this call, so the text, the position and the call count sit
    // behind shared pointers captured by value. Copies of the lambda would go on from the same
    // position.
    auto state = std::make_shared<std::pair<std::string, size_t>>(std::move(input), 0);
    auto sizes = std::make_shared<std::vector<size_t>>(std::move(pieces));
    auto call = std::make_shared<size_t>(0);
    return FrameReader([state, sizes, call](char* buf, size_t cap) -> ssize_t {
        auto& [text, pos] = *state;
        if (pos >= text.size()) return 0;
        // With sizes {5, 1, 7000, 3}, calls 0 to 3 ask for 5, 1, 7000 and 3 bytes, and later calls
        // for 3. The list must not be empty, since size() - 1 would wrap around, and a size of 0
        // would look like the end of input.
        size_t want = (*sizes)[std::min(*call, sizes->size() - 1)];
        ++*call;
        // When cap cuts a piece short, its remainder is not carried over: the next call moves on
        // to the next size.
        size_t n = std::min({want, cap, text.size() - pos});
        std::memcpy(buf, text.data() + pos, n);
        pos += n;
        return static_cast<ssize_t>(n);
    });
}

struct Step {
    FrameStatus status;
    std::string text; // the body for Body, the note otherwise
};

std::vector<Step> readAll(FrameReader reader) {
    std::vector<Step> steps;
    for (;;) {
        std::string body, note;
        FrameStatus st = reader.next(body, note);
        steps.push_back({st, st == FrameStatus::Body ? body : note});
        // Body and Skipped let the reading go on; End and Stop finish it. The bound returns after
        // 11 steps, so a reader that never finishes fails a size check instead of hanging the
        // test.
        if (st == FrameStatus::End || st == FrameStatus::Stop || steps.size() > 10) return steps;
    }
}

// ---- Lengths --------------------------------------------------------------

struct LengthCase {
    std::string header;
    bool found;
    bool negative;
    bool tooLarge;
    uint64_t value;
};

class FrameLengthTable : public ::testing::TestWithParam<LengthCase> {};

TEST_P(FrameLengthTable, ReadsTheAnnouncedLength) {
    const LengthCase& c = GetParam();
    FrameLength len = frameLength(c.header);
    EXPECT_EQ(len.found, c.found) << c.header;
    EXPECT_EQ(len.negative, c.negative) << c.header;
    EXPECT_EQ(len.tooLarge, c.tooLarge) << c.header;
    // A negative or too large length has no usable value, so the 0 in those rows is not compared.
    if (!c.negative && !c.tooLarge) {
        EXPECT_EQ(len.value, c.value) << c.header;
    }
}

// The limit itself, 67108864, passes and one more is too large. Leading zeros do not count towards
// size, "-0" is not negative, and missing digits give a found length of 0. The name must start its
// line and touch the colon.
INSTANTIATE_TEST_SUITE_P(Table, FrameLengthTable, ::testing::Values(
    LengthCase{"Content-Length: 12\r\n\r\n", true, false, false, 12},
    LengthCase{"content-LENGTH:7\r\n\r\n", true, false, false, 7},
    LengthCase{"Content-Type: x\r\nContent-Length:   42abc\r\n\r\n", true, false, false, 42},
    LengthCase{"Content-Length: \r\n\r\n", true, false, false, 0},
    LengthCase{"Content-Length: -5\r\n\r\n", true, true, false, 0},
    LengthCase{"Content-Length: -0\r\n\r\n", true, false, false, 0},
    LengthCase{"Content-Length: 67108864\r\n\r\n", true, false, false, 67108864},
    LengthCase{"Content-Length: 67108865\r\n\r\n", true, false, true, 0},
    LengthCase{"Content-Length: 99999999999999999999\r\n\r\n", true, false, true, 0},
    LengthCase{"Content-Length: 000000000000000000000000003\r\n\r\n", true, false, false, 3},
    LengthCase{"X-Content-Length: 3\r\n\r\n", false, false, false, 0},
    LengthCase{"Content-Length : 3\r\n\r\n", false, false, false, 0},
    LengthCase{"Content-Type: text\r\n\r\n", false, false, false, 0}),
    [](const auto& info) { return caseName({info.param.header}); });

// ---- Whole frames -----------------------------------------------------------

TEST(FrameReader, BodySplitIntoPiecesArrivesWhole) {
    std::string body(300000, 'x');
    // The second frame follows directly, so bytes read past the first body must be kept for it.
    std::string input = frameText(body) + frameText("{}");
    std::vector<Step> steps = readAll(piecewise(input, {5, 1, 7000, 3}));
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].status, FrameStatus::Body);
    EXPECT_EQ(steps[0].text, body);
    EXPECT_EQ(steps[1].status, FrameStatus::Body);
    EXPECT_EQ(steps[1].text, "{}");
    EXPECT_EQ(steps[2].status, FrameStatus::End);
}

TEST(FrameReader, LengthBeyond64BitsIsRefusedAndTheNextFrameServed) {
    std::vector<Step> steps =
        readAll(piecewise("Content-Length: 99999999999999999999\r\n\r\n" + frameText("{\"a\":1}"), {4096}));
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].status, FrameStatus::Skipped);
    EXPECT_EQ(steps[0].text, "mensagem grande demais (99999999999999999999 bytes)");
    EXPECT_EQ(steps[1].status, FrameStatus::Body);
    EXPECT_EQ(steps[1].text, "{\"a\":1}");
    EXPECT_EQ(steps[2].status, FrameStatus::End);
}

TEST(FrameReader, LengthOverTheLimitIsDroppedAndTheNextFrameServed) {
    const uint64_t n = kFrameMaxBody + 1;
    // Here the oversized body is really present, and all n spaces must be consumed before "[1]"
    // can be found.
    std::string input = "Content-Length: " + std::to_string(n) + "\r\n\r\n" + std::string(n, ' ') + frameText("[1]");
    std::vector<Step> steps = readAll(piecewise(std::move(input), {1 << 20}));
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].status, FrameStatus::Skipped);
    EXPECT_EQ(steps[0].text, "mensagem grande demais (67108865 bytes)");
    EXPECT_EQ(steps[1].text, "[1]");
    EXPECT_EQ(steps[2].status, FrameStatus::End);
}

TEST(FrameReader, MissingLengthStops) {
    // Without a length the start of the next frame is unknown, so the reader stops and "{}" is
    // never served.
    std::vector<Step> steps = readAll(piecewise("Content-Type: x\r\n\r\n{}", {100}));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].status, FrameStatus::Stop);
    EXPECT_EQ(steps[0].text, "cabeçalho sem Content-Length");
}

TEST(FrameReader, NegativeLengthStops) {
    std::vector<Step> steps = readAll(piecewise("Content-Length: -3\r\n\r\n{}", {100}));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].status, FrameStatus::Stop);
}

TEST(FrameReader, BodyCutShortStops) {
    std::vector<Step> steps = readAll(piecewise("Content-Length: 10\r\n\r\n{}", {100}));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].status, FrameStatus::Stop);
    EXPECT_EQ(steps[0].text, "a entrada terminou no meio da mensagem (2 de 10 bytes)");
}

TEST(FrameReader, EndInsideTheHeaderStops) {
    // The input ends before the blank line, so the digit read so far does not count as a complete
    // length.
    std::vector<Step> steps = readAll(piecewise("Content-Length: 1", {100}));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].status, FrameStatus::Stop);
}

TEST(FrameReader, OverlongHeaderStops) {
    std::vector<Step> steps = readAll(piecewise(std::string(kFrameMaxHeader + 10, 'h'), {999}));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].status, FrameStatus::Stop);
    EXPECT_EQ(steps[0].text, "cabeçalho inválido");
}

TEST(FrameReader, NoDigitsGivesAnEmptyBody) {
    std::vector<Step> steps = readAll(piecewise("Content-Length: x\r\n\r\n", {100}));
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].status, FrameStatus::Body);
    EXPECT_EQ(steps[0].text, "");
    EXPECT_EQ(steps[1].status, FrameStatus::End);
}

TEST(FrameReader, EmptyInputEnds) {
    std::vector<Step> steps = readAll(piecewise("", {1}));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].status, FrameStatus::End);
}

TEST(FrameText, HasOnlyTheLengthHeader) {
    EXPECT_EQ(frameText("{}"), "Content-Length: 2\r\n\r\n{}");
    // The length counts bytes, not characters: "é" takes two in UTF-8.
    EXPECT_EQ(frameText("é"), "Content-Length: 2\r\n\r\né");
}

} // namespace
} // namespace zelk
