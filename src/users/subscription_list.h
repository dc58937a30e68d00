// The subscription list: the operator's text file of paid subscriptions, one line per
// user: the name, and anywhere in the line "/S" and a level and "/M" and a month count.
// Example: Joe Caller /S100 /M6.
//
// Applied entries leave the list when it is rewritten; the others stay for later runs.
// A paid subscription must never be lost: lines the list cannot hold (beyond the 100th
// entry, or names longer than 35 characters) are carried through the rewrite exactly
// as read, and the rewrite replaces the old file atomically.

#ifndef ZOK_USERS_SUBSCRIPTION_LIST_H_
#define ZOK_USERS_SUBSCRIPTION_LIST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "support/date_time.h"
#include "support/error_code.h"

namespace zok {

inline constexpr std::size_t kMaxSubscriptions = 100;
inline constexpr std::size_t kMaxSubscriberName = 35;

struct SubscriptionEntry {
  std::string name;  // upper case, at most 35 characters
  bool processed = false;
  std::uint16_t level = 0;
  std::uint8_t months = 0;
};

struct SubscriptionList {
  std::vector<SubscriptionEntry> entries;
  /// Every non-empty line in file order: an index into entries, or a line kept as read.
  struct Line {
    int entry = -1;  // -1: `text` is carried through unchanged
    std::string text;
  };
  std::vector<Line> lines;
};

/// Parses one non-empty line. Answers false when the name would not fit an entry.
[[nodiscard]] bool ParseSubscriptionLine(std::string_view line, const Settings& settings,
                                         SubscriptionEntry* entry);

/// The line an unapplied entry is written back as.
std::string FormatSubscriptionLine(const SubscriptionEntry& entry, const Settings& settings);

/// Reads the list named by settings.sublist. A file that cannot be opened leaves the
/// list empty and is no error; a read error is answered.
[[nodiscard]] ErrorCode ReadSubscriptionList(const Settings& settings, SubscriptionList* list);

/// Writes the unapplied entries and the kept lines to a new file beside the list, then
/// renames it over the list, so a failure at any point leaves the old list whole.
[[nodiscard]] ErrorCode WriteSubscriptionList(const Settings& settings,
                                              const SubscriptionList& list);

/// subDate "MM-DD-YY" of a subscription of `months` starting on `runDate`: the month
/// moves on, the day stays as it is (31 January and 1 month give 02-31).
std::string SubscriptionEndDate(const DateTimeParts& runDate, std::uint8_t months);

}  // namespace zok

#endif  // ZOK_USERS_SUBSCRIPTION_LIST_H_
