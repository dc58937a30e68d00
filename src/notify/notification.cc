#include "notify/notification.h"

#include <string>
#include <vector>

#include "msgbase/area_factory.h"
#include "notify/macros.h"
#include "notify/message_fit.h"
#include "support/code_page.h"
#include "support/console.h"
#include "support/error_text.h"
#include "support/line_reader.h"
#include "support/platform.h"
#include "support/shared_file.h"
#include "support/version.h"

namespace zok {

namespace {

// Reads the whole template into *lines; answers the first error of opening or reading
// it. A template a Linux editor wrote in UTF-8 is taken in code page 437, what the base's
// readers show, when the code page holds every character of the file; any other file is
// taken byte for byte.
ErrorCode ReadTemplate(std::string_view path, std::vector<std::string>* lines) {
  lines->clear();
  LineReader reader;
  if (const ErrorCode code = reader.Open(path); code != kOk) return code;
  while (!reader.AtEnd()) {
    std::string line;
    if (const ErrorCode code = reader.ReadLine(&line); code != kOk) return code;
    lines->push_back(std::move(line));
  }
  if (const ErrorCode code = reader.Close(); code != kOk) return code;
  (void)Utf8LinesToCp437(lines);
  return kOk;
}

// Where the sysop finds the base: the directory of a Hudson base, the path and base
// name of a JAM base.
std::string BaseLocation(const Settings& settings) {
  return settings.msgtype == 'H' ? settings.rapath : settings.msgpath;
}

Outcome LogRepair(const std::string& note, ActivityLog* log) {
  if (note.empty() || !log->IsOpen()) return Outcome::Continue();
  if (const ErrorCode code = log->Write("Message base repaired: " + note); code != kOk) {
    return IoFailure(code, "writing", log->path());
  }
  return Outcome::Continue();
}

}  // namespace

Outcome BaseOpenFailure(const Settings& settings, ErrorCode code, ActivityLog* log) {
  DiagnoseFile("Error opening message base", BaseLocation(settings),
               AreaErrorText(settings.areaId, code, false));
  return FatalError("Error opening message base", log);
}

Outcome FatalError(std::string_view text, ActivityLog* log) {
  ConsoleStatus(" " + std::string(text));
  if (log->IsOpen()) {
    if (const ErrorCode code = log->Write(text); code != kOk) {
      return IoFailure(code, "writing", log->path());
    }
    if (ConsoleOutputLost()) {
      if (const ErrorCode code = log->Write(kConsoleLostText); code != kOk) {
        return IoFailure(code, "writing", log->path());
      }
    }
    if (const ErrorCode code = log->Close(); code != kOk) {
      return IoFailure(code, "closing", log->path());
    }
  }
  return Outcome::Exit(1);
}

ErrorCode ComposeText(const MessageContext& context, const Settings& settings,
                      const TemplateTexts* texts, std::vector<std::string>* lines) {
  lines->clear();
  if (context.textFile.empty()) return kOk;
  const auto take = [&](const std::string& line) {
    lines->push_back(ReplaceMacros(line, context, settings));
  };
  if (texts != nullptr) {
    if (const auto known = texts->lines.find(context.textFile); known != texts->lines.end()) {
      for (const std::string& line : known->second) take(line);
      return kOk;
    }
  }
  std::vector<std::string> read;
  if (const ErrorCode code = ReadTemplate(context.textFile, &read); code != kOk) return code;
  for (const std::string& line : read) take(line);
  return kOk;
}

ErrorCode ComposeNotification(const MessageContext& context, const Settings& settings,
                              const TemplateTexts* texts, MsgIdSerials* serials,
                              ComposedMessage* message) {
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
  std::vector<std::string> text;
  if (const ErrorCode code = ComposeText(context, settings, texts, &text); code != kOk) {
    return code;
  }
  message->lines.insert(message->lines.end(), text.begin(), text.end());
  return kOk;
}

PostResult StoreComposed(const ComposedMessage& message, std::string_view areaId,
                         PostingArea* posting) {
  PostResult result;
  // A packer may replace the files more than once while a message waits; a file system
  // that keeps replacing them is waited for no longer than a held base lock would be.
  for (int reopens = 0;; ++reopens) {
    if (!posting->area) {
      if (!CreateAreaObject(&posting->area, areaId)) return {PostStep::kOpen, kUnknownAreaType, {}};
      if (const ErrorCode code = posting->area->Open(); code != kOk) {
        DisposeArea(&posting->area);
        return {PostStep::kOpen, code, std::move(result.repairNote)};
      }
    }
    ComposeOnBase(message, posting->area.get());
    const ErrorCode written = posting->area->WriteMessage();
    const std::string note = posting->area->TakeRepairNote();
    if (!note.empty()) result.repairNote += (result.repairNote.empty() ? "" : "; ") + note;
    if (written == kOk) return result;
    if (written == kFileReplaced && reopens < kShareRetryCount) {
      // The files this object holds are not the base any more; nothing was written.
      // The first reopen is at once, later ones after the lock's pause.
      (void)CloseArea(&posting->area);
      if (reopens > 0) Platform::Get().SleepMs(kLockRetryDelayMs);
      continue;
    }
    // No attempt is made to close an area whose write failed (the object goes, its files
    // with it); a run that carries on opens the area afresh for its next message.
    posting->area.reset();
    result.failed = PostStep::kWrite;
    result.code = written;
    return result;
  }
}

Outcome ClosePostingArea(PostingArea* posting, ActivityLog* log) {
  if (!posting->area) return Outcome::Continue();
  if (!CloseArea(&posting->area)) return FatalError("Error closing message base", log);
  return Outcome::Continue();
}

Outcome ReportPostFailure(const ComposedMessage& message, const PostResult& result,
                          const Settings& settings, ActivityLog* log) {
  if (Outcome outcome = LogRepair(result.repairNote, log); !outcome.ok()) return outcome;
  switch (result.failed) {
    case PostStep::kNone:
      return Outcome::Continue();
    case PostStep::kOpen:
      return BaseOpenFailure(settings, result.code, log);
    case PostStep::kWrite:
      DiagnoseFile("Error writing message to " + message.to + " in message base",
                   BaseLocation(settings), AreaErrorText(settings.areaId, result.code, true));
      return FatalError("Error writing message to user (code " + std::to_string(result.code) + ")",
                        log);
  }
  return Outcome::Continue();
}

Outcome PostNotification(const ComposedMessage& message, const Settings& settings,
                         PostingArea* posting, ActivityLog* log) {
  return ReportPostFailure(message, StoreComposed(message, settings.areaId, posting), settings,
                           log);
}

Outcome RepairMessageBase(std::string_view areaId, ActivityLog* log) {
  // Opened, never created: a base that is not there has nothing to set right.
  AreaRef area;
  if (!CreateAreaObject(&area, areaId)) return Outcome::Continue();
  if (!area->Exists() || area->Open() != kOk) {
    DisposeArea(&area);
    return Outcome::Continue();
  }
  // A repair that fails leaves the base as the first message will find it, and that
  // message reports it.
  (void)area->Repair();
  const std::string note = area->TakeRepairNote();
  if (!CloseArea(&area)) return FatalError("Error closing message base", log);
  return LogRepair(note, log);
}

Outcome PreviewNotification(const MessageContext& context, const Settings& settings,
                            const TemplateTexts* texts, ActivityLog* log,
                            std::vector<std::string>* lines) {
  const ErrorCode code = InspectArea(settings.areaId);
  // A missing Hudson base is no failure: the real run's first message creates it.
  const bool created = code == kNoSuchFile && settings.msgtype == 'H';
  if (code != kOk && !created) return BaseOpenFailure(settings, code, log);
  if (const ErrorCode textCode = ComposeText(context, settings, texts, lines); textCode != kOk) {
    return IoFailure(textCode, "reading", context.textFile);
  }
  return Outcome::Continue();
}

Outcome CheckTemplateFile(std::string_view path, bool active, const Settings& settings,
                          ActivityLog* log, TemplateTexts* texts) {
  if (!active) return Outcome::Continue();
  // A FIFO or a device would hang the run when the message is written, after a level
  // has changed: only a regular file passes.
  if (!Platform::Get().Stat(path).isRegular) {
    return FatalError("Message text file " + std::string(path) + " not found. ZOK aborted.", log);
  }
  // Read whole now, so that a template that cannot be read stops the run before any
  // level changes, not after a user's new level was written.
  std::vector<std::string> lines;
  if (const ErrorCode code = ReadTemplate(path, &lines); code != kOk) {
    return IoFailure(code, "reading", path);
  }
  // A message the base refuses is refused after its user's record changed: one more
  // user each night, and never a message. Known now, before anybody changes.
  if (!TemplateFitsBase(lines, settings)) {
    DiagnoseFile("Message text file", path,
                 "a message from it can be longer than the " +
                     std::to_string(MessageTextLimit(settings)) +
                     " characters a Hudson message holds (code 5002)");
    return FatalError(
        "Message text file " + std::string(path) + " too long for the message base. ZOK aborted.",
        log);
  }
  texts->lines.insert_or_assign(std::string(path), std::move(lines));
  return Outcome::Continue();
}

}  // namespace zok
