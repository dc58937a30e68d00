// The JAM message base: ".JHR", ".JDT", ".JDX" and ".JLR" with one path and base name.
//
// Other nodes, the BBS and the mail processor write the same base while we do. Every
// change is made under the one-byte lock at offset 0 of ".JHR", which every JAM writer
// takes; the info block is read afresh under it and written back before it is released,
// and the message number, text offset and header offset all come from file sizes taken
// under the lock.
//
// A text is composed in a 4000-character buffer; a longer one moves its beginning to an
// exclusively created overflow file in the current directory, 4000 characters at a time,
// and is copied into ".JDT" when the message is written. When the overflow file cannot
// be created or written, the text is incomplete: the failure is remembered and
// WriteMessage answers its code without touching the base.

#ifndef ZOK_MSGBASE_JAM_JAM_MESSAGE_BASE_H_
#define ZOK_MSGBASE_JAM_JAM_MESSAGE_BASE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/append_mark.h"
#include "msgbase/base_as_left.h"
#include "msgbase/jam/jam_format.h"
#include "msgbase/message_base.h"
#include "support/error_code.h"
#include "support/net_address.h"
#include "support/shared_file.h"

namespace zok {

/// Create: the memory of the fresh info block could not be had.
inline constexpr ErrorCode kJamNoMemory = 500;
/// WriteMessage: the text or the header would lie beyond what the 32-bit offsets of the
/// header and index records can address (".JDT" or ".JHR" past 4 GiB).
inline constexpr ErrorCode kJamBaseFull = kBaseFull;

/// Inspect: ".JHR" does not begin with the JAM signature.
inline constexpr ErrorCode kJamNotABase = 5010;

/// The JAM base's own codes in words; empty for any other number.
std::string_view JamErrorText(ErrorCode code);

// Defined in four files: jam_message_base.cc opens, creates and locks the base;
// jam_compose.cc composes and writes a message; jam_read.cc reads headers and text;
// jam_search.cc seeks and searches, changes stored headers and keeps the last-read
// records.
class JamMessageBase final : public MessageBase {
 public:
  /// A base, closed and without a path; nullptr when its memory cannot be had.
  static std::unique_ptr<JamMessageBase> New();
  /// Releases the buffers. A descriptor still open (Close was never called) and an
  /// overflow file of an abandoned composition are given back too.
  ~JamMessageBase() override;

  /// Keeps the first 124 characters, so that the path with an extension fits in 128.
  void SetPath(std::string_view location) override;
  /// Opens ".JHR", ".JDT" and ".JDX" for reading and writing, deny-none, and reads the
  /// info block. A ".JHR" shorter than 1024 bytes answers 100. On failure the files
  /// already opened are closed again.
  [[nodiscard]] ErrorCode Open() override;
  /// Also answers kJamNotABase for a ".JHR" without the signature.
  [[nodiscard]] ErrorCode Inspect() override;
  [[nodiscard]] ErrorCode OpenToRead() override;
  /// Commits the info block of the last message first, when it is not yet.
  [[nodiscard]] ErrorCode Close() override;
  /// Writes an empty base: a fresh info block to ".JHR" (base number 1), and creates
  /// ".JLR", ".JDT" and ".JDX" empty where they are missing.
  [[nodiscard]] ErrorCode Create(std::uint16_t maxMessages, std::uint16_t maxDays) override;
  [[nodiscard]] bool Exists() override;
  /// Nested: only the outermost call locks byte 0 of ".JHR" (retrying for about 15
  /// seconds) and reloads the info block.
  [[nodiscard]] bool LockBase() override;
  /// Only the call that ends the outermost lock writes the info block back, commits
  /// ".JHR" and releases the lock.
  [[nodiscard]] bool UnlockBase() override;

