// Finding records in a file too large to parse whole: the byte spans of the
// outermost `tag` elements in a buffer that is read a piece at a time.
//
// The scan skips what the parser skips where a start tag could hide:
// comments, CDATA sections, processing instructions, DOCTYPE declarations
// (their internal subset included) and quoted attribute values. Nested `tag`
// elements are counted, so only the outermost ones are records. The state
// carries over from one buffer to the next, so a record, a comment or a tag
// may be cut anywhere; the spans found are the same as in one scan of the
// whole input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrove {

// A record's bytes, [begin, end) of the buffer last scanned.
struct RecordSpan {
    std::size_t begin;
    std::size_t end;
    friend bool operator==(const RecordSpan&, const RecordSpan&) = default;
};

// What the scan is inside of when a buffer ends before its end.
enum class SkippedMarkup : std::uint8_t { none, comment, cdata, instruction };

inline constexpr std::uint64_t no_offset = ~std::uint64_t{0};

// The scan's state. Buffer offsets (pos, start) count from the first byte of
// the buffer passed to the next scan; `base` is that byte's offset in the
// file, so absolute offsets are base + buffer offset.
struct RecordScanState {
    std::string tag;
    std::uint64_t base = 0;
    // With a limit, the scan stops at the first record that starts at or
    // after this file offset, and `next` tells where that is.
    std::uint64_t limit = no_offset;
    std::size_t pos = 0;    // the first byte not yet read
    std::size_t start = 0;  // the record being read, while depth > 0
    std::size_t depth = 0;
    SkippedMarkup skipping = SkippedMarkup::none;
    bool done = false;
    std::uint64_t next = no_offset;
    std::uint64_t truncated_at = no_offset;  // file offset of a record cut off by the end of the input
};

// Whether `tag` can name a record: one or more bytes, none of them
// whitespace or one of < > / = " ' ! ?.
bool valid_record_tag(std::string_view tag);

// A fresh scan for `tag`, which must be valid (std::invalid_argument otherwise).
RecordScanState start_record_scan(std::string tag, std::uint64_t base = 0, std::uint64_t limit = no_offset);

// Scans `buffer`, which begins with the bytes the last scan's buffer held from
// its keep offset on, followed by new ones; `final` when no bytes follow.
// Appends the spans of the records completed in it, in order. A record still
// open at the final end is given as far as it goes (see truncated_at).
void scan_records(RecordScanState& state, std::string_view buffer, bool final, std::vector<RecordSpan>& spans);

// Buffer bytes before this offset are no longer needed by the scan.
inline std::size_t keep_from(const RecordScanState& state) { return state.depth != 0 ? state.start : state.pos; }

// The first `count` bytes (at most keep_from) have been dropped from the buffer.
void drop_scanned(RecordScanState& state, std::size_t count);

}  // namespace vantrove
