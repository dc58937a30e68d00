/*
 * Reads an area back for tests: ReadMessages opens it, walks it from message 1 with SeekFirst,
 * SeekFound and SeekNext, reads each header before its text, and closes it, failing the test when
 * opening or closing fails. CreateJamBase makes an empty JAM base.
 */
#include "message_reader.h"

#include <gtest/gtest.h>

#include "msgbase/area_factory.h"

namespace zok::testing {

std::vector<StoredMessage> ReadMessages(const std::string& areaId) {
  std::vector<StoredMessage> messages;
  AreaRef area;
  if (!OpenArea(&area, areaId)) {
    ADD_FAILURE() << "cannot open " << areaId;
    return messages;
  }
  for (area->SeekFirst(1); area->SeekFound(); area->SeekNext()) {
    area->ReadHeader();
    StoredMessage message;
    message.number = area->GetMsgNumber();
    message.from = area->GetFrom();
    message.to = area->GetTo();
    message.subject = area->GetSubject();
    message.date = area->GetDate();
    message.time = area->GetTime();
    message.isPrivate = area->IsPrivate();
    area->BeginTextRead();
    while (!area->EndOfText()) {
      const char c = area->ReadChar();
      // Zero bytes from ReadChar are left out of the text.
      if (c != 0) message.text += c;
    }
    messages.push_back(message);
  }
  EXPECT_TRUE(CloseArea(&area));
  return messages;
}

void CreateJamBase(const std::string& pathAndName) {
  AreaRef area;
  ASSERT_TRUE(CreateAreaObject(&area, "J" + pathAndName));
  ASSERT_EQ(area->Create(0, 0), kOk);
}

}  // namespace zok::testing
