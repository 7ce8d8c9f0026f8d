// The constrained random search: its generator, range check, repeatability,
// confinement to the ranges, level schedule and console protocol.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/exit_request.h"
#include "core/fit_state.h"
#include "minimize/random_search.h"
#include "minimize_fixture.h"
#include "model/objective.h"

using minfix::captured;
using minfix::count_of;

namespace {

// Two lines, the start off the truth, ranges of a few points around it.
void two_line_problem(FitState& st) {
  minfix::setup_state(st, 64, {{2, 1.0, 20.0, 0.0, 0.0, 3.0}, {2, 0.6, 40.0, 0.0, 0.0, 2.0}});
  // The measured spectrum has to be built while par still holds the true values; the lines below
  // then replace them with poor starting values.
  minfix::set_measured(st, st.par);
  st.par[par_index(1, off::area)] = 0.5;
  st.par[par_index(1, off::freq)] = 22.5;
  st.par[par_index(2, off::area)] = 1.0;
  st.par[par_index(2, off::freq)] = 38.0;
  for (int i = 1; i <= 2; ++i) {
    FixPar& a = st.fixpar[par_index(i, off::area)];
    a.min_value = 0.1;
    a.max_value = 2.0;
    FixPar& f = st.fixpar[par_index(i, off::freq)];
    // setup_state stored the true frequency in value, so the ranges are 16 to 24 and 36 to 44,
    // centred on the truth, and the starts 22.5 and 38 lie inside them.
    f.min_value = f.value - 4.0;
    f.max_value = f.value + 4.0;
  }
  // Areas and frequencies are the groups set free here; widths and phases must come out of the
  // search unchanged.
  st.amp_fit = st.freq_fit = 1;
}

struct Cycle {
  int k;
  double improvement;
  bool secondary;
};

// The k-value lines of the perturbation cycles, with whether a secondary
// improvement followed each.
std::vector<Cycle> cycles_of(const std::string& out) {
  // Rebuilds the search's course from its console text. A cycle is stored without a secondary
  // improvement and marked afterwards if such a line follows, so the order of the printed lines
  // matters; a secondary line before the first cycle is ignored.
  std::vector<Cycle> cycles;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    int k = 0;
    double imp = 0;
    // Both numbers must be read for the line to count, so a line that merely starts alike is
    // passed over.
    if (std::sscanf(line.c_str(), "k-value  %d  normal improvement %lf", &k, &imp) == 2) {
      cycles.push_back({k, imp, false});
    } else if (line.rfind("secondary improvement : ", 0) == 0 && !cycles.empty()) {
      cycles.back().secondary = true;
    }
  }
  return cycles;
}

}  // namespace

TEST(MinimizeRandomSearch, GeneratorIsThePortableOneOfC) {
  // the sequence of the portable generator for seed 1
  PortableRand r(1);
  // One step from seed 1 gives 1 * 1103515245 + 12345 = 1103527590, and dropping its low 16 bits
  // leaves 16838. Later values depend on the whole state, so a wrong multiplier, shift or word
  // size shows up within these four.
  EXPECT_EQ(r.next(), 16838);
  EXPECT_EQ(r.next(), 5758);
  EXPECT_EQ(r.next(), 10113);
  EXPECT_EQ(r.next(), 17515);
  PortableRand z(7);
  for (int i = 0; i < 1000; ++i) {
    const double u = z.uniform();
    ASSERT_GE(u, 0.0);
    // 0 may be drawn but 1 may not. ASSERT ends the test at the first bad draw instead of
    // reporting up to a thousand.
    ASSERT_LT(u, 1.0);
  }
}

