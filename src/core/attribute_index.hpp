// Elements of one name by the value of one of their attributes, for queries
// that look elements up by key (`//item[@id = '…']`) over and over: after
// the index is built, a look-up reads the few elements that hold the key
// instead of every element of that name.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrove {

struct ParsedDocument;
class ElementsByName;
using NodeIndex = std::uint32_t;

// Elements named `element` (as written) that have an attribute named
// `attribute` (as written), by a hash of that attribute's value.
class ElementsByAttributeValue {
public:
    // In document order, every element whose attribute has the value
    // `value`, and perhaps others whose value hashes alike: the caller
    // tests each.
    std::span<const NodeIndex> candidates(std::string_view value) const noexcept;
    std::size_t size() const noexcept { return elements_.size(); }

private:
    friend ElementsByAttributeValue build_elements_by_attribute_value(const ParsedDocument&, const ElementsByName*,
                                                                      std::string_view, std::string_view);
    std::vector<std::uint64_t> hashes_;  // ascending
    std::vector<NodeIndex> elements_;    // beside them: by hash, then in document order
};

// Reads the elements named `element` from `names` when given, else from the
// whole table. Throws std::bad_alloc.
ElementsByAttributeValue build_elements_by_attribute_value(const ParsedDocument& doc, const ElementsByName* names,
                                                           std::string_view element, std::string_view attribute);

// The indexes a document keeps, one per pair of element and attribute
// names: built by the second request for a pair, so that a document asked
// for a key once pays nothing, and used from then on. Any number of
// threads may ask at once: one builds while the others go on without it.
class LazyAttributeIndexes {
public:
    // The index for the pair, or null while it is not built (then the
    // caller scans). `names` serves the build when given.
    const ElementsByAttributeValue* request(const ParsedDocument& doc, const ElementsByName* names,
                                            std::string_view element, std::string_view attribute) noexcept;
    // Forgets every index (the table they describe is gone). Not concurrent
    // with request().
    void reset() noexcept;

private:
    enum class State { counting, building, ready, failed };
    struct Entry {
        std::string element, attribute;
        std::uint32_t requests = 0;
        State state = State::counting;
        std::unique_ptr<const ElementsByAttributeValue> built;
    };
    // Queries name few pairs; past this many, new pairs are not indexed.
    static constexpr std::size_t max_entries = 64;
    static constexpr std::uint32_t requests_before_building = 1;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace vantrove
