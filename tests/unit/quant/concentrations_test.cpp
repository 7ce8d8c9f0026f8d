// Concentrations, sums, ratios and pH against closed-form truths: areas
// made from known concentrations by the signal equation written out here,
// first-order propagation checked against draws from the covariance.
#include "quant/concentrations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "quant/defaults.h"
#include "quant/relaxation.h"
#include "quant/sums.h"

namespace {

// The flag true marks a constant as given, so that fill_quant_defaults keeps it and its source
// text.
QuantConstant given(double v) { return {v, true, "control file"}; }
TissueConstant given3(double a, double b, double c) { return {{a, b, c}, true, "control file"}; }

// The signal equation, written independently of the unit: the area of a
// metabolite of molar concentration c (mmol per litre of tissue outside
// CSF) with n protons, and of the water of the same voxel (2 protons).
struct Voxel {
  // Index 0 is grey matter, 1 white matter and 2 CSF, in this array and in the three below.
  double f[3] = {0.6, 0.4, 0.0};
  double alpha[3] = {0.78, 0.65, 0.97};
  double t2w[3] = {0.110, 0.080, 0.5};
  double t1w[3] = {1.3, 0.8, 3.8};
  // Times are in seconds. NAN as repetition time means that none is given, and settings() then
  // passes none on.
  double te = 0.030, tr = NAN;
  double water_mm = 55510;
  // Both areas carry this factor, so it cancels when a metabolite is scaled by the water and its
  // value has no effect on the concentrations.
  double k = 3.7e-4;  // receiver scale

  // Decay over the echo time times recovery over the repetition time, the latter being 1 when tr
  // is NAN. With T2 0.160 the decay factor is exp(-0.1875), about 0.829.
  double r(double t1, double t2) const {
    return std::exp(-te / t2) * (std::isnan(tr) ? 1.0 : 1.0 - std::exp(-tr / t1));
  }
  // The concentration refers to tissue outside CSF, so only the share 1 - f[2] of the voxel
  // contributes.
  double metabolite_area(double c, double n, double t1, double t2) const {
    return k * n * c * (1.0 - f[2]) * r(t1, t2);
  }
  double water_area() const {
    double s = 0;
    // Water, unlike the metabolites, also gets signal from CSF, and each compartment has its own
    // relaxation.
    for (int t = 0; t < 3; ++t) s += f[t] * alpha[t] * water_mm * r(t1w[t], t2w[t]);
    return k * 2.0 * s;
  }
  QuantSettings settings() const {
    QuantSettings s;
    s.water_concentration = given(water_mm);
    s.water_content = given3(alpha[0], alpha[1], alpha[2]);
    s.water_t1 = given3(t1w[0], t1w[1], t1w[2]);
    s.water_t2 = given3(t2w[0], t2w[1], t2w[2]);
    s.tissue = given3(f[0], f[1], f[2]);
    s.echo_time = given(te);
    if (!std::isnan(tr)) s.repetition_time = given(tr);
    // The defaults come last and supply what the voxel does not give, such as the metabolite
    // relaxation times.
    fill_quant_defaults(s);
    return s;
  }
};

// Water area and settings are both computed from v at this moment, so a test must change the voxel
// before the call. The entries of sd follow the order of the lines.
QuantInput input_of(const Voxel& v, std::vector<QuantLine> lines, std::vector<double> sd) {
  QuantInput in;
  in.lines = std::move(lines);
  in.area_sd = std::move(sd);
  in.water_ok = true;
  in.water_area = v.water_area();
  in.settings = v.settings();
  return in;
}

// The pointer reaches into rows and lasts only as long as they do. A null result means that no row
// has the name, which some tests expect.
const QuantRow* row(const std::vector<QuantRow>& rows, const std::string& name) {
  for (const QuantRow& r : rows)
    if (r.name == name) return &r;
  return nullptr;
}

}  // namespace

