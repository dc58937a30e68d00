// gen_users: builds a big, realistic BBS directory for the benchmarks.
//
//   gen_users [--users N] [--seed S] [--date YYYY-MM-DD] DIRECTORY
//
// Writes into DIRECTORY (which must exist):
//   USERS.BBS           N users (default 65536), the same bytes for the same N, seed and date
//   zok.cfg             rules, templates and the Hudson base (board 5) in the directory
//   zok-jam.cfg         the same with the JAM base jam/zoknews
//   jam/zoknews.*       an empty JAM base, made through the area factory as a BBS would
//   zok.dat             yesterday, so yesterday's new callers are greeted
//   sublist.txt         paid subscriptions: most for users in the file, some not yet
//   text/*.txt          the message templates
//
// The users are a shuffled mix of fixed shares: callers who first called yesterday (and
// today, who are not greeted), users exactly on, above and just below every threshold
// rule, a chain of two calls rules, ratio offenders, users on the ratio limit, users
// whose ratio is fine again, deleted records (some of which would qualify), subscribers,
// staff above the statistics limit, and ordinary users no rule touches. About 10% of
// the users get a message in a processing run; the tool prints the expected counts.
//
// "Today" is --date (default: the local date), and must be the date of the run.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "msgbase/area_factory.h"
#include "support/date_time.h"
#include "support/text.h"
#include "users/user_record.h"

namespace {

using zok::UserRecord;
namespace field = zok::users_bbs;

// Rules of the generated configuration; the categories below are built around them.
constexpr int kCallsFrom = 10, kCallsThreshold = 200, kCallsTo = 20;
constexpr int kChainThreshold = 500, kChainTo = 30;
constexpr int kUploadFrom = 20, kUploadThreshold = 4000, kUploadTo = 40;
constexpr int kMessagesFrom = 20, kMessagesThreshold = 100, kMessagesTo = 25;
constexpr int kRatioFrom = 20, kRatioN = 5, kRatioTo = 15, kRatioFree = 1000;
constexpr int kSubSec = 50, kExclude = 100;
constexpr std::size_t kListedSubscribers = 90, kUnknownSubscribers = 10;

// splitmix64: small, fast, and the same sequence on every platform and library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform enough for test data in [low, high].
  std::int32_t Between(std::int32_t low, std::int32_t high) {
    return low + static_cast<std::int32_t>(Next() % static_cast<std::uint64_t>(high - low + 1));
  }

 private:
  std::uint64_t state_;
};

enum class Kind {
  kOrdinary,
  kNewYesterday,    // greeted
  kNewToday,        // not greeted: today is excluded
  kCallsExact,      // calls == threshold: 10 -> 20
  kCallsAbove,      // 10 -> 20
  kCallsBelow,      // one call short: stays
  kCallsChain,      // both calls rules in one run: 10 -> 30, one message
  kUploadCross,     // 20 -> 40
  kUploadBelow,     // stays
  kMessagesCross,   // 20 -> 25
  kMessagesBelow,   // stays
  kRatioOffender,   // 20 -> 15
  kRatioOnLimit,    // exactly on 1:N: stays
  kRatioRestored,   // 15 -> 20
  kRatioStillBad,   // 15, stays
  kSubscriber,      // in the list: -> subscription level
  kStaff,           // above the statistics limit
  kDeletedIdle,     // deleted
  kDeletedQualify,  // deleted, would be upgraded: skipped
};

struct Share {
  Kind kind;
  std::size_t perTenThousand;
};

// Shares of the user file; what is left is ordinary users.
constexpr Share kShares[] = {
    {Kind::kNewYesterday, 100}, {Kind::kNewToday, 20},       {Kind::kCallsExact, 100},
    {Kind::kCallsAbove, 200},   {Kind::kCallsBelow, 100},    {Kind::kCallsChain, 50},
    {Kind::kUploadCross, 150},  {Kind::kUploadBelow, 50},    {Kind::kMessagesCross, 150},
    {Kind::kMessagesBelow, 50}, {Kind::kRatioOffender, 150}, {Kind::kRatioOnLimit, 50},
    {Kind::kRatioRestored, 80}, {Kind::kRatioStillBad, 70},  {Kind::kStaff, 20},
    {Kind::kDeletedIdle, 150},  {Kind::kDeletedQualify, 50},
};

