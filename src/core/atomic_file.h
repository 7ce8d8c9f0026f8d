// Whole result files. An AtomicFile writes to a temporary file in the
// folder of the result and renames it to the result's name on commit(), so
// that a reader (or a run killed half-way) sees either the old file or the
// new one whole, never a part of one. Replacing by rename also spares the
// cost of truncating an existing file.
//
//   AtomicFile out(name);            // "w"; AtomicFile(name, "wb") for binary
//   if (!out) {                      // could not be created: say so
//     console_printf("cannot write %s : %s\n", out.name().c_str(), out.error().c_str());
//     return false;
//   }
//   std::fprintf(out.get(), ...);    // write through the stream
//   return out.commit();             // false: reported, old file untouched
//
// The temporary of a file not committed is removed by the destructor; a
// file of the result's name is never touched then. Every failure is
// counted in result_write_failures(), which a run checks to end with a
// non-zero status. With MemoryFiles installed on the thread
// (core/memory_files.h) the file is kept there instead. A failure to create the temporary is left to the
// caller's own message (error() tells why); a failed write, flush, close
// or rename found by commit() or reported with fail() prints
// "I/O error : result file NAME could not be written whole : REASON".
#pragma once

#include <cstdio>
#include <string>

#include "core/console.h"

struct MemoryFiles;

class AtomicFile {
 public:
  explicit AtomicFile(std::string name, const char* mode = "w");
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  std::FILE* get() const { return f_; }  // nullptr when it could not be created
  explicit operator bool() const { return f_ != nullptr; }
  const std::string& name() const { return name_; }
  const std::string& temp_name() const { return temp_; }
  // Why the file could not be created (empty when it was).
  const std::string& error() const { return error_; }

  // Flushes, checks that every write reached the file, closes and renames
  // the temporary to name(). True when name() now holds the whole file.
  // Without an open stream, or after a failed write, false (and reported).
  // A second call returns the first one's answer.
  bool commit();

  // Marks the file as failed without writing more: the temporary is
  // removed, the failure reported with `reason` and counted.
  void fail(const std::string& reason);

 private:
  void report(const std::string& reason);

  bool commit_to_memory();
  std::string name_, temp_, error_;
  std::FILE* f_ = nullptr;
  // With MemoryFiles on the thread the file is written to a memory stream
  // over mem_ and kept there on commit.
  MemoryFiles* memory_ = nullptr;
  char* mem_ = nullptr;
  std::size_t mem_size_ = 0;
  int slot_ = -1;  // registration of temp_ for the termination signals
  bool done_ = false, ok_ = false;
};

// Number of result files that could not be written whole by this thread
// since it started.
int result_write_failures();

// Makes SIGTERM, SIGINT and SIGHUP remove the temporaries of the files
// being written before the process ends by the signal as it would have
// without (a kill -9 cannot be caught: its temporary stays, hidden).
void remove_temporaries_on_termination_signals();
