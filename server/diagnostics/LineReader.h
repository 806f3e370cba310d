#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "logging/FolderHandle.h"

namespace varkolin {

// Reads the lines of a log file with bounded memory and bounded work: a file
// in the log folder may have been replaced by anything (a FIFO that never
// ends, a link to a device, a gigabyte without a line break), and what
// reads it runs before the server listens or beside every other request.
// CR and LF both end a line, empty lines are skipped, and a leading
// byte-order mark is dropped.
class LineReader {
 public:
  enum class Result { Line, TooLong, End, Error };

  // `maxLine`: longer lines are skipped (reported as TooLong). `maxBytes`:
  // no more than this is read; a line cut by that bound is not reported.
  LineReader(std::size_t maxLine, std::uint64_t maxBytes);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens the regular file `name` of the folder held, never through a
  // link and without ever blocking on it; false for anything else, with
  // errno ELOOP for a link and EINVAL for an entry that is no regular file.
  // With `tailBytes` above zero only about the last `tailBytes` of the file
  // are read, from the first whole line in them on.
  bool Open(const FolderHandle& folder, const std::string& name, std::uint64_t tailBytes = 0);

  Result Next(std::string& line);

  std::uint64_t BytesRead() const { return read_; }
  // Bytes of the file passed over by the tail start.
  std::uint64_t SkippedBytes() const { return skippedBytes_; }
  // Whether `maxBytes` ended the reading before the end of the file.
  bool Truncated() const { return truncated_; }

 private:
  bool Fill();

  const std::size_t maxLine_;
  const std::uint64_t maxBytes_;
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t length_ = 0;
  std::uint64_t read_ = 0;
  std::uint64_t skippedBytes_ = 0;
  bool atStart_ = true;
  bool skipFirstLine_ = false;
  bool error_ = false;
  bool truncated_ = false;
};

}  // namespace varkolin
