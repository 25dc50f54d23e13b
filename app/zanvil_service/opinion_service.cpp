/*
 * Keeps what players say about shared items (ratings, favourites, petitions, challenge entries) in
 * a database and answers the requests that record it. A typical handler decodes the body, finds
 * the player by connection, tests the named item against ContentStore, and only then writes
 * through OpinionStore and replies. The items themselves stay in ContentStore; the opinion tables
 * refer to them by id. Open must have succeeded before the other store methods run, because they
 * use the database pointer untested. Those methods take one shared mutex, so their queries run one
 * at a time.
 */
#include "opinion_service.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "service/challenges/challenges_component.h"
#include "service/contentcontroller/content_controller_component.h"
#include "service/locker/locker_component.h"
#include "service/zevu2/zevu2.h"
#include "update_rules.h"

namespace zanvil_service {
namespace {

using service_server::Answer;
using service_server::Request;
namespace L = Vexil::Locker;

// Error codes that the locker handlers send back through ErrorReply. The petition handler does not
// use them: it refuses with 1.
constexpr uint16_t kInvalidContentId = 3;
constexpr uint16_t kNotAuthorized = 9;
constexpr uint16_t kMaxItemsReached = 10;
constexpr uint16_t kNotActive = 17;
constexpr uint16_t kContentNotFound = 18;
constexpr uint16_t kActionNotAllowed = 24;
// The largest number of favourites for one player: with 99 stored another is taken, with 100 the
// next is refused.
constexpr int kMaxFavourites = 100;
// Compared with std::string::size, so it counts bytes of UTF-8: 64 ASCII letters fit, while 33
// two-byte letters make 66 and do not.
constexpr size_t kMaxReason = 64;
// Stored items' object references: the Locker's component (or, for a
// service that moderates recursively, the moderation component) and type 1.
constexpr uint16_t kModeratedContent = 2863;
constexpr uint16_t kStoredObjectType = 1;

// Parses the request's body into the given object and returns false when the decoder rejects it.
// The callers test the result first, since the object's fields mean nothing after a failed decode.
template <class T>
bool Decode(const Request& request, T* object) {
  Vexil::Zevu2Decoder decoder(false);
  return decoder.decode(*object, reinterpret_cast<const uint8_t*>(request.body.data()),
                        static_cast<uint32_t>(request.body.size()));
}

// Runs one statement with up to three bound values; false on failure.
bool Run(Database* db, const char* sql, int count, int64_t a, int64_t b, int64_t c = 0) {
  // The first count of the values are bound, in the order a, b, c, so a statement with two
  // placeholders passes 2 and leaves c at its default. Takes no lock itself: the caller must
  // already hold the store's mutex.
  Statement statement(db, sql);
  const int64_t values[] = {a, b, c};
  // Placeholders are numbered from 1 and the array from 0, hence i + 1.
  for (int i = 0; i < count; ++i) statement.Int(i + 1, values[i]);
  const int step = statement.Step();
  return step == Statement::kDone || step == Statement::kRow;
}

// Reads the first column of the first row. The -1 for no row or a failed step cannot be mistaken
// for a count, which is 0 or more. Like Run, it expects the caller to hold the mutex.
int64_t Single(Database* db, const char* sql, int count, int64_t a, int64_t b = 0) {
  Statement statement(db, sql);
  const int64_t values[] = {a, b};
  for (int i = 0; i < count; ++i) statement.Int(i + 1, values[i]);
  return statement.Step() == Statement::kRow ? statement.ColumnInt(0) : -1;
}

// Start of a sliding window of 24 hours (86400 seconds), not of the calendar day, so a quota frees
// up gradually as old rows pass out of it.
int64_t DayAgo() { return static_cast<int64_t>(std::time(nullptr)) - 86400; }

}  // namespace

OpinionStore::~OpinionStore() = default;

bool OpinionStore::Open(const std::string& where, std::string* error) {
  // On failure the error text comes from Database::Open itself, and the store is left without a
  // database.
  db_ = Database::Open(where, error);
  if (!db_) return false;
  // Favourites keep the order they were given in (their own sequence).
  const char* schema =
      "CREATE TABLE IF NOT EXISTS ratings (item_id INTEGER NOT NULL, user_id INTEGER NOT NULL, "
      "stars INTEGER NOT NULL, rated INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (item_id, user_id));"
      "CREATE TABLE IF NOT EXISTS favourites (item_id INTEGER NOT NULL, user_id INTEGER NOT NULL, "
      "PRIMARY KEY (item_id, user_id));"
      "CREATE TABLE IF NOT EXISTS challenge_entries (challenge_id INTEGER NOT NULL, item_id INTEGER NOT "
      "NULL, user_id INTEGER NOT NULL, PRIMARY KEY (challenge_id, item_id));"
      "CREATE TABLE IF NOT EXISTS petitions (id INTEGER PRIMARY KEY AUTOINCREMENT, item_id INTEGER NOT NULL, "
      "user_id INTEGER NOT NULL, owner_id INTEGER NOT NULL, reason TEXT NOT NULL, filed INTEGER NOT NULL "
      "DEFAULT 0);";
  if (!db_->MakeSchema(schema)) {
    *error = "the opinions' tables cannot be made: " + db_->LastError();
    // Dropped only after LastError has been read from it, so that a failed Open leaves no
    // half-prepared database behind.
    db_.reset();
    return false;
  }
  // PostgreSQL has no rowid to sort by, so favourites get a serial column there that numbers rows
  // as they are inserted. IF NOT EXISTS lets the statement run again at each start.
  if (db_->kind() == Database::Kind::kPostgres) {
    db_->Exec("ALTER TABLE favourites ADD COLUMN IF NOT EXISTS added BIGSERIAL;");
  } else {
    // When each rating and petition was given, for the daily quotas (a
    // database from before has the columns added; its rows count as old).
    db_->Exec("ALTER TABLE ratings ADD COLUMN rated INTEGER NOT NULL DEFAULT 0;");
    // SQLite has no IF NOT EXISTS for added columns, so these two statements fail whenever the
    // column is already there, as in tables just created above. That is expected, and their
    // results are therefore ignored. The default of 0 puts older rows outside the daily window.
    db_->Exec("ALTER TABLE petitions ADD COLUMN filed INTEGER NOT NULL DEFAULT 0;");
  }
  return true;
}

// Stores the rating and returns the item's new average, with the number of ratings in count.
// Returns -1 when the rating could not be written, and count is then left untouched.
double OpinionStore::Rate(int32_t item, int64_t user, uint32_t stars, int* count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The primary key allows one rating per item and player, so a second one overwrites the stars
  // and the time instead of adding a row. A player who gives 2 and later 5 counts once, with 5.
  Statement insert(db_.get(),
                   "INSERT INTO ratings (item_id, user_id, stars, rated) VALUES (?1, ?2, ?3, ?4)"
                   " ON CONFLICT(item_id, user_id) DO UPDATE SET stars = excluded.stars, rated = excluded.rated;");
  insert.Int(1, item).Int(2, user).Int(3, stars).Int(4, static_cast<int64_t>(std::time(nullptr)));
  if (insert.Step() != Statement::kDone) return -1;
  *count = static_cast<int>(Single(db_.get(), "SELECT count(*) FROM ratings WHERE item_id = ?", 1, item));
  // Read after the insert and under the same lock, so count and sum both include the new rating
  // and belong together.
  const int64_t sum = Single(db_.get(), "SELECT sum(stars) FROM ratings WHERE item_id = ?", 1, item);
  // The cast keeps the fraction: ratings of 5 and 4 give 9 / 2 = 4.5, where whole-number division
  // would give 4.
  return *count > 0 ? static_cast<double>(sum) / *count : -1;
}

// Returns 0 when the item is a favourite afterwards, 1 when the player's list is full and -1 when
// the insert fails.
int OpinionStore::AddFavourite(int32_t item, int64_t user) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Comes before the limit so that marking the same item again succeeds even with a full list. It
  // also keeps the insert from breaking the primary key.
  if (Single(db_.get(), "SELECT count(*) FROM favourites WHERE item_id = ? AND user_id = ?", 2, item, user) > 0) return 0;
  if (Single(db_.get(), "SELECT count(*) FROM favourites WHERE user_id = ?", 1, user) >= kMaxFavourites) return 1;
  return Run(db_.get(), "INSERT INTO favourites (item_id, user_id) VALUES (?, ?)", 2, item, user) ? 0 : -1;
}

