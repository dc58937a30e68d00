// Writes the seed inputs of the fuzz targets: make_fuzz_seeds <directory> fills
// <directory>/<target>/ with a few small, valid inputs per target (configurations,
// subscription lists, macro lines, user files, and Hudson and JAM bases written through
// the message base code), from which the fuzzer starts.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.h"
#include "msgbase/area_factory.h"
#include "users/user_record.h"

namespace zok::fuzz {
namespace {

namespace fs = std::filesystem;

// Set by main before any seed is written; every Seed call builds its path under it.
std::string outDir;

// Creates <outDir>/<target> as needed and writes the bytes as one file, replacing any earlier file
// of that name.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(outDir + "/" + target);
  std::ofstream out(outDir + "/" + target + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, so a base file that was never written becomes an
  // empty part of a seed.
  if (!in) return "";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ConfigSeeds() {
  // Well-formed keyword lines with CRLF ends and a leading comment line.
  Seed("config_reader", "full",
       "; ZOK configuration\r\nsysop Sam Sysop\r\nmsgname ZOK Keeper\r\nrapath .\\\r\n"
       "ralog RA.LOG\r\nopuslog\r\nreport\r\nmultinode\r\nmultinode_conditional\r\n"
       "statscrn USERSTAT\r\nexclude 200\r\nmsgtype J\r\nmsgboard 7\r\nmsgpath jam\\notes\r\n"
       "address 2:250/10\r\nprivate\r\nhellosubject Welcome\r\nhellotext hello.txt\r\n"
       "callssubject Calls\r\ncallstext calls.txt\r\nuplksubject Up\r\nuplktext up.txt\r\n"
       "msgssubject Msgs\r\nmsgstext msgs.txt\r\nrdownsubj Down\r\nrdowntext down.txt\r\n"
       "rupsubj Fine\r\nruptext fine.txt\r\nsubsubject Paid\r\nsubtext paid.txt\r\n"
       "sublist subs.lst\r\nsubsec 100\r\nratiofree 1000\r\ncalls 10 50 20\r\n"
       "calls 20 200 30\r\nuploadk 10 100 40\r\nmessages 10 20 50\r\nratio 20 5 10\r\n"
       "ratio 30 0 5\r\n");
  // Mixed case and padding, tabs, bare LF and CR ends, missing or non-numeric values, numbers past
  // 16 bits, a repeated msgtype, blank lines, and text after a 0x1A byte.
  Seed("config_reader", "odd",
       "  SYSOP   Joe  \nRaPath\t/srv/bbs\rmsgtype h\nmsgboard x\nexclude -1\n"
       "calls 10\ncalls a b c\nratio 1  2   3\n;comment\n\n   \nmsgtype Q\n"
       "ratiofree 70000\nsubsec 65536\r\n\x1aignored after the end\r\n");
  std::string many;
  // 52 calls lines, two more than kMaxRulesPerList allows in one list.
  for (int i = 0; i < 52; ++i)
    many += "calls " + std::to_string(i) + " 1 " + std::to_string(i + 1) + "\r\n";
  // Over-long rapath and msgpath values, the last with no line end at all.
  many += "rapath " + std::string(300, 'x') + "\r\nmsgtype J\r\nmsgpath " + std::string(260, 'p');
  Seed("config_reader", "many", many);
}

void SubscriptionSeeds() {
  // Names in either case with /S and /M in either order, entries with no switch or no name, a
  // leading blank and trailing spaces.
  Seed("subscription_list", "plain",
       "Joe Caller /S100 /M6\r\njoe caller /m3 /s200\r\nAnn Other\r\nBob /M0\r\n/S5\r\n"
       "  Leading Blank /S20\r\n\r\nTrailing   \r\n");
  // Switches glued to names, switches with no or bad numbers, /M256 and /S65536 one past the 8-
  // and 16-bit ranges, long names and text after a 0x1A byte.
  Seed("subscription_list", "odd",
       "A/S1 B/S2\nX /S /M\rY /Sabc /M-1\nZ /M256 /S65536\n" + std::string(40, 'L') + " /S1\n" +
           std::string(300, 'w') + "\n\x1a" + "after\n");
  std::string full;
  // 102 entries, from "User 0 /S0" to "User 101 /S101".
  for (int i = 0; i < 102; ++i)
    full += "User " + std::to_string(i) + " /S" + std::to_string(i) + "\r\n";
  Seed("subscription_list", "full", full);
}

void MacroSeeds() {
  // Builds one macro input: a fixed-layout user record and figures, with the template line
  // appended last.
  auto record = [](const std::string& name, const std::string& line) {
    std::string bytes;
    // A length byte, then the name zero-padded to 35 bytes, 36 bytes in all.
    bytes += static_cast<char>(name.size());
    bytes += name + std::string(35 - name.size(), '\0');
    // Low byte first: 1200 goes out as bytes B0 04 00 00.
    auto u32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i));
    };
    auto u16 = [&](std::uint16_t v) {
      for (int i = 0; i < 2; ++i) bytes += static_cast<char>(v >> (8 * i));
    };
    u32(250);   // calls
    u32(1200);  // uploadK
    u32(12);    // uploadF
    u32(7000);  // downloadK
    u32(70);    // downloadF
    u16(33);    // messages
    u16(20);    // fromLevel
    u16(10);    // toLevel
    u16(1000);  // ratiofree
    for (std::uint16_t v : {20, 5, 10, 30, 0, 5, 50, 3, 15}) u16(v);
    bytes += '\x01';  // ratioEntry
    // Split literal: written as one string, the hex escape would take the following 1 as another
    // hex digit.
    bytes +=
        "\x03"
        "1:5";
    bytes +=
        "\x03"
        "1:6";
    return bytes + line;
  };
  Seed("macros", "all",
       record("Joe Caller",
              "$name $firstname $tolevel $fromlevel $calls $uploadk $uploadf $downloadk "
              "$downloadf $messages $ratiofree $ratio $currentratio $needupload $untilratio"));
  // The name is itself made of macro words, and the line repeats $name three times.
  Seed("macros", "self", record("$name $firstname", "Dear $firstname, $name$name$name"));
  // A template already 250 bytes long before any macro adds to it.
  Seed("macros", "long", record("Joe", std::string(250, 'x') + "$name$downloadk"));
}

