// Whole-program tests of the command line: help and version in every spelling, -C and
// --directory, and the refusals. Standard output and standard error are checked apart,
// byte for byte, and a refused command line must leave every file as it was.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "bbs_fixture.h"

namespace zok::testing {
namespace {

const std::string kUsage =
    "Usage: zok [-C DIR] [/S] [/U] [--dry-run [--show-messages]]\n"
    "       zok [-C DIR] [/S] [/U] --check\n"
    "       zok --help | --version\n"
    "\n"
    "Runs in the current directory, which holds zok.cfg and zok.dat.\n"
    "  -C DIR, --directory DIR, --directory=DIR\n"
    "      run in DIR instead, as if started there\n"
    "  /S  statistics screen only: no user record, message, zok.dat or list changes\n"
    "  /U  level rules, subscriptions and greetings only: no statistics screen\n"
    "Switches may also be written -S, -U, in any case; /U wins over /S.\n"
    "  --dry-run  show what the run would do (what it delivers of a stopped run,\n"
    "      actions, messages, screen figures) and write nothing; with\n"
    "      --show-messages also each message's text\n"
    "  --check  check zok.cfg, the templates, USERS.BBS, the message base, the\n"
    "      subscription list and the files a run writes, and change nothing\n"
    "  --help, -h, -?, /?, /h, -help  this text (any /h... or -h... in any case)\n"
    "  --version  the program's name and version\n"
    "A processing run ends with a summary line on standard error.\n"
    "Exit code: 0 done (--check: no problem found), 1 stopped by a reported error,\n"
    "such as another run busy with the BBS for a minute (--check: a problem\n"
    "found), 2 a command line refused or a directory that cannot be entered\n"
    "(nothing is touched then), else the DOS error number of an I/O failure\n"
    "(2, 3, 5, 29, 30, 33, 100, 101, ...), which the console line explains.\n";

struct SplitResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Every file under a directory with its bytes, by relative path.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string relative = std::filesystem::relative(entry.path(), dir).string();
    files[relative] = entry.is_regular_file() ? ReadBytes(entry.path().string()) : "<dir>";
  }
  return files;
}

class CommandLineTest : public BbsFixture {
 protected:
  void SetUp() override {
    BbsFixture::SetUp();
    ASSERT_FALSE(streams_.path().empty());
    WriteFile("zok.cfg",
              "rapath .\\\r\nralog RA.LOG\r\nreport\r\nstatscrn STATS\r\n"
              "exclude 100\r\nmsgboard 1\r\ncallssubject Calls\r\ncallstext calls.txt\r\n"
              "calls 10 5 20\r\n");
    WriteFile("calls.txt", "Level $tolevel.\r\n");
    WriteUsers({{.name = "Joe Caller", .calls = 9}});
  }

  // Runs zok with `args` in `cwd` (the scratch BBS when empty), standard output and
  // standard error caught apart in a directory of their own.
  SplitResult Run(const std::string& args, const std::string& cwd = "") const {
    const std::string out = streams_ / "out";
    const std::string err = streams_ / "err";
    const std::string command = "cd '" + (cwd.empty() ? dir_ : cwd) +
                                "' && TZ=UTC ASAN_OPTIONS=verify_asan_link_order=0 "
                                "ZOK_TEST_TIME='1994-03-07 09:05:08' LD_PRELOAD=" FIXED_CLOCK_SHIM
                                " " ZOK_BINARY " " +
                                args + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    SplitResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadBytes(out);
    result.err = ReadBytes(err);
    return result;
  }

  // Runs zok and expects it to answer without touching a file of the scratch BBS.
  void ExpectTouchesNothing(const std::string& args, int exitCode, const std::string& out,
                            const std::string& err) const {
    const auto before = Snapshot(dir_);
    const SplitResult result = Run(args);
    EXPECT_EQ(result.exitCode, exitCode) << args;
    EXPECT_EQ(result.out, out) << args;
    EXPECT_EQ(result.err, err) << args;
    EXPECT_EQ(Snapshot(dir_), before) << args;
  }

  ScratchDir streams_;
};

TEST_F(CommandLineTest, HelpInEverySpellingWinsWhereverItStands) {
  for (const char* args :
       {"--help", "/?", "-?", "-h", "/S --help", "-C /nonexistent -h", "--bogus /?", "--version -?",
        "--check --help", "-H", "/h", "-help", "/HELP", "-dry-run -help"}) {
    ExpectTouchesNothing(args, 0, kUsage, "");
  }
}

TEST_F(CommandLineTest, VersionWinsOverEverythingButHelp) {
  for (const char* args : {"--version", "/U --version", "--bogus --version", "-C --version"}) {
    ExpectTouchesNothing(args, 0, "ZOK 1.10\n", "");
  }
}

