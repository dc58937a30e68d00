/*
 * Writes the statistics screen into a scratch directory. Each of the .ASC, .ANS and .AVT files is
 * compared byte for byte with text built from a per-form table. That table gives the bytes each
 * screen operation yields. Header, Body and Footer rebuild the three write steps for one Form.
 * Figures holds the expected aligned figures and bracket texts of the eleven table lines, and
 * kCases pairs them with UserStatistics. A second test reads the ASCII file as plain lines. A
 * third puts a failing platform in place and checks which step answers the error and which file
 * errorPath names.
 */
#include "users/statistics_screen.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "run_platform.h"
#include "scratch_dir.h"
#include "support/platform.h"

namespace zok {
namespace {

using testing::ReadBytes;
using testing::ScratchDir;

using namespace std::string_literals;

// The bytes one form of the screen gets for each operation.
struct Form {
  const char* extension;
  std::map<int, std::string> color;  // by attribute
  std::string clearScreen;
  std::string clearLineEnd;
  std::string resetColor;
  char rule;  // what the double line (CD) becomes
};

// Every colour is empty here, so the ASCII file is the bare text. Clearing the screen, clearing to
// line end and resetting still each end a line.
const Form kAscii = {
    .extension = ".ASC",
    .color = {{0x1E, ""}, {0x0B, ""}, {0x1B, ""}, {0x0E, ""}, {0x0A, ""}},
    .clearScreen = "\x0C\r\n",
    .clearLineEnd = "\r\n",
    .resetColor = "\r\n",
    .rule = '-',
};
const Form kAnsi = {".ANS",
                    {{0x1E, "\x1b[0;44;1;33m"},
                     {0x0B, "\x1b[0;1;36m"},
                     {0x1B, "\x1b[0;44;1;36m"},
                     {0x0E, "\x1b[0;1;33m"},
                     {0x0A, "\x1b[0;1;32m"}},
                    "\x1b[0;40m\x1b[2J\r\n",
                    "\x1b[K\r\n",
                    "\x1b[0m\r\n",
                    '\xCD'};
const Form kAvatar = {".AVT",
                      {{0x1E, "\x16\x01\x1E"},
                       {0x0B, "\x16\x01\x0B"},
                       {0x1B, "\x16\x01\x1B"},
                       {0x0E, "\x16\x01\x0E"},
                       {0x0A, "\x16\x01\x0A"}},
                      "\x0C\x16\x01\x07\r\n",
                      "\x16\x07\r\n",
                      "\x16\x01\x07\r\n",
                      '\xCD'};

std::string Join(std::initializer_list<std::string> parts) {
  std::string joined;
  for (const std::string& part : parts) joined += part;
  return joined;
}

std::string Header(const Form& f) {
  // There is one leading blank and 78 rule characters. The ASCII form turns each double line into
  // "-".
  const std::string rule = " " + std::string(78, f.rule) + "\r\n";
  // The 21-byte title gets 57 blanks to fill 78 positions, and a blank before the title colour
  // makes 79.
  return Join({
      f.clearScreen,
      f.color.at(0x1E) + " Generated with ZOK 1.10, the Tierfold for RemoteAccess.",
      f.clearLineEnd,
      " Built for Linux sysops by the ZOK developers",
      f.clearLineEnd,
      "\r\n",
      f.color.at(0x0B) + rule,
      " " + f.color.at(0x1B) + " User file statistics" + std::string(57, ' ') + "\r\n",
      f.color.at(0x0B) + rule,
  });
}

// The eleven lines as the screen shows them: figure (already aligned) and the bracket
// text of percentage and kb lines.
struct Figures {
  std::string figure[11];
  std::string bracket[11];
};

std::string Body(const Form& f, const Figures& v) {
  const std::string label = f.color.at(0x0E);
  const std::string figure = f.color.at(0x0B);
  // The lambdas add no label colour themselves. The Join below prefixes it only on the lines where
  // the screen sets it again.
  auto plain = [&](const char* text, int i) { return text + figure + v.figure[i] + "\r\n"; };
  // A percentage line ends with an extra empty line after ")".
  auto percentage = [&](const char* text, int i) {
    return text + figure + v.figure[i] + label + " (" + figure + v.bracket[i] + "%" + label +
           ")\r\n\r\n";
  };
  auto kilobytes = [&](const char* text, int i) {
    return text + figure + v.figure[i] + label + " (" + figure + v.bracket[i] + label + "kb)\r\n";
  };
  // The lines without a label-colour prefix follow a percentage or kb line, which already ended in
  // the label colour. "Average messages/user" gets it again because the plain line before ended in
  // the figure colour.
  return Join({
      label + plain("                           Total users: ", 0),
      label + plain("           Number of calls in userfile: ", 1),
      label + plain("                    Average calls/user: ", 2),
      label + percentage(" Users that have called more than once: ", 3),
      plain("             Messages written by users: ", 4),
      label + plain("                 Average messages/user: ", 5),
      label + percentage("      Users that have written messages: ", 6),
      kilobytes("               Files uploaded by users: ", 7),
      percentage("        Users that have uploaded files: ", 8),
      kilobytes("             Files downloaded by users: ", 9),
      percentage("      Users that have downloaded files: ", 10),
  });
}

std::string Footer(const Form& f) {
  // The prompt's line end is followed by this form's reset bytes, so the ASCII file ends with an
  // empty line.
  return f.color.at(0x0A) + "Press enter to continue\x01\r\n" + f.resetColor;
}

struct Case {
  const char* name;
  UserStatistics stats;
  Figures expected;
};

// In the small case, 7 / 3 = 2, 200 / 3 = 66, 12345 / 3 = 4115 and 300 / 3 = 100. Past 16 bits,
// 70000 / 7 = 10000, 123456 / 7 = 17636, 600 / 7 = 85 and 100 / 7 = 14. "123456" and "100000" show
// that figures wider than five positions are not cut. With no users every quotient is 0, since the
// divisor is 0.
const Case kCases[] = {
    {"small user file",
     {.totalUsers = 3,
      .totalCalls = 7,
      .usersCalledMoreThanOnce = 2,
      .totalMessages = 12345,
      .usersWithMessages = 1,
      .totalUploadF = 5,
      .totalUploadK = 640,
      .usersWithUploads = 3,
      .totalDownloadF = 12,
      .totalDownloadK = 1048576,
      .usersWithDownloads = 2},
     {{"    3", "    7", "    2", "    2", "12345", " 4115", "    1", "    5", "    3", "   12",
       "    2"},
      {"", "", "", "66", "", "", "33", "640", "100", "1048576", "66"}}},
    {"sums past 16 bits",
     {.totalUsers = 7,
      .totalCalls = 70000,
      .usersCalledMoreThanOnce = 7,
      .totalMessages = 123456,
      .usersWithMessages = 6,
      .totalUploadF = 100000,
      .totalUploadK = 2000000,
      .usersWithUploads = 0,
      .totalDownloadF = -1,  // sums that wrapped are shown as they are
      .totalDownloadK = -5,
      .usersWithDownloads = 1},
     {{"    7", "70000", "10000", "    7", "123456", "17636", "    6", "100000", "    0", "   -1",
       "    1"},
      {"", "", "", "100", "", "", "85", "2000000", "0", "-5", "14"}}},
    {"everyone excluded",
     {.totalUsers = 4},
     {{"    4", "    0", "    0", "    0", "    0", "    0", "    0", "    0", "    0", "    0",
       "    0"},
      {"", "", "", "0", "", "", "0", "0", "0", "0", "0"}}},
    {"no users at all",
     {},
     {{"    0", "    0", "    0", "    0", "    0", "    0", "    0", "    0", "    0", "    0",
       "    0"},
      {"", "", "", "0", "", "", "0", "0", "0", "0", "0"}}},
    // c * 100 passes 2^31 and wraps: 3000000000 - 2^32 = -1294967296, halved.
    {"percentage product wraps in 32 bits",
     {.totalUsers = 2, .usersWithUploads = 30000000},
     {{"    2", "    0", "    0", "    0", "    0", "    0", "    0", "    0", "30000000", "    0",
       "    0"},
      {"", "", "", "0", "", "", "0", "0", "-647483648", "0", "0"}}},
};

TEST(StatisticsScreenTest, WritesTheThreeFilesByteForByte) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh directory, so no file is left over from the case before.
    ScratchDir dir;
    const std::string base = dir.path() + "/USERSTAT";
    {
      // The set lives only in this block and is gone before the files are read back.
      ScreenFileSet screen;
      ASSERT_EQ(WriteStatisticsHeader(&screen, base), kOk);
      ASSERT_EQ(WriteStatisticsBody(&screen, c.stats), kOk);
      ASSERT_EQ(WriteStatisticsFooter(&screen), kOk);
    }
    for (const Form* form : {&kAscii, &kAnsi, &kAvatar}) {
      SCOPED_TRACE(form->extension);
      EXPECT_EQ(ReadBytes(base + form->extension),
                Header(*form) + Body(*form, c.expected) + Footer(*form));
    }
  }
}

