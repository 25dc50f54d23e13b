#include "update_rules.h"

#include <cstring>
#include <string>

#include "service/locker/locker_component.h"

namespace zanvil_service {

bool WellFormedUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p++;
    if (lead < 0x80) continue;
    int more = 0;
    uint32_t code = 0, least = 0;
    if ((lead & 0xE0) == 0xC0) {
      more = 1, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3, code = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (end - p < more) return false;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      code = (code << 6) | (*p & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  }
  return true;
}

uint16_t RefuseUpdate(const StoredItem& item, const UpdateAsker& asker,
                      const Vexil::Locker::UpdateContentInfoRequest& request, int32_t offeredChallenge) {
  namespace L = Vexil::Locker;
  if (asker.userId == 0) return kUpdateNotAuthorized;
  if (item.status != 0 || item.lockerType != request.mLockerType.c_str()) return kUpdateContentNotFound;
  const bool owner = item.ownerId == asker.userId;
  if (!owner && !asker.moderator) return kUpdateNotAuthorized;
  if (request.mPermission != L::PUBLIC && request.mPermission != L::PRIVATE &&
      request.mPermission != L::FRIENDS_ONLY)
    return kUpdateActionNotAllowed;
  const std::string name = request.mName.c_str(), description = request.mDescription.c_str();
  if (name.empty() && !item.name.empty()) return kUpdateActionNotAllowed;
  if (name.size() > 32 || description.size() > 100) return kUpdateMaxSize;
  if (!WellFormedUtf8(name) || !WellFormedUtf8(description)) return kUpdateActionNotAllowed;
  // A moderator changes the moderation state of others' items and nothing
  // else of them.
  const bool othersItem = !owner;
  if (othersItem &&
      (name != item.name || description != item.description || request.mPermission != item.permission))
    return kUpdateNotAuthorized;
  for (uint32_t i = 0; i < request.mAttributes.size(); ++i) {
    const L::Attribute& a = *request.mAttributes.at(i);
    const std::string key = a.mName.c_str(), value = a.mValue.c_str();
    if (key.size() > 32 || value.size() > 256) return kUpdateMaxSize;
    if (!WellFormedUtf8(key) || !WellFormedUtf8(value)) return kUpdateActionNotAllowed;
    if (key == "challenge_id") {
      // The offered challenge, or 0 to leave it.
      if (othersItem) return kUpdateNotAuthorized;
      if (value != std::to_string(offeredChallenge) && value != "0") return kUpdateActionNotAllowed;
    } else if (key == "moderation_state" || key == "featured_content") {
      // Moderators' alone: not moderated, moderated, pick, banned, deleted
      // pick; a pick featured or not.
      if (!asker.moderator) return kUpdateNotAuthorized;
      const bool state = key == "moderation_state";
      if (value.size() != 1 || value[0] < '0' || value[0] > (state ? '4' : '1'))
        return kUpdateActionNotAllowed;
    } else {
      return kUpdateActionNotAllowed;
    }
  }
  return 0;
}

}  // namespace zanvil_service
