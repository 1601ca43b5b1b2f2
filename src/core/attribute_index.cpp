/*
 * Answers key look-ups from two parallel arrays sorted by value hash, one pair of arrays for each
 * element and attribute name pair. A request finds or adds its entry under the mutex, and the
 * request that crosses the threshold builds the arrays with the mutex released, then locks again
 * to publish them. Look-ups match hashes only, so callers must compare the values themselves. A
 * pointer handed out stays valid until the indexes are reset or destroyed.
 */
#include "core/attribute_index.hpp"

#include <algorithm>
#include <functional>
#include <new>
#include <utility>

#include "core/element_index.hpp"
#include "core/node_table.hpp"

namespace vantrove {
namespace {

std::uint64_t value_hash(std::string_view value) noexcept { return std::hash<std::string_view>{}(value); }

}  // namespace

std::span<const NodeIndex> ElementsByAttributeValue::candidates(std::string_view value) const noexcept {
    const std::uint64_t hash = value_hash(value);
    // A hash that is absent gives first == last, hence an empty span.
    const auto [first, last] = std::equal_range(hashes_.begin(), hashes_.end(), hash);
    return {elements_.data() + (first - hashes_.begin()), static_cast<std::size_t>(last - first)};
}

ElementsByAttributeValue build_elements_by_attribute_value(const ParsedDocument& doc, const ElementsByName* names,
                                                           std::string_view element, std::string_view attribute) {
    const Node* nodes = doc.nodes;
    std::vector<std::pair<std::uint64_t, NodeIndex>> found;
    const auto add = [&](NodeIndex e) {
        for (NodeIndex a = nodes[e].first_attr; a != 0; a = nodes[a].next_sibling)
            if (nodes[a].name_len == attribute.size() && node_name(doc, a) == attribute)
                found.emplace_back(value_hash(node_value(doc, a)), e);
    };
    if (names != nullptr) {
        for (NodeIndex e : names->named(element)) add(e);
    } else {
        for (NodeIndex i = 0; i < doc.node_count; ++i)
            if (nodes[i].kind == NodeKind::Element && nodes[i].name_len == element.size() &&
                node_name(doc, i) == element)
                add(i);
    }
    // An element that repeats the attribute with one value is found once.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    ElementsByAttributeValue index;
    index.hashes_.resize(found.size());
    index.elements_.resize(found.size());
    for (std::size_t k = 0; k < found.size(); ++k) {
        index.hashes_[k] = found[k].first;
        index.elements_[k] = found[k].second;
    }
    return index;
}

const ElementsByAttributeValue* LazyAttributeIndexes::request(const ParsedDocument& doc, const ElementsByName* names,
                                                              std::string_view element,
                                                              std::string_view attribute) noexcept {
    Entry* entry = nullptr;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e->element == element && e->attribute == attribute) entry = e.get();
        try {
            if (entry == nullptr) {
                if (entries_.size() >= max_entries) return nullptr;
                auto added = std::make_unique<Entry>();
                added->element = element;
                added->attribute = attribute;
                entries_.push_back(std::move(added));
                // The entry is used after the lock is released; it is held by pointer, so growth
                // of the vector by another thread does not move it.
                entry = entries_.back().get();
            }
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        if (entry->state == State::ready) return entry->built.get();
        // The first request raises the count to 1 and returns null; the second makes it 2 and goes
        // on to build. A failed entry also stops here, so its build is not retried.
        if (entry->state != State::counting || ++entry->requests <= requests_before_building) return nullptr;
        // Set under the lock, so no second thread starts the same build.
        entry->state = State::building;
    }
    std::unique_ptr<const ElementsByAttributeValue> built;
    try {
        built = std::make_unique<const ElementsByAttributeValue>(
            build_elements_by_attribute_value(doc, names, element, attribute));
    } catch (const std::bad_alloc&) {
        // Short of memory: queries for this pair go on scanning.
    }
    const std::lock_guard lock(mutex_);
    entry->state = built ? State::ready : State::failed;
    entry->built = std::move(built);
    return entry->built.get();
}

void LazyAttributeIndexes::reset() noexcept {
    const std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace vantrove
