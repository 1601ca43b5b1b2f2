#include "core/element_index.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "core/node_table.hpp"

namespace vantrove {
namespace {

// FNV-1a: names are short, and the table's slots are few.
std::uint32_t name_hash(std::string_view name) noexcept {
    std::uint32_t h = 2166136261u;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

std::uint64_t load(const char* at, std::size_t bytes) noexcept {
    std::uint64_t word = 0;
    std::memcpy(&word, at, bytes);
    return word;
}

// A name's first eight bytes (zeros past its end) as one word, read with
// fixed-size loads inside the name only.
std::uint64_t name_head(const char* name, std::size_t size) noexcept {
    if (size >= 8) return load(name, 8);
    if (size >= 4) return load(name, 4) | load(name + size - 4, 4) << (8 * (size - 4));
    std::uint64_t head = 0;
    for (std::size_t k = 0; k < size; ++k) head |= std::uint64_t{static_cast<unsigned char>(name[k])} << (8 * k);
    return head;
}

}  // namespace

std::span<const NodeIndex> ElementsByName::named(std::string_view name) const noexcept {
    if (slots_.empty()) return {};
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = name_hash(name) & mask;; s = (s + 1) & mask) {
        const std::uint32_t slot = slots_[s];
        if (slot == 0) return {};
        const Group& g = groups_[slot - 1];
        if (g.name == name) return {elements_.data() + g.start, g.count};
    }
}

std::size_t ElementsByName::bytes() const noexcept {
    return groups_.capacity() * sizeof(Group) + slots_.capacity() * sizeof(std::uint32_t) +
           elements_.capacity() * sizeof(NodeIndex);
}

ElementsByName build_elements_by_name(const ParsedDocument& doc) {
    ElementsByName index;
    index.slots_.assign(64, 0);
    // The group of a name, found (or made) through the table, which doubles
    // before it is half full so that a probe ends soon.
    auto group_of = [&index](std::string_view name) -> std::uint32_t {
        std::size_t mask = index.slots_.size() - 1;
        std::size_t s = name_hash(name) & mask;
        for (;; s = (s + 1) & mask) {
            const std::uint32_t slot = index.slots_[s];
            if (slot == 0) break;
            if (index.groups_[slot - 1].name == name) return slot - 1;
        }
        index.groups_.push_back({name, 0, 0});
        const auto group = static_cast<std::uint32_t>(index.groups_.size() - 1);
        index.slots_[s] = group + 1;
        if (index.groups_.size() * 2 > index.slots_.size()) {
            std::vector<std::uint32_t> wider(index.slots_.size() * 2, 0);
            mask = wider.size() - 1;
            for (std::uint32_t g = 0; g < index.groups_.size(); ++g) {
                std::size_t w = name_hash(index.groups_[g].name) & mask;
                while (wider[w] != 0) w = (w + 1) & mask;
                wider[w] = g + 1;
            }
            index.slots_.swap(wider);
        }
        return group;
    };
    // Before the table, a small cache keyed by a name's length and first
    // eight bytes: a document has few names, and most are that short, so
    // most elements find their group with one comparison.
    struct Recent {
        std::uint64_t head = 0;
        std::uint32_t length = 0;
        std::uint32_t group = 0;  // + 1; 0: empty
    };
    std::array<Recent, 1024> recent{};
    // First every element and its group, in document order; then the
    // elements laid out group after group, each group's run exactly sized.
    // Room for a record apiece, left unwritten: only the pages written are
    // ever made present, and nothing is copied as they fill.
    const auto found = std::make_unique_for_overwrite<NodeIndex[]>(doc.node_count);
    const auto group_of_found = std::make_unique_for_overwrite<std::uint32_t[]>(doc.node_count);
    std::size_t found_count = 0;
    const Node* nodes = doc.nodes;
    for (NodeIndex i = 0; i < doc.node_count; ++i) {
        if (nodes[i].kind != NodeKind::Element) continue;
        const std::string_view name = node_name(doc, i);
        const std::uint64_t head = name_head(name.data(), name.size());
        const std::size_t at = ((head ^ name.size()) * 0x9E3779B97F4A7C15ull) >> 54;
        Recent& r = recent[at];
        std::uint32_t group;
        if (r.group != 0 && r.head == head && r.length == name.size() &&
            (name.size() <= sizeof head || index.groups_[r.group - 1].name == name)) {
            group = r.group - 1;
        } else {
            group = group_of(name);
            r = {head, static_cast<std::uint32_t>(name.size()), group + 1};
        }
        ++index.groups_[group].count;
        found[found_count] = i;
        group_of_found[found_count++] = group;
    }
    std::vector<std::uint32_t> next(index.groups_.size());
    std::uint32_t start = 0;
    for (std::size_t g = 0; g < index.groups_.size(); ++g) {
        index.groups_[g].start = next[g] = start;
        start += index.groups_[g].count;
    }
    index.elements_.resize(found_count);
    for (std::size_t k = 0; k < found_count; ++k) index.elements_[next[group_of_found[k]]++] = found[k];
    return index;
}

const ElementsByName* LazyElementsByName::request(const ParsedDocument& doc) noexcept {
    int state = state_.load(std::memory_order_acquire);
    if (state == ready) return built_.get();
    if (state != absent) return nullptr;
    if (requests_.fetch_add(1, std::memory_order_relaxed) == 0) return nullptr;
    if (!state_.compare_exchange_strong(state, building, std::memory_order_acquire)) return nullptr;
    try {
        built_ = std::make_unique<const ElementsByName>(build_elements_by_name(doc));
    } catch (const std::bad_alloc&) {
        // Short of memory: queries go on scanning, as before the index.
        state_.store(failed, std::memory_order_release);
        return nullptr;
    }
    state_.store(ready, std::memory_order_release);
    return built_.get();
}

void LazyElementsByName::reset() noexcept {
    built_.reset();
    requests_.store(0, std::memory_order_relaxed);
    state_.store(absent, std::memory_order_relaxed);
}

}  // namespace vantrove
