/*
 * Turns journal entries into their bytes and back. Writer and Reader carry little-endian numbers
 * and length-prefixed texts. EncodePayload and DecodePayload lay the fields out in one fixed order
 * that must match step for step, and EncodeJournalEntry wraps a payload in signature, length,
 * CRC-32 and a trailing state byte. ParseJournal walks a file entry by entry, takes the end mark
 * where it stands, and stops at the first entry it cannot read whole, telling a torn last write
 * from damage further in. Entries with the earlier signature are decoded too and given the one
 * field that layout implies.
 */
#include "notify/journal_format.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "msgbase/jam/name_crc.h"
#include "support/little_endian.h"

namespace zok {

namespace {

constexpr std::string_view kSignature = "ZJE2";
constexpr std::string_view kOldSignature = "ZJE1";
// Signature, length and checksum: 4 + 4 + 4 bytes before the payload.
constexpr std::size_t kHeadSize = 12;
// No composed message comes near this; a larger length is damage, not a message.
constexpr std::uint32_t kMaxPayload = 16u << 20;
// Bits of the flags byte; no other bit is written, and any other bit is ignored when read.
constexpr std::uint8_t kFlagOutbound = 1;
constexpr std::uint8_t kFlagPrivate = 2;
// Where the security level lies in a USERS.BBS record: the one field an entry of
// earlier versions recorded, by its levels.
constexpr std::size_t kOldSecurityOffset = 450;

// The register starts at all ones and the result is inverted, so the step function yields the
// CRC-32 the header documents.
std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (char c : bytes) crc = Crc32Step(static_cast<std::uint8_t>(c), crc);
  return crc ^ 0xFFFFFFFF;
}

// Appends fields to one growing string; its users add raw bytes through bytes() and move the
// buffer out as their last step.
class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(std::uint16_t v) {
    std::uint8_t b[2];
    PutLe16(b, v);
    out_.append(reinterpret_cast<const char*>(b), 2);
  }
  void U32(std::uint32_t v) {
    std::uint8_t b[4];
    PutLe32(b, v);
    out_.append(reinterpret_cast<const char*>(b), 4);
  }
  // Texts of the program are at most 255 bytes; the cut only guards the field.
  void Text(std::string_view text) {
    // A text of 70000 bytes keeps its first 65535, so the length written matches the bytes that
    // follow and the reader stays in step.
    const std::size_t size = std::min<std::size_t>(text.size(), 0xFFFF);
    U16(static_cast<std::uint16_t>(size));
    out_.append(text.substr(0, size));
  }
  std::string& bytes() { return out_; }

 private:
  std::string out_;
};

