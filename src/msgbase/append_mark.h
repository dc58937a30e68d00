// Where the files of a message base ended before a message was appended to them.
//
// Both bases append one message to several files under their lock. When any write of
// it fails, the files go back to these ends while the lock is still held: a header
// without its index record, or a torn record, would otherwise stay for every later
// writer to append behind.

#ifndef ZOK_MSGBASE_APPEND_MARK_H_
#define ZOK_MSGBASE_APPEND_MARK_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/error_code.h"
#include "support/shared_file.h"

namespace zok {

class AppendMark {
 public:
  /// Notes the size of each open file in its own whole records; the first failure.
  /// REQUIRES: the caller holds the base lock, so nobody else appends meanwhile.
  [[nodiscard]] ErrorCode Take(std::initializer_list<SharedFile*> files);
  /// Notes `records` as the end of `file`, a size the caller has just asked under the
  /// lock; Take then leaves the file out rather than ask its size again.
  void Note(SharedFile* file, std::int64_t records);
  /// Cuts every file noted back to its size, a partial record behind it included.
  /// Best effort: the write that failed is what the caller reports.
  void CutBack() const;
  /// The size noted for `file`, in its records; -1 when it was not noted.
  [[nodiscard]] std::int64_t EndOf(const SharedFile* file) const;

 private:
  struct End {
    SharedFile* file;
    std::int64_t records;
  };
  std::vector<End> ends_;
};

/// The size of an open file in bytes, partial records included; -1 when it cannot be
/// had.
std::int64_t ByteSize(SharedFile& file);
/// The words a repair note gives a file cut back: "MSGHDR.BBS cut from 374 to 187 bytes".
std::string CutNote(const SharedFile& file, std::int64_t before, std::int64_t after);

}  // namespace zok

#endif  // ZOK_MSGBASE_APPEND_MARK_H_
