/*
 * Helpers behind BbsFixture. They build USERS.BBS from TestUser values, read, write, snapshot and
 * restore files in a per-test scratch directory, prepare a Hudson or JAM message area, and run the
 * program either in this process through a RunPlatform or as a child process. SetUp must run
 * first: every other member works under `dir_`.
 */
#include "bbs_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <cstdio>
#include <filesystem>

#include "message_reader.h"
#include "run/enter_directories.h"
#include "run/run.h"
#include "run/switches.h"

namespace zok::testing {

UserRecord MakeRecord(const TestUser& user) {
  UserRecord record;
  for (std::size_t i = 0; i < record.bytes.size(); ++i) {
    // Each byte starts as i*7+3 modulo 256 (byte 40 gets 283, stored as 27). Bytes that no field
    // sets are therefore nonzero and differ from their neighbours, so a read at a wrong offset
    // shows up.
    record.bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  namespace f = users_bbs;
  record.SetText(f::kName, f::kNameSize, user.name);
  // The whole attribute byte is overwritten, so every bit other than deleted is 0.
  record.bytes[f::kAttribute] = user.deleted ? 0x01 : 0x00;
  record.SetU16(f::kSecurity, user.security);
  record.SetS32(f::kCalls, user.calls);
  record.SetS32(f::kUploadF, user.uploadF);
  record.SetS32(f::kUploadK, user.uploadK);
  record.SetS32(f::kDownloadF, user.downloadF);
  record.SetS32(f::kDownloadK, user.downloadK);
  record.SetU16(f::kMessages, user.messages);
  record.SetText(f::kFirstDate, f::kDateSize, user.firstDate);
  // subDate always starts as "00-00-00", whatever the TestUser holds.
  record.SetText(f::kSubDate, f::kDateSize, "00-00-00");
  return record;
}

void BbsFixture::SetUp() {
  ASSERT_FALSE(scratch_.path().empty());
  dir_ = scratch_.path();
}

std::string BbsFixture::PathOf(const std::string& name) const { return dir_ + "/" + name; }

// Parent directories are created first, so names such as "jam/notes.JDT" can be written.
void BbsFixture::WriteFile(const std::string& name, const std::string& bytes) const {
  std::filesystem::create_directories(std::filesystem::path(PathOf(name)).parent_path());
  WriteBytes(PathOf(name), bytes);
}

std::string BbsFixture::ReadFile(const std::string& name) const { return ReadBytes(PathOf(name)); }

bool BbsFixture::Exists(const std::string& name) const {
  return std::filesystem::exists(PathOf(name));
}

// Record n lands at byte n*1016. An empty vector writes an empty USERS.BBS.
void BbsFixture::WriteUsers(const std::vector<TestUser>& users) const {
  std::string bytes;
  for (const TestUser& user : users) {
    const UserRecord record = MakeRecord(user);
    bytes.append(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
  }
  WriteFile("USERS.BBS", bytes);
}

std::map<std::string, std::string> BbsFixture::Files() const {
  std::map<std::string, std::string> files;
  // Keys are paths relative to `dir_`, for example "jam/notes.JHR". Directories are skipped, so an
  // empty directory never shows up in a comparison.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
    if (!entry.is_regular_file()) continue;
    files[std::filesystem::relative(entry.path(), dir_).string()] = ReadBytes(entry.path());
  }
  return files;
}

UserRecord BbsFixture::ReadUser(std::size_t number) const {
  const std::string bytes = ReadFile("USERS.BBS");
  UserRecord record;
  const std::size_t at = number * users_bbs::kRecordSize;
  // A record number past the end of the file gives the all-zero record that `bytes{}` starts with.
  if (at + users_bbs::kRecordSize <= bytes.size()) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), users_bbs::kRecordSize,
                record.bytes.begin());
  }
  return record;
}

void BbsFixture::RestoreFiles(const std::map<std::string, std::string>& files) const {
  std::filesystem::create_directories(dir_);
  // Everything already in `dir_` is removed first, so an empty map leaves an empty directory.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    std::filesystem::remove_all(entry.path());
  }
  for (const auto& [name, bytes] : files) {
    std::filesystem::create_directories(std::filesystem::path(PathOf(name)).parent_path());
    WriteFile(name, bytes);
  }
}