constexpr const char* kFirstNames[] = {
    "Alice",   "Bernd", "Carla",   "Dieter",  "Emma",   "Frank",  "Greta",  "Hans",
    "Ingrid",  "Jan",   "Karin",   "Lars",    "Maria",  "Nils",   "Olga",   "Paul",
    "Queenie", "Rolf",  "Sabine",  "Thomas",  "Ute",    "Volker", "Wilma",  "Xaver",
    "Yvonne",  "Zeno",  "Arthur",  "Beatrix", "Conrad", "Doris",  "Edgar",  "Frieda",
    "Gustav",  "Hilde", "Igor",    "Jutta",   "Klaus",  "Lena",   "Moritz", "Nora",
    "Oskar",   "Petra", "Quentin", "Rita",    "Stefan", "Tina",   "Ulrich", "Vera",
    "Walter",  "Xenia", "Yannick", "Zora",    "Anton",  "Birgit", "Claus",  "Dagmar",
    "Erwin",   "Fiona", "Gerd",    "Heike",   "Ivo",    "Jana",   "Kurt",   "Lotte",
};
constexpr const char* kLastNames[] = {
    "Abel",    "Bauer",    "Czerny",  "Decker",   "Eckert",  "Fischer", "Gruber",  "Hartmann",
    "Imhof",   "Jansen",   "Keller",  "Lorenz",   "Mayer",   "Neumann", "Ortmann", "Peters",
    "Quast",   "Richter",  "Schmidt", "Thiele",   "Ulbrich", "Vogel",   "Wagner",  "Xylander",
    "Young",   "Zimmer",   "Albers",  "Brandt",   "Conrad",  "Dietz",   "Engel",   "Frey",
    "Graf",    "Haas",     "Ilg",     "Jung",     "Kaiser",  "Lang",    "Marx",    "Nagel",
    "Otto",    "Pohl",     "Quandt",  "Roth",     "Sauer",   "Thomas",  "Urban",   "Voss",
    "Weber",   "Xander",   "Yilmaz",  "Ziegler",  "Arndt",   "Busch",   "Christ",  "Dorn",
    "Ebert",   "Fuchs",    "Geiger",  "Horn",     "Ibsen",   "Jahn",    "Koch",    "Lindner",
    "Mohr",    "Nowak",    "Opitz",   "Pfeiffer", "Quade",   "Reuter",  "Seidel",  "Taube",
    "Uhlig",   "Vetter",   "Winter",  "Wolff",    "Zander",  "Ahrens",  "Berger",  "Claasen",
    "Dreher",  "Eder",     "Falk",    "Gerber",   "Hahn",    "Iske",    "Jost",    "Kuhn",
    "Lehmann", "Maurer",   "Nolte",   "Ott",      "Paulsen", "Quell",   "Rieger",  "Schulz",
    "Timm",    "Unger",    "Vollmer", "Walther",  "Wendt",   "Zeller",  "Adler",   "Bock",
    "Clemens", "Dressler", "Ernst",   "Franke",   "Gross",   "Heinz",   "Iven",    "Jordan",
    "Krause",  "Ludwig",   "Moeller", "Nickel",   "Oswald",  "Pape",    "Raab",    "Stein",
    "Thoma",   "Ulrich",   "Vogt",    "Wirth",    "Zorn",    "Barth",   "Kolb",    "Sommer",
};
constexpr std::size_t kFirstCount = std::size(kFirstNames);
constexpr std::size_t kLastCount = std::size(kLastNames);

// Unique for every index: first and last name, then a number once the pairs run out.
std::string UserName(std::size_t index) {
  std::string name = kFirstNames[index % kFirstCount];
  name.push_back(' ');
  name.append(kLastNames[(index / kFirstCount) % kLastCount]);
  const std::size_t round = index / (kFirstCount * kLastCount);
  if (round > 0) {
    name.push_back(' ');
    name.append(std::to_string(round + 1));
  }
  return name;
}

// Dates as days on the calendar, written MM-DD-YY.
struct Calendar {
  std::int32_t today = 0;  // Julian day

  std::string Text(std::int32_t julianDay) const {
    std::int32_t year, month, day;
    zok::JulianDayToDate(julianDay, &year, &month, &day);
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d", month, day, year % 100);
    return text;
  }
  std::string DaysAgo(std::int32_t days) const { return Text(today - days); }
  // zok.dat's YY-MM-DD.
  std::string Sortable(std::int32_t julianDay) const {
    std::int32_t year, month, day;
    zok::JulianDayToDate(julianDay, &year, &month, &day);
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d", year % 100, month, day);
    return text;
  }
};

