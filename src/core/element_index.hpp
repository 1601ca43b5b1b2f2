// Elements grouped by name, for queries that look for one name throughout a
// document: a query that reads only the elements it names touches a fraction
// of the node table instead of all of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vantrove {

struct ParsedDocument;
using NodeIndex = std::uint32_t;

// Every element of a table in groups by name as written (prefix included),
// each group in document order. Names are views into the table's source.
class ElementsByName {
public:
    // The elements named `name`, in document order; empty when none is.
    std::span<const NodeIndex> named(std::string_view name) const noexcept;
    std::size_t bytes() const noexcept;

private:
    friend ElementsByName build_elements_by_name(const ParsedDocument& doc);
    struct Group {
        std::string_view name;
        std::uint32_t start;  // into elements_
        std::uint32_t count;
    };
    std::vector<Group> groups_;
    // Open addressing: group number + 1 per slot, 0 for an empty slot.
    std::vector<std::uint32_t> slots_;
    // Every element, group after group.
    std::vector<NodeIndex> elements_;
};

// Throws std::bad_alloc.
ElementsByName build_elements_by_name(const ParsedDocument& doc);

// The index as a document keeps it: built by the second request, so that a
// document queried once pays nothing, and used from then on. Any number of
// threads may ask at once: one builds while the others go on without it.
class LazyElementsByName {
public:
    // The index, or null while it is not built (then the caller scans).
    const ElementsByName* request(const ParsedDocument& doc) noexcept;
    // The index when it is built, without counting as a request.
    const ElementsByName* built() const noexcept {
        return state_.load(std::memory_order_acquire) == ready ? built_.get() : nullptr;
    }
    // Forgets the index (the table it describes is gone). Not concurrent
    // with request().
    void reset() noexcept;

private:
    enum : int { absent = 0, building = 1, ready = 2, failed = 3 };
    std::atomic<std::uint32_t> requests_{0};
    std::atomic<int> state_{absent};
    std::unique_ptr<const ElementsByName> built_;
};

}  // namespace vantrove
