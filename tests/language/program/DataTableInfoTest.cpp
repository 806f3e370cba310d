/*
 * Tests the table reader TesEnv::ReadTableString on good blocks and on each refusal. It also tests
 * the HelperFastLinesParser helpers that find table blocks in program text and tell whether a
 * position is commented out. Last it tests ProgramMetaData, whose LoadProgram finds the blocks,
 * reads the first one and records its lines and errors in DataTableInfo. Reader error lines count
 * the block's "[" line as 1, and FirstLine is the 0-based program index of that line, so their sum
 * is the 1-based program line.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "language/program/HelperFastLinesParser.h"
#include "language/program/ProgramMetaData.h"
#include "language/program/TesEnv.h"

namespace varkolin {
namespace {

using Names = std::vector<std::string>;
using Values = std::vector<double>;

TEST(DataTableReader, ReadsColumnsFromOneWithPlaceholder) {
  // With the second argument true, each column starts with a 0 placeholder, so two data rows give
  // three values; the blank line and the # line are skipped and not counted in RowCount.
  const auto r = TesEnv::ReadTableString("[\nx y\n1 2\n\n# note\n3 4\n]", true);
  ASSERT_TRUE(r.Table.has_value()) << r.Message;
  EXPECT_EQ(r.Message, "");
  EXPECT_EQ(r.ErrorLine, 0);
  EXPECT_EQ(r.RowCount, 2);
  EXPECT_EQ(r.ColumnNames, (Names{"x", "y"}));
  EXPECT_EQ(*r.Table->Find("x"), (Values{0, 1, 3}));
  EXPECT_EQ(*r.Table->Find("y"), (Values{0, 2, 4}));
  EXPECT_EQ(r.Table->At(0).first, "x") << "columns enumerate in header order";

  // Without the placeholder a column holds only its data. CRLF endings and trailing comments are
  // accepted, "1,000" reads as 1000 and -2e1 as -20.
  const auto plain = TesEnv::ReadTableString("[\r\nb a # names\r\n1,000 -2e1 # row\r\n]", false);
  ASSERT_TRUE(plain.Table.has_value()) << plain.Message;
  EXPECT_EQ(plain.Table->At(0).first, "b");
  EXPECT_EQ(*plain.Table->Find("b"), (Values{1000}));
  EXPECT_EQ(*plain.Table->Find("a"), (Values{-20}));
}

// One refused block: the reader's exact message, the 1-based block line it names (0 for empty
// input) and the data rows read before the refusal.
struct TableErrorCase {
  const char* block;
  const char* message;
  int errorLine;
  int rowCount;
};

class DataTableErrors : public ::testing::TestWithParam<TableErrorCase> {};

TEST_P(DataTableErrors, RefuseWithTheReadersText) {
  const auto& c = GetParam();
  const auto r = TesEnv::ReadTableString(c.block, true);
  EXPECT_FALSE(r.Table.has_value()) << c.block;
  EXPECT_EQ(r.Message, c.message) << c.block;
  EXPECT_EQ(r.ErrorLine, c.errorLine) << c.block;
  EXPECT_EQ(r.RowCount, c.rowCount) << c.block;
}

// The first line must be "[" alone, not even with a comment. A block of "[" and a blank line reads
// "]" as the header and refuses it as a name. A missing "]" is reported at the last line, with all
// rows counted.
INSTANTIATE_TEST_SUITE_P(
    Language, DataTableErrors,
    ::testing::Values(
        TableErrorCase{"", "Input string is empty.", 0, 0},
        TableErrorCase{" \n\t", "Input string is empty.", 0, 0},
        TableErrorCase{"[ x y\n1 2\n]", "First line must be [", 1, 0},
        TableErrorCase{"[ # c\nx\n]", "First line must be [", 1, 0},
        TableErrorCase{"[\n\n# only\n", "Variable names row not found.", 1, 0},
        TableErrorCase{
            "[\nx y\n1 2 3\n]",
            "Error in datatable on row 3: Found too many data entries for this row. The table "
            "header only "
            "defines 2 variables (x, y). Please remove the extra data or update the header.",
            3, 0},
        TableErrorCase{"[\nx y\n1\n]",
                       "Missing data entry on row 3. The header defines 2 variables (x, y), but "
                       "row 3 has only 1 value/s.",
                       3, 0},
        TableErrorCase{"[\nx y\n1 a\n]", "Invalid number 'a' in row 3", 3, 0},
        // Every block line counts, blank and comment lines included.
        TableErrorCase{"[\n# head\nx y\n1 2\n\n# gap\n5 b\n]", "Invalid number 'b' in row 7", 7, 1},
        TableErrorCase{"[\nx x\n1 2\n]", "Duplicate variable name 'x' in the variables names row",
                       2, 0},
        TableErrorCase{"[\n\n_t y\n1 2\n]", "Invalid variable name '_t' in the variables names row",
                       3, 0},
        TableErrorCase{"[\n1x y\n]", "Invalid variable name '1x' in the variables names row", 2, 0},
        TableErrorCase{"[\n\n]", "Invalid variable name ']' in the variables names row", 3, 0},
        TableErrorCase{"[\nx y\n1 2\n3 4", "Last line must be ]", 4, 2},
        // A comma is a thousands separator only in groups of three.
        TableErrorCase{"[\nx y\n1,5 2\n]", "Invalid number '1,5' in row 3", 3, 0},
        // Non-finite values would poison every sum a fit makes.
        TableErrorCase{"[\nx y\n1 2\n1e999 2\n]", "Invalid number '1e999' in row 4", 4, 1},
        TableErrorCase{"[\nx y\nNaN 2\n]", "Invalid number 'NaN' in row 3", 3, 0},
        TableErrorCase{"[\nx y\n1 Infinity\n]", "Invalid number 'Infinity' in row 3", 3, 0},
        // CR-only, and VT where the reader ends a line, count like LF.
        TableErrorCase{"[\rx y\r1 2\r3 q\r]", "Invalid number 'q' in row 4", 4, 1},
        TableErrorCase{"[\r\nx y\r\n1 2\v3 q\r\n]", "Invalid number 'q' in row 4", 4, 1}));

TEST(DataTableReader, HeaderAcceptsLettersOfAnyScriptAndKeepsCase) {
  const auto r = TesEnv::ReadTableString("[\nx X \xCE\xB1_1\n1 2 3\n]", true);
  ASSERT_TRUE(r.Table.has_value()) << r.Message;
  EXPECT_EQ(r.ColumnNames, (Names{"x", "X", "\xCE\xB1_1"}));
}

TEST(DataTableBlocks, FindsOnlyMultiLineUncommentedBlocks) {
  // Of the three "[" here, b[1] sits inside a line and the second follows "#", so only the one
  // starting the third line opens a block. The "]" after "#" does not close it; the bare "]" line
  // does.
  const std::string program = "a = b[1]\n# [ not a table\n[\nx y\n1 2 # ] inside comment\n]\nz = 1";
  const auto blocks = HelperFastLinesParser::ParseDatatableBlocks(program);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].Position, program.find("\n[") + 1);
  EXPECT_EQ(blocks[0].Text, "[\nx y\n1 2 # ] inside comment\n]");
  EXPECT_EQ(blocks[0].Length, blocks[0].Text.size());

  EXPECT_TRUE(HelperFastLinesParser::ParseDatatableBlocks("[\n]").empty())
      << "three characters are no table";
  EXPECT_TRUE(HelperFastLinesParser::ParseDatatableBlocks("[ ]\n").empty());
  EXPECT_TRUE(HelperFastLinesParser::ParseDatatableBlocks("[\nx\n1\n").empty())
      << "no closing bracket";
  EXPECT_EQ(HelperFastLinesParser::ParseDatatableBlocks("[\nx\n1\n]\n[\nx\n2\n]").size(), 2u);
  // A "[" inside an open block is part of it; the search goes on after "]".
  const auto nested = HelperFastLinesParser::ParseDatatableBlocks("[\n[\nx\n]\n]");
  ASSERT_EQ(nested.size(), 1u);
  // The block ends at the first bare "]", and the trailing "]" is left with no "[" to open another
  // block.
  EXPECT_EQ(nested[0].Text, "[\n[\nx\n]");
}

TEST(DataTableBlocks, CommentTestLooksBackToTheLineStart) {
  const std::string text = "x # [\n[ y";
  // The first "[" follows a "#" on its own line; the second is on the next line, so that "#" does
  // not reach it.
  EXPECT_TRUE(HelperFastLinesParser::IsCommentedOut(text, text.find('[')));
  EXPECT_FALSE(HelperFastLinesParser::IsCommentedOut(text, text.rfind('[')));
  EXPECT_FALSE(HelperFastLinesParser::IsCommentedOut(text, 0));
  EXPECT_TRUE(HelperFastLinesParser::IsCommentedOut("a#\rb#", 5))
      << "CR starts a line; the # is on it";
  EXPECT_FALSE(HelperFastLinesParser::IsCommentedOut("a#\rb#", 3));
  // A strict table needs a line break after "[" and content before "]": "[\n]" has no content and
  // "[12]" has no line break.
  EXPECT_TRUE(HelperFastLinesParser::IsMultiLineTableStrict("[\n1]"));
  EXPECT_FALSE(HelperFastLinesParser::IsMultiLineTableStrict("[\n]"));
  EXPECT_FALSE(HelperFastLinesParser::IsMultiLineTableStrict("[12]"));
}

// The loader's facts of the table, with the program lines of its brackets.
TEST(DataTableInfo, LoaderRecordsTheFirstBlock) {
  ProgramMetaData p;
  ASSERT_TRUE(p.LoadProgram("# data\n[\nx y\n1 2\n3 4\n5 6\n]\npolyfit x y 1").ok);
  // FirstLine and LastLine are the 0-based program indices of the "[" and "]" lines, here 1 and 6.
  // IsLineIndexWithinDataTable holds at both ends and nowhere outside them.
  const DataTableInfo info = p.DataTableInfo();
  EXPECT_EQ(info.ColumnNames, (Names{"x", "y"}));
  EXPECT_EQ(info.Message, "");
  EXPECT_EQ(info.BlockCount, 1);
  EXPECT_EQ(info.FirstLine, 1);
  EXPECT_EQ(info.LastLine, 6);
  EXPECT_EQ(info.RowCount, 3);
  EXPECT_TRUE(info.IsValid);
  EXPECT_EQ(info.ErrorLine, 0);
  ASSERT_TRUE(p.DataTable.has_value());
  EXPECT_EQ(*p.DataTable->Find("y"), (Values{0, 2, 4, 6}));
  EXPECT_FALSE(p.IsLineIndexWithinDataTable(0));
  EXPECT_TRUE(p.IsLineIndexWithinDataTable(1));
  EXPECT_TRUE(p.IsLineIndexWithinDataTable(6));
  EXPECT_FALSE(p.IsLineIndexWithinDataTable(7));
}

TEST(DataTableInfo, WithoutTableTheDefaultsHold) {
  ProgramMetaData p;
  // Before any load the info already carries "ERR", and a program without a block leaves it that
  // way, with -1 lines and no table.
  const DataTableInfo fresh = p.DataTableInfo();
  EXPECT_EQ(fresh.Message, "ERR");
  ASSERT_TRUE(p.LoadProgram("x = 5").ok);
  const DataTableInfo info = p.DataTableInfo();
  EXPECT_TRUE(info.ColumnNames.empty());
  EXPECT_EQ(info.Message, "ERR");
  EXPECT_EQ(info.BlockCount, 0);
  EXPECT_EQ(info.FirstLine, -1);
  EXPECT_EQ(info.LastLine, -1);
  EXPECT_FALSE(info.IsValid);
  EXPECT_FALSE(p.DataTable.has_value());
  EXPECT_FALSE(p.IsLineIndexWithinDataTable(-1));
  EXPECT_FALSE(p.IsLineIndexWithinDataTable(0));
}

TEST(DataTableInfo, ReaderErrorPointsAtTheProgramLine) {
  const char* program = "z = 1\n[\nx y\n1 2\n3 oops\n]\npolyfit x y 1";
  for (const char* eol : {"\n", "\r", "\r\n"}) {
    std::string text = program;
    // The search resumes past the inserted ending, so a "\r\n" put in for a "\n" is not found and
    // replaced again.
    for (std::size_t at = text.find('\n'); at != std::string::npos;
         at = text.find('\n', at + std::strlen(eol))) {
      text.replace(at, 1, eol);
    }
    ProgramMetaData p;
    ASSERT_TRUE(p.LoadProgram(text).ok);
    const DataTableInfo info = p.DataTableInfo();
    EXPECT_EQ(info.Message, "Invalid number 'oops' in row 4");
    EXPECT_EQ(info.ErrorLine, 4);
    EXPECT_EQ(info.RowCount, 1);
    EXPECT_FALSE(info.IsValid);
    EXPECT_FALSE(p.DataTable.has_value());
    // Program line (1-based) of the error = FirstLine + ErrorLine.
    ASSERT_EQ(info.FirstLine, 1) << "line ends of kind " << static_cast<int>(eol[0]);
    EXPECT_EQ(p.Lines[static_cast<std::size_t>(info.FirstLine + info.ErrorLine - 1)], "3 oops");
  }
}

TEST(DataTableInfo, SecondBlockIsReportedWithBothLines) {
  ProgramMetaData p;
  const auto r = p.LoadProgram("[\nx y\n1 2\n3 4\n]\npolyfit x y 1\n\n[\nx y\n5 6\n]");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(p.Type, ProgramType::RGT);
  const DataTableInfo info = p.DataTableInfo();
  EXPECT_EQ(info.Message,
            "Duplicate data table: Only one table region is allowed per program. Found 2 blocks "
            "enclosed in [ ]. "
            "Data table conflict at line 8: A data table is already defined at line 1. ");
  EXPECT_EQ(info.BlockCount, 2);
  EXPECT_FALSE(info.IsValid);
  EXPECT_EQ(info.ErrorLine, 8);
  EXPECT_EQ(info.FirstLine + info.ErrorLine, 8);
  EXPECT_EQ(info.RowCount, 2);
  ASSERT_TRUE(p.DataTable.has_value()) << "the first block is still read";
  EXPECT_EQ(*p.DataTable->Find("x"), (Values{0, 1, 3}));
}

}  // namespace
}  // namespace varkolin