struct Counters {
  std::int32_t security, calls, uploadF, uploadK, downloadF, downloadK, messages;
};

// Counters of a user no rule touches at `security`.
Counters Ordinary(Random& random, int security) {
  Counters c{};
  c.security = security;
  c.calls = random.Between(2, security == kCallsFrom ? kCallsThreshold - 1 : kChainThreshold - 1);
  c.uploadK = random.Between(0, kUploadThreshold - 1);
  c.messages = random.Between(0, kMessagesThreshold - 1);
  // Within the ratio: (downloadK - free) div N <= uploadK.
  c.downloadK = random.Between(0, kRatioFree + kRatioN * c.uploadK);
  return c;
}

Counters Build(Kind kind, Random& random) {
  static constexpr int kOrdinaryLevels[] = {10, 10, 10, 20, 20, 25, 30, 40};
  Counters c = Ordinary(random, kOrdinaryLevels[random.Between(0, 7)]);
  switch (kind) {
    case Kind::kOrdinary:
    case Kind::kDeletedIdle:
      break;
    case Kind::kNewYesterday:
    case Kind::kNewToday:
      c = Counters{kCallsFrom, 1, 0, 0, 0, 0, 0};
      break;
    case Kind::kSubscriber:
      c = Ordinary(random, kCallsFrom);
      break;
    case Kind::kCallsExact:
    case Kind::kCallsAbove:
    case Kind::kCallsBelow:
    case Kind::kCallsChain:
    case Kind::kDeletedQualify:
      c = Ordinary(random, kCallsFrom);
      c.calls = kind == Kind::kCallsExact   ? kCallsThreshold
                : kind == Kind::kCallsBelow ? kCallsThreshold - 1
                : kind == Kind::kCallsChain
                    ? random.Between(kChainThreshold, 3000)
                    : random.Between(kCallsThreshold + 1, kChainThreshold - 1);
      break;
    case Kind::kUploadCross:
    case Kind::kUploadBelow:
      c = Ordinary(random, kUploadFrom);
      c.uploadK = kind == Kind::kUploadBelow ? kUploadThreshold - 1
                                             : random.Between(kUploadThreshold, 90000);
      break;
    case Kind::kMessagesCross:
    case Kind::kMessagesBelow:
      c = Ordinary(random, kMessagesFrom);
      c.messages = kind == Kind::kMessagesBelow ? kMessagesThreshold - 1
                                                : random.Between(kMessagesThreshold, 2000);
      break;
    case Kind::kRatioOffender:
    case Kind::kRatioOnLimit:
    case Kind::kRatioStillBad:
    case Kind::kRatioRestored: {
      const bool restore = kind == Kind::kRatioRestored || kind == Kind::kRatioStillBad;
      c = Ordinary(random, restore ? kRatioTo : kRatioFrom);
      c.uploadK = random.Between(10, 3000);
      // The quotient (downloadK - free) div N against uploadK decides.
      const std::int32_t quotient = kind == Kind::kRatioOnLimit ? c.uploadK
                                    : kind == Kind::kRatioRestored
                                        ? c.uploadK - random.Between(1, 9)
                                        : c.uploadK + random.Between(1, 5000);
      c.downloadK = kRatioFree + kRatioN * quotient + random.Between(0, kRatioN - 1);
      break;
    }
    case Kind::kStaff:
      c = Counters{random.Between(kExclude, 65000), random.Between(100, 9000), 0, 0, 0, 0, 0};
      c.uploadK = random.Between(0, 200000);
      c.messages = random.Between(0, 5000);
      break;
  }
  c.uploadF = c.uploadK / 150;
  c.downloadF = c.downloadK / 200;
  return c;
}

