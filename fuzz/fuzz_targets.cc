/*
 * Fuzz targets that each feed one input to a part of the level keeper and check rules that must
 * hold for any input. Every target except FuzzMacros opens a Scope, which installs a platform with
 * a fixed clock and a silent console and empties one scratch directory per process; the input is
 * written there as files. Fields cuts fixed-size values from the front of an input, and SplitFiles
 * cuts the rest into several files. WalkBase and ReadMessage drive the reading side of a message
 * base with capped loops. Every broken rule goes through Check to the failure handler that
 * SetFailureHandler can replace.
 */
#include "fuzz_targets.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/settings.h"
#include "msgbase/area_factory.h"
#include "msgbase/hudson/hudson_message_base.h"
#include "notify/macros.h"
#include "notify/message_context.h"
#include "notify/msgid_serial.h"
#include "run/config_reader.h"
#include "support/activity_log.h"
#include "support/line_reader.h"
#include "support/platform.h"
#include "support/text.h"
#include "users/subscription_list.h"
#include "users/user_pass.h"
#include "users/user_record.h"
#include "users/user_statistics.h"

namespace zok::fuzz {

namespace {

namespace fs = std::filesystem;

// Loops over a base never run longer than this, whatever the files claim.
constexpr int kIterationCap = 300;

// Prints and aborts so that the fuzzer records the input as a crash; ScratchDir calls it directly,
// so a scratch directory that cannot be made always aborts, whatever handler is set.
void DefaultFailure(const char* what) {
  std::fprintf(stderr, "fuzz invariant failed: %s\n", what);
  std::fflush(stderr);
  abort();
}

// Shared by all targets in the process; SetFailureHandler swaps it, and null puts this default
// back.
FailureHandler failureHandler = DefaultFailure;

// If a replaced handler returns, the target runs on after the failed check, which is why some
// targets guard the next index with their own early return.
void Check(bool condition, const char* what) {
  if (!condition) failureHandler(what);
}

// The real platform with a fixed clock (7 March 1994, 09:05:08), a silent console, no
// waiting and no fdatasync: the result of an input does not depend on when or how fast
// it runs.
class FuzzPlatform : public PlatformWrapper {
 public:
  FuzzPlatform() : PlatformWrapper(RealPlatform()) {}

