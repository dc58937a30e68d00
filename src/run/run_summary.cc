/*
 * Builds the end-of-run summary line from the pass tally and the count of messages delivered from
 * an earlier run. A head chosen by how the run ended comes first, then each count with its noun in
 * singular or plural.
 */
#include "run/run_summary.h"

namespace zok {

namespace {

// Uses the singular only for exactly 1: Count(1, ...) gives "1 subscription", while 0 and 2 take
// the plural.
std::string Count(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string SummaryLine(const PassTally& tally, std::int64_t delivered, RunEnd end) {
  std::string line;
  switch (end) {
    case RunEnd::kFinished:
      line = "ZOK summary: ";
      break;
    case RunEnd::kStopped:
      line = "ZOK summary up to the stop: ";
      break;
    case RunEnd::kDryRun:
      line = "ZOK summary of the dry run, nothing written: ";
      break;
  }
  // The lowered count has no noun of its own and reads after "levels raised", as in "5 levels
  // raised, 1 lowered".
  line += Count(tally.usersRead, "user", "users") + " read, " +
          Count(tally.raised, "level", "levels") + " raised, " + std::to_string(tally.lowered) +
          " lowered, " + Count(tally.greetings, "greeting", "greetings") + ", " +
          Count(tally.subscriptions, "subscription", "subscriptions") + ", " +
          Count(tally.messagesStored, "message", "messages") + " stored, " +
          Count(delivered, "message", "messages") + " of an earlier run delivered";
  return line;
}

}  // namespace zok
