#include "notify/notification.h"

#include <string>

#include "msgbase/area_factory.h"
#include "notify/macros.h"
#include "support/console.h"
#include "support/error_text.h"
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

// Where the sysop finds the base: the directory of a Hudson base, the path and base
// name of a JAM base.
std::string BaseLocation(const Settings& settings) {
  return settings.msgtype == 'H' ? settings.rapath : settings.msgpath;
}

// The run stops as for a base that cannot be opened; standard error says why.
Outcome BaseOpenFailure(const Settings& settings, ErrorCode code, ActivityLog* log) {
  DiagnoseFile("Error opening message base", BaseLocation(settings),
               AreaErrorText(settings.areaId, code, false));
  return FatalError("Error opening message base", log);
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

ErrorCode ComposeText(const MessageContext& context, const Settings& settings,
                      std::vector<std::string>* lines) {
  lines->clear();
  if (context.textFile.empty()) return kOk;
  return ReadTemplate(context.textFile, [&](const std::string& line) {
    lines->push_back(ReplaceMacros(line, context, settings));
  });
}

Outcome SendNotification(const MessageContext& context, const Settings& settings,
                         MsgIdSerials* serials, ActivityLog* log) {
  AreaRef area;
  if (!CreateAreaObject(&area, settings.areaId)) {
    return BaseOpenFailure(settings, kUnknownAreaType, log);
  }
  if (const ErrorCode code = area->Open(); code != kOk) {
    DisposeArea(&area);
    return BaseOpenFailure(settings, code, log);
  }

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

  std::vector<std::string> text;
  if (const ErrorCode code = ComposeText(context, settings, &text); code != kOk) {
    return IoFailure(code, "reading", context.textFile);
  }
  for (const std::string& line : text) area->AppendLine(line);

  const ErrorCode written = area->WriteMessage();
  // The base set right what a writer that died half-way left; the sysop hears of it.
  if (const std::string repair = area->TakeRepairNote(); !repair.empty() && log->IsOpen()) {
    if (const ErrorCode code = log->Write("Message base repaired: " + repair); code != kOk) {
      return IoFailure(code, "writing", log->path());
    }
  }
  if (const ErrorCode code = written; code != kOk) {
    DiagnoseFile("Error writing message to " + context.user.name + " in message base",
                 BaseLocation(settings), AreaErrorText(settings.areaId, code, true));
    return FatalError("Error writing message to user (code " + std::to_string(code) + ")", log);
  }
  if (!CloseArea(&area)) return FatalError("Error closing message base", log);
  return Outcome::Continue();
}

Outcome PreviewNotification(const MessageContext& context, const Settings& settings,
                            ActivityLog* log, std::vector<std::string>* lines) {
  const ErrorCode code = InspectArea(settings.areaId);
  // A missing Hudson base is no failure: the real run's first message creates it.
  const bool created = code == kNoSuchFile && settings.msgtype == 'H';
  if (code != kOk && !created) return BaseOpenFailure(settings, code, log);
  if (const ErrorCode code = ComposeText(context, settings, lines); code != kOk) {
    return IoFailure(code, "reading", context.textFile);
  }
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
