// What the JAM base tests share: the records spelled out from their layouts, a platform
// with the clock pinned and faults a test switches on, and a fixture that works in a
// scratch directory of its own.

#ifndef ZOK_MSGBASE_JAM_JAM_TEST_SUPPORT_H_
#define ZOK_MSGBASE_JAM_JAM_TEST_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "msgbase/jam/jam_message_base.h"
#include "scratch_dir.h"
#include "support/platform.h"

namespace zok::jam_testing {

// --- Expected bytes, spelled out from the record layouts ------------------------------------

inline constexpr std::uint32_t kNone = 0xFFFFFFFF;
// 7 March 1994 09:05:08 and 09:05:00 in Unix seconds of local time.
inline constexpr std::uint32_t kPinnedSeconds = 763031108;
inline constexpr std::uint32_t kPinnedMinute = 763031100;

std::string U16(std::uint16_t v);
std::string U32(std::uint32_t v);
std::uint32_t At32(const std::string& bytes, std::size_t offset);
std::uint16_t At16(const std::string& bytes, std::size_t offset);

// The JAM name hash, bit by bit: reflected CRC-32 (0xEDB88320) of the text with A-Z
// lowered, started at all ones, not inverted at the end.
std::uint32_t RefCrc(std::string_view text);

std::string InfoBlock(std::uint32_t created, std::uint32_t modCounter, std::uint32_t active,
                      std::uint32_t baseNumber);

struct Fixed {
  std::uint32_t subLen = 0;
  std::uint32_t msgIdCrc = kNone;
  std::uint32_t replyCrc = kNone;
  std::uint32_t replyTo = 0;
  std::uint32_t reply1st = 0;
  std::uint32_t written = kPinnedMinute;
  std::uint32_t processed = kPinnedSeconds;
  std::uint32_t number = 0;
  std::uint32_t attr = 0;
  std::uint32_t textOffset = 0;
  std::uint32_t textLen = 0;
  std::uint32_t cost = 0;
};

std::string FixedHeader(const Fixed& h);

std::string Sub(std::uint16_t id, const std::string& data);

std::string IndexRecord(std::uint32_t crc, std::uint32_t headerOffset);

// The subfields of the header at `offset` of a ".JHR" image, as (id, data).
std::vector<std::pair<std::uint16_t, std::string>> SubfieldsAt(const std::string& jhr,
                                                               std::size_t offset);

// A text of `n` characters in lines of up to 50, the last character a CR.
std::string TextOf(std::size_t n, char first = 'a');

// --- Another JAM writer ----------------------------------------------------------------------

// Posts a message to the base at `base` (path and name, no extension) as a writer that
// repairs nothing does, in the byte layout of the format: the number from the size of
// ".JDX", header, text and index record at the very ends of their files, active count and
// modification counter raised by one. Answers the message's number.
std::uint32_t ForeignPost(const std::string& base, const std::string& to,
                          const std::string& subject, const std::string& text);

// Deletes message `number` as the common JAM library does: its index record emptied to
// 0xFFFFFFFF twice, its header marked deleted and kept with its text, the active count
// lowered and the modification counter raised.
void ForeignDelete(const std::string& base, std::uint32_t number);

// --- Processes and platform doubles -----------------------------------------------------------

// The real platform with the clock pinned to 7 March 1994 09:05:08, counted lock attempts
// and pauses, and faults that a test switches on.
class TestPlatform : public PlatformWrapper {
 public:
  TestPlatform() : PlatformWrapper(RealPlatform()) {}

  DateTimeParts Now() override { return {1994, 3, 7, 9, 5, 8, 1}; }
  void SleepMs(int milliseconds) override {
    ++sleeps;
    sleptMs += milliseconds;
    if (!skipSleep) target().SleepMs(milliseconds);
  }
  ErrorCode LockRange(int fd, std::int64_t start, std::int64_t length) override {
    ++lockAttempts;
    return PlatformWrapper::LockRange(fd, start, length);
  }
  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override {
    const ErrorCode code = PlatformWrapper::Open(path, mode, fd);
    if (code == kOk) pathOf[*fd] = std::string(path);
    return code;
  }
  ErrorCode CreateUniqueFile(std::string_view directory, std::string* path, int* fd) override {
    if (createFault != kOk) return createFault;
    const ErrorCode code = PlatformWrapper::CreateUniqueFile(directory, path, fd);
    if (code == kOk) overflowFd = *fd;
    return code;
  }
  ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) override {
    if (overflowWriteFault != kOk && fd == overflowFd) return overflowWriteFault;
    if (!failWritesTo.empty() && pathOf[fd].ends_with(failWritesTo)) return kDiskFull;
    return PlatformWrapper::WriteAt(fd, offset, buffer, count);
  }
  ErrorCode Sync(int fd) override {
    return syncFault != kOk ? syncFault : PlatformWrapper::Sync(fd);
  }

  bool skipSleep = false;
  int sleeps = 0;
  int sleptMs = 0;  // asked for, whether waited or skipped
  int lockAttempts = 0;
  ErrorCode createFault = kOk;
  ErrorCode overflowWriteFault = kOk;
  std::string failWritesTo;  // writes to the file whose path ends so answer 101
  ErrorCode syncFault = kOk;  // every commit answers it
  int overflowFd = -1;
  std::map<int, std::string> pathOf;
};

// Bases in a scratch directory that is also the current one, where the overflow file
// of a long text goes, with the test platform in place.
class JamMessageBaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string& name = "MAIN") const;

  std::unique_ptr<JamMessageBase> OpenBase(const std::string& name = "MAIN", bool create = true);

  std::string File(const std::string& extension, const std::string& name = "MAIN") const;

  // Every file of the directory with its bytes: "nothing changed" compares two of these.
  std::map<std::string, std::string> Snapshot() const;

  // Files of the directory that belong to no base: left-over overflow files.
  int StrayFiles() const;

  // Composes and writes a plain local message.
  static ErrorCode Post(JamMessageBase& base, const std::string& to, const std::string& text,
                        const std::string& subject = "Hello");

  testing::ScratchDir scratch_;
  std::string dir_;
  std::filesystem::path previousDir_;
  TestPlatform platform_;
  ScopedPlatform scoped_{platform_};
};

}  // namespace zok::jam_testing

#endif  // ZOK_MSGBASE_JAM_JAM_TEST_SUPPORT_H_
