/*
 * Moves arrays of numbers between memory and headerless binary files, with little-endian order on
 * disk whatever the host uses. read_complex_file and write_complex_file join the steps: readge_
 * decodes into a float buffer that floats_to_split spreads over two double arrays, and
 * split_to_floats fills the buffer that writege_ hands to write_floats. A negative int count is
 * treated as 0.
 */
#include "io/sample_file.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/cfile.h"
#include "core/console.h"
#include "core/exit_request.h"
#include "core/input_file.h"
#include "core/memory_files.h"

namespace {

constexpr std::size_t chunk_floats = 4096;

float float_from_le(const unsigned char* b) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit. The bytes 00 00 80 3f give 0x3f800000, which is 1.0f.
  const std::uint32_t u = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                          (static_cast<std::uint32_t>(b[2]) << 16) |
                          (static_cast<std::uint32_t>(b[3]) << 24);
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

void float_to_le(float f, unsigned char* b) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  b[0] = static_cast<unsigned char>(u & 0xffu);
  b[1] = static_cast<unsigned char>((u >> 8) & 0xffu);
  b[2] = static_cast<unsigned char>((u >> 16) & 0xffu);
  b[3] = static_cast<unsigned char>((u >> 24) & 0xffu);
}

}  // namespace

int readge_(const std::string& name, std::vector<float>& buf, int count) {
  // Only a regular file is read: a directory, FIFO or device is refused
  // like a file that cannot be opened.
  CFile in = open_input_file(name);
  if (!in) {
    console_printf("ERROR in filename '%s', can't open !\n", name.c_str());
    end_run(1);
  }
  const std::size_t want = count > 0 ? static_cast<std::size_t>(count) : 0;
  if (buf.size() < want) buf.resize(want, 0.0f);
  // Bytes are decoded chunk by chunk so that the file's little-endian order
  // holds on any host.
  unsigned char bytes[4 * chunk_floats];
  std::size_t got = 0;
  while (got < want) {
    const std::size_t ask = want - got < chunk_floats ? want - got : chunk_floats;
    // With an element size of 4, fread counts whole numbers, so 1 to 3 stray bytes at the end are
    // not decoded. Fewer than ask means the end of the file or an error, and both stop the loop.
    const std::size_t n = std::fread(bytes, 4, ask, in.get());
    for (std::size_t k = 0; k < n; ++k) buf[got + k] = float_from_le(bytes + 4 * k);
    got += n;
    if (n < ask) break;
  }
  if (got < want) {
    console_printf("... error reading data ... exit...");
    console_printf("cnt  %d %d \n", static_cast<int>(got), count);
    return -1;
  }
  return 0;
}

bool write_floats(std::FILE* f, const std::vector<float>& buf, std::size_t count) {
  if (count > buf.size()) return false;
  unsigned char bytes[4 * chunk_floats];
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n = count - done < chunk_floats ? count - done : chunk_floats;
    for (std::size_t k = 0; k < n; ++k) float_to_le(buf[done + k], bytes + 4 * k);
    if (std::fwrite(bytes, 4, n, f) < n) return false;
    done += n;
  }
  return true;
}

int writege_(const std::string& name, const std::vector<float>& buf, int count) {
  CFile out(name, "wb");
  std::optional<CFile> temp_con;
  std::FILE* f = out.get();
  if (!f) {
    console_printf("ERROR in filename '%s' (zero length ?), using temp.con\n", name.c_str());
    temp_con.emplace("temp.con", "wb");
    f = temp_con->get();
    if (!f) {
      console_printf("ERROR: can't open output file ... exiting\n");
      return -1;
    }
  }
  std::size_t want = count > 0 ? static_cast<std::size_t>(count) : 0;
  bool short_write = false;
  // A buffer shorter than count is still written as far as it goes, but the call returns -1.
  // write_floats alone would refuse it and write nothing.
  if (want > buf.size()) {
    want = buf.size();
    short_write = true;
  }
  if (!write_floats(f, buf, want)) short_write = true;
  // Buffered data may fail only when it is passed on to the system, so the flush and the close
  // both count towards the result.
  if (std::fflush(f) != 0) short_write = true;
  const bool closed = temp_con ? temp_con->close() : out.close();
  if (short_write || !closed) {
    console_printf("... error writing data ... exit...");
    return -1;
  }
  return 0;
}

void split_to_floats(int n, const double* re, const double* im, std::vector<float>& buf) {
  const std::size_t un = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (buf.size() < 2 * un) buf.resize(2 * un, 0.0f);
  for (std::size_t k = 0; k < un; ++k) {
    buf[2 * k] = static_cast<float>(re[k]);
    buf[2 * k + 1] = static_cast<float>(im[k]);
  }
}

void floats_to_split(int n, const std::vector<float>& buf, double* re, double* im) {
  const std::size_t un = n > 0 ? static_cast<std::size_t>(n) : 0;
  // Half of an odd size is rounded down: 7 floats give 3 points.
  const std::size_t avail = buf.size() / 2 < un ? buf.size() / 2 : un;
  for (std::size_t k = 0; k < avail; ++k) {
    re[k] = static_cast<double>(buf[2 * k]);
    im[k] = static_cast<double>(buf[2 * k + 1]);
  }
}

long long sample_file_bytes(const std::string& name) {
  // A name found in the calling thread's memory files is answered from there, and the disk is not
  // asked.
  if (const MemoryFiles* m = thread_memory_files())
    if (const std::string* bytes = m->find(name)) return static_cast<long long>(bytes->size());
  struct stat sb {};
  if (::stat(name.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return -1;
  return static_cast<long long>(sb.st_size);
}

long long first_non_finite(const std::vector<float>& buf, std::size_t n) {
  const std::size_t m = n < buf.size() ? n : buf.size();
  for (std::size_t k = 0; k < m; ++k)
    if (!std::isfinite(buf[k])) return static_cast<long long>(k);
  return -1;
}

int read_complex_file(const std::string& name, int n, double* re, double* im) {
  // The zeros matter for a short file, since points are copied out even when readge_ returns -1:
  // with n = 4 and 5 floats in the file, point 2 gets an imaginary part of 0 and point 3 is 0 in
  // both parts.
  std::vector<float> buf(2 * static_cast<std::size_t>(n > 0 ? n : 0), 0.0f);
  const int rc = readge_(name, buf, 2 * (n > 0 ? n : 0));
  floats_to_split(n, buf, re, im);
  return rc;
}

int write_complex_file(const std::string& name, int n, const double* re, const double* im) {
  std::vector<float> buf;
  split_to_floats(n, re, im, buf);
  return writege_(name, buf, 2 * (n > 0 ? n : 0));
}
