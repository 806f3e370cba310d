/*
 * Member-wise constructor for a data table's facts. The column names and the message are moved in;
 * the counts, line positions, validity and error line are copied as given.
 */
#include "language/program/DataTableInfo.h"

#include <utility>

namespace varkolin {

DataTableInfo::DataTableInfo(std::vector<std::string> columnNames, std::string message,
                             int blockCount, int firstLine, int lastLine, int rowCount,
                             bool isValid, int errorLine)
    : ColumnNames(std::move(columnNames)),
      Message(std::move(message)),
      BlockCount(blockCount),
      FirstLine(firstLine),
      LastLine(lastLine),
      RowCount(rowCount),
      IsValid(isValid),
      ErrorLine(errorLine) {}

}  // namespace varkolin
