#include "core/table_memory.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#define VANTROVE_TABLE_MAPPINGS 1
#endif

// ThreadSanitizer does not see mremap free the range a block moved from, and
// takes the next mapping placed there by another thread for a race with the
// old one's writes: its builds move blocks by copying.
#if defined(__SANITIZE_THREAD__)
#define VANTROVE_GROW_BY_COPY 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTROVE_GROW_BY_COPY 1
#endif
#endif

namespace vantrove {
namespace {

#if defined(VANTROVE_TABLE_MAPPINGS)

std::size_t page_size() {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

std::size_t round_up(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

// Whole pages. No huge-page hint: a huge page is carved from a large free
// block, and on virtual machines whose host takes back the guest's large
// free blocks (free page reporting), the first touch of such a page makes
// the host back it again, which measured 5 to 10 times slower than usual,
// at random. Base pages come from small free blocks first, which are not
// given back; a large parse still takes some from large blocks once those
// run out, so new-process times still vary, within about 2 times.
std::size_t mapping_size(std::size_t bytes) { return round_up(bytes, page_size()); }

// A new mapping of exactly `bytes` (a mapping_size); null when the kernel
// refuses.
void* map_block(std::size_t bytes) {
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return data == MAP_FAILED ? nullptr : data;
}

void unmap_block(const TableBlock& block) noexcept { ::munmap(block.data, block.bytes); }

#endif

}  // namespace

TableMemoryCache::~TableMemoryCache() { clear(); }

TableBlock TableMemoryCache::take(std::size_t bytes, TableGrowth growth) {
#if defined(VANTROVE_TABLE_MAPPINGS)
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> lock(mutex_);
    trim(now);
    // For a table that may grow, the latest fitting one: a process that
    // parses document after document gets back the tables of the last one,
    // whose node array has already grown to what such a document needs (the
    // first request is only an estimate, and each growth past a block's end
    // costs new pages). A table of known size takes the smallest fitting
    // one (the latest of equals) of at most twice its size: a text arena
    // that took a grown node array would leave the next node array to grow
    // again from fresh pages, and the two would hold more than the bounds
    // keep, so that the same would happen on every parse.
    const std::size_t most = growth == TableGrowth::fixed ? 2 : 16;
    auto best = kept_.end();
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
        const std::size_t size = it->block.bytes;
        if (size < bytes || size / most > bytes) continue;
        if (best == kept_.end() || size < best->block.bytes) best = std::prev(it.base());
        if (growth == TableGrowth::may_grow) break;
    }
    if (best == kept_.end()) return {};
    const TableBlock block = best->block;
    bytes_ -= block.bytes;
    kept_.erase(best);
    return block;
#else
    (void)bytes;
    (void)growth;
    return {};
#endif
}

void TableMemoryCache::give(TableBlock block) noexcept {
#if defined(VANTROVE_TABLE_MAPPINGS)
    if (block.data == nullptr || !block.mapped) return;
    if (block.bytes > limits_.max_bytes || limits_.max_blocks == 0) {
        unmap_block(block);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> lock(mutex_);
    try {
        kept_.push_back(Kept{block, now, false});
    } catch (...) {
        unmap_block(block);
        return;
    }
    bytes_ += block.bytes;
    trim(now);
#if defined(MADV_FREE)
    // The latest blocks (one parse's tables) stay as they are for the
    // next parse: rewriting pages marked free costs the kernel a little on
    // each. Older ones stay in place unless the kernel needs their pages
    // first, which it then drops rather than swapping them out.
    if (kept_.size() > hot_blocks) {
        Kept& older = kept_[kept_.size() - hot_blocks - 1];
        if (!older.lazy) {
            ::madvise(older.block.data, older.block.bytes, MADV_FREE);
            older.lazy = true;
            older.block.present = 0;  // the kernel may take them
        }
    }
#endif
#else
    (void)block;
#endif
}

void TableMemoryCache::trim([[maybe_unused]] std::chrono::steady_clock::time_point now) noexcept {
#if defined(VANTROVE_TABLE_MAPPINGS)
    // kept_ is in the order of giving: the oldest first.
    std::size_t drop = 0;
    std::size_t bytes = bytes_;
    std::size_t count = kept_.size();
    while (drop < kept_.size() &&
           (count > limits_.max_blocks || bytes > limits_.max_bytes || now - kept_[drop].since > limits_.idle)) {
        unmap_block(kept_[drop].block);
        bytes -= kept_[drop].block.bytes;
        --count;
        ++drop;
    }
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(drop));
    bytes_ = bytes;
#endif
}

void TableMemoryCache::clear() noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
#if defined(VANTROVE_TABLE_MAPPINGS)
    for (const Kept& k : kept_) unmap_block(k.block);
#endif
    kept_.clear();
    bytes_ = 0;
}

std::size_t TableMemoryCache::kept_blocks() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return kept_.size();
}

