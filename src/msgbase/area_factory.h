// The area factory: from an area identifier to an open MessageBase and back.
//
// An area identifier is a type letter (any case) followed by the location, at most 128
// characters: "H" + three-digit board + directory for a Hudson area, "J" + path and
// base name for a JAM area. The letter F (one file per message) is not built here and
// answers no like any other unknown letter.

#ifndef ZOK_MSGBASE_AREA_FACTORY_H_
#define ZOK_MSGBASE_AREA_FACTORY_H_

#include <memory>
#include <string>
#include <string_view>

#include "msgbase/message_base.h"

namespace zok {

/// Holds a MessageBase or nothing; the caller owns it.
using AreaRef = std::unique_ptr<MessageBase>;

inline constexpr std::size_t kMaxAreaLocation = 128;

/// Empties `area`, then creates the object for the identifier's type letter and gives
/// it its location. Answers false (and leaves `area` empty) for an unknown letter or an
/// empty identifier.
[[nodiscard]] bool CreateAreaObject(AreaRef* area, std::string_view areaId);
/// CreateAreaObject, then Open. Answers true when the area is open; on any failure the
/// object is destroyed and `area` is empty.
[[nodiscard]] bool OpenArea(AreaRef* area, std::string_view areaId);
/// Closes and destroys the base. Answers true when there was a base and its Close
/// answered 0; `area` is empty afterwards in every case.
[[nodiscard]] bool CloseArea(AreaRef* area);
/// Destroys the base without closing it; `area` is empty afterwards.
void DisposeArea(AreaRef* area);

/// The area's base Inspect (read-only, no lock, nothing created). An identifier of no
/// known type answers kUnknownAreaType.
inline constexpr ErrorCode kUnknownAreaType = 5100;
[[nodiscard]] ErrorCode InspectArea(std::string_view areaId);
/// Whether any file of the area's base is there (the base's Exists); false for an
/// identifier of no known type.
[[nodiscard]] bool AreaExists(std::string_view areaId);

/// The reason for a code of Open or Inspect, or of WriteMessage (`writing`), of the
/// area's base, in words: the base's own codes first, then the DOS error numbers.
std::string AreaErrorText(std::string_view areaId, ErrorCode code, bool writing);

}  // namespace zok

#endif  // ZOK_MSGBASE_AREA_FACTORY_H_