// The clear-screen line reads as "\x0C" alone. Percentage lines leave an empty line after them.
// The reset adds a final empty line.
TEST(StatisticsScreenTest, TheAsciiScreenReadsAsPlainLines) {
  ScratchDir dir;
  const std::string base = dir.path() + "/USERSTAT";
  ScreenFileSet screen;
  ASSERT_EQ(WriteStatisticsHeader(&screen, base), kOk);
  ASSERT_EQ(WriteStatisticsBody(&screen, kCases[0].stats), kOk);
  ASSERT_EQ(WriteStatisticsFooter(&screen), kOk);
  // The rule is built without its line end; the loop adds "\r\n" to every line.
  const std::string kRule = " " + std::string(78, '-');
  std::string expected;
  for (const std::string& line : {
           "\x0C"s,
           " Generated with ZOK 1.10, the Tierfold for RemoteAccess."s,
           " Built for Linux sysops by the ZOK developers"s,
           ""s,
           kRule,
           "  User file statistics                                                         "s,
           kRule,
           "                           Total users:     3"s,
           "           Number of calls in userfile:     7"s,
           "                    Average calls/user:     2"s,
           " Users that have called more than once:     2 (66%)"s,
           ""s,
           "             Messages written by users: 12345"s,
           "                 Average messages/user:  4115"s,
           "      Users that have written messages:     1 (33%)"s,
           ""s,
           "               Files uploaded by users:     5 (640kb)"s,
           "        Users that have uploaded files:     3 (100%)"s,
           ""s,
           "             Files downloaded by users:    12 (1048576kb)"s,
           "      Users that have downloaded files:     2 (66%)"s,
           ""s,
           "Press enter to continue\x01"s,
           ""s,
       }) {
    expected += line + "\r\n";
  }
  EXPECT_EQ(ReadBytes(base + ".ASC"), expected);
}

TEST(StatisticsScreenTest, AnswersTheFailureOfTheScreenFiles) {
  ScratchDir dir;
  // Every write fails, to see the screen's failure come back from the step that meets it.
  testing::RunPlatform platform;
  (void)platform.Fail(testing::PlatformCall::kWrite, "*", kDiskFull);
  ScopedPlatform scoped(platform);
  ScreenFileSet screen;
  // Header and body still answer kOk although every write fails. The failure first comes back from
  // the footer, and errorPath names the .ASC file.
  ASSERT_EQ(WriteStatisticsHeader(&screen, dir.path() + "/USERSTAT"), kOk);
  ASSERT_EQ(WriteStatisticsBody(&screen, kCases[0].stats), kOk);
  EXPECT_EQ(WriteStatisticsFooter(&screen), kDiskFull);
  EXPECT_EQ(screen.errorPath(), dir.path() + "/USERSTAT.ASC");

  // This is a fresh set. The missing directory makes the header answer kPathNotFound.
  ScreenFileSet missing;
  EXPECT_EQ(WriteStatisticsHeader(&missing, dir.path() + "/nowhere/USERSTAT"), kPathNotFound);
}

}  // namespace
}  // namespace zok
