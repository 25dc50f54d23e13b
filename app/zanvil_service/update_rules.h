// What the stand-in Locker refuses of an updateContentInfo, as a real store
// would: the request replaces the item's name, description and permission
// whole, so a client that did not read the item first would wipe them. A
// request that drops the item's name, carries a permission other than
// public, private or friends only, or sets an attribute the store does not
// take is refused, and so is one from anyone but the item's owner; the
// moderation state and a pick's feature are a moderator's alone.
//
// Pure: no store, no locks; the handler asks it before it changes anything.
#ifndef ZANVIL_APP_ZANVIL_SERVICE_UPDATE_RULES_H_
#define ZANVIL_APP_ZANVIL_SERVICE_UPDATE_RULES_H_

#include <cstdint>
#include <string>

#include "content_store.h"

namespace Vexil {
namespace Locker {
class UpdateContentInfoRequest;
}
}  // namespace Vexil

namespace zanvil_service {

// Error numbers of the Locker (the reply header's field).
constexpr uint16_t kUpdateNotAuthorized = 9;
constexpr uint16_t kUpdateMaxSize = 11;
constexpr uint16_t kUpdateContentNotFound = 18;
constexpr uint16_t kUpdateActionNotAllowed = 24;

// Who asks: the signed-in user (0: nobody) and whether that account is a
// moderator.
struct UpdateAsker {
  int64_t userId = 0;
  bool moderator = false;
};

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF). Every name and text the service stores is
// checked so before either store sees it: PostgreSQL refuses the rest and
// SQLite would keep it, so both would otherwise answer differently.
bool WellFormedUtf8(const std::string& text);

// The text as a log line may carry it, cut to its first `limit` bytes: a
// control character (a forged line's newline, a terminal's escapes, the
// C1 controls and the line separators) and every byte that is not part of
// well-formed UTF-8 shows as \xNN, so that a damaged file or a player's
// name can neither break the line nor leave the log undecodable; readable
// UTF-8 (accents, other scripts) stays as it is.
std::string EscapedForLog(const std::string& text, size_t limit = std::string::npos);

// 0 when the update may be applied to `item`; else the Locker error to
// answer. `offeredChallenge` is the one challenge an item may enter.
uint16_t RefuseUpdate(const StoredItem& item, const UpdateAsker& asker,
                      const Vexil::Locker::UpdateContentInfoRequest& request, int32_t offeredChallenge);

}  // namespace zanvil_service

#endif  // ZANVIL_APP_ZANVIL_SERVICE_UPDATE_RULES_H_
