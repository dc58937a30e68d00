#include "notify/notification.h"

#include <string>

#include "msgbase/area_factory.h"
#include "notify/macros.h"
#include "support/console.h"
#include "support/line_reader.h"
#include "support/platform.h"
#include "support/shared_file.h"
#include "support/version.h"

namespace zok {

namespace {

// Reads the template line by line into `take`; answers the first error of opening or
// reading it.
template <typename Take>
ErrorCode ReadTemplate(std::string_view path, Take take) {
  LineReader reader;
  if (const ErrorCode code = reader.Open(path); code != kOk) return code;
  while (!reader.AtEnd()) {
    std::string line;
    if (const ErrorCode code = reader.ReadLine(&line); code != kOk) return code;
    take(line);
  }
  return reader.Close();
}

// Appends the template's lines with their macros replaced.
ErrorCode AppendTemplate(const MessageContext& context, const Settings& settings,
                         MessageBase* base) {
  return ReadTemplate(context.textFile, [&](const std::string& line) {
    base->AppendLine(ReplaceMacros(line, context, settings));
  });
}

}  // namespace

Outcome FatalError(std::string_view text, ActivityLog* log) {
  ConsoleStatus(" " + std::string(text));
  if (log->IsOpen()) {
    if (const ErrorCode code = log->Write(text); code != kOk) {
      return IoFailure(code, "writing", log->path());
    }
    if (const ErrorCode code = log->Close(); code != kOk) {
      return IoFailure(code, "closing", log->path());
    }
  }
  return Outcome::Exit(1);
}

Outcome SendNotification(const MessageContext& context, const Settings& settings,
                         MsgIdSerials* serials, ActivityLog* log) {
  AreaRef area;
  if (!OpenArea(&area, settings.areaId)) return FatalError("Error opening message base", log);

  const PackedDateTime now = CurrentPackedDateTime();
  area->SetMailType(kMailLocal);
  area->BeginMessage();
  area->SetFrom(settings.msgname);
  area->SetTo(context.user.name);
  area->SetSubject(context.subject);
  area->SetDate(DosDateText(now));
  area->SetTime(DosTimeText(now));
  area->SetOutbound(true);
  area->SetReplyTo(0);
  area->SetPrivate(settings.privateMessages);
  area->AppendLine(std::string(1, kControlChar) + "PID: " + kProgramName);
  area->AppendLine(std::string(1, kControlChar) + "MSGID: " + settings.address + " " +
                   serials->Next(Platform::Get().Now()));

  if (!context.textFile.empty()) {
    if (const ErrorCode code = AppendTemplate(context, settings, area.get()); code != kOk) {
      return IoFailure(code, "reading", context.textFile);
    }
  }

  if (const ErrorCode code = area->WriteMessage(); code != kOk) {
    return FatalError("Error writing message to user (code " + std::to_string(code) + ")", log);
  }
  if (!CloseArea(&area)) return FatalError("Error closing message base", log);
  return Outcome::Continue();
}

Outcome CheckTemplateFile(std::string_view path, bool active, ActivityLog* log) {
  if (!active) return Outcome::Continue();
  // A FIFO or a device would hang the run when the message is written, after a level
  // has changed: only a regular file passes.
  if (!Platform::Get().Stat(path).isRegular) {
    return FatalError("Message text file " + std::string(path) + " not found. ZOK aborted.", log);
  }
  // Read whole now, so that a template that cannot be read stops the run before any
  // level changes, not after a user's new level was written.
  if (const ErrorCode code = ReadTemplate(path, [](const std::string&) {}); code != kOk) {
    return IoFailure(code, "reading", path);
  }
  return Outcome::Continue();
}

}  // namespace zok
