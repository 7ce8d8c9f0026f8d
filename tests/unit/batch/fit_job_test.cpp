// A fit's working folder: short arguments through links whatever the
// paths, inputs never written through a link, the verdict on a log, and
// resume only for complete results newer than every input.
#include "batch/fit_job.h"
#include "batch/input_hash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

void write_text(const fs::path& p, const std::string& text) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr) << p;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

TEST(BatchFitJob, ReasonFromLogPicksTheTellingLine) {
  struct Case {
    std::string log;
    bool exit_ok;
    std::string reason;
  };
  const Case cases[] = {
      {"banner\nfit_check_message -> fatal error :\n\tnumber of points n_pnts = 2000 is not a power of 2\n"
       "Program termination status : \n   data file: x.dat  not fitted due to \n",
       true, "fit_check_message -> fatal error : number of points n_pnts = 2000 is not a power of 2"},
      {"banner\nProgram termination status : \n          data file: x.dat  not fitted due to \n"
       "          errors in fit control file :  fit.par\n",
       true, "data file: x.dat not fitted due to errors in fit control file : fit.par"},
      {"calculating errors for complex case ...\nFit quality number after fit : 0.98\n", true, ""},
      {"number of complex data points : 2048\nERROR in filename './x.dat', can't open !\n", false,
       "ERROR in filename './x.dat', can't open !"},
      {"implementation restriction : \nlength of file (second) argument exceeds 115 characters : reduce size\n",
       false, "implementation restriction : length of file (second) argument exceeds 115 characters : reduce size"},
      {"", false, "the log is empty"},
      {"one\nlast words\n", false, "last words"},
  };
  for (const Case& c : cases) EXPECT_EQ(batch::reason_from_log(c.log, c.exit_ok), c.reason) << c.log;
}

class WorkFolder : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  batch::FitJob job;
  void SetUp() override {
    // Folders and a file name longer than molvane's arguments allow.
    const std::string deep(60, 'd');
    const std::string file = std::string(130, 'f') + ".dat";
    job.data_file = dir.path() / deep / deep / file;
    job.control_file = dir.path() / deep / "compact.par";
    dir.write((fs::path(deep) / deep / file).string(), "data");
    dir.write((fs::path(deep) / deep / (file + ".ref")).string(), "ref");
    dir.write((fs::path(deep) / "compact.par").string(), "control");
    job.work_folder = dir.path() / "out" / deep / deep / "fit";
    job.name = "fit";
  }
};