// Sets only the fields listed; every other byte keeps what a new UserRecord holds.
UserRecord MakeUser(const std::string& name, std::uint16_t security, std::int32_t calls,
                    std::int32_t uploadK, std::int32_t downloadK, std::uint16_t messages,
                    const std::string& firstDate, bool deleted = false) {
  UserRecord user;
  user.SetText(users_bbs::kName, users_bbs::kNameSize, name);
  user.set_security(security);
  user.SetS32(users_bbs::kCalls, calls);
  user.SetS32(users_bbs::kUploadK, uploadK);
  user.SetS32(users_bbs::kDownloadK, downloadK);
  // File counts follow from the kilobytes: 5000 K uploaded gives 50 files.
  user.SetS32(users_bbs::kUploadF, uploadK / 100);
  user.SetS32(users_bbs::kDownloadF, downloadK / 100);
  user.SetU16(users_bbs::kMessages, messages);
  user.SetText(users_bbs::kFirstDate, users_bbs::kDateSize, firstDate);
  user.set_subDate("01-01-95");
  // A deleted record differs only in its attribute byte, set to 1.
  if (deleted) user.bytes[users_bbs::kAttribute] = 1;
  return user;
}

// The records' raw bytes back to back, in vector order.
std::string Bytes(const std::vector<UserRecord>& users) {
  std::string bytes;
  for (const UserRecord& user : users) bytes.append(user.bytes.begin(), user.bytes.end());
  return bytes;
}

void UserPassSeeds() {
  // Users of differing levels, counters and first dates; only Dead Dan is marked deleted.
  const std::vector<UserRecord> board = {
      MakeUser("New Caller", 10, 1, 0, 0, 0, "03-03-94"),
      MakeUser("Joe Caller", 10, 250, 0, 0, 0, "01-01-90"),
      MakeUser("Up Loader", 10, 3, 5000, 0, 0, "01-01-90"),
      MakeUser("Wri Ter", 10, 3, 0, 0, 40, "01-01-90"),
      MakeUser("Larry Leech", 20, 3, 1000, 7000, 0, "01-01-90"),
      MakeUser("Fine Again", 10, 3, 1300, 7000, 0, "01-01-90"),
      MakeUser("Ann Other", 30, 3, 0, 90000, 0, "02-28-94"),
      MakeUser("Dead Dan", 10, 999, 9999, 0, 99, "03-04-94", true),
  };
  Seed("user_pass", "board", Bytes(board));
  Seed("user_pass", "one", Bytes({board[1]}));
  // A whole record followed by 100 stray bytes.
  std::string shortTail = Bytes({board[4]});
  shortTail += std::string(100, 'T');
  Seed("user_pass", "short", shortTail);
}

