#include "results/peak_labels.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// Largest distance of neighbouring lines of one multiplet: couplings
// between spins reach about 20 Hz.
constexpr double max_coupling_hz = 25.0;

struct Box {
  double x0, y0, x1, y1;
  bool meets(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// The point of largest magnitude of a spectrum within the frame, -1 when it
// is 0 everywhere.
int peak_point(const std::vector<double>& s, int k_lo, int k_hi) {
  int kp = -1;
  for (int k = std::max(k_lo, 0); k <= k_hi && k < static_cast<int>(s.size()); ++k)
    if (kp < 0 || std::fabs(s[k]) > std::fabs(s[kp])) kp = k;
  return kp >= 0 && std::fabs(s[kp]) > 0 ? kp : -1;
}

// The multiplet's name: the members' names without their numbering when
// they share it ("gATP1", "gATP2" give "gATP"), else the first line's name.
std::string multiplet_name(const ReportData& r, const std::vector<int>& members) {
  auto stem = [](std::string s) {
    while (!s.empty() && (std::isdigit(static_cast<unsigned char>(s.back())) || s.back() == '_')) s.pop_back();
    return s;
  };
  const std::string first = stem(r.lines[members.front()].name);
  if (first.empty() || members.size() < 2) return r.lines[members.front()].name;
  for (int m : members)
    if (stem(r.lines[m].name) != first) return r.lines[members.front()].name;
  return first;
}

}  // namespace

std::vector<int> multiplet_roots(const ReportData& r) {
  const int n = static_cast<int>(r.lines.size());
  std::vector<int> root(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    int at = i;
    // A chain of ties ends at a line whose frequency is free or fixed; a
    // cycle (refused by the validation) ends after n steps.
    for (int hops = 0; hops < n; ++hops) {
      const int link = r.lines[at].par[off::freq].link;
      if (link == 0 || link == r.lines[at].number) break;
      int next = -1;
      for (int j = 0; j < n; ++j)
        if (r.lines[j].number == link) next = j;
      if (next < 0) break;
      at = next;
    }
    root[static_cast<std::size_t>(i)] = at;
  }
  return root;
}

std::vector<PeakLabel> place_peak_labels(const ReportData& r, const LabelFrame& f, double char_w, double line_h) {
  const int n = std::min(static_cast<int>(r.lines.size()), static_cast<int>(r.line_spectra.size()));
  const std::vector<int> root = multiplet_roots(r);
  struct Want {
    PeakLabel label;
    double height;  // the value at the label's point, the top of data, fit and lines there
  };
  std::vector<Want> wants;
  for (int g = 0; g < n; ++g) {
    // The peaks of the lines whose frequency follows line g, in order.
    std::vector<std::pair<int, int>> peaks;  // point, line
    for (int i = 0; i < n; ++i) {
      if (root[static_cast<std::size_t>(i)] != g) continue;
      const int kp = peak_point(r.line_spectra[i], f.k_lo, f.k_hi);
      if (kp >= 0) peaks.emplace_back(kp, i);
    }
    std::sort(peaks.begin(), peaks.end());
    // Lines tied in frequency far apart (two groups of one molecule) are
    // labelled apart; a multiplet's lines lie a coupling constant apart.
    for (std::size_t a = 0; a < peaks.size();) {
      std::size_t b = a + 1;
      while (b < peaks.size() && (peaks[b].first - peaks[b - 1].first) * r.hz_per_point <= max_coupling_hz) ++b;
      std::vector<int> members;
      double centre = 0, top = -HUGE_VAL;
      for (std::size_t m = a; m < b; ++m) {
        const int kp = peaks[m].first, i = peaks[m].second;
        members.push_back(i);
        centre += kp;
        top = std::max({top, r.line_spectra[i][kp], kp < static_cast<int>(r.data.size()) ? r.data[kp] : top,
                        kp < static_cast<int>(r.fit.size()) ? r.fit[kp] : top});
      }
      std::sort(members.begin(), members.end());
      Want w;
      w.label.x = f.x_of(centre / static_cast<double>(b - a));
      w.label.text = multiplet_name(r, members);
      w.label.line = members.front();
      w.height = top;
      wants.push_back(w);
      a = b;
    }
  }
  // The tallest peaks choose first: their labels sit right above them.
  std::stable_sort(wants.begin(), wants.end(), [](const Want& a, const Want& b) { return a.height > b.height; });
  std::vector<PeakLabel> placed;
  std::vector<Box> taken;
  for (Want& w : wants) {
    const double half = 0.5 * (char_w * static_cast<double>(w.label.text.size()) + 4);
    const double want_y = std::clamp(f.y_of(w.height) - 6, f.y_top + line_h, f.y_bottom);
    // Up from the peak first, then down, a line height at a time.
    std::vector<double> tries;
    for (double y = want_y; y >= f.y_top + line_h - 1e-9; y -= line_h) tries.push_back(y);
    for (double y = want_y + line_h; y <= f.y_bottom + 1e-9; y += line_h) tries.push_back(y);
    for (double y : tries) {
      const Box b{w.label.x - half, y - line_h + 2, w.label.x + half, y + 2};
      if (std::any_of(taken.begin(), taken.end(), [&](const Box& t) { return t.meets(b); })) continue;
      taken.push_back(b);
      w.label.y = y;
      placed.push_back(w.label);
      break;
    }
  }
  return placed;
}
