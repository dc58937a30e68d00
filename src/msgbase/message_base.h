// The message base: one abstract type for every message base format.
//
// Callers never name an implementation. They hand an area identifier to the factory
// (area_factory.h), get a MessageBase back, compose and store messages through it, and
// give it back. The Hudson and JAM bases are the two implementations.
//
// Error codes are DOS error numbers from the shared file layer, 8888 for a missing
// file, or the implementation's own codes; 0 is success. Yes/no operations answer true
// for success. No operation prints, logs or ends the program.

#ifndef ZOK_MSGBASE_MESSAGE_BASE_H_
#define ZOK_MSGBASE_MESSAGE_BASE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error_code.h"
#include "support/net_address.h"

namespace zok {

/// A control line (PID, MSGID and the like) begins with this byte.
inline constexpr char kControlChar = '\x01';
/// The soft carriage return some editors leave in a text; it ends no line.
inline constexpr char kSoftCr = '\x8D';

/// Kinds of message for SetMailType.
inline constexpr std::uint8_t kMailLocal = 0;
inline constexpr std::uint8_t kMailEcho = 1;
inline constexpr std::uint8_t kMailNet = 2;

/// WriteMessage: the message would lie where the base's 16- or 32-bit fields cannot
/// point (numbers, record indexes or byte offsets); the base needs packing first.
inline constexpr ErrorCode kBaseFull = 5003;

class MessageBase {
 public:
  virtual ~MessageBase() = default;
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;

  // The operations in their fixed order. Destruction stands for Done: it releases the
  // buffers and closes nothing (the factory calls Close first).

  /// Takes the location part of the area identifier.
  virtual void SetPath(std::string_view location) = 0;
  [[nodiscard]] virtual ErrorCode Open() = 0;
  /// The checks of Open without its effects: the files are opened read-only, nothing
  /// is created and no lock is taken, so a look at the base never holds up a node.
  /// Answers what Open would answer, the right to write each file included (asked, not
  /// tried), except that a base Open could create answers 8888. A writer half-way
  /// through may make a base look damaged for a moment.
  [[nodiscard]] virtual ErrorCode Inspect() = 0;
  [[nodiscard]] virtual ErrorCode Close() = 0;
  /// Creates an empty base; neither implementation looks at the two values.
  [[nodiscard]] virtual ErrorCode Create(std::uint16_t maxMessages, std::uint16_t maxDays) = 0;
  /// Whether the base's files exist. The base type cannot tell: it answers false.
  [[nodiscard]] virtual bool Exists();
  /// The base's multi-user lock. The base type has none to take: it answers false.
  [[nodiscard]] virtual bool LockBase();
  [[nodiscard]] virtual bool UnlockBase();

  // Composing.
  virtual void SetDest(const NetAddress& address) = 0;
  virtual void SetOrig(const NetAddress& address) = 0;
  virtual void SetFrom(std::string_view name) = 0;
  virtual void SetTo(std::string_view name) = 0;
  virtual void SetSubject(std::string_view subject) = 0;
  virtual void SetCost(std::uint16_t cost) = 0;
  virtual void SetReplyTo(std::int32_t number) = 0;
  virtual void SetNextReply(std::int32_t number) = 0;
  /// "MM-DD-YY".
  virtual void SetDate(std::string_view date) = 0;
  /// "HH:MM"; longer texts are cut.
  virtual void SetTime(std::string_view time) = 0;
  virtual void SetLocal(bool on) = 0;
  virtual void SetReceived(bool on) = 0;
  virtual void SetPrivate(bool on) = 0;
  virtual void SetCrash(bool on) = 0;
  virtual void SetKillSent(bool on) = 0;
  virtual void SetSent(bool on) = 0;
  virtual void SetFileAttach(bool on) = 0;
  virtual void SetReceiptRequest(bool on) = 0;
  virtual void SetAuditRequest(bool on) = 0;
  virtual void SetReturnReceipt(bool on) = 0;
  virtual void SetFileRequest(bool on) = 0;
  virtual void AppendChar(char c) = 0;
  /// AppendChar of every character.
  void AppendText(std::string_view text);
  /// The characters and a carriage return (13).
  void AppendLine(std::string_view text);
  /// A line that starts with the byte 1. The base type's default is AppendLine.
  virtual void AppendControlLine(std::string_view line);
  /// Stores the composed message. A base may stay open for several messages: each
  /// write first makes sure, under the base lock, that the names still lead to the files
  /// it holds open. When one does not (another program renamed it away, deleted it or
  /// put a new file in its place since the last message), nothing is written, the lock
  /// is given back and the answer is kFileReplaced: the caller opens the area afresh
  /// and writes the message there.
  [[nodiscard]] virtual ErrorCode WriteMessage() = 0;

  /// Under the base lock, takes back what an append that never finished left in the
  /// files (a writer killed half-way, ours or another program's) and sets counters of
  /// the info record that such a writer left behind. Open and WriteMessage already take
  /// back what the file sizes show; this also checks what only a walk over every
  /// message shows, so it costs a read of each header: once per run, not per message.
  /// The base type has nothing to check: it answers 0.
  [[nodiscard]] virtual ErrorCode Repair();
  /// What Open, WriteMessage or Repair set right since the last call, in a few words
  /// ("MSGHDR.BBS cut from 374 to 187 bytes"); empty when nothing. The base never logs:
  /// the caller says it. Taking the note empties it.
  [[nodiscard]] std::string TakeRepairNote();

