// Table columns read from rows: for every row element and every field, the
// value of the first node a relative query selects, in one call, so that a
// table of many rows costs no round trip per cell.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/node_table.hpp"
#include "xpath/ast.hpp"

namespace vantrove::xpath {

enum class FieldKind : std::uint8_t {
    // The string-value of the first node `path` selects; nothing selected is missing.
    node_text,
    // The row's own attribute `name`; absent or empty is missing.
    own_attribute,
    // The first node that `path` selects (the row itself without a path) on
    // which `step` selects an attribute gives the value of its attribute of
    // that name; none is missing.
    attribute,
};

struct FieldQuery {
    FieldKind kind = FieldKind::node_text;
    std::string name;
    std::optional<Expr> path;
    std::optional<Expr> step;
};

// node_text: `query` is the path. own_attribute: the name. attribute: the
// path (empty for none) and the step. Throws SyntaxError or NotANodeSetError
// as select_nodes does.
FieldQuery compile_field(FieldKind kind, std::string_view query, std::string_view step = {});

// One column's values, a row each: a view into the document's text, or into
// `built` for values made of several text runs; nullopt for missing.
struct FieldColumn {
    std::vector<std::optional<std::string_view>> values;
    std::deque<std::string> built;
};

// The columns of `fields` over `rows` (elements of `doc`).
std::vector<FieldColumn> read_fields(const ParsedDocument& doc, std::span<const NodeIndex> rows,
                                     std::span<const FieldQuery> fields);

}  // namespace vantrove::xpath
