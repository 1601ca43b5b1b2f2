// XPath compiler: any text compiles or is refused with a syntax or nesting
// error, and the trees it builds stay within the nesting limit.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "table_invariants.hpp"
#include "xpath/query.hpp"

namespace {

using vantrove::xpath::Expr;

// Height of a tree, walked with an explicit stack so that the check itself
// cannot overflow on a tree the limit failed to stop.
std::size_t tree_height(const Expr& root) {
    struct Item {
        const Expr* expr;
        std::size_t level;
    };
    std::vector<Item> pending{{&root, 1}};
    std::size_t height = 0;
    while (!pending.empty()) {
        const Item item = pending.back();
        pending.pop_back();
        if (item.level > height) height = item.level;
        for (const Expr& operand : item.expr->operands) pending.push_back({&operand, item.level + 1});
        for (const Expr& predicate : item.expr->predicates) pending.push_back({&predicate, item.level + 1});
        for (const auto& step : item.expr->steps)
            for (const Expr& predicate : step.predicates) pending.push_back({&predicate, item.level + 1});
    }
    return height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const Expr compiled = vantrove::xpath::compile_query(text);
        VANTROVE_CHECK(tree_height(compiled) <= vantrove::xpath::max_nesting_depth, 0);
        VANTROVE_CHECK(compiled.height <= vantrove::xpath::max_nesting_depth, compiled.height);
    } catch (const vantrove::xpath::SyntaxError&) {
    } catch (const vantrove::xpath::NestingError&) {
    }
    return 0;
}
