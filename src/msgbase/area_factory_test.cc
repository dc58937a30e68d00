#include "msgbase/area_factory.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "msgbase/hudson/hudson_message_base.h"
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

}  // namespace
}  // namespace zok