void FillRecord(const std::string& name, const Counters& c, const std::string& firstDate,
                bool deleted, UserRecord* record) {
  record->SetText(field::kName, field::kNameSize, name);
  record->SetU16(field::kSecurity, static_cast<std::uint16_t>(c.security));
  record->SetS32(field::kCalls, c.calls);
  record->SetS32(field::kUploadF, c.uploadF);
  record->SetS32(field::kUploadK, c.uploadK);
  record->SetS32(field::kDownloadF, c.downloadF);
  record->SetS32(field::kDownloadK, c.downloadK);
  record->SetU16(field::kMessages, static_cast<std::uint16_t>(c.messages));
  record->SetText(field::kFirstDate, field::kDateSize, firstDate);
  if (deleted) record->bytes[field::kAttribute] |= 1;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::cerr << "gen_users: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

struct Template {
  const char* keyword;  // subject keyword; the template keyword follows it
  const char* textKeyword;
  const char* subject;
  const char* file;
  const char* body;
};

constexpr Template kTemplates[] = {
    {"hellosubject", "hellotext", "Welcome to the board", "hello.txt",
     "Hello $firstname,\r\n\r\nwelcome to the board! You are on level $tolevel.\r\n"
     "Read the bulletins, say hello in the chat area and enjoy your stay.\r\n\r\n"
     "The sysop\r\n"},
    {"callssubject", "callstext", "Thanks for calling so often", "calls.txt",
     "Dear $name,\r\n\r\nafter $calls calls your level went from $fromlevel to $tolevel.\r\n"
     "Thank you for being a regular caller.\r\n"},
    {"uplksubject", "uplktext", "Thanks for your uploads", "upload.txt",
     "Dear $name,\r\n\r\nthanks for $uploadk KB in $uploadf files. Your level is now "
     "$tolevel.\r\n"},
    {"msgssubject", "msgstext", "Thanks for your messages", "messages.txt",
     "Dear $name,\r\n\r\nthanks for your $messages messages. Your level is now $tolevel.\r\n"},
    {"rdownsubj", "rdowntext", "Your download ratio", "ratiodown.txt",
     "Dear $name,\r\n\r\nyour ratio is $currentratio, the board asks for $ratio above the "
     "first\r\n$ratiofree KB. Please upload $needupload KB more to get level $fromlevel back.\r\n"
     "Your level is now $tolevel.\r\n"},
    {"rupsubj", "ruptext", "Your download ratio is fine again", "ratioup.txt",
     "Dear $name,\r\n\r\nyour ratio is $currentratio again, better than $ratio. You are "
     "$untilratio KB\r\nahead. Your level is back to $tolevel.\r\n"},
    {"subsubject", "subtext", "Your subscription", "subscription.txt",
     "Dear $name,\r\n\r\nthank you for subscribing. Your level is now $tolevel.\r\n"},
};

std::string Config(bool jam) {
  std::string text =
      "; Benchmark board written by gen_users.\r\n"
      "sysop Bench Sysop\r\nmsgname ZOK Level Keeper\r\nrapath .\\\r\nralog .\\RA.LOG\r\n"
      "statscrn .\\USERSTAT\r\nexclude " +
      std::to_string(kExclude) + "\r\naddress 2:250/10\r\nprivate\r\n";
  text += jam ? "msgtype J\r\nmsgpath .\\jam\\zoknews\r\n" : "msgtype H\r\nmsgboard 5\r\n";
  for (const Template& t : kTemplates) {
    text += std::string(t.keyword) + " " + t.subject + "\r\n";
    text += std::string(t.textKeyword) + " .\\text\\" + t.file + "\r\n";
  }
  auto rule = [](const char* keyword, int a, int b, int c) {
    return std::string(keyword) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
           std::to_string(c) + "\r\n";
  };
  text += rule("calls", kCallsFrom, kCallsThreshold, kCallsTo);
  text += rule("calls", kCallsTo, kChainThreshold, kChainTo);
  text += rule("uploadk", kUploadFrom, kUploadThreshold, kUploadTo);
  text += rule("messages", kMessagesFrom, kMessagesThreshold, kMessagesTo);
  text += rule("ratio", kRatioFrom, kRatioN, kRatioTo);
  text += "ratiofree " + std::to_string(kRatioFree) + "\r\n";
  text += "sublist .\\sublist.txt\r\nsubsec " + std::to_string(kSubSec) + "\r\n";
  return text;
}

bool Usage() {
  std::cerr << "usage: gen_users [--users N] [--seed S] [--date YYYY-MM-DD] DIRECTORY\n";
  return false;
}

struct Options {
  std::size_t users = 65536;
  std::uint64_t seed = 1994;
  std::int32_t today = 0;
  std::string directory;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  std::time_t now = std::time(nullptr);
  std::tm tm;
  localtime_r(&now, &tm);
  options->today = zok::DateToJulianDay(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--users" && hasValue) {
      options->users = std::stoul(argv[++i]);
    } else if (arg == "--seed" && hasValue) {
      options->seed = std::stoull(argv[++i]);
    } else if (arg == "--date" && hasValue) {
      int year, month, day;
      if (std::sscanf(argv[++i], "%d-%d-%d", &year, &month, &day) != 3) return Usage();
      options->today = zok::DateToJulianDay(year, month, day);
    } else if (!arg.empty() && arg[0] != '-' && options->directory.empty()) {
      options->directory = arg;
    } else {
      return Usage();
    }
  }
  return !options->directory.empty() || Usage();
}

