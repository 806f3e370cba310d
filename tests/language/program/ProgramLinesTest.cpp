#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "language/program/HelperFastLinesParser.h"
#include "language/program/ProgramMetaData.h"
#include "language/program/TesEnv.h"

namespace varkolin {
namespace {

std::vector<std::string> LinesOf(const ProgramMetaData& p) {
  std::vector<std::string> lines;
  for (std::string_view line : p.Lines) lines.emplace_back(line);
  return lines;
}

// The loader's lines are the cuts of SplitToLines, whatever the line ends.
TEST(ProgramLines, CutAsSplitToLinesCuts) {
  for (const char* text : {"", "x = 1", "x = 1\n", "a\r\nb\rc\n", "a\r", "\r\n\r", "\n\r",
                           "a\n\r\nb", "a\vb\fc\r\r\n\n", "x = 1\r\ny = 2\r\n\r\n# c\r\n"}) {
    ProgramMetaData p;
    p.LoadProgram(text);
    EXPECT_EQ(LinesOf(p), TesEnv::SplitToLines(text)) << testing::PrintToString(text);
  }
}

// Line ends drawn at random against a one-byte-at-a-time cutter.
TEST(ProgramLines, SplitToLinesMatchesAByteByByteCut) {
  std::mt19937 random(7);
  const std::string alphabet = "ab \r\n\r\n#";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    std::vector<std::string> expected;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' || text[i] == '\n') {
        expected.push_back(current);
        current.clear();
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else {
        current += text[i];
      }
    }
    expected.push_back(current);
    EXPECT_EQ(TesEnv::SplitToLines(text), expected) << testing::PrintToString(text);
  }
}

// Short texts live inside the string object itself, so a copied or moved
// program whose lines still looked at the old object would read freed or
// stale bytes (the sanitizers see it).
TEST(ProgramLines, FollowTheProgramWhenItIsCopiedOrMoved) {
  const std::vector<std::string> expected = {"a = 1", "b = 2"};
  for (const char* text :
       {"a = 1\nb = 2", "a = 1\nb = 2\n# and a long comment past the short size"}) {
    std::vector<std::string> want = expected;
    if (std::string_view(text).size() > 11)
      want.emplace_back("# and a long comment past the short size");
    ProgramMetaData copy;
    ProgramMetaData moved;
    {
      ProgramMetaData original;
      original.LoadProgram(text);
      ProgramMetaData constructed(original);
      EXPECT_EQ(LinesOf(constructed), want);
      copy = original;
      ProgramMetaData source(original);
      moved = std::move(source);
      ProgramMetaData moveConstructed(std::move(constructed));
      EXPECT_EQ(LinesOf(moveConstructed), want);
    }
    EXPECT_EQ(LinesOf(copy), want);
    EXPECT_EQ(LinesOf(moved), want);
    EXPECT_EQ(copy.Type, ProgramType::LEQ);
  }
}

TEST(ProgramLines, ReloadingReplacesTheLines) {
  ProgramMetaData p;
  p.LoadProgram("a = 1\nb = 2\nc = 3");
  p.LoadProgram("x = 4");
  EXPECT_EQ(LinesOf(p), (std::vector<std::string>{"x = 4"}));
  p.LoadProgram(std::nullopt);
  EXPECT_TRUE(p.Lines.empty());
}

// A text handed over, or a view of the program's own text, loads as a copy
// of it does: the loader must not clear what it is about to read.
TEST(ProgramLines, EveryWayOfGivingTheTextLoadsTheSame) {
  const std::string text = "r = 2\na = r*r\n# note\nb = a + 1";
  ProgramMetaData copied;
  const ProgramMetaData::LoadResult expected = copied.LoadProgram(std::string_view(text));

  ProgramMetaData handed;
  std::string given = text;
  const ProgramMetaData::LoadResult taken = handed.LoadProgram(std::move(given));
  ProgramMetaData itself;
  itself.LoadProgram(text);
  const ProgramMetaData::LoadResult again =
      itself.LoadProgram(std::string_view(itself.SourceCode).substr(0));
  ProgramMetaData tail;
  tail.LoadProgram(text);
  tail.LoadProgram(std::string_view(tail.SourceCode).substr(6));

  for (const auto& [p, result] : {std::pair{&handed, taken}, std::pair{&itself, again}}) {
    EXPECT_EQ(p->SourceCode, text);
    EXPECT_EQ(LinesOf(*p), LinesOf(copied));
    EXPECT_EQ(p->Type, copied.Type);
    EXPECT_EQ(result.ok, expected.ok);
    EXPECT_EQ(result.message, expected.message);
  }
  EXPECT_EQ(tail.SourceCode, text.substr(6));
  EXPECT_EQ(LinesOf(tail), (std::vector<std::string>{"a = r*r", "# note", "b = a + 1"}));
}

