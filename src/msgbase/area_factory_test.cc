#include "msgbase/area_factory.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "msgbase/hudson/hudson_message_base.h"
#include "run_platform.h"
#include "scratch_dir.h"

namespace zok {
namespace {

using testing::ScratchDir;

namespace fs = std::filesystem;

bool IsEmptyDirectory(const std::string& path) { return fs::is_empty(path); }

TEST(AreaFactoryTest, TypeLetterInEitherCaseOpensTheSameHudsonBase) {
  ScratchDir dir;
  AreaRef area;
  ASSERT_TRUE(OpenArea(&area, "h007" + dir.path()));
  ASSERT_NE(area, nullptr);
  area->SetMailType(kMailLocal);
  area->BeginMessage();
  area->SetTo("John Doe");
  area->AppendLine("Hello");
  ASSERT_EQ(area->WriteMessage(), kOk);
  EXPECT_TRUE(CloseArea(&area));
  EXPECT_EQ(area, nullptr);

  ASSERT_TRUE(OpenArea(&area, "H007" + dir.path()));
  EXPECT_EQ(area->GetHighMsgNumber(), 1);
  EXPECT_EQ(area->CountMessages(), 1);
  area->SeekFirst(1);
  ASSERT_TRUE(area->SeekFound());
  area->ReadHeader();
  EXPECT_EQ(area->GetTo(), "John Doe");
  EXPECT_TRUE(CloseArea(&area));
}

TEST(AreaFactoryTest, UnknownLetterOrEmptyIdentifierCreatesNothing) {
  ScratchDir dir;
  for (const std::string& id : {std::string("X007") + dir.path(), std::string(),
                                std::string("F") + dir.path(), std::string("7") + dir.path()}) {
    AreaRef area = HudsonMessageBase::New();  // a reference that held something before
    EXPECT_FALSE(OpenArea(&area, id)) << id;
    EXPECT_EQ(area, nullptr) << id;
    area = HudsonMessageBase::New();
    EXPECT_FALSE(CreateAreaObject(&area, id)) << id;
    EXPECT_EQ(area, nullptr) << id;
  }
  EXPECT_TRUE(IsEmptyDirectory(dir.path()));
}

TEST(AreaFactoryTest, InconsistentHudsonBaseIsNotOpened) {
  ScratchDir dir;
  AreaRef area;
  ASSERT_TRUE(OpenArea(&area, "H007" + dir.path()));
  ASSERT_TRUE(CloseArea(&area));
  fs::remove(fs::path(dir.path()) / "MSGHDR.BBS");
  // An index entry: a base written to, not one whose creation was cut short.
  std::ofstream(fs::path(dir.path()) / "MSGIDX.BBS", std::ios::binary) << std::string("\1\0\7", 3);
  EXPECT_FALSE(OpenArea(&area, "H007" + dir.path()));
  EXPECT_EQ(area, nullptr);
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "MSGHDR.BBS"));  // not repaired either
}

TEST(AreaFactoryTest, HudsonAreaWithoutBoardIsNotOpened) {
  ScratchDir dir;
  AreaRef area;
  EXPECT_FALSE(OpenArea(&area, "H000" + dir.path()));
  EXPECT_EQ(area, nullptr);
  EXPECT_TRUE(IsEmptyDirectory(dir.path()));
}

TEST(AreaFactoryTest, CloseAreaOnEmptyReferenceAnswersNo) {
  AreaRef area;
  EXPECT_FALSE(CloseArea(&area));
  DisposeArea(&area);
  EXPECT_EQ(area, nullptr);
}

// Both implementations keep fewer characters than the factory hands on, so what shows is
// that a long identifier still reaches the base in the directory it names.
TEST(AreaFactoryTest, LongLocationIsCutAndStillNamesTheDirectory) {
  ScratchDir dir;
  std::string deep = dir.path();
  while (deep.size() < 124) deep += "/abcdefghij";
  deep.resize(124);
  fs::create_directories(deep);
  const std::string id = "H007" + deep + std::string(100, 'x');
  ASSERT_GT(id.size() - 1, kMaxAreaLocation);

  AreaRef area;
  ASSERT_TRUE(CreateAreaObject(&area, id));
  EXPECT_EQ(static_cast<HudsonMessageBase*>(area.get())->path(), deep + "\\");
  ASSERT_TRUE(OpenArea(&area, id));
  EXPECT_TRUE(fs::exists(deep + "/MSGINFO.BBS"));
  EXPECT_TRUE(CloseArea(&area));
}

// Records every open that may write, besides what RunPlatform counts (writes, locks,
// new files).
class WriteOpens : public testing::RunPlatform {
 public:
  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override {
    if (mode != OpenMode::kReadOnly) opened.emplace_back(path);
    return RunPlatform::Open(path, mode, fd);
  }
  std::vector<std::string> opened;
};

std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// A look at a base for a message, as a dry run takes it, changes no byte of it, takes no
// lock and opens nothing for writing, whatever state the base is in; the message is found
// all the same.
TEST(AreaFactoryTest, OpenToReadLooksWithoutWritingLockingOrCreating) {
  const std::string msgid = "\x01MSGID: 2:250/10 0000002A";
  const struct {
    const char* what;
    char type;
    bool made;          // a base with the message in it
    const char* spoil;  // a file of it that gets a zero record more, or null
    ErrorCode code;
  } cases[] = {
      {"Hudson base", 'H', true, nullptr, kOk},
      {"JAM base", 'J', true, nullptr, kOk},
      // Open would set this right under the base lock.
      {"Hudson base whose files disagree in length", 'H', true, "MSGHDR.BBS", kOk},
      // Open would create it.
      {"missing Hudson base", 'H', false, nullptr, kNoSuchFile},
      {"missing JAM base", 'J', false, nullptr, kFileNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string id = c.type == 'H' ? "H007" + dir.path() + "/" : "J" + dir.path() + "/notes";
    AreaRef area;
    if (c.made) {
      ASSERT_TRUE(CreateAreaObject(&area, id));
      if (c.type == 'J') {
        ASSERT_EQ(area->Create(0, 0), kOk);
      }
      ASSERT_EQ(area->Open(), kOk);
      area->BeginMessage();
      area->SetTo("Jane Roe");
      area->AppendLine(msgid);
      area->AppendLine("Hello");
      ASSERT_EQ(area->WriteMessage(), kOk);
      ASSERT_TRUE(CloseArea(&area));
    }
    if (c.spoil != nullptr) {
      std::ofstream(fs::path(dir.path()) / c.spoil, std::ios::binary | std::ios::app)
          << std::string(hudson::kHeaderSize, '\0');
    }
    const std::map<std::string, std::string> before = Snapshot(dir.path());

    WriteOpens platform;
    {
      ScopedPlatform scoped(platform);
      ASSERT_TRUE(CreateAreaObject(&area, id));
      EXPECT_EQ(area->OpenToRead(), c.code);
      if (c.code == kOk) {
        for (const bool wanted : {true, false}) {
          bool found = !wanted;
          EXPECT_EQ(
              area->FindMessageWithLine("jane roe", wanted ? msgid : "\x01MSGID: other", &found),
              kOk);
          EXPECT_EQ(found, wanted);
        }
        EXPECT_TRUE(CloseArea(&area));
      }
      DisposeArea(&area);
    }
    EXPECT_EQ(platform.opened, std::vector<std::string>{});
    EXPECT_EQ(platform.writes, (std::map<std::string, int>{}));
    EXPECT_EQ(platform.callCounts[testing::PlatformCall::kLock], 0);
    EXPECT_EQ(platform.openFiles(), 0u);
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

}  // namespace
}  // namespace zok
