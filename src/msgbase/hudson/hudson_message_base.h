// The Hudson message base: MSGINFO.BBS, MSGHDR.BBS, MSGIDX.BBS, MSGTOIDX.BBS and
// MSGTXT.BBS in one directory, holding the messages of boards 1 to 200.
//
// Other BBS nodes, the BBS itself and the mail processor use the same files while we
// write. Every file is opened deny-none, and writers serialise on the byte lock of
// MSGINFO.BBS: inside it a writer re-reads the info record, appends its text, header,
// to-index and index records at the current ends of their files, commits them, and only
// then writes the info record that counts them, before it lets go. So message numbers
// and record indexes stay unique, the three parallel files stay aligned, and a power
// cut never leaves counters ahead of the records.

#ifndef ZOK_MSGBASE_HUDSON_HUDSON_MESSAGE_BASE_H_
#define ZOK_MSGBASE_HUDSON_HUDSON_MESSAGE_BASE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/append_mark.h"
#include "msgbase/base_as_left.h"
#include "msgbase/hudson/hudson_format.h"
#include "msgbase/message_base.h"
#include "support/error_code.h"
#include "support/shared_file.h"

namespace zok {

// Codes of the Hudson base besides the DOS error numbers of the file layer.
/// Open: the info record could not be read after the five files were opened.
inline constexpr ErrorCode kHudsonInfoUnreadable = 1;
/// WriteMessage, DeleteMessage: the base lock could not be taken or given back.
inline constexpr ErrorCode kHudsonLockFailed = 5;
/// WriteMessage: the text file already holds more than 65280 records.
inline constexpr ErrorCode kHudsonTextFileFull = 99;
/// Seek and search operations: a window of index or to-index entries was unreadable.
inline constexpr ErrorCode kHudsonWindowUnreadable = 1000;
/// BeginTextRead: fewer text records came than the header names.
inline constexpr ErrorCode kHudsonTextShort = 1111;
/// BeginTextRead: the text file could not be positioned.
inline constexpr ErrorCode kHudsonTextSeekFailed = 2222;
/// Open: the base files are inconsistent; the base is never repaired.
inline constexpr ErrorCode kHudsonInconsistent = 5000;
/// Open, WriteMessage: the area's board is not 1 to 200, so it has no count in the
/// info record and would not fit the 8-bit board fields.
inline constexpr ErrorCode kHudsonBadBoard = 5001;
/// WriteMessage: the text did not fit the 64 blocks of the buffer. Nothing is written
/// rather than a message cut short without anyone knowing.
inline constexpr ErrorCode kHudsonTextTooLong = 5002;
/// WriteMessage: the next message number or header record index would not fit 16 bits
/// (number 65535 marks a deleted message); the base needs packing first.
inline constexpr ErrorCode kHudsonBaseFull = kBaseFull;

/// The Hudson base's own codes above in words; empty for any other number (a DOS
/// error number of the file layer). Code 5 is the base lock only from WriteMessage
/// (`writing`); from Open it is access denied.
std::string_view HudsonErrorText(ErrorCode code, bool writing);

/// What CheckFiles found.
enum class HudsonFiles { kComplete, kMissing, kDamaged };

// Defined in four files: hudson_message_base.cc opens, creates, checks and locks the
// files; hudson_compose.cc composes and writes a message; hudson_read.cc reads one;
// hudson_search.cc seeks and searches, changes stored messages and keeps the counters
// and last-read pointers.
class HudsonMessageBase final : public MessageBase {
 public:
  /// A base with its buffers, or nullptr when they cannot be had.
  static std::unique_ptr<HudsonMessageBase> New();
  /// Closes nothing the caller should have closed, but gives back any descriptor still
  /// open: one left behind would keep our lock alive for the rest of the run.
  ~HudsonMessageBase() override;

  void SetPath(std::string_view location) override;
  [[nodiscard]] ErrorCode Open() override;
  [[nodiscard]] ErrorCode Inspect() override;
  [[nodiscard]] ErrorCode OpenToRead() override;
  [[nodiscard]] ErrorCode Close() override;
  [[nodiscard]] ErrorCode Create(std::uint16_t maxMessages, std::uint16_t maxDays) override;
  /// Any of the five files is there (a base with some missing is still one to repair
  /// or refuse, never one to create).
  [[nodiscard]] bool Exists() override;
  [[nodiscard]] bool LockBase() override;
  [[nodiscard]] bool UnlockBase() override;

