// Writes a folder of synthetic spectra for the batch and cluster tests:
//   make_batch_spectra FOLDER COUNT
// gives FOLDER/spectra/spec_NNNN.dat (two Lorentzian lines whose areas and
// frequencies vary from spectrum to spectrum, with noise), FOLDER/fit.par
// (a compact control file fitting them) and FOLDER/manifest.csv. The
// spectra come from the line formula by a direct transform
// (tests/batch_support/two_lines.h), independent of the program's model.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "batch_support/two_lines.h"

namespace fs = std::filesystem;

namespace {

bool write_text(const fs::path& p, const std::string& text) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

bool write_floats(const fs::path& p, const std::vector<float>& v) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(v.data(), sizeof(float), v.size(), f) == v.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_batch_spectra FOLDER COUNT\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const int count = std::atoi(argv[2]);
  if (count < 1 || count > 100000) {
    std::fprintf(stderr, "make_batch_spectra: COUNT from 1 to 100000\n");
    return 2;
  }
  fs::create_directories(dir / "spectra");
  std::string manifest = "data_folder,data_file,control_file,name\n";
  for (int i = 0; i < count; ++i) {
    const double a = 0.8 + 0.4 * (i % 17) / 16.0;
    const double f = 100.0 + 0.5 * (i % 7);
    char name[32];
    std::snprintf(name, sizeof name, "spec_%04d", i);
    if (!write_floats(dir / "spectra" / (std::string(name) + ".dat"),
                      batchspec::samples(a, f, 1000u + static_cast<unsigned>(i)))) {
      std::fprintf(stderr, "make_batch_spectra: cannot write into %s\n", dir.c_str());
      return 1;
    }
    manifest += std::string("spectra,") + name + ".dat,fit.par," + name + "\n";
  }
  if (!write_text(dir / "fit.par", batchspec::control()) || !write_text(dir / "manifest.csv", manifest)) {
    std::fprintf(stderr, "make_batch_spectra: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
