// One record of USERS.BBS, the BBS user file: 1016 bytes, little-endian, no header.
//
// Only the fields below are interpreted; every other byte is carried through
// unchanged. Texts are a length byte followed by the characters; bytes of the field
// beyond the length are left as they are.
//
//   offset size field
//        0   36 name       text, up to 35 characters
//      434    1 attribute  bit 0: deleted
//      448    2 messages   u16
//      450    2 security   u16
//      456    4 calls      s32
//      460    4 uploadF    s32
//      464    4 downloadF  s32
//      468    4 uploadK    s32
//      472    4 downloadK  s32
//      887    9 firstDate  text, MM-DD-YY
//      905    9 subDate    text, MM-DD-YY

#ifndef ZOK_USERS_USER_RECORD_H_
#define ZOK_USERS_USER_RECORD_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace zok {

namespace users_bbs {
inline constexpr std::size_t kRecordSize = 1016;
inline constexpr std::size_t kName = 0, kNameSize = 36;
inline constexpr std::size_t kAttribute = 434;
inline constexpr std::uint8_t kAttributeDeleted = 0x01;
inline constexpr std::size_t kMessages = 448;
inline constexpr std::size_t kSecurity = 450;
inline constexpr std::size_t kCalls = 456;
inline constexpr std::size_t kUploadF = 460;
inline constexpr std::size_t kDownloadF = 464;
inline constexpr std::size_t kUploadK = 468;
inline constexpr std::size_t kDownloadK = 472;
inline constexpr std::size_t kFirstDate = 887, kDateSize = 9;
inline constexpr std::size_t kSubDate = 905;
}  // namespace users_bbs

static_assert(users_bbs::kSubDate + users_bbs::kDateSize <= users_bbs::kRecordSize);

struct UserRecord {
  std::array<std::uint8_t, users_bbs::kRecordSize> bytes{};

  std::string name() const { return Text(users_bbs::kName, users_bbs::kNameSize); }
  bool deleted() const {
    return (bytes[users_bbs::kAttribute] & users_bbs::kAttributeDeleted) != 0;
  }
  std::uint16_t messages() const { return U16(users_bbs::kMessages); }
  std::uint16_t security() const { return U16(users_bbs::kSecurity); }
  std::int32_t calls() const { return S32(users_bbs::kCalls); }
  std::int32_t uploadF() const { return S32(users_bbs::kUploadF); }
  std::int32_t downloadF() const { return S32(users_bbs::kDownloadF); }
  std::int32_t uploadK() const { return S32(users_bbs::kUploadK); }
  std::int32_t downloadK() const { return S32(users_bbs::kDownloadK); }
  std::string firstDate() const { return Text(users_bbs::kFirstDate, users_bbs::kDateSize); }
  std::string subDate() const { return Text(users_bbs::kSubDate, users_bbs::kDateSize); }

  void set_security(std::uint16_t level) { SetU16(users_bbs::kSecurity, level); }
  void set_subDate(std::string_view date) {
    SetText(users_bbs::kSubDate, users_bbs::kDateSize, date);
  }

  // Field access by offset, for the accessors above and for tests that build records.
  std::uint16_t U16(std::size_t at) const;
  std::int32_t S32(std::size_t at) const;
  /// The text of a length-prefixed field of `size` bytes (length cut to size - 1).
  std::string Text(std::size_t at, std::size_t size) const;
  void SetU16(std::size_t at, std::uint16_t value);
  void SetS32(std::size_t at, std::int32_t value);
  /// Sets the length byte and the characters; bytes beyond the new length stay.
  void SetText(std::size_t at, std::size_t size, std::string_view text);
};

// The record is read and written as it lies in memory, a whole array of them at a time.
static_assert(sizeof(UserRecord) == users_bbs::kRecordSize);
static_assert(std::is_trivially_copyable_v<UserRecord>);

}  // namespace zok

#endif  // ZOK_USERS_USER_RECORD_H_
