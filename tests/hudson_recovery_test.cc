// Whole-program tests of a Hudson base that another program, a kill or a power cut left
// in a state a run must set right without losing anything a complete message holds:
// text a message editor saved again, whole messages the counters lag behind, tails a
// power cut left torn or zero-filled, a creation cut short, a half-append another
// writer built on, and the export entries and recipient marks the repair and recovery
// depend on. Where the case allows, the base after the run is compared byte for byte
// with the one an uninterrupted run leaves.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bbs_fixture.h"
#include "message_reader.h"
#include "msgbase/hudson/hudson_format.h"
#include "msgbase/hudson/hudson_test_support.h"
#include "notify/journal_format.h"

namespace zok::testing {
namespace {

namespace ht = hudson_testing;
using FileMap = std::map<std::string, std::string>;

const char* const kBaseFiles[] = {"MSGINFO.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS",
                                  "MSGTXT.BBS"};

// A message of another writer on board 7: `number`, its text at record `startRec`.
struct Peer {
  std::string header, index, toIndex, text;
};
Peer PeerMessage(unsigned number, unsigned startRec) {
  ht::Header h;
  h.number = number;
  h.startRec = startRec;
  h.numRecs = 1;
  h.board = 7;
  h.to = ht::Field(36, "\x0BPeer Reader");
  h.from = ht::Field(36, "\x0BPeer Writer");
  h.subject = ht::Field(73, "\x05Hello");
  return {ht::HeaderBytes(h), ht::IndexEntry(number, 7), h.to, ht::TextBlock("Peer text\r")};
}

class HudsonRecoveryTest : public BbsFixture {
 protected:
  void SetUp() override {
    BbsFixture::SetUp();
    WriteBoard();
  }
  void WriteBoard() const {
    WriteFile("zok.cfg", "rapath .\\\r\nralog RA.LOG\r\naddress 2:250/10\r\n" +
                             UseBase(Base::kHudson) +
                             "callssubject Calls\r\ncallstext calls.txt\r\ncalls 10 200 20\r\n");
    WriteFile("calls.txt", "Dear $firstname, level $tolevel.\r\n");
  }
  std::string AreaId() const { return "H007" + dir_ + "/"; }
  // A run that raises each of `names` (and nobody else) and posts one message to each.
  RunResult RunFor(const std::vector<std::string>& names, RunPlatform* platform = nullptr) {
    std::vector<TestUser> users;
    for (const std::string& name : names) users.push_back({.name = name, .calls = 250});
    WriteUsers(users);
    std::filesystem::remove(PathOf("zok.dat"));
    std::filesystem::remove(PathOf("RA.LOG"));
    RunPlatform own;
    return RunZokHere(platform != nullptr ? *platform : own);
  }
  void RunCleanFor(const std::vector<std::string>& names) {
    const RunResult result = RunFor(names);
    ASSERT_EQ(result.exitCode, 0) << result.console;
  }
  FileMap BaseBytes() const {
    FileMap bytes;
    for (const char* name : kBaseFiles) bytes[name] = ReadFile(name);
    return bytes;
  }
  void WriteBase(const FileMap& bytes) const {
    for (const auto& [name, content] : bytes) WriteFile(name, content);
  }
  void ExpectRepairLine(const std::string& note) const {
    EXPECT_NE(ReadFile("RA.LOG").find("  Message base repaired: " + note + "\r\n"),
              std::string::npos)
        << ReadFile("RA.LOG");
  }
  std::string Record(const std::string& file, std::size_t size, std::size_t record) const {
    return ReadFile(file).substr(record * size, size);
  }
};

// --- Text a kept header reaches ------------------------------------------------------------

// A message editor saves message 1's changed text again at the end of MSGTXT.BBS and
// points its header there; then a writer is killed with half a header written. The
// repair takes back the half header only: message 1 keeps its new text, and the next
// message goes behind it, as if no writer had been killed.
TEST_F(HudsonRecoveryTest, TextAMessageEditorSavedAgainIsKept) {
  RunCleanFor({"Caller One", "Caller Two"});
  FileMap base = BaseBytes();
  const std::size_t resaved = base["MSGTXT.BBS"].size() / hudson::kTextBlockSize;
  base["MSGTXT.BBS"] += ht::TextBlock("Edited by the sysop.\r");
  base["MSGHDR.BBS"][hudson::kHdrStartRec] = static_cast<char>(resaved);
  WriteBase(base);
  const FileMap edited = Files();

  RunCleanFor({"Caller Three"});
  const FileMap uninterrupted = BaseBytes();

  RestoreFiles(edited);
  WriteFile("MSGHDR.BBS", base["MSGHDR.BBS"] + std::string(90, '\x03'));
  RunCleanFor({"Caller Three"});
  ExpectRepairLine("MSGHDR.BBS cut from 464 to 374 bytes");
  EXPECT_EQ(BaseBytes(), uninterrupted);
  const std::vector<StoredMessage> messages = ReadMessages(AreaId());
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].text, "Edited by the sysop.\r");
}

