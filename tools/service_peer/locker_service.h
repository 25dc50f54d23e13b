// The stand-in service's Locker component (id 20) over the content store:
// createContent records a pending item and hands out the HTTP addresses of
// its data and named parts, confirmUpload makes it active (when every part
// arrived) or failed, getContentInfo and ListContent read the store (a list
// keeps the items whose attributes match the request's: the same value, or
// for "name" a part of the item's name). The player's own list counts the
// 20 places of a published gallery. The
// owner of new items is the user signed in on the peer's connection.
//
// Threads: the handlers run on the peer's thread.
// Bad input: requests that do not decode, unknown locker types, names over
// their limits, more than three parts and bad part names are refused with
// the Locker's own errors; nothing is stored for them.
#ifndef ZANVIL_TOOLS_SERVICE_PEER_LOCKER_SERVICE_H_
#define ZANVIL_TOOLS_SERVICE_PEER_LOCKER_SERVICE_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "content_store.h"
#include "service/testing/service_peer.h"

namespace service_peer {

struct SignedInUser {
  std::mutex mutex;
  int64_t userId = 0;
  std::string persona;
  bool moderator = false;  // the account may moderate others' items
};

// The items a player bookmarked (their favourites), for ListContent's
// bookmark filter; none when not given.
using BookmarksOf = std::function<std::vector<int32_t>(int64_t user)>;

void ScriptLocker(service_testkit::ServicePeer& peer, ContentStore& store, ContentHttp& http,
                  SignedInUser& user, BookmarksOf bookmarks = BookmarksOf());

}  // namespace service_peer

#endif  // ZANVIL_TOOLS_SERVICE_PEER_LOCKER_SERVICE_H_
