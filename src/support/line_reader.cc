#include "support/line_reader.h"

#include "support/platform.h"
#include "support/text.h"

namespace zok {
namespace {

constexpr std::size_t kChunkSize = 4096;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCtrlZ = 0x1A;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

ErrorCode LineReader::Open(std::string_view path) {
  (void)Close();
  ErrorCode code = Platform::Get().OpenFile(path, OpenMode::kReadOnly, &file_);
  if (code != kOk) eof_ = true;
  return code;
}

bool LineReader::AtEnd() {
  unsigned char byte;
  if (PeekByte(&byte)) return byte == kCtrlZ;
  return error_ == kOk || errorAnswered_;
}

ErrorCode LineReader::ReadLine(std::string* line) {
  line->clear();
  unsigned char byte;
  while (PeekByte(&byte) && byte != kCtrlZ) {
    ++pos_;
    if (byte == kCr) {
      if (PeekByte(&byte) && byte == kLf) ++pos_;
      break;
    }
    if (byte == kLf) break;
    if (line->size() < kMaxText) line->push_back(static_cast<char>(byte));
  }
  if (error_ != kOk) errorAnswered_ = true;
  return error_;
}

ErrorCode LineReader::Close() {
  ErrorCode code = file_.Close();
  fileOffset_ = 0;
  buffer_.clear();
  pos_ = 0;
  eof_ = false;
  error_ = kOk;
  errorAnswered_ = false;
  return code;
}

ErrorCode LineReader::Fill() {
  buffer_.resize(kChunkSize);
  std::size_t got = 0;
  ErrorCode code = file_.ReadAt(fileOffset_, buffer_.data(), kChunkSize, &got);
  if (code != kOk) got = 0;
  buffer_.resize(got);
  pos_ = 0;
  // The byte order mark an editor may put before UTF-8 text is no text: before a
  // keyword or a name it would match nothing, and a DOS screen shows it as three
  // graphics characters.
  if (fileOffset_ == 0 && buffer_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
  fileOffset_ += static_cast<std::int64_t>(got);
  // ReadAt only comes back short at the end of the file.
  if (got < kChunkSize) eof_ = true;
  return code;
}

bool LineReader::PeekByte(unsigned char* byte) {
  if (pos_ >= buffer_.size()) {
    if (!file_.IsOpen() || eof_) return false;
    ErrorCode code = Fill();
    if (code != kOk) {
      error_ = code;
      eof_ = true;
    }
    if (pos_ >= buffer_.size()) return false;
  }
  *byte = static_cast<unsigned char>(buffer_[pos_]);
  return true;
}

}  // namespace zok
