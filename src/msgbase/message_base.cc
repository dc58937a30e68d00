/*
 * Gives MessageBase its shared defaults: the default text appends all end in AppendChar, so an
 * implementation need override only that one; repairs collect into a single note, separated by ";
 * ", which TakeRepairNote hands out and empties by swapping; and the search for a line rereads the
 * loaded text from its start.
 */
#include "msgbase/message_base.h"

#include "support/text.h"

namespace zok {

bool MessageBase::Exists() { return false; }

bool MessageBase::LockBase() { return false; }

bool MessageBase::UnlockBase() { return false; }

void MessageBase::AppendText(std::string_view text) {
  for (char c : text) AppendChar(c);
}

void MessageBase::AppendLine(std::string_view text) {
  AppendText(text);
  AppendChar('\r');
}

void MessageBase::AppendControlLine(std::string_view line) { AppendLine(line); }

void MessageBase::SetOutbound(bool) {}

std::int32_t MessageBase::GetDisplayNumber() { return GetMsgNumber(); }

ErrorCode MessageBase::Repair() { return kOk; }

std::string MessageBase::TakeRepairNote() {
  std::string note;
  note.swap(repairNote_);
  return note;
}

void MessageBase::NoteRepair(std::string_view what) {
  // The separator goes only between notes, so a single repair leaves no leading "; ".
  if (!repairNote_.empty()) repairNote_ += "; ";
  repairNote_ += what;
}

bool MessageBase::LoadedTextHasLine(std::string_view line) {
  BeginTextRead();
  while (!EndOfText()) {
    // The first line equal to `line` ends the search; the rest of the text is not read.
    if (ReadLine(static_cast<int>(kMaxText)) == line) return true;
  }
  return false;
}

}  // namespace zok
