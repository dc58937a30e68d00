// A run platform that records every change a whole-program run makes to the files under
// one directory (creations, writes, truncations, commits, renames, removals and commits
// of a directory), and builds from the recording the file states a power loss at a
// chosen point of the run may leave on the disk.
//
// Two models of the disk:
// - ordered (like ext4 with data=ordered): a file's writes since its last commit may be
//   lost as a tail (any prefix of them survives), and an append that begins inside an
//   allocated block may read as zeros there; names are durable at once.
// - POSIX names: as ordered, and beyond that a creation, rename or removal is durable
//   only once its directory was committed; until then any of them may be lost.
//
// Names are relative paths under the directory; files are told apart by their own
// identity, so a file renamed over another keeps its writes and commits.

#ifndef ZOK_TESTS_CRASH_RECORDER_H_
#define ZOK_TESTS_CRASH_RECORDER_H_

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "run_platform.h"

namespace zok::testing {

enum class CrashModel { kOrdered, kPosixNames };

const char* CrashModelName(CrashModel model);

/// One state the disk may be left in.
struct CrashState {
  std::string point;  // where the power went: "before commit 2 of MSGHDR.BBS (step 40 of 97)"
  std::string cause;  // what of the uncommitted was lost: "MSGHDR.BBS keeps 0 of 2 writes"
  std::map<std::string, std::string> files;  // relative path: bytes
};

class CrashRecorder : public RunPlatform {
 public:
  /// Records changes below `root` (a file system path; the run's directory). Reads what
  /// is there now as the state before the run.
  explicit CrashRecorder(std::string root, const DateTimeParts& clock = kPinnedRunTime);

  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override;
  ErrorCode CreateUniqueFile(std::string_view directory, std::string* path, int* fd) override;
  ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) override;
  ErrorCode Append(int fd, const void* buffer, std::size_t count) override;
  ErrorCode Truncate(int fd, std::int64_t size) override;
  ErrorCode Sync(int fd) override;
  ErrorCode Rename(std::string_view from, std::string_view to) override;
  ErrorCode Remove(std::string_view path) override;
  /// Recorded, never carried out: a test never loses power.
  ErrorCode SyncDirectoryOf(std::string_view path) override;

  /// How many changes were recorded: the points a power cut can fall between are 0
  /// (before the first) to steps() (after the run).
  std::size_t steps() const { return steps_.size(); }
  /// The points just before each commit of a file or a directory, and the end of the
  /// run.
  std::vector<std::size_t> CommitPoints() const;
  /// The states a power cut just before step `at` may leave under `model`, each state at
  /// most once: the kill's (every write made), every uncommitted write lost, and the
  /// losses of single files and names, of which at most `cap` are taken at random
  /// (every one when `cap` is 0).
  std::vector<CrashState> StatesAt(std::size_t at, CrashModel model, std::mt19937* random,
                                   std::size_t cap) const;
  /// Step `at` in words: "commit 2 of MSGHDR.BBS".
  std::string Describe(std::size_t at) const;

 private:
  enum class Kind { kWrite, kTruncate, kCommit, kNames, kDirectoryCommit };
  struct Step {
    Kind kind = Kind::kWrite;
    int file = -1;                            // kWrite, kTruncate, kCommit
    std::int64_t offset = 0, sizeBefore = 0;  // kWrite; kTruncate: the new size in offset
    std::string bytes;                        // kWrite
    std::map<std::string, int> names;         // kNames: what each changed name leads to, -1 none
    std::string directory;                    // kNames, kDirectoryCommit
    int ordinal = 0;                          // kCommit: the how-manieth commit of its file
  };
  // A choice of what survives: per file, how many of its uncommitted writes (all when
  // absent) and whether the last one kept reads as zeros; per uncommitted name change,
  // whether it is lost.
  struct Choice {
    std::map<int, std::size_t> kept;
    int zeroed = -1;
    std::vector<bool> namesLost;
    std::string cause;
  };

  using Listing = std::map<std::string, std::uint64_t>;  // relative path: inode
  Listing List() const;
  int FileOf(int fd) const;
  int NewFile(int fd, const std::string& label);
  void NoteWrite(int fd, std::int64_t offset, std::int64_t sizeBefore, const void* buffer,
                 std::size_t count);
  // Records the names that changed since `before` as one step.
  void NoteNames(const Listing& before);
  std::string DirectoryOf(const std::string& relative) const;
  std::string Label(int file) const;

  // The files' uncommitted writes at `at`, by file: their step numbers.
  std::map<int, std::vector<std::size_t>> PendingWrites(std::size_t at) const;
  // The name changes at `at` that a directory commit has not made durable under `model`.
  std::vector<std::size_t> PendingNames(std::size_t at, CrashModel model) const;
  std::string Contents(int file, std::size_t at, const Choice& choice,
                       const std::map<int, std::vector<std::size_t>>& pending) const;
  CrashState Build(std::size_t at, const Choice& choice,
                   const std::map<int, std::vector<std::size_t>>& pending,
                   const std::vector<std::size_t>& pendingNames) const;

  std::string root_;
  std::map<std::string, int> initialNames_;
  std::vector<std::string> initialBytes_;  // by file; empty for a file the run made
  std::vector<std::string> labels_;        // by file: the last name it had
  std::vector<bool> made_;                 // by file: made by the run
  std::map<std::uint64_t, int> byInode_;
  std::set<std::string> uniqueNames_;  // relative paths of the new unique files
  std::vector<Step> steps_;
};

}  // namespace zok::testing

#endif  // ZOK_TESTS_CRASH_RECORDER_H_
