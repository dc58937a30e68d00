// A console that went away (`zok | head`, a terminal closed) never stops a run or
// changes what it writes: the run ends as one with a reader would, and its log says
// that console output was lost. Run as a process of its own, since only a real pipe
// without a reader shows what the process does on a write to it.

#include <map>
#include <regex>

#include "bbs_fixture.h"

namespace zok::testing {
namespace {

class ClosedConsoleTest : public BbsFixture {
 protected:
  // The board with every MSGID serial blanked out.
  std::map<std::string, std::string> Board() const {
    static const std::regex serial("(MSGID: 2:250/10 )[0-9A-F]{8}");
    std::map<std::string, std::string> files = Files();
    for (auto& [name, bytes] : files) bytes = std::regex_replace(bytes, serial, "$1########");
    return files;
  }
};

TEST_F(ClosedConsoleTest, ARunWhoseReaderWentAwayEndsAsARunWithOne) {
  WriteFile("zok.cfg", "rapath .\\\r\nralog RA.LOG\r\naddress 2:250/10\r\nreport\r\n" +
                           UseBase(Base::kHudson) +
                           "callssubject Calls\r\ncallstext calls.txt\r\ncalls 10 200 20\r\n");
  WriteFile("calls.txt", "Dear $firstname, level $tolevel after $calls calls.\r\n");
  WriteFile("zok.dat", "94-03-01\r\n");
  std::vector<TestUser> users;
  for (int i = 0; i < 20; ++i)
    users.push_back({.name = "Caller " + std::to_string(i), .calls = 250});
  WriteUsers(users);
  const std::map<std::string, std::string> start = Files();
  ASSERT_EQ(RunZokVia("").exitCode, 0);
  std::map<std::string, std::string> reference = Board();

  RestoreFiles(start);
  // Standard output is a pipe whose one reader opened it and has ended before ZOK starts:
  // every console line meets a pipe without a reader. SIGPIPE is back to its default, as
  // a shell leaves it for the commands of a pipeline.
  const std::string closedPipe =
      "sh -c 'trap - PIPE; fifo=$(mktemp -u /tmp/zok_fifo_XXXXXX) && mkfifo \"$fifo\" && "
      "{ sh -c \"exec <$fifo\" & exec >\"$fifo\"; wait $!; rm \"$fifo\"; exec \"$@\"; }' sh";
  const RunResult closed = RunZokVia(closedPipe);
  ASSERT_EQ(closed.exitCode, 0) << closed.console;
  EXPECT_EQ(closed.output, "");
  std::map<std::string, std::string> after = Board();
  // The log is that of the run with a reader, with one line more before the end.
  const std::string done = "> 09:05:08  ZOK done.\r\n";
  std::string& log = reference["RA.LOG"];
  ASSERT_TRUE(log.ends_with(done)) << log;
  log.insert(log.size() - done.size(),
             "> 09:05:08  Console output lost: standard output was closed\r\n");
  EXPECT_EQ(after, reference);
}

}  // namespace
}  // namespace zok::testing