TEST(Concentrations, CreatinePhantomInTissueComesOutAtItsConcentration) {
  // 10 mM creatine, TE 30 ms, GM 60 %, WM 40 %, water contents 0.78 and
  // 0.65 g/ml, water T2 110 and 80 ms, creatine T2 160 ms.
  Voxel v;
  const double area = v.metabolite_area(10.0, 3.0, 1.0, 0.160);
  // The standard deviation is 1 % of the area, which must come out as 0.1 on a concentration of
  // 10.
  QuantInput in = input_of(v, {{"Cr", area, 3.0, 0}}, {0.01 * area});
  in.settings.metabolite_t2 = {{"Cr", 0.160}};
  const QuantResult r = quantify(in);
  ASSERT_EQ(r.metabolites.size(), 1u);
  EXPECT_EQ(r.metabolites[0].conc_null_reason, "");
  EXPECT_NEAR(r.metabolites[0].conc, 10.0, 1e-9);
  // Molal: per kg of tissue water, 0.6 * 0.78 + 0.4 * 0.65 kg per litre.
  EXPECT_NEAR(r.metabolites[0].molal, 10.0 / (0.6 * 0.78 + 0.4 * 0.65), 1e-9);
  // The standard deviation scales with the area's.
  EXPECT_NEAR(r.metabolites[0].conc_sd, 0.1, 1e-9);
}

TEST(Concentrations, CsfAndRepetitionTimeEnterAsTheSignalEquationSays) {
  // The fractions and tr are set before any area is computed, so that metabolites, water and
  // settings all describe the same voxel.
  Voxel v;
  v.f[0] = 0.5;
  v.f[1] = 0.3;
  v.f[2] = 0.2;
  v.tr = 2.0;
  const double naa = v.metabolite_area(12.0, 3.0, 1.4, 0.25);
  const double cho = v.metabolite_area(2.0, 9.0, 1.35, 0.160);  // default T1, T2 ("*")
  QuantInput in = input_of(v, {{"NAA", naa, 3.0, 0}, {"Cho", cho, 9.0, 0}}, {1, 1});
  // NAA gets its own times ahead of the defaults already filled in, while Cho is left with 1.35
  // and 0.160. Mixing the two sets up would shift one of the results.
  in.settings.metabolite_t1.insert(in.settings.metabolite_t1.begin(), {"NAA", 1.4});
  in.settings.metabolite_t2.insert(in.settings.metabolite_t2.begin(), {"NAA", 0.25});
  const QuantResult r = quantify(in);
  EXPECT_NEAR(row(r.metabolites, "NAA")->conc, 12.0, 1e-9);
  EXPECT_NEAR(row(r.metabolites, "Cho")->conc, 2.0, 1e-9);
  EXPECT_NEAR(r.non_csf, 0.8, 1e-15);
}

TEST(Concentrations, LinesOfOneNameAreOneMetaboliteAndMissingProtonsAreSaid) {
  Voxel v;
  const double a = v.metabolite_area(8.0, 3.0, 1.35, 0.160);
  // A doublet fitted as two lines of one metabolite, 2 + 1 protons.
  QuantInput in = input_of(v, {{"Lac", a * 2 / 3, 2.0, 0}, {"Lac", a / 3, 1.0, 0}, {"X", 5.0, 0.0, 0}}, {1, 1, 1});
  const QuantResult r = quantify(in);
  // Three lines give two rows. The Lac areas add up to a and their protons to 3, which leads back
  // to 8, and X keeps its row although it has no concentration.
  ASSERT_EQ(r.metabolites.size(), 2u);
  EXPECT_NEAR(row(r.metabolites, "Lac")->conc, 8.0, 1e-9);
  EXPECT_DOUBLE_EQ(row(r.metabolites, "Lac")->protons, 3.0);
  EXPECT_EQ(row(r.metabolites, "X")->conc_null_reason, "the number of protons of X is not given (setting protons)");
}

TEST(Concentrations, WithoutWaterConcentrationsAreNullButRatiosRemain) {
  Voxel v;
  const double cr = v.metabolite_area(8.0, 3.0, 1.35, 0.160);
  const double pcr = v.metabolite_area(2.0, 3.0, 1.35, 0.160);
  const double naa = v.metabolite_area(15.0, 3.0, 1.35, 0.160);
  QuantInput in = input_of(v, {{"NAA", naa, 3, 0}, {"Cr", cr, 3, 0}, {"PCr", pcr, 3, 0}}, {1, 1, 1});
  // The water area is still filled in, so it is the flag that must decide whether it is used.
  in.water_ok = false;
  in.water_null_reason = "the water reference w.dat is missing or cannot be read";
  const QuantResult r = quantify(in);
  EXPECT_EQ(r.reference, "tCr");
  EXPECT_EQ(row(r.metabolites, "NAA")->conc_null_reason, in.water_null_reason);
  // The reference tCr is Cr plus PCr, 8 + 2 = 10, so NAA at 15 gives 1.5. Protons and relaxation
  // times are the same for all three and cancel.
  EXPECT_NEAR(row(r.metabolites, "NAA")->ratio, 1.5, 1e-12);
  ASSERT_NE(row(r.sums, "tCr"), nullptr);
  EXPECT_NEAR(row(r.sums, "tCr")->ratio, 1.0, 1e-12);
  EXPECT_EQ(row(r.sums, "tNAA"), nullptr);  // NAAG is not fitted
}

