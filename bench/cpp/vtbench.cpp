// The C++ side of the benchmark suite: times Vantrove's core against pugixml
// on one file and prints one JSON object on stdout. bench/run.py drives it.
//
//   vtbench parse IMPL FILE WARMUP RUNS         IMPL: vantrove | pugi_buffer | pugi_inplace
//                                               | vantrove_unescape | vantrove_utf16
//   vtbench xpath IMPL FILE WARMUP RUNS BUDGET QUERY    IMPL: vantrove | pugixml
//   vtbench validate FILE WARMUP RUNS
//   vtbench validate_strict FILE WARMUP RUNS
//   vtbench write FILE WARMUP RUNS PRETTY
//   vtbench write_pugixml FILE WARMUP RUNS PRETTY
//
// Parse memory: the process's resident size just before the parse is the
// baseline; the peak is VmHWM after the parse, reset first through
// /proc/self/clear_refs when the kernel allows it.
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding.hpp"
#include "core/parser.hpp"
#include "core/strict_checker.hpp"
#include "core/wellformed.hpp"
#include "serialize/writer.hpp"
#include "xpath/query.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<char> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "vtbench: cannot open %s\n", path);
        std::exit(2);
    }
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One field of /proc/self/status in KiB, or -1.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
        }
    }
    return -1;
}

// Resets VmHWM to the current resident size; false when not allowed.
bool reset_peak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

struct Memory {
    long before_kib = -1;
    long peak_kib = -1;
    bool peak_reset = false;
};

struct Result {
    std::vector<double> times;  // seconds, one per timed run
    long long count = -1;       // size of the result (nodes, messages, bytes)
    Memory memory;
    std::string note;
};

// Runs `body` WARMUP times untimed and RUNS times timed. With a budget, a
// warm-up run slower than the budget becomes the only sample, so one very
// slow query cannot hold the whole suite up.
Result measure(int warmup, int runs, double budget, const std::function<long long()>& prepare,
               const std::function<long long()>& body) {
    Result r;
    for (int i = 0; i < warmup; ++i) {
        prepare();
        const auto t0 = Clock::now();
        r.count = body();
        const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
        if (budget > 0 && dt > budget) {
            r.times.push_back(dt);
            r.note = "single run: warm-up exceeded the time budget";
            return r;
        }
    }
    for (int i = 0; i < runs; ++i) {
        prepare();
        const bool first_fresh = warmup == 0 && i == 0;
        if (first_fresh) {
            r.memory.peak_reset = reset_peak();
            r.memory.before_kib = status_kib("VmRSS");
        }
        const auto t0 = Clock::now();
        r.count = body();
        r.times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (first_fresh) r.memory.peak_kib = status_kib("VmHWM");
    }
    return r;
}

std::string json_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

void print_result(const Result& r) {
    std::printf("{\"times\": [");
    for (std::size_t i = 0; i < r.times.size(); ++i) std::printf("%s%.9f", i ? ", " : "", r.times[i]);
    std::printf("], \"count\": %lld", r.count);
    if (r.memory.peak_kib >= 0) {
        std::printf(", \"rss_before_kib\": %ld, \"peak_kib\": %ld, \"peak_reset\": %s", r.memory.before_kib,
                    r.memory.peak_kib, r.memory.peak_reset ? "true" : "false");
    }
    if (!r.note.empty()) std::printf(", \"note\": \"%s\"", json_escape(r.note).c_str());
    std::printf("}\n");
}

constexpr unsigned pugi_options = pugi::parse_minimal;