  void SetDest(const NetAddress& address) override { dest_ = address; }
  void SetOrig(const NetAddress& address) override { orig_ = address; }
  void SetFrom(std::string_view name) override;
  void SetTo(std::string_view name) override;
  void SetSubject(std::string_view subject) override;
  void SetCost(std::uint16_t cost) override;
  void SetReplyTo(std::int32_t number) override;
  void SetNextReply(std::int32_t number) override;
  void SetDate(std::string_view date) override;
  void SetTime(std::string_view time) override;
  void SetLocal(bool on) override { SetAttribute(jam::kAttrLocal, on); }
  void SetReceived(bool on) override { SetAttribute(jam::kAttrReceived, on); }
  void SetPrivate(bool on) override { SetAttribute(jam::kAttrPrivate, on); }
  void SetCrash(bool on) override { SetAttribute(jam::kAttrCrash, on); }
  void SetKillSent(bool on) override { SetAttribute(jam::kAttrKillSent, on); }
  void SetSent(bool on) override { SetAttribute(jam::kAttrSent, on); }
  void SetFileAttach(bool on) override { SetAttribute(jam::kAttrFileAttach, on); }
  void SetReceiptRequest(bool on) override { SetAttribute(jam::kAttrReceiptRequest, on); }
  void SetAuditRequest(bool on) override { SetAttribute(jam::kAttrAuditRequest, on); }
  /// JAM has no return-receipt attribute.
  void SetReturnReceipt(bool) override {}
  void SetFileRequest(bool on) override { SetAttribute(jam::kAttrFileRequest, on); }
  void AppendChar(char c) override;
  /// Files the control line as a subfield of the header (PID, MSGID, REPLY, PATH, any
  /// other kludge) or drops it (INTL, TOPT, FMPT), instead of putting it in the text.
  void AppendControlLine(std::string_view line) override;
  /// Text and header are written and committed, then the index record, then the info
  /// block, so that what counts a message never reaches the disk before the message;
  /// the info block is committed with the next header or at Close.
  /// Any failure of a write (text, header, index record, info block) cuts the three
  /// files back to where they ended before the message, under the lock, and answers
  /// the failure; so does a failure to release the lock or to commit the files. A
  /// message that would lie past 4 GiB in ".JDT" or ".JHR" is refused with
  /// kJamBaseFull before anything is written. Under the lock it first takes back what an
  /// append that never finished left at the ends of the files (see TakeRepairNote),
  /// unless the base is exactly as this object left it after its last message.
  [[nodiscard]] ErrorCode WriteMessage() override;
  /// Also points an index record that is zeros (a power cut, another writer's record
  /// behind it) at the one header of its number no index record reaches, or empties it
  /// as a deletion does; marks deleted a header no index record reaches whose number a
  /// later message carries (an append another writer built on); and sets the active
  /// count to the messages an index record leads to and nobody deleted. Reads every
  /// header.
  [[nodiscard]] ErrorCode Repair() override;

