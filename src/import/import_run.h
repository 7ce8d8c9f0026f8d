// molvane-import: turns a NIfTI-MRS file or a plain complex FID into molvane
// data files (one per voxel and index of the higher dimensions, or averaged
// or selected along named dimensions), each with its metadata sidecar, and,
// with a table of peaks, a compact control file for each.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

// Exit statuses of molvane-import.
namespace import_status {
enum { ok = 0, bad_input = 1, usage = 2, write_failed = 3 };
}

// Reads a plain complex FID: binary little-endian float32 or float64 pairs
// (real, imaginary) or text with two numbers (real, imaginary) a line.
// format: "float32", "float64" or "text". Returns false with a reason.
bool read_plain_fid(const std::string& path, const std::string& format, std::vector<std::complex<double>>& fid,
                    std::string& error);

// The whole program: arguments as main() receives them; returns the exit
// status. Prints its messages on standard output.
int molvane_import_main(int argc, char** argv);