// A base of a few messages written through the message base code.
void WriteMessages(const std::string& areaId, bool jam) {
  // Any failure returns early, and the seed then holds fewer messages.
  AreaRef area;
  if (jam) {
    // A JAM base is created empty and released first, so every message below goes through the same
    // open path.
    if (!CreateAreaObject(&area, areaId) || area->Create(0, 0) != kOk) return;
    DisposeArea(&area);
  }
  const char* to[] = {"Joe Caller", "Sysop", "Ann Other", "joe caller"};
  for (int i = 0; i < 4; ++i) {
    // Each message gets its own open, write and close, so the base's files are reopened four
    // times.
    if (!OpenArea(&area, areaId)) return;
    // Only the fourth message, to lowercase "joe caller", is net mail; messages 1 and 3 are
    // private.
    area->SetMailType(i == 3 ? kMailNet : kMailLocal);
    area->BeginMessage();
    area->SetFrom("ZOK Keeper");
    area->SetTo(to[i]);
    area->SetSubject("Subject " + std::to_string(i));
    area->SetDate("03-07-94");
    area->SetTime("09:05");
    area->SetPrivate(i % 2 == 1);
    area->SetOutbound(true);
    NetAddress address;
    address.zone = 2;
    address.net = 250;
    address.node = 10;
    area->SetOrig(address);
    area->SetDest(address);
    area->AppendControlLine("\x01MSGID: 2:250/10 0000000" + std::to_string(i));
    area->AppendLine("Dear " + std::string(to[i]) + ",");
    // 40 repeated letters a, b, c or d, except message 2, which gets 600 c's.
    area->AppendLine(std::string(i == 2 ? 600 : 40, 'a' + i));
    area->AppendText("no line end at the end");
    if (area->WriteMessage() != kOk) return;
    area->SetLastRead(1, i + 1);
    if (!CloseArea(&area)) return;
  }
}

void BaseSeeds(const std::string& scratch) {
  const std::string separator = kFileSeparator;
  const std::string hudsonDir = scratch + "/hudson";
  fs::create_directories(hudsonDir);
  // Two areas whose ids differ only in the digits after H, written into one directory.
  WriteMessages("H001" + hudsonDir + "/", false);
  WriteMessages("H007" + hudsonDir + "/", false);
  std::string hudson = std::string("\x01\x4f");
  // Each Hudson file, empty if absent, followed by the separator; the order fixes which part is
  // which.
  for (const char* name :
       {"MSGINFO.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"}) {
    hudson += Slurp(hudsonDir + "/" + name) + separator;
  }
  std::string lastRead;
  // The last-read file is found by comparing upper-cased names, whatever case it was written in,
  // and goes last with no separator after it.
  for (const auto& entry : fs::directory_iterator(hudsonDir)) {
    std::string name = entry.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "LASTREAD.BBS") lastRead = Slurp(entry.path());
  }
  Seed("hudson_reader", "base", hudson + lastRead);
  // Separators only: every file part is empty.
  Seed("hudson_reader", "empty",
       std::string("\x01\x10") + separator + separator + separator + separator);

  const std::string jamDir = scratch + "/jam";
  fs::create_directories(jamDir);
  // A JAM area named notes: its header, text and index files, each followed by the separator, then
  // the last-read file.
  WriteMessages("J" + jamDir + "/notes", true);
  std::string jam = "\x4f";
  for (const char* extension : {".JHR", ".JDT", ".JDX"}) {
    jam += Slurp(jamDir + "/notes" + extension) + separator;
  }
  Seed("jam_reader", "base", jam + Slurp(jamDir + "/notes.JLR"));
}

}  // namespace
}  // namespace zok::fuzz

int main(int argc, char** argv) {
  // Exactly one argument, the output directory; otherwise exit code 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds <directory>\n");
    return 2;
  }
  zok::fuzz::outDir = argv[1];
  const std::string scratch = zok::fuzz::outDir + "/.scratch";
  // Removed before writing, so messages from an earlier run cannot pile up in the seeds, and again
  // at the end.
  std::filesystem::remove_all(scratch);
  zok::fuzz::ConfigSeeds();
  zok::fuzz::SubscriptionSeeds();
  zok::fuzz::MacroSeeds();
  zok::fuzz::UserPassSeeds();
  zok::fuzz::BaseSeeds(scratch);
  std::filesystem::remove_all(scratch);
  return 0;
}
