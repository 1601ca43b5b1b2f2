// XPath compiler: any text compiles (or is refused for nesting), every
// predicate holds a tree, and the trees stay within the nesting limit.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "table_invariants.hpp"
#include "xpath/expr.hpp"
#include "xpath/location_path.hpp"

namespace {

using vantrove::xpath::XPathPredExpr;

// Height of a tree, walked with an explicit stack so that the check itself
// cannot overflow on a tree the limit failed to stop.
std::size_t tree_height(const XPathPredExpr& root) {
    struct Item {
        const XPathPredExpr* expr;
        std::size_t level;
    };
    std::vector<Item> pending{{&root, 1}};
    std::size_t height = 0;
    while (!pending.empty()) {
        const Item item = pending.back();
        pending.pop_back();
        if (item.level > height) height = item.level;
        for (const auto& operand : item.expr->operands) {
            VANTROVE_CHECK(operand != nullptr, item.level);
            pending.push_back({operand.get(), item.level + 1});
        }
    }
    return height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const vantrove::xpath::XPathLocationPath path = vantrove::xpath::compile_location_path(text);
        for (const auto& step : path.steps) {
            VANTROVE_CHECK(static_cast<unsigned>(step.axis) <= 9, 0);
            VANTROVE_CHECK(static_cast<unsigned>(step.test) <= 4, 0);
            for (const auto& predicate : step.predicates) {
                VANTROVE_CHECK(predicate.expr != nullptr, 0);
                VANTROVE_CHECK(tree_height(*predicate.expr) <= vantrove::xpath::max_nesting_depth, 0);
            }
        }
    } catch (const vantrove::xpath::XPathNestingError&) {
        // The one refusal compilation may make.
    }

    // The expression parser on its own, as for a predicate's text.
    try {
        vantrove::xpath::XPathCursor cursor{text, 0, 0};
        const auto expr = vantrove::xpath::parse_xpath_expr(cursor);
        VANTROVE_CHECK(expr != nullptr, 0);
        VANTROVE_CHECK(cursor.pos <= size, cursor.pos);
        VANTROVE_CHECK(tree_height(*expr) <= vantrove::xpath::max_nesting_depth, 0);
    } catch (const vantrove::xpath::XPathNestingError&) {
    }
    return 0;
}
