/*
 * Builds a message base object from an area id: its first letter, in either case, picks Hudson or
 * JAM, and the rest, cut to kMaxAreaLocation characters, becomes the path. OpenArea, InspectArea
 * and AreaExists build on that creation, and all but a successful OpenArea release the object
 * before returning. AreaErrorText uses the base's own wording when it has some and falls back to
 * the generic reason.
 */
#include "msgbase/area_factory.h"

#include "msgbase/hudson/hudson_message_base.h"
#include "msgbase/jam/jam_message_base.h"
#include "support/error_text.h"
#include "support/text.h"

namespace zok {

bool CreateAreaObject(AreaRef* area, std::string_view areaId) {
  // Reset first, so *area is null on every false return.
  area->reset();
  if (areaId.empty()) return false;
  switch (UpperText(areaId.substr(0, 1))[0]) {
    case 'H':
      *area = HudsonMessageBase::New();
      break;
    case 'J':
      *area = JamMessageBase::New();
      break;
    default:
      return false;
  }
  // An object whose buffers could not be had counts as not created.
  if (*area == nullptr) return false;
  (*area)->SetPath(areaId.substr(1, kMaxAreaLocation));
  return true;
}

bool OpenArea(AreaRef* area, std::string_view areaId) {
  if (!CreateAreaObject(area, areaId)) return false;
  if ((*area)->Open() != kOk) {
    DisposeArea(area);
    return false;
  }
  return true;
}

bool CloseArea(AreaRef* area) {
  if (*area == nullptr) return false;
  const ErrorCode code = (*area)->Close();
  // Released even when Close fails, so *area is null afterwards either way.
  DisposeArea(area);
  return code == kOk;
}

void DisposeArea(AreaRef* area) { area->reset(); }

ErrorCode InspectArea(std::string_view areaId) {
  AreaRef area;
  if (!CreateAreaObject(&area, areaId)) return kUnknownAreaType;
  const ErrorCode code = area->Inspect();
  DisposeArea(&area);
  return code;
}

bool AreaExists(std::string_view areaId) {
  AreaRef area;
  const bool exists = CreateAreaObject(&area, areaId) && area->Exists();
  DisposeArea(&area);
  return exists;
}

std::string AreaErrorText(std::string_view areaId, ErrorCode code, bool writing) {
  if (code == kUnknownAreaType) return "no message base type of that letter";
  // An empty id gives a blank type, which neither base claims, so the generic reason is used.
  const char type = areaId.empty() ? ' ' : UpperText(areaId.substr(0, 1))[0];
  const std::string_view own = type == 'H'   ? HudsonErrorText(code, writing)
                               : type == 'J' ? JamErrorText(code)
                                             : std::string_view();
  return own.empty() ? ReasonWithCode(code)
                     : std::string(own) + " (code " + std::to_string(code) + ")";
}

}  // namespace zok
