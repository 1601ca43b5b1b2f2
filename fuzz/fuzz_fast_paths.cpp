// The planner's fast evaluations against the general rules: the input is a
// document and a query separated by the first NUL byte (no NUL: the query
// runs over a small fixed document). Both evaluations of the same compiled
// tree must give the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>

#include "core/parser.hpp"
#include "table_invariants.hpp"
#include "xpath/query.hpp"

namespace {

constexpr std::string_view fallback_document =
    "<r><item id='1' cat='c3'><name>a</name><price>60</price></item><item id='2'><price>40</price>"
    "<item id='3'><price>70</price></item></item><tag><tag/><x><tag>t</tag></x></tag>text<tag/></r>";

bool same(const vantrove::xpath::Value& a, const vantrove::xpath::Value& b) {
    if (const double* x = std::get_if<double>(&a)) {
        const double* y = std::get_if<double>(&b);
        return y != nullptr && (*x == *y || (std::isnan(*x) && std::isnan(*y)));
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [document, query] = vantrove::fuzz::split_document_and_query(
        std::string_view(reinterpret_cast<const char*>(data), size), fallback_document);
    const vantrove::ParsedDocument doc = vantrove::parse_document(document.data(), document.size());
    namespace xp = vantrove::xpath;
    try {
        const xp::Expr compiled = xp::compile_query(query);
        for (const xp::QueryStart start : {xp::document_start(doc), xp::element_start(doc, doc.root)}) {
            const xp::Value fast = xp::evaluate_compiled(doc, compiled, start, true);
            const xp::Value general = xp::evaluate_compiled(doc, compiled, start, false);
            VANTROVE_CHECK(same(fast, general), fast.index());
        }
    } catch (const std::invalid_argument&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