std::string BbsFixture::UseBase(Base base) const {
  // Hudson needs only these configuration lines. For JAM, the base files are created under
  // jam/notes before the lines are returned.
  if (base == Base::kHudson) return "msgtype H\r\nmsgboard 7\r\n";
  std::filesystem::create_directories(PathOf("jam"));
  CreateJamBase(PathOf("jam/notes"));
  return "msgtype J\r\nmsgpath .\\jam\\notes\r\n";
}

namespace {

// Runs `command` with standard output read through a pipe and standard error caught in
// a file beside the scratch directory, never inside it.
RunResult RunCommand(const std::string& command) {
  RunResult result;
  char errorsPath[] = "/tmp/zok_stderr_XXXXXX";
  const int errorsFd = mkstemp(errorsPath);
  // If the temporary file cannot be made, the result is returned as default-constructed, without
  // running anything.
  if (errorsFd < 0) return result;
  close(errorsFd);
  // The braces make the stderr redirect cover the whole command list, not just its last command.
  FILE* pipe = popen(("{ " + command + "; } 2>" + errorsPath).c_str(), "r");
  if (pipe != nullptr) {
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    const int status = pclose(pipe);
    // A child ended by a signal reports -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.errors = ReadBytes(errorsPath);
  }
  unlink(errorsPath);
  // The console is all of stdout followed by all of stderr, not interleaved.
  result.console = result.output + result.errors;
  return result;
}

}  // namespace

// Only a run of its own sees the preload shims and the process limits of a launcher;
// sh puts the clock shim behind any library the launcher preloads itself.
RunResult BbsFixture::RunZokVia(const std::string& launcher, const std::string& args,
                                const std::string& when) const {
  // SIGXFSZ is ignored so that a file-size limit shows up as a failed write instead of killing the
  // process. Inside sh -c, "$0" is ZOK_BINARY and "$@" are the args, and the clock shim is
  // appended after any LD_PRELOAD already set.
  return RunCommand("trap '' XFSZ; cd '" + dir_ +
                    "' && TZ=UTC ASAN_OPTIONS=verify_asan_link_order=0 ZOK_TEST_TIME='" + when +
                    "' " + launcher +
                    " sh -c 'LD_PRELOAD=\"${LD_PRELOAD:+$LD_PRELOAD:}" FIXED_CLOCK_SHIM
                    "\" exec \"$0\" \"$@\"' " ZOK_BINARY " " + args);
}

RunResult BbsFixture::RunZok(const std::string& args, const std::string& when) const {
  RunPlatform platform(ParseRunTime(when));
  RunResult result = RunZokHere(platform, SplitWords(args));
  platform.CloseAll();
  // This overwrites the console RunZokHere copied from the platform with output followed by
  // errors.
  result.console = result.output + result.errors;
  return result;
}

// As a process started in the scratch directory: -C is entered from there, and the
// test's own directory is back afterwards.
RunResult BbsFixture::RunZokHere(RunPlatform& platform,
                                 const std::vector<std::string>& args) const {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  RunResult result;
  {
    ScopedPlatform scoped(platform);
    const CommandLine line = ParseCommandLine(args);
    // When a run is asked for but its -C directories cannot be entered, the usage exit code is
    // returned and the program is not run.
    result.exitCode = line.action == CommandAction::kRun && !EnterDirectories(line.directories)
                          ? kUsageExitCode
                          : ::zok::RunZok(line);
  }
  std::filesystem::current_path(previous);
  result.output = platform.output;
  result.errors = platform.errors;
  result.console = platform.console;
  return result;
}

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else {
        word += c;
      }
    } else if (quote == '"') {
      if (c == '"') {
        quote = 0;
      } else if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == '"')) {
        word += line[++i];
      } else {
        word += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      inWord = true;
      if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '\\' && i + 1 < line.size()) {
        // A backslash as the last character has no following character to take, so it falls
        // through and is kept as itself.
        word += line[++i];
      } else {
        word += c;
      }
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

}  // namespace zok::testing
