// A FILE* that closes itself on every path, end_run included.
#pragma once

#include <cstdio>
#include <string>

class CFile {
 public:
  CFile(const std::string& name, const char* mode) : f_(std::fopen(name.c_str(), mode)) {}
  // Takes over a stream opened elsewhere (nullptr for none).
  explicit CFile(std::FILE* f) : f_(f) {}
  ~CFile() {
    if (f_) std::fclose(f_);
  }
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  std::FILE* get() const { return f_; }  // nullptr when the open failed
  explicit operator bool() const { return f_ != nullptr; }
  // Closes now; returns false when the close reported an error.
  bool close() {
    if (!f_) return true;
    int rc = std::fclose(f_);
    f_ = nullptr;
    return rc == 0;
  }

 private:
  std::FILE* f_;
};