// An empty JAM base made the way a BBS makes one: through the base's own Create.
bool CreateJamBase(const std::string& directory) {
  const std::string dir = directory + "/jam";
  mkdir(dir.c_str(), 0777);
  zok::AreaRef area;
  if (!zok::CreateAreaObject(&area, "J" + dir + "/zoknews") || area->Create(0, 0) != zok::kOk) {
    std::cerr << "gen_users: cannot create the JAM base in " << dir << "\n";
    return false;
  }
  zok::DisposeArea(&area);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;
  const std::string& dir = options.directory;
  const std::size_t n = options.users;
  Random random(options.seed);
  Calendar calendar{options.today};

  // Every category gets its share of places, the rest are ordinary; then shuffle.
  std::vector<Kind> kinds;
  kinds.reserve(n);
  for (const Share& share : kShares) {
    kinds.insert(kinds.end(), n * share.perTenThousand / 10000, share.kind);
  }
  const std::size_t subscribers = std::min(kListedSubscribers, n / 100);
  kinds.insert(kinds.end(), subscribers, Kind::kSubscriber);
  if (kinds.size() > n) kinds.resize(n);
  kinds.resize(n, Kind::kOrdinary);
  for (std::size_t i = n; i > 1; --i) std::swap(kinds[i - 1], kinds[random.Next() % i]);

  std::ofstream users(dir + "/USERS.BBS", std::ios::binary | std::ios::trunc);
  std::string sublist;
  std::size_t counts[static_cast<int>(Kind::kDeletedQualify) + 1] = {};
  std::size_t listed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Kind kind = kinds[i];
    ++counts[static_cast<int>(kind)];
    const Counters c = Build(kind, random);
    const std::string firstDate = kind == Kind::kNewYesterday ? calendar.DaysAgo(1)
                                  : kind == Kind::kNewToday
                                      ? calendar.DaysAgo(0)
                                      : calendar.DaysAgo(random.Between(2, 3650));
    UserRecord record;
    FillRecord(UserName(i), c, firstDate,
               kind == Kind::kDeletedIdle || kind == Kind::kDeletedQualify, &record);
    users.write(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
    if (kind == Kind::kSubscriber) {
      // Every form of line: plain, own level, own months, both.
      static constexpr const char* kSuffixes[] = {"", " /S60", " /M6", " /S70 /M3"};
      sublist += UserName(i) + kSuffixes[listed++ % 4] + "\r\n";
    }
  }
  users.close();
  if (!users) {
    std::cerr << "gen_users: cannot write " << dir << "/USERS.BBS\n";
    return 1;
  }
  // Subscribers not (yet) in the user file stay in the list.
  for (std::size_t i = 0; i < kUnknownSubscribers && subscribers > 0; ++i) {
    sublist += "Future Caller " + std::to_string(i + 1) + " /M12\r\n";
  }

  mkdir((dir + "/text").c_str(), 0777);
  bool ok = WriteText(dir + "/zok.cfg", Config(false)) &&
            WriteText(dir + "/zok-jam.cfg", Config(true)) &&
            WriteText(dir + "/zok.dat", calendar.Sortable(options.today - 1) + "\r\n") &&
            WriteText(dir + "/sublist.txt", sublist);
  for (const Template& t : kTemplates) ok = ok && WriteText(dir + "/text/" + t.file, t.body);
  if (!ok || !CreateJamBase(dir)) return 1;

  auto count = [&](Kind kind) { return counts[static_cast<int>(kind)]; };
  const std::size_t changes = count(Kind::kCallsExact) + count(Kind::kCallsAbove) +
                              count(Kind::kCallsChain) + count(Kind::kUploadCross) +
                              count(Kind::kMessagesCross) + count(Kind::kRatioOffender) +
                              count(Kind::kRatioRestored) + count(Kind::kSubscriber);
  const std::size_t greetings = count(Kind::kNewYesterday);
  const std::size_t deleted = count(Kind::kDeletedIdle) + count(Kind::kDeletedQualify);
  std::cout << "users " << n << " deleted " << deleted << " level_changes " << changes
            << " greetings " << greetings << " messages " << changes + greetings << "\n";
  return 0;
}
