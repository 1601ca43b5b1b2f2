// Throughput of check_well_formed on a generated ~100 MB document of
// data-oriented records with attributes and links.
//
// Build and run (from the repository root):
//   g++ -O2 -std=c++20 -Isrc bench/validate_throughput.cpp src/core/wellformed.cpp -o build/validate_throughput
//   build/validate_throughput [megabytes] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/wellformed.hpp"

namespace {

// Appends whole records until the text reaches the target, so the result overshoots by at most one
// record plus the closing tag. A target of 0 still gives a complete, empty catalog.
std::string make_document(std::size_t target_bytes) {
    std::string doc;
    // The 4096 spare bytes hold that overshoot, so the string does not reallocate while it grows.
    doc.reserve(target_bytes + 4096);
    doc += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- generated catalogue -->\n<catalog>\n";
    for (std::size_t i = 0; doc.size() < target_bytes; ++i) {
        const std::string id = std::to_string(i);
        doc += "  <record id=\"" + id + "\" type=\"" + (i % 3 ? "book" : "article") +
               "\" href=\"http://example.org/records/" + id + "\">\n";
        doc += "    <title lang='en'>Record " + id + " &amp; friends</title>\n";
        doc += "    <link rel=\"self\" href=\"https://example.org/api/v1/records/" + id + "?format=xml&amp;v=2\"/>\n";
        // The bare > inside the quoted title is legal XML and must not be taken as the end of the
        // tag.
        doc += "    <link rel=\"author\" href=\"/people/" + std::to_string(i % 977) + "/\" title=\"a > b\"/>\n";
        doc += "    <price currency=\"EUR\">" + std::to_string(i % 100) + ".99</price>\n";
        doc += "    <tags><tag>alpha</tag><tag>beta</tag><tag>gamma</tag></tags>\n";
        doc += "    <description>A record with some running text, numbers like " + id +
               " and a <em>little</em> markup, enough to look like real content.</description>\n";
        // Records 0, 50, 100 and so on carry a CDATA section, whose <data> is text and opens no
        // element.
        if (i % 50 == 0) doc += "    <note><![CDATA[raw <data> & stuff]]></note>\n";
        doc += "  </record>\n";
    }
    doc += "</catalog>\n";
    return doc;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
    const std::string doc = make_document(megabytes * 1000 * 1000);

    std::vector<double> seconds;
    std::size_t messages = 0;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        // The result outlives the second clock reading, so freeing the messages is not timed.
        const std::vector<std::string> found = vantrove::check_well_formed(doc.size(), doc.data());
        const auto stop = std::chrono::steady_clock::now();
        messages = found.size();
        seconds.push_back(std::chrono::duration<double>(stop - start).count());
    }
    // Sorting serves both figures: the middle element is the median and the front is the best
    // time. With 9 runs the median is index 4; with 4 runs it is index 2, the slower of the middle
    // two.
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    const double mb = static_cast<double>(doc.size()) / 1e6;
    std::printf("document: %.1f MB, messages: %zu\n", mb, messages);
    std::printf("check_well_formed: median %.1f ms over %d runs, %.0f MB/s (best %.0f MB/s)\n", median * 1e3, runs,
                mb / median, mb / seconds.front());
    // The generated document is well-formed, so a message from the last run makes the exit status
    // 1.
    return messages == 0 ? 0 : 1;
}