  void SetDest(const NetAddress& address) override;
  void SetOrig(const NetAddress& address) override;
  void SetFrom(std::string_view name) override;
  void SetTo(std::string_view name) override;
  void SetSubject(std::string_view subject) override;
  void SetCost(std::uint16_t cost) override;
  void SetReplyTo(std::int32_t number) override;
  void SetNextReply(std::int32_t number) override;
  void SetDate(std::string_view date) override;
  void SetTime(std::string_view time) override;
  void SetLocal(bool on) override;
  void SetReceived(bool on) override;
  void SetPrivate(bool on) override;
  void SetCrash(bool on) override;
  void SetKillSent(bool on) override;
  void SetSent(bool on) override;
  void SetFileAttach(bool on) override;
  void SetReceiptRequest(bool on) override;
  void SetAuditRequest(bool on) override;
  void SetReturnReceipt(bool on) override;
  void SetFileRequest(bool on) override;
  void AppendChar(char c) override;
  [[nodiscard]] ErrorCode WriteMessage() override;
  /// Under the lock, the same repair Open does when the sizes, the last header or the
  /// counters show an unfinished append. REQUIRES: Open succeeded.
  [[nodiscard]] ErrorCode Repair() override;

  [[nodiscard]] char ReadChar() override;
  [[nodiscard]] bool EndOfText() override;
  [[nodiscard]] std::string ReadLine(int maxLength) override;
  [[nodiscard]] std::string GetFrom() override;
  [[nodiscard]] std::string GetTo() override;
  [[nodiscard]] std::string GetSubject() override;
  [[nodiscard]] std::uint16_t GetCost() override;
  [[nodiscard]] std::string GetDate() override;
  [[nodiscard]] std::string GetTime() override;
  [[nodiscard]] std::int32_t GetReplyTo() override;
  [[nodiscard]] std::int32_t GetNextReply() override;
  [[nodiscard]] std::int32_t GetMsgNumber() override;
  void GetOrig(NetAddress* address) override;
  void GetDest(NetAddress* address) override;
  [[nodiscard]] bool IsLocal() override;
  [[nodiscard]] bool IsCrash() override;
  [[nodiscard]] bool IsKillSent() override;
  [[nodiscard]] bool IsSent() override;
  [[nodiscard]] bool IsFileAttach() override;
  [[nodiscard]] bool IsReceiptRequest() override;
  [[nodiscard]] bool IsAuditRequest() override;
  [[nodiscard]] bool IsReturnReceipt() override;
  [[nodiscard]] bool IsFileRequest() override;
  [[nodiscard]] bool IsReceived() override;
  [[nodiscard]] bool IsPrivate() override;
  [[nodiscard]] bool IsDeleted() override;
  [[nodiscard]] bool IsOutbound() override;
  /// The header record index of the current message.
  [[nodiscard]] std::int32_t GetMessagePos() override;
  void SetMessagePos(std::int32_t position) override;
  void ReadHeader() override;
  void BeginTextRead() override;
  void BeginMessage() override;

  void SeekFirst(std::int32_t number) override;
  void SeekNext() override;
  void SeekPrevious() override;
  [[nodiscard]] bool SeekFound() override;
  void FindFirstTo(std::string_view name, std::string_view otherName) override;
  void FindNextTo() override;
  [[nodiscard]] bool FindToFound() override;
  [[nodiscard]] std::int32_t GetHighMsgNumber() override;
  void SetMailType(std::uint8_t type) override;
  [[nodiscard]] std::uint16_t GetBoard() override;
  void RewriteHeader() override;
  void DeleteMessage() override;
  void SetOutbound(bool on) override;
  [[nodiscard]] std::int32_t CountMessages() override;
  [[nodiscard]] std::int32_t GetLastRead(std::int32_t user) override;
  void SetLastRead(std::int32_t user, std::int32_t number) override;
  /// Block and character of the reader, block * 65536 + character.
  [[nodiscard]] std::int32_t GetTextPos() override;
  void SetTextPos(std::int32_t position) override;
  /// Walks MSGTOIDX.BBS; a message read or deleted since shows there as "* Received *"
  /// or "* Deleted *", so those entries are looked at too.
  [[nodiscard]] ErrorCode FindMessageWithLine(std::string_view to, std::string_view line,
                                              bool* found) override;

