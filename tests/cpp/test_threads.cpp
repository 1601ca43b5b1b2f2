// Several threads parsing, checking, querying and writing at once: documents
// of their own and documents shared by all, with one table memory cache for
// every parse. Built and run under ThreadSanitizer by `make check-tsan`.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/node_table.hpp"
#include "core/parser.hpp"
#include "core/table_memory.hpp"
#include "core/wellformed.hpp"
#include "serialize/writer.hpp"
#include "xpath/query.hpp"

using namespace vantrove;

namespace {

// Also the number of texts and shared documents, and the count the start barrier waits for, so
// these must stay equal.
constexpr int thread_count = 4;
// Twelve rounds over four seeds take each thread through every text three times.
constexpr int rounds = 12;

// Large enough for mapped tables, so that the cache is exercised.
std::string make_text(int seed) {
    std::string text = "<?xml version=\"1.0\"?>\n<root seed=\"" + std::to_string(seed) + "\">";
    // The length depends on the seed (3000 items for seed 0, 4500 for seed 3), so a result taken
    // from the wrong document cannot match.
    for (int n = 0; n < 3000 + seed * 500; ++n) {
        text += "<item id=\"i" + std::to_string(n) + "\" cat=\"c" + std::to_string(n % 5) + "\"><name>n" +
                std::to_string(n) + "</name><price>" + std::to_string((seed * 7 + n) % 100) + "</price>text &amp; " +
                std::to_string(n) + "</item>\n";
    }
    // The end tag of root meets the open element first, which gives the checker a mismatch and
    // then an unclosed root to report.
    return text + "<open></root>";
}

const char* const queries[] = {"//item[@cat='c3']/name", "//item[price > 50]", "//name/..", "//name | //price"};

// Everything the threads compare.
struct Snapshot {
    std::size_t elements = 0;
    std::vector<xpath::NodeSet> found;
    std::vector<std::string> strings;
    std::string compact;
    std::string pretty;
    std::vector<std::string> messages;
    bool operator==(const Snapshot&) const = default;
};

// `text` must be the source `doc` was parsed from: the checker reads the raw text, while the other
// members come from the parsed tables.
Snapshot snapshot(const ParsedDocument& doc, const std::string& text) {
    Snapshot s;
    s.elements = count_elements(doc);
    for (const char* q : queries) {
        s.found.push_back(xpath::select_nodes(doc, q, xpath::document_start(doc)));
        s.strings.push_back(xpath::select_string(doc, q, xpath::document_start(doc)));
    }
    s.found.push_back(xpath::select_nodes(doc, "item[2]/name", xpath::element_start(doc, doc.root)));
    s.compact = write_document(doc, false);
    s.pretty = write_element(doc, doc.root, true);
    s.messages = check_well_formed(text.size(), text.data());
    return s;
}

}  // namespace

// The expected snapshots are made on one thread and without the shared cache, before any other
// thread starts. The workers then only read `texts`, `expected` and `shared`, which is why these
// need no lock.
TEST(Threads, ParseCheckQueryAndWriteConcurrently) {
    std::vector<std::string> texts;
    std::vector<Snapshot> expected;
    for (int seed = 0; seed < thread_count; ++seed) {
        texts.push_back(make_text(seed));
        ParsedDocument doc = parse_document(texts.back().data(), texts.back().size());
        expected.push_back(snapshot(doc, texts.back()));
        ASSERT_FALSE(expected.back().messages.empty());  // the unclosed <open>
        // Guards against a comparison of empty results: seed 0 alone has 600 items in category c3.
        ASSERT_GT(expected.back().found[0].size(), 0u);
    }
    auto memory = std::make_shared<TableMemoryCache>();
    std::vector<std::unique_ptr<ParsedDocument>> shared;
    for (const std::string& text : texts)
        shared.push_back(std::make_unique<ParsedDocument>(parse_document(text.data(), text.size(), {}, memory)));

    std::atomic<int> ready{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        // `t` is captured by value because the loop changes it while earlier threads are already
        // running.
        threads.emplace_back([&, t] {
            // Holds the threads until the last has started, so that their work overlaps.
            ready.fetch_add(1);
            while (ready.load() < thread_count) std::this_thread::yield();
            for (int r = 0; r < rounds; ++r) {
                // Threads in the same round take different texts: in round 1, thread 3 takes seed
                // 0 and thread 0 takes seed 1.
                const int seed = (t + r) % thread_count;
                const std::string& text = texts[static_cast<std::size_t>(seed)];
                {
                    // Own documents, parsed in tables that other threads freed.
                    ParsedDocument doc = parse_document(text.data(), text.size(), {}, memory);
                    if (!(snapshot(doc, text) == expected[static_cast<std::size_t>(seed)])) mismatches.fetch_add(1);
                }
                if (!(snapshot(*shared[static_cast<std::size_t>(seed)], text) ==
                      expected[static_cast<std::size_t>(seed)]))
                    mismatches.fetch_add(1);
            }
        });
    }
    // Joining comes before the counter is read and the shared documents are destroyed, since the
    // threads use both by reference.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // With the shared documents gone too, no document parsed through the cache is left when its
    // kept blocks are counted.
    shared.clear();
    EXPECT_LE(memory->kept_blocks(), TableMemoryCache::Limits{}.max_blocks);
    EXPECT_GT(memory->kept_blocks(), 0u);
}
