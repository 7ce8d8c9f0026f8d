/*
 * Appends the concentration, pH and correlation parts of the report to a string the caller owns.
 * The concentration table reads st.quant_result and sends the metabolites, then the sums, through
 * one row builder; the correlation table works from the covariance matrix alone. The two parts do
 * not depend on each other, and each has its own condition for appearing.
 */
#include "results/report_quant.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "quant/sums.h"
#include "results/plot_svg.h"
#include "results/quant_json.h"

namespace {

constexpr std::size_t strongest_shown = 8;

// Numbers in this page's cells have 4 significant digits unless told.
std::string num(double v, int digits = 4) { return html_number(v, digits); }

// Concentration and ratio can be missing independently. A conc_null_reason replaces the mM value
// by its text and puts dashes in SD, %SD and mmol/kg; a ratio_null_reason affects just the last
// column, where a dash stands without the text.
void row(std::string& out, const QuantRow& r, bool sum) {
  std::string name = xml_escape(r.name);
  if (sum) {
    std::string m;
    // The members are joined with plus signs, so A and B read A+B under the name of the sum.
    for (const std::string& s : r.members) m += (m.empty() ? "" : "+") + s;
    name += "<span class=\"s\">" + xml_escape(m) + "</span>";
  }
  std::string conc, sd, rel;
  if (r.conc_null_reason.empty()) {
    conc = num(r.conc);
    sd = num(r.conc_sd, 3);
    // The absolute value keeps the percentage positive: -2 with an SD of 0.5 gives 25. A
    // concentration of 0 has no relative error and gets a dash.
    rel = r.conc != 0 ? num(100.0 * r.conc_sd / std::fabs(r.conc), 3) : "&ndash;";
  } else {
    conc = "<span class=\"s\">" + xml_escape(r.conc_null_reason) + "</span>";
    sd = rel = "&ndash;";
  }
  const std::string ratio = r.ratio_null_reason.empty() ? num(r.ratio) + " &plusmn; " + num(r.ratio_sd, 3) : "&ndash;";
  append_format(out,
                "<tr><td>%s</td><td class=\"n\">%s</td><td class=\"n\">%s</td><td class=\"n\">%s</td>"
                "<td class=\"n\">%s</td><td class=\"n\">%s</td></tr>\n",
                name.c_str(), conc.c_str(), sd.c_str(), rel.c_str(),
                r.conc_null_reason.empty() ? num(r.molal).c_str() : "&ndash;", ratio.c_str());
}

void concentration_table(std::string& out, const FitState& st) {
  const QuantResult& q = st.quant_result;
  out += "<h2 id=\"concentrations\">Concentrations</h2>\n";
  append_format(out, "<p class=\"meta\">%s; ratios to %s</p>\n", xml_escape(q.method).c_str(),
                q.reference.empty() ? "no reference" : xml_escape(q.reference).c_str());
  out += "<table id=\"concentration-table\"><thead><tr><th>metabolite</th><th>mM</th><th>SD [mM]</th><th>%SD</th>"
         "<th>mmol/kg</th><th>ratio</th></tr></thead><tbody>\n";
  for (const QuantRow& r : q.metabolites) row(out, r, false);
  for (const QuantRow& r : q.sums) row(out, r, true);
  out += "</tbody></table>\n";
  if (q.has_ph) {
    append_format(out, "<p id=\"ph\">pH (Pi to PCr shift): %s</p>\n",
                  q.ph_null_reason.empty() ? (num(q.ph, 4) + " &plusmn; " + num(q.ph_sd, 2)).c_str()
                                           : xml_escape(q.ph_null_reason).c_str());
  }
  out += "<p class=\"note\">mM: mmol per litre of tissue outside CSF (molar); mmol/kg: per kg of tissue water "
         "(molal). SD from the covariance of the fit and the water reference's bound; sums take the members' "
         "correlations into account. The constants used and their sources are in the JSON summary "
         "(quantification).</p>\n";
}

void correlation_table(std::string& out, const FitState& st) {
  // A correlation needs two parameters, and the matrix must be n by n, stored row by row, for the
  // index a * n + b below to be valid.
  const std::size_t n = st.cov_par.size();
  if (n < 2 || st.cov.size() != n * n) return;
  const std::vector<double> c = correlation_of(st.cov, static_cast<int>(n));
  struct Pair {
    std::size_t a, b;
    double r;
  };
  std::vector<Pair> pairs;
  // With b starting after a, each pair is taken once and the diagonal is left out: 4 parameters
  // give 6 pairs. Dropping values that are not finite also protects the sort, since a NaN would
  // break the ordering it relies on.
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = a + 1; b < n; ++b)
      if (std::isfinite(c[a * n + b])) pairs.push_back({a, b, c[a * n + b]});
  // Ranked by size without sign, so -0.95 comes before 0.90; the table still prints the sign.
  std::sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return std::fabs(x.r) > std::fabs(y.r); });
  if (pairs.size() > strongest_shown) pairs.resize(strongest_shown);
  out += "<h2 id=\"correlations\">Strongest correlations</h2>\n";
  out += "<table id=\"correlation-table\" class=\"kv\"><thead><tr><th>parameter</th><th>parameter</th>"
         "<th>correlation</th></tr></thead><tbody>\n";
  for (const Pair& p : pairs)
    append_format(out, "<tr><td>%s</td><td>%s</td><td class=\"n\">%s</td></tr>\n",
                  xml_escape(covariance_name(st, p.a)).c_str(), xml_escape(covariance_name(st, p.b)).c_str(),
                  num(p.r, 3).c_str());
  out += "</tbody></table>\n<p class=\"note\">The whole covariance and correlation matrices are in the JSON summary "
         "(covariance).</p>\n";
}

}  // namespace

// The correlations are outside the quantified test because a fit can have a covariance without a
// quantification.
void append_quant_sections(std::string& out, const FitState& st) {
  if (st.quantified == 1) concentration_table(out, st);
  correlation_table(out, st);
}
