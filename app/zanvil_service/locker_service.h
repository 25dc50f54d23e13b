// The stand-in service's Locker component (id 20) over the content store:
// createContent records a pending item and hands out the HTTP addresses of
// its data and named parts, confirmUpload makes it active (when every part
// arrived) or failed, getContentInfo and ListContent read the store (a list
// keeps the items whose attributes match the request's: the same value, or
// for "name" a part of the item's name). The player's own list counts the
// 20 places of a published gallery. The
// owner of new items is the user signed in on the request's connection;
// nothing is answered for a connection that has not signed in. Others'
// items that are not public (private, friends-only) and others' pending or
// failed items are not found nor listed; the addresses of an item's bodies
// carry the item's key (content_store.h) only for its owner. A creation
// first deletes uploads left unconfirmed past the quotas' time, and is
// refused (LOCKER_ERR_MAX_ITEMS_REACHED) once the owner made the day's
// number of items. Only a moderator creates official picks ("QvPick") or
// items that carry a moderation ("moderation_state" other than
// "NotModerated", "featured_content" other than "0").
//
// Threads: the handlers may run on several connections' threads at once.
// Bad input: requests that do not decode, unknown locker types, names over
// their limits, more than three parts and bad part names are refused with
// the Locker's own errors; nothing is stored for them.
#ifndef ZANVIL_APP_ZANVIL_SERVICE_LOCKER_SERVICE_H_
#define ZANVIL_APP_ZANVIL_SERVICE_LOCKER_SERVICE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "content_store.h"
#include "service/server/server.h"
#include "sessions.h"

namespace zanvil_service {

// The items a player bookmarked (their favourites), for ListContent's
// bookmark filter; none when not given.
using BookmarksOf = std::function<std::vector<int32_t>(int64_t user)>;

// list_delay_ms holds each list's answer back that long on its connection's
// thread, as a service across the world answers (the game's busy badges).
void ScriptLocker(service_server::Server& peer, ContentStore& store, ContentHttp& http, Sessions& sessions,
                  BookmarksOf bookmarks = BookmarksOf(), int list_delay_ms = 0);

}  // namespace zanvil_service

#endif  // ZANVIL_APP_ZANVIL_SERVICE_LOCKER_SERVICE_H_
