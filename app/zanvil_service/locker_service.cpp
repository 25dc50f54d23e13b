/*
 * Registers the handlers that let signed-in players create, confirm, find, list and rank stored
 * items, and look up a user's name. A request is decoded, its connection is resolved to a session
 * user, the rules are checked, and the answer is built from the store. An item is created with its
 * parts named, its bodies go to the upload addresses in the reply, and a confirmation then settles
 * it; confirming needs status 1, and status 0 is what other players can see. The handlers keep
 * references to the store, the HTTP side and the sessions, so these must outlive the server's use
 * of them.
 */
#include "locker_service.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "account_service.h"
#include "service/core/core_classes.h"
#include "service/locker/locker_component.h"
#include "service/usersessions/user_sessions_component.h"
#include "service/zevu2/zevu2.h"
#include "update_rules.h"

namespace zanvil_service {
namespace {

using service_server::Answer;
using service_server::Request;
namespace L = Vexil::Locker;

// Error numbers of the Locker (the reply header's field).
constexpr uint16_t kInvalidLockerType = 6;
// Answers a request without a session as well as a signed-in user who lacks the right.
constexpr uint16_t kNotAuthorized = 9;
constexpr uint16_t kMaxItemsReached = 10;
constexpr uint16_t kMaxSize = 11;
// Also the answer for an item the viewer may not see, so that a reply does not reveal that it
// exists.
constexpr uint16_t kContentNotFound = 18;
constexpr uint16_t kActionNotAllowed = 24;
constexpr uint16_t kTooManyParts = 32;
constexpr uint16_t kAlreadyConfirmed = 33;
constexpr uint16_t kBadPartName = 34;
// UserSessions' user-not-found (the low half of its error).
constexpr uint16_t kUserNotFound = Vexil::USER_ERR_USER_NOT_FOUND >> 16;

// Each handler calls this before it reads a field, and answers with an error when the body does
// not decode.
template <class T>
bool Decode(const Request& request, T* object) {
  Vexil::Zevu2Decoder decoder(false);
  return decoder.decode(*object, reinterpret_cast<const uint8_t*>(request.body.data()),
                        static_cast<uint32_t>(request.body.size()));
}

// The comparison is exact, case included. The user lookup at the end walks its own list of the
// same two names, so a new type belongs in both.
bool KnownType(const std::string& type) { return type == "Snapshot" || type == "QvPick"; }

// Whether the signed-in user may see the item at all: the owner sees every
// item of theirs, others only active public ones.
bool Visible(const StoredItem& item, const SessionUser& viewer) {
  // A friends-only item counts as not public here, so it is seen by its owner alone, like a
  // private one.
  return item.ownerId == viewer.userId || (item.status == 0 && item.permission == L::PUBLIC);
}

// The owner's addresses carry the item's keys: the upload key in the
// addresses to put to, the download key (which the endpoint asks of every
// download of an item that is not public) in those to get from.
void Fill(const StoredItem& item, const ContentHttp& http, const SessionUser& viewer, L::ContentInfo* out) {
  // Decides everything owner-specific below: for anyone else both keys stay empty, and the
  // addresses are built without them.
  const bool owner = item.ownerId == viewer.userId;
  const std::string key = owner ? item.accessKey : std::string();
  const std::string upload_key = owner ? item.uploadKey : std::string();
  out->mContentId = item.id;
  out->mLockerType.set(item.lockerType.c_str());
  out->mName.set(item.name.c_str());
  out->mDescription.set(item.description.c_str());
  out->mOwnerId = item.ownerId;
  out->mOwnerName.set(item.ownerName.c_str());
  out->mPermission = item.permission;
  out->mUseCount = item.useCount;
  // Any status but 0 is shown as pending, while upload addresses below ask for exactly 1. An item
  // with another status thus reads as pending but offers nowhere to upload.
  out->mStatus = item.status == 0 ? L::ACTIVE : L::PENDING;
  out->mCreationDate = item.created;
  out->mObjectId.id = item.id;
  out->mObjectId.type.component = 20;
  out->mObjectId.type.type = 1;
  for (const auto& attribute : item.attributes) {
    // A null here means the list takes no more; the copying stops and the reply goes out with the
    // attributes it has.
    L::Attribute* a = out->mAttributes.pull_back();
    if (!a) break;
    a->mName.set(attribute.first.c_str());
    a->mValue.set(attribute.second.c_str());
  }
  const bool pending = item.status == 1 && owner;
  for (const std::string& part : item.parts) {
    // Both addresses name the same item and part and differ in the key alone, which is why a
    // download address must not be handed out as an upload address.
    const std::string url = http.Url(item.id, part, key);
    const std::string upload = http.Url(item.id, part, upload_key);
    // "data" is the item's main body and goes in the content's own fields; every other part gets
    // an entry in the map of sub-contents.
    if (part == "data") {
      out->mDownloadUrl.set(url.c_str());
      if (pending) out->mUploadUrl.set(upload.c_str());
      continue;
    }
    // append hands back the new entry's key through this pointer. The name hides the access key
    // from here to the end of the loop body, so the addresses have to be built above.
    Vexil::TdfString* key = nullptr;
    L::SubContentInfo* sub = out->mSubContentInfos.append(&key);
    if (!sub) break;
    key->set(part.c_str());
    sub->mName.set(part.c_str());
    sub->mStatus = out->mStatus;
    sub->mDownloadUrl.set(url.c_str());
    // The owner of an active pick may put its video again.
    const bool pickVideo = owner && item.status == 0 && item.lockerType == "QvPick" && part == "video";
    if (pending || pickVideo) sub->mUploadUrl.set(upload.c_str());
  }
}

// A top-N condition over an item's attributes (and the row attributes the
// service adds): texts compare for "==" and "!=", numbers for the others; an
// item without the attribute passes only "!=".
bool Passes(const std::vector<std::pair<std::string, std::string>>& attributes,
            const L::LeaderboardFilter& f) {
  const std::string op = f.mOperator.c_str();
  const char* value = nullptr;
  // The loop runs on after a match, so the last attribute of that name wins. RowAttributes puts
  // the service's values after the item's own, so a player's attribute called "useCount" cannot
  // stand in for the real count.
  for (const auto& a : attributes)
    if (a.first == f.mName.c_str()) value = a.second.c_str();
  if (value == nullptr) return op == "!=";
  if (op == "==") return std::strcmp(value, f.mValue.c_str()) == 0;
  if (op == "!=") return std::strcmp(value, f.mValue.c_str()) != 0;
  // Compared as numbers, "9" is below "10", which as text it would not be. Text without leading
  // digits counts as 0.
  const long long have = std::strtoll(value, nullptr, 10), want = std::strtoll(f.mValue.c_str(), nullptr, 10);
  if (op == "<") return have < want;
  if (op == "<=") return have <= want;
  if (op == ">") return have > want;
  if (op == ">=") return have >= want;
  // An operator not known here fails the item, so the filter empties the board and is not ignored.
  return false;
}

// The list serves twice in the top-N handler: the filters run over it, and it is sent as the row's
// attributes. What is added here can therefore also be filtered on.
std::vector<std::pair<std::string, std::string>> RowAttributes(const StoredItem& item,
                                                               const ContentHttp& http) {
  auto attributes = item.attributes;
  attributes.emplace_back("name", item.name);
  attributes.emplace_back("description", item.description);
  attributes.emplace_back("created_date", std::to_string(item.created));
  // The same for every item, so a filter such as avg_rating >= 1 drops them all.
  attributes.emplace_back("avg_rating", "0");
  attributes.emplace_back("useCount", std::to_string(item.useCount));
  attributes.emplace_back("permission", std::to_string(item.permission));
  for (const std::string& part : item.parts)
    // Rows rank public items only, whose bodies need no key.
    if (part == "thumbnail") attributes.emplace_back("thumbnail", http.Url(item.id, part, std::string()));
  return attributes;
}

// Sent as the count of a player's own list, whatever its length: three items still report 20.
constexpr int32_t kPublishPlaces = 20;

// A list request's attributes as conditions: the item's attribute of that
// name holds the same text; "name" matches a part of the item's name, in
// any case.
bool Matches(const StoredItem& item, const L::ListContentRequest& request) {
  auto lower = [](std::string text) {
    // tolower needs a value in the range of unsigned char; a UTF-8 byte in a plain char may be
    // negative.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // All conditions must hold, so the first miss rejects the item; a request without attributes
  // matches everything.
  for (uint32_t i = 0; i < request.mAttributes.size(); ++i) {
    const L::Attribute& want = *request.mAttributes.at(i);
    const std::string name = want.mName.c_str(), value = want.mValue.c_str();
    if (name == "name") {
      // An empty search text is found in any name, so it filters nothing out.
      if (lower(item.name).find(lower(value)) == std::string::npos) return false;
      continue;
    }
    bool found = false;
    for (const auto& a : item.attributes) found = found || (a.first == name && a.second == value);
    if (!found) return false;
  }
  return true;
}

}  // namespace

// Called to set up the server: it registers the handlers and returns. bookmarks may be empty, in
// which case bookmark lists have no items; a list_delay_ms of 0 or less means no delay.
void ScriptLocker(service_server::Server& peer, ContentStore& store, ContentHttp& http, Sessions& sessions,
                  BookmarksOf bookmarks, int list_delay_ms) {
  constexpr uint16_t kLocker = Vexil::LockerComponent::COMPONENT_ID;
  // Asked anew for each request, so a sign-in or sign-out on the connection counts at once. A
  // userId of 0 means nobody is signed in.
  auto who = [&sessions](const Request& r) { return sessions.Of(r.connection); };
  // Holds up the thread that runs the handler; listing and ranking use it.
  auto lag = [list_delay_ms] {
    if (list_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(list_delay_ms));
  };

  // Fills a StoredItem field by field and returns at the first broken rule. The item reaches the
  // store only after the last check, so a refused request leaves no partial item behind.
  peer.Handle(kLocker, Vexil::LockerComponent::CMD_CREATE_CONTENT, [&store, &http, who](const Request& r) {
    L::CreateContentInfoRequest request;
    if (!Decode(r, &request)) return Answer::ErrorReply(kActionNotAllowed, "");
    const SessionUser user = who(r);
    if (user.userId == 0) return Answer::ErrorReply(kNotAuthorized, "");
    // Uploads never confirmed make room first; then the day's quota.
    const int expired = store.ExpirePending();
    if (expired > 0) std::printf("zanvil-service: %d unconfirmed upload(s) expired\n", expired);
    // The window is the last 86400 seconds and not a calendar day: at 15:00 it reaches back to
    // 15:00 yesterday. With a quota of 5, a user who made five items in that time is refused the
    // sixth.
    if (store.CreatedSince(user.userId, static_cast<int64_t>(std::time(nullptr)) - 86400) >=
        store.quotas().items_per_day)
      return Answer::ErrorReply(kMaxItemsReached, "");
    StoredItem item;
    item.ownerId = user.userId;
    item.ownerName = user.persona;
    // Two separate keys, so that an address for downloading does not also allow an upload.
    item.accessKey = NewKey();
    item.uploadKey = NewKey();
    item.lockerType = request.mLockerType.c_str();
    if (!KnownType(item.lockerType)) return Answer::ErrorReply(kInvalidLockerType, "");
    // Official picks, and an item's moderation, are the moderators' alone.
    if (item.lockerType == "QvPick" && !user.moderator) return Answer::ErrorReply(kNotAuthorized, "");
    item.name = request.mName.c_str();
    item.description = request.mDescription.c_str();
    // The limits are in bytes: 17 letters that take two bytes each make 34 and are refused as a
    // name.
    if (item.name.size() > 32 || item.description.size() > 100) return Answer::ErrorReply(kMaxSize, "");
    if (!WellFormedUtf8(item.name) || !WellFormedUtf8(item.description))
      return Answer::ErrorReply(kActionNotAllowed, "");
    item.permission = request.mPermission;
    // The value comes from the client as sent, so anything but the three known permissions is
    // refused before it can be stored.
    if (item.permission != L::PUBLIC && item.permission != L::PRIVATE && item.permission != L::FRIENDS_ONLY)
      return Answer::ErrorReply(kActionNotAllowed, "");
    if (request.mAttributes.size() > kMaxAttributes) return Answer::ErrorReply(kMaxSize, "");
    for (uint32_t i = 0; i < request.mAttributes.size(); ++i) {
      const L::Attribute* a = request.mAttributes.at(i);
      if (std::string(a->mName.c_str()).size() > 32 || std::string(a->mValue.c_str()).size() > 256)
        return Answer::ErrorReply(kMaxSize, "");
      // A player's item may say it is not moderated and not featured, nothing more.
      const std::string key = a->mName.c_str(), value = a->mValue.c_str();
      if (!WellFormedUtf8(key) || !WellFormedUtf8(value)) return Answer::ErrorReply(kActionNotAllowed, "");
      // A player sending featured_content "1" is refused, "0" passes, and so does leaving the
      // attribute out. Each entry is checked, so a repeated name cannot slip a second value
      // through.
      if (!user.moderator && ((key == "moderation_state" && value != "NotModerated") ||
                              (key == "featured_content" && value != "0")))
        return Answer::ErrorReply(kNotAuthorized, "");
      item.attributes.emplace_back(a->mName.c_str(), a->mValue.c_str());
    }
    // Up to three named parts, which with "data" makes four bodies at most.
    if (request.mSubContentNames.size() > 3) return Answer::ErrorReply(kTooManyParts, "");
    item.parts.push_back("data");
    for (uint32_t i = 0; i < request.mSubContentNames.size(); ++i) {
      std::string name = request.mSubContentNames.at(i).c_str();
      // The name becomes part of the item's addresses, so it is held to letters, digits, "_" and
      // "-". "data" is refused because the main body already has that name.
      if (name.empty() || name == "data" || name.size() > 64 ||
          name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") !=
              std::string::npos)
        return Answer::ErrorReply(kBadPartName, "");
      // Parts are told apart by name alone, so a second "video" would share the first one's
      // address.
      for (const std::string& taken : item.parts)
        if (taken == name) return Answer::ErrorReply(kBadPartName, "");
      item.parts.push_back(name);
    }
    int32_t id = store.Create(item);
    StoredItem stored;
    // Reads the item back, so that the reply shows what the store holds, its id included, and not
    // the draft built above.
    if (id == 0 || !store.Find(id, &stored)) return Answer::ErrorReply(kActionNotAllowed, "");
    std::printf("zanvil-service: content %d created for user %lld (\"%s\", %zu part(s) to come)\n", id,
                static_cast<long long>(stored.ownerId), LogText(stored.name).c_str(), stored.parts.size());
    // Output to a file or pipe is buffered in blocks; the flush makes the line appear now.
    std::fflush(stdout);
    L::CreateContentInfoResponse reply;
    Fill(stored, http, user, &reply.mContentInfo);
    return Answer::Reply(service_server::EncodeBody(reply));
  });

  // Ends an upload one way or the other: the owner reports success or failure, and the reply shows
  // the item as it stands afterwards.
  peer.Handle(kLocker, Vexil::LockerComponent::CMD_CONFIRM_UPLOAD, [&store, &http, who](const Request& r) {
    L::ConfirmationRequest request;
    if (!Decode(r, &request)) return Answer::ErrorReply(kActionNotAllowed, "");
    const SessionUser user = who(r);
    if (user.userId == 0) return Answer::ErrorReply(kNotAuthorized, "");
    StoredItem item;
    // A hidden item and a missing one get the same answer. Another player's public, active item
    // passes here and is refused on the next line as not theirs.
    if (!store.Find(request.mContentInfo.mContentId, &item) || !Visible(item, user))
      return Answer::ErrorReply(kContentNotFound, "");
    if (item.ownerId != user.userId) return Answer::ErrorReply(kNotAuthorized, "");
    if (item.status != 1) return Answer::ErrorReply(kAlreadyConfirmed, "");
    // Every upload status other than SUCCESS is taken as a failure.
    const bool succeeded = request.mUploadStatus == L::SUCCESS;
    // A success is believed only when every part's body arrived.
    if (succeeded) {
      for (const std::string& part : item.parts)
        if (item.bodySizes.count(part) == 0) return Answer::ErrorReply(kActionNotAllowed, "");
    }
    // The status read above may be out of date if two confirmations arrive together, so the
    // store's own answer decides.
    if (!store.Confirm(item.id, succeeded)) return Answer::ErrorReply(kAlreadyConfirmed, "");
    // The copy in hand still has status 1, and Fill would offer its upload addresses again; the
    // fresh read gives the settled state.
    store.Find(item.id, &item);
    std::printf("zanvil-service: content %d %s\n", item.id,
                succeeded ? "confirmed" : "failed by its uploader");
    std::fflush(stdout);
    L::ConfirmationResponse reply;
    Fill(item, http, user, &reply.mContentInfo);
    return Answer::Reply(service_server::EncodeBody(reply));
  });

  peer.Handle(kLocker, Vexil::LockerComponent::CMD_GET_CONTENT_INFO, [&store, &http, who](const Request& r) {
    L::GetContentInfoRequest request;
    if (!Decode(r, &request)) return Answer::ErrorReply(kActionNotAllowed, "");
    const SessionUser user = who(r);
    if (user.userId == 0) return Answer::ErrorReply(kNotAuthorized, "");
    StoredItem item;
    // A missing item, one of another type and one the viewer may not see all get the same answer.
    if (!store.Find(request.mContentId, &item) || item.lockerType != request.mLockerType.c_str() ||
        !Visible(item, user))
      return Answer::ErrorReply(kContentNotFound, "");
    L::GetContentInfoResponse reply;
    Fill(item, http, user, &reply.mContentInfo);
    return Answer::Reply(service_server::EncodeBody(reply));
  });

  peer.Handle(
      kLocker, Vexil::LockerComponent::CMD_LIST_CONTENT,
      [&store, &http, who, bookmarks, lag](const Request& r) {
        // Waits before anything is checked, so refusals are delayed as well.
        lag();
        L::ListContentRequest request;
        if (!Decode(r, &request)) return Answer::ErrorReply(kActionNotAllowed, "");
        if (!KnownType(request.mLockerType.c_str())) return Answer::ErrorReply(kInvalidLockerType, "");
        const SessionUser user = who(r);
        if (user.userId == 0) return Answer::ErrorReply(kNotAuthorized, "");
        int64_t owner = request.mOwnerId;
        // Without an owner id the owner filter means the caller; an id that was sent is kept as it
        // is.
        if (owner == 0 && request.mReferenceFilter == L::OWNERFLAG) owner = user.userId;
        L::ListContentResponse reply;
        std::vector<StoredItem> items;
        if (request.mReferenceFilter == L::BOOKMARKFLAG) {
          for (int32_t id : bookmarks ? bookmarks(user.userId) : std::vector<int32_t>()) {
            StoredItem item;
            // A bookmark can outlive its item, so ids that are gone, not active or of another type
            // are passed over. This holds for the caller's own items too; the visibility check
            // below then drops those of others that are no longer public.
            if (store.Find(id, &item) && item.status == 0 && item.lockerType == request.mLockerType.c_str())
              items.push_back(std::move(item));
          }
        } else {
          items = store.List(request.mLockerType.c_str(), owner);
        }
        for (const StoredItem& item : items) {
          if (!Visible(item, user) || !Matches(item, request)) continue;
          L::ContentInfo* info = reply.mContentInfo.pull_back();
          if (!info) break;
          Fill(item, http, user, info);
        }
        // The player's own list counts the places of the player's published
        // gallery; other lists count their items.
        const bool own = request.mReferenceFilter == L::OWNERFLAG && owner != 0 && owner == user.userId;
        reply.mCount = own ? kPublishPlaces : static_cast<int32_t>(reply.mContentInfo.size());
        return Answer::Reply(service_server::EncodeBody(reply));
      });

  // Every leaderboard ranks the public items newest first (a challenge's
  // board only that challenge's entries); the rows carry the item's
  // attributes and its name, dates, counts and thumbnail address.
  peer.Handle(kLocker, Vexil::LockerComponent::CMD_GET_TOP_N, [&store, &http, who, lag](const Request& r) {
    lag();
    L::GetContentTopNRequest request;
    if (!Decode(r, &request)) return Answer::ErrorReply(kActionNotAllowed, "");
    if (who(r).userId == 0) return Answer::ErrorReply(kNotAuthorized, "");
    if (!KnownType(request.mLockerType.c_str())) return Answer::ErrorReply(kInvalidLockerType, "");
    L::GetContentTopNResponse reply;
    int32_t rank = 0;
    const int32_t first = request.mFirstRank < 1 ? 1 : request.mFirstRank;
    // Keeps the page between 0 and 100 rows, whatever the client asks for.
    const int32_t count = request.mRowCount < 0 ? 0 : (request.mRowCount > 100 ? 100 : request.mRowCount);
    // A challenge's board ("challenge_<id>") ranks that challenge's entries only.
    const std::string board = request.mLeaderboardName.c_str();
    // Skips the ten characters of "challenge_": "challenge_42" gives "42". Any other board name
    // leaves this empty, which means no restriction.
    const std::string entriesOf = board.rfind("challenge_", 0) == 0 ? board.substr(10) : std::string();
    for (const StoredItem& item : store.List(request.mLockerType.c_str(), 0)) {
      // The rule is stricter than Visible: a player's own private items stay off the board even
      // for that player.
      if (item.permission != L::PUBLIC) continue;
      const auto attributes = RowAttributes(item, http);
      bool passes = true;
      if (!entriesOf.empty()) {
        // Starts from a refusal that one matching challenge_id lifts, so an item without that
        // attribute is no entry.
        passes = false;
        for (const auto& a : attributes)
          passes = passes || (a.first == "challenge_id" && a.second == entriesOf);
      }
      // All filters must pass, and the loop ends at the first that does not.
      for (uint32_t i = 0; i < request.mFilters.size() && passes; ++i)
        passes = Passes(attributes, *request.mFilters.at(i));
      if (!passes) continue;
      ++rank;
      // Ranks are counted over every item that passed, and only the asked window is sent: from
      // rank 11 with 10 rows, ranks 11 to 20 go out.
      if (rank < first || rank >= first + count) continue;
      L::LeaderboardValuesRow* row = reply.mTopNList.pull_back();
      if (!row) break;
      row->mContentId = item.id;
      row->mOwnerId = item.ownerId;
      row->mOwnerName.set(item.ownerName.c_str());
      row->mRowNumber = rank;
      for (const auto& attribute : attributes) {
        L::Attribute* a = row->mAttrs.pull_back();
        if (!a) break;
        a->mName.set(attribute.first.c_str());
        a->mValue.set(attribute.second.c_str());
      }
    }
    // The total covers rows outside the window too: with 35 items passing, a page of 10 still
    // reports 35, so the client can page on.
    reply.mTotal = rank;
    std::printf("zanvil-service: leaderboard \"%s\" of %s: %u row(s) from rank %d of %d\n",
                LogText(request.mLeaderboardName.c_str()).c_str(),
                LogText(request.mLockerType.c_str()).c_str(), reply.mTopNList.size(), first, rank);
    std::fflush(stdout);
    return Answer::Reply(service_server::EncodeBody(reply));
  });

  // UserSessions' lookupUser: the persona of the signed-in user or of an
  // owner of stored items; anyone else is not found.
  peer.Handle(Vexil::UserSessionsComponent::COMPONENT_ID, Vexil::UserSessionsComponent::CMD_LOOKUP_USER,
              [&store, who](const Request& r) {
                Vexil::UserIdentification request;
                if (!Decode(r, &request)) return Answer::ErrorReply(kUserNotFound, "");
                const SessionUser user = who(r);
                if (user.userId == 0) return Answer::ErrorReply(kUserNotFound, "");
                std::string name;
                // The caller's own name comes from the session, so it is found even when they have
                // stored nothing.
                if (request.mUserId == user.userId) name = user.persona;
                // Goes on to the second type only while no name is found. An id of 0 ends the
                // search at once, and the lookup answers not found.
                for (const char* type : {"Snapshot", "QvPick"}) {
                  if (!name.empty() || request.mUserId == 0) break;
                  // The last listed item with an owner name decides. Items of any permission are
                  // searched, but nothing except the name leaves in the reply.
                  for (const StoredItem& item : store.List(type, request.mUserId))
                    if (item.ownerId == request.mUserId && !item.ownerName.empty()) name = item.ownerName;
                }
                if (name.empty()) return Answer::ErrorReply(kUserNotFound, "");
                Vexil::UserData reply;
                reply.mUser.mUserId = request.mUserId;
                reply.mUser.mName.set(name.c_str());
                return Answer::Reply(service_server::EncodeBody(reply));
              });
}

}  // namespace zanvil_service
