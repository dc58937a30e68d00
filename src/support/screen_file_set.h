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
//
// Callers may be shown a screen at any moment, so a screen is never there half
// written: each output is written to a new file beside its screen and renamed over it
// once whole, in Close. A set that goes without a successful Close (a run that stopped)
// removes its new files and leaves the screens as they were.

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
  /// Waiting time between two attempts to put a screen in place while it refuses
  /// access (another node may be showing it), and the number of attempts: one minute in
  /// all, after which Close answers 5.
  static constexpr int kRetryDelayMs = 500;
  static constexpr int kPlaceAttempts = 120;

  ScreenFileSet() = default;
  /// New files not yet in place (a run that stopped half-way) are closed and removed;
  /// errors are dropped.
  ~ScreenFileSet();
  ScreenFileSet(const ScreenFileSet&) = delete;
  ScreenFileSet& operator=(const ScreenFileSet&) = delete;

  /// All three outputs active, names empty, ASCII fallback on; what an earlier use
  /// left unfinished is dropped as by the destructor.
  void Init();
  /// The names become base + ".ASC", ".ANS", ".AVT" (program paths, "\" allowed).
  void SetBaseName(std::string_view base);
  /// An output without a name becomes inactive.
  void DropUnnamed();
  /// Makes every active output's new file, Avatar first, then ANSI, then ASCII. A
  /// screen name that holds something other than a regular file (a directory, a
  /// device) answers 5, and a new file that cannot be made answers its error: both at
  /// once, since no waiting makes them pass.
  [[nodiscard]] ErrorCode Open();
  /// What Open would answer, in the same order, asked without making any file (see
  /// CheckReplaceRights); errorPath() names the screen that would fail.
  [[nodiscard]] ErrorCode CheckOpenRights();
  /// Writes to the outputs in the order ASCII, ANSI, Avatar.
  [[nodiscard]] ErrorCode Write(std::string_view text);
  [[nodiscard]] ErrorCode WriteLine(std::string_view text);
  /// A colour change for ANSI, then Avatar; the ASCII output gets nothing.
  [[nodiscard]] ErrorCode SetColor(std::uint8_t attribute);
  // These three write ANSI, Avatar, ASCII, and each ends the line.
  [[nodiscard]] ErrorCode ClearLineEnd();
  [[nodiscard]] ErrorCode ClearScreen();
  [[nodiscard]] ErrorCode ResetColor();
  /// Writes what is pending, commits and closes every open output, ASCII, ANSI,
  /// Avatar; then, when all of them are whole, renames each over its screen in the same
  /// order. A rename refused with 5 while a regular file is there (a node showing the
  /// screen) is tried again kPlaceAttempts times, kRetryDelayMs apart. Every output is
  /// closed even after a failure, and no new file is left behind; the first failure
  /// is answered.
  [[nodiscard]] ErrorCode Close();

  /// File names in the order ASCII, ANSI, Avatar (empty before SetBaseName).
  const std::string& fileName(std::size_t output) const { return outputs_[output].fileName; }
  bool active(std::size_t output) const { return outputs_[output].active; }
  /// The file the last failed operation was about, for the operator's error line.
  const std::string& errorPath() const { return errorPath_; }

  static constexpr std::size_t kAscii = 0;
  static constexpr std::size_t kAnsi = 1;
  static constexpr std::size_t kAvatar = 2;

 private:
  struct Output {
    bool active = false;
    std::string fileName;
    std::string target;   // the file the name leads to, which the new screen replaces
    std::string newPath;  // the new screen while it is written; empty once placed
    File file;
    std::int64_t written = 0;  // bytes already in the file
    std::string pending;       // bytes still to write, after `written`
  };

  [[nodiscard]] ErrorCode Create(Output* output);
  [[nodiscard]] ErrorCode Finish(Output* output);
  [[nodiscard]] ErrorCode Place(Output* output);
  /// Closes every output and removes the new files not in place.
  void Discard();
  [[nodiscard]] ErrorCode Flush(Output* output);
  /// Queues `bytes` for an active output and flushes once enough has gathered.
  [[nodiscard]] ErrorCode Put(std::size_t output, std::string_view bytes);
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