std::size_t TableMemoryCache::kept_bytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

TableBlock acquire_table_block(std::size_t bytes, TableMemoryCache* cache, TableGrowth growth) {
    if (bytes == 0) bytes = 1;
#if defined(VANTROVE_TABLE_MAPPINGS)
    if (bytes >= table_mapping_threshold) {
        const std::size_t size = mapping_size(bytes);
        if (cache != nullptr) {
            TableBlock kept = cache->take(size, growth);
            if (kept.data != nullptr) return kept;
        }
        void* data = map_block(size);
        if (data == nullptr && cache != nullptr && cache->kept_blocks() > 0) {
            // Kept blocks hold address space that a limit may need back:
            // any that fits is better than none, and else they all go.
            TableBlock kept = cache->take(size, TableGrowth::may_grow);
            if (kept.data != nullptr) return kept;
            cache->clear();
            data = map_block(size);
        }
        if (data == nullptr) throw std::bad_alloc();
        return TableBlock{data, size, true};
    }
#else
    (void)cache;
    (void)growth;
#endif
    void* data = std::malloc(bytes);
    if (data == nullptr) throw std::bad_alloc();
    return TableBlock{data, bytes, false};
}

void grow_table_block(TableBlock& block, std::size_t bytes, TableMemoryCache* cache) {
    if (bytes <= block.bytes) return;
#if defined(VANTROVE_TABLE_MAPPINGS)
    if (block.mapped) {
#if defined(VANTROVE_GROW_BY_COPY)
        void* copy = map_block(mapping_size(bytes));
        if (copy == nullptr) throw std::bad_alloc();
        std::memcpy(copy, block.data, block.bytes);
        unmap_block(block);
        block = TableBlock{copy, mapping_size(bytes), true, block.present};
        return;
#endif
        // Moves page table entries, not bytes.
        const std::size_t size = mapping_size(bytes);
        void* moved = ::mremap(block.data, block.bytes, size, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED && cache != nullptr && cache->kept_blocks() > 0) {
            cache->clear();
            moved = ::mremap(block.data, block.bytes, size, MREMAP_MAYMOVE);
        }
        if (moved == MAP_FAILED) throw std::bad_alloc();
        block = TableBlock{moved, size, true, block.present};
        return;
    }
    if (bytes >= table_mapping_threshold) {
        TableBlock grown = acquire_table_block(bytes, cache);
        if (block.data != nullptr) std::memcpy(grown.data, block.data, block.bytes);
        std::free(block.data);
        block = grown;
        return;
    }
#endif
    void* grown = std::realloc(block.data, bytes);
    if (grown == nullptr) throw std::bad_alloc();
    block = TableBlock{grown, bytes, false};
}

void prefault_table(TableBlock& block, std::size_t from, std::size_t bytes) noexcept {
#if defined(VANTROVE_TABLE_MAPPINGS) && defined(MADV_POPULATE_WRITE)
    if (!block.mapped) return;
    // Asking again for pages already present costs the kernel a walk over
    // them all the same.
    const std::size_t end = from + bytes;
    from = std::max(from, block.present);
    const std::size_t page = page_size();
    const std::size_t first = from / page * page;
    const std::size_t last = std::min(block.bytes, round_up(end, page));
    if (first >= last) return;
    // Older kernels refuse the request; the pages then fault in as written.
    const bool made = ::madvise(static_cast<char*>(block.data) + first, last - first, MADV_POPULATE_WRITE) == 0;
    if (made && first <= block.present) block.present = last;  // what follows a gap is not counted
#else
    (void)block;
    (void)from;
    (void)bytes;
#endif
}

void release_table_block(TableBlock& block, TableMemoryCache* cache) noexcept {
    if (block.data != nullptr) {
#if defined(VANTROVE_TABLE_MAPPINGS)
        if (block.mapped) {
            if (cache != nullptr)
                cache->give(block);
            else
                unmap_block(block);
        } else {
            std::free(block.data);
        }
#else
        (void)cache;
        std::free(block.data);
#endif
    }
    block = TableBlock{};
}

}  // namespace vantrove
