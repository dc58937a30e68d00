// The JAM base's Repair: counters a writer that died before its info block left behind,
// or a power cut left ahead, messages another program deleted, and what it answers when
// there is nothing to repair.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "msgbase/jam/jam_message_base.h"
#include "msgbase/jam/jam_test_support.h"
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

std::unique_ptr<JamMessageBase> OpenBase(const std::string& path) {
  auto base = JamMessageBase::New();
  base->SetPath(path);
  EXPECT_EQ(base->Open(), kOk);
  return base;
}

// A base of three whole messages, changed as the case says, then repaired: the note says
// what was set right, and every file is as the case expects.
TEST(JamRepairTest, CountersAreSetToWhatAReaderFindsAndNothingElseChanges) {
  using Files = std::map<std::string, std::string>;
  const auto setInfo = [](Files* files, std::size_t offset, std::uint32_t value) {
    PutLe32(reinterpret_cast<std::uint8_t*>((*files)[".JHR"].data()) + offset, value);
  };
  const struct {
    const char* what;
    // The base as the repair finds it, and as it must leave it.
    std::function<void(const std::string& path, Files* found, Files* repaired)> change;
    std::string note;
  } cases[] = {
      {"nothing to repair", [](const std::string&, Files*, Files*) {}, ""},
      {"the writer of the third message died before its info block",
       [&](const std::string&, Files* found, Files*) {
         setInfo(found, jam::kInfoActiveMsgs, 2);
         setInfo(found, jam::kInfoModCounter, 2);
       },
       "active messages set from 2 to 3"},
      {"counters a power cut left ahead of the records",
       [&](const std::string&, Files* found, Files* repaired) {
         setInfo(found, jam::kInfoActiveMsgs, 5);
         setInfo(repaired, jam::kInfoModCounter, 4);
       },
       "active messages set from 5 to 3"},
      {"messages another program deleted",
       [&](const std::string& path, Files* found, Files* repaired) {
         jam_testing::ForeignDelete(path, 3);
         jam_testing::ForeignDelete(path, 1);
         for (const char* extension : {".JHR", ".JDT", ".JDX"}) {
           (*found)[extension] = (*repaired)[extension] = ReadBytes(path + extension);
         }
       },
       ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir / ("notes" + std::to_string(n++));
    {
      auto creator = JamMessageBase::New();
      creator->SetPath(path);
      ASSERT_EQ(creator->Create(0, 0), kOk);
      auto base = OpenBase(path);
      for (const char* to : {"Ann", "Bob", "Cid"}) ASSERT_EQ(Post(*base, to), kOk);
      ASSERT_EQ(base->Close(), kOk);
    }
    Files found, repaired;
    for (const char* extension : {".JHR", ".JDT", ".JDX"}) {
      found[extension] = repaired[extension] = ReadBytes(path + extension);
    }
    c.change(path, &found, &repaired);
    for (const auto& [extension, bytes] : found) WriteBytes(path + extension, bytes);

    auto base = OpenBase(path);
    EXPECT_EQ(base->Repair(), kOk);
    EXPECT_EQ(base->TakeRepairNote(), c.note);
    ASSERT_EQ(base->Close(), kOk);
    for (const auto& [extension, bytes] : repaired) {
      EXPECT_EQ(ReadBytes(path + extension), bytes) << extension;
    }
  }
}

TEST(JamRepairTest, RepairOfABaseNotOpenAnswersInvalidHandle) {
  auto base = JamMessageBase::New();
  base->SetPath("nowhere");
  EXPECT_EQ(base->Repair(), kInvalidHandle);
}

}  // namespace
}  // namespace zok