TEST(MinimizeRandomSearch, RangeCheckPassesBoundsAndTiedValuesAndStopsOnFreeOnesOutside) {
  struct Case {
    const char* name;
    int index;      // element changed; 10 is the first coefficient value
    double value;
    double min, max;
    int link;
    int par_ranges;
    const char* message;  // nullptr: the check passes
  };
  // Elements 1 and 6 are the frequencies of the two lines. A free value must lie within its
  // bounds, ends included. Not-a-number compares false with both bounds, so a check that asks just
  // for "below or above" would let it through. A tied value may lie outside its range, as 60 does
  // for 15 to 25; it is stopped when the range is inverted, unless par_ranges is 3.
  const Case cases[] = {
      {"free at its lower bound", 1, 15.0, 15.0, 25.0, 0, 0, nullptr},
      {"free at its upper bound", 1, 25.0, 15.0, 25.0, 0, 0, nullptr},
      {"free below", 1, 14.0, 15.0, 25.0, 0, 0, "i n d e p e n d e n t  parameter 1  not ok startvalue = "},
      {"free not a number", 1, std::nan(""), 15.0, 25.0, 0, 0, "i n d e p e n d e n t  parameter 1  not ok startvalue = "},
      {"free above", 6, 60.0, 15.0, 25.0, 0, 0, "i n d e p e n d e n t  parameter 6  not ok startvalue = "},
      {"tied outside a proper range", 6, 60.0, 15.0, 25.0, 1, 0, nullptr},
      {"dependent in an inverted range", 6, 20.0, 25.0, 15.0, 1, 0,
       "d e p e n d e n t  parameter 6  not ok startvalue = 2.000000e+01  ; min-value =  2.500000e+01 max-value = "
       "1.500000e+01\n"},
      {"dependent in an inverted range, ranges 3", 6, 20.0, 25.0, 15.0, 1, 3, nullptr},
      {"coefficient at 2", 10, 2.0, 0, 0, 0, 0, nullptr},
      {"coefficient at -2", 10, -2.0, 0, 0, 0, 0, nullptr},
      {"coefficient beyond 2", 10, 2.5, 0, 0, 0, 0,
       "i n d e p e n d e n t  parameter 10  not ok startvalue = 2.500000e+00  ; min-value =  -2.000000e+00 "
       "max-value = 2.000000e+00\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FitState st;
    // One coefficient is set up, so the vector has 2 * 5 parameters followed by the coefficient at
    // index 10, which starts at 1.
    minfix::setup_state(st, 64, {{2, 1.0, 20.0, 0.0, 0.0, 3.0}, {2, 0.6, 40.0, 0.0, 0.0, 2.0}}, 1);
    st.par[c.index] = c.value;
    // Index 10 is beyond the line parameters, so the min, max and link of its table rows are not
    // used; the expected message shows its bounds as -2 and 2.
    if (c.index < st.npar) {
      st.fixpar[c.index].min_value = c.min;
      st.fixpar[c.index].max_value = c.max;
      st.fixpar[c.index].link = c.link;
    }
    st.par_ranges = c.par_ranges;
    ParRanges range;
    // A value that no exit request is expected to carry, so -100 afterwards means that the check
    // returned normally.
    int status = -100;
    const std::string out = captured([&] {
      // The ranges must be filled before CheckPar compares against them. The exception is caught
      // inside the captured body, so the capture is still closed when the check stops the run.
      InitParRange(st, range);
      try {
        CheckPar(st, range);
      } catch (const ExitRequest& e) {
        status = e.status;
      }
    });
    if (!c.message) {
      EXPECT_EQ(status, -100);
      EXPECT_NE(out.find("All initial parameters are O.K. \n"), std::string::npos);
      EXPECT_EQ(out.find("not ok"), std::string::npos);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
      EXPECT_NE(out.find(" *** Corrupt initial parameter array : \n"
                         " Initial parameter values do not satisfy the parameter boundary conditions \n"
                         " program terminates ...\n"),
                std::string::npos);
      EXPECT_EQ(out.find("O.K."), std::string::npos);
    }
  }
}

TEST(MinimizeRandomSearch, StartValueOutOfRangeEndsTheRunWithStatusOneBeforeAnyDraw) {
  FitState st;
  two_line_problem(st);
  // Outside the range 36 to 44 of this frequency, which is free and therefore has to be inside.
  st.par[par_index(2, off::freq)] = 50.0;
  const std::vector<double> before = st.par;
  int status = 0;
  const std::string out = captured([&] {
    try {
      Ran_ML_Minimize(st, 5, 1);
    } catch (const ExitRequest& e) {
      status = e.status;
    }
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(st.par, before);
  EXPECT_NE(out.find("i n d e p e n d e n t  parameter 6  not ok startvalue = 5.000000e+01"), std::string::npos);
  // The check has to come before the search is set up; otherwise a bad start could already have
  // been drawn over.
  EXPECT_EQ(out.find("Calling InitRandomSearch"), std::string::npos);
}

TEST(MinimizeRandomSearch, RepeatsBitForBitAndImprovesTheStart) {
  FitState a, b;
  two_line_problem(a);
  two_line_problem(b);
  const double f0 = fnc(a, a.par);
  // The result is not needed. The call gives b the same evaluation history as a, so the two runs
  // start from equal states.
  fnc(b, b.par);
  const std::string out_a = captured([&] { Ran_ML_Minimize(a, 12, 2); });
  const std::string out_b = captured([&] { Ran_ML_Minimize(b, 12, 2); });
  // Compared without a tolerance: equal seeds and equal states must give the same draws, and with
  // them the same parameters and the same printed text.
  EXPECT_EQ(a.par, b.par);
  EXPECT_EQ(out_a, out_b);
  EXPECT_EQ(a.par_bu, a.par);
  EXPECT_LT(fnc(a, a.par), 0.5 * f0);
}

TEST(MinimizeRandomSearch, RecoversTwoLinesFromPoorStartingValues) {
  FitState st;
  two_line_problem(st);
  captured([&] { Ran_ML_Minimize(st, 20, 4); });
  EXPECT_NEAR(st.par[par_index(1, off::freq)], 20.0, 0.3);
  EXPECT_NEAR(st.par[par_index(2, off::freq)], 40.0, 0.3);
  EXPECT_NEAR(st.par[par_index(1, off::area)], 1.0, 0.1);
  EXPECT_NEAR(st.par[par_index(2, off::area)], 0.6, 0.1);
  // groups that are off keep their values
  EXPECT_EQ(st.par[par_index(1, off::lwidth)], 3.0);
  EXPECT_EQ(st.par[par_index(2, off::phase)], 0.0);
}

TEST(MinimizeRandomSearch, EveryPointStaysStrictlyInsideRangesThatExcludeTheTruth) {
  FitState st;
  two_line_problem(st);
  // the true area 1.0 and frequency 20 of line 1 lie above its ranges
  st.par[par_index(1, off::area)] = 0.3;
  // The narrowed ranges still contain the starts 0.3 and 17, so the range check passes, but they
  // shut out the truth and pull the search towards the upper bounds.
  st.fixpar[par_index(1, off::area)].min_value = 0.2;
  st.fixpar[par_index(1, off::area)].max_value = 0.5;
  st.par[par_index(1, off::freq)] = 17.0;
  st.fixpar[par_index(1, off::freq)].min_value = 16.0;
  st.fixpar[par_index(1, off::freq)].max_value = 18.0;
  const std::string out = captured([&] { Ran_ML_Minimize(st, 15, 3); });
  const double a = st.par[par_index(1, off::area)], f = st.par[par_index(1, off::freq)];
  EXPECT_GT(a, 0.2);
  EXPECT_LT(a, 0.5);
  EXPECT_GT(f, 16.0);
  EXPECT_LT(f, 18.0);
  EXPECT_GT(a, 0.45);  // pressed against the bound nearest the truth
  EXPECT_GT(f, 17.8);
  // every vector the search reported after its start lies inside as well
  std::istringstream in(out.substr(out.find("Calling Random_Minimize")));
  // The text is cut at the start of Random_Minimize because the set-up before it prints the range
  // vectors themselves. Those hold 0.2 and 0.5 exactly and would fail the strict comparisons
  // below.
  std::string line;
  while (std::getline(in, line)) {
    int i = 0;
    double v = 0;
    // Lines that are not vector elements do not yield two numbers and are skipped.
    if (std::sscanf(line.c_str(), "Par[%d] = %lf", &i, &v) != 2) continue;
    if (i == par_index(1, off::area)) {
      EXPECT_GT(v, 0.2);
      EXPECT_LT(v, 0.5);
    }
    if (i == par_index(1, off::freq)) {
      EXPECT_GT(v, 16.0);
      EXPECT_LT(v, 18.0);
    }
  }
}

TEST(MinimizeRandomSearch, LevelsAdvanceOnlyOnSmallImprovementsAndGoodCyclesAreUndone) {
  for (int itmax : {1, 3}) {
    SCOPED_TRACE(itmax);
    FitState st;
    two_line_problem(st);
    // With noise no parameter set fits exactly. A minimum of exactly zero would end the search
    // early, and the level k would then not run up to itmax as checked below.
    minfix::add_noise(st, 0.002);
    const std::string out = captured([&] { Ran_ML_Minimize(st, 8, itmax); });
    const std::vector<Cycle> cycles = cycles_of(out);
    ASSERT_FALSE(cycles.empty());
    EXPECT_EQ(cycles.front().k, 1);
    bool some_secondary = false;
    for (std::size_t c = 0; c < cycles.size(); ++c) {
      SCOPED_TRACE(c);
      // Above 0.001 a cycle is followed by a secondary improvement. An improvement from 0.0005 to
      // 0.001 gets none and does not advance the level either.
      EXPECT_EQ(cycles[c].secondary, cycles[c].improvement > 0.001);
      some_secondary = some_secondary || cycles[c].secondary;
      // An improvement of 0.0003 at k = 2 moves on to 3, while 0.0007 or 0.002 repeats level 2.
      // The number of cycles can therefore exceed itmax.
      const int next_k = cycles[c].k + (cycles[c].improvement < 0.0005 ? 1 : 0);
      if (c + 1 < cycles.size()) {
        EXPECT_EQ(cycles[c + 1].k, next_k);
      } else {
        EXPECT_EQ(next_k, itmax + 1);  // the search ends once k passes itmax
      }
    }
    // One level may finish without a large improvement, so a secondary one is required just for
    // the longer schedule.
    if (itmax == 3) {
      EXPECT_TRUE(some_secondary);
    }
    EXPECT_EQ(count_of(out, "Iteration end.. \n\n"), static_cast<int>(cycles.size()));
  }
}

TEST(MinimizeRandomSearch, PrintsItsStagesInOrderWithTheTrialCount) {
  FitState st;
  two_line_problem(st);
  const std::string out = captured([&] { Ran_ML_Minimize(st, 7, 1); });
  // The stages must appear in this order. Two lines without coefficients give ten parameters, so
  // parameter[9] is the last range printed, and N = 7 is the trial count passed in above.
  const char* stages[] = {
      "Success: Memory requested to store par_max[] and par_min[] in Ran_ML_Minimize() is available!\n",
      "Initialize parameter ranges for random fit...\n",
      "parameter[0] - minpar = 1.000000e-01  maxpar = 2.000000e+00 \n",
      "parameter[9] - minpar = ",
      "Check the parameter ranges ...\n",
      "All initial parameters are O.K. \n",
      "Calling InitRandomSearch ...\n",
      "Calling copy vector\n",
      "Vector copied! \n",
      "Vector par equals:\nShowVector \nShowVector npar      = 10 \nShowVector lsf_coefs = 0 \nPar[0] = 5.000000E-01\n",
      "Vector par_min equals:\nShowVector \n",
      "\n\nVector copied !\n\n",
      "InitRandomSearch npar      = 10 \nInitRandomSearch lsf_coefs = 0 \nInitRandomSearch ap        = 64 \n"
      "InitRandomSearch nLines    = 2 \nInitRandomSearch N         = 7 \n",
      "Initial function value = ",
      "Vector containing minimizing parameters : \nShowVector \n",
      "Minimum function-value : ",
      "Calling Random_Minimize ...\n",
      "\n Current minimizing vector: \nShowVector \n",
      "k-value  1  normal improvement ",
      "Iteration end.. \n\nObtained minimum : \n\n  Vector containing minimizing parameters : \nShowVector \n",
      "  Minimum function-value : ",
      "Finished Random_Minimize ...\n",
      "Ranges not changed ... ranges = 0 \n",
  };
  std::size_t at = 0;
  for (const char* s : stages) {
    const std::size_t found = out.find(s, at);
    // This must stop the test: npos + 1 wraps to 0, and the next stage would then be searched from
    // the beginning again, which hides a wrong order.
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << s;
    // Moving on by one character lets a stage begin inside the text matched by the previous one.
    at = found + 1;
  }
  EXPECT_EQ(out.find("parameter[10]"), std::string::npos);
}

TEST(MinimizeRandomSearch, RangeWithoutInteriorIsSkippedWithAWarning) {
  FitState st;
  two_line_problem(st);
  st.width_fit = 1;  // Gaussian widths of 0 with ranges 0..0: nothing to draw
  for (int i = 1; i <= 2; ++i) {
    st.fixpar[par_index(i, off::gwidth)].min_value = 0.0;
    st.fixpar[par_index(i, off::gwidth)].max_value = 0.0;
  }
  const std::string out = captured([&] { Ran_ML_Minimize(st, 6, 1); });
  // One warning for each of the two widths, although the run makes several trials; the warning
  // must not be repeated with every draw.
  EXPECT_EQ(count_of(out, "has no interior range"), 2);
  EXPECT_NE(out.find("parameter 2 has no interior range"), std::string::npos);
  EXPECT_EQ(st.par[par_index(1, off::gwidth)], 0.0);
  EXPECT_EQ(st.par[par_index(2, off::gwidth)], 0.0);
  EXPECT_NE(out.find("Finished Random_Minimize ...\n"), std::string::npos);
}

TEST(MinimizeRandomSearch, ExactZeroMinimumEndsTheSearch) {
  // measured spectrum equal to the start model: nothing can improve
  FitState st;
  two_line_problem(st);
  // Replaces the truth by the spectrum of the starting values. Model and measurement then come
  // from the same computation on the same numbers, so the difference is exactly 0 and not merely
  // small.
  minfix::set_measured(st, st.par);
  const std::vector<double> start = st.par;
  // Fifty levels are allowed but none may run, as the missing k-value line shows.
  const std::string out = captured([&] { Ran_ML_Minimize(st, 6, 50); });
  EXPECT_NE(out.find("Initial function value = 0.000000E+00\n\n"), std::string::npos);
  EXPECT_EQ(out.find("k-value"), std::string::npos);
  EXPECT_NE(out.find("Finished Random_Minimize ...\n"), std::string::npos);
  EXPECT_EQ(st.par, start);
  EXPECT_EQ(st.par_bu, start);  // the copy of the best point, cycles or not
}

TEST(MinimizeRandomSearch, RangesOfTiedParametersAreRecentredOnTheirValues) {
  FitState st;
  two_line_problem(st);
  // line 2's frequency follows line 1 at +20 points; its range is 6 wide
  FixPar& tied = st.fixpar[par_index(2, off::freq)];
  // tied is a reference into the state, so the checks at the end see the range as the run left it.
  // The start 38 lies outside 30 to 36, which a tied parameter may do.
  tied.link = 1;
  tied.min_value = 30.0;
  tied.max_value = 36.0;
  // line 2's phase is fixed: its range stays as it is
  FixPar& fixed = st.fixpar[par_index(2, off::phase)];
  fixed.link = 2;
  fixed.min_value = -5.0;
  fixed.max_value = 1.0;
  // A copy, unlike the two references above, so it keeps the range from before the run.
  const FixPar free_before = st.fixpar[par_index(1, off::freq)];
  st.par_ranges = 3;
  const std::string out = captured([&] { Ran_ML_Minimize(st, 10, 2); });
  EXPECT_NE(out.find("Changing ranges ...\n"), std::string::npos);
  const double v = st.par[par_index(2, off::freq)];
  // The distance 20 is that of the stored values 40 and 20. The starting values 38 and 22.5 are
  // just 15.5 apart, so the run has to restore the tie.
  EXPECT_NEAR(v, st.par[par_index(1, off::freq)] + 20.0, 1e-12);
  // The width of 6 is kept and centred on the new value: a final frequency of 40 would give 37 to
  // 43.
  EXPECT_NEAR(tied.min_value, v - 3.0, 1e-12);
  EXPECT_NEAR(tied.max_value, v + 3.0, 1e-12);
  EXPECT_EQ(fixed.min_value, -5.0);
  EXPECT_EQ(fixed.max_value, 1.0);
  // A free parameter was searched inside its range, so that range must not move, even with
  // par_ranges at 3.
  EXPECT_EQ(st.fixpar[par_index(1, off::freq)].min_value, free_before.min_value);
  EXPECT_EQ(st.fixpar[par_index(1, off::freq)].max_value, free_before.max_value);
}
