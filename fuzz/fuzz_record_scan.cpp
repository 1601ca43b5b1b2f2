// Record scan: any bytes give spans in order, inside the input, not
// overlapping, and the same spans whether the input comes in one buffer or
// in pieces (a cut chosen by the input, and pieces of a size it chooses),
// with and without a byte-range limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/record_scan.hpp"
#include "table_invariants.hpp"

namespace {

struct Outcome {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    std::uint64_t next;
    std::uint64_t truncated_at;
    bool operator==(const Outcome&) const = default;
};

// Reads `input` in pieces of `step` bytes, the first one `first` bytes long,
// dropping what the scan no longer needs after each buffer.
Outcome scan(std::string_view input, std::string_view tag, std::size_t first, std::size_t step, std::uint64_t limit) {
    vantrove::RecordScanState state = vantrove::start_record_scan(std::string(tag), 0, limit);
    Outcome out{};
    std::string buffer;
    std::vector<vantrove::RecordSpan> spans;
    std::size_t read = 0;
    std::uint64_t last_end = 0;
    for (bool opening = true; !state.done; opening = false) {
        const std::size_t piece = opening ? first : step;
        const std::size_t upto = input.size() - read < piece ? input.size() : read + piece;
        buffer.append(input.substr(read, upto - read));
        read = upto;
        spans.clear();
        const bool final = read == input.size();
        vantrove::scan_records(state, buffer, final, spans);
        for (const vantrove::RecordSpan& s : spans) {
            VANTROVE_CHECK(s.begin < s.end && s.end <= buffer.size(), s.begin);
            VANTROVE_CHECK(state.base + s.begin >= last_end, s.begin);
            last_end = state.base + s.end;
            out.spans.emplace_back(state.base + s.begin, last_end);
        }
        const std::size_t keep = vantrove::keep_from(state);
        VANTROVE_CHECK(keep <= buffer.size(), keep);
        buffer.erase(0, keep);
        vantrove::drop_scanned(state, keep);
        VANTROVE_CHECK(!final || state.done, read);
    }
    out.next = state.next;
    out.truncated_at = state.truncated_at;
    VANTROVE_CHECK(limit == vantrove::no_offset || out.next <= input.size(), out.next);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // Two bytes choose the cut and the piece size; the rest is the input.
    const std::size_t cut = data[0];
    const std::size_t step = 1 + data[1] % 17;
    const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
    for (const std::string_view tag : {std::string_view("page"), std::string_view("a")}) {
        for (const std::uint64_t limit : {vantrove::no_offset, std::uint64_t{cut}}) {
            const Outcome whole = scan(input, tag, input.size(), 1, limit);
            VANTROVE_CHECK(scan(input, tag, cut, input.size() + 1, limit) == whole, cut);
            VANTROVE_CHECK(scan(input, tag, step, step, limit) == whole, step);
        }
    }
    return 0;
}
