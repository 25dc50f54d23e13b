/*
 * Decides whether a request to change a stored item may go ahead, giving 0 to allow it or the
 * error of the first rule it breaks. The checks run from who asks, through the item's state and
 * type, to the new text and attributes, so their order fixes which error a request with several
 * faults gets. Item and request are only read here.
 */
#include "update_rules.h"

#include <cstring>
#include <string>

#include "service/locker/locker_component.h"

namespace service_peer {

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
  // An empty name passes only for an item that has none already.
  if (name.empty() && !item.name.empty()) return kUpdateActionNotAllowed;
  if (name.size() > 32 || description.size() > 100) return kUpdateMaxSize;
  // A moderator changes the moderation state of others' items and nothing
  // else of them.
  const bool othersItem = !owner;
  // A moderator's request must repeat the item's name, description and permission exactly; any
  // difference refuses the whole update.
  if (othersItem && (name != item.name || description != item.description || request.mPermission != item.permission))
    return kUpdateNotAuthorized;
  for (uint32_t i = 0; i < request.mAttributes.size(); ++i) {
    const L::Attribute& a = *request.mAttributes.at(i);
    const std::string key = a.mName.c_str(), value = a.mValue.c_str();
    if (key.size() > 32 || value.size() > 256) return kUpdateMaxSize;
    if (key == "challenge_id") {
      if (othersItem) return kUpdateNotAuthorized;
      // Compared as text, so with challenge 7 on offer "7" passes and "07" does not.
      if (value != std::to_string(offeredChallenge)) return kUpdateActionNotAllowed;
    } else if (key == "moderation_state") {
      // Moderated as a pick: the first step of a republish.
      if (value != "2") return kUpdateActionNotAllowed;
    } else {
      return kUpdateActionNotAllowed;
    }
  }
  return 0;
}

}  // namespace service_peer