// The file's UTF-8 as UTF-16LE with a byte order mark, made before timing.
std::vector<char> as_utf16(const std::vector<char>& utf8) {
    std::vector<char> out = {'\xFF', '\xFE'};
    out.reserve(utf8.size() * 2 + 2);
    auto unit = [&](std::uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        std::uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k) c = c << 6 | (utf8[i + k] & 0x3F);
        i += n;
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

// Decoding costs, measured the way the Python binding pays them: reading
// references while parsing, or transcoding UTF-16 input first.
// Repeated parses reuse `memory`, as the default parse's runs do.
bool decoding_body(const std::string& impl, std::vector<char>& text, const vantrove::TableMemory& memory,
                   std::function<long long()>& body) {
    if (impl == "vantrove_unescape") {
        body = [&] {
            vantrove::ParsedDocument doc = vantrove::parse_document(text.data(), text.size(), {true, false}, memory);
            return static_cast<long long>(doc.node_count);
        };
        return true;
    }
    if (impl == "vantrove_utf16") {
        text = as_utf16(text);
        body = [&] {
            const std::string_view bytes(text.data(), text.size());
            const vantrove::TranscodedText utf8 = vantrove::transcode_to_utf8(bytes, vantrove::detect_encoding(bytes));
            vantrove::ParsedDocument doc = vantrove::parse_document(utf8.bytes.get(), utf8.size, {}, memory);
            return static_cast<long long>(doc.node_count);
        };
        return true;
    }
    return false;
}

int run_parse(const std::string& impl, const char* path, int warmup, int runs) {
    std::vector<char> text = read_file(path);
    // load_buffer_inplace writes into its buffer, so every run gets a fresh
    // copy, made outside the timed region.
    std::vector<char> scratch;
    std::function<long long()> prepare = [] { return 0LL; };
    std::function<long long()> body;
    // Repeated parses reuse the tables of the ones before, as the Python
    // module's do; a fresh process's one parse finds nothing kept.
    auto memory = std::make_shared<vantrove::TableMemoryCache>();
    if (decoding_body(impl, text, memory, body)) {
    } else if (impl == "vantrove") {
        body = [&] {
            vantrove::ParsedDocument doc = vantrove::parse_document(text.data(), text.size(), {}, memory);
            return static_cast<long long>(doc.node_count);
        };
    } else if (impl == "pugi_buffer") {
        body = [&] {
            pugi::xml_document doc;
            pugi::xml_parse_result res = doc.load_buffer(text.data(), text.size(), pugi_options);
            return res ? 1LL : 0LL;
        };
    } else if (impl == "pugi_inplace") {
        if (warmup + runs > 1) {
            scratch.resize(text.size());
            prepare = [&] {
                std::memcpy(scratch.data(), text.data(), text.size());
                return 0LL;
            };
        } else {
            scratch.swap(text);  // a single run can parse the file's own buffer
        }
        body = [&] {
            pugi::xml_document doc;
            pugi::xml_parse_result res = doc.load_buffer_inplace(scratch.data(), scratch.size(), pugi_options);
            return res ? 1LL : 0LL;
        };
    } else {
        std::fprintf(stderr, "vtbench: unknown parser %s\n", impl.c_str());
        return 2;
    }
    print_result(measure(warmup, runs, 0, prepare, body));
    return 0;
}

int run_xpath(const std::string& impl, const char* path, int warmup, int runs, double budget,
              const std::string& query) {
    std::vector<char> text = read_file(path);
    auto none = [] { return 0LL; };
    if (impl == "pugixml") {
        pugi::xml_document doc;
        doc.load_buffer(text.data(), text.size(), pugi_options);
        pugi::xpath_query compiled(query.c_str());
        print_result(measure(warmup, runs, budget, none,
                             [&] { return static_cast<long long>(compiled.evaluate_node_set(doc).size()); }));
        return 0;
    }
    if (impl == "vantrove") {
        vantrove::ParsedDocument doc = vantrove::parse_document(text.data(), text.size());
        print_result(measure(warmup, runs, budget, none, [&] {
            const vantrove::xpath::QueryStart start = vantrove::xpath::document_start(doc);
            return static_cast<long long>(vantrove::xpath::select_nodes(doc, query, start).size());
        }));
        return 0;
    }
    std::fprintf(stderr, "vtbench: unknown XPath engine %s\n", impl.c_str());
    return 2;
}

int run_validate(const char* path, int warmup, int runs) {
    std::vector<char> text = read_file(path);
    print_result(measure(
        warmup, runs, 0, [] { return 0LL; },
        [&] { return static_cast<long long>(vantrove::check_well_formed(text.size(), text.data()).size()); }));
    return 0;
}

int run_validate_strict(const char* path, int warmup, int runs) {
    std::vector<char> text = read_file(path);
    print_result(measure(
        warmup, runs, 0, [] { return 0LL; },
        [&] { return static_cast<long long>(vantrove::check_strict(text.size(), text.data()).size()); }));
    return 0;
}

int run_write(const char* path, int warmup, int runs, bool pretty) {
    std::vector<char> text = read_file(path);
    vantrove::ParsedDocument doc = vantrove::parse_document(text.data(), text.size());
    print_result(measure(
        warmup, runs, 0, [] { return 0LL; },
        [&] { return static_cast<long long>(vantrove::write_document(doc, pretty).size()); }));
    return 0;
}

// pugixml's save into a string. The tree keeps whitespace-only text, as
// Vantrove's does, so both write the same content.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
};

int run_write_pugixml(const char* path, int warmup, int runs, bool pretty) {
    std::vector<char> text = read_file(path);
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size(), pugi_options | pugi::parse_ws_pcdata);
    const unsigned flags = pretty ? pugi::format_indent : pugi::format_raw;
    print_result(measure(
        warmup, runs, 0, [] { return 0LL; },
        [&] {
            StringWriter writer;
            writer.out.reserve(text.size() + text.size() / 8);
            doc.save(writer, "  ", flags, pugi::encoding_utf8);
            return static_cast<long long>(writer.out.size());
        }));
    return 0;
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: vtbench parse IMPL FILE WARMUP RUNS\n"
                 "       vtbench xpath IMPL FILE WARMUP RUNS BUDGET_S QUERY\n"
                 "       vtbench validate FILE WARMUP RUNS\n"
                 "       vtbench validate_strict FILE WARMUP RUNS\n"
                 "       vtbench write FILE WARMUP RUNS PRETTY\n"
                 "       vtbench write_pugixml FILE WARMUP RUNS PRETTY\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage();
    const std::string mode = argv[1];
    if (mode == "parse" && argc == 6) return run_parse(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    if (mode == "xpath" && argc == 8)
        return run_xpath(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atof(argv[6]), argv[7]);
    if (mode == "validate" && argc == 5) return run_validate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "validate_strict" && argc == 5)
        return run_validate_strict(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "write" && argc == 6)
        return run_write(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]) != 0);
    if (mode == "write_pugixml" && argc == 6)
        return run_write_pugixml(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]) != 0);
    usage();
}
