// What a fit's results depend on, as one SHA-256 digest (nettle): the
// bytes of the data file and of the files that travel with it (reference
// line, SAGE/IDL files, sidecar), of the control file, and of every file the
// control file names (patterns, a water reference and its control file).
// Resume compares it with the digest recorded beside the results, so that a
// copy that keeps an old modification time is still seen as new data.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <nettle/sha2.h>

namespace batch {

class Sha256 {
 public:
  Sha256() { sha256_init(&ctx_); }
  void update(const void* data, std::size_t size) {
    sha256_update(&ctx_, size, static_cast<const std::uint8_t*>(data));
  }
  void update(const std::string& s) { update(s.data(), s.size()); }
  // The digest as 64 lower-case hex digits; the object starts afresh.
  std::string hex();

 private:
  sha256_ctx ctx_;
};

// The digest of a text, as hex.
std::string sha256_hex(const std::string& text);

// Adds the file's name, a tag for what it is (a regular file and its bytes,
// or missing / not a regular file) and its bytes to the digest. Reads
// without blocking and never more than max_bytes; false (with a message)
// when the file could not be read whole.
bool hash_file_into(Sha256& h, const std::filesystem::path& p, std::string& error);

// The files a control file names that exist as regular files (absolute,
// or relative to the control file's folder or the data file's folder),
// sorted and without repeats.
std::vector<std::filesystem::path> files_named_by_control(const std::filesystem::path& control,
                                                          const std::filesystem::path& data);

// The digest of every input of a fit of `data` with `control`, as hex;
// "" (with a message) when an input could not be read. `settings` are
// extension-block lines the batch adds to the fit's control file (a
// manifest's water reference and tissue fractions): their text and every
// file they name count too.
std::string fit_inputs_hash(const std::filesystem::path& data, const std::filesystem::path& control,
                            std::string& error, const std::vector<std::string>& settings = {});

}  // namespace batch