bool OpinionStore::RemoveFavourite(int32_t item, int64_t user) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A DELETE that matches no row still succeeds, so Run alone could not tell the caller that the
  // item was no favourite. The delete handler relies on that answer to refuse.
  if (Single(db_.get(), "SELECT count(*) FROM favourites WHERE item_id = ? AND user_id = ?", 2, item, user) <= 0) return false;
  return Run(db_.get(), "DELETE FROM favourites WHERE item_id = ? AND user_id = ?", 2, item, user);
}

// Records a petition and returns its id, or 0 on failure. Ids generated by the table start at 1,
// which leaves 0 free for that meaning.
int64_t OpinionStore::File(int32_t item, int64_t user, int64_t owner, const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement insert(db_.get(),
                   "INSERT INTO petitions (item_id, user_id, owner_id, reason, filed) VALUES (?1, ?2, ?3, ?4, ?5)"
                   " RETURNING id;");
  insert.Int(1, item).Int(2, user).Int(3, owner).Text(4, reason).Int(5, static_cast<int64_t>(std::time(nullptr)));
  // RETURNING makes the insert produce a row, so success here is kRow and not kDone. The id must
  // be read before the next step moves past that row.
  if (insert.Step() != Statement::kRow) return 0;
  const int64_t id = insert.ColumnInt(0);
  // The second step runs the statement to its end; the id is handed out only if that succeeds too.
  return insert.Step() == Statement::kDone ? id : 0;
}

