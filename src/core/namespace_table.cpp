#include "core/namespace_table.hpp"

#include <utility>

#include "core/references.hpp"

namespace vantrove {
namespace {

constexpr std::string_view xmlns_prefix = "xmlns:";

// A name's prefix when it is a qualified name `p:local` (both parts
// non-empty); empty otherwise.
std::string_view prefix_of(std::string_view name) {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return {};
    return name.substr(0, colon);
}

// The declarations in scope during the walk: for each prefix (the empty one
// for the default namespace) the stack of its bindings, innermost last, and
// the order in which they were made, so that leaving an element undoes
// exactly its own.
class Scopes {
public:
    explicit Scopes(NamespaceTable& table) : table_(table) {}

    // Records the declarations among `element`'s attributes and marks them.
    void declare(const ParsedDocument& doc, NodeIndex element) {
        for (NodeIndex a = doc.nodes[element].first_attr; a != 0; a = doc.nodes[a].next_sibling) {
            const std::string_view name = node_name(doc, a);
            std::string_view prefix;
            if (name == "xmlns") {
                prefix = {};
            } else if (name.size() > xmlns_prefix.size() && name.starts_with(xmlns_prefix)) {
                prefix = name.substr(xmlns_prefix.size());
            } else {
                continue;
            }
            table_.ids[a] = NamespaceTable::declaration;
            if (prefix == "xml" || prefix == "xmlns") continue;  // fixed bindings
            const NamespaceTable::Id id = intern(declared_uri(doc, a));
            if (prefix.empty()) {
                default_stack_.push_back(id);
            } else {
                bindings_[prefix].push_back(id);
            }
            made_.push_back(prefix);
        }
    }

    std::size_t mark() const { return made_.size(); }

    // Undoes the declarations made since `mark`.
    void leave(std::size_t mark) {
        while (made_.size() > mark) {
            const std::string_view prefix = made_.back();
            made_.pop_back();
            if (prefix.empty()) {
                default_stack_.pop_back();
            } else {
                bindings_[prefix].pop_back();
            }
        }
    }

    NamespaceTable::Id element_namespace(std::string_view name) const {
        const std::string_view prefix = prefix_of(name);
        if (prefix.empty()) {
            // No prefix (or a name that is no qualified name): the default.
            if (name.find(':') != std::string_view::npos) return NamespaceTable::no_namespace;
            return default_stack_.empty() ? NamespaceTable::no_namespace : default_stack_.back();
        }
        return bound(prefix);
    }

    NamespaceTable::Id attribute_namespace(std::string_view name) const {
        const std::string_view prefix = prefix_of(name);
        return prefix.empty() ? NamespaceTable::no_namespace : bound(prefix);
    }

private:
    NamespaceTable::Id bound(std::string_view prefix) const {
        if (prefix == "xml") return NamespaceTable::xml_namespace;
        const auto found = bindings_.find(prefix);
        if (found == bindings_.end() || found->second.empty()) return NamespaceTable::no_namespace;
        return found->second.back();
    }

    std::string declared_uri(const ParsedDocument& doc, NodeIndex attribute) const {
        const std::string_view raw = node_value(doc, attribute);
        if (doc.info.decoded || raw.empty()) return std::string(raw);
        // Undecoded tables keep values as written: `&amp;` and line ends
        // would otherwise make the same URI two.
        std::string uri(raw.size(), '\0');
        uri.resize(decode_attribute_value(raw.data(), raw.data() + raw.size(), uri.data()));
        return uri;
    }

    NamespaceTable::Id intern(std::string uri) {
        if (uri.empty()) return NamespaceTable::no_namespace;
        const auto found = table_.by_uri.find(uri);
        if (found != table_.by_uri.end()) return found->second;
        const auto id = static_cast<NamespaceTable::Id>(table_.uris.size());
        table_.uris.push_back(uri);
        table_.by_uri.emplace(std::move(uri), id);
        return id;
    }

    NamespaceTable& table_;
    std::vector<NamespaceTable::Id> default_stack_;
    std::unordered_map<std::string_view, std::vector<NamespaceTable::Id>> bindings_;
    std::vector<std::string_view> made_;
};

}  // namespace

NamespaceTable::Id NamespaceTable::id_of(std::string_view uri) const {
    if (uri.empty()) return no_namespace;
    const auto found = by_uri.find(std::string(uri));
    return found == by_uri.end() ? absent : found->second;
}

std::string_view NamespaceTable::uri_of(NodeIndex node) const {
    if (node >= ids.size()) return {};
    const Id id = ids[node];
    return id < uris.size() ? std::string_view(uris[id]) : std::string_view();
}

NamespaceTable resolve_namespaces(const ParsedDocument& doc) {
    NamespaceTable table;
    table.ids.assign(doc.node_count, NamespaceTable::no_namespace);
    table.uris = {std::string(), std::string(xml_namespace_uri)};
    table.by_uri.emplace(std::string(xml_namespace_uri), NamespaceTable::xml_namespace);
    if (doc.node_count < 2) return table;
    const Node* nodes = doc.nodes;
    Scopes scopes(table);

    auto enter = [&](NodeIndex element) {
        scopes.declare(doc, element);
        table.ids[element] = scopes.element_namespace(node_name(doc, element));
        for (NodeIndex a = nodes[element].first_attr; a != 0; a = nodes[a].next_sibling)
            if (table.ids[a] != NamespaceTable::declaration)
                table.ids[a] = scopes.attribute_namespace(node_name(doc, a));
    };

    // Pre-order through the child chains; each open element remembers the
    // scope mark to go back to when its content is done.
    struct Open {
        NodeIndex element;
        std::size_t mark;
    };
    std::vector<Open> open;
    NodeIndex current = nodes[1].first_child;
    for (;;) {
        while (current != 0) {
            const Node& n = nodes[current];
            if (n.kind == NodeKind::Element) {
                const std::size_t mark = scopes.mark();
                enter(current);
                if (n.first_child != 0) {
                    open.push_back({current, mark});
                    current = n.first_child;
                    continue;
                }
                scopes.leave(mark);
            }
            current = n.next_sibling;
        }
        if (open.empty()) break;
        const Open done = open.back();
        open.pop_back();
        scopes.leave(done.mark);
        current = nodes[done.element].next_sibling;
    }
    return table;
}

}  // namespace vantrove
