// Small synthetic fit states for the minimiser tests: a few lines on 64 to
// 256 points, the measured spectrum built from known true parameters.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/fit_state.h"
#include "model/fft.h"
#include "model/objective.h"

namespace minfix {

struct Line {
  int type;  // 1 Gaussian, 2 Lorentzian, 3 Voigt
  double A, f, G, p0, L;
};

// A fit state of ap points with the given lines as its parameters, every
// parameter free, wide ranges, all weights 1, full truncation and spec 1.
inline void setup_state(FitState& st, int ap, const std::vector<Line>& lines, int lsf_coefs = 0) {
  st = FitState{};
  st.ap = ap;
  st.nLines = static_cast<int>(lines.size());
  st.n_patterns = 0;
  st.lsf_coefs = lsf_coefs;
  st.npar = 5 * st.nLines;
  allocate_parameter_arrays(st);
  allocate_memory(st);
  create_lookup(st.lookup.data(), ap, 1);
  st.td_ap_trunc = ap;
  st.spec = 1;
  st.verbose = 0;
  st.show_line = 0;
  st.complex = 2;
  st.weighting_type = 1;
  st.sigma = 1.0;
  st.scalefactor = 1.0;
  st.h_cur_range = ap;
  for (int i = 1; i <= st.nLines; ++i) {
    const Line& l = lines[i - 1];
    const double v[5] = {l.A, l.f, l.G, l.p0, l.L};
    for (int j = 0; j < 5; ++j) {
      const int k = par_index(i, j);
      st.par[k] = v[j];
      FixPar& rec = st.fixpar[k];
      rec.type = l.type;
      rec.link = 0;
      rec.value = v[j];
      rec.min_value = v[j] - 100.0;
      rec.max_value = v[j] + 100.0;
    }
  }
  if (lsf_coefs > 0) {
    // the identity line-shape function: index-0 coefficient 1, others 0
    st.par[st.npar + 2 * (lsf_coefs / 2)] = 1.0;
    for (int i = 1; i <= st.nLines; ++i) st.fit_lsf[i] = 1;
  }
  for (int k = 0; k < ap; ++k) st.wre[k] = st.wim[k] = 1.0;
}

// Measured spectrum (xre, xim and their full copies) of the true vector.
inline void set_measured(FitState& st, const std::vector<double>& truth) {
  ParToSignal(st, truth, st.xre.data(), st.xim.data());
  st.xre_copy = st.xre;
  st.xim_copy = st.xim;
}

// Adds a reproducible small disturbance to the measured spectrum.
inline void add_noise(FitState& st, double level) {
  unsigned s = 12345u;
  auto next = [&] {
    s = s * 1103515245u + 12345u;
    return ((s >> 16) & 0x7fff) / 32768.0 - 0.5;
  };
  for (int k = 0; k < st.ap; ++k) {
    st.xre[k] += level * next();
    st.xim[k] += level * next();
  }
  st.xre_copy = st.xre;
  st.xim_copy = st.xim;
}

inline std::string captured(const std::function<void()>& body) {
  testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

inline int count_of(const std::string& text, const std::string& piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

}  // namespace minfix