std::vector<int32_t> OpinionStore::Favourites(int64_t user) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int32_t> ids;
  // Both orders give the oldest favourite first: added is the serial column made in Open, and
  // rowid is SQLite's own row number, which grows as rows are appended.
  Statement rows(db_.get(), db_->kind() == Database::Kind::kPostgres
                                ? "SELECT item_id FROM favourites WHERE user_id = ?1 ORDER BY added"
                                : "SELECT item_id FROM favourites WHERE user_id = ?1 ORDER BY rowid");
  rows.Int(1, user);
  while (rows.Step() == Statement::kRow) ids.push_back(static_cast<int32_t>(rows.ColumnInt(0)));
  return ids;
}

// Counts rows, and a repeated rating reuses its row with a fresh time. Rating one item three times
// today therefore uses one of the daily quota, not three.
int OpinionStore::RatedSince(int64_t user, int64_t since) {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(
      Single(db_.get(), "SELECT count(*) FROM ratings WHERE user_id = ? AND rated >= ?", 2, user, since));
}

// Unlike ratings, petitions always add a row, so two against the same item count as two.
int OpinionStore::FiledSince(int64_t user, int64_t since) {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(
      Single(db_.get(), "SELECT count(*) FROM petitions WHERE user_id = ? AND filed >= ?", 2, user, since));
}

// One row per challenge and item: entering the item again only replaces the user recorded with it.
bool OpinionStore::Enter(int32_t item, int64_t user, int32_t challenge) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Run(db_.get(),
             "INSERT INTO challenge_entries (challenge_id, item_id, user_id) VALUES (?1, ?2, ?3)"
             " ON CONFLICT(challenge_id, item_id) DO UPDATE SET user_id = excluded.user_id",
             3,
             challenge, item, user);
}

std::vector<int32_t> OpinionStore::Entries(int32_t challenge, int most) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int32_t> ids;
  // An entry entered again keeps its place (the row is updated in place).
  Statement rows(db_.get(), db_->kind() == Database::Kind::kPostgres
                                ? "SELECT item_id FROM challenge_entries WHERE challenge_id = ?1 ORDER BY ctid"
                                : "SELECT item_id FROM challenge_entries WHERE challenge_id = ?1 ORDER BY rowid");
  rows.Int(1, challenge);
  // The size is tested before stepping, so no row beyond the limit is fetched, and a limit of 0
  // gives an empty list.
  while (static_cast<int>(ids.size()) < most && rows.Step() == Statement::kRow)
    ids.push_back(static_cast<int32_t>(rows.ColumnInt(0)));
  return ids;
}

