/*
 * Keeps the files' byte sizes and the info record as this writer left them, so the next message
 * can tell by comparing alone whether anyone wrote since.
 */
#include "msgbase/base_as_left.h"

#include <algorithm>
#include <utility>

namespace zok {

ErrorCode SizesThroughNames(std::initializer_list<SharedFile*> files,
                            std::vector<std::int64_t>* bytes) {
  bytes->clear();
  for (SharedFile* file : files) {
    std::int64_t size = 0;
    if (const ErrorCode code = file->file.SizeThroughName(file->name, &size); code != kOk) {
      return code;
    }
    bytes->push_back(size);
  }
  return kOk;
}

void BaseAsLeft::Note(std::vector<std::int64_t> bytes, std::span<const std::uint8_t> info) {
  bytes_ = std::move(bytes);
  info_.assign(info.begin(), info.end());
}

bool BaseAsLeft::Unchanged(const std::vector<std::int64_t>& bytes,
                           std::span<const std::uint8_t> info) const {
  // Nothing noted (after Forget or before any Note) never counts as unchanged.
  return !bytes_.empty() && bytes == bytes_ && std::ranges::equal(info, info_);
}

void BaseAsLeft::Forget() {
  bytes_.clear();
  info_.clear();
}

}  // namespace zok
