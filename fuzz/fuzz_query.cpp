// Query evaluation: the input is a document and a query separated by the
// first NUL byte (no NUL: the whole input is the query over a small fixed
// document). Every result names a node of the table, in document order
// without duplicates.
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>

#include "core/node_table.hpp"
#include "core/parser.hpp"
#include "table_invariants.hpp"
#include "xpath/query.hpp"

namespace {

constexpr std::string_view fallback_document =
    "<r a=\"1\" b='x'><a>1<b>2</b></a><b n=\"3\">t<c/>u</b>tail<a id=\"z\"><c>4</c></a></r>";

void check_nodes(const vantrove::ParsedDocument& doc, const vantrove::xpath::Value& value) {
    const auto* nodes = std::get_if<vantrove::xpath::NodeSet>(&value);
    if (nodes == nullptr) return;
    for (std::size_t k = 0; k < nodes->size(); ++k) {
        VANTROVE_CHECK((*nodes)[k] < doc.node_count, (*nodes)[k]);
        if (k > 0) VANTROVE_CHECK((*nodes)[k - 1] < (*nodes)[k], k);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [document, query] = vantrove::fuzz::split_document_and_query(
        std::string_view(reinterpret_cast<const char*>(data), size), fallback_document);

    const vantrove::ParsedDocument doc = vantrove::parse_document(document.data(), document.size());
    namespace xp = vantrove::xpath;
    try {
        const xp::Expr compiled = xp::compile_query(query);
        check_nodes(doc, xp::evaluate_compiled(doc, compiled, xp::document_start(doc)));
        check_nodes(doc, xp::evaluate_compiled(doc, compiled, xp::element_start(doc, doc.root)));
        // From the last node too: a text or attribute node as context.
        const auto last = static_cast<vantrove::NodeIndex>(doc.node_count - 1);
        check_nodes(doc, xp::evaluate_compiled(doc, compiled, xp::element_start(doc, last)));
    } catch (const std::invalid_argument&) {
        // Syntax and nesting errors: the refusals a query may meet.
    } catch (const std::bad_alloc&) {
        // A short query can ask for more than memory holds (nested paths
        // over a large document); that surfaces as MemoryError.
    }
    return 0;
}
