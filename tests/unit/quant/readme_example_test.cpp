// The README's worked example of the water scaling, read from the README
// itself and recomputed by the program: every factor and result to 1e-10.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "quant/concentrations.h"

namespace {

// "KEY = v v v" groups of the example block, by key.
std::map<std::string, std::vector<double>> example_values() {
  std::ifstream in(std::string(MOLVANE_EXAMPLES) + "/../README.md");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  // The block is looked for after this heading, so an earlier text block in the README is not
  // taken by mistake.
  const std::size_t at = text.find("Worked example");
  const std::size_t open = text.find("```text\n", at);
  // The opening fence with its line end is 8 characters long. Searching from behind it keeps the
  // fence from being found as its own end.
  const std::size_t close = text.find("```", open + 8);
  std::map<std::string, std::vector<double>> v;
  // This must come before substr. The empty map then makes the test stop at the first key it
  // misses.
  if (at == std::string::npos || open == std::string::npos || close == std::string::npos) return v;
  std::istringstream block(text.substr(open + 8, close - open - 8));
  // A key is the words since the last number, up to its "=".
  std::string word, key, words;
  while (block >> word) {
    char* end = nullptr;
    const double x = std::strtod(word.c_str(), &end);
    // A word is a number only if strtod used all of it, so "T1" stays part of a key. "water T1 =
    // 1.3 0.8 3.8" stores three values under "water T1".
    if (*end == '\0' && end != word.c_str()) {
      v[key].push_back(x);
      words.clear();
    } else if (word == "=") {
      key = words;
      words.clear();
    } else {
      words += (words.empty() ? "" : " ") + word;
    }
  }
  return v;
}

}  // namespace

TEST(ReadmeExample, TheProgramComputesTheFactorsAndConcentrationsShown) {
  auto v = example_values();
  // Looking up a key that is not there adds an empty entry, which this check reports by name
  // before any value is read.
  for (const char* k : {"A", "N", "Aw", "TE", "TR", "W", "f", "a", "water T1", "water T2", "metabolite T1",
                        "metabolite T2", "R_GM", "R_WM", "R_CSF", "V", "R", "molar", "molal"})
    ASSERT_FALSE(v[k].empty()) << "the README's example has no " << k;
  QuantInput in;
  in.lines = {{"NAA", v["A"][0], v["N"][0], 0}};
  // A deviation of zero will do, since only values are compared.
  in.area_sd = {0.0};
  in.water_ok = true;
  in.water_area = v["Aw"][0];
  QuantSettings& s = in.settings;
  s.echo_time = {v["TE"][0], true, "control file"};
  s.repetition_time = {v["TR"][0], true, "control file"};
  s.water_concentration = {v["W"][0], true, "control file"};
  // The three values are taken in the order grey matter, white matter, CSF.
  auto three = [&](const char* k) { return TissueConstant{{v[k][0], v[k][1], v[k][2]}, true, "control file"}; };
  s.tissue = three("f");
  s.water_content = three("a");
  s.water_t1 = three("water T1");
  s.water_t2 = three("water T2");
  // The defaults are never filled in here, so the relaxation times used are the ones the README
  // shows.
  s.metabolite_t1 = {{"NAA", v["metabolite T1"][0]}};
  s.metabolite_t2 = {{"NAA", v["metabolite T2"][0]}};
  const QuantResult r = quantify(in);
  // The tolerance is relative, so small factors are held to as many digits as large ones, and the
  // README has to print enough of them.
  auto near = [](double got, double shown) { EXPECT_NEAR(got, shown, 1e-10 * std::fabs(shown)); };
  near(r.water_relaxation[0], v["R_GM"][0]);
  near(r.water_relaxation[1], v["R_WM"][0]);
  near(r.water_relaxation[2], v["R_CSF"][0]);
  near(r.water_relaxation_visible, v["V"][0]);
  ASSERT_EQ(r.metabolites.size(), 1u);
  near(r.metabolites[0].relaxation, v["R"][0]);
  near(r.metabolites[0].conc, v["molar"][0]);
  near(r.metabolites[0].molal, v["molal"][0]);
}
