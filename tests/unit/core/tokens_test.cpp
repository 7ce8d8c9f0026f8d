#include "core/tokens.h"

#include <gtest/gtest.h>

TEST(ControlTokens, ReadsWordsNumbersAndLeavesUnparsableTokensInPlace) {
  TokenReader r = TokenReader::from_string("  n_pnts 2048\n12abc 1.5e3x\t@ -7 algorithm");
  std::string w;
  ASSERT_TRUE(r.word(w, 6));
  EXPECT_EQ(w, "n_pnts");
  int i = 0;
  ASSERT_TRUE(r.read_int(i));
  EXPECT_EQ(i, 2048);
  ASSERT_TRUE(r.read_int(i));
  EXPECT_EQ(i, 12);
  EXPECT_FALSE(r.read_int(i));  // "abc" is no number and stays
  EXPECT_EQ(i, 12);
  ASSERT_TRUE(r.word(w));
  EXPECT_EQ(w, "abc");
  double d = 0;
  ASSERT_TRUE(r.read_real(d));
  EXPECT_EQ(d, 1500.0);
  ASSERT_TRUE(r.word(w));
  EXPECT_EQ(w, "x");
  EXPECT_EQ(r.next_nonblank(), '@');
  EXPECT_EQ(r.next_nonblank(), '-');
  r.unget();
  ASSERT_TRUE(r.read_int(i));
  EXPECT_EQ(i, -7);
  ASSERT_TRUE(r.word(w, 5));
  EXPECT_EQ(w, "algor");
  ASSERT_TRUE(r.word(w));
  EXPECT_EQ(w, "ithm");
  EXPECT_FALSE(r.word(w));
  EXPECT_EQ(w, "ithm");
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(r.next_nonblank(), -1);
}

TEST(ControlTokens, ParsesRealsAtSinglePrecision) {
  TokenReader r = TokenReader::from_string("0.1 -2.5E-3 1e 7.");
  double d = 0;
  ASSERT_TRUE(r.read_real(d));
  EXPECT_EQ(d, static_cast<double>(0.1f));
  ASSERT_TRUE(r.read_real(d));
  EXPECT_EQ(d, static_cast<double>(-2.5e-3f));
  ASSERT_TRUE(r.read_real(d));  // "1" of "1e", the "e" stays
  EXPECT_EQ(d, 1.0);
  std::string w;
  ASSERT_TRUE(r.word(w));
  EXPECT_EQ(w, "e");
  ASSERT_TRUE(r.read_real(d));
  EXPECT_EQ(d, 7.0);
}

TEST(ControlTokens, MissingFileIsNotOk) {
  EXPECT_FALSE(TokenReader::from_file("/nonexistent/dir/file.par").ok());
}

// Format errors point at the line and the whole word where a read looked
// last, whatever kind of read it was and however much of the word it took.
TEST(ControlTokens, LastTokenGivesItsLineAndWholeWord) {
  TokenReader r = TokenReader::from_string("first 1\n\n  algorithm x\r\n@7 12\n  \n");
  std::string w;
  int i = 0;
  ASSERT_TRUE(r.word(w));
  EXPECT_EQ(r.line_at(r.last_token_start()), 1);
  ASSERT_TRUE(r.read_int(i));
  EXPECT_EQ(r.word_at(r.last_token_start()), "1");
  ASSERT_TRUE(r.word(w, 5));
  EXPECT_EQ(w, "algor");
  EXPECT_EQ(r.line_at(r.last_token_start()), 3);
  EXPECT_EQ(r.word_at(r.last_token_start()), "algorithm");
  EXPECT_FALSE(r.read_int(i));  // "ithm" is no number: the failed read still points at it
  EXPECT_EQ(r.word_at(r.last_token_start()), "ithm");
  ASSERT_TRUE(r.skip_word());
  ASSERT_TRUE(r.skip_word());
  EXPECT_EQ(r.next_nonblank(), '@');
  EXPECT_EQ(r.line_at(r.last_token_start()), 4);
  EXPECT_EQ(r.word_at(r.last_token_start()), "@7");
  ASSERT_TRUE(r.read_int(i));
  ASSERT_TRUE(r.read_int(i));
  EXPECT_EQ(r.line_at(r.last_token_start()), 4);
  // At the end of the text the last line that holds a character is named.
  EXPECT_FALSE(r.word(w));
  EXPECT_EQ(r.word_at(r.last_token_start()), "");
  EXPECT_EQ(r.line_at(r.last_token_start()), 4);
  EXPECT_EQ(TokenReader::from_string("").line_at(0), 1);
}