  [[nodiscard]] char ReadChar() override;
  [[nodiscard]] bool EndOfText() override;
  [[nodiscard]] std::string ReadLine(int maxLength) override;
  [[nodiscard]] std::string GetFrom() override { return from_; }
  [[nodiscard]] std::string GetTo() override { return to_; }
  [[nodiscard]] std::string GetSubject() override { return subject_; }
  [[nodiscard]] std::uint16_t GetCost() override;
  [[nodiscard]] std::string GetDate() override { return date_; }
  [[nodiscard]] std::string GetTime() override { return time_; }
  [[nodiscard]] std::int32_t GetReplyTo() override;
  [[nodiscard]] std::int32_t GetNextReply() override;
  [[nodiscard]] std::int32_t GetMsgNumber() override;
  void GetOrig(NetAddress* address) override { *address = orig_; }
  void GetDest(NetAddress* address) override { *address = dest_; }
  [[nodiscard]] bool IsLocal() override { return HasAttribute(jam::kAttrLocal); }
  [[nodiscard]] bool IsCrash() override { return HasAttribute(jam::kAttrCrash); }
  [[nodiscard]] bool IsKillSent() override { return HasAttribute(jam::kAttrKillSent); }
  [[nodiscard]] bool IsSent() override { return HasAttribute(jam::kAttrSent); }
  [[nodiscard]] bool IsFileAttach() override { return HasAttribute(jam::kAttrFileAttach); }
  [[nodiscard]] bool IsReceiptRequest() override { return HasAttribute(jam::kAttrReceiptRequest); }
  [[nodiscard]] bool IsAuditRequest() override { return HasAttribute(jam::kAttrAuditRequest); }
  [[nodiscard]] bool IsReturnReceipt() override { return false; }
  [[nodiscard]] bool IsFileRequest() override { return HasAttribute(jam::kAttrFileRequest); }
  [[nodiscard]] bool IsReceived() override { return HasAttribute(jam::kAttrReceived); }
  [[nodiscard]] bool IsPrivate() override { return HasAttribute(jam::kAttrPrivate); }
  [[nodiscard]] bool IsDeleted() override { return HasAttribute(jam::kAttrDeleted); }
  /// The mail processor finds JAM messages to export by itself.
  [[nodiscard]] bool IsOutbound() override { return true; }
  [[nodiscard]] std::int32_t GetMessagePos() override { return GetMsgNumber(); }
  void SetMessagePos(std::int32_t position) override { current_ = position; }
  /// Loads the header of the current message number; when there is none (no index
  /// record, no header where it points), the header reads as empty and number 0.
  void ReadHeader() override;
  void BeginTextRead() override;
  void BeginMessage() override;

  void SeekFirst(std::int32_t number) override;
  void SeekNext() override;
  void SeekPrevious() override;
  [[nodiscard]] bool SeekFound() override;
  /// Searches upwards from the base number for a message neither received nor deleted
  /// that is addressed to either name (any case). An empty name matches nothing.
  void FindFirstTo(std::string_view name, std::string_view otherName) override;
  void FindNextTo() override;
  [[nodiscard]] bool FindToFound() override { return found_; }
  [[nodiscard]] std::int32_t GetHighMsgNumber() override;
  void SetMailType(std::uint8_t type) override { mailType_ = type; }
  [[nodiscard]] std::uint16_t GetBoard() override { return 0; }
  /// Writes the fixed header of the loaded message back in place, under the lock.
  void RewriteHeader() override;
  /// Marks the loaded message deleted in its header, under the lock, and lowers the
  /// active count; index record and text stay for a later purge.
  void DeleteMessage() override;
  [[nodiscard]] std::int32_t CountMessages() override;
  [[nodiscard]] std::int32_t GetLastRead(std::int32_t user) override;
  /// Stores the number in the user's ".JLR" record, appending one when missing, under
  /// the base lock so two nodes cannot append the same user twice.
  void SetLastRead(std::int32_t user, std::int32_t number) override;
  [[nodiscard]] std::int32_t GetTextPos() override { return textCursor_; }
  void SetTextPos(std::int32_t position) override { textCursor_ = position; }
  /// Walks ".JDX" for the CRC of the recipient's name, then checks the header's name.
  [[nodiscard]] ErrorCode FindMessageWithLine(std::string_view to, std::string_view line,
                                              bool* found) override;

  // LastError holds the last failure of a step that has no result of its own (moving
  // text to the overflow file, closing or deleting it, changing a stored header, storing
  // a last-read record); nothing clears it.

 private:
  // A cache start no position reaches: the next read refills the cache.
  static constexpr std::int32_t kEmptyWindow = -10;

  JamMessageBase() = default;
  std::uint32_t Info(std::size_t offset) const { return GetLe32(&info_[offset]); }
  void SetInfo(std::size_t offset, std::uint32_t value) { PutLe32(&info_[offset], value); }
  std::uint32_t Header(std::size_t offset) const { return GetLe32(&header_[offset]); }
  void SetHeader(std::size_t offset, std::uint32_t value) { PutLe32(&header_[offset], value); }
  void SetAttribute(std::uint32_t bit, bool on);
  bool HasAttribute(std::uint32_t bit) const { return (Header(jam::kHdrAttribute) & bit) != 0; }

