#pragma once

#include <string>
#include <vector>

namespace varkolin {

// Facts of a program's data table. The defaults describe a program without
// a table.
class DataTableInfo {
 public:
  std::vector<std::string> ColumnNames;
  // "" when the table was read; the reader's or the duplicate-table message
  // otherwise; "ERR" when the program has no table.
  std::string Message = "ERR";
  int BlockCount = 0;
  int FirstLine = -1;  // 0-based program line of the first block's "["
  int LastLine = -1;   // 0-based program line of the first block's "]"
  int RowCount = 0;
  bool IsValid = false;
  // Line within the block where reading stopped, the "[" line being 1; the
  // program line (1-based) of the error is FirstLine + ErrorLine.
  int ErrorLine = 0;

  DataTableInfo() = default;
  DataTableInfo(std::vector<std::string> columnNames, std::string message, int blockCount,
                int firstLine, int lastLine, int rowCount, bool isValid, int errorLine);
};

}  // namespace varkolin
