/*
 * Splits a count into contiguous shard ranges and joins per-shard summary CSVs into one file.
 * merge_summaries puts the inputs in shard order, but only when every file name carries a shard
 * tag. It checks that each file's header line matches the first one, puts that header once at the
 * top and appends every body after it. The result is then handed to write_file_atomically.
 */
#include "batch/shards.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "batch/file_output.h"
#include "batch/inputs.h"

namespace batch {

// index is 1-based and each bound is floored, so the ranges tile [0, count) and their sizes differ
// by at most one. With count 10 and parts 3, index 1 gives [0,3), 2 gives [3,6) and 3 gives
// [6,10). With parts of 1 or less, index is ignored and the whole range is returned.
std::pair<std::size_t, std::size_t> shard_range(std::size_t count, int index, int parts) {
    if (parts <= 1) return {0, count};
    const auto cut = [&](int k) { return count * static_cast<std::size_t>(k) / static_cast<std::size_t>(parts); };
    return {cut(index - 1), cut(index)};
}

// Returns N for a base name ending in "_shard<N>of<M>.csv", such as "summary_shard2of4.csv" giving
// 2, and 0 otherwise. The nine-digit limit keeps stoi within int. A tag of 0 reads the same as no
// tag.
int shard_of_summary(const std::string& path) {
    static const std::regex tag("_shard([0-9]{1,9})of[0-9]{1,9}\\.csv$");
    std::smatch m;
    const std::string name = path_basename(path);
    return std::regex_search(name, m, tag) ? std::stoi(m[1].str()) : 0;
}

void merge_summaries(std::vector<std::string> inputs, const std::string& output) {
    const bool all_tagged =
        std::all_of(inputs.begin(), inputs.end(), [](const std::string& p) { return shard_of_summary(p) > 0; });
    // Numbers are compared rather than names, so shard 10 comes after shard 9. stable_sort keeps
    // the given order for equal numbers. If any name is untagged, the given order stands.
    if (all_tagged) {
        std::stable_sort(inputs.begin(), inputs.end(), [](const std::string& a, const std::string& b) {
            return shard_of_summary(a) < shard_of_summary(b);
        });
    }
    std::string header;
    std::string merged;
    for (const auto& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        if (!in) throw std::runtime_error("Cannot read summary " + input);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string content = text.str();
        // The header holds no quoted line end, so it ends at the first one.
        const auto end = content.find("\r\n");
        if (end == std::string::npos) throw std::runtime_error("Not a summary CSV (no header line): " + input);
        // The header keeps its CRLF, so the comparison below also checks the line end, byte for
        // byte.
        const std::string head = content.substr(0, end + 2);
        if (header.empty()) {
            header = head;
            merged = head;
        } else if (head != header) {
            throw std::runtime_error("Summary " + input + " has other columns than " + inputs.front() +
                                     " (another unit?)");
        }
        // A file holding only a header adds nothing to the merged body.
        merged += content.substr(end + 2);
    }
    write_file_atomically(output, merged);
}

}  // namespace batch
