#include "notify/notification.h"

#include <string>
#include <vector>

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
                         std::vector<std::string>* lines) {
  LineReader reader;
  if (const ErrorCode code = reader.Open(context.textFile); code != kOk) return code;
  while (!reader.AtEnd()) {
    std::string line;
    if (const ErrorCode code = reader.ReadLine(&line); code != kOk) return code;
    lines->push_back(ReplaceMacros(line, context, settings));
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

ErrorCode ComposeNotification(const MessageContext& context, const Settings& settings,
                              MsgIdSerials* serials, ComposedMessage* message) {
  const PackedDateTime now = CurrentPackedDateTime();
  *message = ComposedMessage{.from = settings.msgname,
                             .to = context.user.name,
                             .subject = context.subject,
                             .date = DosDateText(now),
                             .time = DosTimeText(now),
                             .mailType = kMailLocal,
                             .outbound = true,
                             .privateMessage = settings.privateMessages,
                             .replyTo = 0,
                             .lines = {}};
  message->lines.push_back(std::string(1, kControlChar) + "PID: " + kProgramName);
  message->lines.push_back(std::string(1, kControlChar) + "MSGID: " + settings.address + " " +
                           serials->Next(Platform::Get().Now()));
  if (context.textFile.empty()) return kOk;
  return AppendTemplate(context, settings, &message->lines);
}

PostResult StoreComposed(const ComposedMessage& message, std::string_view areaId) {
  AreaRef area;
  if (!OpenArea(&area, areaId)) return {PostStep::kOpen, kOk};
  ComposeOnBase(message, area.get());
  if (const ErrorCode code = area->WriteMessage(); code != kOk) return {PostStep::kWrite, code};
  if (!CloseArea(&area)) return {PostStep::kClose, kOk};
  return {};
}

Outcome ReportPostFailure(const PostResult& result, ActivityLog* log) {
  switch (result.failed) {
    case PostStep::kNone:
      return Outcome::Continue();
    case PostStep::kOpen:
      return FatalError("Error opening message base", log);
    case PostStep::kWrite:
      return FatalError("Error writing message to user (code " + std::to_string(result.code) + ")",
                        log);
    case PostStep::kClose:
      return FatalError("Error closing message base", log);
  }
  return Outcome::Continue();
}

Outcome PostNotification(const ComposedMessage& message, std::string_view areaId,
                         ActivityLog* log) {
  return ReportPostFailure(StoreComposed(message, areaId), log);
}

Outcome CheckTemplateFile(std::string_view path, bool active, ActivityLog* log) {
  if (!active) return Outcome::Continue();
  // A FIFO or a device would hang the run when the message is written, after a level
  // has changed: only a regular file passes.
  if (Platform::Get().Stat(path).isRegular) return Outcome::Continue();
  return FatalError("Message text file " + std::string(path) + " not found. ZOK aborted.", log);
}

}  // namespace zok
