// Table memory: blocks from malloc or mappings, growth that keeps contents,
// and the bounded store of freed mappings that later parses reuse.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "core/node_table.hpp"
#include "core/parser.hpp"
#include "core/table_memory.hpp"

using namespace vantrove;

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

TableBlock mapped_block(std::size_t bytes) {
    TableBlock block = acquire_table_block(bytes, nullptr);
    EXPECT_TRUE(block.mapped);
    return block;
}

// A document of `items` records, about 40 bytes each.
std::string items_document(std::size_t items, std::size_t factor) {
    std::string text = "<root>";
    for (std::size_t i = 0; i < items; ++i)
        text += "<item id=\"" + std::to_string(i) + "\"><v>" + std::to_string(i * factor) + "</v></item>\n";
    return text + "</root>";
}

}  // namespace

TEST(TableMemory, SmallBlocksAreMallocedLargeOnesMappedAndGrowthKeepsContents) {
    struct Case {
        std::size_t from, to;
    };
    // Within malloc, malloc to mapping, within mappings.
    for (const Case c : {Case{1000, 5000}, Case{100 << 10, 600 << 10}, Case{5 * MiB, 11 * MiB}}) {
        TableBlock block = acquire_table_block(c.from, nullptr);
        EXPECT_EQ(block.mapped, c.from >= table_mapping_threshold);
        ASSERT_GE(block.bytes, c.from);
        auto* bytes = static_cast<unsigned char*>(block.data);
        for (std::size_t i = 0; i < c.from; ++i) bytes[i] = static_cast<unsigned char>(i * 31);
        grow_table_block(block, c.to);
        EXPECT_GE(block.bytes, c.to);
        EXPECT_EQ(block.mapped, c.to >= table_mapping_threshold);
        bytes = static_cast<unsigned char*>(block.data);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < c.from; ++i) wrong += bytes[i] != static_cast<unsigned char>(i * 31);
        EXPECT_EQ(wrong, 0u) << c.from << " -> " << c.to;
        bytes[c.to - 1] = 1;  // the whole new size is usable
        release_table_block(block, nullptr);
        EXPECT_EQ(block.data, nullptr);
    }
}

TEST(TableMemory, CacheGivesBackTheLatestFittingMappingOnly) {
    TableMemoryCache cache;
    TableBlock small = mapped_block(1 * MiB);
    TableBlock large = mapped_block(32 * MiB);
    void* const small_data = small.data;
    void* const large_data = large.data;
    release_table_block(small, &cache);
    release_table_block(large, &cache);
    EXPECT_EQ(cache.kept_blocks(), 2u);
    EXPECT_EQ(cache.kept_bytes(), 33 * MiB);

    // Too large for both; too small for the 32 MiB one (under a sixteenth).
    EXPECT_EQ(cache.take(40 * MiB).data, nullptr);
    EXPECT_EQ(cache.take(1536 << 10).data, nullptr);
    TableBlock got = cache.take(3 * MiB);
    EXPECT_EQ(got.data, large_data);
    TableBlock fit = cache.take(600 << 10);
    EXPECT_EQ(fit.data, small_data);
    EXPECT_EQ(cache.kept_blocks(), 0u);

    // Taken memory is writable all through.
    std::memset(got.data, 7, got.bytes);
    std::memset(fit.data, 7, fit.bytes);
    release_table_block(got, nullptr);

    // Both fit: the one given last comes back first, even when larger.
    TableBlock medium = mapped_block(4 * MiB);
    void* const medium_data = medium.data;
    release_table_block(fit, &cache);
    release_table_block(medium, &cache);
    got = cache.take(1 * MiB);
    EXPECT_EQ(got.data, medium_data);
    fit = cache.take(1 * MiB);
    EXPECT_EQ(fit.data, small_data);

    // A table of known size takes the smallest that fits instead, leaving
    // the larger one to a table that grows, whatever the order of giving,
    // and none of more than twice its size.
    release_table_block(got, &cache);
    release_table_block(fit, &cache);
    got = cache.take(1 * MiB, TableGrowth::fixed);
    EXPECT_EQ(got.data, small_data);
    EXPECT_EQ(cache.take(1 * MiB, TableGrowth::fixed).data, nullptr);
    release_table_block(got, &cache);
    got = cache.take(3 * MiB, TableGrowth::fixed);
    EXPECT_EQ(got.data, medium_data);
    fit = cache.take(1 * MiB, TableGrowth::fixed);
    EXPECT_EQ(fit.data, small_data);
    release_table_block(got, nullptr);
    release_table_block(fit, nullptr);
}

