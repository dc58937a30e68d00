/*
 * Records where each file ended, in whole records, before an append, so that a failed write can
 * cut every noted file back, and words the note for such a cut. Take asks each file's size once
 * and skips any file already noted by Note or an earlier Take, so the first end noted for a file
 * is the one kept.
 */
#include "msgbase/append_mark.h"

namespace zok {

ErrorCode AppendMark::Take(std::initializer_list<SharedFile*> files) {
  for (SharedFile* file : files) {
    if (EndOf(file) >= 0) continue;
    std::int64_t records = 0;
    if (const ErrorCode code = ShareFileSize(file, &records); code != kOk) return code;
    ends_.push_back({file, records});
  }
  return kOk;
}

void AppendMark::Note(SharedFile* file, std::int64_t records) { ends_.push_back({file, records}); }

void AppendMark::CutBack() const {
  // Each file is cut in the order noted, and a failed cut is ignored.
  for (const End& end : ends_) (void)ShareCutBack(end.file, end.records);
}

std::int64_t AppendMark::EndOf(const SharedFile* file) const {
  for (const End& end : ends_) {
    if (end.file == file) return end.records;
  }
  return -1;
}

std::int64_t ByteSize(SharedFile& file) {
  std::int64_t bytes = 0;
  return file.file.Size(&bytes) == kOk ? bytes : -1;
}

std::string CutNote(const SharedFile& file, std::int64_t before, std::int64_t after) {
  // The file's name without its directory, as the sysop knows it.
  const std::size_t separator = file.name.find_last_of("\\/");
  const std::string name =
      separator == std::string::npos ? file.name : file.name.substr(separator + 1);
  return name + " cut from " + std::to_string(before) + " to " + std::to_string(after) + " bytes";
}

}  // namespace zok
