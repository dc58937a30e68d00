// Whole-program tests of texts the sysop writes in UTF-8, as every Linux editor does:
// templates and subjects go into the base in code page 437 where it holds them, any
// other text byte for byte, and --check says which texts it will convert.

#include <algorithm>
#include <map>
#include <string>

#include "bbs_fixture.h"
#include "message_reader.h"

namespace zok::testing {
namespace {

// "Grüße" in the two character sets.
const std::string kUtf8 =
    "Gr\xC3\xBC\xC3\x9F"
    "e";
const std::string kCp437 =
    "Gr\x81\xE1"
    "e";
const std::string kEuro = "\xE2\x82\xAC";  // U+20AC, which code page 437 lacks

class Utf8TextTest : public BbsFixture {
 protected:
  // A Hudson board that greets New Nina with this subject and template.
  void WriteBoard(const std::string& subject, const std::string& text) {
    RestoreFiles({});
    WriteFile("zok.cfg", "rapath .\\\r\nralog RA.LOG\r\naddress 2:250/10\r\n" +
                             UseBase(Base::kHudson) + "hellosubject " + subject +
                             "\r\nhellotext hello.txt\r\n");
    WriteFile("hello.txt", text);
    WriteFile("zok.dat", "94-03-06\r\n");
    WriteUsers({{.name = "New Nina", .calls = 1, .firstDate = "03-06-94"}});
  }
};

TEST_F(Utf8TextTest, TemplatesAndSubjectsInUtf8AreStoredInCodePage437WhereItHoldsThem) {
  struct Case {
    const char* what;
    std::string subject, text;              // as the sysop wrote them
    std::string storedSubject, storedText;  // as the message carries them
  };
  const Case kCases[] = {
      {"UTF-8", kUtf8, kUtf8 + ", $firstname!\r\n", kCp437, kCp437 + ", New!\r"},
      {"code page 437", kCp437, kCp437 + ", $firstname!\r\n", kCp437, kCp437 + ", New!\r"},
      {"a byte order mark", kUtf8, "\xEF\xBB\xBFHi\r\n" + kUtf8 + "\r\n", kCp437,
       "Hi\r" + kCp437 + "\r"},
      // One character the code page lacks keeps the whole file as written; the subject
      // is decided on its own.
      {"UTF-8 the code page lacks", kUtf8, kUtf8 + "\r\n5 " + kEuro + "\r\n", kCp437,
       kUtf8 + "\r5 " + kEuro + "\r"},
      {"a subject the code page lacks", kUtf8 + " " + kEuro, "Hi\r\n", kUtf8 + " " + kEuro, "Hi\r"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteBoard(c.subject, c.text);
    const RunResult result = RunZok();
    EXPECT_EQ(result.exitCode, 0) << result.console;
    EXPECT_EQ(result.errors,
              "ZOK summary: 1 user read, 0 levels raised, 0 lowered, 1 greeting, "
              "0 subscriptions, 1 message stored, 0 messages of an earlier run delivered\n");
    const std::vector<StoredMessage> messages = ReadMessages("H007" + dir_ + "/");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].subject, c.storedSubject);
    // Behind the PID and MSGID lines.
    const std::string& stored = messages[0].text;
    EXPECT_EQ(stored.substr(stored.size() - std::min(stored.size(), c.storedText.size())),
              c.storedText);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), '\r'),
              2 + std::count(c.storedText.begin(), c.storedText.end(), '\r'));
    EXPECT_EQ(ReadFile("hello.txt"), c.text);
  }
}

// Notepad and other editors put a byte order mark before UTF-8 text. Before the first
// keyword of zok.cfg or the first name of the list it used to make the line match
// nothing: rapath ignored, the subscription never applied.
TEST_F(Utf8TextTest, AByteOrderMarkBeforeTheConfigurationAndTheListIsNoText) {
  WriteBoard("Hello", "Hi\r\n");
  WriteFile("zok.cfg", "\xEF\xBB\xBF" + ReadFile("zok.cfg") +
                           "sublist subs.txt\r\nsubsubject Paid\r\nsubtext hello.txt\r\n");
  WriteFile("subs.txt", "\xEF\xBB\xBFNew Nina /S50 /M3\r\n");
  const RunResult check = RunZok("--check");
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_EQ(check.output.find("problem:"), std::string::npos) << check.output;
  const RunResult result = RunZok();
  EXPECT_EQ(result.exitCode, 0) << result.console;
  EXPECT_EQ(ReadUser(0).security(), 50);
  EXPECT_EQ(ReadFile("subs.txt"), "");
}

TEST_F(Utf8TextTest, CheckNotesUtf8TextAsNoProblem) {
  WriteBoard(kUtf8, kUtf8 + ", $firstname!\r\n");
  RunResult result = RunZok("--check");
  EXPECT_EQ(result.exitCode, 0) << result.console;
  for (const std::string note :
       {"zok.cfg line 6: hellosubject: UTF-8 text; messages carry it in code page 437\n",
        "zok.cfg line 7: hellotext hello.txt: UTF-8 text; messages carry it in code page 437\n"}) {
    EXPECT_NE(result.output.find(note), std::string::npos) << note << result.output;
  }

  // Names in the list are not converted: a UTF-8 name never matches the user file's.
  WriteFile("zok.cfg", ReadFile("zok.cfg") + "sublist subs.txt\r\nsubsec 20\r\n");
  WriteFile("subs.txt", "Nina M" + std::string("\xC3\xBC") + "ller /M3\r\n");
  result = RunZok("--check");
  const std::string note =
      "subs.txt line 1: the name is UTF-8 text; it is compared byte for byte with the names of "
      "USERS.BBS, which are code page 437\n";
  EXPECT_NE(result.output.find(note), std::string::npos) << result.output;
}

}  // namespace
}  // namespace zok::testing
