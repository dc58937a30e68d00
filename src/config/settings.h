// The run's settings: every value of zok.cfg, the rule lists and the derived values,
// and the run mode. One record per run, filled by the configuration reader and read by
// every subsystem.

#ifndef ZOK_CONFIG_SETTINGS_H_
#define ZOK_CONFIG_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "config/level_rule.h"

namespace zok {

enum class RunMode { kAllProcessing = 1, kStatsOnly = 2, kUpgradeOnly = 3 };

/// Level changes, statistics and greetings, subscriptions: everything but StatsOnly.
inline bool IsProcessingRun(RunMode mode) { return mode != RunMode::kStatsOnly; }
/// The statistics screen is produced: everything but UpgradeOnly.
inline bool IsStatisticsRun(RunMode mode) { return mode != RunMode::kUpgradeOnly; }

/// A security level is 16 bits: a number outside this range named as a level is never
/// applied (its low 16 bits would hand out another level, 65531 for -5).
inline bool IsSecurityLevel(std::int64_t number) { return number >= 0 && number <= 65535; }

inline constexpr std::uint8_t kDefaultSubMonths = 12;

enum class SubsecState { kMissing, kSet, kRefused };

struct Settings {
  std::string sysop;
  bool multinode = false;
  bool multinodeConditional = false;
  std::string ralog;
  std::string rapath;
  bool report = false;
  bool opuslog = false;
  std::string statscrn;
  std::uint16_t exclude = 0;
  char msgtype = 'H';
  std::int16_t msgboard = 0;
  std::string msgpath;
  std::string address;
  std::string msgname;
  bool privateMessages = false;  // the `private` keyword
  std::string hellosubject, hellotext;
  std::string callssubject, callstext;
  std::string uplksubject, uplktext;
  std::string msgssubject, msgstext;
  std::string rdownsubj, rdowntext;
  std::string rupsubj, ruptext;
  std::string subsubject, subtext;
  std::uint16_t ratiofree = 0;
  std::string sublist;
  std::uint16_t subsec = 0;
  // Whether subsec holds a level the sysop wrote: entries without /S take it, and
  // without one (no line, or a refused one) they have no level to apply.
  SubsecState subsecState = SubsecState::kMissing;
  // The last msgboard line was refused: a Hudson base has no board to post to.
  bool msgboardRefused = false;
  // The last ratiofree line was refused: the ratio rules are not used.
  bool ratiofreeRefused = false;
  std::uint8_t subMonths = kDefaultSubMonths;
  std::vector<LevelRule> callsRules, uploadRules, messageRules, ratioRules;

  // Derived once the file is read.
  std::string areaId;
  bool helloActive = false;
  bool callsActive = false;
  bool uploadActive = false;
  bool messagesActive = false;
  bool ratioActive = false;
  bool statisticsActive = false;
  // The keywords whose subject was written in UTF-8 and is kept in code page 437.
  std::vector<std::string> cp437Subjects;
};

}  // namespace zok

#endif  // ZOK_CONFIG_SETTINGS_H_
