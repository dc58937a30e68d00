#include "msgbase/area_factory.h"

#include "msgbase/hudson/hudson_message_base.h"
#include "msgbase/jam/jam_message_base.h"
#include "support/text.h"

namespace zok {

bool CreateAreaObject(AreaRef* area, std::string_view areaId) {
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
  DisposeArea(area);
  return code == kOk;
}

void DisposeArea(AreaRef* area) { area->reset(); }

}  // namespace zok
