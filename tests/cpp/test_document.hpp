// Shared by the evaluation tests: a parsed document that owns its text, and
// a short label for any node in failure messages.
#pragma once

#include <string>
#include <utility>

#include "core/node_table.hpp"
#include "core/parser.hpp"

namespace vantrove::test_support {

// Keeps the source text alive and in place for the table built over it.
struct TestDoc {
    explicit TestDoc(std::string source) : text(std::move(source)), doc(parse_document(text.data(), text.size())) {}
    TestDoc(const TestDoc&) = delete;
    TestDoc& operator=(const TestDoc&) = delete;
    std::string text;
    ParsedDocument doc;
};

inline std::string label(const ParsedDocument& doc, NodeIndex n) {
    switch (doc.nodes[n].kind) {
    case NodeKind::Element: return std::string(node_name(doc, n));
    case NodeKind::Attribute: return "@" + std::string(node_name(doc, n));
    case NodeKind::Text: return "'" + std::string(node_value(doc, n)) + "'";
    case NodeKind::Comment: return "comment";
    default: return n == 1 ? "/" : "#" + std::to_string(n);
    }
}

}  // namespace vantrove::test_support