  // The Hudson base's own operations.
  /// Positions the index, to-index and header files at record `record`.
  [[nodiscard]] ErrorCode SeekFilesToRecord(std::uint16_t record);
  /// Whether the five files are all there and agree in size, all absent, or neither.
  [[nodiscard]] HudsonFiles CheckFiles();
  /// CheckFiles without the comparison of the record counts: whether the five files
  /// are all there (MSGINFO.BBS of its one record), all absent, or neither.
  [[nodiscard]] HudsonFiles CheckPresence();
  /// Appends `value` as one word to the file `fileName` of the base directory,
  /// creating it when missing (ECHOMAIL.BBS, NETMAIL.BBS).
  [[nodiscard]] ErrorCode AppendExportEntry(std::string_view fileName, std::uint16_t value);
  /// Records of MSGIDX.BBS; 0 while the area has no directory.
  std::uint16_t IndexRecordCount();
  std::uint16_t GetTotalActive();
  std::int32_t GetLowMsgNumber();
  /// The user's whole last-read record, zero bytes when the file does not hold it.
  void ReadLastReadRecord(std::int32_t user,
                          std::array<std::uint8_t, hudson::kLastReadSize>* record);
  /// The highest active message number of every board, board 1 first, from MSGIDX.BBS.
  void GetHighPerBoard(std::array<std::uint16_t, hudson::kBoardCount>* highs);

  // LastError is the error of the last reading, seeking, searching or changing
  // operation, 0 when it succeeded: each of them sets it afresh.
  /// The directory as kept, ending in "\" when not empty.
  const std::string& path() const { return path_; }

 private:
  HudsonMessageBase() = default;
  [[nodiscard]] bool TakeBuffers();
  // Closes every base file that is open; the first failure.
  [[nodiscard]] ErrorCode CloseFiles();
  // Opens the five files in `mode` and reads the info record; closes them again on a
  // failure.
  [[nodiscard]] ErrorCode OpenFiles(FileOpenMode mode);

