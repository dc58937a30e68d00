// A JAM base kept open from one message to the next: another program may rename,
// replace or delete its files in between, or write to them, and each message must still
// go where the other nodes read, behind whatever they wrote.

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foreign_lock.h"
#include "gtest/gtest.h"
#include "msgbase/jam/jam_message_base.h"
#include "msgbase/jam/jam_test_support.h"
#include "run_platform.h"

namespace zok::jam_testing {
namespace {

using testing::LockableElsewhere;
using testing::PlatformCall;
using testing::ReadBytes;
using testing::RunPlatform;
using testing::WriteBytes;

namespace fs = std::filesystem;

void Append(const std::string& path, const std::string& bytes) {
  WriteBytes(path, ReadBytes(path) + bytes);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The files of the base `name` (upper case) by extension, whatever the spelling of
// their names.
std::map<std::string, std::string> BaseFiles(const std::string& dir, const std::string& name) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (Upper(entry.path().stem().string()) != name) continue;
    files[Upper(entry.path().extension().string())] = ReadBytes(entry.path().string());
  }
  return files;
}

// Another program's change to the files of the base `base` (a path without extension).
using Change = std::function<void(const std::string& base)>;

// A new file with the same bytes in the place of the old one.
void CopyInPlace(const std::string& path) {
  const std::string bytes = ReadBytes(path);
  fs::remove(path);
  WriteBytes(path, bytes);
}

TEST_F(JamMessageBaseTest, AFileReplacedSinceTheLastMessageRefusesTheNextUntouched) {
  const struct {
    const char* what;
    Change change;
    bool create;          // the fresh object has to make the base first
    ErrorCode freshOpen;  // what opening the area afresh answers
  } cases[] = {
      {"header file copied in its place", [](const std::string& b) { CopyInPlace(b + ".JHR"); },
       false, kOk},
      {"text file copied in its place", [](const std::string& b) { CopyInPlace(b + ".JDT"); },
       false, kOk},
      {"index file copied in its place", [](const std::string& b) { CopyInPlace(b + ".JDX"); },
       false, kOk},
      {"packed: every file renamed away, new ones made",
       [](const std::string& b) {
         for (const char* extension : {".JHR", ".JDT", ".JDX"}) {
           fs::rename(b + extension, b + extension + "~");
           WriteBytes(b + extension, ReadBytes(b + extension + "~"));
         }
       },
       false, kOk},
      {"index file renamed away", [](const std::string& b) { fs::rename(b + ".JDX", b + ".OLD"); },
       false, kFileNotFound},
      {"base deleted",
       [](const std::string& b) {
         for (const char* extension : {".JHR", ".JDT", ".JDX", ".JLR"}) fs::remove(b + extension);
       },
       true, kOk},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "B" + std::to_string(n++);
    auto base = OpenBase(name);
    ASSERT_EQ(Post(*base, "Ann", "one\r"), kOk);
    c.change(Path(name));
    const auto before = Snapshot();

    EXPECT_EQ(Post(*base, "Bob", "two\r"), kFileReplaced);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(LockableElsewhere(Path(name) + ".JHR", 0, 1) || !fs::exists(Path(name) + ".JHR"));
    EXPECT_EQ(base->Close(), kOk);

    // The area opened afresh takes the message into the files now under the names.
    auto fresh = JamMessageBase::New();
    fresh->SetPath(Path(name));
    if (c.create) {
      ASSERT_EQ(fresh->Create(0, 0), kOk);
    }
    ASSERT_EQ(fresh->Open(), c.freshOpen);
    if (c.freshOpen != kOk) continue;
    ASSERT_EQ(Post(*fresh, "Bob", "two\r"), kOk);
    EXPECT_EQ(fresh->GetMsgNumber(), c.create ? 1 : 2);
    EXPECT_EQ(fresh->Close(), kOk);
  }
}

// A sysop's tool may give the files another spelling of their names: they are the same
// files, and the next message goes into them as into one base.
TEST_F(JamMessageBaseTest, FilesRenamedToAnotherSpellingTakeTheNextMessage) {
  auto reference = OpenBase("REF");
  ASSERT_EQ(Post(*reference, "Ann", "one\r"), kOk);
  ASSERT_EQ(Post(*reference, "Bob", "two\r"), kOk);
  ASSERT_EQ(reference->Close(), kOk);

  auto base = OpenBase("MAIN");
  ASSERT_EQ(Post(*base, "Ann", "one\r"), kOk);
  for (const std::string extension : {".JHR", ".jdt", ".JDX"}) {
    fs::rename(Path("MAIN") + Upper(extension), Path("main") + extension);
  }
  ASSERT_EQ(Post(*base, "Bob", "two\r"), kOk);
  ASSERT_EQ(base->Close(), kOk);

  EXPECT_EQ(BaseFiles(dir_, "MAIN"), BaseFiles(dir_, "REF"));
  for (const char* extension : {".JHR", ".JDT", ".JDX"}) {
    EXPECT_FALSE(fs::exists(Path("MAIN") + extension)) << extension;
  }
}

// What another writer left between two of our messages is taken back or kept exactly as
// a base opened afresh for the second message would do it: being as we left it must
// be seen, never assumed.
TEST_F(JamMessageBaseTest, AnotherWritersLeftoversBetweenOurMessagesAreSeen) {
  // A second program writing the base through descriptors of its own.
  const auto foreignPost = [](const std::string& b) {
    auto other = JamMessageBase::New();
    other->SetPath(b);
    ASSERT_EQ(other->Open(), kOk);
    ASSERT_EQ(Post(*other, "Cid", "theirs\r"), kOk);
    ASSERT_EQ(other->Close(), kOk);
  };
  const struct {
    const char* what;
    Change change;
    std::int32_t number;  // ours, the second message
  } cases[] = {
      {"a torn index record",
       [](const std::string& b) { Append(b + ".JDX", std::string(7, '\x11')); }, 2},
      {"a header and text no index record reaches",
       [](const std::string& b) {
         Append(b + ".JHR", ReadBytes(b + ".JHR").substr(jam::kInfoSize));
         Append(b + ".JDT", "left over\r");
       },
       2},
      {"an index record whose header was cut short",
       [](const std::string& b) {
         const std::string jhr = ReadBytes(b + ".JHR");
         Append(b + ".JDX", IndexRecord(RefCrc("cid"), static_cast<std::uint32_t>(jhr.size())));
         Append(b + ".JHR", jhr.substr(jam::kInfoSize, 40));
       },
       2},
      {"a whole message whose writer died before the info block",
       [&](const std::string& b) {
         const std::string info = ReadBytes(b + ".JHR").substr(0, jam::kInfoSize);
         foreignPost(b);
         const std::string jhr = ReadBytes(b + ".JHR");
         WriteBytes(b + ".JHR", info + jhr.substr(jam::kInfoSize));
       },
       3},
      {"another writer's whole message", foreignPost, 3},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> files[2];
    std::string notes[2];
    for (const bool keptOpen : {true, false}) {
      // In a directory of its own, so that both repair notes name the same files.
      const std::string sub = std::to_string(n++);
      fs::create_directory(Path(sub));
      const std::string name = sub + "/MAIN";
      auto base = OpenBase(name);
      ASSERT_EQ(Post(*base, "Ann", "one\r"), kOk);
      c.change(Path(name));
      if (!keptOpen) {
        ASSERT_EQ(base->Close(), kOk);
        base = OpenBase(name, false);
      }
      ASSERT_EQ(Post(*base, "Bob", "two\r"), kOk);
      EXPECT_EQ(base->GetMsgNumber(), c.number);
      // And the base is then as we left it again.
      ASSERT_EQ(Post(*base, "Dan", "three\r"), kOk);
      EXPECT_EQ(base->GetMsgNumber(), c.number + 1);
      ASSERT_EQ(base->Close(), kOk);
      files[keptOpen] = BaseFiles(Path(sub), "MAIN");
      notes[keptOpen] = base->TakeRepairNote();
    }
    EXPECT_EQ(files[true], files[false]);
    EXPECT_EQ(notes[true], notes[false]);
  }
}

// On a base nobody touched since our last message, a message costs the lock, one read
// of the info block, one size per file through its name, one write per record, and the
// commits: nothing is opened, closed or read besides.
TEST_F(JamMessageBaseTest, AMessageOnAnUntouchedOpenBaseCostsOnlyItsOwnCalls) {
  RunPlatform platform;
  ScopedPlatform scoped(platform);
  auto base = OpenBase();
  ASSERT_EQ(Post(*base, "Ann", "one\r"), kOk);
  const std::map<PlatformCall, int> expected = {{PlatformCall::kLock, 1},
                                                {PlatformCall::kRead, 1},
                                                {PlatformCall::kSize, 3},
                                                {PlatformCall::kWrite, 4},
                                                {PlatformCall::kSync, 3}};
  for (const char* to : {"Bob", "Cid"}) {
    SCOPED_TRACE(to);
    platform.Reset();
    platform.reads.clear();
    platform.writes.clear();
    ASSERT_EQ(Post(*base, to, "more\r"), kOk);
    EXPECT_EQ(platform.callCounts, expected);
    EXPECT_EQ(platform.reads, (std::map<std::string, int>{{"MAIN.JHR", 1}}));
    EXPECT_EQ(platform.writes,
              (std::map<std::string, int>{{"MAIN.JDT", 1}, {"MAIN.JHR", 2}, {"MAIN.JDX", 1}}));
  }

  // A size that cannot be had: nothing is written, the code comes back as it is, the lock
  // is free, and the next message looks at the base in full again.
  const auto before = Snapshot();
  platform.Fail(PlatformCall::kSize, "MAIN.JDX", kAccessDenied).times = 1;
  EXPECT_EQ(Post(*base, "Dan", "lost\r"), kAccessDenied);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_TRUE(LockableElsewhere(Path() + ".JHR", 0, 1));
  platform.reads.clear();
  ASSERT_EQ(Post(*base, "Dan", "found\r"), kOk);
  EXPECT_EQ(base->GetMsgNumber(), 4);
  EXPECT_GT(platform.reads["MAIN.JHR"] + platform.reads["MAIN.JDX"], 1);
  ASSERT_EQ(base->Close(), kOk);
}

}  // namespace
}  // namespace zok::jam_testing
