// A base kept open from one message to the next.
//
// The run writes message after message into one area and keeps its files open in
// between, so each message must first make sure, under the base lock, that the names
// still lead to the files it holds: another program (a packer, a sysop's copy) may have
// renamed them away or put new files in their place, and writing on through the old
// descriptors would put messages where nobody reads them. One look at each name answers
// that and the file's size together.
//
// When the base is then exactly as this writer left it after its last message (the
// same sizes and the same info record), nobody wrote since, and the look for an append
// another writer left half-finished can be spared: that look reads records, this one
// reads nothing.

#ifndef ZOK_MSGBASE_BASE_AS_LEFT_H_
#define ZOK_MSGBASE_BASE_AS_LEFT_H_

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "support/error_code.h"
#include "support/shared_file.h"

namespace zok {

/// Asks the byte size of each open file through its name, in order, into *bytes.
/// Answers kFileReplaced when a name no longer leads to the file held open, or the
/// first other failure. REQUIRES: the caller holds the base lock.
[[nodiscard]] ErrorCode SizesThroughNames(std::initializer_list<SharedFile*> files,
                                          std::vector<std::int64_t>* bytes);

/// How this writer left the base after its last message.
class BaseAsLeft {
 public:
  /// Notes the files' sizes and the info record right after a message was written
  /// whole, still under the lock.
  void Note(std::vector<std::int64_t> bytes, std::span<const std::uint8_t> info);
  /// Whether the base is exactly as noted: the same sizes and the same info record.
  [[nodiscard]] bool Unchanged(const std::vector<std::int64_t>& bytes,
                               std::span<const std::uint8_t> info) const;
  /// Nothing is known any more (a write failed, the base was repaired or reopened).
  void Forget();

 private:
  std::vector<std::int64_t> bytes_;
  std::vector<std::uint8_t> info_;
};

}  // namespace zok

#endif  // ZOK_MSGBASE_BASE_AS_LEFT_H_