  std::uint8_t* Block(std::size_t number) {  // number from 1
    return textBuffer_.get() + (number - 1) * hudson::kTextBlockSize;
  }
  void SetMsgAttr(std::uint8_t bit, bool on);
  void SetNetAttr(std::uint8_t bit, bool on);
  bool BoardIsValid() const { return board_ >= 1 && board_ <= hudson::kBoardCount; }
  // Where the files ended before a write, so that a failed write can be taken back
  // while the lock is still held.
  struct FileEnds {
    AppendMark records;            // the index, to-index, text and header files
    std::string exportName;        // empty when no export entry was appended
    std::int64_t exportSize = -1;  // -1: the export file did not exist
  };
  // Steps of WriteMessage under the lock: raise the counters and append the records.
  ErrorCode WriteRecords(FileEnds* ends, std::uint16_t* headerIndex);
  void CutBackTo(const FileEnds& ends);
  // Under the lock, with the five files open and info_ fresh: cuts what an append that
  // never finished left, adopts whole messages the counters do not count, retires a
  // header another writer built on and sets the counters true (hudson_repair.cc).
  // kHudsonInconsistent when the files disagree in a way none of that explains, or
  // only the loss of a complete message would set right.
  ErrorCode RepairFiles();
  // Whether the text `header` names is all there in the first `textRecords` records of
  // MSGTXT.BBS, not zeros and with every block but the last full.
  bool TextIsWhole(const std::uint8_t* header, std::int64_t textRecords);
  // Byte sizes of the files whose record counts must agree, and of the text file; -1
  // when unknown.
  struct RecordBytes {
    std::int64_t header = -1;
    std::int64_t index = -1;
    std::int64_t toIndex = -1;
    std::int64_t text = -1;
  };
  // The sizes of the open files, each asked once.
  RecordBytes AskRecordBytes();
  // Whether the sizes, the last header or the counters show an append that never
  // finished, or counters the records do not bear out; cheap enough for every Open.
  bool ShowsUnfinishedAppend(const RecordBytes& bytes);
  // The five files in the order WriteMessage asks their sizes under the lock: the one
  // that holds the lock first.
  std::array<SharedFile*, 5> FilesInAskOrder();
  // Under the lock, for WriteMessage: asks each file's size once through its name and
  // notes in `ends` where the records go. Takes back what an append that never finished
  // left, unless the base is exactly as our last message left it. kFileReplaced when a
  // name no longer leads to the file we hold.
  ErrorCode ReachEnds(FileEnds* ends);
  // Takes the lock, takes the unfinished append back and lets go; kHudsonInconsistent
  // when the base is damaged otherwise, kHudsonLockFailed without the lock. Reads every
  // record with `everyRecord`, else only when the sizes and the last two headers show
  // an unfinished append.
  ErrorCode RepairUnderLock(bool everyRecord = false);
  // Removes the files of a creation that failed half-way, so that the next Open finds
  // no base and creates it whole.
  void RemoveCreated(const std::vector<SharedFile*>& created);
  // Drops the lock we took when a write failed half way, without writing our raised
  // counters: the other nodes' info record stays the valid one.
  void AbandonLock(const std::array<std::uint8_t, hudson::kInfoSize>& infoBefore);
  ErrorCode WriteInfo(const std::array<std::uint8_t, hudson::kInfoSize>& info);
  ErrorCode LoadIndexWindow(std::int64_t first, std::size_t count, std::uint16_t* got);
  std::string LastReadName() const;

  // Buffers of their own, taken by New: the text of one message in MSGTXT.BBS layout,
  // the window on MSGIDX.BBS and the window on MSGTOIDX.BBS.
  std::unique_ptr<std::uint8_t[]> textBuffer_;
  std::unique_ptr<std::uint8_t[]> indexWindow_;
  std::unique_ptr<std::uint8_t[]> toIndexWindow_;

  std::string path_;
  SharedFile infoFile_;
  SharedFile msgTextFile_;
  SharedFile headerFile_;
  SharedFile toIndexFile_;
  SharedFile indexFile_;
  bool opened_ = false;
  bool locked_ = false;
  // The sizes and the info record our last message left under the lock.
  BaseAsLeft asLeft_;
  // MSGTXT.BBS's records as CheckFiles saw them, or as our last message left them: the
  // early check of WriteMessage needs no look of its own (the one under the lock counts).
  std::int64_t textRecordsSeen_ = 0;
  std::array<std::uint8_t, hudson::kHeaderSize> header_{};
  std::array<std::uint8_t, hudson::kInfoSize> info_{};
  std::uint16_t currentPos_ = 0;

  // Seeking through the index window.
  std::uint16_t indexCount_ = 0;
  std::int32_t indexPos_ = 0;  // from 1
  std::int64_t indexBase_ = 0;
  bool seekNotFound_ = true;
  std::int32_t seekNumber_ = 0;

  // Searching through the to-index window.
  std::uint16_t findCount_ = 0;
  std::int64_t findBase_ = 0;
  std::int32_t findPos_ = 0;  // from 1
  bool findFound_ = false;
  std::string findName_;
  std::string findOtherName_;

  // The text: composing fills it, reading walks it.
  std::uint16_t textBlock_ = 1;
  std::uint16_t textPos_ = 0;
  std::uint16_t textBlocksRead_ = 0;
  bool textEnd_ = true;
  bool textOverflow_ = false;

  std::uint16_t origPoint_ = 0;
  std::uint16_t destPoint_ = 0;
  bool outbound_ = false;
  bool lastWasCR_ = true;
  std::uint16_t board_ = 0;
  std::uint8_t mailType_ = kMailLocal;
};

}  // namespace zok

#endif  // ZOK_MSGBASE_HUDSON_HUDSON_MESSAGE_BASE_H_
