// The one reader of text files line by line: zok.cfg, zok.dat, the subscription list
// and the message templates.
//
// A line ends at CR, at LF or at CR LF (files edited on Linux end in LF alone); Ctrl-Z
// ends the text; a line longer than 255 bytes is cut at 255 and the rest of it dropped.
// A UTF-8 byte order mark at the start of the file is skipped.

#ifndef ZOK_SUPPORT_LINE_READER_H_
#define ZOK_SUPPORT_LINE_READER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error_code.h"
#include "support/platform.h"

namespace zok {

class LineReader {
 public:
  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// Opens the file read-only (deny-none, so it is shared in any case).
  [[nodiscard]] ErrorCode Open(std::string_view path);
  /// True when no further line is there: end of file or Ctrl-Z. A file that could
  /// not be opened has no lines. A read error is no end: AtEnd answers false until
  /// ReadLine has answered the error, so a reader that stops at AtEnd cannot take a
  /// failed read for the end of the text.
  [[nodiscard]] bool AtEnd();
  /// Reads the next line without its line end. Answers the read error, if any (the
  /// line then holds what came before it).
  [[nodiscard]] ErrorCode ReadLine(std::string* line);
  /// Closes the file; answers close(2)'s error.
  [[nodiscard]] ErrorCode Close();

 private:
  [[nodiscard]] ErrorCode Fill();
  [[nodiscard]] bool PeekByte(unsigned char* byte);

  File file_;
  std::int64_t fileOffset_ = 0;  // file offset of the byte after buffer_
  std::string buffer_;
  std::size_t pos_ = 0;  // next unread byte of buffer_
  bool eof_ = false;     // the file has no more bytes to read
  ErrorCode error_ = kOk;
  bool errorAnswered_ = false;  // ReadLine has answered error_
};

}  // namespace zok

#endif  // ZOK_SUPPORT_LINE_READER_H_
