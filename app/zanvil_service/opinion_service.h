// What players say about published content, kept by the stand-in service
// in the content database beside the items: star ratings (one per player and
// item, the latest counts), favourites (the Locker's bookmarks) and
// petitions (reports filed through MoxContentController). The Locker's
// updateRating, bookmarkContentReference, deleteContent (a bookmark, or
// the player's own item), incrementUseCount, updateContentInfo (the item's
// name, description and permission, with a challenge entry or a
// moderation; update_rules.h says what is refused) and filePetition are
// answered from here.
//
// Every request is answered for the user signed in on its connection.
//
// Threads: handlers may run on several connections' threads at once; the
// store locks around each use of its own database connection. All SQL is
// parameterised.
// Bad input: a rating outside 0-5, an unknown or inactive item, another
// player's item that is not public, a request before a sign-in, more than
// 100 favourites, a petition reason over its 64 characters, and ratings or
// petitions beyond the player's daily quota (content_store.h) are refused
// with the Locker's error; nothing is stored.
#ifndef ZANVIL_APP_ZANVIL_SERVICE_OPINION_SERVICE_H_
#define ZANVIL_APP_ZANVIL_SERVICE_OPINION_SERVICE_H_

#include <cstdint>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "content_store.h"
#include "database.h"
#include "locker_service.h"
#include "service/server/server.h"
#include "sessions.h"

namespace zanvil_service {

class OpinionStore {
 public:
  OpinionStore() = default;
  ~OpinionStore();
  OpinionStore(const OpinionStore&) = delete;
  OpinionStore& operator=(const OpinionStore&) = delete;

  bool Open(const std::string& path, std::string* error);
  // The item's average after the player's rating; negative on failure.
  double Rate(int32_t item, int64_t user, uint32_t stars, int* count);
  // 0 stored (or there already), 1 the player's favourites are full, -1 failure.
  int AddFavourite(int32_t item, int64_t user);
  bool RemoveFavourite(int32_t item, int64_t user);
  // The items the player marked, oldest first.
  std::vector<int32_t> Favourites(int64_t user);
  // The petition's id, 0 on failure; `owner` is the item's owner, as the
  // petition named it.
  int64_t File(int32_t item, int64_t user, int64_t owner, const std::string& reason);
  // Ratings and petitions the player gave since then (seconds since 1970).
  int RatedSince(int64_t user, int64_t since);
  int FiledSince(int64_t user, int64_t since);
  // The item entered in the challenge (the latest entry counts).
  bool Enter(int32_t item, int64_t user, int32_t challenge);
  // The challenge's entries in the order they were entered (at most `most`).
  std::vector<int32_t> Entries(int32_t challenge, int most);

 private:
  std::mutex mutex_;
  std::unique_ptr<Database> db_;
};

// The one challenge the service offers: announced with every sign-in
// (behind the Util post-authentication reply) and entered through
// updateContentInfo's "challenge_id" attribute of the player's own item.
constexpr int32_t kOfferedChallenge = 1;

// refuseRatings: every rating is answered LOCKER_ERR_ACTION_NOT_ALLOWED, as
// a service that will not take them.
void ScriptOpinions(service_server::Server& peer, ContentStore& items, OpinionStore& opinions,
                    Sessions& sessions, bool refuseRatings = false);

}  // namespace zanvil_service

#endif  // ZANVIL_APP_ZANVIL_SERVICE_OPINION_SERVICE_H_
