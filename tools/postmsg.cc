// postmsg: posts messages into a message area through the program's own area factory,
// the way a notification is stored, as one writer among many for the stress test.
//
//   postmsg [--create] [--to NAME] AREA-ID WRITER COUNT
//
// AREA-ID is an area identifier as the program builds it ("H005/srv/bbs/" for board 5
// of a Hudson base, "J/srv/bbs/jam/news" for a JAM base). Message i (0 to COUNT-1)
// gets the subject "w<WRITER>-<i>" and a text rebuilt from that subject
// (stress_message.h). The area is opened and closed for every message. --create makes
// an empty base first (a JAM base must exist before it can be opened).
//
// The first failure ends the writer: a base that failed a write may keep its lock in
// this process until it ends, and the others would wait for it. The exit code is that
// failure's code (an open or close failure counts as 1), cut to 255 when it does not
// fit an exit status.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "msgbase/area_factory.h"
#include "stress_message.h"
#include "support/date_time.h"
#include "support/shared_file.h"

namespace {

using zok::AreaRef;
using zok::ErrorCode;

// Composes and stores one message; answers 0 or the failing step's code.
ErrorCode PostOne(const std::string& areaId, const std::string& to, int writer, int number) {
  AreaRef area;
  if (!zok::OpenArea(&area, areaId)) {
    std::fprintf(stderr, "postmsg: %s: cannot open the area\n", areaId.c_str());
    return 1;
  }
  const std::string subject = zok::stress::StressSubject(writer, number);
  const zok::PackedDateTime now = zok::CurrentPackedDateTime();
  area->SetMailType(zok::kMailLocal);
  area->BeginMessage();
  area->SetFrom("Stress Writer " + std::to_string(writer));
  area->SetTo(to);
  area->SetSubject(subject);
  area->SetDate(zok::DosDateText(now));
  area->SetTime(zok::DosTimeText(now));
  area->SetOutbound(true);
  area->SetReplyTo(0);
  area->SetPrivate(false);
  for (const std::string& line : zok::stress::StressLines(subject)) area->AppendLine(line);
  if (const ErrorCode code = area->WriteMessage(); code != zok::kOk) {
    std::fprintf(stderr, "postmsg: %s: WriteMessage answered %u\n", subject.c_str(), code);
    zok::DisposeArea(&area);
    return code;
  }
  if (!zok::CloseArea(&area)) {
    std::fprintf(stderr, "postmsg: %s: cannot close the area\n", subject.c_str());
    return 1;
  }
  return zok::kOk;
}

int Usage() {
  std::fprintf(stderr, "usage: postmsg [--create] [--to NAME] AREA-ID WRITER COUNT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool create = false;
  std::string to = "All";
  int at = 1;
  for (; at < argc && argv[at][0] == '-' && argv[at][1] == '-'; ++at) {
    const std::string option = argv[at];
    if (option == "--create") {
      create = true;
    } else if (option == "--to" && at + 1 < argc) {
      to = argv[++at];
    } else {
      return Usage();
    }
  }
  if (argc - at != 3) return Usage();
  const std::string areaId = argv[at];
  const int writer = std::atoi(argv[at + 1]);
  const int count = std::atoi(argv[at + 2]);

  if (create) {
    AreaRef area;
    if (!zok::CreateAreaObject(&area, areaId)) return Usage();
    if (const ErrorCode code = area->Create(0, 0); code != zok::kOk) {
      std::fprintf(stderr, "postmsg: %s: Create answered %u\n", areaId.c_str(), code);
      return code > 255 ? 255 : code;
    }
  }

  for (int i = 0; i < count; ++i) {
    if (const ErrorCode code = PostOne(areaId, to, writer, i); code != zok::kOk) {
      std::fprintf(stderr, "postmsg: writer %d stopped after %d of %d messages\n", writer, i,
                   count);
      return code > 255 ? 255 : code;
    }
  }
  return 0;
}
