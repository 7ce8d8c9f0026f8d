// Inputs are read from regular files only: directories, FIFOs and devices
// are refused at once with a message (a FIFO without a writer would block
// a plain open forever), and text inputs have a size bound.
#include "core/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/tokens.h"
#include "support/run_program.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(InputFile, RegularFileIsOpenedAndReadsAsUsual) {
  TempDir dir;
  dir.write("c.par", "version_3\nn_pnts 64\n");
  testing::internal::CaptureStdout();
  CFile f = open_input_file((dir.path() / "c.par").string(), max_text_file_bytes);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(f);
  char buf[16] = {};
  EXPECT_EQ(std::fread(buf, 1, 9, f.get()), 9u);
  EXPECT_EQ(std::string(buf), "version_3");
}

TEST(InputFile, SpecialFilesAreRefusedWithoutBlocking) {
  TempDir dir;
  const std::string fifo = (dir.path() / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_directory(dir.path() / "folder");
  struct Case {
    std::string name;
    const char* kind;
  };
  const Case cases[] = {{fifo, "a FIFO"},
                        {(dir.path() / "folder").string(), "a directory"},
                        {"/dev/null", "a character device"},
                        {"/dev/zero", "a character device"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    CFile f = open_input_file(c.name);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(f);
    EXPECT_EQ(said, "I/O error : " + c.name + " is not read : it is " + c.kind + ", not a regular file\n");
    EXPECT_EQ(input_refusal(c.name), std::string("it is ") + c.kind + ", not a regular file");
    // The word reader behind every text reader refuses them the same way.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(TokenReader::from_file(c.name).ok());
    testing::internal::GetCapturedStdout();
  }
}

TEST(InputFile, MissingFileIsLeftToTheCallersMessage) {
  testing::internal::CaptureStdout();
  CFile f = open_input_file("/nonexistent-molvane-input/c.par");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(f);
  EXPECT_EQ(input_refusal("/nonexistent-molvane-input/c.par"), "");
}

TEST(InputFile, TextFileBeyondTheBoundIsRefused) {
  TempDir dir;
  const fs::path big = dir.path() / "big.par";
  dir.write("big.par", "version_3\n");
  fs::resize_file(big, max_text_file_bytes + 1);  // sparse: no disk space used
  testing::internal::CaptureStdout();
  const TokenReader in = TokenReader::from_file(big.string());
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(in.ok());
  EXPECT_NE(said.find("more than the 16777216 an input text file may have"), std::string::npos) << said;
  // Binary inputs have no such bound.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(open_input_file(big.string()));
  testing::internal::GetCapturedStdout();
}