  [[nodiscard]] ErrorCode ReadInfo();
  // Opens ".JHR", ".JDT" and ".JDX" in `mode` and reads the info block; closes them
  // again on a failure.
  [[nodiscard]] ErrorCode OpenFiles(FileOpenMode mode);
  // Closes every base file that is open; the first failure.
  [[nodiscard]] ErrorCode CloseFiles();
  void AddSubfield(std::uint16_t id, std::string_view data);
  [[nodiscard]] ErrorCode MoveTextToOverflow();
  void DropOverflowFile();
  [[nodiscard]] ErrorCode AppendTextToJdt(std::int64_t textOffset);
  // Byte sizes of ".JHR", ".JDT" and ".JDX", in that order.
  using BaseBytes = std::vector<std::int64_t>;
  // Writes text, header and index record at `ends`; *bytesAfter then holds the sizes
  // the files have with the message.
  [[nodiscard]] ErrorCode StoreMessage(const AppendMark& ends, BaseBytes* bytesAfter);
  // Writes info_ over the info block.
  [[nodiscard]] ErrorCode WriteInfo();
  // Where a stored header lies and what it says.
  struct StoredHeader {
    std::int64_t offset = 0;   // its start in ".JHR"
    std::int64_t end = 0;      // its end in ".JHR", subfields included
    std::int64_t textEnd = 0;  // the end of its text in ".JDT"
    std::int32_t number = 0;
    std::uint32_t attribute = 0;
    bool deleted = false;
    bool reached = false;  // an index record points at it (filled by ScanHeaders)
  };
  enum class HeaderState {
    kWhole,       // a header lies there, all of it before `jhrBytes`
    kTorn,        // ".JHR" ends before the header does
    kGarbage,     // no header starts there
    kUnreadable,  // the read failed: nothing is known of what lies there
  };
  // The header at `offset` of the first `jhrBytes` of ".JHR"; *stored is filled when
  // its fixed part is there.
  [[nodiscard]] HeaderState ReadStoredHeader(std::int64_t offset, std::int64_t jhrBytes,
                                             StoredHeader* stored);
  // Whether the bytes of ".JHR" from `from` to `jhrBytes` are what one unfinished append
  // leaves (nothing, a header cut short, zeros), in *leftover; answers the read's error.
  [[nodiscard]] ErrorCode IsAppendLeftover(std::int64_t from, std::int64_t jhrBytes,
                                           bool* leftover);
  // The header offsets of the first `records` index records, in order; with
  // `zeroRecords`, also the numbers (from 0) of the records that are all zeros.
  [[nodiscard]] ErrorCode ReachedOffsets(std::int64_t records, std::vector<std::uint32_t>* offsets,
                                         std::vector<std::int64_t>* zeroRecords = nullptr);
  // Every whole header of ".JHR" from end to end; where no whole header starts, the walk
  // goes on at the next offset of `reached`, and stops when there is none.
  struct HeaderScan {
    std::vector<StoredHeader> headers;
    std::int64_t stop = 0;  // where the walk stopped: ".JHR"'s end or what follows no header
  };
  [[nodiscard]] ErrorCode ScanHeaders(std::int64_t jhrBytes, const std::set<std::int64_t>& reached,
                                      HeaderScan* scan);
  // Sets the deleted attribute of a stored header, in place, and notes the repair.
  [[nodiscard]] ErrorCode MarkUnreachedDeleted(const StoredHeader& header);
  // Index record `record` is zeros: points it at the one whole header of its number no
  // index record reaches (marking that header reached in *scan and its offset in
  // *offsets), or empties it as a deletion does; notes the repair.
  [[nodiscard]] ErrorCode MendZeroRecord(std::int64_t record, HeaderScan* scan,
                                         std::vector<std::uint32_t>* offsets);
  // The recipient name in the subfields of a stored header; empty when it has none.
  [[nodiscard]] ErrorCode ReadRecipient(const StoredHeader& header, std::string* to);
  // Under the lock, with the sizes the files have now: cuts a torn index record, index
  // records at the end that are zeros or whose header or text is not whole, the headers
  // of an unfinished append behind the last header a reader reaches or another program
  // deleted (with a header cut short or zeros behind them), and the text behind every
  // header that stays. With `ends`, notes there where each file ends afterwards.
  [[nodiscard]] ErrorCode TakeBackUnfinishedAppend(const BaseBytes& bytes,
                                                   AppendMark* ends = nullptr);
  // Under the lock: notes in *ends where the next message goes, taking back first what
  // an unfinished append left unless the base is as we left it.
  [[nodiscard]] ErrorCode TakeEnds(const BaseBytes& bytes, AppendMark* ends);
  [[nodiscard]] std::uint32_t DateWritten() const;
  [[nodiscard]] bool IndexRecord(std::int32_t number, std::uint32_t* toCrc,
                                 std::uint32_t* headerOffset);
  [[nodiscard]] bool LoadHeader(std::int32_t number);
  void ClearHeader();
  void TakeSubfields(std::size_t available);
  void SearchTo(std::int64_t from);
  void UpdateHeaderUnderLock(bool deleting);
  [[nodiscard]] std::int32_t BaseNumber() const;

