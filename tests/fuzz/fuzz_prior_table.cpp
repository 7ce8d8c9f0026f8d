// Fuzz target: the table of peaks of molvane-import (--prior), and the
// control file made from an accepted table for a fixed 1H spectrum.
#include <complex>
#include <vector>

#include "fuzz_support.h"
#include "import/prior_csv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = fuzz::put("peaks.csv", data, size);
  fuzz::run([&] {
    std::vector<PriorPeak> peaks;
    std::string err;
    if (!read_prior_csv(name, peaks, err)) return;
    SpectralAxis ax;
    ax.points = 1024;
    ax.dwell_s = 0.5e-3;
    ax.spectrometer_mhz = 123.2;
    ax.reference_ppm = 4.65;
    std::vector<std::complex<double>> spectrum(1024, {1.0, 0.0});
    ControlSettings cs;
    cs.truncation = 1024;
    std::string text;
    std::vector<std::string> notes;
    prior_control_text(peaks, ax, spectrum, cs, text, notes, err);
  });
  return 0;
}
