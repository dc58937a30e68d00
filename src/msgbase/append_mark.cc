#include "msgbase/append_mark.h"

namespace zok {

ErrorCode AppendMark::Take(std::initializer_list<SharedFile*> files) {
  ends_.clear();
  for (SharedFile* file : files) {
    std::int64_t records = 0;
    if (const ErrorCode code = ShareFileSize(file, &records); code != kOk) return code;
    ends_.push_back({file, records});
  }
  return kOk;
}

void AppendMark::CutBack() const {
  for (const End& end : ends_) (void)ShareCutBack(end.file, end.records);
}

std::int64_t AppendMark::EndOf(const SharedFile* file) const {
  for (const End& end : ends_) {
    if (end.file == file) return end.records;
  }
  return -1;
}

}  // namespace zok