// --- Whole messages past the counters, counters past the messages --------------------------

// Three messages stored whole; MSGINFO.BBS then says otherwise. The repair trusts the
// whole records: it raises or sets back the counters to them, and the next message
// follows as after an undisturbed base.
TEST_F(HudsonRecoveryTest, CountersAreMadeTrueToTheWholeMessages) {
  RunCleanFor({"Caller One"});
  const std::string infoOfOne = ReadFile("MSGINFO.BBS");
  RunCleanFor({"Caller Two"});
  const std::string infoOfTwo = ReadFile("MSGINFO.BBS");
  RunCleanFor({"Caller Three"});
  const FileMap three = Files();
  RunCleanFor({"Caller Four"});
  const FileMap uninterrupted = BaseBytes();

  const struct {
    const char* what;
    std::string info;
    const char* repair;
  } cases[] = {
      {"an older MSGINFO.BBS put back", infoOfOne,
       "messages 2 to 3 adopted; MSGINFO.BBS counters set to highest 3, 3 active"},
      // A power cut after the records were committed, before the info record was.
      {"the last message's info record lost", infoOfTwo,
       "message 3 adopted; MSGINFO.BBS counters set to highest 3, 3 active"},
      {"counters one message ahead", ht::Info(1, 4, 4, {{7, 4}}),
       "MSGINFO.BBS counters set to highest 3, 3 active"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreFiles(three);
    WriteFile("MSGINFO.BBS", c.info);
    RunCleanFor({"Caller Four"});
    ExpectRepairLine(c.repair);
    EXPECT_EQ(BaseBytes(), uninterrupted);
  }
}

// What a power cut leaves of the second message's append (the info record still the
// first one's): records lost as a tail, or seen as zeros where the disk had allocated
// them. Nothing of it is a message: all of it is cut, and the rerun stores the second
// message as the uninterrupted run did.
TEST_F(HudsonRecoveryTest, TornAndZeroFilledTailsOfAPowerCutAreCut) {
  RunCleanFor({"Caller One"});
  const FileMap one = Files();
  const FileMap first = BaseBytes();
  RunCleanFor({"Caller Two"});
  const FileMap second = BaseBytes();
  const std::string cutAll =
      "MSGHDR.BBS cut from 374 to 187 bytes; MSGTOIDX.BBS cut from 72 to 36 bytes; "
      "MSGIDX.BBS cut from 6 to 3 bytes; MSGTXT.BBS cut from 512 to 256 bytes";

  // The second message's bytes of `file` with its appended record seen as zeros.
  auto zeroed = [&](const char* file) {
    std::string bytes = second.at(file);
    const std::size_t from = first.at(file).size();
    return bytes.replace(from, bytes.size() - from, bytes.size() - from, '\0');
  };
  const struct {
    const char* what;
    std::map<std::string, std::string> files;  // beside the first message's files
    std::string repair;
  } cases[] = {
      {"the index record seen as zeros",
       {{"MSGTXT.BBS", second.at("MSGTXT.BBS")},
        {"MSGHDR.BBS", second.at("MSGHDR.BBS")},
        {"MSGTOIDX.BBS", second.at("MSGTOIDX.BBS")},
        {"MSGIDX.BBS", zeroed("MSGIDX.BBS")}},
       cutAll},
      {"the header seen as zeros",
       {{"MSGTXT.BBS", second.at("MSGTXT.BBS")},
        {"MSGHDR.BBS", zeroed("MSGHDR.BBS")},
        {"MSGTOIDX.BBS", second.at("MSGTOIDX.BBS")},
        {"MSGIDX.BBS", second.at("MSGIDX.BBS")}},
       cutAll},
      {"the text seen as zeros",
       {{"MSGTXT.BBS", zeroed("MSGTXT.BBS")},
        {"MSGHDR.BBS", second.at("MSGHDR.BBS")},
        {"MSGTOIDX.BBS", second.at("MSGTOIDX.BBS")},
        {"MSGIDX.BBS", second.at("MSGIDX.BBS")}},
       cutAll},
      {"the text torn, the header lost",
       {{"MSGTXT.BBS", second.at("MSGTXT.BBS").substr(0, 300)},
        {"MSGTOIDX.BBS", second.at("MSGTOIDX.BBS")}},
       "MSGTOIDX.BBS cut from 72 to 36 bytes; MSGTXT.BBS cut from 300 to 256 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreFiles(one);
    WriteBase(c.files);
    RunCleanFor({"Caller Two"});
    ExpectRepairLine(c.repair);
    EXPECT_EQ(BaseBytes(), second);
  }
}

// --- A creation cut short ------------------------------------------------------------------

// A kill or a power cut while the base was being made leaves some of its files, empty or
// with part of a new info record; no message was ever written to them, so the run makes
// the base again and goes on as the first night's run does. A base that was written to
// is never made again: it is refused, with the reason on standard error.
TEST_F(HudsonRecoveryTest, ABaseWhoseCreationWasCutShortIsMadeAgain) {
  const FileMap nothing = Files();
  RunCleanFor({"Caller One"});
  FileMap uninterrupted = Files();
  uninterrupted.erase("RA.LOG");
  const std::string freshInfo = ht::Info(1, 0, 0);

  const struct {
    const char* what;
    FileMap files;
    bool madeAgain;
  } cases[] = {
      {"four empty files, no MSGINFO.BBS",
       {{"MSGHDR.BBS", ""}, {"MSGIDX.BBS", ""}, {"MSGTOIDX.BBS", ""}, {"MSGTXT.BBS", ""}},
       true},
      {"an empty MSGINFO.BBS beside them",
       {{"MSGINFO.BBS", ""},
        {"MSGHDR.BBS", ""},
        {"MSGIDX.BBS", ""},
        {"MSGTOIDX.BBS", ""},
        {"MSGTXT.BBS", ""}},
       true},
      {"MSGINFO.BBS whole, MSGHDR.BBS never made",
       {{"MSGINFO.BBS", freshInfo}, {"MSGIDX.BBS", ""}, {"MSGTOIDX.BBS", ""}, {"MSGTXT.BBS", ""}},
       true},
      {"MSGINFO.BBS alone, torn", {{"MSGINFO.BBS", freshInfo.substr(0, 100)}}, true},
      {"MSGINFO.BBS counting a message, nothing else",
       {{"MSGINFO.BBS", ht::Info(1, 1, 1, {{7, 1}})}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreFiles(nothing);
    WriteBase(c.files);
    if (c.madeAgain) {
      // A dry run takes it for the missing base the run will make, and writes nothing.
      WriteUsers({{.name = "Caller One", .calls = 250}});
      const FileMap before = Files();
      const RunResult dry = RunZok("--dry-run");
      EXPECT_EQ(dry.exitCode, 0) << dry.console;
      EXPECT_EQ(Files(), before);
    }
    const RunResult result = RunFor({"Caller One"});
    if (!c.madeAgain) {
      EXPECT_EQ(result.exitCode, 1) << result.console;
      EXPECT_NE(result.errors.find("Error opening message base"), std::string::npos)
          << result.errors;
      EXPECT_NE(result.errors.find("inconsistent"), std::string::npos) << result.errors;
      continue;
    }
    ASSERT_EQ(result.exitCode, 0) << result.console;
    ExpectRepairLine("a base whose creation was cut short created again");
    FileMap after = Files();
    after.erase("RA.LOG");
    EXPECT_EQ(after, uninterrupted);
  }
}

// --- A half-append another writer built on -------------------------------------------------

// Our writer stopped inside its append of message 2; another writer, next for the lock,
// took number 2 from the old MSGINFO.BBS and appended its own message behind ours. The
// next run finds it: our header is retired (marked deleted, with index and to-index
// entries of its own), the other writer's message keeps its number, records and text
// untouched, and our message goes in afresh as number 3.
TEST_F(HudsonRecoveryTest, AHalfAppendAnotherWriterBuiltOnIsRetired) {
  RunCleanFor({"Caller One"});
  const FileMap one = Files();
  const FileMap first = BaseBytes();
  RunCleanFor({"Caller Two"});
  const FileMap second = BaseBytes();
  auto ours = [&](const char* file) { return second.at(file).substr(first.at(file).size()); };
  const std::size_t textEnd = first.at("MSGTXT.BBS").size() / hudson::kTextBlockSize;
  const Peer behind = PeerMessage(2, static_cast<unsigned>(textEnd + 1));  // behind our text
  const Peer over = PeerMessage(2, static_cast<unsigned>(textEnd));        // where our text was due

  const struct {
    const char* what;
    FileMap files;
    const char* why;
    std::string peerText;  // where the other writer's text lies
  } cases[] = {
      {"our text and header",
       {{"MSGTXT.BBS", first.at("MSGTXT.BBS") + ours("MSGTXT.BBS") + behind.text},
        {"MSGHDR.BBS", first.at("MSGHDR.BBS") + ours("MSGHDR.BBS") + behind.header},
        {"MSGTOIDX.BBS", first.at("MSGTOIDX.BBS") + behind.toIndex},
        {"MSGIDX.BBS", first.at("MSGIDX.BBS") + behind.index}},
       "no index entry of its own",
       behind.header},
      {"our text, header and to-index entry",
       {{"MSGTXT.BBS", first.at("MSGTXT.BBS") + ours("MSGTXT.BBS") + behind.text},
        {"MSGHDR.BBS", first.at("MSGHDR.BBS") + ours("MSGHDR.BBS") + behind.header},
        {"MSGTOIDX.BBS", first.at("MSGTOIDX.BBS") + ours("MSGTOIDX.BBS") + behind.toIndex},
        {"MSGIDX.BBS", first.at("MSGIDX.BBS") + behind.index}},
       "no index entry of its own",
       behind.header},
      {"all four of our records",
       {{"MSGTXT.BBS", first.at("MSGTXT.BBS") + ours("MSGTXT.BBS") + behind.text},
        {"MSGHDR.BBS", first.at("MSGHDR.BBS") + ours("MSGHDR.BBS") + behind.header},
        {"MSGTOIDX.BBS", first.at("MSGTOIDX.BBS") + ours("MSGTOIDX.BBS") + behind.toIndex},
        {"MSGIDX.BBS", first.at("MSGIDX.BBS") + ours("MSGIDX.BBS") + behind.index}},
       "its number is another message's",
       behind.header},
      // A power cut showed our index record as zeros before the other writer went on.
      {"all four of our records, our index record seen as zeros",
       {{"MSGTXT.BBS", first.at("MSGTXT.BBS") + ours("MSGTXT.BBS") + behind.text},
        {"MSGHDR.BBS", first.at("MSGHDR.BBS") + ours("MSGHDR.BBS") + behind.header},
        {"MSGTOIDX.BBS", first.at("MSGTOIDX.BBS") + ours("MSGTOIDX.BBS") + behind.toIndex},
        {"MSGIDX.BBS", first.at("MSGIDX.BBS") + std::string(3, '\0') + behind.index}},
       "its number is another message's",
       behind.header},
      // A writer that puts its header first: ours points at the text the other writer
      // then put where ours was due.
      {"our header only, pointing at the other writer's text",
       {{"MSGTXT.BBS", first.at("MSGTXT.BBS") + over.text},
        {"MSGHDR.BBS", first.at("MSGHDR.BBS") + ours("MSGHDR.BBS") + over.header},
        {"MSGTOIDX.BBS", first.at("MSGTOIDX.BBS") + over.toIndex},
        {"MSGIDX.BBS", first.at("MSGIDX.BBS") + over.index}},
       "no index entry of its own",
       over.header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreFiles(one);
    WriteBase(c.files);
    WriteFile("MSGINFO.BBS", ht::Info(1, 2, 2, {{7, 2}}));  // the other writer's
    const std::string text = ReadFile("MSGTXT.BBS");

    RunCleanFor({"Caller Two"});
    ExpectRepairLine(std::string("message 2 at record 1 retired (") + c.why + ")");
    // Ours, retired: deleted, under a recipient nobody has, out of every index.
    const std::string retired = Record("MSGHDR.BBS", hudson::kHeaderSize, 1);
    EXPECT_NE(static_cast<std::uint8_t>(retired[hudson::kHdrMsgAttr]) & hudson::kMsgAttrDeleted, 0);
    EXPECT_EQ(hudson::GetFieldText(reinterpret_cast<const std::uint8_t*>(&retired[hudson::kHdrTo]),
                                   hudson::kNameChars),
              "* Deleted *");
    EXPECT_EQ(Record("MSGIDX.BBS", hudson::kIndexSize, 1), ht::IndexEntry(65535, 7));
    EXPECT_EQ(Record("MSGTOIDX.BBS", hudson::kToIndexSize, 1), ht::Field(36, "\x0B* Deleted *"));
    // The other writer's message as it wrote it, in its places.
    EXPECT_EQ(Record("MSGHDR.BBS", hudson::kHeaderSize, 2), c.peerText);
    EXPECT_EQ(Record("MSGIDX.BBS", hudson::kIndexSize, 2), behind.index);
    EXPECT_EQ(Record("MSGTOIDX.BBS", hudson::kToIndexSize, 2), behind.toIndex);
    EXPECT_EQ(ReadFile("MSGTXT.BBS").substr(0, text.size()), text);
    // Ours afresh, and counters that count what is there.
    EXPECT_EQ(ReadFile("MSGINFO.BBS"), ht::Info(1, 3, 3, {{7, 3}}));
    const std::vector<StoredMessage> messages = ReadMessages(AreaId());
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1].to, "Peer Reader");
    EXPECT_EQ(messages[1].text, "Peer text\r");
    EXPECT_EQ(messages[2].number, 3);
    EXPECT_EQ(messages[2].to, "Caller Two");
  }
}

// --- Export entries of the records the repair cuts -----------------------------------------

// A writer killed inside an echomail or netmail append left its header and its export
// entry. The repair cuts the header, so the entry goes too: left, it would send the mail
// processor to the header our next (private, local) message takes. The entry of the
// message before stays.
TEST_F(HudsonRecoveryTest, AnExportEntryOfACutHeaderIsCutWithIt) {
  RunCleanFor({"Caller One"});
  const FileMap one = Files();
  for (const char* exportFile : {"ECHOMAIL.BBS", "NETMAIL.BBS"}) {
    SCOPED_TRACE(exportFile);
    RestoreFiles(one);
    WriteFile("MSGHDR.BBS", ReadFile("MSGHDR.BBS") + PeerMessage(2, 1).header);
    WriteFile(exportFile, ht::Word(0) + ht::Word(1));
    RunCleanFor({"Caller Two"});
    ExpectRepairLine(std::string("MSGHDR.BBS cut from 374 to 187 bytes; ") + exportFile +
                     " cut from 4 to 2 bytes");
    EXPECT_EQ(ReadFile(exportFile), ht::Word(0));
  }
}

// --- A message the user has read or deleted ------------------------------------------------

// A run stored the first of two messages and was killed before its journal entry was
// marked done (the mark rides on the next entry's write). Before the next run the user
// read the message (or read and deleted it): MSGTOIDX.BBS no longer holds the name.
// Recovery must still find the message and send nothing again.
class DoneMarkLost : public RunPlatform {
 public:
  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override {
    const ErrorCode code = RunPlatform::Open(path, mode, fd);
    if (code == kOk) names_[*fd] = UpperFileName(path);
    return code;
  }
  ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) override {
    if (names_[fd] == "ZOK.JNL" && static_cast<const char*>(buffer)[0] == kStateDone) {
      return kWriteFault;
    }
    return RunPlatform::WriteAt(fd, offset, buffer, count);
  }

 private:
  std::map<int, std::string> names_;
};

TEST_F(HudsonRecoveryTest, AMessageTheUserReadOrDeletedIsNotSentAgain) {
  const struct {
    const char* what;
    std::uint8_t attributes;  // set in the header
    const char* toIndex;
    unsigned indexNumber;
  } cases[] = {
      {"read", hudson::kMsgAttrReceived, "\x0C* Received *", 1},
      {"read and deleted", hudson::kMsgAttrReceived | hudson::kMsgAttrDeleted, "\x0B* Deleted *",
       65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreFiles({});
    WriteBoard();
    DoneMarkLost stopping;
    const RunResult stopped = RunFor({"Caller One", "Caller Two"}, &stopping);
    ASSERT_NE(stopped.exitCode, 0) << stopped.console;
    ASSERT_TRUE(Exists("zok.jnl"));
    ASSERT_EQ(ReadFile("MSGHDR.BBS").size(), hudson::kHeaderSize);
    // What the BBS writes when the user reads the message (and deletes it).
    std::string header = ReadFile("MSGHDR.BBS");
    header[hudson::kHdrMsgAttr] = static_cast<char>(header[hudson::kHdrMsgAttr] | c.attributes);
    WriteFile("MSGHDR.BBS", header);
    WriteFile("MSGTOIDX.BBS", ht::Field(36, c.toIndex));
    WriteFile("MSGIDX.BBS", ht::IndexEntry(c.indexNumber, 7));

    RunPlatform clean;
    const RunResult next = RunZokHere(clean);
    ASSERT_EQ(next.exitCode, 0) << next.console;
    EXPECT_FALSE(Exists("zok.jnl"));
    // The read message as the user left it, and only the second user's message behind it.
    const std::string headers = ReadFile("MSGHDR.BBS");
    ASSERT_EQ(headers.size(), 2 * hudson::kHeaderSize);
    EXPECT_EQ(headers.substr(0, hudson::kHeaderSize), header);
    EXPECT_EQ(hudson::GetFieldText(reinterpret_cast<const std::uint8_t*>(
                                       &headers[hudson::kHeaderSize + hudson::kHdrTo]),
                                   hudson::kNameChars),
              "Caller Two");
  }
}

// A base refused while a stopped run's messages are looked for in it stops the run as
// any refused base does, with the reason on standard error.
TEST_F(HudsonRecoveryTest, ABaseRefusedWhileAStoppedRunIsRecoveredSaysWhy) {
  DoneMarkLost stopping;
  ASSERT_NE(RunFor({"Caller One", "Caller Two"}, &stopping).exitCode, 0);
  ASSERT_TRUE(Exists("zok.jnl"));
  std::filesystem::remove(PathOf("MSGHDR.BBS"));

  RunPlatform clean;
  const RunResult next = RunZokHere(clean);
  EXPECT_EQ(next.exitCode, 1) << next.console;
  EXPECT_NE(next.errors.find("Error opening message base"), std::string::npos) << next.errors;
  EXPECT_NE(next.errors.find("inconsistent"), std::string::npos) << next.errors;
  EXPECT_TRUE(Exists("zok.jnl"));
}

// --- The order in which a message reaches the disk -----------------------------------------

// Every write and commit of the base files, in order, by file.
class CommitOrder : public RunPlatform {
 public:
  std::vector<std::string> calls;

  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override {
    const ErrorCode code = RunPlatform::Open(path, mode, fd);
    if (code == kOk) names_[*fd] = UpperFileName(path);
    return code;
  }
  ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) override {
    calls.push_back("write " + names_[fd]);
    return RunPlatform::WriteAt(fd, offset, buffer, count);
  }
  ErrorCode Append(int fd, const void* buffer, std::size_t count) override {
    calls.push_back("write " + names_[fd]);
    return RunPlatform::Append(fd, buffer, count);
  }
  ErrorCode Sync(int fd) override {
    calls.push_back("sync " + names_[fd]);
    return RunPlatform::Sync(fd);
  }

 private:
  std::map<int, std::string> names_;
};

// A message is counted only once it is on the disk whole: every time MSGINFO.BBS is
// written, each of the other four files has been committed since its last write, and
// each was written for the message. So a power cut leaves either no trace of the
// message, or a whole one the counters do not count yet; never counters ahead of it.
TEST_F(HudsonRecoveryTest, TheInfoRecordIsWrittenOnlyAfterTheRecordsItCountsAreCommitted) {
  RunCleanFor({"Caller One"});  // the base exists: its creation is not counted here
  CommitOrder platform;
  ASSERT_EQ(RunFor({"Caller Two", "Caller Three", "Caller Four"}, &platform).exitCode, 0);
  int infoWrites = 0;
  std::map<std::string, bool> written;    // since the last MSGINFO.BBS write
  std::map<std::string, bool> committed;  // since its last write
  for (const std::string& call : platform.calls) {
    const std::string file = call.substr(call.find(' ') + 1);
    if (call == "write MSGINFO.BBS") {
      ++infoWrites;
      for (const char* name : {"MSGTXT.BBS", "MSGHDR.BBS", "MSGTOIDX.BBS", "MSGIDX.BBS"}) {
        EXPECT_TRUE(written[name] && committed[name]) << name << " at info write " << infoWrites;
      }
      written.clear();
    } else if (call.starts_with("write ")) {
      written[file] = true;
      committed[file] = false;
    } else {
      committed[file] = true;
    }
  }
  EXPECT_EQ(infoWrites, 3);
}

}  // namespace
}  // namespace zok::testing
