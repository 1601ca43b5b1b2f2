/*
 * Turns compiled field queries into table columns. compile_field prepares the expressions once,
 * and read_fields then calls read_field for each row and field, filling the columns row by row.
 * The queries that select nodes run through nodes_from, which starts them at a given element. One
 * scratch string serves all cells of a read_fields call, so text assembled in it is copied into
 * the column before the next cell can overwrite it.
 */
#include "xpath/field_values.hpp"

#include <utility>

#include "xpath/query.hpp"

namespace vantrove::xpath {
namespace {

// std::get throws std::bad_variant_access when the query yields anything but a node-set, so the
// expressions passed here come from compile_node_query.
NodeSet nodes_from(const ParsedDocument& doc, const Expr& query, NodeIndex from) {
    Value value = evaluate_compiled(doc, query, element_start(doc, from));
    return std::move(std::get<NodeSet>(value));
}

std::optional<std::string_view> read_field(const ParsedDocument& doc, NodeIndex row, const FieldQuery& field,
                                           FieldColumn& column, std::string& scratch) {
    switch (field.kind) {
    case FieldKind::node_text: {
        const NodeSet nodes = nodes_from(doc, *field.path, row);
        if (nodes.empty()) return std::nullopt;
        const std::string_view text = string_value_view(doc, nodes.front(), scratch);
        // The text lies either in the document or in scratch. Only the second kind needs a copy,
        // and an empty text needs none.
        const bool in_scratch =
            !text.empty() && text.data() >= scratch.data() && text.data() < scratch.data() + scratch.size();
        if (!in_scratch) return text;
        // A deque leaves its elements in place when it grows at the end, so views already stored
        // in `values` stay valid.
        return column.built.emplace_back(text);
    }
    case FieldKind::own_attribute: {
        const NodeIndex attribute = find_attribute(doc, row, field.name);
        if (attribute == 0) return std::nullopt;
        const std::string_view value = node_value(doc, attribute);
        if (value.empty()) return std::nullopt;
        return value;
    }
    case FieldKind::attribute: {
        NodeSet owners = field.path ? nodes_from(doc, *field.path, row) : NodeSet{row};
        for (const NodeIndex owner : owners) {
            const NodeSet selected = nodes_from(doc, *field.step, owner);
            if (selected.empty()) continue;
            // The owner's first attribute of the selected one's name, which
            // is the selected one unless the name is written twice.
            const NodeIndex attribute = find_attribute(doc, owner, node_name(doc, selected.front()));
            // The first owner with a selection ends the search. An empty value counts as present
            // here, while own_attribute reports it as missing.
            return attribute == 0 ? std::string_view() : node_value(doc, attribute);
        }
        return std::nullopt;
    }
    }
    return std::nullopt;
}

}  // namespace

FieldQuery compile_field(FieldKind kind, std::string_view query, std::string_view step) {
    FieldQuery field;
    field.kind = kind;
    switch (kind) {
    case FieldKind::node_text: field.path = compile_node_query(query); break;
    case FieldKind::own_attribute: field.name = std::string(query); break;
    case FieldKind::attribute:
        if (!query.empty()) field.path = compile_node_query(query);
        field.step = compile_node_query(step);
        break;
    }
    return field;
}

std::vector<FieldColumn> read_fields(const ParsedDocument& doc, std::span<const NodeIndex> rows,
                                     std::span<const FieldQuery> fields) {
    std::vector<FieldColumn> columns(fields.size());
    for (FieldColumn& column : columns) column.values.reserve(rows.size());
    std::string scratch;
    for (const NodeIndex row : rows)
        for (std::size_t f = 0; f < fields.size(); ++f)
            columns[f].values.push_back(read_field(doc, row, fields[f], columns[f], scratch));
    return columns;
}

}  // namespace vantrove::xpath
