#include "support/line_reader.h"

#include "support/platform.h"
#include "support/text.h"

namespace zok {
namespace {

constexpr std::size_t kChunkSize = 4096;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCtrlZ = 0x1A;

}  // namespace

LineReader::~LineReader() { (void)Close(); }

ErrorCode LineReader::Open(std::string_view path) {
  (void)Close();
  ErrorCode code = Platform::Get().Open(path, OpenMode::kReadOnly, &fd_);
  if (code != kOk) {
    fd_ = -1;
    eof_ = true;
  }
  return code;
}

bool LineReader::AtEnd() {
  unsigned char byte;
  return !PeekByte(&byte) || byte == kCtrlZ;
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
  return error_;
}

ErrorCode LineReader::Close() {
  ErrorCode code = kOk;
  if (fd_ >= 0) code = Platform::Get().Close(fd_);
  fd_ = -1;
  fileOffset_ = 0;
  buffer_.clear();
  pos_ = 0;
  eof_ = false;
  error_ = kOk;
  return code;
}

ErrorCode LineReader::Fill() {
  buffer_.resize(kChunkSize);
  std::size_t got = 0;
  ErrorCode code = Platform::Get().ReadAt(fd_, fileOffset_, buffer_.data(), kChunkSize, &got);
  if (code != kOk) got = 0;
  buffer_.resize(got);
  pos_ = 0;
  fileOffset_ += static_cast<std::int64_t>(got);
  // ReadAt only comes back short at the end of the file.
  if (got < kChunkSize) eof_ = true;
  return code;
}

bool LineReader::PeekByte(unsigned char* byte) {
  if (pos_ >= buffer_.size()) {
    if (fd_ < 0 || eof_) return false;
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