// A position's line number indexes the lines SplitToLines cuts, with or
// without CRs in the text.
TEST(ProgramLines, LineNumberOfAPositionCountsTheCutsBeforeIt) {
  std::mt19937 random(3);
  const std::string alphabet = "ab\n\n\r";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 20);
    for (int i = 0; i < length; ++i) text += alphabet[random() % (round % 2 ? 4 : alphabet.size())];
    for (std::size_t p = 0; p <= text.size() + 1; ++p) {
      const std::size_t cut = std::min(p, text.size());
      EXPECT_EQ(
          TesEnv::GetLineNumberFromCharPosition(text, static_cast<long long>(p)),
          static_cast<int>(TesEnv::SplitToLines(std::string_view(text).substr(0, cut)).size()))
          << testing::PrintToString(text) << " at " << p;
    }
  }
}

// Taking the lines away by swap leaves the program without lines and the
// taker never reads a text it is not bound to.
TEST(ProgramLines, SwapTakesTheLinesAway) {
  ProgramMetaData p;
  p.LoadProgram("a = 1\nb = 2");
  decltype(p.Lines) taken;
  taken.swap(p.Lines);
  EXPECT_TRUE(p.Lines.empty());
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], "");
  EXPECT_EQ(p.SourceCode, "a = 1\nb = 2");
}

// With decimal commas the lines are cut again from the converted text.
TEST(ProgramLines, DecimalCommaLinesShowTheConvertedText) {
  ProgramMetaData p;
  p.LoadProgram("#@comma_decimal_symbol = y\r\nk = 1,5\r\nz = max(x1,y)");
  EXPECT_EQ(LinesOf(p),
            (std::vector<std::string>{"#@comma_decimal_symbol = y", "k = 1.5", "z = max(x1,y)"}));
}

// A bracket counts unless a "#" stands before it on its own line; checked
// against IsCommentedOut at every bracket of random texts.
TEST(TableBlocks, MatchABracketByBracketScan) {
  std::mt19937 random(11);
  const std::string alphabet = "[]#\n\r x[]";
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 30);
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    std::vector<std::pair<std::size_t, std::size_t>> expected;
    bool open = false;
    std::size_t openAt = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (HelperFastLinesParser::IsCommentedOut(text, i)) continue;
      if (!open && text[i] == '[') {
        open = true;
        openAt = i;
      } else if (open && text[i] == ']') {
        open = false;
        const std::string_view block = std::string_view(text).substr(openAt, i - openAt + 1);
        if (HelperFastLinesParser::IsMultiLineTableStrict(block))
          expected.emplace_back(openAt, block.size());
      }
    }
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (const auto& block : HelperFastLinesParser::ParseDatatableBlocks(text)) {
      found.emplace_back(block.Position, block.Length);
      EXPECT_EQ(block.Text, std::string_view(text).substr(block.Position, block.Length));
    }
    EXPECT_EQ(found, expected) << testing::PrintToString(text);
  }
}

// Many brackets on one long commented line: linear, not a walk back to the
// line start for every bracket (a hang here would time the suite out).
TEST(TableBlocks, ManyBracketsOnOneLineAreCheap) {
  std::string text = "#";
  text.append(200000, '[');
  text += "\n[\n1\n]";
  const auto blocks = HelperFastLinesParser::ParseDatatableBlocks(text);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].Position, 200002u);
}

}  // namespace
}  // namespace varkolin