TEST_F(WorkFolder, ArgumentsStayShortAndReachTheInputsThroughLinks) {
  const batch::FitCommand cmd = batch::plan_fit(job);
  std::string err;
  bool fatal = true;
  ASSERT_TRUE(batch::prepare_work_folder(job, cmd, err, fatal)) << err;
  EXPECT_FALSE(fatal);
  const batch::ChildSpec spec = batch::child_spec(cmd, "/bin/molvane");
  ASSERT_EQ(spec.argv.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_LE(spec.argv[i].size(), batch::argument_limit) << spec.argv[i];
  EXPECT_EQ(spec.argv[2], "data.dat");
  // A control file named compact.par would be overwritten through its link.
  EXPECT_EQ(spec.argv[3], "control.par");
  EXPECT_EQ(testsupport::read_file(cmd.cwd / "data.dat"), "data");
  EXPECT_EQ(testsupport::read_file(cmd.cwd / "data.dat.ref"), "ref");
  EXPECT_EQ(testsupport::read_file(cmd.cwd / "control.par"), "control");
  EXPECT_EQ(cmd.summary, cmd.cwd / "data.dat.json");
  // Preparing again (a rerun) replaces the links.
  ASSERT_TRUE(batch::prepare_work_folder(job, cmd, err, fatal)) << err;
}

// A folder that cannot be made (a file in its way) fails only its own fit:
// it does not stop the batch as a full disk does.
TEST_F(WorkFolder, AFolderThatCannotBeMadeFailsOnlyItsFit) {
  dir.write("blocker", "x");
  job.work_folder = dir.path() / "blocker" / "fit";
  std::string err;
  bool fatal = true;
  EXPECT_FALSE(batch::prepare_work_folder(job, batch::plan_fit(job), err, fatal));
  EXPECT_NE(err.find("cannot make the working folder"), std::string::npos) << err;
  EXPECT_FALSE(fatal);
}

// Resume goes by the bytes of the inputs, never by their times: a fit is
// up to date while the digest recorded with it is that of its data,
// reference, sidecar, control file and the files the control file names.
TEST_F(WorkFolder, ResumeNeedsAFittedRecordWhoseInputsAreUnchanged) {
  const fs::path pattern = dir.write("patterns/cr.bin", "pattern");
  const std::string control = "control\nuses " + pattern.string() + "\n";
  write_text(job.control_file, control);
  const fs::path sidecar = job.data_file.string() + ".sidecar.json";
  write_text(sidecar, "{}");
  const batch::FitCommand cmd = batch::plan_fit(job);
  std::string err;
  bool fatal = false;
  ASSERT_TRUE(batch::prepare_work_folder(job, cmd, err, fatal)) << err;
  batch::FitRecord rec;
  EXPECT_FALSE(batch::up_to_date(job, cmd, rec));  // nothing yet
  const std::string summary = testsupport::read_file(fs::path(MOLVANE_FIXTURES) / "batch/summary_two_lines.json");
  write_text(cmd.summary, summary);
  batch::FitRecord fitted = batch::record_without_run(job, batch::status_fitted, "");
  ASSERT_TRUE(batch::write_fit_record(cmd, fitted, err)) << err;
  EXPECT_FALSE(batch::up_to_date(job, cmd, rec)) << "a record without the digest of its inputs";
  fitted.inputs_sha256 = batch::fit_inputs_hash(job.data_file, job.control_file, err);
  ASSERT_EQ(fitted.inputs_sha256.size(), 64u) << err;
  ASSERT_TRUE(batch::write_fit_record(cmd, fitted, err)) << err;
  ASSERT_TRUE(batch::up_to_date(job, cmd, rec));
  EXPECT_EQ(rec.status, "fitted_with_warnings");  // the summary holds one warning
  EXPECT_EQ(rec.reason, "a warning");
  ASSERT_TRUE(rec.figures.has_value());
  EXPECT_EQ(rec.figures->lines[0].name, "NAA");
  EXPECT_EQ(rec.summary_file, cmd.summary.string());
  // Newer or older times change nothing; other bytes in any input make a
  // new fit, and the old bytes back make it up to date again.
  for (const fs::path& input : {job.data_file, job.control_file, fs::path(job.data_file.string() + ".ref"), sidecar,
                                pattern}) {
    SCOPED_TRACE(input.filename().string());
    const std::string old = testsupport::read_file(input);
    const auto when = fs::last_write_time(input);
    fs::last_write_time(input, when + std::chrono::hours(1));
    EXPECT_TRUE(batch::up_to_date(job, cmd, rec));
    write_text(input, old + "x");
    fs::last_write_time(input, when - std::chrono::hours(24 * 365));  // as cp -p of older data
    EXPECT_FALSE(batch::up_to_date(job, cmd, rec));
    write_text(input, old);
    EXPECT_TRUE(batch::up_to_date(job, cmd, rec));
  }
  // A reference file that appears is an input too.
  const fs::path sdf = job.data_file.string() + ".sdf";
  write_text(sdf, "sage");
  EXPECT_FALSE(batch::up_to_date(job, cmd, rec));
  fs::remove(sdf);
  // A summary that is not whole, or not fitted, is not a result.
  write_text(cmd.summary, summary.substr(0, summary.size() / 2));
  EXPECT_FALSE(batch::up_to_date(job, cmd, rec));
  write_text(cmd.summary, summary);
  EXPECT_TRUE(batch::up_to_date(job, cmd, rec));
  // Another control file in the manifest's row: fit again.
  batch::FitJob moved = job;
  moved.control_file = dir.path() / "other.par";
  dir.write("other.par", control);
  EXPECT_FALSE(batch::up_to_date(moved, cmd, rec));
  // A failed earlier run is fitted again.
  ASSERT_TRUE(batch::write_fit_record(cmd, batch::record_without_run(job, batch::status_crashed, "x"), err));
  EXPECT_FALSE(batch::up_to_date(job, cmd, rec));
}

TEST_F(WorkFolder, ExitZeroWithoutAFittedSummaryIsNotFitted) {
  const batch::FitCommand cmd = batch::plan_fit(job);
  std::string err;
  bool fatal = false;
  ASSERT_TRUE(batch::prepare_work_folder(job, cmd, err, fatal)) << err;
  write_text(cmd.log, "data file: x not fitted due to \nerrors in fit control file : c\n");
  batch::ChildOutcome ok;
  ok.kind = batch::ChildOutcome::Kind::exited;
  batch::FitRecord r = batch::judge_fit(job, cmd, ok);
  EXPECT_EQ(r.status, "not_fitted");
  EXPECT_EQ(r.reason, "data file: x not fitted due to errors in fit control file : c");
  std::string summary = testsupport::read_file(fs::path(MOLVANE_FIXTURES) / "batch/summary_two_lines.json");
  write_text(cmd.summary, summary);
  r = batch::judge_fit(job, cmd, ok);
  EXPECT_EQ(r.status, "fitted_with_warnings");
  EXPECT_EQ(r.reason, "a warning");
  const auto at = summary.find("\"fitted\"");
  summary.replace(at, 8, "\"stopped\"");
  write_text(cmd.summary, summary);
  EXPECT_EQ(batch::judge_fit(job, cmd, ok).status, "not_fitted");
  batch::ChildOutcome crash;
  crash.kind = batch::ChildOutcome::Kind::signaled;
  crash.code = SIGSEGV;
  r = batch::judge_fit(job, cmd, crash);
  EXPECT_EQ(r.status, "crashed");
  EXPECT_NE(r.reason.find("signal 11"), std::string::npos);
  batch::ChildOutcome late;
  late.kind = batch::ChildOutcome::Kind::timed_out;
  late.seconds = 5;
  EXPECT_EQ(batch::judge_fit(job, cmd, late).reason, "no result after 5 s: the fit was stopped");
}

}  // namespace
