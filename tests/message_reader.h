// Reads every message of an area back through the program's own message base reading
// side, for whole-program tests.

#ifndef ZOK_TESTS_MESSAGE_READER_H_
#define ZOK_TESTS_MESSAGE_READER_H_

#include <string>
#include <vector>

namespace zok::testing {

struct StoredMessage {
  std::int32_t number = 0;
  std::string from, to, subject, date, time;
  bool isPrivate = false;
  std::string text;  // every character, line ends (CR) included
};

/// The messages of the area, in number order. An area that cannot be opened gives
/// none and fails the calling test.
std::vector<StoredMessage> ReadMessages(const std::string& areaId);

/// Makes an empty JAM base at `pathAndName` (no extension).
void CreateJamBase(const std::string& pathAndName);

}  // namespace zok::testing

#endif  // ZOK_TESTS_MESSAGE_READER_H_