  // Fixed to Monday 7 March 1994; FuzzUserPass passes "94-03-07" as today so that its dates agree
  // with this clock.
  DateTimeParts Now() override {
    DateTimeParts now;
    now.year = 1994;
    now.month = 3;
    now.day = 7;
    now.hour = 9;
    now.minute = 5;
    now.second = 8;
    now.dayOfWeek = 1;
    return now;
  }
  void SleepMs(int) override {}
  void WriteConsole(std::string_view) override {}
  // Reports success without flushing, so no input waits on the disk.
  ErrorCode Sync(int) override { return kOk; }
  std::string NetworkFileSystem() override { return ""; }
};

// Declared ahead because ScratchDir registers it with atexit before its definition.
void RemoveScratch();

// The scratch directory of this process, created at the first input (in memory where
// the machine has /dev/shm) and removed at exit.
const std::string& ScratchDir() {
  // Never freed: RemoveScratch runs at exit, after the static objects are gone.
  static const std::string* const dir = [] {
    // The lambda runs once, at the first call, through the static initialisation of dir; later
    // calls only read the pointer.
    std::error_code error;
    fs::path base = "/dev/shm";
    if (!fs::is_directory(base, error)) base = fs::temp_directory_path(error);
    std::string pattern = (base / "zokfuzz.XXXXXX").string();
    // mkdtemp overwrites the XXXXXX of pattern in place, which needs the writable buffer that
    // data() gives on a non-const string.
    if (mkdtemp(pattern.data()) == nullptr) DefaultFailure("cannot create a scratch directory");
    // Registered only after the directory exists, so the exit handler always has a path to remove.
    std::atexit(RemoveScratch);
    return new std::string(pattern);
  }();
  return *dir;
}

// By exit ScratchDir only returns the pointer it made earlier; errors go into error and are
// ignored.
void RemoveScratch() {
  std::error_code error;
  fs::remove_all(ScratchDir(), error);
}

// Empties the scratch directory for the next input.
void ClearScratch() {
  // Removes the entries but keeps the directory; the loop stops at the first iteration error, and
  // the error of each removal is ignored.
  std::error_code error;
  for (fs::directory_iterator it(ScratchDir(), error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// Installs the fuzzing platform and hands out a clean scratch directory.
class Scope {
 public:
  // installed_ is built from platform_ before the body runs, so ClearScratch and the first
  // ScratchDir call already use the fuzzing platform; each input starts from an empty directory.
  Scope() : installed_(platform_) { ClearScratch(); }
  const std::string& dir() const { return ScratchDir(); }
  std::string Path(std::string_view name) const { return dir() + "/" + std::string(name); }

 private:
  // One instance for all targets and all Scopes, so it outlives each ScopedPlatform that points at
  // it.
  static inline FuzzPlatform platform_;
  ScopedPlatform installed_;
};

// Truncates, so a file left by an earlier step of the same input is replaced whole.
void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Check(out.good(), "cannot write a scratch file");
}

// A file that cannot be opened reads as an empty string; FuzzUserPass then sees this as a change
// of size.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes fixed-size fields from the front of the input; past its end every byte is 0.
class Fields {
 public:
  Fields(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Past the end it returns 0 and leaves pos_ where it is, so every later field is 0 too.
  std::uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Little endian: bytes 0x34 0x12 give 0x1234. The low byte is read in its own statement because
  // the order of two U8 calls inside one expression is unspecified.
  std::uint16_t U16() {
    const std::uint16_t low = U8();
    return static_cast<std::uint16_t>(low | (U8() << 8));
  }
  // Same order as U16: the first two bytes make the low half.
  std::uint32_t U32() {
    const std::uint32_t low = U16();
    return low | (static_cast<std::uint32_t>(U16()) << 16);
  }
  /// A length byte (taken modulo max + 1) and that many bytes.
  std::string Text(std::size_t max) {
    // Example: max 16 and a length byte of 40 give 40 % 17 = 6 wanted; if only 4 bytes are left,
    // the text holds those 4.
    const std::size_t wanted = U8() % (max + 1);  // before size_ - pos_: it moves pos_
    const std::size_t length = std::min(wanted, size_ - pos_);
    std::string text(reinterpret_cast<const char*>(data_ + pos_), length);
    pos_ += length;
    return text;
  }
  // Does not move pos_; the targets call it last.
  std::string_view Rest() const {
    return std::string_view(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Gives at most count parts; the last keeps any further separators. With count 3 and four pieces
// joined by separators, the third part holds the last two pieces and the separator between them.
// Fewer separators give fewer parts, and the callers then write only that many files.
std::vector<std::string_view> SplitFiles(std::string_view bytes, std::size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const std::size_t at = bytes.find(kFileSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(bytes.substr(0, at));
    bytes.remove_prefix(at + std::string_view(kFileSeparator).size());
  }
  parts.push_back(bytes);
  return parts;
}

// The lines of a text file as the line reader must hand them out: ended by CR, LF or
// CR LF, the text ended by Ctrl-Z, each line cut at 255.
std::vector<std::string> ExpectedLines(std::string_view bytes) {
  // Ctrl-Z ends the whole text, not only the line. Empty input gives no lines, and a break at the
  // very end adds no empty line: "a\r\nb\n" gives "a" and "b", while "a\r\r" gives "a" and "".
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < bytes.size() && bytes[i] != '\x1A') {
    std::string line;
    while (i < bytes.size() && bytes[i] != '\x1A') {
      const char c = bytes[i++];
      if (c == '\r') {
        if (i < bytes.size() && bytes[i] == '\n') ++i;
        break;
      }
      if (c == '\n') break;
      // Characters past kMaxText are still consumed up to the line end, so the rest of a long line
      // is dropped rather than starting a new line.
      if (line.size() < kMaxText) line.push_back(c);
    }
    lines.push_back(line);
  }
  return lines;
}

// The loop stops after 2^20 + 1 lines, so a reader that never reaches its end still returns.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  LineReader reader;
  Check(reader.Open(path) == kOk, "line reader cannot open the file");
  while (!reader.AtEnd() && lines.size() <= 1u << 20) {
    std::string line;
    Check(reader.ReadLine(&line) == kOk, "line reader read error");
    lines.push_back(line);
  }
  Check(reader.Close() == kOk, "line reader close error");
  return lines;
}

// Everything the reading side of a base offers for the current message.
void ReadMessage(MessageBase* area, int maxLength) {
  // The results are thrown away; what counts is that every getter runs on the fuzzed header
  // without a crash.
  area->ReadHeader();
  (void)area->GetFrom();
  (void)area->GetTo();
  (void)area->GetSubject();
  (void)area->GetCost();
  (void)area->GetDate();
  (void)area->GetTime();
  (void)area->GetReplyTo();
  (void)area->GetNextReply();
  (void)area->GetMsgNumber();
  (void)area->GetDisplayNumber();
  (void)area->GetMessagePos();
  NetAddress address;
  area->GetOrig(&address);
  area->GetDest(&address);
  (void)(area->IsLocal() + area->IsCrash() + area->IsKillSent() + area->IsSent() +
         area->IsFileAttach() + area->IsReceiptRequest() + area->IsAuditRequest() +
         area->IsReturnReceipt() + area->IsFileRequest() + area->IsReceived() + area->IsPrivate() +
         area->IsDeleted() + area->IsOutbound());

  area->BeginTextRead();
  // At most 1200 lines, and each may not be longer than the maxLength asked for.
  for (int i = 0; i < 4 * kIterationCap && !area->EndOfText(); ++i) {
    const std::string line = area->ReadLine(maxLength);
    Check(line.size() <= static_cast<std::size_t>(maxLength), "ReadLine longer than asked");
    (void)area->LastLineWrapped();
  }
  // Reads the text again char by char, at most 16385 chars or until ReadChar gives 0, then goes
  // back to the position taken after the line loop and reads one more char there.
  const std::int32_t textPos = area->GetTextPos();
  area->BeginTextRead();
  for (int i = 0; i < 64 * 256 + 1 && area->ReadChar() != 0; ++i) {
  }
  area->SetTextPos(textPos);
  (void)area->ReadChar();
}

// The reading loops shared by the Hudson and JAM targets.
void WalkBase(MessageBase* area, int maxLength) {
  // Four walks: forward from message 1, backward from the highest number, one seek to half of it,
  // and a search for two fixed names; each loop stops at kIterationCap so a base whose seeks never
  // end still returns.
  int count = 0;
  for (area->SeekFirst(1); area->SeekFound() && count < kIterationCap; area->SeekNext()) {
    ReadMessage(area, maxLength);
    ++count;
  }
  const std::int32_t high = area->GetHighMsgNumber();
  count = 0;
  for (area->SeekFirst(high); area->SeekFound() && count < kIterationCap; area->SeekPrevious()) {
    area->ReadHeader();
    ++count;
  }
  area->SeekFirst(high / 2);
  if (area->SeekFound()) ReadMessage(area, maxLength);
  count = 0;
  for (area->FindFirstTo("JOE CALLER", "SYSOP"); area->FindToFound() && count < kIterationCap;
       area->FindNextTo()) {
    area->ReadHeader();
    ++count;
  }
  // Asks for the last read value of four user numbers.
  for (std::int32_t user : {0, 1, 2, 1000}) (void)area->GetLastRead(user);
  (void)area->CountMessages();
  (void)area->GetBoard();
}

// Zero-pads to at least three digits: 7 gives "007", 42 gives "042", and 1234 stays as it is.
std::string ThreeDigits(int value) {
  std::string text = std::to_string(value);
  return std::string(text.size() < 3 ? 3 - text.size() : 0, '0') + text;
}

}  // namespace

void SetFailureHandler(FailureHandler handler) {
  failureHandler = handler == nullptr ? DefaultFailure : handler;
}

// The whole input is the configuration file.
int FuzzConfigReader(const std::uint8_t* data, std::size_t size) {
  Scope scope;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = scope.Path("zok.cfg");
  WriteFile(path, bytes);

  // The line reader must give exactly the lines ExpectedLines finds in the same bytes.
  Check(ReadLines(path) == ExpectedLines(bytes), "line reader lines differ from the file's");

  Settings settings;
  LineNotes notes;
  const Outcome outcome = ReadSettings(path, RunMode::kAllProcessing, &settings, &notes);
  // A file that can be read must never stop ReadSettings; anything wrong in it can only show up as
  // a note.
  Check(outcome.ok(), "ReadSettings stopped on a readable file");
  for (const auto* rules : {&settings.callsRules, &settings.uploadRules, &settings.messageRules,
                            &settings.ratioRules}) {
    Check(rules->size() <= kMaxRulesPerList, "more than 50 rules in a list");
  }
  Check(settings.msgtype == 'H' || settings.msgtype == 'J', "msgtype neither H nor J");
  Check(!settings.rapath.empty(), "rapath empty after deriving");
  // The trailing backslash may be missing only when the path has already reached kMaxText.
  Check(settings.rapath.back() == '\\' || settings.rapath.size() >= kMaxText,
        "rapath without its trailing backslash");
  // The area id starts with the type letter that msgtype holds.
  Check(!settings.areaId.empty() && settings.areaId.size() <= kMaxText &&
            settings.areaId[0] == settings.msgtype,
        "areaId not the type letter and at most 255 characters");
  Check(settings.subMonths == kDefaultSubMonths, "subMonths changed by the file");
  int lastLine = 0;
  for (const LineNote& note : notes) {
    Check(!note.text.empty(), "a note without text");
    if (note.kind == LineNoteKind::kStop) continue;  // the location check comes last
    // Strictly rising line numbers allow at most one note per line.
    Check(note.line > lastLine, "notes out of file order or two for one line");
    lastLine = note.line;
  }
  return 0;
}

// Reads the list, writes it back to a copy and reads that copy, then compares the two readings
// line by line.
int FuzzSubscriptionList(const std::uint8_t* data, std::size_t size) {
  Scope scope;
  Settings settings;
  settings.subsec = 20;
  settings.sublist = scope.Path("SUBS.LST");
  WriteFile(settings.sublist, std::string_view(reinterpret_cast<const char*>(data), size));

  SubscriptionList first;
  Check(ReadSubscriptionList(settings, &first) == kOk, "first read failed");
  Check(first.entries.size() <= kMaxSubscriptions, "more than 100 entries");
  for (const SubscriptionList::Line& line : first.lines) {
    Check(!line.entry || *line.entry < first.entries.size(), "line names a missing entry");
  }
  for (const SubscriptionEntry& entry : first.entries) {
    Check(entry.name.size() <= kMaxSubscriberName, "entry name longer than 35");
    Check(entry.name == UpperText(entry.name), "entry name not upper case");
  }

  // The rewrite goes to a copy, which it reads again as it would the list.
  Settings rewritten = settings;
  rewritten.sublist = scope.Path("NEW.LST");
  // The copy starts with the input bytes, so the rewrite runs over an existing file.
  WriteFile(rewritten.sublist, std::string_view(reinterpret_cast<const char*>(data), size));
  Check(WriteSubscriptionList(rewritten, first) == kOk, "rewrite failed");
  SubscriptionList second;
  Check(ReadSubscriptionList(rewritten, &second) == kOk, "second read failed");

  // Every line comes back in its place: kept lines byte for byte, entries with their
  // name, level and months. Two cases differ by design: an entry of 0 months is written
  // without "/M" and so reads back with the default, and an entry that would be written
  // as an empty line is gone; a kept line past the 100th entry may then find room and
  // come back as the entry it spells. A name that still holds "/S" or "/M" after the tags
  // were taken out cannot be written so that it reads back the same; such an entry keeps
  // only its place.
  std::size_t next = 0;
  // next indexes second.lines; it moves only for lines that must come back, so dropped entries
  // leave no gap.
  for (const SubscriptionList::Line& line : first.lines) {
    if (!line.entry) {
      Check(next < second.lines.size(), "kept line missing after the rewrite");
      // Only reached when a replaced handler returns; it keeps second.lines from being indexed
      // past its end.
      if (next >= second.lines.size()) return 0;
      const SubscriptionList::Line& back = second.lines[next++];
      if (!back.entry) {
        Check(back.text == line.text, "kept line changed by the rewrite");
        continue;
      }
      SubscriptionEntry parsed;
      std::string refusal;
      // A kept line that now reads as an entry must parse as one under the same settings, with the
      // same name, level and months.
      Check(ParseSubscriptionLine(line.text, settings, &parsed, &refusal),
            "kept line past the 100th entry read as an entry");
      const SubscriptionEntry& again = second.entries[*back.entry];
      Check(
          again.name == parsed.name && again.level == parsed.level && again.months == parsed.months,
          "kept line read back as another entry than it spells");
      continue;
    }
    const SubscriptionEntry& entry = first.entries[*line.entry];
    // An entry whose name was cut always takes a place, even when it formats to an empty line.
    if (!entry.nameCut && FormatSubscriptionLine(entry, settings).empty()) continue;
    Check(next < second.lines.size(), "entry missing after the rewrite");
    if (next >= second.lines.size()) return 0;
    const SubscriptionList::Line& back = second.lines[next++];
    // Such a name only takes its place; its content is not compared.
    if (entry.name.find("/S") != std::string::npos || entry.name.find("/M") != std::string::npos) {
      continue;
    }
    Check(back.entry.has_value(), "entry came back as a kept line");
    if (!back.entry) continue;
    const SubscriptionEntry& again = second.entries[*back.entry];
    Check(again.name == entry.name, "entry name changed by the rewrite");
    Check(again.level == entry.level, "entry level changed by the rewrite");
    // An entry whose name was cut goes back as read, /M0 and all.
    Check(again.months == (entry.months == 0 && !entry.nameCut ? settings.subMonths : entry.months),
          "entry months changed by the rewrite");
  }
  // Every line of the second reading must have been matched.
  Check(next == second.lines.size(), "the rewrite added lines");
  return 0;
}

// The order of the Fields calls fixes the input layout: raw name field, five 32-bit counters,
// messages, both levels, ratiofree, three ratio rules of three 16-bit values, the entry byte, two
// short texts, and the rest as the line.
int FuzzMacros(const std::uint8_t* data, std::size_t size) {
  Fields fields(data, size);
  MessageContext context;
  Settings settings;
  UserRecord user;
  // The name field raw, length byte included, so that a length beyond 35 comes too.
  for (std::size_t i = 0; i < users_bbs::kNameSize; ++i) {
    user.bytes[users_bbs::kName + i] = fields.U8();
  }
  user.SetS32(users_bbs::kCalls, static_cast<std::int32_t>(fields.U32()));
  user.SetS32(users_bbs::kUploadK, static_cast<std::int32_t>(fields.U32()));
  user.SetS32(users_bbs::kUploadF, static_cast<std::int32_t>(fields.U32()));
  user.SetS32(users_bbs::kDownloadK, static_cast<std::int32_t>(fields.U32()));
  user.SetS32(users_bbs::kDownloadF, static_cast<std::int32_t>(fields.U32()));
  user.SetU16(users_bbs::kMessages, fields.U16());
  context.user = RecipientOf(user);
  context.fromLevel = fields.U16();
  context.toLevel = fields.U16();
  settings.ratiofree = fields.U16();
  for (int i = 0; i < 3; ++i) {
    LevelRule rule;
    rule.fromLevel = fields.U16();
    rule.threshold = fields.U16();
    rule.toLevel = fields.U16();
    settings.ratioRules.push_back(rule);
  }
  // Gives 0 to 4 while only three rules exist, so entries past the list are reached too.
  context.ratioEntry = fields.U8() % 5;
  context.requiredRatio = fields.Text(16);
  context.currentRatio = fields.Text(16);
  const std::string_view line = fields.Rest();

  // Whatever the macros expand to, the line is at most kMaxText long; a line without '$' may only
  // be cut.
  const std::string result = ReplaceMacros(line, context, settings);
  Check(result.size() <= kMaxText, "replaced line longer than 255");
  if (line.find('$') == std::string_view::npos) {
    Check(result == CutText(line), "a line without macros changed");
  }
  return 0;
}

// The input is the user file; the template holding every macro with mixed line ends and the small
// subscription list stay the same for each input.
int FuzzUserPass(const std::uint8_t* data, std::size_t size) {
  Scope scope;
  const std::string_view users(reinterpret_cast<const char*>(data), size);
  WriteFile(scope.Path("USERS.BBS"), users);
  WriteFile(scope.Path("note.txt"),
            "Dear $firstname ($name),\r\n$fromlevel -> $tolevel after $calls calls.\r\n"
            "Up $uploadk KB in $uploadf, down $downloadk KB in $downloadf, $messages msgs\n"
            "free $ratiofree, rule $ratio, yours $currentratio, need $needupload, ahead "
            "$untilratio\r");
  WriteFile(scope.Path("SUBS.LST"),
            "Joe Caller /S100 /M6\r\nAnn Other /M0\r\nJoe Caller /S5\r\n/S7\r\n"
            "Nobody Here /S1 /M300\r\n");

  Settings s;
  s.sysop = "Sysop";
  s.rapath = scope.dir();
  s.ralog = scope.Path("RA.LOG");
  s.statscrn = scope.Path("STATS");
  s.exclude = 100;
  s.msgtype = 'H';
  s.msgboard = 1;
  s.address = "2:250/10";
  s.privateMessages = true;
  const std::string note = scope.Path("note.txt");
  s.hellosubject = "Hello";
  s.hellotext = note;
  s.callssubject = "Calls";
  s.callstext = note;
  s.uplksubject = "Uploads";
  s.uplktext = note;
  s.msgssubject = "Messages";
  s.msgstext = note;
  s.rdownsubj = "Ratio";
  s.rdowntext = note;
  s.rupsubj = "Ratio fine";
  s.ruptext = note;
  s.subsubject = "Subscription";
  s.subtext = note;
  s.ratiofree = 100;
  s.sublist = scope.Path("SUBS.LST");
  s.subsec = 60;
  // The rule lists include a rule from level 0 with threshold 0, a threshold of 65535 and a ratio
  // rule with 0.
  s.callsRules = {{10, 50, 20}, {20, 200, 30}, {0, 0, 1}};
  s.uploadRules = {{10, 100, 40}, {40, 1000, 45}};
  s.messageRules = {{10, 20, 50}, {50, 65535, 51}};
  s.ratioRules = {{20, 5, 10}, {30, 0, 5}, {50, 3, 15}, {10, 1, 20}};
  // Must run before the pass: it fills derived settings such as areaId, used below to reopen the
  // base.
  DeriveSettings(RunMode::kAllProcessing, &s);

  SubscriptionList subscriptions;
  Check(ReadSubscriptionList(s, &subscriptions) == kOk, "subscription list unreadable");
  MsgIdSerials serials;
  ActivityLog log;
  Check(log.Open(s.ralog, LogStyle::kRemoteAccess, true, true, "ZOK", "ZOK!") == kOk,
        "log cannot be opened");

  PassContext context;
  context.settings = &s;
  context.mode = RunMode::kAllProcessing;
  context.processNewUsers = true;
  context.lastRun = "94-03-01";
  context.today = "94-03-07";
  context.runDate = Platform::Get().Now();
  context.subscriptions = &subscriptions;
  context.serials = &serials;
  context.log = &log;
  PostingArea posting;
  context.posting = &posting;
  UserStatistics stats;
  // The posting area is closed only after a successful pass.
  Outcome outcome = RunUserPass(context, &stats);
  if (outcome.ok()) outcome = ClosePostingArea(&posting, &log);
  (void)log.Close();

  // Only a short last record stops the pass: every notification has a base to go to.
  if (size % users_bbs::kRecordSize == 0) {
    Check(outcome.ok(), "user pass stopped on whole records");
  } else {
    Check(!outcome.ok() && outcome.exitCode() == kShortRead,
          "short last record not reported as 100");
  }

  // The pass changes the security level and the subscription date of a record and not
  // one byte else, never a deleted record, never the short tail.
  const std::string after = ReadFile(scope.Path("USERS.BBS"));
  Check(after.size() == size, "user file changed its size");
  // Only reached when a replaced handler returns; it keeps the loop inside the shorter file.
  if (after.size() != size) return 0;
  // Compares each record byte by byte; the deleted flag is taken from the input, not from the
  // rewritten file.
  for (std::size_t at = 0; at < size; at += users_bbs::kRecordSize) {
    const std::size_t length = std::min(users_bbs::kRecordSize, size - at);
    const bool deleted = length == users_bbs::kRecordSize &&
                         (data[at + users_bbs::kAttribute] & users_bbs::kAttributeDeleted) != 0;
    for (std::size_t i = 0; i < length; ++i) {
      if (after[at + i] == users[at + i]) continue;
      const bool changeable =
          length == users_bbs::kRecordSize && !deleted &&
          ((i >= users_bbs::kSecurity && i < users_bbs::kSecurity + 2) ||
           (i >= users_bbs::kSubDate && i < users_bbs::kSubDate + users_bbs::kDateSize));
      Check(changeable, "user pass changed a byte it must not touch");
    }
  }

  // Whatever was posted left a base that opens again and reads through.
  AreaRef area;
  // rapath is the scratch directory, so the Hudson files appear there; the base is walked only if
  // MSGINFO.BBS exists, with lines of 79.
  if (fs::exists(scope.Path("MSGINFO.BBS"))) {
    Check(OpenArea(&area, s.areaId), "base written by the pass does not open");
    if (area != nullptr) {
      WalkBase(area.get(), 79);
      Check(CloseArea(&area), "base written by the pass does not close");
    }
  }
  return 0;
}

// First byte is the board, second the line length, the rest up to six files in kNames order; a
// missing part means a missing file.
int FuzzHudsonReader(const std::uint8_t* data, std::size_t size) {
  Scope scope;
  Fields fields(data, size);
  const int board = fields.U8();
  // Gives 1 to 255: a byte of 0 gives 1, 254 gives 255 and 255 gives 1 again.
  const int maxLength = 1 + fields.U8() % 255;
  static constexpr const char* kNames[] = {"MSGINFO.BBS",  "MSGHDR.BBS", "MSGIDX.BBS",
                                           "MSGTOIDX.BBS", "MSGTXT.BBS", "LASTREAD.BBS"};
  const std::vector<std::string_view> parts = SplitFiles(fields.Rest(), std::size(kNames));
  for (std::size_t i = 0; i < parts.size(); ++i) WriteFile(scope.Path(kNames[i]), parts[i]);

  AreaRef area;
  // For board 5 the id is "H005" followed by the directory path and a slash; a base that does not
  // open is an accepted result.
  if (!OpenArea(&area, "H" + ThreeDigits(board) + scope.dir() + "/")) return 0;
  WalkBase(area.get(), maxLength);
  // The Hudson-only calls run only when the factory returned a HudsonMessageBase.
  if (auto* hudson = dynamic_cast<HudsonMessageBase*>(area.get())) {
    std::array<std::uint16_t, hudson::kBoardCount> highs;
    hudson->GetHighPerBoard(&highs);
    (void)hudson->GetTotalActive();
    (void)hudson->GetLowMsgNumber();
    (void)hudson->IndexRecordCount();
    (void)hudson->CheckFiles();
    std::array<std::uint8_t, hudson::kLastReadSize> lastRead;
    hudson->ReadLastReadRecord(1, &lastRead);
  }
  Check(CloseArea(&area), "base opened for reading does not close");
  return 0;
}

// The same as the Hudson target without a board byte: up to four files named base with the JAM
// extensions, opened as "J" plus the path of base.
int FuzzJamReader(const std::uint8_t* data, std::size_t size) {
  Scope scope;
  Fields fields(data, size);
  const int maxLength = 1 + fields.U8() % 255;
  static constexpr const char* kExtensions[] = {".JHR", ".JDT", ".JDX", ".JLR"};
  const std::vector<std::string_view> parts = SplitFiles(fields.Rest(), std::size(kExtensions));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    WriteFile(scope.Path(std::string("base") + kExtensions[i]), parts[i]);
  }

  AreaRef area;
  if (!OpenArea(&area, "J" + scope.dir() + "/base")) return 0;
  WalkBase(area.get(), maxLength);
  Check(CloseArea(&area), "base opened for reading does not close");
  return 0;
}

}  // namespace zok::fuzz
