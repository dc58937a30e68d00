#include "users/statistics_screen.h"

#include <string_view>
#include <vector>

#include "support/text.h"
#include "support/version.h"

namespace zok {

namespace {

// PC text attributes of the screen.
constexpr std::uint8_t kTopLines = 0x1E;  // bright brown on blue
constexpr std::uint8_t kFigures = 0x0B;   // bright cyan on black; also the rules
constexpr std::uint8_t kTitleBar = 0x1B;  // bright cyan on blue
constexpr std::uint8_t kLabels = 0x0E;    // bright brown on black
constexpr std::uint8_t kPrompt = 0x0A;    // bright green on black

constexpr char kDoubleLine = static_cast<char>(0xCD);
constexpr int kScreenWidth = 78;
constexpr int kFigureWidth = 5;

constexpr std::string_view kCreditLine = " Built for Linux sysops by the ZOK developers";
constexpr std::string_view kTitle = " User file statistics";

// Where the table is drawn: the screen files, or plain lines for the console.
class Painter {
 public:
  virtual ~Painter() = default;
  virtual Painter& Color(std::uint8_t attribute) = 0;
  virtual Painter& Text(std::string_view text) = 0;
  virtual Painter& Line(std::string_view text) = 0;
};

// Runs screen operations in order until one fails, and keeps that failure.
class Steps final : public Painter {
 public:
  explicit Steps(ScreenFileSet* screen) : screen_(screen) {}

  Steps& Color(std::uint8_t attribute) override {
    if (code_ == kOk) code_ = screen_->SetColor(attribute);
    return *this;
  }
  Steps& Text(std::string_view text) override {
    if (code_ == kOk) code_ = screen_->Write(text);
    return *this;
  }
  Steps& Line(std::string_view text) override {
    if (code_ == kOk) code_ = screen_->WriteLine(text);
    return *this;
  }
  Steps& ClearLineEnd() {
    if (code_ == kOk) code_ = screen_->ClearLineEnd();
    return *this;
  }
  ErrorCode code() const { return code_; }

 private:
  ScreenFileSet* screen_;
  ErrorCode code_ = kOk;
};

// The text without colours, line by line; empty lines are left out.
class PlainLines final : public Painter {
 public:
  PlainLines& Color(std::uint8_t) override { return *this; }
  PlainLines& Text(std::string_view text) override {
    line_ += text;
    return *this;
  }
  PlainLines& Line(std::string_view text) override {
    line_ += text;
    if (!line_.empty()) lines_.push_back(line_);
    line_.clear();
    return *this;
  }
  std::vector<std::string> lines() const { return lines_; }

 private:
  std::string line_;
  std::vector<std::string> lines_;
};

// The whole signed value, with blanks in front up to five positions.
std::string Figure(std::int32_t value) {
  const std::string digits = LongToText(value);
  return RepeatChar(' ', kFigureWidth - static_cast<int>(digits.size())) + digits;
}

// Division truncating toward zero as 32-bit arithmetic does; the one quotient that does
// not fit (the smallest value by -1) wraps like the product before it. No users, no
// divisor: the figure is 0.
std::int32_t Quotient(std::int32_t dividend, std::int32_t divisor) {
  if (divisor == 0) return 0;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(dividend) / divisor);
}

// (count * 100) div total, the product wrapping in 32 bits like the counters.
std::int32_t Percentage(std::int32_t count, std::int32_t total) {
  return Quotient(static_cast<std::int32_t>(static_cast<std::uint32_t>(count) * 100u), total);
}

enum class Kind { kPlain, kPercentage, kKilobytes };

struct TableLine {
  std::string_view label;  // 40 characters, written in the label colour
  Kind kind;
  bool startsWithColor;  // the line before did not leave the label colour behind
};

void WriteTableLine(Painter* steps, const TableLine& line, std::int32_t figure,
                    std::int32_t bracket) {
  if (line.startsWithColor) steps->Color(kLabels);
  steps->Text(line.label).Color(kFigures);
  switch (line.kind) {
    case Kind::kPlain:
      steps->Line(Figure(figure));
      break;
    case Kind::kPercentage:
      steps->Text(Figure(figure)).Color(kLabels).Text(" (").Color(kFigures);
      steps->Text(LongToText(bracket) + "%").Color(kLabels).Line(")").Line("");
      break;
    case Kind::kKilobytes:
      steps->Text(Figure(figure)).Color(kLabels).Text(" (").Color(kFigures);
      steps->Text(LongToText(bracket)).Color(kLabels).Line("kb)");
      break;
  }
}

void NameScreenFiles(ScreenFileSet* screen, const std::string& statscrn) {
  screen->Init();
  screen->SetBaseName(statscrn);
  screen->DropUnnamed();
}

}  // namespace

