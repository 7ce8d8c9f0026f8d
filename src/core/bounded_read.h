// Whole-file reads of the tools' inputs (manifests, shard tables, summaries,
// sidecars, tables of peaks, plain FIDs): a regular file only, opened without
// blocking (a FIFO is refused, never waited on), and no more than a bound
// sized to its format, so that no input can make a reader run out of memory.
#pragma once

#include <cstddef>
#include <string>

// Largest inputs, by format.
constexpr std::size_t max_manifest_bytes = std::size_t{64} << 20;
constexpr std::size_t max_shard_table_bytes = std::size_t{256} << 20;
constexpr std::size_t max_summary_bytes = std::size_t{64} << 20;
constexpr std::size_t max_sidecar_bytes = std::size_t{96} << 20;
constexpr std::size_t max_prior_table_bytes = std::size_t{16} << 20;

// Reads the file `name` into `out` when it is a regular file of at most
// max_bytes bytes (also when it grows while being read). Otherwise false
// with a reason that does not repeat the name: "not found", "it is a FIFO,
// not a regular file", "it has 3000000000 bytes, more than the 67108864 ...".
bool read_bounded_file(const std::string& name, std::size_t max_bytes, std::string& out, std::string& error);
