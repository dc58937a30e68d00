// The JAM base's Repair: counters a writer that died before its info block left behind,
// and what it answers when there is nothing to repair.

#include <gtest/gtest.h>

#include "msgbase/jam/jam_message_base.h"
#include "scratch_dir.h"

namespace zok {
namespace {

using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

ErrorCode Post(MessageBase& base, std::string_view to) {
  base.BeginMessage();
  base.SetTo(to);
  base.SetFrom("ZOK");
  base.SetSubject("Hello");
  base.AppendLine("text");
  return base.WriteMessage();
}

std::uint32_t InfoWord(const std::string& jhr, std::size_t offset) {
  return GetLe32(reinterpret_cast<const std::uint8_t*>(jhr.data()) + offset);
}

std::unique_ptr<JamMessageBase> OpenBase(const std::string& path) {
  auto base = JamMessageBase::New();
  base->SetPath(path);
  EXPECT_EQ(base->Open(), kOk);
  return base;
}

TEST(JamRepairTest, CountersLeftBehindAreSetRightAndNothingElseChanges) {
  ScratchDir dir;
  const std::string path = dir / "notes";
  {
    auto creator = JamMessageBase::New();
    creator->SetPath(path);
    ASSERT_EQ(creator->Create(0, 0), kOk);
  }
  {
    auto base = OpenBase(path);
    ASSERT_EQ(Post(*base, "Ann"), kOk);
    ASSERT_EQ(Post(*base, "Bob"), kOk);
    ASSERT_EQ(Post(*base, "Cid"), kOk);
    ASSERT_EQ(base->Close(), kOk);
  }
  const std::string whole = ReadBytes(path + ".JHR");
  ASSERT_EQ(InfoWord(whole, jam::kInfoActiveMsgs), 3u);

  // Nothing to repair: the answer is 0, the note empty, the files as they were.
  {
    auto base = OpenBase(path);
    EXPECT_EQ(base->Repair(), kOk);
    EXPECT_EQ(base->TakeRepairNote(), "");
    ASSERT_EQ(base->Close(), kOk);
    EXPECT_EQ(ReadBytes(path + ".JHR"), whole);
  }

  // The writer of the third message died before its info block: both counters one short.
  std::string behind = whole;
  PutLe32(reinterpret_cast<std::uint8_t*>(behind.data()) + jam::kInfoActiveMsgs, 2);
  PutLe32(reinterpret_cast<std::uint8_t*>(behind.data()) + jam::kInfoModCounter, 2);
  WriteBytes(path + ".JHR", behind);
  auto base = OpenBase(path);
  EXPECT_EQ(base->Repair(), kOk);
  EXPECT_EQ(base->TakeRepairNote(), "active messages set from 2 to 3");
  EXPECT_EQ(base->TakeRepairNote(), "");
  ASSERT_EQ(base->Close(), kOk);
  EXPECT_EQ(ReadBytes(path + ".JHR"), whole);
}

TEST(JamRepairTest, RepairOfABaseNotOpenAnswersInvalidHandle) {
  auto base = JamMessageBase::New();
  base->SetPath("nowhere");
  EXPECT_EQ(base->Repair(), kInvalidHandle);
}

}  // namespace
}  // namespace zok
