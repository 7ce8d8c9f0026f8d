// Plain complex FIDs: binary little-endian float32 or float64 pairs
// (real, imaginary), or text with two numbers (real, imaginary) a line.
#pragma once

#include <complex>
#include <string>
#include <vector>

// Points a FID may hold: the fit's limit.
constexpr int max_fid_points = 1 << 22;

// format: "float32", "float64" or "text". Returns false with a reason.
bool read_plain_fid(const std::string& path, const std::string& format, std::vector<std::complex<double>>& fid,
                    std::string& error);
