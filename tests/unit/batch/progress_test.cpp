// Progress texts: the bar fits its width and shows counts, rate and time
// left; plain lines come at every tenth of the batch.
#include "batch/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(BatchProgress, ClockAndRate) {
  EXPECT_EQ(batch::clock_text(0), "0:00");
  EXPECT_EQ(batch::clock_text(65), "1:05");
  EXPECT_EQ(batch::clock_text(3723), "1:02:03");
  EXPECT_EQ(batch::clock_text(-1), "?");
  batch::ProgressCounts c;
  c.total = 100;
  c.done = 30;
  c.skipped = 10;  // up to date: not counted in the rate
  c.elapsed_s = 4;
  EXPECT_DOUBLE_EQ(batch::fit_rate(c), 5.0);
  c.invalid = 10;  // bad rows: not run either
  EXPECT_DOUBLE_EQ(batch::fit_rate(c), 2.5);
  c.done = c.skipped + c.invalid;
  EXPECT_DOUBLE_EQ(batch::fit_rate(c), 0.0);
}

TEST(BatchProgress, BarShowsCountsRateAndTimeLeftWithinItsWidth) {
  batch::ProgressCounts c;
  c.total = 40;
  c.done = 10;
  c.failed = 2;
  c.elapsed_s = 5;  // 2 fits/s, 30 left: 15 s
  const std::string bar = batch::bar_text(c, 100);
  EXPECT_LE(bar.size(), 100u);
  EXPECT_NE(bar.find("10/40 done, 2 failed, 2.00 fits/s, ETA 0:15"), std::string::npos) << bar;
  EXPECT_EQ(bar.rfind("[##########..............................]", 0), 0u) << bar;
  for (int w : {10, 30, 60}) EXPECT_LE(batch::bar_text(c, w).size(), static_cast<std::size_t>(w));
  c.skipped = 4;
  EXPECT_NE(batch::line_text(c).find("10/40 done, 2 failed, 4 up to date"), std::string::npos);
}

TEST(BatchProgress, PlainLinesAtEveryTenthAndAtTheEnd) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    batch::Progress p(batch::Progress::Mode::lines, 25, f);
    for (int i = 0; i < 25; ++i) p.fit_done(i == 3, false);
    p.message("molvane-batch: x: crashed: signal");
    p.finish();
  }
  std::rewind(f);
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f)) text += buf;
  std::fclose(f);
  // 25 fits: a line after every 2 fits (a tenth, rounded down), twelve lines,
  // the last at 24; the end adds the 25th; the message its own line.
  int lines = 0;
  for (char ch : text) lines += ch == '\n';
  EXPECT_EQ(lines, 12 + 1 + 1) << text;
  EXPECT_NE(text.find("molvane-batch: 2/25 done, 0 failed"), std::string::npos) << text;
  EXPECT_NE(text.find("molvane-batch: 25/25 done, 1 failed"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("molvane-batch: x: crashed: signal\n"), std::string::npos);
}

TEST(BatchProgress, QuietPrintsNothing) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    batch::Progress p(batch::Progress::Mode::quiet, 3, f);
    for (int i = 0; i < 3; ++i) p.fit_done(true, false);
    p.message("failed");
    p.finish();
  }
  EXPECT_EQ(std::ftell(f), 0L);
  std::fclose(f);
}

}  // namespace
