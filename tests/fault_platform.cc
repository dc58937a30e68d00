/*
 * Wraps RunPlatform so that every file call of a run is counted by upper-case file name and
 * operation, and one chosen call fails. Open and CreateUniqueFile record each handle's name in
 * handles_, which lets reads, writes, syncs and truncates on a handle be charged to that name.
 * Hits counts each call and decides which one fails. New unique files take their names from
 * plannedTemps_ in creation order, and Rename records what each became so that tempNames() can
 * hand those names to a later run. Once pauses pass the cap, every call except Close and SleepMs
 * answers kGeneralFailure.
 */
#include "fault_platform.h"

namespace zok::testing {
namespace {

// Name for a unique file beyond the planned list; tempNames() also gives it to files that were
// never renamed.
constexpr char kProbeName[] = "PROBE.TMP";

}  // namespace

const char* FaultOpName(FaultOp op) {
  switch (op) {
    case FaultOp::kOpen:
      return "open";
    case FaultOp::kRead:
      return "read";
    case FaultOp::kShortWrite:
      return "short write";
    case FaultOp::kWrite:
      return "write";
    case FaultOp::kCommit:
      return "commit";
    case FaultOp::kRename:
      return "rename";
    case FaultOp::kTruncate:
      return "truncate";
  }
  // Reached only for a value that matches none of the enumerators.
  return "?";
}

// Short writes and truncates fail a write, so Hits matches them against write calls.
FaultOp CountedAs(FaultOp op) {
  return op == FaultOp::kShortWrite || op == FaultOp::kTruncate ? FaultOp::kWrite : op;
}

FaultPlatform::FaultPlatform(std::optional<Fault> fault, std::vector<std::string> tempNames)
    : fault_(std::move(fault)), plannedTemps_(std::move(tempNames)) {}

bool FaultPlatform::Hits(const std::string& name, FaultOp op) {
  ++calls_[{name, op}];
  if (!fault_ || fired() || CountedAs(fault_->op) != op || !NameMatches(fault_->file, name)) {
    return false;
  }
  if (++matched_ != fault_->call) return false;
  firedAt_ =
      std::string(FaultOpName(fault_->op)) + " " + std::to_string(fault_->call) + " of " + name;
  return true;
}

// An unknown handle answers an empty name, so its calls are counted under "".
std::string FaultPlatform::NameOfHandle(int fd) const {
  const auto found = handles_.find(fd);
  return found == handles_.end() ? std::string() : found->second;
}

ErrorCode FaultPlatform::Open(std::string_view path, OpenMode mode, int* fd) {
  if (hung_) return kGeneralFailure;
  const std::string name = UpperFileName(path);
  // The fault answers before the real open, so no handle is recorded.
  if (Hits(name, FaultOp::kOpen)) return kTooManyOpenFiles;
  const ErrorCode code = RunPlatform::Open(path, mode, fd);
  if (code == kOk) handles_[*fd] = name;
  return code;
}

ErrorCode FaultPlatform::CreateUniqueFile(std::string_view directory, std::string* path, int* fd) {
  if (hung_) return kGeneralFailure;
  // The slot index counts every unique file asked for, failed ones included, so positions stay
  // aligned with plannedTemps_.
  const std::size_t index = tempPaths_.size();
  const std::string name = index < plannedTemps_.size() ? plannedTemps_[index] : kProbeName;
  if (Hits(name, FaultOp::kOpen)) {
    tempPaths_.emplace_back();
    return kTooManyOpenFiles;
  }
  const ErrorCode code = RunPlatform::CreateUniqueFile(directory, path, fd);
  tempPaths_.push_back(code == kOk ? *path : std::string());
  if (code == kOk) handles_[*fd] = name;
  return code;
}

ErrorCode FaultPlatform::Close(int fd) {
  // Erased first so that a reused descriptor number is not charged to the old name.
  handles_.erase(fd);
  return RunPlatform::Close(fd);
}

ErrorCode FaultPlatform::ReadAt(int fd, std::int64_t offset, void* buffer, std::size_t count,
                                std::size_t* got) {
  if (hung_) return kGeneralFailure;
  if (Hits(NameOfHandle(fd), FaultOp::kRead)) return kReadFault;
  return RunPlatform::ReadAt(fd, offset, buffer, count, got);
}

ErrorCode FaultPlatform::WriteAt(int fd, std::int64_t offset, const void* buffer,
                                 std::size_t count) {
  if (hung_) return kGeneralFailure;
  const std::string name = NameOfHandle(fd);
  if (!Hits(name, FaultOp::kWrite)) return RunPlatform::WriteAt(fd, offset, buffer, count);
  // kWrite places nothing. Short writes place count / 2 bytes: 7 bytes place 3, and 1 byte places
  // none.
  if (fault_->op == FaultOp::kWrite) return kWriteFault;
  // Stays set for the rest of the run, so every later Truncate of cutFile_ fails.
  cutShort_ = fault_->op == FaultOp::kTruncate;
  cutFile_ = name;
  if (count / 2 > 0) (void)RunPlatform::WriteAt(fd, offset, buffer, count / 2);
  return kDiskFull;
}

ErrorCode FaultPlatform::Append(int fd, const void* buffer, std::size_t count) {
  if (hung_) return kGeneralFailure;
  const std::string name = NameOfHandle(fd);
  if (!Hits(name, FaultOp::kWrite)) return RunPlatform::Append(fd, buffer, count);
  if (fault_->op == FaultOp::kWrite) return kWriteFault;
  cutShort_ = fault_->op == FaultOp::kTruncate;
  cutFile_ = name;
  if (count / 2 > 0) (void)RunPlatform::Append(fd, buffer, count / 2);
  return kDiskFull;
}

ErrorCode FaultPlatform::Sync(int fd) {
  if (hung_) return kGeneralFailure;
  if (Hits(NameOfHandle(fd), FaultOp::kCommit)) return kWriteFault;
  return RunPlatform::Sync(fd);
}

ErrorCode FaultPlatform::Truncate(int fd, std::int64_t size) {
  if (hung_) return kGeneralFailure;
  const std::string name = NameOfHandle(fd);
  // Counted directly rather than through Hits, so a truncate is never itself the chosen call.
  ++calls_[{name, FaultOp::kTruncate}];
  if (cutShort_ && name == cutFile_) return kWriteFault;
  return RunPlatform::Truncate(fd, size);
}

ErrorCode FaultPlatform::Rename(std::string_view from, std::string_view to) {
  if (hung_) return kGeneralFailure;
  // A rename is matched under the name of its destination.
  if (Hits(UpperFileName(to), FaultOp::kRename)) return kWriteFault;
  const ErrorCode code = RunPlatform::Rename(from, to);
  if (code == kOk) {
    for (std::size_t i = 0; i < tempPaths_.size(); ++i) {
      // Slot i is named after the destination plus ".TMP": a rename onto zok.dat gives
      // "ZOK.DAT.TMP".
      if (tempPaths_[i] == from) tempBecame_[i] = UpperFileName(to) + ".TMP";
    }
  }
  return code;
}

void FaultPlatform::SleepMs(int milliseconds) {
  RunPlatform::SleepMs(milliseconds);
  // Once sleptMs passes kSleepCapMs (180000), hung_ stays set for the rest of the run.
  if (sleptMs > kSleepCapMs) hung_ = true;
}

std::vector<std::string> FaultPlatform::tempNames() const {
  // Slots that were never renamed keep kProbeName.
  std::vector<std::string> names(tempPaths_.size(), kProbeName);
  for (const auto& [index, name] : tempBecame_) names[index] = name;
  return names;
}

}  // namespace zok::testing
