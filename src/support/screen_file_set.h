// One display screen written at once as the three files a BBS shows its callers: plain
// ASCII, ANSI and Avatar.
//
// The producer writes text and colour changes once; every call becomes the right bytes
// for each form. The ASCII form gets no colour codes, and its box-drawing characters
// are turned into plain look-alikes. Lines end in CR LF; nothing is converted from
// code page 437.
//
// Bytes per operation (ESC = 27):
//
//   operation      ANSI                         Avatar               ASCII
//   Write          text                         text                 AsciiFallback(text)
//   WriteLine      text CR LF                   text CR LF           AsciiFallback(text) CR LF
//   SetColor(a)    AnsiColorSequence(a)         22 1 a               -
//   ClearLineEnd   ESC [K CR LF                 22 7 CR LF           CR LF
//   ClearScreen    ESC [0;40m ESC [2J CR LF     12 22 1 7 CR LF      12 CR LF
//   ResetColor     ESC [0m CR LF                22 1 7 CR LF         CR LF
//
// Calling order: Init, SetBaseName, DropUnnamed, Open, any writing operations, Close.
// Every operation skips inactive outputs. Output is collected in memory and handed to
// the platform in large chunks; a failed write surfaces from the call that flushes it
// (at the latest Close), so every operation that writes answers an ErrorCode.

#ifndef ZOK_SUPPORT_SCREEN_FILE_SET_H_
#define ZOK_SUPPORT_SCREEN_FILE_SET_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/error_code.h"
#include "support/platform.h"

namespace zok {

/// ESC "[0", ";5" for blink (bit 7), the background (bits 4-6, none for black), ";1"
/// for bright (bit 3), the foreground (bits 0-2, always), "m". 1E gives ESC [0;44;1;33m.
std::string AnsiColorSequence(std::uint8_t attribute);

/// Each byte on its own: B3, BA give "|"; C4, CD give "-"; the other box-drawing bytes
/// (B4-B9, BB-C3, C5-CC, CE-DA) give "+"; every other byte from 80 up gives "*"; bytes
/// below 80 stay.
std::string AsciiFallback(std::string_view text);

class ScreenFileSet {
 public:
  /// Waiting time between two attempts to create a file that refuses access (another
  /// node may be showing it), and the number of attempts: one minute in all, after which
  /// Open answers 5 like any other creation failure.
  static constexpr int kRetryDelayMs = 500;
  static constexpr int kCreateAttempts = 120;

  /// Files still open when the set goes (a run that stopped half-way) are closed;
  /// errors are dropped.
  ScreenFileSet() = default;
  ScreenFileSet(const ScreenFileSet&) = delete;
  ScreenFileSet& operator=(const ScreenFileSet&) = delete;

  /// All three outputs active, names empty, ASCII fallback on.
  void Init();
  /// The names become base + ".ASC", ".ANS", ".AVT" (program paths, "\" allowed).
  void SetBaseName(std::string_view base);
  /// An output without a name becomes inactive.
  void DropUnnamed();
  /// Creates (or empties) every active output's file, Avatar first, then ANSI, then
  /// ASCII. Access denied (5) is retried kCreateAttempts times, kRetryDelayMs apart;
  /// any other failure is answered at once.
  [[nodiscard]] ErrorCode Open();
  /// Writes to the outputs in the order ASCII, ANSI, Avatar.
  [[nodiscard]] ErrorCode Write(std::string_view text);
  [[nodiscard]] ErrorCode WriteLine(std::string_view text);
  /// A colour change for ANSI, then Avatar; the ASCII output gets nothing.
  [[nodiscard]] ErrorCode SetColor(std::uint8_t attribute);
  // These three write ANSI, Avatar, ASCII, and each ends the line.
  [[nodiscard]] ErrorCode ClearLineEnd();
  [[nodiscard]] ErrorCode ClearScreen();
  [[nodiscard]] ErrorCode ResetColor();
  /// Writes what is pending and closes every open output, ASCII, ANSI, Avatar. Every
  /// output is closed even after a failure; the first failure is answered.
  [[nodiscard]] ErrorCode Close();

  /// File names in the order ASCII, ANSI, Avatar (empty before SetBaseName).
  const std::string& fileName(int output) const { return outputs_[output].fileName; }
  bool active(int output) const { return outputs_[output].active; }
  /// The file the last failed operation was about, for the operator's error line.
  const std::string& errorPath() const { return errorPath_; }

  static constexpr int kAscii = 0;
  static constexpr int kAnsi = 1;
  static constexpr int kAvatar = 2;

 private:
  struct Output {
    bool active = false;
    std::string fileName;
    File file;
    std::int64_t written = 0;  // bytes already in the file
    std::string pending;       // bytes still to write, after `written`
  };

  [[nodiscard]] ErrorCode Create(Output* output);
  [[nodiscard]] ErrorCode Flush(Output* output);
  /// Queues `bytes` for an active output and flushes once enough has gathered.
  [[nodiscard]] ErrorCode Put(int output, std::string_view bytes);
  /// Queues the given bytes for ANSI, Avatar and ASCII in that order.
  [[nodiscard]] ErrorCode PutEach(std::string_view ansi, std::string_view avatar,
                                  std::string_view ascii);
  [[nodiscard]] ErrorCode Fail(const Output& output, ErrorCode code);

  std::array<Output, 3> outputs_;
  bool asciiFallback_ = false;
  std::string errorPath_;
};

}  // namespace zok

#endif  // ZOK_SUPPORT_SCREEN_FILE_SET_H_
