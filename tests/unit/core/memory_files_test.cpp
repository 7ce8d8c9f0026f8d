// The in-memory files and the captured console of a thread: result files
// written through AtomicFile land in memory and nowhere else, inputs held
// in memory are read as files are, and console output of any length is
// kept whole; another thread and the end of the scope see the file
// system and stdout again.
#include "core/memory_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/atomic_file.h"
#include "core/console.h"
#include "core/input_file.h"
#include "core/tokens.h"
#include "io/sample_file.h"
#include "support/run_program.h"

namespace {

TEST(MemoryFiles, ResultFilesAreKeptInMemoryAndNotWritten) {
  testsupport::TempDir dir;
  const std::string name = (dir.path() / "result.txt").string();
  MemoryFiles files;
  {
    MemoryFilesScope scope(files);
    AtomicFile out(name);
    ASSERT_TRUE(out);
    std::fprintf(out.get(), "value %d\n", 42);
    EXPECT_TRUE(out.commit());
    AtomicFile dropped((dir.path() / "dropped.txt").string());
    std::fprintf(dropped.get(), "never committed");
  }
  EXPECT_TRUE(dir.files().empty());
  ASSERT_NE(files.find(name), nullptr);
  EXPECT_EQ(*files.find(name), "value 42\n");
  EXPECT_EQ(files.files.size(), 1u);
  // Out of the scope the file system is written again.
  AtomicFile out(name);
  std::fprintf(out.get(), "on disk");
  EXPECT_TRUE(out.commit());
  EXPECT_EQ(dir.read("result.txt"), "on disk");
}

TEST(MemoryFiles, InputsHeldInMemoryAreReadAsFiles) {
  MemoryFiles files;
  const std::vector<float> samples = {1.5f, -2.0f, 3.25f, 0.0f};
  files.files["/no/such/dir/data.dat"] =
      std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
  files.files["/no/such/dir/control.par"] = "alpha 12\nbeta";
  files.files["/no/such/dir/empty"] = "";
  MemoryFilesScope scope(files);
  std::vector<float> buf;
  EXPECT_EQ(readge_("/no/such/dir/data.dat", buf, 4), 0);
  EXPECT_EQ(buf, samples);
  EXPECT_EQ(sample_file_bytes("/no/such/dir/data.dat"), 16);
  TokenReader in = TokenReader::from_file("/no/such/dir/control.par");
  ASSERT_TRUE(in.ok());
  std::string w;
  int n = 0;
  EXPECT_TRUE(in.word(w));
  EXPECT_EQ(w, "alpha");
  EXPECT_TRUE(in.read_int(n));
  EXPECT_EQ(n, 12);
  CFile empty = open_input_file("/no/such/dir/empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::fgetc(empty.get()), EOF);
  EXPECT_FALSE(open_input_file("/no/such/dir/missing"));
  EXPECT_FALSE(open_input_file("/no/such/dir/control.par", 4));  // beyond the size bound
}

TEST(ConsoleCapture, KeepsEveryPrintWholeAndOnlyOnItsThread) {
  const std::string long_word(5000, 'x');
  std::string other_thread;
  ConsoleCapture outer;
  console_printf("a %d ", 1);
  {
    ConsoleCapture inner;
    console_printf("[%s]", long_word.c_str());
    EXPECT_EQ(inner.text(), "[" + long_word + "]");
  }
  console_printf("b %.2f", 2.5);
  std::thread t([&] {
    ConsoleCapture own;
    console_printf("thread");
    other_thread = own.text();
  });
  t.join();
  EXPECT_EQ(outer.text(), "a 1 b 2.50");
  EXPECT_EQ(other_thread, "thread");
}

}  // namespace