ErrorCode CheckStatisticsFiles(ScreenFileSet* screen, const std::string& statscrn) {
  NameScreenFiles(screen, statscrn);
  return screen->CheckOpenRights();
}

ErrorCode WriteStatisticsHeader(ScreenFileSet* screen, const std::string& statscrn) {
  NameScreenFiles(screen, statscrn);
  ErrorCode code = screen->Open();
  if (code == kOk) code = screen->ClearScreen();
  if (code != kOk) return code;

  const std::string rule = " " + RepeatChar(kDoubleLine, kScreenWidth);
  const std::string title =
      std::string(kTitle) + RepeatChar(' ', kScreenWidth - static_cast<int>(kTitle.size()));
  Steps steps(screen);
  steps.Color(kTopLines)
      .Text(std::string(" Generated with ") + kProgramName + ", the Tierfold for RemoteAccess.")
      .ClearLineEnd();
  steps.Text(kCreditLine).ClearLineEnd();
  steps.Line("");
  steps.Color(kFigures).Line(rule);
  steps.Text(" ").Color(kTitleBar).Line(title);
  steps.Color(kFigures).Line(rule);
  return steps.code();
}

namespace {

// The eleven lines of the table.
void DrawTable(Painter* painter, const UserStatistics& stats) {
  const std::int32_t users = stats.totalUsers;
  struct Row {
    TableLine line;
    std::int32_t figure;
    std::int32_t bracket;
  };
  const Row kRows[] = {
      {{"                           Total users: ", Kind::kPlain, true}, users, 0},
      {{"           Number of calls in userfile: ", Kind::kPlain, true}, stats.totalCalls, 0},
      {{"                    Average calls/user: ", Kind::kPlain, true},
       Quotient(stats.totalCalls, users),
       0},
      {{" Users that have called more than once: ", Kind::kPercentage, true},
       stats.usersCalledMoreThanOnce,
       Percentage(stats.usersCalledMoreThanOnce, users)},
      {{"             Messages written by users: ", Kind::kPlain, false}, stats.totalMessages, 0},
      {{"                 Average messages/user: ", Kind::kPlain, true},
       Quotient(stats.totalMessages, users),
       0},
      {{"      Users that have written messages: ", Kind::kPercentage, true},
       stats.usersWithMessages,
       Percentage(stats.usersWithMessages, users)},
      {{"               Files uploaded by users: ", Kind::kKilobytes, false},
       stats.totalUploadF,
       stats.totalUploadK},
      {{"        Users that have uploaded files: ", Kind::kPercentage, false},
       stats.usersWithUploads,
       Percentage(stats.usersWithUploads, users)},
      {{"             Files downloaded by users: ", Kind::kKilobytes, false},
       stats.totalDownloadF,
       stats.totalDownloadK},
      {{"      Users that have downloaded files: ", Kind::kPercentage, false},
       stats.usersWithDownloads,
       Percentage(stats.usersWithDownloads, users)},
  };
  for (const Row& row : kRows) WriteTableLine(painter, row.line, row.figure, row.bracket);
}

}  // namespace

ErrorCode WriteStatisticsBody(ScreenFileSet* screen, const UserStatistics& stats) {
  Steps steps(screen);
  DrawTable(&steps, stats);
  return steps.code();
}

std::vector<std::string> StatisticsTableText(const UserStatistics& stats) {
  PlainLines lines;
  DrawTable(&lines, stats);
  return lines.lines();
}

ErrorCode WriteStatisticsFooter(ScreenFileSet* screen) {
  ErrorCode code = screen->SetColor(kPrompt);
  if (code == kOk) code = screen->WriteLine("Press enter to continue\x01");
  if (code == kOk) code = screen->ResetColor();
  return code != kOk ? code : screen->Close();
}

}  // namespace zok
