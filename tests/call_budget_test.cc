// What one more notification costs a run in calls to the operating system, counted
// through the fake platform. Two runs that differ only in how many users get a message
// must differ by exactly the calls of the extra messages, and each message may make
// only the calls its work needs: the journal entry, the user record, the message under
// the base lock, the log line. A regression here is a slower night on every board,
// which no timed test could tell from a busy disk.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bbs_fixture.h"

namespace zok::testing {
namespace {

class CallBudgetTest : public BbsFixture {
 protected:
  // `messages` users raised by the calls rule, one after the other in USERS.BBS, behind
  // a few that stay as they are.
  void WriteBoard(Base base, int messages) {
    RestoreFiles({});
    const std::string area = UseBase(base);
    WriteFile("zok.cfg", "rapath .\\\r\nralog RA.LOG\r\naddress 2:250/10\r\nreport\r\n" + area +
                             "callssubject Calls\r\ncallstext calls.txt\r\ncalls 10 200 20\r\n");
    WriteFile("calls.txt", "Dear $firstname, level $tolevel after $calls calls.\r\n");
    WriteFile("zok.dat", "94-03-01\r\n");
    std::vector<TestUser> users;
    for (int k = 0; k < 3; ++k) users.push_back({.name = "Quiet " + std::to_string(k)});
    for (int k = 0; k < messages; ++k) {
      users.push_back({.name = "Caller " + std::to_string(k), .calls = 250});
    }
    WriteUsers(users);
  }

  std::map<PlatformCall, int> CountRun(Base base, int messages) {
    WriteBoard(base, messages);
    RunPlatform platform;
    const RunResult result = RunZokHere(platform);
    EXPECT_EQ(result.exitCode, 0) << result.console;
    return platform.callCounts;
  }
};

TEST_F(CallBudgetTest, EachMessageMakesOnlyTheCallsItsWorkNeeds) {
  struct Budget {
    Base base;
    const char* what;
    // Per message: the writes are the journal entry, the user record, the base's
    // records and the log line; the commits the journal's and one per base file; the
    // reads the info record under the lock, the changed record read again just before
    // it is written and the user file read again behind it; one size per base file,
    // asked through its name.
    std::map<PlatformCall, int> perMessage;
  } budgets[] = {
      {Base::kHudson,
       "Hudson",
       {{PlatformCall::kOpen, 0},
        {PlatformCall::kClose, 0},
        {PlatformCall::kLock, 1},
        {PlatformCall::kSize, 5},
        {PlatformCall::kRead, 3},
        {PlatformCall::kWrite, 8},
        {PlatformCall::kSync, 6}}},
      {Base::kJam,
       "JAM",
       {{PlatformCall::kOpen, 0},
        {PlatformCall::kClose, 0},
        {PlatformCall::kLock, 1},
        {PlatformCall::kSize, 3},
        {PlatformCall::kRead, 3},
        {PlatformCall::kWrite, 7},
        {PlatformCall::kSync, 4}}},
  };
  constexpr int kFew = 4;
  constexpr int kMore = 12;
  for (const Budget& budget : budgets) {
    SCOPED_TRACE(budget.what);
    std::map<PlatformCall, int> few = CountRun(budget.base, kFew);
    std::map<PlatformCall, int> more = CountRun(budget.base, kMore);
    for (const auto& [call, count] : budget.perMessage) {
      EXPECT_EQ(more[call] - few[call], count * (kMore - kFew))
          << "call kind " << static_cast<int>(call);
    }
  }
}

}  // namespace
}  // namespace zok::testing
