#include "server/diagnostics/LineReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace varkolin {

namespace {

constexpr std::size_t kChunk = 65536;

}  // namespace

LineReader::LineReader(std::size_t maxLine, std::uint64_t maxBytes)
    : maxLine_(maxLine), maxBytes_(maxBytes), buffer_(kChunk) {}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineReader::Open(const FolderHandle& folder, const std::string& name,
                      std::uint64_t tailBytes) {
  // The type is judged on what was opened, never on a look before: a file
  // swapped for a link or a FIFO in between is not read.
  fd_ = folder.OpenFile(name, O_RDONLY | O_NONBLOCK);
  if (fd_ < 0) return false;
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    errno = EINVAL;
    return false;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (tailBytes > 0 && size > tailBytes) {
    // One byte before the window, so a line that starts right at it is kept.
    skippedBytes_ = size - tailBytes - 1;
    if (::lseek(fd_, static_cast<off_t>(skippedBytes_), SEEK_SET) < 0) {
      error_ = true;
      return true;
    }
    atStart_ = false;
    skipFirstLine_ = true;
  }
  return true;
}

bool LineReader::Fill() {
  if (fd_ < 0 || error_) return false;
  if (read_ >= maxBytes_) {
    // Whether anything is left decides if the bound cut the file short.
    char probe = 0;
    ssize_t n;
    do {
      n = ::read(fd_, &probe, 1);
    } while (n < 0 && errno == EINTR);
    truncated_ = n > 0;
    return false;
  }
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, maxBytes_ - read_));
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.data(), want);
  } while (n < 0 && errno == EINTR);
  if (n < 0) error_ = true;
  if (n <= 0) return false;
  pos_ = 0;
  length_ = static_cast<std::size_t>(n);
  read_ += length_;
  if (atStart_) {
    atStart_ = false;
    if (length_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
  }
  return true;
}

LineReader::Result LineReader::Next(std::string& line) {
  line.clear();
  bool tooLong = false;
  for (;;) {
    if (pos_ == length_ && !Fill()) {
      if (error_) return Result::Error;
      // A piece cut off by the byte bound is no whole line; one ended by
      // the end of the file is.
      if (truncated_ || skipFirstLine_) return Result::End;
      if (tooLong) return Result::TooLong;
      return line.empty() ? Result::End : Result::Line;
    }
    const char* begin = buffer_.data() + pos_;
    const char* end = buffer_.data() + length_;
    const char* stop = std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n'; });
    const auto piece = static_cast<std::size_t>(stop - begin);
    if (!tooLong && !skipFirstLine_) {
      if (line.size() + piece > maxLine_) {
        tooLong = true;
        line.clear();
      } else {
        line.append(begin, piece);
      }
    }
    pos_ += piece;
    if (stop == end) continue;
    ++pos_;
    if (skipFirstLine_) {
      skipFirstLine_ = false;
      continue;
    }
    if (tooLong) return Result::TooLong;
    if (!line.empty()) return Result::Line;
  }
}

}  // namespace varkolin
