// The one line on standard error that tells at the end of a processing run what it did.

#ifndef ZOK_RUN_RUN_SUMMARY_H_
#define ZOK_RUN_RUN_SUMMARY_H_

#include <cstdint>
#include <string>

#include "users/user_pass.h"

namespace zok {

/// How the run the summary speaks of ended.
enum class RunEnd { kFinished, kStopped, kDryRun };

/// "ZOK summary: 300 users read, 5 levels raised, 1 lowered, 3 greetings, 1 subscription,
/// 9 messages stored, 2 messages of an earlier run delivered", its head saying whether
/// the run stopped or only showed what it would do.
std::string SummaryLine(const PassTally& tally, std::int64_t delivered, RunEnd end);

}  // namespace zok

#endif  // ZOK_RUN_RUN_SUMMARY_H_
