// The player's opinions of a shared item, sent to the content store: a star
// rating, adding or removing a favourite, and a report (a petition through
// the online core). Each kind has one request at a time; its completion
// gets the service's error, 0 on success.
//
// Operations answer 0 started, 1 busy (a request of that kind runs), 2
// refused (offline, not signed in, no content store, or a bad item or
// value). Main thread only; the completions run inside the online core's
// update.
#ifndef ZANVIL_ONLINE_RATING_CONTENT_OPINIONS_H_
#define ZANVIL_ONLINE_RATING_CONTENT_OPINIONS_H_

#include <cstdint>

#include "online/module/online_delegate.h"

// {locker type name ("Snapshot" or "QvPick"), content id, owner}.
struct OnlineItemHandle {
  const char* lockerType = "Snapshot";
  int32_t contentId = 0;
  int64_t ownerId = 0;
};

namespace ContentOpinions {

int RateContent(const OnlineItemHandle& item, uint32_t stars, const Delegate<uint32_t>& completion);
int FavouriteContent(const OnlineItemHandle& item, const Delegate<uint32_t>& completion);
// Refused (2) for the player's own item, or one whose owner is not known:
// the store's deleteContent would delete the item itself.
int RemoveFavourite(const OnlineItemHandle& item, const Delegate<uint32_t>& completion);
// reasonCode 0-12, as the report selector maps its reasons.
int ReportContent(const OnlineItemHandle& item, int reasonCode, const Delegate<uint32_t>& completion);
// Cancels whatever runs (the completions get SDK_ERR_RPC_CANCELED).
void CancelAll();

}  // namespace ContentOpinions

#endif  // ZANVIL_ONLINE_RATING_CONTENT_OPINIONS_H_
