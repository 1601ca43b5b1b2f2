// Memory for the two large tables of a document: the node array and the text
// arena. Small tables come from malloc; large ones are mappings of their own,
// so that their cost never depends on what the process's heap went through
// before (no consolidation of another library's freed chunks, no growth of
// the heap's top), and freed ones can be kept for the next parse.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace vantrove {

// Tables below this size come from malloc.
inline constexpr std::size_t table_mapping_threshold = std::size_t{256} << 10;

// One table's memory. `bytes` is what may be used: the request for a
// malloc'd block, the whole mapping for a mapped one.
struct TableBlock {
    void* data = nullptr;
    std::size_t bytes = 0;
    bool mapped = false;
    // The first bytes already made present (see prefault_table): a kept
    // block's pages stay present for the next table that takes it.
    std::size_t present = 0;
};

// Whether a table may outgrow its first request.
enum class TableGrowth : unsigned char { fixed, may_grow };

// A small, bounded, thread-safe store of the mappings of freed tables, which
// the next parse takes instead of asking the kernel for fresh pages (fresh
// pages are zeroed and faulted in one by one; kept ones are already there).
// One is shared by every document of a module; documents keep it alive.
//
// Bounds: at most `max_blocks` mappings and `max_bytes` bytes; the oldest go
// first past them, and any kept longer than `idle` without use is unmapped at
// the next call. All but the latest four kept mappings are also marked as free
// to the kernel, which takes their pages back under memory pressure instead
// of swapping.
class TableMemoryCache {
public:
    struct Limits {
        std::size_t max_blocks = 6;
        std::size_t max_bytes = std::size_t{512} << 20;
        std::chrono::steady_clock::duration idle = std::chrono::seconds(30);
    };

    TableMemoryCache() = default;
    explicit TableMemoryCache(const Limits& limits) : limits_(limits) {}
    TableMemoryCache(const TableMemoryCache&) = delete;
    TableMemoryCache& operator=(const TableMemoryCache&) = delete;
    ~TableMemoryCache();

    // A kept mapping of at least `bytes` and at most sixteen times that, or
    // an empty block. A table whose size is known takes the smallest such
    // mapping, and only up to twice its size; one that may grow takes the
    // latest, which after a parse is the node array that already grew to
    // what such a document needs (its first request is an estimate that
    // dense documents double several times; what is not used of a larger
    // block stays free to the kernel). Known sizes go first, so a text arena
    // never takes the node array of the document before.
    TableBlock take(std::size_t bytes, TableGrowth growth = TableGrowth::may_grow);
    // Keeps a mapped block (or unmaps it, past the bounds).
    void give(TableBlock block) noexcept;
    // Unmaps everything kept.
    void clear() noexcept;

    std::size_t kept_blocks() const;
    std::size_t kept_bytes() const;

    // Parses now running with this cache: a parse reads a large input in
    // two pieces on two threads only while it runs alone, so that parses on
    // several threads do not each claim every core. `enter_parse` returns
    // how many ran before it.
    int enter_parse() noexcept { return parses_running_.fetch_add(1); }
    void leave_parse() noexcept { parses_running_.fetch_sub(1); }

private:
    struct Kept {
        TableBlock block;
        std::chrono::steady_clock::time_point since;
        bool lazy;  // marked free to the kernel
    };
    // One parse's tables: the document's two, and the two of the second
    // piece of an input read in two.
    static constexpr std::size_t hot_blocks = 4;
    // Unmaps what is past the bounds or idle; called with the lock held.
    void trim(std::chrono::steady_clock::time_point now) noexcept;

    Limits limits_;
    std::atomic<int> parses_running_{0};
    mutable std::mutex mutex_;
    std::vector<Kept> kept_;
    std::size_t bytes_ = 0;
};

using TableMemory = std::shared_ptr<TableMemoryCache>;

// At least `bytes` of uninitialized memory: from the cache when it has a
// fitting mapping (see TableMemoryCache::take), else a new mapping (large)
// or malloc (small). Throws std::bad_alloc.
TableBlock acquire_table_block(std::size_t bytes, TableMemoryCache* cache, TableGrowth growth = TableGrowth::may_grow);

// Grows `block` to at least `bytes`, keeping its contents (mremap or
// realloc; the address may change). Throws std::bad_alloc and leaves the
// block as it was.
// When memory runs out, the blocks `cache` keeps are given back to the
// system and the request is tried once more before bad_alloc.
void grow_table_block(TableBlock& block, std::size_t bytes, TableMemoryCache* cache = nullptr);

// Makes the pages of bytes [from, from + bytes) of a mapped block present
// with one request to the kernel, which costs far less than a fault per
// page as they are first written. Does nothing for a malloc'd block, for
// the part already made present, or where the kernel cannot.
void prefault_table(TableBlock& block, std::size_t from, std::size_t bytes) noexcept;

// Frees the block (to the cache when there is one and it is a mapping) and
// empties it.
void release_table_block(TableBlock& block, TableMemoryCache* cache) noexcept;

}  // namespace vantrove