// Reads the same fields back from a view; the first read past the end clears ok() for good, and
// every later read answers zero or empty.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return at_ == in_.size(); }
  std::uint8_t U8() {
    const std::uint8_t* p = Take(1);
    return p == nullptr ? 0 : p[0];
  }
  std::uint16_t U16() {
    const std::uint8_t* p = Take(2);
    return p == nullptr ? 0 : GetLe16(p);
  }
  std::uint32_t U32() {
    const std::uint8_t* p = Take(4);
    return p == nullptr ? 0 : GetLe32(p);
  }
  // A length claiming more bytes than remain fails the read and answers empty, taking none of the
  // partial bytes.
  std::string Text() {
    const std::uint16_t size = U16();
    const std::uint8_t* p = Take(size);
    return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), size);
  }

 private:
  // Compares the bytes left with `count` instead of adding to `at_`, which never passes the size,
  // so a large count cannot wrap.
  const std::uint8_t* Take(std::size_t count) {
    if (!ok_ || in_.size() - at_ < count) {
      ok_ = false;
      return nullptr;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(in_.data() + at_);
    at_ += count;
    return p;
  }

  std::string_view in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The field order here is the payload layout and must match DecodePayload's new-layout branch; any
// mismatch shows as a decode failure, which ParseJournal reads as damage.
std::string EncodePayload(const JournalEntry& entry) {
  Writer w;
  w.U32(entry.record);
  w.U8(static_cast<std::uint8_t>(entry.kind));
  w.U16(entry.fromLevel);
  w.U16(entry.toLevel);
  w.Text(entry.runDate);
  w.Text(entry.name);
  w.Text(entry.areaId);
  // Counts are capped to their field width and the loop stops at the same cap, so the count
  // written is the number of items that follow.
  w.U8(static_cast<std::uint8_t>(std::min<std::size_t>(entry.fields.size(), 0xFF)));
  for (std::size_t i = 0; i < entry.fields.size() && i < 0xFF; ++i) {
    const RecordField& field = entry.fields[i];
    w.U16(field.offset);
    w.Text(field.before);
    w.Text(field.after);
  }
  const ComposedMessage& m = entry.message;
  // The five header texts in one order; DecodePayload reads them through the same list.
  for (const std::string* text : {&m.from, &m.to, &m.subject, &m.date, &m.time}) w.Text(*text);
  w.U8(m.mailType);
  w.U8(static_cast<std::uint8_t>((m.outbound ? kFlagOutbound : 0) |
                                 (m.privateMessage ? kFlagPrivate : 0)));
  // Written as its two's-complement bits: -2 goes out as 0xFFFFFFFE.
  w.U32(static_cast<std::uint32_t>(m.replyTo));
  w.U16(static_cast<std::uint16_t>(std::min<std::size_t>(m.lines.size(), 0xFFFF)));
  for (std::size_t i = 0; i < m.lines.size() && i < 0xFFFF; ++i) w.Text(m.lines[i]);
  return std::move(w.bytes());
}

// `old` selects the earlier layout, without area or record fields. Empty on an unknown kind,
// unequal field lengths, a read past the end, or bytes left over.
std::optional<JournalEntry> DecodePayload(std::string_view payload, bool old) {
  Reader r(payload);
  JournalEntry entry;
  entry.record = r.U32();
  // Kinds outside 1 to 7 are refused before the rest is read.
  const std::uint8_t kind = r.U8();
  if (kind < static_cast<std::uint8_t>(NotificationKind::kGreeting) ||
      kind > static_cast<std::uint8_t>(NotificationKind::kSubscription)) {
    return std::nullopt;
  }
  entry.kind = static_cast<NotificationKind>(kind);
  entry.fromLevel = r.U16();
  entry.toLevel = r.U16();
  entry.runDate = r.Text();
  entry.name = r.Text();
  if (old) {
    // What an entry of earlier versions proved a change by: the level.
    if (entry.kind != NotificationKind::kGreeting) {
      // The two levels become a two-byte field at the security offset, little-endian: levels 10
      // and 20 give before 0A 00 and after 14 00. A greeting gets no field.
      std::uint8_t from[2], to[2];
      PutLe16(from, entry.fromLevel);
      PutLe16(to, entry.toLevel);
      entry.fields.push_back({static_cast<std::uint16_t>(kOldSecurityOffset),
                              std::string(reinterpret_cast<const char*>(from), 2),
                              std::string(reinterpret_cast<const char*>(to), 2)});
    }
  } else {
    entry.areaId = r.Text();
    const std::uint8_t fields = r.U8();
    // Stops early once a read fails; the check after the lines reports it.
    for (std::uint8_t i = 0; i < fields && r.ok(); ++i) {
      RecordField field;
      field.offset = r.U16();
      field.before = r.Text();
      field.after = r.Text();
      // RecordField needs before and after of one length; an entry breaking that is refused whole.
      if (field.before.size() != field.after.size()) return std::nullopt;
      entry.fields.push_back(std::move(field));
    }
  }
  ComposedMessage& m = entry.message;
  for (std::string* text : {&m.from, &m.to, &m.subject, &m.date, &m.time}) *text = r.Text();
  m.mailType = r.U8();
  const std::uint8_t flags = r.U8();
  m.outbound = (flags & kFlagOutbound) != 0;
  m.privateMessage = (flags & kFlagPrivate) != 0;
  // The same bits read back: 0xFFFFFFFE becomes -2.
  m.replyTo = static_cast<std::int32_t>(r.U32());
  const std::uint16_t lines = r.U16();
  for (std::uint16_t i = 0; i < lines && r.ok(); ++i) m.lines.push_back(r.Text());
  // Leftover bytes fail the decode too, so a payload has exactly one reading.
  if (!r.ok() || !r.AtEnd()) return std::nullopt;
  return entry;
}

}  // namespace

std::string_view KindWord(NotificationKind kind) {
  switch (kind) {
    case NotificationKind::kGreeting:
      return "New user";
    case NotificationKind::kCalls:
      return "Calls";
    case NotificationKind::kUpload:
      return "UploadsK";
    case NotificationKind::kMessages:
      return "Messages";
    case NotificationKind::kRatioDown:
      return "Ratio down";
    case NotificationKind::kRatioUp:
      return "Ratio up";
    case NotificationKind::kSubscription:
      return "Subscription";
  }
  return "";
}