// Registers the handlers and returns; the work happens later, when requests arrive. The handlers
// hold items, opinions and sessions by reference, so these must outlive the server's use of them.
// The local lambdas who and check are captured by copy, because they are gone once this function
// returns.
void ScriptOpinions(service_server::Server& peer, ContentStore& items, OpinionStore& opinions,
                    Sessions& sessions, bool refuseRatings) {
  constexpr uint16_t kLocker = Vexil::LockerComponent::COMPONENT_ID;
  // Gives the user id of the request's connection. The handlers treat 0 as not signed in and must
  // test it before using the id as a player.
  auto who = [&sessions](const Request& r) { return sessions.Of(r.connection).userId; };
  // The item a request names, active, of its locker type and one the player
  // may see (public, or the player's own); 0 when fine.
  auto check = [&items](const std::string& type, int32_t id, int64_t player) -> uint16_t {
    StoredItem item;
    // Refused before the store is asked, and with its own code: an id of 0 or less is invalid, not
    // merely missing.
    if (id <= 0) return kInvalidContentId;
    if (!items.Find(id, &item) || item.lockerType != type) return kContentNotFound;
    // Another player's item that is not public gets the same answer as one that does not exist.
    // This covers friends-only items too, since only PUBLIC passes.
    if (item.ownerId != player && item.permission != L::PUBLIC) return kContentNotFound;
    // Status 0 is the active state. This test comes last, so kNotActive is told only about an item
    // the player may see.
    return item.status == 0 ? 0 : kNotActive;
  };

  peer.Handle(kLocker, Vexil::LockerComponent::CMD_UPDATE_RATING,
              [&opinions, &items, who, check, refuseRatings](const Request& r) {
                L::UpdateRatingRequest request;
                // The switch is tested first, so with ratings refused the body is not even
                // decoded. Stars from 0 to 5 are accepted, and a 0 counts in the average like the
                // others.
                if (refuseRatings || !Decode(r, &request) || request.mRating > 5)
                  return Answer::ErrorReply(kActionNotAllowed, "");
                const int64_t player = who(r);
                if (player == 0) return Answer::ErrorReply(kNotAuthorized, "");
                if (uint16_t refused = check(request.mLockerType.c_str(), request.mContentId, player))
                  return Answer::ErrorReply(refused, "");
                // The limit is the number allowed: with a quota of 20, the twentieth rating finds
                // 19 rows and passes, the next finds 20 and is refused. Changing an existing
                // rating is held to the same test.
                if (opinions.RatedSince(player, DayAgo()) >= items.quotas().ratings_per_day)
                  return Answer::ErrorReply(kActionNotAllowed, "");
                int count = 0;
                const double average = opinions.Rate(request.mContentId, player, request.mRating, &count);
                // A real average lies between 0 and 5, so a negative one can only be Rate's
                // failure value.
                if (average < 0) return Answer::ErrorReply(kActionNotAllowed, "");
                std::printf("zanvil-service: content %d rated %u by user %lld (average %.1f of %d rating(s))\n",
                            request.mContentId, request.mRating, static_cast<long long>(player), average,
                            count);
                std::fflush(stdout);
                return Answer::Reply("");
              });

  peer.Handle(kLocker, Vexil::LockerComponent::CMD_BOOKMARK_CONTENT_REFERENCE,
              [&opinions, who, check](const Request& r) {
                L::ContentReferenceRequest request;
                if (!Decode(r, &request)) return Answer::ErrorReply(kActionNotAllowed, "");
                const int64_t player = who(r);
                if (player == 0) return Answer::ErrorReply(kNotAuthorized, "");
                if (uint16_t refused = check(request.mLockerType.c_str(), request.mContentId, player))
                  return Answer::ErrorReply(refused, "");
                const int added = opinions.AddFavourite(request.mContentId, player);
                // Only a full list (1) gets the code for too many items; a database failure (-1)
                // becomes the general refusal.
                if (added != 0) return Answer::ErrorReply(added == 1 ? kMaxItemsReached : kActionNotAllowed, "");
                std::printf("zanvil-service: content %d is a favourite of user %lld\n", request.mContentId,
                            static_cast<long long>(player));
                std::fflush(stdout);
                return Answer::Reply("");
              });

  // deleteContent of the player's own items deletes them; of others' items
  // it takes them off the player's favourites. A moderator's deletion of
  // another's item that is no favourite of theirs (the moderators' console)
  // deletes it.
  peer.Handle(kLocker, Vexil::LockerComponent::CMD_DELETE_CONTENT, [&opinions, &items, &sessions](const Request& r) {
    L::DeleteContentRequest request;
    if (!Decode(r, &request)) return Answer::ErrorReply(kActionNotAllowed, "");
    // The whole session user is taken here, not just the id from who, because the moderator flag
    // decides what deletion means.
    const SessionUser user = sessions.Of(r.connection);
    const int64_t player = user.userId;
    if (player == 0) return Answer::ErrorReply(kNotAuthorized, "");
    // The ids are handled in order and the first failure ends the request, with earlier ones
    // already done. For 7, 8, 9 with 8 missing, 7 is handled, the reply is kContentNotFound and 9
    // is not looked at.
    for (uint32_t i = 0; i < request.mContentIds.size(); ++i) {
      const int32_t id = request.mContentIds.at(i);
      StoredItem item;
      if (!items.Find(id, &item)) return Answer::ErrorReply(kContentNotFound, "");
      // The player's own item itself goes; another's leaves the favourites.
      if (item.ownerId == player) {
        if (!items.Delete(id)) return Answer::ErrorReply(kActionNotAllowed, "");
        std::printf("zanvil-service: content %d deleted by its owner, user %lld\n", id,
                    static_cast<long long>(player));
        std::fflush(stdout);
        continue;
      }
      if (user.moderator) {
        const std::vector<int32_t> favourites = opinions.Favourites(player);
        // A moderator's own favourite falls through to the removal below, so the item itself
        // survives. Sent twice for such an item, the request first takes it off the favourites and
        // then, finding it there no more, deletes it.
        if (std::find(favourites.begin(), favourites.end(), id) == favourites.end()) {
          if (!items.Delete(id)) return Answer::ErrorReply(kActionNotAllowed, "");
          std::printf("zanvil-service: content %d deleted by moderator %lld\n", id, static_cast<long long>(player));
          std::fflush(stdout);
          continue;
        }
      }
      // For another's item that was no favourite this returns false, so a player who is no
      // moderator gets a refusal and the item stays.
      if (!opinions.RemoveFavourite(id, player)) return Answer::ErrorReply(kActionNotAllowed, "");
      std::printf("zanvil-service: content %d is no longer a favourite of user %lld\n", id,
                  static_cast<long long>(player));
      std::fflush(stdout);
    }
    return Answer::Reply("");
  });

  peer.Handle(kLocker, Vexil::LockerComponent::CMD_INCREMENT_USE_COUNT,
              [&items, who, check](const Request& r) {
                L::ContentReferenceRequest request;
                if (!Decode(r, &request)) return Answer::ErrorReply(kActionNotAllowed, "");
                const int64_t player = who(r);
                if (player == 0) return Answer::ErrorReply(kNotAuthorized, "");
                if (uint16_t refused = check(request.mLockerType.c_str(), request.mContentId, player))
                  return Answer::ErrorReply(refused, "");
                const int32_t uses = items.CountUse(request.mContentId);
                // A negative count is the store's sign of failure; otherwise it is logged as the
                // item's number of uses.
                if (uses < 0) return Answer::ErrorReply(kActionNotAllowed, "");
                std::printf("zanvil-service: content %d used %d time(s)\n", request.mContentId, uses);
                std::fflush(stdout);
                return Answer::Reply("");
              });

  // Each sign-in's post-authentication is answered with the challenge on
  // offer and its entries so far, in the order they were entered.
  peer.Handle(9, 8, [&opinions](const Request&) {
    Vexil::ZanvilChallenges::ZanvilChallengesGetResponse list;
    list.mTitle.set("Zanvil community challenges");
    Vexil::ZanvilChallenges::ZanvilChallenge* challenge = list.mChallenges.pull_back();
    // pull_back may give no element. The list then goes out with its title alone, and the entries
    // are not queried.
    if (challenge != nullptr) {
      challenge->mId = kOfferedChallenge;
      challenge->mTitle.set("The longest drop");
      challenge->mDescription.set("Build the longest fall of the week and share it.");
      // The game keeps six entries of a challenge.
      for (const int32_t entry : opinions.Entries(kOfferedChallenge, 6)) {
        int32_t* slot = challenge->mEntries.pull_back();
        if (slot != nullptr) *slot = entry;
      }
    }
    // The reply to the request itself is empty; the challenge list travels as a separate
    // notification queued to follow it.
    Answer answer = Answer::Reply("");
    answer.then.push_back({Vexil::ZanvilChallengesComponent::COMPONENT_ID,
                           Vexil::ZanvilChallengesComponent::NOTIFY_UPDATED_CHALLENGES,
                           service_server::EncodeBody(list)});
    return answer;
  });

  // The update replaces the item's name, description and permission; the
  // attributes it carries are set besides (a challenge entry, a moderation).
  peer.Handle(kLocker, Vexil::LockerComponent::CMD_UPDATE_CONTENT_INFO,
              [&opinions, &items, &sessions](const Request& r) {
                L::UpdateContentInfoRequest request;
                if (!Decode(r, &request)) return Answer::ErrorReply(kActionNotAllowed, "");
                // Gathers what RefuseUpdate needs to know about the player, so that the rules on
                // who may change what stay in one place.
                UpdateAsker asker;
                const SessionUser user = sessions.Of(r.connection);
                asker.userId = user.userId;
                asker.moderator = user.moderator;
                StoredItem item;
                if (asker.userId == 0) return Answer::ErrorReply(kNotAuthorized, "");
                if (!items.Find(request.mContentId, &item))
                  return Answer::ErrorReply(kContentNotFound, "");
                // Judged before anything is written, against the item as it is stored now. The
                // offered challenge is passed along because the request may carry an entry to it.
                if (const uint16_t refused = RefuseUpdate(item, asker, request, kOfferedChallenge)) {
                  std::printf(
                      "zanvil-service: update of content %d refused (error %u): name \"%s\", permission %d\n",
                      item.id, refused, LogText(request.mName.c_str()).c_str(), request.mPermission);
                  std::fflush(stdout);
                  return Answer::ErrorReply(refused, "");
                }
                if (!items.UpdateInfo(item.id, request.mName.c_str(), request.mDescription.c_str(),
                                      request.mPermission))
                  return Answer::ErrorReply(kActionNotAllowed, "");
                // Indexed by the request's permission with no bounds test here, so only 0, 1 and 2
                // may get past RefuseUpdate. A new permission value needs a name in this table as
                // well.
                static const char* const kNames[] = {"public", "private", "friends only"};
                std::printf("zanvil-service: content %d \"%s\" is %s (permission %d) by user %lld\n", item.id,
                            LogText(request.mName.c_str()).c_str(), kNames[request.mPermission],
                            request.mPermission, static_cast<long long>(asker.userId));
                // Runs after the name, description and permission have been stored. If an
                // attribute fails, the request is answered with an error, but what was written
                // before it is not undone here.
                for (uint32_t i = 0; i < request.mAttributes.size(); ++i) {
                  const std::string name = request.mAttributes.at(i)->mName.c_str();
                  const std::string value = request.mAttributes.at(i)->mValue.c_str();
                  if (!items.SetAttribute(item.id, name, value))
                    return Answer::ErrorReply(kActionNotAllowed, "");
                  if (name == "challenge_id") {
                    if (value == "0") {
                      std::printf("zanvil-service: content %d left its challenge\n", item.id);
                      continue;
                    }
                    // The entry goes under kOfferedChallenge, the id RefuseUpdate was given; the
                    // attribute's text is not turned into a number.
                    if (!opinions.Enter(item.id, asker.userId, kOfferedChallenge))
                      return Answer::ErrorReply(kActionNotAllowed, "");
                    std::printf("zanvil-service: content %d entered in challenge %d by user %lld\n", item.id,
                                kOfferedChallenge, static_cast<long long>(asker.userId));
                  } else {
                    std::printf("zanvil-service: content %d has %s %s, set by moderator %lld\n", item.id,
                                LogText(name).c_str(), LogText(value).c_str(),
                                static_cast<long long>(asker.userId));
                  }
                }
                std::fflush(stdout);
                L::UpdateContentInfoResponse reply;
                return Answer::Reply(service_server::EncodeBody(reply));
              });

  // A petition names the item as the store hands it out (its object
  // reference, or the same under the moderation component) and the item's
  // owner; one that names anything else is refused.
  constexpr uint16_t kPetitions = Vexil::MoxContentControllerComponent::COMPONENT_ID;
  peer.Handle(kPetitions, Vexil::MoxContentControllerComponent::CMD_FILE_PETITION,
              [&opinions, &items, who](const Request& r) {
                Vexil::MoxContentController::FilePetitionRequest request;
                if (!Decode(r, &request)) return Answer::ErrorReply(1, "");
                const int64_t player = who(r);
                // Filled by Find inside the long condition below. The tests run left to right and
                // stop at the first that refuses, so status, owner and permission are read only
                // after Find succeeded. The quota stands last, so its query runs only for a
                // petition that is otherwise acceptable.
                StoredItem item;
                const int32_t id = static_cast<int32_t>(request.mTarget.id);
                // The reason is a name of the petition reasons' table (64 characters at most).
                if (player == 0 || !items.Find(id, &item) || item.status != 0 ||
                    (item.ownerId != player && item.permission != L::PUBLIC) ||
                    std::string(request.mReason.c_str()).size() > kMaxReason ||
                    !WellFormedUtf8(request.mReason.c_str()) ||
                    opinions.FiledSince(player, DayAgo()) >= items.quotas().petitions_per_day)
                  return Answer::ErrorReply(1, "");
                const uint16_t component = request.mTarget.type.component;
                // One matching id is enough and others in the list do no harm; an empty list
                // leaves this false, and the petition is refused.
                bool ownerNamed = false;
                for (uint32_t i = 0; i < request.mOwnerIds.size(); ++i)
                  ownerNamed = ownerNamed || request.mOwnerIds.at(i) == item.ownerId;
                if ((component != Vexil::LockerComponent::COMPONENT_ID && component != kModeratedContent) ||
                    request.mTarget.type.type != kStoredObjectType || !ownerNamed) {
                  std::printf(
                      "zanvil-service: petition against content %d refused: it names object %d/%u and not "
                      "its owner %lld\n",
                      id, component, request.mTarget.type.type, static_cast<long long>(item.ownerId));
                  std::fflush(stdout);
                  return Answer::ErrorReply(1, "");
                }
                // The owner stored with the petition is the one from the item, not an id taken
                // from the request.
                const int64_t petition = opinions.File(id, player, item.ownerId, request.mReason.c_str());
                if (petition == 0) return Answer::ErrorReply(1, "");
                std::printf("zanvil-service: petition %lld against content %d of user %lld by user %lld: %s\n",
                            static_cast<long long>(petition), id, static_cast<long long>(item.ownerId),
                            static_cast<long long>(player), LogText(request.mReason.c_str()).c_str());
                std::fflush(stdout);
                Vexil::MoxContentController::FilePetitionResponse reply;
                // The id goes back as decimal text, so petition 42 is sent as "42".
                reply.mPetitionId.set(std::to_string(petition).c_str());
                return Answer::Reply(service_server::EncodeBody(reply));
              });
}

}  // namespace zanvil_service
