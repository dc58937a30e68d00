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

// Appends the template's lines with their macros replaced.
ErrorCode AppendTemplate(const MessageContext& context, const Settings& settings,
                         MessageBase* base) {
  LineReader reader;
  if (const ErrorCode code = reader.Open(context.textFile); code != kOk) return code;
  while (!reader.AtEnd()) {
    std::string line;
    if (const ErrorCode code = reader.ReadLine(&line); code != kOk) return code;
    base->AppendLine(ReplaceMacros(line, context, settings));
  }
  return reader.Close();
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

  const ErrorCode written = area->WriteMessage();
  // The base set right what a writer that died half-way left; the sysop hears of it.
  if (const std::string repair = area->TakeRepairNote(); !repair.empty() && log->IsOpen()) {
    if (const ErrorCode code = log->Write("Message base repaired: " + repair); code != kOk) {
      return IoFailure(code, "writing", log->path());
    }
  }
  if (const ErrorCode code = written; code != kOk) {
    return FatalError("Error writing message to user (code " + std::to_string(code) + ")", log);
  }
  if (!CloseArea(&area)) return FatalError("Error closing message base", log);
  return Outcome::Continue();
}

Outcome CheckTemplateFile(std::string_view path, bool active, ActivityLog* log) {
  if (!active) return Outcome::Continue();
  // A FIFO or a device would hang the run when the message is written, after a level
  // has changed: only a regular file passes.
  if (Platform::Get().Stat(path).isRegular) return Outcome::Continue();
  return FatalError("Message text file " + std::string(path) + " not found. ZOK aborted.", log);
}

}  // namespace zok
