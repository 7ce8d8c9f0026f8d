// Writes a folder of synthetic spectra for the batch and cluster tests:
//   make_batch_spectra FOLDER COUNT
// gives FOLDER/spectra/spec_NNNN.dat (two Lorentzian lines whose areas and
// frequencies vary from spectrum to spectrum, with noise), FOLDER/fit.par
// (a compact control file fitting them) and FOLDER/manifest.csv. The
// spectra come from the line formula by a direct transform (tests/e2e/
// fit_synthesis.h), independent of the program's model.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/fit_synthesis.h"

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
  const int ap = 256, noise = 256;
  fs::create_directories(dir / "spectra");
  std::string manifest = "data_folder,data_file,control_file,name\n";
  for (int i = 0; i < count; ++i) {
    const double a = 0.8 + 0.4 * (i % 17) / 16.0;
    const double f = 100.0 + 0.5 * (i % 7);
    const std::vector<fitsynth::Line> truth = {{2, a, f, 0.0, 10.0, 3.0}, {2, 0.5 * a, f + 40.0, 0.0, 10.0, 4.0}};
    char name[32];
    std::snprintf(name, sizeof name, "spec_%04d", i);
    const auto y = fitsynth::spectrum(ap, truth);
    if (!write_floats(dir / "spectra" / (std::string(name) + ".dat"),
                      fitsynth::samples(y, 0.002, 1000u + static_cast<unsigned>(i), noise))) {
      std::fprintf(stderr, "make_batch_spectra: cannot write into %s\n", dir.c_str());
      return 1;
    }
    manifest += std::string("spectra,") + name + ".dat,fit.par," + name + "\n";
  }
  fitsynth::Control c;
  c.ap = ap;
  c.noistr = ap;
  c.noistp = ap + noise;
  c.steps = {"@ 2 256 1 1 0 1 0 0 1 0 200 2 1 0 255"};
  fitsynth::CtrlLine l1, l2;
  l1.start = {2, 0.9, 101.0, 0.0, 5.0, 3.5};
  l2.start = {2, 0.4, 141.0, 0.0, 5.0, 3.5};
  l1.link[2] = 1;
  l2.link[2] = 2;
  l2.link[3] = 1;  // one phase for both lines
  c.lines = {l1, l2};
  if (!write_text(dir / "fit.par", fitsynth::control_text(c)) || !write_text(dir / "manifest.csv", manifest)) {
    std::fprintf(stderr, "make_batch_spectra: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
