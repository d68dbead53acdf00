// Splitting one run across machines: the part of the collected files that a shard converts, and
// the joining of the shards' summaries into the summary of the whole run.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace batch {

// The files [first, second) of part `index` (1..parts) of `count` collected files: consecutive
// parts whose sizes differ by at most one, together covering every file once. The same count gives
// the same parts on every machine and in every re-run.
std::pair<std::size_t, std::size_t> shard_range(std::size_t count, int index, int parts);

// The shard tag of a summary's file name: K of "..._shard{K}of{N}.csv", or 0 when it has none.
int shard_of_summary(const std::string& path);

// Joins summary CSVs of the shards of one run into `output`: one header (every input must have the
// same) and the rows of each input in turn, byte for byte. Inputs whose names all carry
// "_shard{K}of{N}" are taken in the order of K, others in the order given. Fails with
// std::runtime_error naming the input that cannot be read or has another header, and with
// FileSystemError when the output cannot be written (written atomically: an earlier file stays
// whole).
void merge_summaries(std::vector<std::string> inputs, const std::string& output);

}  // namespace batch
