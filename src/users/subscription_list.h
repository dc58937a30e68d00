// The subscription list: the operator's text file of paid subscriptions, one line per
// user: the name, and anywhere in the line "/S" and a level and "/M" and a month count.
// Example: Joe Caller /S100 /M6.
//
// Applied entries leave the list when it is rewritten; the others stay for later runs.
// A paid subscription must never be lost: lines the list cannot hold (beyond the 100th
// entry), lines it must not apply (a level or month count that does not read as written) and
// unapplied entries whose name was cut to 35 characters are carried through the rewrite exactly as
// read, and the rewrite replaces the old file atomically.

#ifndef ZOK_USERS_SUBSCRIPTION_LIST_H_
#define ZOK_USERS_SUBSCRIPTION_LIST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "support/date_time.h"
#include "support/error_code.h"
#include "support/line_note.h"

namespace zok {

inline constexpr std::size_t kMaxSubscriptions = 100;
inline constexpr std::size_t kMaxSubscriberName = 35;

struct SubscriptionEntry {
  std::string name;  // upper case, at most 35 characters
  bool processed = false;
  std::uint16_t level = 0;
  std::uint8_t months = 0;
  bool nameCut = false;  // the line's name was longer than 35 characters
};

struct SubscriptionList {
  std::vector<SubscriptionEntry> entries;
  /// Every non-empty line in file order: an index into entries, or a line kept as read.
  struct Line {
    std::optional<std::size_t> entry;  // none: `text` is carried through unchanged
    std::string text;  // the line as read
    int number = 0;    // 1-based line number in the file
  };
  std::vector<Line> lines;
  /// The lines not applied because their level is out of range, with their line
  /// numbers; the run names each on the console and in the log.
  LineNotes refused;
};

/// Parses one non-empty line. The number text of "/S" and "/M" runs to the next blank or
/// "/". Answers false, with the reason in *refusal, when a level or month count does
/// not parse or is out of range (0-65535, 0-255), or when the line has no /S and zok.cfg
/// no usable subsec: such a line is never applied.
[[nodiscard]] bool ParseSubscriptionLine(std::string_view line, const Settings& settings,
                                         SubscriptionEntry* entry, std::string* refusal);

/// The line an unapplied entry is written back as.
std::string FormatSubscriptionLine(const SubscriptionEntry& entry, const Settings& settings);

/// Reads the list named by settings.sublist. A file that cannot be opened leaves the
/// list empty and is no error; a read error is answered.
[[nodiscard]] ErrorCode ReadSubscriptionList(const Settings& settings, SubscriptionList* list);

/// Writes the unapplied entries and the kept lines to a new file beside the list, then
/// renames it over the list, so a failure at any point leaves the old list whole. The
/// list is read again first: lines another program added since `list` was read are kept
/// as written, and a list removed since is not made again.
[[nodiscard]] ErrorCode WriteSubscriptionList(const Settings& settings,
                                              const SubscriptionList& list);

/// subDate "MM-DD-YY" of a subscription of `months` starting on `runDate`: the month
/// moves on, the day stays as it is (31 January and 1 month give 02-31).
std::string SubscriptionEndDate(const DateTimeParts& runDate, std::uint8_t months);

}  // namespace zok

#endif  // ZOK_USERS_SUBSCRIPTION_LIST_H_
