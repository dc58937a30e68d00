/*
 * Turns one stream of text and colour calls into three byte streams (ASCII, ANSI, Avatar), each
 * buffered in its Output and written at offset `written` into a new file made beside its screen.
 * Put is the one path for bytes: it skips inactive outputs, appends to `pending` and flushes once
 * 16384 bytes gather. Close finishes every open file before renaming any, and renames only when
 * all finished, so a failure leaves every screen as it was. Discard, run by Init, the destructor
 * and the end of Close, removes any new file not placed.
 */
#include "support/screen_file_set.h"

#include "support/platform.h"
#include "support/shared_file.h"
#include "support/text.h"

namespace zok {

namespace {

constexpr char kEsc = 27;
constexpr std::string_view kLineEnd = "\r\n";
// A screen is a few kilobytes; this keeps it to one write per file in practice.
constexpr std::size_t kFlushSize = 16384;

// ANSI colour numbers run red-green-blue where the PC's run blue-green-red.
constexpr const char* kAnsiBackground[8] = {"", ";44", ";42", ";46", ";41", ";45", ";43", ";47"};
constexpr const char* kAnsiForeground[8] = {";30", ";34", ";32", ";36", ";31", ";35", ";33", ";37"};

// The four line bytes are tested before the B4-DA range because BA, C4 and CD lie inside it and
// would otherwise become "+".
char Fallback(unsigned char c) {
  if (c < 0x80) return static_cast<char>(c);
  if (c == 0xB3 || c == 0xBA) return '|';
  if (c == 0xC4 || c == 0xCD) return '-';
  if (c >= 0xB4 && c <= 0xDA) return '+';  // the lines are taken above
  return '*';
}

}  // namespace

// The leading reset 0 makes each sequence independent of the colour before it. Example 0xCF: bit 7
// adds ";5", (0xCF >> 4) & 7 = 4 gives ";41", bit 3 adds ";1", 0xCF & 7 = 7 gives ";37", so the
// result is ESC [0;5;41;1;37m.
std::string AnsiColorSequence(std::uint8_t attribute) {
  std::string sequence = {kEsc, '[', '0'};
  if (attribute & 0x80) sequence += ";5";
  sequence += kAnsiBackground[(attribute >> 4) & 7];
  if (attribute & 0x08) sequence += ";1";
  sequence += kAnsiForeground[attribute & 7];
  sequence += 'm';
  return sequence;
}

std::string AsciiFallback(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = Fallback(static_cast<unsigned char>(c));
  return result;
}

ScreenFileSet::~ScreenFileSet() { Discard(); }

void ScreenFileSet::Init() {
  // Discard must run before the reset, since Output() empties newPath and a new file made earlier
  // would then never be removed.
  Discard();
  for (Output& output : outputs_) {
    output = Output();
    output.active = true;
  }
  asciiFallback_ = true;
  errorPath_.clear();
}

void ScreenFileSet::Discard() {
  for (Output& output : outputs_) {
    (void)output.file.Close();
    // newPath is empty once Place succeeded, so a placed screen is never removed here; the answers
    // of the close and the remove are dropped.
    if (!output.newPath.empty()) (void)Platform::Get().Remove(output.newPath);
    output.newPath.clear();
    output.pending.clear();
  }
}

void ScreenFileSet::SetBaseName(std::string_view base) {
  outputs_[kAscii].fileName = CutText(std::string(base) + ".ASC");
  outputs_[kAnsi].fileName = CutText(std::string(base) + ".ANS");
  outputs_[kAvatar].fileName = CutText(std::string(base) + ".AVT");
}

void ScreenFileSet::DropUnnamed() {
  for (Output& output : outputs_) {
    if (output.fileName.empty()) output.active = false;
  }
}

// Records the screen name as the caller gave it, not the resolved target or the new file's path.
ErrorCode ScreenFileSet::Fail(const Output& output, ErrorCode code) {
  errorPath_ = output.fileName;
  return code;
}

ErrorCode ScreenFileSet::Create(Output* output) {
  // The new file is made in the resolved target's directory, so Place renames within one
  // directory; a target that exists but is not a regular file stops here with kAccessDenied.
  ErrorCode code = ReplacementTarget(output->fileName, &output->target);
  SharedFile made;
  if (code == kOk) code = CreateReplacement(output->target, &made);
  if (code != kOk) return Fail(*output, code);
  output->newPath = made.name;
  output->file = std::move(made.file);
  output->written = 0;
  output->pending.clear();
  return kOk;
}

ErrorCode ScreenFileSet::Open() {
  for (std::size_t index : {kAvatar, kAnsi, kAscii}) {
    Output& output = outputs_[index];
    if (!output.active) continue;
    // Stops at the first failure; files already made stay open until Discard closes and removes
    // them.
    if (const ErrorCode code = Create(&output); code != kOk) return code;
  }
  return kOk;
}

ErrorCode ScreenFileSet::CheckOpenRights() {
  for (std::size_t index : {kAvatar, kAnsi, kAscii}) {
    const Output& output = outputs_[index];
    if (!output.active) continue;
    if (const ErrorCode code = CheckReplaceRights(output.fileName); code != kOk) {
      return Fail(output, code);
    }
  }
  return kOk;
}

ErrorCode ScreenFileSet::Flush(Output* output) {
  // After a failed write, pending and written stay as they were, and recording the failure is left
  // to the caller.
  if (output->pending.empty()) return kOk;
  const ErrorCode code =
      output->file.WriteAt(output->written, output->pending.data(), output->pending.size());
  if (code != kOk) return code;
  output->written += static_cast<std::int64_t>(output->pending.size());
  output->pending.clear();
  return kOk;
}

ErrorCode ScreenFileSet::Put(std::size_t index, std::string_view bytes) {
  Output& output = outputs_[index];
  if (!output.active) return kOk;
  output.pending += bytes;
  // Example: a 20000-byte line passes 16384 at once and is written by this call, while short lines
  // wait until Close.
  if (output.pending.size() < kFlushSize) return kOk;
  const ErrorCode code = Flush(&output);
  return code != kOk ? Fail(output, code) : kOk;
}

ErrorCode ScreenFileSet::PutEach(std::string_view ansi, std::string_view avatar,
                                 std::string_view ascii) {
  ErrorCode code = Put(kAnsi, ansi);
  if (code == kOk) code = Put(kAvatar, avatar);
  if (code == kOk) code = Put(kAscii, ascii);
  return code;
}

ErrorCode ScreenFileSet::Write(std::string_view text) {
  // Only the ASCII form goes through AsciiFallback, and only while asciiFallback_ is set, as Init
  // does.
  ErrorCode code = Put(kAscii, asciiFallback_ ? AsciiFallback(text) : std::string(text));
  if (code == kOk) code = Put(kAnsi, text);
  if (code == kOk) code = Put(kAvatar, text);
  return code;
}

ErrorCode ScreenFileSet::WriteLine(std::string_view text) {
  const ErrorCode code = Write(text);
  return code != kOk ? code : PutEach(kLineEnd, kLineEnd, kLineEnd);
}

ErrorCode ScreenFileSet::SetColor(std::uint8_t attribute) {
  const ErrorCode code = Put(kAnsi, AnsiColorSequence(attribute));
  // An attribute of 0 puts a zero byte into the Avatar stream; the string_view keeps it because
  // its length is given, and Avatar is skipped when the ANSI put failed.
  const char avatar[] = {22, 1, static_cast<char>(attribute)};
  return code != kOk ? code : Put(kAvatar, std::string_view(avatar, sizeof avatar));
}

ErrorCode ScreenFileSet::ClearLineEnd() { return PutEach("\x1b[K\r\n", "\x16\x07\r\n", kLineEnd); }

ErrorCode ScreenFileSet::ClearScreen() {
  return PutEach("\x1b[0;40m\x1b[2J\r\n", "\x0c\x16\x01\x07\r\n", "\x0c\r\n");
}

ErrorCode ScreenFileSet::ResetColor() {
  return PutEach("\x1b[0m\r\n", "\x16\x01\x07\r\n", kLineEnd);
}

// Writes what is pending, commits and closes the new file.
ErrorCode ScreenFileSet::Finish(Output* output) {
  // Sync runs only after a whole flush, but Close runs whatever happened, so the handle is
  // released after a failure too.
  ErrorCode code = Flush(output);
  if (code == kOk) code = output->file.Sync();
  code = FirstFailure(code, output->file.Close());
  output->pending.clear();
  return code;
}

// Renames the new file over the screen. Refused access with a regular file (or
// nothing) under the name is a node showing the screen, which ends; anything else
// stays as it is however long we wait.
ErrorCode ScreenFileSet::Place(Output* output) {
  Platform& platform = Platform::Get();
  ErrorCode code = kOk;
  for (int attempt = 1; attempt <= kPlaceAttempts; ++attempt) {
    // The first attempt does not wait, so 120 attempts make 119 pauses of 500 ms.
    if (attempt > 1) platform.SleepMs(kRetryDelayMs);
    code = platform.Rename(output->newPath, output->target);
    if (code != kAccessDenied) break;
    // A target that exists but is not a regular file will not change by waiting, so its denial is
    // answered at once.
    if (const FileInfo info = platform.Stat(output->target); info.exists && !info.isRegular) break;
  }
  if (code != kOk) return code;
  // Cleared before the directory sync, so Discard never removes this output even when the sync
  // then fails.
  output->newPath.clear();
  // The new name survives a power cut only with its directory.
  return platform.SyncDirectoryOf(output->target);
}

ErrorCode ScreenFileSet::Close() {
  ErrorCode first = kOk;
  // Every open output is finished even after a failure; only the first failure is kept.
  for (std::size_t index : {kAscii, kAnsi, kAvatar}) {
    Output& output = outputs_[index];
    if (!output.active || !output.file.IsOpen()) continue;
    const ErrorCode code = Finish(&output);
    if (first == kOk && code != kOk) first = Fail(output, code);
  }
  for (std::size_t index : {kAscii, kAnsi, kAvatar}) {
    Output& output = outputs_[index];
    // Nothing is renamed unless every output finished whole, and a failed Place also stops the
    // loop. Example: ASCII refused 120 times answers kAccessDenied, and ANSI and Avatar keep their
    // old screens while Discard removes their new files.
    if (first != kOk) break;
    if (!output.active || output.newPath.empty()) continue;
    if (const ErrorCode code = Place(&output); code != kOk) first = Fail(output, code);
  }
  Discard();
  return first;
}

}  // namespace zok