TEST(Concentrations, TissueFractionsThatCannotBeAreAnErrorNamingThem) {
  // The first case sums to 1.1. The second sums to 1 but has a negative part, and the third leaves
  // no tissue to hold a metabolite.
  struct Case {
    double gm, wm, csf;
    const char* text;
  } cases[] = {{0.7, 0.4, 0.0, "do not sum to 1 within 1e-3: GM 0.7, WM 0.4, CSF 0"},
               {1.1, -0.1, 0.0, "negative: GM 1.1, WM -0.1, CSF 0"},
               {0.0, 0.0, 1.0, "all CSF: GM 0, WM 0, CSF 1"}};
  for (const Case& c : cases) {
    Voxel v;
    QuantInput in = input_of(v, {{"Cr", 1.0, 3, 0}}, {0.1});
    in.settings.tissue = given3(c.gm, c.wm, c.csf);
    const QuantResult r = quantify(in);
    EXPECT_NE(r.error.find(c.text), std::string::npos) << r.error;
    // The message also stands as the reason on the metabolite's row, so the row explains itself.
    EXPECT_EQ(r.metabolites[0].conc_null_reason, r.error);
  }
  // Within 1e-3 of 1 is accepted.
  EXPECT_STREQ(tissue_fraction_problem({0.6, 0.4005, 0.0}), "");
}

TEST(Sums, BoundOfAnAntiCorrelatedSumIsSmallerThanItsMembers) {
  // Covariance of two areas with correlation -0.8.
  const double s1 = 2.0, s2 = 3.0, rho = -0.8;
  // The matrix is stored row by row, with the covariance rho * s1 * s2 in both off-diagonal
  // places.
  const std::vector<double> cov = {s1 * s1, rho * s1 * s2, rho * s1 * s2, s2 * s2};
  const double var = combination_variance({1.0, 1.0}, cov);
  EXPECT_NEAR(var, s1 * s1 + s2 * s2 + 2 * rho * s1 * s2, 1e-12);
  // The variance is 4 + 9 - 9.6 = 3.4, so the sum has a deviation of about 1.84, below the smaller
  // member's 2.
  EXPECT_LT(std::sqrt(var), std::min(s1, s2));
  const std::vector<double> r = correlation_of(cov, 2);
  EXPECT_NEAR(r[1], rho, 1e-15);
  EXPECT_DOUBLE_EQ(r[0], 1.0);
}

TEST(Sums, RatioBoundMatchesDrawsFromTheCovariance) {
  // (a0 + a1) / a2 with correlated areas: the first-order bound against the
  // scatter of 200000 draws (small bounds, so first order holds).
  const std::vector<double> a = {10.0, 5.0, 8.0};
  const std::vector<double> cov = {0.04, -0.02, 0.01, -0.02, 0.09, 0.0, 0.01, 0.0, 0.0625};
  // The weights pick a0 + a1 over a2. The sum has variance 0.04 + 0.09 - 0.04 = 0.09 and
  // covariance 0.01 with a2, which puts the bound near 0.065 on a ratio of 1.875.
  const Ratio q = combination_ratio({1, 1, 0}, {0, 0, 1}, a, cov);
  EXPECT_NEAR(q.value, 15.0 / 8.0, 1e-15);
  // The fixed seed makes the draws repeat from run to run.
  std::mt19937 gen(7);
  std::normal_distribution<double> z(0, 1);
  // Cholesky factor of cov, written out.
  const double l00 = 0.2, l10 = -0.1, l11 = std::sqrt(0.09 - 0.01), l20 = 0.05, l21 = (0.0 - l20 * l10) / l11;
  // The squares of the last row must add up to the variance of a2, 0.0625.
  const double l22 = std::sqrt(0.0625 - l20 * l20 - l21 * l21);
  double m = 0, m2 = 0;
  const int n = 200000;
  for (int k = 0; k < n; ++k) {
    const double z0 = z(gen), z1 = z(gen), z2 = z(gen);
    const double x0 = a[0] + l00 * z0, x1 = a[1] + l10 * z0 + l11 * z1, x2 = a[2] + l20 * z0 + l21 * z1 + l22 * z2;
    const double v = (x0 + x1) / x2;
    m += v;
    m2 += v * v;
  }
  // Mean of the squares less the square of the mean, from the two running sums.
  const double sd = std::sqrt(m2 / n - (m / n) * (m / n));
  // The deviation of 200000 draws scatters by roughly 0.2 %, so 2 % leaves room for that and for
  // the higher orders.
  EXPECT_NEAR(q.sd, sd, 0.02 * sd);
}