TEST_F(CommandLineTest, RefusedCommandLinesPrintTheUsageOnStandardErrorAndTouchNothing) {
  const struct {
    const char* args;
    const char* why;
  } cases[] = {
      {"--bogus", "unknown option --bogus"},
      {"/S --HELP", "unknown option --HELP"},
      {"--", "unknown option --"},
      {"--help=yes", "unknown option --help=yes"},
      {"--directory=", "option --directory needs a directory"},
      {"/U -C", "option -C needs a directory"},
      {"--directory", "option --directory needs a directory"},
      // Refused before any directory is entered: the nonexistent one is never tried.
      {"-C /nonexistent --dry-runs", "unknown option --dry-runs"},
      // Besides the options only /S and /U are taken: any other word used to start a
      // whole real run.
      {"-dry-run", "unknown switch -dry-run; options begin with --, as in --dry-run"},
      {"-check", "unknown switch -check; options begin with --, as in --check"},
      {"-version", "unknown switch -version; options begin with --, as in --version"},
      {"/S -n", "unknown switch -n"},
      {"/dryrun", "unknown switch /dryrun"},
      {"-C/srv/bbs", "unknown switch -C/srv/bbs"},
      {"/srv/bbs", "unexpected argument /srv/bbs; zok takes no file or directory but after -C"},
      {"srv", "unexpected argument srv; zok takes no file or directory but after -C"},
      {"/", "unexpected argument /; zok takes no file or directory but after -C"},
      {"/U -", "unexpected argument -; zok takes no file or directory but after -C"},
  };
  for (const auto& c : cases) {
    ExpectTouchesNothing(c.args, 2, "", std::string("zok: ") + c.why + "\n" + kUsage);
  }
}

// --show-messages shows the messages of a dry run; alone it would start a real run the
// sysop did not ask for.
TEST_F(CommandLineTest, ShowMessagesWithoutDryRunIsRefused) {
  for (const char* args : {"--show-messages", "/S --show-messages"}) {
    ExpectTouchesNothing(args, 2, "", "zok: --show-messages goes with --dry-run\n" + kUsage);
  }
}

TEST_F(CommandLineTest, DirectoryThatCannotBeEnteredStopsBeforeAnythingIsRead) {
  WriteFile("plain", "not a directory");
  // Run in the scratch BBS itself: a run that went on in the current directory in
  // place of the missing one would change its files.
  ExpectTouchesNothing("-C missing", 2, "",
                       "zok: cannot enter directory missing: No such file or directory\n");
  ExpectTouchesNothing("--directory plain", 2, "",
                       "zok: cannot enter directory plain: Not a directory\n");
  ExpectTouchesNothing("--directory=missing/deeper -C .", 2, "",
                       "zok: cannot enter directory missing/deeper: No such file or "
                       "directory\n");
}

TEST_F(CommandLineTest, DirectoryOptionRunsAsIfStartedThere) {
  ScratchDir elsewhere;
  std::filesystem::create_directories(elsewhere / "a/b");
  for (const std::string& args : {"-C '" + dir_ + "'", "--directory '" + dir_ + "'",
                                  "'--directory=" + dir_ + "'", "-C a -C b -C '" + dir_ + "'"}) {
    std::filesystem::remove(PathOf("zok.dat"));
    const SplitResult result = Run(args, elsewhere.path());
    EXPECT_EQ(result.exitCode, 0) << args << "\n" << result.out << result.err;
    // Only the first run finds Joe at level 10.
    const char* raised = args.starts_with("-C '") ? "1 level" : "0 levels";
    const char* stored = args.starts_with("-C '") ? "1 message" : "0 messages";
    EXPECT_EQ(result.err, std::string("ZOK summary: 1 user read, ") + raised +
                              " raised, 0 lowered, 0 greetings, 0 subscriptions, " + stored +
                              " stored, 0 messages of an earlier run delivered\n")
        << args;
    EXPECT_NE(result.out.find("Settings: Allprocessing \n"), std::string::npos) << result.out;
    EXPECT_EQ(ReadFile("zok.dat"), "94-03-07\r\n") << args;
    EXPECT_EQ(Snapshot(elsewhere.path()).size(), 2u) << args;  // a and a/b, nothing else
  }
  EXPECT_EQ(ReadUser(0).security(), 20);
  EXPECT_NE(ReadFile("RA.LOG").find("Joe Caller upgraded from level 10 to level 20"),
            std::string::npos);
}

// The directory is the option's value whatever it looks like: "-C -s" enters the
// directory "-s" and is no statistics switch, while the switches around it still count.
TEST_F(CommandLineTest, DirectoryValueIsNeverASwitch) {
  std::filesystem::create_directories(PathOf("-s"));
  for (const char* name : {"zok.cfg", "calls.txt", "USERS.BBS"}) {
    std::filesystem::copy_file(PathOf(name), PathOf(std::string("-s/") + name));
  }
  SplitResult result = Run("-C -s");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Settings: Allprocessing \n"), std::string::npos) << result.out;
  EXPECT_TRUE(Exists("-s/zok.dat"));
  EXPECT_FALSE(Exists("zok.dat"));

  result = Run("/s -C -s");
  EXPECT_NE(result.out.find("Settings: Stats_only \n"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace zok::testing
