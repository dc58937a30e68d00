// Figures about the user base, gathered by the user pass for the statistics screen.

#ifndef ZOK_USERS_USER_STATISTICS_H_
#define ZOK_USERS_USER_STATISTICS_H_

#include <cstdint>

#include "users/user_record.h"

namespace zok {

struct UserStatistics {
  std::int32_t totalUsers = 0;
  std::int32_t totalCalls = 0;
  std::int32_t usersCalledMoreThanOnce = 0;
  std::int32_t totalMessages = 0;
  std::int32_t usersWithMessages = 0;
  std::int32_t totalUploadF = 0;
  std::int32_t totalUploadK = 0;
  std::int32_t usersWithUploads = 0;
  std::int32_t totalDownloadF = 0;
  std::int32_t totalDownloadK = 0;
  std::int32_t usersWithDownloads = 0;
};

/// Counts a record that is not deleted: totalUsers always; the other counters only
/// when `countFigures` (a statistics run, and the user's level below exclude). Sums
/// wrap around in 32 bits like the counters they add to.
void CountUser(const UserRecord& user, bool countFigures, UserStatistics* stats);

}  // namespace zok

#endif  // ZOK_USERS_USER_STATISTICS_H_
