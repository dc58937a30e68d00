/*
 * Adds one user record's figures into a UserStatistics that the caller keeps across calls, one
 * record at a time. Without `countFigures` only the user count moves.
 */
#include "users/user_statistics.h"

namespace zok {

namespace {

// The sum is done in unsigned 32 bits, where overflow wraps instead of being undefined. For
// example, 0x7FFFFFFF plus 1 comes back as INT32_MIN.
void Add(std::int32_t* counter, std::int32_t value) {
  *counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(*counter) +
                                       static_cast<std::uint32_t>(value));
}

}  // namespace

void CountUser(const UserRecord& user, bool countFigures, UserStatistics* stats) {
  Add(&stats->totalUsers, 1);
  if (!countFigures) return;
  Add(&stats->totalCalls, user.calls());
  Add(&stats->usersCalledMoreThanOnce, user.calls() > 1 ? 1 : 0);
  Add(&stats->totalMessages, user.messages());
  Add(&stats->usersWithMessages, user.messages() > 0 ? 1 : 0);
  Add(&stats->totalUploadF, user.uploadF());
  Add(&stats->totalUploadK, user.uploadK());
  Add(&stats->usersWithUploads, user.uploadF() > 0 ? 1 : 0);
  Add(&stats->totalDownloadF, user.downloadF());
  Add(&stats->totalDownloadK, user.downloadK());
  Add(&stats->usersWithDownloads, user.downloadF() > 0 ? 1 : 0);
}

}  // namespace zok
