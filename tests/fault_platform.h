// A platform that fails one chosen call of one chosen file, for whole-program tests of
// what a run does when the disk says no: the n-th open, read, write, commit, rename or
// truncate of a file, by its name. Every call of every file goes through it, so it
// also tells which files and operations a run reached, and how often.
//
// Files are named by the last component of their path in upper case ("USERS.BBS"). A
// new file made under a unique name (a replacement put in place by a rename, or a
// probe that the directory takes new files) is named after what it becomes: a run
// without a fault learns that ("STATS.ASC.TMP", "ZOK.DAT.TMP", or "PROBE.TMP" for one
// removed unrenamed), and later runs are given the names in creation order.

#ifndef ZOK_TESTS_FAULT_PLATFORM_H_
#define ZOK_TESTS_FAULT_PLATFORM_H_

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run_platform.h"

namespace zok::testing {

enum class FaultOp {
  kOpen,        // the open (or the making of a new unique file) answers 4, too many files
  kRead,        // the read answers 30, read fault
  kShortWrite,  // the write places half of its bytes and answers 101, disk full
  kWrite,       // the write places nothing and answers 29, write fault
  kCommit,      // the commit to disk answers 29
  kRename,      // putting the file in place by a rename answers 29
  kTruncate,    // the write is cut short as by kShortWrite, and every cut back of the
                // file after it answers 29: a truncate is only ever a repair
};

inline constexpr FaultOp kFaultOps[] = {FaultOp::kOpen,    FaultOp::kRead,   FaultOp::kShortWrite,
                                        FaultOp::kWrite,   FaultOp::kCommit, FaultOp::kRename,
                                        FaultOp::kTruncate};

const char* FaultOpName(FaultOp op);

/// The n-th (from 1) call of `op` on a file whose name matches `file`: equal, or, for a
/// pattern ending in "*", beginning with what comes before it.
struct Fault {
  std::string file;
  FaultOp op = FaultOp::kOpen;
  int call = 1;
};

/// The operation whose calls a fault of `op` counts: the write for kShortWrite and
/// kTruncate.
FaultOp CountedAs(FaultOp op);

class FaultPlatform : public RunPlatform {
 public:
  /// Pauses beyond this many milliseconds count as a hang: the run is ended by failing
  /// every later call.
  static constexpr int kSleepCapMs = 180000;

  /// `tempNames`: what the new unique files of the run become, in creation order (the
  /// tempNames() of a run without a fault).
  explicit FaultPlatform(std::optional<Fault> fault = std::nullopt,
                         std::vector<std::string> tempNames = {});

  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override;
  ErrorCode CreateUniqueFile(std::string_view directory, std::string* path, int* fd) override;
  ErrorCode Close(int fd) override;
  ErrorCode ReadAt(int fd, std::int64_t offset, void* buffer, std::size_t count,
                   std::size_t* got) override;
  ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) override;
  ErrorCode Append(int fd, const void* buffer, std::size_t count) override;
  ErrorCode Sync(int fd) override;
  ErrorCode Truncate(int fd, std::int64_t size) override;
  ErrorCode Rename(std::string_view from, std::string_view to) override;
  void SleepMs(int milliseconds) override;

  /// Whether the fault happened, and where ("write 2 of USERS.BBS").
  bool fired() const { return !firedAt_.empty(); }
  const std::string& firedAt() const { return firedAt_; }
  /// Whether the pauses passed the cap.
  bool hung() const { return hung_; }
  /// Calls that reached each file, by name and operation (kShortWrite and kTruncate
  /// are counted as the kWrite they begin with).
  const std::map<std::pair<std::string, FaultOp>, int>& calls() const { return calls_; }
  /// What each new unique file of this run became, in creation order.
  std::vector<std::string> tempNames() const;

 private:
  // Counts the call and answers whether it is the one to fail.
  bool Hits(const std::string& name, FaultOp op);
  std::string NameOfHandle(int fd) const;

  std::optional<Fault> fault_;
  std::vector<std::string> plannedTemps_;
  std::map<int, std::string> handles_;
  std::vector<std::string> tempPaths_;  // program paths of the new unique files
  std::map<std::size_t, std::string> tempBecame_;
  std::map<std::pair<std::string, FaultOp>, int> calls_;
  int matched_ = 0;
  std::string firedAt_;
  bool cutShort_ = false;  // kTruncate: the write has been cut short, cut backs fail
  std::string cutFile_;
  bool hung_ = false;
};

}  // namespace zok::testing

#endif  // ZOK_TESTS_FAULT_PLATFORM_H_
