// Query evaluation: the input is a document and a query separated by the
// first NUL byte (no NUL: the whole input is the query over a small fixed
// document). Every result names a node of the table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/node_table.hpp"
#include "core/parser.hpp"
#include "table_invariants.hpp"
#include "xpath/query.hpp"

namespace {

constexpr std::string_view fallback_document =
    "<r a=\"1\" b='x'><a>1<b>2</b></a><b n=\"3\">t<c/>u</b>tail<a id=\"z\"><c>4</c></a></r>";

void check_in_range(const vantrove::ParsedDocument& doc, const vantrove::xpath::NodeSet& nodes) {
    for (vantrove::NodeIndex n : nodes) VANTROVE_CHECK(n < doc.node_count, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view document = nul == std::string_view::npos ? fallback_document : input.substr(0, nul);
    const std::string_view query = nul == std::string_view::npos ? input : input.substr(nul + 1);

    const vantrove::ParsedDocument doc = vantrove::parse_document(document.data(), document.size());
    try {
        check_in_range(doc, vantrove::xpath::document_xpath(doc, query));
        (void)vantrove::xpath::document_xpath_string(doc, query);
        check_in_range(doc, vantrove::xpath::element_xpath(doc, doc.root, query));
        // From the last node too: a text or attribute node as context.
        const auto last = static_cast<vantrove::NodeIndex>(doc.node_count - 1);
        check_in_range(doc, vantrove::xpath::element_xpath(doc, last, query));
    } catch (const vantrove::xpath::XPathNestingError&) {
        // The one refusal a query may meet.
    } catch (const std::bad_alloc&) {
        // Duplicates are kept along a single path, so a short query can ask
        // for more than memory holds; that surfaces as MemoryError.
    }
    return 0;
}
