// Binary sample files: headerless little-endian single-precision numbers,
// complex data interleaved (real, imaginary). This unit is the one place
// that converts between the on-disk floats and in-memory doubles.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Reads count numbers from the start of file name into buf (grown to count
// when shorter). Returns 0, or -1 after a message when the file is short
// (the rest of buf keeps its content). A file that cannot be opened ends
// the run with status 1.
int readge_(const std::string& name, std::vector<float>& buf, int count);
// Writes the first count numbers of buf to the stream f, little-endian;
// false when buf is shorter or a write fails.
bool write_floats(std::FILE* f, const std::vector<float>& buf, std::size_t count);
// Writes count numbers of buf to file name (falling back to "temp.con" in
// the working directory). Returns 0, or -1 after a message.
int writege_(const std::string& name, const std::vector<float>& buf, int count);

// n complex points from split doubles to interleaved floats (buf is resized
// to at least 2n) and back (reads at most buf.size() / 2 points; the rest of
// re, im is left alone).
void split_to_floats(int n, const double* re, const double* im, std::vector<float>& buf);
void floats_to_split(int n, const std::vector<float>& buf, double* re, double* im);

// Size in bytes of the regular file name; -1 when it is no regular file or
// cannot be looked at (the readers then report what they find).
long long sample_file_bytes(const std::string& name);

// Index of the first of buf[0 .. n-1] that is a NaN or an infinity; -1 when
// all are finite.
long long first_non_finite(const std::vector<float>& buf, std::size_t n);

// Convenience: read or write n complex points of a file directly.
int read_complex_file(const std::string& name, int n, double* re, double* im);
int write_complex_file(const std::string& name, int n, const double* re, const double* im);