// Pages made present ahead of writing are remembered with the block, in
// the cache too, so a table that takes a kept block asks only for the rest.
TEST(TableMemory, PrefaultedPagesAreRememberedWithTheBlock) {
    TableMemoryCache cache;
    TableBlock block = mapped_block(4 * MiB);
    prefault_table(block, 0, 1 * MiB + 1);
    if (block.present == 0) GTEST_SKIP() << "the kernel cannot make pages present on request";
    EXPECT_GE(block.present, 1 * MiB + 1);
    EXPECT_LE(block.present, 4 * MiB);
    const std::size_t present = block.present;
    prefault_table(block, 0, 1 * MiB);  // already present: nothing changes
    EXPECT_EQ(block.present, present);
    std::memset(block.data, 1, block.bytes);  // writable all through
    release_table_block(block, &cache);
    TableBlock again = cache.take(4 * MiB);
    EXPECT_EQ(again.present, present);
    grow_table_block(again, 8 * MiB, &cache);
    EXPECT_EQ(again.present, present);
    prefault_table(again, 6 * MiB, 1 * MiB);  // after a gap: not counted
    EXPECT_EQ(again.present, present);
    prefault_table(again, 0, 9 * MiB);  // clipped to the block
    EXPECT_EQ(again.present, 8 * MiB);
    release_table_block(again, nullptr);
    TableBlock small = acquire_table_block(1024, nullptr);
    prefault_table(small, 0, 1024);  // malloc'd: nothing to do
    EXPECT_EQ(small.present, 0u);
    release_table_block(small, nullptr);
}

TEST(TableMemory, CacheStaysWithinItsBoundsAndDropsIdleMappings) {
    TableMemoryCache::Limits limits;
    limits.max_blocks = 2;
    limits.max_bytes = 5 * MiB;
    limits.idle = std::chrono::milliseconds(50);
    TableMemoryCache cache(limits);
    for (int i = 0; i < 4; ++i) {
        TableBlock block = mapped_block(1 * MiB);
        release_table_block(block, &cache);
        EXPECT_LE(cache.kept_blocks(), 2u);
    }
    TableBlock big = mapped_block(4 * MiB);
    release_table_block(big, &cache);  // 6 MiB kept would be too many bytes
    EXPECT_EQ(cache.kept_blocks(), 2u);
    EXPECT_EQ(cache.kept_bytes(), 5 * MiB);
    TableBlock huge = mapped_block(6 * MiB);
    release_table_block(huge, &cache);  // larger than all the cache may keep
    EXPECT_EQ(cache.kept_bytes(), 5 * MiB);

    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(cache.take(1 * MiB).data, nullptr);  // idle ones are gone
    EXPECT_EQ(cache.kept_blocks(), 0u);
}

TEST(TableMemory, ParsesReuseTheTablesOfFreedDocuments) {
    // The same shape, the second a little shorter: the same tables fit.
    const std::string first = items_document(40000, 7);
    const std::string second = items_document(40000, 3);
    auto cache = std::make_shared<TableMemoryCache>();
    const void* node_memory = nullptr;
    const void* arena_memory = nullptr;
    {
        ParsedDocument doc = parse_document(first.data(), first.size(), {}, cache);
        ASSERT_TRUE(doc.node_block.mapped);
        node_memory = doc.nodes;
        arena_memory = doc.arena.data();
        EXPECT_EQ(cache.use_count(), 2);
    }
    // The document's two tables, and the second piece's two when the input
    // was read in two (those go back to the cache as the parse ends).
    const std::size_t kept = cache->kept_blocks();
    EXPECT_TRUE(kept == 2u || kept == 4u) << kept;
    ParsedDocument doc = parse_document(second.data(), second.size(), {}, cache);
    EXPECT_LE(cache->kept_blocks(), kept);
    EXPECT_EQ(static_cast<const void*>(doc.nodes), node_memory);
    EXPECT_EQ(static_cast<const void*>(doc.arena.data()), arena_memory);
    // The reused memory holds the new document, not the old one.
    EXPECT_EQ(count_elements(doc), 1 + 2 * 40000u);
    EXPECT_EQ(string_value(doc, doc.nodes[doc.root].first_child), "0");
    std::size_t last_item = 0;
    for (NodeIndex c = doc.nodes[doc.root].first_child; c != 0; c = doc.nodes[c].next_sibling)
        if (doc.nodes[c].kind == NodeKind::Element) last_item = c;
    EXPECT_EQ(node_value(doc, doc.nodes[last_item].first_attr), "39999");
    EXPECT_EQ(string_value(doc, static_cast<NodeIndex>(last_item)), std::to_string(39999 * 3));
}

TEST(TableMemory, ArenaActsAsAByteBuffer) {
    TextArena arena;
    EXPECT_TRUE(arena.empty());
    const std::string text(300000, 'x');  // crosses into a mapping
    arena.assign(text.begin(), text.begin() + 10);
    arena.append(text.data(), text.size());
    arena.append("end", 3);
    EXPECT_EQ(arena.size(), 300013u);
    EXPECT_EQ(std::string(arena.end() - 4, arena.end()), "xend");
    TextArena moved = std::move(arena);
    EXPECT_TRUE(arena.empty());
    EXPECT_EQ(moved.size(), 300013u);
    moved.resize(2);
    EXPECT_EQ(std::string(moved.begin(), moved.end()), "xx");
}
