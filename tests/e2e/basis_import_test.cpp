// molvane-import --basis end to end: one synthetic basis written in the four
// formats by an independent writer (tests/support/write_basis.py) gives the
// same pattern files, with every line at its ppm; a spectrum made from the
// basis's lines with known areas, broadening, shift, phase, a broad hump and
// noise fits back to its areas through the written control file, for data
// in NIfTI-MRS, LCModel .RAW and jMRUI text; faulty bases are refused with
// the file at fault named and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string support_dir = std::string(MOLVANE_FIXTURES) + "/../support/";

// Writes the basis, the data (and the faulty bases) into dir.
void write_fixtures(const TempDir& dir) {
  RunResult r = run_program({support_dir + "write_basis.py", ".", "bad"}, dir.path(), SYSTEM_PYTHON3);
  ASSERT_EQ(r.status, 0) << r.out;
  r = run_program({support_dir + "write_nifti_mrs.py", "nifti_plan.json"}, dir.path(), SYSTEM_PYTHON3);
  ASSERT_EQ(r.status, 0) << r.out;
}

RunResult import(const TempDir& dir, const std::vector<std::string>& args) {
  return run_program(args, dir.path(), MOLVANE_IMPORT_EXE);
}

// Rows of five numbers (NAN included) of a result table.
std::vector<std::vector<double>> rows(const fs::path& p) {
  std::vector<std::vector<double>> out;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::vector<double> r;
    std::string w;
    while (ss >> w) r.push_back(std::strtod(w.c_str(), nullptr));
    if (r.size() == 5) out.push_back(r);
  }
  return out;
}

// "KEY K VALUE" lines of a control file's extension block, by K.
std::map<int, std::string> settings(const std::string& par, const std::string& key) {
  std::map<int, std::string> out;
  std::stringstream ss(par);
  std::string line;
  while (std::getline(ss, line)) {
    std::stringstream ls(line);
    std::string k, v;
    int n = 0;
    if ((ls >> k >> n >> v) && k == key) out[n] = v;
  }
  return out;
}

std::vector<std::complex<float>> pattern(const fs::path& p) {
  const std::vector<float> f = testsupport::read_floats(p);
  std::vector<std::complex<float>> out;
  for (std::size_t k = 0; k + 1 < f.size(); k += 2) out.emplace_back(f[k], f[k + 1]);
  return out;
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

}  // namespace

TEST(BasisImport, EveryFormatGivesTheSamePatternsWithEachLineAtItsPpm) {
  TempDir dir;
  write_fixtures(dir);
  const json truth = json::parse(dir.read("truth.json"));
  const std::vector<std::string> bases = {"basis.BASIS", "raw", "json", "jmrui"};
  for (const std::string& b : bases) {
    const RunResult r = import(dir, {"data.nii.gz", "out_" + b, "--basis", b});
    ASSERT_EQ(r.status, 0) << r.out;
  }
  const double mhz = truth["mhz"], hzpp = 1.0 / (double(truth["points"]) * double(truth["dwell"]));
  for (const auto& [name, peaks] : truth["peaks_ppm"].items()) {
    SCOPED_TRACE(name);
    const auto ref = pattern(dir.path() / "out_basis.BASIS" / ("data_" + name + ".bin"));
    ASSERT_EQ(ref.size(), 1024u);
    float largest = 0;
    std::size_t at = 0;
    for (std::size_t j = 0; j < ref.size(); ++j)
      if (std::abs(ref[j]) > largest) largest = std::abs(ref[at = j]);
    // The strongest line at its ppm: higher ppm at higher points (the
    // opposite sense of rotation would mirror it about the middle point).
    double nearest = 1e9;
    for (const auto& ppm : peaks) nearest = std::min(nearest, std::fabs(at - (1000.0 + (double(ppm) - 4.65) * mhz) / hzpp));
    EXPECT_LE(nearest, 1.0) << at;
    for (const std::string& b : bases) {
      const auto other = pattern(dir.path() / ("out_" + b) / ("data_" + name + ".bin"));
      ASSERT_EQ(other.size(), ref.size()) << b;
      float worst = 0;
      for (std::size_t j = 0; j < ref.size(); ++j) worst = std::max(worst, std::abs(other[j] - ref[j]));
      EXPECT_LE(worst, 2.4e-7f * largest) << b;  // float32 rounding of the largest point
    }
  }
  // Each pattern's protons, with the .BASIS file's CONC folded in.
  for (const std::string& b : bases) {
    SCOPED_TRACE(b);
    const std::string par = dir.read("out_" + b + "/data.par");
    const auto names = settings(par, "name"), protons = settings(par, "protons");
    ASSERT_EQ(protons.size(), 4u) << par;
    for (const auto& [k, n] : protons) {
      ASSERT_TRUE(names.count(k));
      EXPECT_NEAR(std::stod(n), double(truth["protons"][names.at(k)]), 1e-6) << names.at(k);
      EXPECT_NE(par.find("out_" + b + "/data_" + names.at(k) + ".bin\n"), std::string::npos);
    }
  }
}

