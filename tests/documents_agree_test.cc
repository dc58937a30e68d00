// The README, zok(1) and the usage that --help prints must name the same switches and the
// same exit codes: each was once edited without the others, and a sysop who reads one of
// them should never meet a switch or a code that another leaves out.

#include <cctype>
#include <regex>
#include <set>

#include "bbs_fixture.h"

namespace zok::testing {
namespace {

std::string SourceFile(const std::string& name) {
  return ReadBytes(std::string(ZOK_SOURCE_DIR) + "/" + name);
}

// The text of a manual page as it reads: font changes gone, "\-" a dash, "\e" a backslash.
std::string PageText(const std::string& page) {
  std::string text = std::regex_replace(page, std::regex(R"(\\f[BIRP])"), "");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  return std::regex_replace(text, std::regex(R"(\\e)"), "\\");
}

// From `from` up to (not including) the first `to` after it; empty when `from` is missing.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t start = text.find(from);
  if (start == std::string::npos) return "";
  const std::size_t end = text.find(to, start + from.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Every word of `text` that looks like a switch or an option: "--word", "--word=" (its
// value may follow), or a dash or slash and one letter or "?" standing alone. "/srv",
// "/Stats" or a table's "|---|" are none.
std::set<std::string> SwitchWords(const std::string& text) {
  static const std::regex word(
      R"((^|[^A-Za-z0-9/\\.-])(--[a-z][a-z-]*=|--[a-z][a-z-]*(?![a-z0-9=-])|[-/][A-Za-z?](?![A-Za-z0-9-])))");
  std::set<std::string> words;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator();
       ++it) {
    std::string found = (*it)[2];
    // A DOS switch may be written with a dash or a slash, in either case: "/S" stands for
    // all its spellings. The options of one letter keep theirs.
    const bool option = found == "-C" || found == "-h" || found == "-?" || found == "/?";
    if (found.size() == 2 && !option) {
      found = std::string("/") + static_cast<char>(std::toupper(found[1]));
    }
    words.insert(found);
  }
  return words;
}

// Every number standing alone in `text`.
std::set<int> Numbers(const std::string& text) {
  static const std::regex number(R"((^|[^0-9A-Za-z.-])([0-9]+)(?![0-9A-Za-z]))");
  std::set<int> numbers;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
       it != std::sregex_iterator(); ++it) {
    numbers.insert(std::stoi((*it)[2]));
  }
  return numbers;
}

std::string Listed(const std::set<std::string>& words) {
  std::string list;
  for (const std::string& word : words) list += " " + word;
  return list;
}

std::string Listed(const std::set<int>& numbers) {
  std::string list;
  for (int number : numbers) list += " " + std::to_string(number);
  return list;
}

class DocumentsAgreeTest : public BbsFixture {
 protected:
  void SetUp() override {
    BbsFixture::SetUp();
    readme_ = SourceFile("README.md");
    page_ = PageText(SourceFile("doc/zok.1"));
    const RunResult help = RunZok("--help");
    ASSERT_EQ(help.exitCode, 0);
    help_ = help.output;
    ASSERT_FALSE(readme_.empty());
    ASSERT_FALSE(page_.empty());
  }

  std::string readme_, page_, help_;
};

TEST_F(DocumentsAgreeTest, EverySwitchIsNamedByTheReadmeTheManualPageAndTheHelp) {
  // The README's table of switches is where a new switch is written first.
  const std::string table = Between(readme_, "| switch | meaning |", "\n\n");
  const std::set<std::string> switches = SwitchWords(table);
  for (const char* known :
       {"/S", "/U", "-C", "--directory", "--directory=", "--dry-run", "--show-messages", "--check",
        "--help", "-h", "-?", "/?", "--version"}) {
    EXPECT_TRUE(switches.count(known)) << known << " is not in the README's table";
  }
  const struct {
    const char* name;
    std::set<std::string> words;
  } documents[] = {
      {"zok(1)", SwitchWords(Between(page_, ".SH SYNOPSIS", ".SH EXIT STATUS"))},
      {"--help", SwitchWords(help_)},
  };
  for (const auto& document : documents) {
    EXPECT_EQ(Listed(document.words), Listed(switches))
        << document.name << " and the README's table name different switches";
  }
}

TEST_F(DocumentsAgreeTest, EveryExitCodeIsNamedByTheReadmeTheManualPageAndTheHelp) {
  // 0 finished, 1 a reported stop, 2 a refused command line; an I/O failure exits with its
  // DOS error number, and these are the ones a run can meet.
  const std::set<int> codes = {0, 1, 2, 3, 5, 29, 30, 33, 100, 101};
  const struct {
    const char* name;
    std::string passage;
  } documents[] = {
      {"the README's exit code table", Between(readme_, "### Exit codes", "\n##")},
      {"zok(1)", Between(page_, ".SH EXIT STATUS", ".PP")},
      {"--help", Between(help_, "Exit code:", "\n\n")},
  };
  for (const auto& document : documents) {
    EXPECT_EQ(Listed(Numbers(document.passage)), Listed(codes))
        << document.name << " names other exit codes:\n"
        << document.passage;
  }
}

}  // namespace
}  // namespace zok::testing
