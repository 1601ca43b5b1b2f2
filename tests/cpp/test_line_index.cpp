// Line numbers of offsets: every kind of line end, and offsets on them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/line_index.hpp"

using namespace vantrove;

// Each entry is the offset just past a line end, and CR LF counts once. In "a\r\nb\rc\n\n" the
// ends lie at 1-2, 4, 6 and 7, giving 3, 5, 7, 8.
TEST(LineIndex, CountsLfCrLfAndLoneCr) {
    EXPECT_EQ(find_line_ends(""), std::vector<std::uint32_t>{});
    EXPECT_EQ(find_line_ends("abc"), std::vector<std::uint32_t>{});
    EXPECT_EQ(find_line_ends("a\nb"), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(find_line_ends("a\r\nb\rc\n\n"), (std::vector<std::uint32_t>{3, 5, 7, 8}));
    EXPECT_EQ(find_line_ends("\r\r\n\r"), (std::vector<std::uint32_t>{1, 3, 4}));
    EXPECT_EQ(find_line_ends("a\r"), (std::vector<std::uint32_t>{2}));
}

TEST(LineIndex, GivesTheLineOfEachOffset) {
    const std::string text = "<a>\r\n <b/>\r<c/>\n\n<d/>";
    const std::vector<std::uint32_t> ends = find_line_ends(text);
    const auto line = [&](char name) { return line_of(ends, text.find(name)); };
    EXPECT_EQ(line('a'), 1u);
    EXPECT_EQ(line('b'), 2u);
    EXPECT_EQ(line('c'), 3u);
    EXPECT_EQ(line('d'), 5u);
    // A line end belongs to the line it ends.
    EXPECT_EQ(line_of(ends, text.find('\r')), 1u);
    EXPECT_EQ(line_of(ends, text.find('\n')), 1u);
    // The offset one past the last character is valid too.
    EXPECT_EQ(line_of(ends, text.size()), 5u);
}
