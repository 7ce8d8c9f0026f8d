/*
 * Checks raw single-precision sample files by writing and reading real files, each test in its own
 * temporary directory. Return codes, bytes and console text are pinned exactly, so a reworded
 * message fails just as a changed layout does. Tests that check messages capture stdout around the
 * call and flush it before fetching the text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/exit_request.h"
#include "io/sample_file.h"
#include "support/run_program.h"

using testsupport::TempDir;

namespace {

// Runs f with the process's working directory set to dir.
template <class F>
void in_directory(const std::filesystem::path& dir, F&& f) {
  // The working directory belongs to the whole process, so it goes back on both the normal and the
  // exception path; otherwise later relative paths would resolve against dir.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  try {
    f();
  } catch (...) {
    std::filesystem::current_path(old);
    throw;
  }
  std::filesystem::current_path(old);
}

}  // namespace

TEST(IoSampleFile, WritesLittleEndianSinglePrecisionAndReadsItBack) {
  TempDir dir;
  const std::string name = (dir.path() / "a.bin").string();
  const std::vector<float> v{1.0f, -2.5f, 3.25e-3f, 0.0f};
  EXPECT_EQ(writege_(name, v, 4), 0);
  const std::string bytes = dir.read("a.bin");
  ASSERT_EQ(bytes.size(), 16u);
  // The explicit length 4 keeps the zero bytes; without it the string would end at the first one
  // and be empty.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x00\x80\x3f", 4));   // 1.0f
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x00\x00\x20\xc0", 4));   // -2.5f
  // The fill value 9 does not occur in v, so an element left unread shows up in the comparison.
  std::vector<float> back(4, 9.0f);
  EXPECT_EQ(readge_(name, back, 4), 0);
  EXPECT_EQ(back, v);
  EXPECT_EQ(testsupport::read_floats(dir.path() / "a.bin"), v);
}

TEST(IoSampleFile, ShortFileIsReportedAndTheRestOfTheBufferKept) {
  TempDir dir;
  const int n = 8;  // complex points
  // One float short: 15 values where 8 complex points need 16, the two counts the message prints.
  std::vector<float> data(2 * n - 1);
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<float>(k + 1);
  testsupport::write_floats(dir.path() / "short.bin", data);
  std::vector<float> buf(2 * n, 0.0f);
  testing::internal::CaptureStdout();
  const int rc = readge_((dir.path() / "short.bin").string(), buf, 2 * n);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "... error reading data ... exit...cnt  15 16 \n");
  EXPECT_EQ(rc, -1);
  for (int k = 0; k < 2 * n - 1; ++k) EXPECT_EQ(buf[static_cast<std::size_t>(k)], static_cast<float>(k + 1));
  EXPECT_EQ(buf[2 * n - 1], 0.0f);
}

TEST(IoSampleFile, MissingFileEndsTheRunWithStatusOne) {
  TempDir dir;
  const std::string name = (dir.path() / "none.bin").string();
  std::vector<float> buf(4);
  testing::internal::CaptureStdout();
  // Stays 0 if nothing is thrown, so the check for 1 also proves that the exit request was raised.
  int status = 0;
  try {
    readge_(name, buf, 4);
  } catch (const ExitRequest& e) {
    status = e.status;
  }
  std::fflush(stdout);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR in filename '" + name + "', can't open !\n");
}

TEST(IoSampleFile, UnwritableNameFallsBackToTempConInWorkingDirectory) {
  TempDir dir;
  // The missing parent directory is what makes opening the file for writing fail.
  const std::string name = (dir.path() / "no_such_dir" / "x.bin").string();
  const std::vector<float> v{4.0f, 5.0f};
  std::string out;
  int rc = 0;
  in_directory(dir.path(), [&] {
    testing::internal::CaptureStdout();
    rc = writege_(name, v, 2);
    std::fflush(stdout);
    out = testing::internal::GetCapturedStdout();
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "ERROR in filename '" + name + "' (zero length ?), using temp.con\n");
  EXPECT_EQ(testsupport::read_floats(dir.path() / "temp.con"), v);
}

TEST(IoSampleFile, ComplexHelpersInterleaveRealAndImaginaryParts) {
  TempDir dir;
  const std::string name = (dir.path() / "c.bin").string();
  const std::vector<double> re{1.0, 2.0, 3.0}, im{-1.0, -2.0, -3.0};
  EXPECT_EQ(write_complex_file(name, 3, re.data(), im.data()), 0);
  // Small whole numbers convert between double and float without loss, so exact comparison holds
  // in both directions.
  EXPECT_EQ(testsupport::read_floats(name), (std::vector<float>{1, -1, 2, -2, 3, -3}));
  std::vector<double> r2(3), i2(3);
  EXPECT_EQ(read_complex_file(name, 3, r2.data(), i2.data()), 0);
  EXPECT_EQ(r2, re);
  EXPECT_EQ(i2, im);
}
