// The parser's rules, checked on the node table itself.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/node_table.hpp"
#include "core/parser.hpp"

using namespace vantrove;

namespace {

ParsedDocument parse(std::string_view text) { return parse_document(text.data(), text.size()); }

}  // namespace

TEST(Parser, EmptyInputHasOnlyReservedRecords) {
    ParsedDocument doc = parse("");
    EXPECT_EQ(doc.node_count, 2u);
    EXPECT_EQ(doc.root, 0u);
    EXPECT_TRUE(doc.arena.empty());
    EXPECT_EQ(string_value(doc, 1), "");
}