TEST(BasisImport, SpectrumMadeFromTheBasisFitsBackToItsAreasInEveryDataFormat) {
  TempDir dir;
  write_fixtures(dir);
  const json truth = json::parse(dir.read("truth.json"));
  struct Case {
    std::string data;
    std::vector<std::string> extra;
  };
  // The same spectrum with its first point 0.4 dwell times late (a
  // first-order phase of 144 degrees the patterns must carry too).
  json plan = json::parse(dir.read("nifti_plan.json"));
  plan["acq_start"] = 0.0002;
  plan["path"] = "data_late.nii.gz";
  dir.write("late_plan.json", plan.dump());
  const RunResult w = run_program({support_dir + "write_nifti_mrs.py", "late_plan.json"}, dir.path(), SYSTEM_PYTHON3);
  ASSERT_EQ(w.status, 0) << w.out;
  // The .RAW data carry no dwell time: --dwell supplies it.
  const Case cases[] = {
      {"data.nii.gz", {}}, {"data_late.nii.gz", {}}, {"data.RAW", {"--dwell", "0.0005"}}, {"data.txt", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const std::string stem = c.data.substr(0, c.data.find('.')), out = "fit_" + c.data.substr(5);
    std::vector<std::string> args = {c.data, out, "--basis", "json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = import(dir, args);
    ASSERT_EQ(r.status, 0) << r.out;
    // Fitted from another working folder, as molvane-batch fits: the control
    // file names its patterns by their full paths.
    fs::create_directories(dir.path() / "run");
    r = run_program({"../" + out, stem + ".dat", "../" + out + "/" + stem + ".par"}, dir.path() / "run");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string par = dir.read(out + "/" + stem + ".par");
    const auto names = settings(par, "name");
    const auto mat = rows(dir.path() / out / (stem + ".dat.mat")), err = rows(dir.path() / out / (stem + ".dat.err"));
    ASSERT_EQ(mat.size(), names.size()) << r.out;
    ASSERT_EQ(err.size(), names.size());
    int checked = 0;
    for (const auto& [k, name] : names) {
      if (!truth["areas"].contains(name)) continue;  // the lipid Gaussians
      const double want = truth["areas"][name], got = mat[k - 1][0], bound = err[k - 1][0];
      EXPECT_GT(bound, 0) << name;
      EXPECT_LE(std::fabs(got - want), 2 * bound) << name << ": " << got << " +- " << bound;
      ++checked;
    }
    EXPECT_EQ(checked, 4);
    const json sc = json::parse(dir.read(out + "/" + stem + ".dat.sidecar.json"));
    const std::string format = c.data == "data.RAW" ? "LCModel RAW" : c.data == "data.txt" ? "jMRUI text" : "NIfTI-MRS";
    EXPECT_EQ(sc["source"]["format"], format);
  }
}

TEST(BasisImport, FaultyBasesAreRefusedNamingTheFileAndLeaveNothing) {
  TempDir dir;
  write_fixtures(dir);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"--basis", "bad/short_count.BASIS"}, 1, "bad/short_count.BASIS, line 21: element NAA holds 4086 numbers; NDATAB says 4096"},
      {{"--basis", "bad/nonfinite"}, 1, "bad/nonfinite/NAA.RAW, line 5: \"NaN\" is not a finite number"},
      {{"--basis", "bad/nodata"}, 1, "bad/nodata/NAA.RAW, line 4: no data after the header"},
      {{"--basis", "bad/duplicate"}, 1, "bad/duplicate/b.json: the metabolite name NAA appears twice"},
      {{"--basis", "bad/unknown"}, 1, "bad/unknown holds no basis files"},
      {{"--basis", "nifti_plan.json"}, 1, "nifti_plan.json is not a basis set molvane-import knows"},
      {{"--basis", "bad/zero_dwell"}, 1, "bad/zero_dwell/NAA.txt: SamplingInterval must be positive"},
      {{"--basis", "bad/short"}, 1, "bad/short/NAA.json: element NAA covers 0.128 s"},
      {{"--basis", "bad/field"}, 1, "bad/field/NAA.json: element NAA was made for 125.664 MHz"},
      {{"--basis", "json", "--basis-format", "lcmodel"}, 2, "--basis-format is lcmodel-basis"},
      {{"--basis", "json", "--shift-groups", "NAA,GABA"}, 1, "--shift-groups names GABA"},
      {{"--basis", "json", "--prior", "naa.csv"}, 1, "naa.csv: peak NAA has the name of an element of the basis json"},
      {{"--basis", "mixed"}, 1, "mixed holds files of more than one basis format (.json, .txt); give --basis-format"},
  };
  dir.write("naa.csv", "name,type,ppm\nNAA,lorentz,2.01\n");
  fs::create_directories(dir.path() / "mixed");
  fs::copy_file(dir.path() / "json/NAA.json", dir.path() / "mixed/NAA.json");
  dir.write("mixed/README.txt", "made by our simulator\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"data.nii.gz", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = import(dir, args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_TRUE(files_in(dir.path() / "out").empty());
  }
}

