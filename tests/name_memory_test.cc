// Whole-program tests of the names a run remembers. A run looks each file name up in
// its directory once and opens it by the remembered spelling after that; the sysop
// may rename a base file, or a packer recreate the base, between two messages. The
// run must then find the files under their new names and write the same bytes as a
// run during which nothing happened, and a file it creates gets today's spelling.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "bbs_fixture.h"
#include "support/text.h"

namespace zok::testing {
namespace {

namespace fs = std::filesystem;

// Has `change` made to the directory once, right after the first message was written
// whole: before the `nth` call of kind `call` in the run. The Hudson base: before the
// `nth` commit (the journal's entry and the Hudson base's four records are committed
// before its info record is written, under the lock; the info record's commit comes
// after it). The JAM base commits its last record under the lock and its info block
// with the next message: there the change comes right before the second message takes
// the lock (its first lock is the first message's).
void ChangeAfterFirstMessage(RunPlatform* platform, PlatformCall call, int nth,
                             std::function<void()> change) {
  platform->onCall = [call, nth, change = std::move(change)](PlatformCall made, int count) {
    if (made == call && count == nth) change();
  };
}

class NameMemoryTest : public BbsFixture {
 protected:
  // Three users whose calls raise them, each with a message into `base`, whose files
  // are spelt in lower case before the run.
  void WriteBoard(Base base) {
    const std::string area = UseBase(base);
    if (base == Base::kHudson) {
      std::string info(406, '\0');
      info[0] = 1;  // the lowest message number
      WriteFile("MSGINFO.BBS", info);
      for (const char* name : {"MSGHDR.BBS", "MSGTXT.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS"}) {
        WriteFile(name, "");
      }
    }
    WriteFile("zok.cfg", "rapath .\\\r\nralog RA.LOG\r\naddress 2:250/10\r\n" + area +
                             "callssubject Calls\r\ncallstext calls.txt\r\ncalls 10 200 20\r\n");
    WriteFile("calls.txt", "Dear $firstname, level $tolevel.\r\n");
    WriteUsers({{.name = "Ann One", .calls = 250},
                {.name = "Bob Two", .calls = 250},
                {.name = "Cy Three", .calls = 250}});
    for (const auto& file : BaseFiles()) Rename(file, Respelt(file, LowerText));
  }

  // The base files by their path in the scratch directory.
  std::vector<std::string> BaseFiles() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      const std::string name = UpperText(entry.path().filename().string());
      if (name.starts_with("MSG") || name.starts_with("NOTES.")) {
        files.push_back(fs::relative(entry.path(), dir_).string());
      }
    }
    return files;
  }

  // `path` with its last component spelt by `spell`.
  static std::string Respelt(const std::string& path,
                             const std::function<std::string(std::string_view)>& spell) {
    const fs::path p(path);
    return (p.parent_path() / spell(p.filename().string())).string();
  }

  void Rename(const std::string& from, const std::string& to) const {
    fs::rename(PathOf(from), PathOf(to));
  }

  // The files by the upper-case spelling of their path.
  static std::map<std::string, std::string> ByUpperName(
      const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> result;
    for (const auto& [name, bytes] : files) result[UpperText(name)] = bytes;
    return result;
  }

};

// Renamed by the sysop (the old spelling is gone), or recreated by a packer as new
// files under another spelling: the next messages land in the files that are there
// now, and every byte is what an undisturbed run writes.
TEST_F(NameMemoryTest, BaseRenamedOrRecreatedBetweenMessagesIsFoundAgain) {
  const struct {
    const char* what;
    std::function<std::string(std::string_view)> spell;  // of the last component
    bool copy;  // a new file (a new inode) instead of a rename
  } changes[] = {
      {"renamed to upper case", [](std::string_view name) { return UpperText(name); }, false},
      {"recreated in mixed case",
       [](std::string_view name) {
         std::string mixed = UpperText(name);
         for (std::size_t i = 0; i < mixed.size(); i += 2) {
           mixed[i] = LowerText(mixed.substr(i, 1))[0];
         }
         return mixed;
       },
       true},
  };
  for (const Base base : {Base::kHudson, Base::kJam}) {
    for (const auto& change : changes) {
      SCOPED_TRACE(std::string(base == Base::kHudson ? "Hudson, " : "JAM, ") + change.what);
      RestoreFiles({});
      WriteBoard(base);
      const std::map<std::string, std::string> before = Files();

      RunPlatform plain;
      ASSERT_EQ(RunZokHere(plain).exitCode, 0) << plain.console;
      const std::map<std::string, std::string> undisturbed = Files();
      RestoreFiles(before);

      std::vector<std::string> renamed;
      RunPlatform platform;
      const bool hudson = base == Base::kHudson;
      ChangeAfterFirstMessage(&platform, hudson ? PlatformCall::kSync : PlatformCall::kLock,
                              hudson ? 6 : 2, [&] {
        for (const std::string& file : BaseFiles()) {
          const std::string to = Respelt(file, change.spell);
          if (change.copy) {
            fs::copy_file(PathOf(file), PathOf(to + ".new"));
            fs::remove(PathOf(file));
            Rename(to + ".new", to);
          } else {
            Rename(file, to);
          }
          renamed.push_back(to);
        }
      });
      const RunResult result = RunZokHere(platform);
      ASSERT_EQ(result.exitCode, 0) << result.console;
      ASSERT_FALSE(renamed.empty());

      const std::map<std::string, std::string> after = Files();
      const auto expected = ByUpperName(undisturbed);
      const auto got = ByUpperName(after);
      ASSERT_EQ(got.size(), expected.size());
      for (const auto& [name, bytes] : expected) {
        EXPECT_TRUE(got.count(name) == 1 && got.at(name) == bytes) << name << " differs";
      }
      // No file under the old spelling came back: exactly the new names hold the base.
      for (const std::string& name : renamed) EXPECT_EQ(after.count(name), 1u) << name;
      EXPECT_EQ(after.size(), undisturbed.size());
    }
  }
}

// A base the packer removed between two messages is created again by the next one, in
// the program's own spelling, not in the spelling the run found before.
TEST_F(NameMemoryTest, BaseRemovedBetweenMessagesIsCreatedUnderItsOwnSpelling) {
  WriteBoard(Base::kHudson);
  RunPlatform platform;
  ChangeAfterFirstMessage(&platform, PlatformCall::kSync, 5, [&] {
    for (const std::string& file : BaseFiles()) fs::remove(PathOf(file));
  });
  const RunResult result = RunZokHere(platform);
  ASSERT_EQ(result.exitCode, 0) << result.console;
  for (const char* name :
       {"MSGINFO.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS"}) {
    EXPECT_TRUE(Exists(name)) << name;
    EXPECT_FALSE(Exists(LowerText(name))) << name;
  }
  EXPECT_EQ(ReadFile("MSGHDR.BBS").size(), 2u * 187);  // the second and third message
}

}  // namespace
}  // namespace zok::testing
