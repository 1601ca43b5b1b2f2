// The planner's fast evaluations against the general rules: the input is a
// document and a query separated by the first NUL byte (no NUL: the query
// runs over a small fixed document). Both evaluations of the same compiled
// tree must give the same value. The query runs twice: with names as
// written, and namespace-aware with a fixed mapping of prefixes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>

#include "core/namespace_table.hpp"
#include "core/parser.hpp"
#include "table_invariants.hpp"
#include "xpath/query.hpp"

namespace {

constexpr std::string_view fallback_document =
    "<r><item id='1' cat='c3'><name>a</name><price>60</price></item><item id='2'><price>40</price>"
    "<item id='3'><price>70</price></item></item><tag><tag/><x><tag>t</tag></x></tag>text<tag/>"
    "<p:tag xmlns:p='urn:p' p:id='4' xmlns='urn:q'><tag xmlns:q='urn:p'><q:tag q:id='5'/></tag></p:tag></r>";

// What the namespace-aware run binds: prefixes the documents use (and one
// they may not), to URIs the fallback document declares.
const vantrove::xpath::NamespaceBindings bindings{{{"p", "urn:p"}, {"q", "urn:q"}, {"a", "urn:absent"}}};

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
        const vantrove::NamespaceTable resolved = vantrove::resolve_namespaces(doc);
        for (const xp::NamespaceBindings* namespaces :
             {static_cast<const xp::NamespaceBindings*>(nullptr), &bindings}) {
            try {
                const xp::Expr compiled = xp::compile_query(query, namespaces);
                for (const xp::QueryStart start : {xp::document_start(doc), xp::element_start(doc, doc.root)}) {
                    // The fast run reads the caller's resolved namespaces, the
                    // general one resolves its own.
                    const xp::Value fast = xp::evaluate_compiled(doc, compiled, start, true, &resolved);
                    const xp::Value general = xp::evaluate_compiled(doc, compiled, start, false);
                    VANTROVE_CHECK(same(fast, general), fast.index());
                }
            } catch (const std::invalid_argument&) {
            }
        }
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