// The state byte goes after the payload, outside the checksum, so it can be rewritten in place
// without touching the CRC.
std::string EncodeJournalEntry(const JournalEntry& entry) {
  const std::string payload = EncodePayload(entry);
  Writer w;
  w.bytes().append(kSignature);
  w.U32(static_cast<std::uint32_t>(payload.size()));
  w.U32(Crc32(payload));
  w.bytes().append(payload);
  w.bytes().push_back(entry.done ? kStateDone : kStatePending);
  return std::move(w.bytes());
}

// The state byte is an entry's last byte, whatever the payload length.
std::size_t StateByteOffset(const std::string& encoded) { return encoded.size() - 1; }

// Each loop pass consumes one end mark or one whole entry, so `at` is the first unread byte
// whenever reading stops.
JournalContents ParseJournal(std::string_view bytes) {
  JournalContents contents;
  std::size_t at = 0;
  // Records why and where reading ended and answers the entries read so far.
  const auto stop = [&](JournalDamage damage) {
    contents.damage = damage;
    contents.damageAt = at;
    return contents;
  };
  while (at < bytes.size()) {
    const std::string_view rest = bytes.substr(at);
    // The end mark is taken wherever it stands, entries may follow it, and memoryWritten stays set
    // once seen.
    if (rest.starts_with(kMemoryWrittenMark)) {
      contents.memoryWritten = true;
      at += kMemoryWrittenMark.size();
      continue;
    }
    // A head cut short is torn only when what there is of it could begin an entry.
    const std::size_t signatureSeen = std::min(rest.size(), kSignature.size());
    const std::string_view seen = rest.substr(0, signatureSeen);
    // With a rest under four bytes this can be true together with the new signature; that rest is
    // torn below either way.
    const bool old = seen == kOldSignature.substr(0, signatureSeen);
    // A rest of "ZJW" matches the end mark's prefix and "ZJ" both signatures, so each reads as
    // torn; a rest beginning "garb" matches none and is damage at once.
    if (seen != kSignature.substr(0, signatureSeen) && !old &&
        seen != kMemoryWrittenMark.substr(0, signatureSeen)) {
      return stop(JournalDamage::kDamaged);
    }
    // Once a signature prefix is seen, a rest shorter than the 12-byte head can only be an append
    // cut short.
    if (rest.size() < kHeadSize) return stop(JournalDamage::kTornTail);
    const auto* head = reinterpret_cast<const std::uint8_t*>(rest.data());
    const std::uint32_t length = GetLe32(head + 4);
    // A length above 16 << 20 bytes is damage even in the last entry, unlike a bad checksum.
    if (length > kMaxPayload) return stop(JournalDamage::kDamaged);
    // Head, payload and one state byte: a 100-byte payload makes a 113-byte entry.
    const std::size_t whole = kHeadSize + length + 1;
    if (rest.size() < whole) return stop(JournalDamage::kTornTail);
    // Only an entry that ends exactly at the end of the bytes is last; one followed by anything,
    // even the end mark, is not.
    const bool last = rest.size() == whole;
    const std::string_view payload = rest.substr(kHeadSize, length);
    const char state = rest[kHeadSize + length];
    // An append that never fully reached the disk shows as a last entry whose bytes
    // are not what was written; anywhere else such an entry is damage.
    if (Crc32(payload) != GetLe32(head + 8) ||
        (state != kStatePending && state != kStateDone)) {
      return stop(last ? JournalDamage::kTornTail : JournalDamage::kDamaged);
    }
    // A payload that passed its checksum but does not decode is damage wherever it stands.
    std::optional<JournalEntry> entry = DecodePayload(payload, old);
    if (!entry) return stop(JournalDamage::kDamaged);
    entry->done = state == kStateDone;
    contents.entries.push_back(std::move(*entry));
    at += whole;
  }
  return contents;
}

// The maximum by string comparison; fixed-width YY-MM-DD text orders as the dates do, "94-03-07"
// before "94-11-02".
std::string NewestRunDate(const JournalContents& contents) {
  std::string newest;
  for (const JournalEntry& entry : contents.entries) newest = std::max(newest, entry.runDate);
  return newest;
}

}  // namespace zok
