/*
 * Wraps the base run platform's file calls to record, as an ordered list of steps, each change a
 * run makes under one root, then replays prefixes of that list to build the disk states a power
 * cut may leave. Files are told apart by inode and numbered in parallel vectors; the constructor
 * numbers and reads the files already there. Creating opens, renames and removals diff a directory
 * listing taken before and after the call, while writes, truncations and syncs of numbered files
 * are appended directly. StatesAt enumerates choices of which uncommitted writes and name changes
 * survive; Build applies the surviving name steps and Contents replays each file's bytes up to the
 * cut, and states with identical files are dropped.
 */
#include "crash_recorder.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "scratch_dir.h"

namespace zok::testing {
namespace {

namespace fs = std::filesystem;

// The disk's allocation unit: an append that begins inside a block another write
// already allocated can be seen with its size and without its bytes.
constexpr std::int64_t kBlockSize = 4096;

// A failed fstat yields 0 rather than an error, so the lookup in FileOf just finds no numbered
// file for such a descriptor unless 0 was recorded.
std::uint64_t InodeOf(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

// A failed fstat reads as size 0; Append then records its write at offset 0.
std::int64_t SizeOf(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

// Overlays data at offset, zero-padding any gap past the current end. With zeros, the span from
// offset to the end of its block, or to the data's end if sooner, is blanked: offset 5000 with
// 10000 bytes gives blockEnd 8192, so bytes 5000 to 8191 read as zeros and the rest keep the data.
void Apply(std::string* bytes, std::int64_t offset, const std::string& data, bool zeros) {
  const auto at = static_cast<std::size_t>(offset);
  if (bytes->size() < at + data.size()) bytes->resize(at + data.size(), '\0');
  bytes->replace(at, data.size(), data);
  if (!zeros) return;
  // Only the part inside the block the file already had reads as zeros; the blocks the
  // append allocated are written before the size that reaches them.
  const std::int64_t blockEnd = (offset / kBlockSize + 1) * kBlockSize;
  const std::size_t zeroed = static_cast<std::size_t>(
      std::min<std::int64_t>(blockEnd - offset, static_cast<std::int64_t>(data.size())));
  std::fill_n(bytes->begin() + static_cast<std::ptrdiff_t>(at), zeroed, '\0');
}

}  // namespace

const char* CrashModelName(CrashModel model) {
  return model == CrashModel::kOrdered ? "ordered" : "POSIX names";
}

// Root is canonicalised so that relative paths from List and the lexically_relative in
// SyncDirectoryOf are computed against the same form. Every regular file present now gets a number
// in path order and its current bytes as its initial content, so the recorder must be built before
// the run touches the directory.
CrashRecorder::CrashRecorder(std::string root, const DateTimeParts& clock)
    : RunPlatform(clock), root_(fs::weakly_canonical(root).string()) {
  for (const auto& [name, inode] : List()) {
    // A file number indexes initialBytes_, labels_ and made_ together, so all three must grow in
    // step.
    const int file = static_cast<int>(initialBytes_.size());
    initialBytes_.push_back(ReadBytes(root_ + "/" + name));
    labels_.push_back(name);
    made_.push_back(false);
    byInode_[inode] = file;
    initialNames_[name] = file;
  }
}

// Walks the whole tree, keeping regular files only; an entry whose stat fails is left out, as if
// absent.
CrashRecorder::Listing CrashRecorder::List() const {
  Listing listing;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    struct stat info;
    if (!entry.is_regular_file() || ::stat(entry.path().c_str(), &info) != 0) continue;
    listing[fs::relative(entry.path(), root_).string()] = static_cast<std::uint64_t>(info.st_ino);
  }
  return listing;
}

// Returns -1 for a descriptor whose inode was never numbered; every recording method then records
// nothing.
int CrashRecorder::FileOf(int fd) const {
  const auto found = byInode_.find(InodeOf(fd));
  return found == byInode_.end() ? -1 : found->second;
}

// The label may be empty; NoteNames then gives the file the first name it is seen under.
int CrashRecorder::NewFile(int fd, const std::string& label) {
  const int file = static_cast<int>(initialBytes_.size());
  initialBytes_.emplace_back();
  labels_.push_back(label);
  made_.push_back(true);
  byInode_[InodeOf(fd)] = file;
  return file;
}

std::string CrashRecorder::DirectoryOf(const std::string& relative) const {
  return fs::path(relative).parent_path().string();
}

// Turns the listing diff into name steps, one per parent directory, since a directory commit makes
// only that directory's changes durable. A name that vanished maps to -1; a name that is new or
// now leads to another inode maps to that file. Renaming a to b in one directory gives the single
// step {a: -1, b: f}, which Describe reads as a rename.
void CrashRecorder::NoteNames(const Listing& before) {
  const Listing after = List();
  std::map<std::string, Step> byDirectory;
  std::set<int> leaving;
  auto change = [&](const std::string& name, int file) {
    Step& step = byDirectory[DirectoryOf(name)];
    step.kind = Kind::kNames;
    step.directory = DirectoryOf(name);
    step.names[name] = file;
  };
  for (const auto& [name, inode] : before) {
    const auto still = after.find(name);
    // A name that stayed but now leads to another inode (renamed over) is not marked gone: the
    // second loop maps it to its new file.
    if (still != after.end() && still->second == inode) continue;
    if (still == after.end()) change(name, -1);
    const auto known = byInode_.find(inode);
    // A file that lost a name is remembered so its label can follow it to the name it arrives
    // under.
    if (known != byInode_.end()) leaving.insert(known->second);
  }
  for (const auto& [name, inode] : after) {
    const auto was = before.find(name);
    if (was != before.end() && was->second == inode) continue;
    auto known = byInode_.find(inode);
    if (known == byInode_.end()) {
      // Made by no call the recorder saw: taken as made empty here.
      const int file = static_cast<int>(initialBytes_.size());
      initialBytes_.emplace_back();
      labels_.push_back(name);
      made_.push_back(true);
      known = byInode_.emplace(inode, file).first;
    }
    // Labels are replaced only for unnamed files or files that just moved, so a unique file keeps
    // its fixed label when first named.
    if (labels_[static_cast<std::size_t>(known->second)].empty() ||
        leaving.contains(known->second)) {
      labels_[static_cast<std::size_t>(known->second)] = name;
    }
    change(name, known->second);
  }
  // Steps land in directory-name order, because byDirectory is a map.
  for (auto& [directory, step] : byDirectory) steps_.push_back(std::move(step));
}

ErrorCode CrashRecorder::Open(std::string_view path, OpenMode mode, int* fd) {
  // Only creating opens take listings, since the recursive walk is costly; plain opens record
  // nothing.
  const bool creating = mode == OpenMode::kCreate || mode == OpenMode::kCreateExclusive;
  const Listing before = creating ? List() : Listing();
  const ErrorCode code = RunPlatform::Open(path, mode, fd);
  if (code != kOk || !creating) return code;
  const std::uint64_t inode = InodeOf(*fd);
  const bool existed = std::any_of(before.begin(), before.end(),
                                   [&](const auto& entry) { return entry.second == inode; });
  // Whether the file was there is judged by inode, not by the path given.
  if (existed && FileOf(*fd) >= 0) {
    // Opened over a file that is there: emptied, a change to its data like a write.
    Step step;
    step.kind = Kind::kTruncate;
    step.file = FileOf(*fd);
    steps_.push_back(step);
  } else {
    // Numbering before NoteNames makes the diff find the inode known, so it is not counted as an
    // unseen creation.
    NewFile(*fd, "");
    NoteNames(before);
  }
  return code;
}

ErrorCode CrashRecorder::CreateUniqueFile(std::string_view directory, std::string* path, int* fd) {
  const Listing before = List();
  const ErrorCode code = RunPlatform::CreateUniqueFile(directory, path, fd);
  if (code != kOk) return code;
  NewFile(*fd, "a new unique file");
  NoteNames(before);
  // Stored relative to root, in the same form as the listing names, so Describe can match it.
  uniqueNames_.insert(fs::relative(fs::absolute(ResolvePath(*path)), root_).string());
  return code;
}

ErrorCode CrashRecorder::WriteAt(int fd, std::int64_t offset, const void* buffer,
                                 std::size_t count) {
  // The size before the write lets StatesAt tell appends past the old end, which alone may read as
  // zeros.
  const std::int64_t sizeBefore = SizeOf(fd);
  const ErrorCode code = RunPlatform::WriteAt(fd, offset, buffer, count);
  if (code == kOk) NoteWrite(fd, offset, sizeBefore, buffer, count);
  return code;
}

ErrorCode CrashRecorder::Append(int fd, const void* buffer, std::size_t count) {
  const std::int64_t sizeBefore = SizeOf(fd);
  const ErrorCode code = RunPlatform::Append(fd, buffer, count);
  if (code == kOk) NoteWrite(fd, sizeBefore, sizeBefore, buffer, count);
  return code;
}

void CrashRecorder::NoteWrite(int fd, std::int64_t offset, std::int64_t sizeBefore,
                              const void* buffer, std::size_t count) {
  if (FileOf(fd) < 0) return;
  Step step;
  step.file = FileOf(fd);
  step.offset = offset;
  step.sizeBefore = sizeBefore;
  // The bytes are copied, so the caller may reuse its buffer.
  step.bytes.assign(static_cast<const char*>(buffer), count);
  steps_.push_back(std::move(step));
}

ErrorCode CrashRecorder::Truncate(int fd, std::int64_t size) {
  const ErrorCode code = RunPlatform::Truncate(fd, size);
  if (code == kOk && FileOf(fd) >= 0) {
    Step step;
    step.kind = Kind::kTruncate;
    step.file = FileOf(fd);
    // A truncation keeps its new size in offset.
    step.offset = size;
    steps_.push_back(step);
  }
  return code;
}

ErrorCode CrashRecorder::Sync(int fd) {
  const ErrorCode code = RunPlatform::Sync(fd);
  if (code == kOk && FileOf(fd) >= 0) {
    Step step;
    step.kind = Kind::kCommit;
    step.file = FileOf(fd);
    // The ordinal counts earlier commits of this file plus one, so the first commit reads as
    // commit 1.
    for (const Step& earlier : steps_) {
      step.ordinal += earlier.kind == Kind::kCommit && earlier.file == step.file;
    }
    ++step.ordinal;
    steps_.push_back(step);
  }
  return code;
}

ErrorCode CrashRecorder::Rename(std::string_view from, std::string_view to) {
  const Listing before = List();
  const ErrorCode code = RunPlatform::Rename(from, to);
  // A failed call records nothing, even if it changed some names.
  if (code == kOk) NoteNames(before);
  return code;
}

ErrorCode CrashRecorder::Remove(std::string_view path) {
  const Listing before = List();
  const ErrorCode code = RunPlatform::Remove(path);
  if (code == kOk) NoteNames(before);
  return code;
}

// Only recorded: no commit is issued and kOk is always returned.
ErrorCode CrashRecorder::SyncDirectoryOf(std::string_view path) {
  const fs::path directory = fs::weakly_canonical(fs::absolute(ResolvePath(path)).parent_path());
  Step step;
  step.kind = Kind::kDirectoryCommit;
  step.directory = directory.lexically_relative(root_).string();
  // The root itself becomes the empty string, matching DirectoryOf's result for a top-level name,
  // so PendingNames can erase by equal strings.
  if (step.directory == ".") step.directory.clear();
  steps_.push_back(step);
  return kOk;
}

// Index i is the cut just before step i, so each commit's own index is the point where it has not
// yet happened; steps_.size() is the end of the run.
std::vector<std::size_t> CrashRecorder::CommitPoints() const {
  std::vector<std::size_t> points;
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    if (steps_[i].kind == Kind::kCommit || steps_[i].kind == Kind::kDirectoryCommit) {
      points.push_back(i);
    }
  }
  points.push_back(steps_.size());
  return points;
}

std::string CrashRecorder::Label(int file) const {
  const std::string& label = labels_[static_cast<std::size_t>(file)];
  return made_[static_cast<std::size_t>(file)] ? label + " (new)" : label;
}

// An index past the last step reads as the end of the run.
std::string CrashRecorder::Describe(std::size_t at) const {
  if (at >= steps_.size()) return "the end of the run";
  const Step& step = steps_[at];
  switch (step.kind) {
    case Kind::kWrite:
      return "a write of " + std::to_string(step.bytes.size()) + " bytes at " +
             std::to_string(step.offset) + " of " + Label(step.file);
    case Kind::kTruncate:
      return "the truncation of " + Label(step.file) + " to " + std::to_string(step.offset);
    case Kind::kCommit:
      return "commit " + std::to_string(step.ordinal) + " of " + Label(step.file);
    case Kind::kDirectoryCommit:
      return "the commit of the directory " + (step.directory.empty() ? "." : step.directory);
    case Kind::kNames:
      break;
  }
  // A unique name is new on every run: said as what it is, so that states lost the same
  // way on two runs read the same.
  std::vector<std::string> gone, came;
  for (const auto& [name, file] : step.names) {
    (file < 0 ? gone : came).push_back(uniqueNames_.contains(name) ? "ZOK*.TMP" : name);
  }
  // One gone and one come in a directory is a rename; one come alone is a creation only if it is
  // the sole entry and the run made the file, otherwise a rename from another directory.
  if (gone.size() == 1 && came.size() == 1) return "the rename of " + gone[0] + " to " + came[0];
  if (gone.empty() && came.size() == 1) {
    return (step.names.size() == 1 && made_[static_cast<std::size_t>(step.names.begin()->second)]
                ? "the creation of "
                : "the rename to ") +
           came[0];
  }
  if (came.empty() && gone.size() == 1) return "the removal of " + gone[0];
  std::string text = "the name changes";
  for (const std::string& name : gone) text += " " + name;
  for (const std::string& name : came) text += " " + name;
  return text;
}

// Lists each file's writes and truncations before at, in order; a commit of the file clears its
// list. With a write at 2, a sync at 3 and writes at 5 and 6, at = 7 gives {f: [5, 6]}.
std::map<int, std::vector<std::size_t>> CrashRecorder::PendingWrites(std::size_t at) const {
  std::map<int, std::vector<std::size_t>> pending;
  for (std::size_t i = 0; i < at && i < steps_.size(); ++i) {
    const Step& step = steps_[i];
    if (step.kind == Kind::kWrite || step.kind == Kind::kTruncate) pending[step.file].push_back(i);
    if (step.kind == Kind::kCommit) pending.erase(step.file);
  }
  return pending;
}

std::vector<std::size_t> CrashRecorder::PendingNames(std::size_t at, CrashModel model) const {
  std::map<std::string, std::vector<std::size_t>> byDirectory;
  // Under the ordered model nothing is collected, so names never get lost.
  if (model == CrashModel::kPosixNames) {
    for (std::size_t i = 0; i < at && i < steps_.size(); ++i) {
      const Step& step = steps_[i];
      if (step.kind == Kind::kNames) byDirectory[step.directory].push_back(i);
      if (step.kind == Kind::kDirectoryCommit) byDirectory.erase(step.directory);
    }
  }
  std::vector<std::size_t> pending;
  for (const auto& [directory, steps] : byDirectory) {
    pending.insert(pending.end(), steps.begin(), steps.end());
  }
  // Sorted by step number; a position in this vector is the position in Choice::namesLost.
  std::sort(pending.begin(), pending.end());
  return pending;
}

// Replays the file's writes and truncations before at over its initial bytes. With pending [7, 9,
// 12] and kept 2, steps 7 and 9 apply and the loop stops at 12, since every later step of the file
// is uncommitted too; if the file is zeroed, step 9 applies with zeros.
std::string CrashRecorder::Contents(int file, std::size_t at, const Choice& choice,
                                    const std::map<int, std::vector<std::size_t>>& pending) const {
  std::string bytes = initialBytes_[static_cast<std::size_t>(file)];
  const auto uncommitted = pending.find(file);
  const auto keep = choice.kept.find(file);
  for (std::size_t i = 0; i < at && i < steps_.size(); ++i) {
    const Step& step = steps_[i];
    if (step.file != file || (step.kind != Kind::kWrite && step.kind != Kind::kTruncate)) continue;
    bool zeros = false;
    if (uncommitted != pending.end() && keep != choice.kept.end()) {
      const auto& list = uncommitted->second;
      const auto found = std::find(list.begin(), list.end(), i);
      if (found != list.end()) {
        const auto index = static_cast<std::size_t>(found - list.begin());
        if (index >= keep->second) break;
        zeros = choice.zeroed == file && index + 1 == keep->second;
      }
    }
    if (step.kind == Kind::kTruncate) {
      // Growing by truncation pads with zeros.
      bytes.resize(static_cast<std::size_t>(step.offset), '\0');
    } else {
      Apply(&bytes, step.offset, step.bytes, zeros);
    }
  }
  return bytes;
}

CrashState CrashRecorder::Build(std::size_t at, const Choice& choice,
                                const std::map<int, std::vector<std::size_t>>& pending,
                                const std::vector<std::size_t>& pendingNames) const {
  // Name steps before at apply over the initial names unless marked lost; two names leading to one
  // file both get its contents.
  std::map<std::string, int> names = initialNames_;
  for (std::size_t i = 0; i < at && i < steps_.size(); ++i) {
    if (steps_[i].kind != Kind::kNames) continue;
    const auto found = std::find(pendingNames.begin(), pendingNames.end(), i);
    if (found != pendingNames.end() &&
        choice.namesLost[static_cast<std::size_t>(found - pendingNames.begin())]) {
      continue;
    }
    for (const auto& [name, file] : steps_[i].names) {
      if (file < 0) {
        names.erase(name);
      } else {
        names[name] = file;
      }
    }
  }
  CrashState state;
  // Step numbers in the text count from 1.
  state.point = at >= steps_.size()
                    ? "after the run"
                    : "before " + Describe(at) + " (step " + std::to_string(at + 1) + " of " +
                          std::to_string(steps_.size()) + ")";
  state.cause = choice.cause;
  for (const auto& [name, file] : names) state.files[name] = Contents(file, at, choice, pending);
  return state;
}

std::vector<CrashState> CrashRecorder::StatesAt(std::size_t at, CrashModel model,
                                                std::mt19937* random, std::size_t cap) const {
  const auto pending = PendingWrites(at);
  const std::vector<std::size_t> pendingNames = PendingNames(at, model);
  const std::vector<bool> noneLost(pendingNames.size(), false);
  // An empty kept map means every file keeps all its writes.
  auto allKept = [&](std::string cause) { return Choice{{}, -1, noneLost, std::move(cause)}; };
  auto noneKept = [&](std::string cause) {
    Choice choice = allKept(std::move(cause));
    for (const auto& [file, steps] : pending) choice.kept[file] = 0;
    return choice;
  };

  // These choices are never capped: the kill, every write lost, and under POSIX names the two
  // total name losses.
  std::vector<Choice> always = {allKept("nothing lost, as after a kill")};
  if (!pending.empty()) always.push_back(noneKept("every uncommitted write lost"));
  if (!pendingNames.empty()) {
    always.push_back(allKept("every uncommitted name change lost"));
    always.back().namesLost.assign(pendingNames.size(), true);
    always.push_back(noneKept("every uncommitted write and name change lost"));
    always.back().namesLost.assign(pendingNames.size(), true);
  }

  std::vector<Choice> others;
  for (const auto& [file, steps] : pending) {
    const std::string of = " of " + std::to_string(steps.size()) + " uncommitted writes";
    // Stops short of steps.size(), since keeping every write is the kill's state.
    for (std::size_t kept = 0; kept < steps.size(); ++kept) {
      others.push_back(allKept(Label(file) + " keeps " + std::to_string(kept) + of));
      others.back().kept[file] = kept;
    }
    for (std::size_t kept = 1; kept <= steps.size(); ++kept) {
      const Step& step = steps_[steps[kept - 1]];
      // Only a write at or past the old end, not on a block boundary, can read as zeros:
      // sizeBefore 5000 and offset 5000 qualify, offset 8192 does not.
      if (step.kind != Kind::kWrite || step.offset < step.sizeBefore ||
          step.offset % kBlockSize == 0) {
        continue;
      }
      others.push_back(allKept(Label(file) + " keeps " + std::to_string(kept) + of +
                               ", the last an append that reads as zeros"));
      others.back().kept[file] = kept;
      others.back().zeroed = file;
    }
    // With one pending file this would equal keeping everything, so it is skipped.
    if (pending.size() > 1) {
      others.push_back(noneKept("only " + Label(file) + " keeps its uncommitted writes"));
      others.back().kept.erase(file);
    }
  }
  for (std::size_t n = 0; n < pendingNames.size(); ++n) {
    others.push_back(allKept(Describe(pendingNames[n]) + " lost"));
    others.back().namesLost[n] = true;
    others.push_back(noneKept(Describe(pendingNames[n]) + " lost, and every uncommitted write"));
    others.back().namesLost[n] = true;
    // From n = 0 on would be every name change lost, already among the fixed choices.
    if (n > 0) {
      others.push_back(allKept("the name changes from " + Describe(pendingNames[n]) + " on lost"));
      std::fill(others.back().namesLost.begin() + static_cast<std::ptrdiff_t>(n),
                others.back().namesLost.end(), true);
    }
  }
  // The caller's generator drives the shuffle, so one seed gives the same sample.
  std::shuffle(others.begin(), others.end(), *random);
  if (cap > 0 && others.size() > cap) others.resize(cap);

  std::vector<CrashState> states;
  std::set<std::map<std::string, std::string>> seen;
  // The fixed choices go first, so they are never dropped as duplicates of a sampled one.
  for (const std::vector<Choice>* choices : {&always, &others}) {
    for (const Choice& choice : *choices) {
      CrashState state = Build(at, choice, pending, pendingNames);
      if (seen.insert(state.files).second) states.push_back(std::move(state));
    }
  }
  return states;
}

}  // namespace zok::testing