TEST(BasisImport, ShiftGroupsLipidsAndATableShapeThePriorKnowledge) {
  TempDir dir;
  write_fixtures(dir);
  dir.write("mm.csv", "name,type,ppm,gauss_hz\nMM30,gauss,3.0,30\n");
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> lines;  // names of the lines before the patterns
  };
  const Case cases[] = {{{}, {"Lip09", "Lip13", "Lip20"}},
                        {{"--no-lipids", "--prior", "mm.csv", "--shift-groups", "Cr,Cho"}, {"MM30"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines[0]);
    std::vector<std::string> args = {"data.nii.gz", "out", "--basis", "json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = import(dir, args);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string par = dir.read("out/data.par");
    const auto names = settings(par, "name");
    const int n_lines = static_cast<int>(c.lines.size());
    for (int k = 1; k <= n_lines; ++k) EXPECT_EQ(names.at(k), c.lines[k - 1]);
    // Prior-knowledge rows "type link value lo hi" of every pattern: the
    // frequency's link names the pattern whose shift it shares.
    std::map<std::string, int> freq_link;
    std::stringstream ss(par);
    std::string line;
    int block = 0, row = 0;
    while (std::getline(ss, line)) {
      if (line.rfind("#", 0) == 0 && line.size() > 1 && std::isdigit(static_cast<unsigned char>(line[1]))) {
        block = std::stoi(line.substr(1));
        row = 0;
        continue;
      }
      std::stringstream ls(line);
      int type = 0, link = 0;
      if (block > n_lines && (ls >> type >> link) && type == 4 && row++ == 1) freq_link[names.at(block)] = link;
    }
    ASSERT_EQ(freq_link.size(), 4u) << par;
    auto number = [&](const std::string& name) {
      for (const auto& [k, n] : names)
        if (n == name) return k;
      return 0;
    };
    // Patterns in file order: Cho, Cr, Lac, NAA.
    if (c.options.empty()) {
      EXPECT_EQ(freq_link["Cho"], 0);
      for (const char* n : {"Cr", "Lac", "NAA"}) EXPECT_EQ(freq_link[n], number("Cho")) << n;
    } else {
      EXPECT_EQ(freq_link["Cho"], 0);
      EXPECT_EQ(freq_link["Cr"], number("Cho"));
      EXPECT_EQ(freq_link["Lac"], 0);
      EXPECT_EQ(freq_link["NAA"], number("Lac"));
    }
    std::error_code ec;
    fs::remove_all(dir.path() / "out", ec);
  }
}