  SharedFile jhr_;
  SharedFile jdt_;
  SharedFile jdx_;
  std::string basePath_;
  std::array<std::uint8_t, jam::kInfoSize> info_{};
  NetAddress dest_;
  NetAddress orig_;
  std::string from_;
  std::string to_;
  std::string subject_;
  std::string date_;
  std::string time_;
  std::int32_t current_ = 0;  // the current message number
  std::string searchName_[2];
  std::uint32_t searchCrc_[2] = {jam::kNoCrc, jam::kNoCrc};
  // Composing: characters appended so far. Reading: ".JDT" position of the next one.
  std::int32_t textCursor_ = 0;
  // Reading: ".JDT" positions of the text's first and last characters.
  std::int32_t textBegin_ = 0;
  std::int32_t textEnd_ = -1;
  // Composing: characters already moved to the overflow file. Reading: ".JDT" position
  // of the text buffer's first byte; textWindowCount_ bytes are there.
  std::int32_t textWindowStart_ = 0;
  std::uint16_t textWindowCount_ = 0;
  std::uint8_t mailType_ = kMailLocal;
  SharedFile overflow_;
  // The first failure to move text to the overflow file in this composition; the text
  // is incomplete and WriteMessage refuses it with this code.
  ErrorCode textError_ = kOk;
  std::int32_t lockDepth_ = 0;
  std::int32_t indexCacheStart_ = kEmptyWindow;
  std::uint16_t indexCacheCount_ = 0;
  // Where the loaded header lies in ".JHR"; 0 when none is loaded.
  std::uint32_t headerOffset_ = 0;
  // The sizes and the info block our last message left; nothing after a failure.
  BaseAsLeft asLeft_;
  // The info block of our last message is written but not committed yet; the next
  // commit of ".JHR" (the next header, the close) takes it along.
  bool infoUncommitted_ = false;
  bool seekFound_ = false;
  bool found_ = false;

  std::array<std::uint8_t, jam::kHeaderSize + jam::kSubfieldRoom> header_{};
  std::array<std::uint8_t, jam::kIndexCacheRecords * jam::kIndexSize> indexCache_{};
  // One spare byte: the reader fills 4001 bytes at a time.
  std::array<std::uint8_t, jam::kTextBufferSize + 1> text_{};
};

}  // namespace zok

#endif  // ZOK_MSGBASE_JAM_JAM_MESSAGE_BASE_H_