TEST(Concentrations, SumsUseTheCovarianceAndTheSettingsSums) {
  Voxel v;
  const double c1 = v.metabolite_area(6.0, 3.0, 1.35, 0.160), c2 = v.metabolite_area(4.0, 3.0, 1.35, 0.160);
  QuantInput in = input_of(v, {{"Glu", c1, 3, 0}, {"Gln", c2, 3, 0}}, {});
  // The full covariance takes the place of the separate deviations, which are left empty. The
  // deviations are 20 % of each area and the correlation is -0.75.
  in.area_cov = {0.04 * c1 * c1, -0.03 * c1 * c2, -0.03 * c1 * c2, 0.04 * c2 * c2};
  // This assignment replaces the list of sums, yet Glx is expected in the result beside GluGln.
  in.settings.sums = {{"GluGln", {"Glu", "Gln"}}};
  const QuantResult r = quantify(in);
  const QuantRow* glx = row(r.sums, "Glx");
  ASSERT_NE(glx, nullptr);
  ASSERT_NE(row(r.sums, "GluGln"), nullptr);
  EXPECT_NEAR(glx->conc, 10.0, 1e-9);
  // var = (0.04 * 36 + 0.04 * 16 - 2 * 0.03 * 24) in mM^2
  EXPECT_NEAR(glx->conc_sd, std::sqrt(0.04 * 36 + 0.04 * 16 - 2 * 0.03 * 24), 1e-9);
  // The members have deviations of 1.2 and 0.8, while the sum has sqrt(0.64) = 0.8 because the
  // errors partly cancel.
  EXPECT_LT(glx->conc_sd, row(r.metabolites, "Glu")->conc_sd + row(r.metabolites, "Gln")->conc_sd);
}

TEST(Ph, HendersonHasselbalchFromTheShiftOfPiFromPcr) {
  for (double ph : {6.8, 7.0, 7.2}) {
    // The shift at this pH, from pH = 6.77 + log10((d - 3.29) / (5.68 - d)).
    const double x = std::pow(10.0, ph - 6.77);
    // Solves the formula above for d: at pH 7.0, x is about 1.698 and d about 4.794.
    const double d = (3.29 + 5.68 * x) / (1 + x);
    QuantInput in;
    // PCr sits at 0, so the position of Pi is already the shift between them. The protons are 0
    // because no concentration is checked here.
    in.lines = {{"PCr", 1.0, 0, 0.0}, {"Pi", 0.3, 0, d}};
    in.area_sd = {0.1, 0.1};
    in.ppm_known = true;
    in.pi_var = 0.01 * 0.01;
    fill_quant_defaults(in.settings);
    const QuantResult r = quantify(in);
    ASSERT_TRUE(r.has_ph);
    EXPECT_EQ(r.ph_null_reason, "");
    EXPECT_NEAR(r.ph, ph, 1e-12);
    // First order: dpH/dd = (1/(d-a) + 1/(b-d)) / ln 10.
    EXPECT_NEAR(r.ph_sd, 0.01 * (1 / (d - 3.29) + 1 / (5.68 - d)) / std::log(10.0), 1e-12);
  }
}

// A time passed as NAN drops its own factor and leaves the other: exp(-0.03 / 0.1) without
// repetition time, 1 - exp(-2 / 1) without echo time, and 1 without both.
TEST(Relaxation, FactorOfEachTimeAndItsAbsence) {
  EXPECT_DOUBLE_EQ(relaxation_factor(0.03, NAN, 1.0, 0.1), std::exp(-0.3));
  EXPECT_DOUBLE_EQ(relaxation_factor(NAN, 2.0, 1.0, 0.1), 1 - std::exp(-2.0));
  EXPECT_DOUBLE_EQ(relaxation_factor(NAN, NAN, 1.0, 0.1), 1.0);
}