  // Reading.
  /// Next character of the text being read; 0 after the end.
  [[nodiscard]] virtual char ReadChar() = 0;
  [[nodiscard]] virtual bool EndOfText() = 0;
  /// Next line of the text, wrapped at `maxLength` (1 to 255).
  [[nodiscard]] virtual std::string ReadLine(int maxLength) = 0;
  [[nodiscard]] bool LastLineWrapped() const { return lastLineWrapped_; }
  /// The code of the last failure of an operation that answers none of its own, 0 when
  /// there is none; each base says which operations set and clear it.
  [[nodiscard]] ErrorCode LastError() const { return lastError_; }
  [[nodiscard]] virtual std::string GetFrom() = 0;
  [[nodiscard]] virtual std::string GetTo() = 0;
  [[nodiscard]] virtual std::string GetSubject() = 0;
  [[nodiscard]] virtual std::uint16_t GetCost() = 0;
  [[nodiscard]] virtual std::string GetDate() = 0;
  [[nodiscard]] virtual std::string GetTime() = 0;
  [[nodiscard]] virtual std::int32_t GetReplyTo() = 0;
  [[nodiscard]] virtual std::int32_t GetNextReply() = 0;
  [[nodiscard]] virtual std::int32_t GetMsgNumber() = 0;
  virtual void GetOrig(NetAddress* address) = 0;
  virtual void GetDest(NetAddress* address) = 0;
  [[nodiscard]] virtual bool IsLocal() = 0;
  [[nodiscard]] virtual bool IsCrash() = 0;
  [[nodiscard]] virtual bool IsKillSent() = 0;
  [[nodiscard]] virtual bool IsSent() = 0;
  [[nodiscard]] virtual bool IsFileAttach() = 0;
  [[nodiscard]] virtual bool IsReceiptRequest() = 0;
  [[nodiscard]] virtual bool IsAuditRequest() = 0;
  [[nodiscard]] virtual bool IsReturnReceipt() = 0;
  [[nodiscard]] virtual bool IsFileRequest() = 0;
  [[nodiscard]] virtual bool IsReceived() = 0;
  [[nodiscard]] virtual bool IsPrivate() = 0;
  [[nodiscard]] virtual bool IsDeleted() = 0;
  /// The message is marked for export by the mail processor.
  [[nodiscard]] virtual bool IsOutbound() = 0;
  [[nodiscard]] virtual std::int32_t GetMessagePos() = 0;
  virtual void SetMessagePos(std::int32_t position) = 0;
  virtual void ReadHeader() = 0;
  virtual void BeginTextRead() = 0;
  /// Starts a new message: clears header and text, sets defaults.
  virtual void BeginMessage() = 0;

  // Searching.
  /// Moves to the first message of the area whose number is at least `number`.
  virtual void SeekFirst(std::int32_t number) = 0;
  virtual void SeekNext() = 0;
  virtual void SeekPrevious() = 0;
  [[nodiscard]] virtual bool SeekFound() = 0;
  virtual void FindFirstTo(std::string_view name, std::string_view otherName) = 0;
  virtual void FindNextTo() = 0;
  [[nodiscard]] virtual bool FindToFound() = 0;
  [[nodiscard]] virtual std::int32_t GetHighMsgNumber() = 0;
  /// kMailLocal, kMailEcho or kMailNet.
  virtual void SetMailType(std::uint8_t type) = 0;
  [[nodiscard]] virtual std::uint16_t GetBoard() = 0;
  virtual void RewriteHeader() = 0;
  virtual void DeleteMessage() = 0;
  /// Marks the message being composed for export. The base type ignores it.
  virtual void SetOutbound(bool on);
  [[nodiscard]] virtual std::int32_t CountMessages() = 0;
  [[nodiscard]] virtual std::int32_t GetLastRead(std::int32_t user) = 0;
  virtual void SetLastRead(std::int32_t user, std::int32_t number) = 0;
  /// The number shown to users; the base type answers GetMsgNumber.
  [[nodiscard]] virtual std::int32_t GetDisplayNumber();
  [[nodiscard]] virtual std::int32_t GetTextPos() = 0;
  virtual void SetTextPos(std::int32_t position) = 0;

  // Operations of this program's own, after the fixed set.

  /// Whether the area holds a message to `to` (any case) whose text has the line
  /// `line`, received, read or deleted since or not: a message once stored counts as
  /// delivered. Looks only at messages the recipient index names `to` (or marks as read
  /// or deleted). Answers a read failure; *found is false then.
  [[nodiscard]] virtual ErrorCode FindMessageWithLine(std::string_view to, std::string_view line,
                                                      bool* found) = 0;
  /// Opens the files read-only, deny-none, for the reading and searching operations
  /// alone, after the checks of Inspect (answering what it answers, 8888 for a base
  /// that Open would create): no lock is taken and nothing is created or set right, so
  /// that a look at the base changes no byte and never holds up a node. The base is
  /// read as it stands: what Open would set right first is seen as it is. Close
  /// closes it.
  [[nodiscard]] virtual ErrorCode OpenToRead() = 0;

 protected:
  MessageBase() = default;

  /// Adds one repair to the note TakeRepairNote hands out.
  void NoteRepair(std::string_view what);
  /// Whether the text of the loaded message has the line `line`.
  [[nodiscard]] bool LoadedTextHasLine(std::string_view line);

  /// Set by each implementation's text reader: the last line read was wrapped.
  bool lastLineWrapped_ = false;
  ErrorCode lastError_ = kOk;

 private:
  std::string repairNote_;
};

}  // namespace zok

#endif  // ZOK_MSGBASE_MESSAGE_BASE_H_
