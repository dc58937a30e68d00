// The entries of zok.jnl, the notification journal, and their bytes.
//
// A processing run appends an entry, and commits it, before it changes a user's record
// for a change it will announce and before it sends a greeting; once the message is
// stored the entry's state byte is overwritten with "done". The entry holds everything
// needed to post the message later without the template or the user record, and every
// field of the record the change sets, before and after: the next run proves by them
// whether the change reached the record, and makes it when the record still shows the
// values before it (a power cut can lose a record write that the message outlived).
//
// Layout of the file: entries one after the other, no file header. One entry:
//
//   offset  size  field
//   0       4     signature "ZJE2" ("ZJE1": the entry of earlier versions, still read)
//   4       4     payload length L, little-endian
//   8       4     CRC-32 of the payload (IEEE 802.3, as zip and PNG use it)
//   12      L     payload
//   12+L    1     state: "P" pending, "D" done (outside the checksum: it is the one
//                 byte rewritten in place)
//
// Payload, numbers little-endian, a text being a 16-bit length and its bytes (code
// page 437, no terminator):
//   u32 record number in USERS.BBS (from 0; only where to look first: the user is
//   found by name); u8 kind (1 greeting, 2 calls, 3 upload, 4 messages, 5 ratio down,
//   6 ratio up, 7 subscription); u16 from level; u16 to level; text run date YY-MM-DD;
//   text user name as in the record; text area identifier the message is posted to;
//   u8 count of record fields, each u16 offset in the record, then two texts of the
//   same length: its bytes before and after the change; text from; text to; text
//   subject; text date MM-DD-YY; text time; u8 mail type; u8 flags (bit 0 outbound,
//   bit 1 private); i32 reply-to; u16 line count; that many texts, the message's lines
//   without line ends, control lines (byte 1) included. A "ZJE1" payload lacks the area
//   and the record fields: its area is the one configured, its field the security.
//
// After the run's end writes (zok.dat and the subscription list) a run appends the
// four bytes "ZJW2" before it removes the file: a journal that ends so belongs to a
// run whose memory is written, and nothing of it is to be applied again.

#ifndef ZOK_NOTIFY_JOURNAL_FORMAT_H_
#define ZOK_NOTIFY_JOURNAL_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "notify/composed_message.h"

namespace zok {

inline constexpr std::string_view kJournalFileName = "zok.jnl";

enum class NotificationKind : std::uint8_t {
  kGreeting = 1,
  kCalls = 2,
  kUpload = 3,
  kMessages = 4,
  kRatioDown = 5,
  kRatioUp = 6,
  kSubscription = 7,
};

/// The word for a kind in the lines that report a delivery ("New user", "Calls", ...).
std::string_view KindWord(NotificationKind kind);

/// Bytes of a user record that a change sets: where, what they were, what they became.
struct RecordField {
  std::uint16_t offset = 0;
  std::string before;
  std::string after;  // as long as `before`
  bool operator==(const RecordField&) const = default;
};

struct JournalEntry {
  std::uint32_t record = 0;  // where the user was; the name is what identifies them
  NotificationKind kind = NotificationKind::kGreeting;
  std::uint16_t fromLevel = 0;
  std::uint16_t toLevel = 0;
  std::string runDate;  // YY-MM-DD of the run that composed it
  std::string name;     // the user's name as in the record
  std::string areaId;   // the area the message goes to; empty: the configured one
  std::vector<RecordField> fields;  // none for a greeting
  ComposedMessage message;
  bool done = false;
};

/// The whole bytes of one entry, signature to state byte.
std::string EncodeJournalEntry(const JournalEntry& entry);
/// Where the state byte lies in the bytes EncodeJournalEntry answers.
std::size_t StateByteOffset(const std::string& encoded);
/// The bytes a run appends once its zok.dat and subscription list are written.
inline constexpr std::string_view kMemoryWrittenMark = "ZJW2";
inline constexpr char kStatePending = 'P';
inline constexpr char kStateDone = 'D';

/// What reading a journal found.
enum class JournalDamage {
  kNone,
  kTornTail,  // the last entry was cut short or never fully reached the disk
  kDamaged,   // anything else: the entries before the damage were read
};

struct JournalContents {
  std::vector<JournalEntry> entries;
  bool memoryWritten = false;  // the run that wrote it wrote zok.dat and the list
  JournalDamage damage = JournalDamage::kNone;
  std::size_t damageAt = 0;  // offset of the first byte not read as a whole entry
};

/// Reads every whole entry of `bytes`, up to the first one that is not whole.
JournalContents ParseJournal(std::string_view bytes);

/// The latest run date YY-MM-DD of the entries, empty when there are none. A run that
/// stopped never wrote zok.dat, and the run after it removes the journal before it
/// does: a journal whose newest run date is before zok.dat's is a copy put back since.
std::string NewestRunDate(const JournalContents& contents);

}  // namespace zok

#endif  // ZOK_NOTIFY_JOURNAL_FORMAT_H_
