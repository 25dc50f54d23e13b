/*
 * Plays the content service for ZanvilLocker without a server: replies are built by hand and
 * passed straight to a record's OnReply or, for item operations, to the ...ForTest entry points.
 * Where the requests themselves matter, SetRequestsForTest turns them into text lines in a vector,
 * and starts that would be refused without a service succeed. A typical test starts a query or
 * operation, fetches its record with GetQuery, feeds the reply and then checks rows, slot states
 * and callback counts. GetQuery returns the base type, so each cast has to fit the group: 1 and 2
 * are leaderboard records, 3 and 4 list records. Callbacks write into structs on the test's stack
 * through the delegate's context pointer.
 */
#include "online/locker/zanvil_locker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/content/content_services.h"
#include "service/locker/locker_component.h"

namespace {

using Vexil::Locker::ContentInfo;
using Vexil::Locker::LeaderboardValuesRow;

// Counts completions beside the last status, so that a query which never answered, or answered
// twice, can be told from one that answered once.
struct Done {
  int calls = 0;
  // -1 is a status no test expects, so a check against 0 or 2 fails when the completion never ran.
  int32_t status = -1;
};

// The lambda captures nothing and reaches its counter through the context pointer, so `done` must
// outlive any record that may still call the completion.
QueryCompletion Into(Done* done) {
  QueryCompletion c;
  c.context = done;
  c.fn = [](void* d, int32_t status, int32_t, int32_t) {
    ++static_cast<Done*>(d)->calls;
    static_cast<Done*>(d)->status = status;
  };
  return c;
}

// Without a service every request start is refused, but the slot is taken
// all the same and stays so until released.
TEST(ZanvilLockerTest, QuerySlotsAreTakenInTheirGroupsAndRefusedWhenFull) {
  ZanvilLocker locker;
  LockerQuery q;
  QueryHandle own[5];
  // Five starts for the four records of group 3. The group tells whether a slot was taken, not the
  // status: the fifth gets group 0, while the first four hold slots although their requests could
  // not be sent.
  for (int i = 0; i < 5; ++i) own[i] = locker.StartQuery(1, q, QueryCompletion());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(3, own[i].group);
    EXPECT_EQ(i, own[i].index);
  }
  EXPECT_EQ(0, own[4].group);
  EXPECT_EQ(2, own[4].status);
  // Frees a slot in the middle; kind 3 shares group 3 with kind 1, so it must land on index 2, the
  // one free place.
  locker.ReleaseQuery(&own[2]);
  const QueryHandle again = locker.StartQuery(3, q, QueryCompletion());
  EXPECT_EQ(3, again.group);
  EXPECT_EQ(2, again.index);

  const QueryHandle board = locker.StartQuery(6, q, QueryCompletion());
  EXPECT_EQ(1, board.group);
  // Kinds 6 and 7 share the single record of group 1, so a different board is still turned away
  // while the first handle is held.
  const QueryHandle second = locker.StartQuery(7, q, QueryCompletion());
  EXPECT_EQ(0, second.group);
  EXPECT_EQ(2, second.status);
  // Kind 4 uses group 2 and is not held up by the taken record of group 1.
  EXPECT_EQ(2, locker.StartQuery(4, q, QueryCompletion()).group);

  // A new locker with all slots free, so that group 0 below can only come from the kind itself and
  // not from a full group.
  ZanvilLocker fresh;
  for (int kind : {0, 2, 9, 11}) {
    SCOPED_TRACE(kind);
    const QueryHandle h = fresh.StartQuery(kind, q, QueryCompletion());  // kind 9 without a challenge
    EXPECT_EQ(0, h.group);
    EXPECT_EQ(2, h.status);
  }
  // A refused kind must not leave a record reserved behind it.
  EXPECT_EQ(0, fresh.GetQuery(1, 0)->state);
  // Each index is just outside its group: group 3 ends at 3, group 1 holds index 0 alone, and the
  // composite group 6 has two records. Group 7 names nothing.
  EXPECT_EQ(nullptr, fresh.GetQuery(3, 4));
  EXPECT_EQ(nullptr, fresh.GetQuery(1, -1));
  EXPECT_EQ(nullptr, fresh.GetQuery(6, 2));
  EXPECT_EQ(nullptr, fresh.GetQuery(7, 0));
}

void AddItem(Vexil::Locker::ListContentResponse* reply, int32_t id, int32_t date) {
  ContentInfo* info = reply->mContentInfo.pull_back();
  info->mContentId = id;
  info->mCreationDate = date;
  info->mLockerType.set("Snapshot");
}

TEST(ZanvilLockerTest, ListPagesAreCutByTheGameNewestFirst) {
  ZanvilLocker locker;
  // Taken without StartQuery, so the sort order keeps its default 0, newest first, and the loop
  // sets the page bounds itself.
  ListRecord& record = *static_cast<ListRecord*>(locker.GetQuery(3, 0));
  Done done;
  Vexil::Locker::ListContentResponse reply;
  // 7 and 13 have no common factor, so the 13 items get each date from 1000 to 1012 exactly once:
  // 1000, 1007, 1001, 1008 and so on.
  for (int32_t i = 0; i < 13; ++i) AddItem(&reply, 100 + i, 1000 + (i * 7) % 13);  // dates out of order
  reply.mCount = 13;
  struct Case {
    int32_t first, count, rows, firstDate;
  } cases[] = {{10, 6, 3, 1002}, {0, 6, 6, 1012}, {13, 6, 0, 0}, {-1, 6, 0, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.first);
    record.firstRow = k.first;
    record.rowCount = k.count;
    record.completion = Into(&done);
    record.OnReply(&reply, 0, 1);
    EXPECT_EQ(0, done.status);
    EXPECT_EQ(3, record.state);
    ASSERT_EQ(k.rows, record.GetRowCount());
    // Both totals describe the whole reply, the rows it carried and its count word, and stay 13
    // even when the page is empty.
    EXPECT_EQ(13, record.GetTotal());
    EXPECT_EQ(13, record.GetTotal2());
    if (k.rows > 0) {
      EXPECT_EQ(k.firstDate, record.GetRow(0)->GetCreationDate());
    }
    // One past the page's last row gives null; for the empty pages that is already index 0.
    EXPECT_EQ(nullptr, record.GetRow(k.rows));
  }
  record.completion = Into(&done);
  // An error arrives with a null reply, so the record has to look at the error before it touches
  // the reply.
  record.OnReply(nullptr, Vexil::Locker::LOCKER_ERR_NOT_AUTHORIZED, 1);
  EXPECT_EQ(2, done.status);
  EXPECT_EQ(0, record.GetRowCount());
  // `done` is not reset between replies: four pages and one error make five completions.
  EXPECT_EQ(5, done.calls);
}

// A leaderboard row carries its picture address as an attribute named "thumbnail", not in a field
// of its own.
LeaderboardValuesRow* AddRow(Vexil::Locker::GetContentTopNResponse* reply, int32_t id,
                             const char* thumbnail) {
  LeaderboardValuesRow* row = reply->mTopNList.pull_back();
  row->mContentId = id;
  Vexil::Locker::Attribute* a = row->mAttrs.pull_back();
  a->mName.set("thumbnail");
  a->mValue.set(thumbnail);
  return row;
}

TEST(ZanvilLockerTest, OnlyTheFirstSixRowsFetchPicturesAndKindTenNone) {
  for (int kind : {6, 10}) {
    SCOPED_TRACE(kind);
    ZanvilLocker locker;
    locker.SetPersonaForTest("kim");
    LockerQuery q;
    // The start is refused for want of a service, but the handle still names the reserved record,
    // which is all the test needs to feed it a reply.
    const QueryHandle h = locker.StartQuery(kind, q, QueryCompletion());
    auto& record = *static_cast<TopNRecord*>(locker.GetQuery(h.group, h.index));
    Vexil::Locker::GetContentTopNResponse reply;
    // Eight rows with a picture, more than the six that may be fetched, so it is the limit and not
    // the supply that decides the count below. The test does not wait for a download; an entry
    // counts as used once it is requested.
    for (int32_t i = 0; i < 8; ++i)
      AddRow(&reply, i + 1, ("http://127.0.0.1:9/content/" + std::to_string(i)).c_str());
    AddRow(&reply, 40, "");  // a row without a picture
    reply.mTotal = 9;
    record.OnReply(&reply, 0, 1);
    EXPECT_EQ(9, record.GetRowCount());
    EXPECT_EQ(kind == 6 ? 6 : 0, locker.usedThumbnails());
    if (kind == 6) {
      // Named by the id text, once the file is in.
      EXPECT_EQ(nullptr, locker.GetCachedFile(locker.thumbnail(0).idText).first);
      locker.ReleaseQuery(const_cast<QueryHandle*>(&h));
      // Letting go of the query also gives back the six table entries its rows took.
      EXPECT_EQ(0, locker.usedThumbnails());
    }
  }
}

TEST(ZanvilLockerTest, PersonaIsPercentEncodedAndLongAddressesRefused) {
  std::string out;
  // An unencoded "&" or "=" in a persona would read as a further parameter of the address.
  // Encoding goes byte by byte, so the two-byte UTF-8 letter becomes %C3%A9, while "~" stays as it
  // is.
  ASSERT_TRUE(ZanvilLocker::PersonaAddress("http://h/c/1/data", "a b&c=d/\xC3\xA9~", 256, &out));
  EXPECT_EQ("http://h/c/1/data&pers=a%20b%26c%3Dd%2F%C3%A9~", out);
  // 240 characters and the 6 of "&pers=" make 246. The 17-character persona brings that to 263,
  // over the room of 256; "kim" ends at 249 and fits.
  const std::string address(240, 'x');
  EXPECT_FALSE(ZanvilLocker::PersonaAddress(address.c_str(), "kimberly-and-more", 256, &out));
  EXPECT_TRUE(ZanvilLocker::PersonaAddress(address.c_str(), "kim", 256, &out));
}

TEST(ZanvilLockerTest, CachedFilesAreFoundOnlyByAReadyEntrysNumber) {
  ZanvilLocker locker;
  // Empty text, trailing letters, a number beyond 32 bits and null are no valid id texts. "-5" is
  // well formed, since hashes are written as "%d", but no entry of this new table is ready under
  // it.
  for (const char* id : std::vector<const char*>{"", "12x", "99999999999", "-5", nullptr}) {
    EXPECT_EQ(nullptr, locker.GetCachedFile(id).first);
    EXPECT_EQ(0u, locker.GetCachedFile(id).second);
  }
}

// Both shapes of a row answer alike.
TEST(ZanvilLockerTest, ViewsAnswerTheSameForItemsAndLeaderboardRows) {
  ContentItemRow item;
  item.contentId = 5;
  item.lockerType = "Snapshot";
  item.name = "Theme_Park";
  item.ownerId = 1001;
  item.ownerName = "kim";
  item.creationDate = 86400;
  item.useCount = 3;
  item.averageRating = 4;
  item.thumbnailUrl = "http://t";
  // Only the id and the owner are fields here; what the item above keeps in fields of its own
  // reaches a leaderboard row as attributes.
  LeaderboardRow row;
  row.contentId = 5;
  row.ownerId = 1001;
  row.ownerName = "kim";
  std::vector<MetadataAttribute> common = {{"level_id", "-17", ""},
                                           {"score", "805306373", ""},  // extra 3, score 5
                                           {"moderation_state", "QVPick", ""},
                                           {"featured_content", "1", ""},
                                           {"content_type", "Puzzle", ""},
                                           {"original_author_name", "0x10", ""}};
  item.attributes = common;
  row.attributes = common;
  // The leaderboard's names for the item's own fields, such as "created_date" and "avg_rating";
  // the view has to map them onto the same getters.
  for (const MetadataAttribute& a : std::vector<MetadataAttribute>{{"name", "Theme_Park", ""},
                                                                   {"created_date", "86400", ""},
                                                                   {"useCount", "3", ""},
                                                                   {"avg_rating", "4", ""},
                                                                   {"thumbnail", "http://t", ""}})
    row.attributes.push_back(a);
  ContentInfoView a;
  a.Point(&item);
  // The row does not say which locker it belongs to, so the view is told; the item view takes it
  // from the text "Snapshot". Both must give the handle {1, 5}.
  LeaderboardRowView b(kLockerTypeSnapshot);
  b.Point(&row);
  for (const LockerContentView* v :
       {static_cast<const LockerContentView*>(&a), static_cast<const LockerContentView*>(&b)}) {
    EXPECT_STREQ("Theme_Park", v->GetName());
    EXPECT_EQ(1001, v->GetOwnerId());
    EXPECT_EQ(86400, v->GetCreationDate());
    EXPECT_EQ(3, v->GetUseCount());
    EXPECT_EQ(4, v->GetAverageRating());
    EXPECT_STREQ("http://t", v->GetThumbnailUrl());
    EXPECT_EQ(-17, v->GetLevelId());
    // 805306373 is 0x30000005: the top 4 bits hold the extra 3, the lower 28 bits the score 5.
    EXPECT_EQ(5, v->GetScore());
    EXPECT_EQ(3, v->GetScoreExtra());
    EXPECT_TRUE(v->IsPick());
    EXPECT_TRUE(v->IsFeaturedPick());
    EXPECT_EQ(2, v->GetContentType());
    EXPECT_EQ((ContentHandle{1, 5}), v->GetHandle());
    // Room for three characters and the terminator, so the four of "0x10" are cut to "0x1". The
    // name looks like a number but must be handed out as text.
    char author[4];
    v->GetAuthor(author, sizeof(author));
    EXPECT_STREQ("0x1", author);
  }
}

TEST(ZanvilLockerTest, UploadMetadataNamesTheSourceAndTheAuthor) {
  struct Case {
    // Source type 0 means no source, so its id 9 is dropped. A snapshot's id goes over as it is,
    // and a pick's gets bit 31: 5 becomes 0x80000005, negative in the signed field.
    int32_t sourceType, sourceId, expected;
  } cases[] = {{0, 9, 0}, {1, 5, 5}, {2, 5, static_cast<int32_t>(0x80000005u)}};
  for (const Case& k : cases) {
    datamodel::SnapshotProfile p{};
    p.ContentType = 1;
    p.LevelNameHash = -3;
    p.Score = static_cast<int32_t>(0x20000009u);
    p.ContentId.CategoryType = k.sourceType;
    p.ContentId.ContentId = k.sourceId;
    ContentMetadata m;
    ZanvilLocker::FillUploadMetadata(p, "kim", "0123abcd", &m);
    EXPECT_EQ(k.expected, m.originalContentId);
    EXPECT_EQ(1, m.contentType);
    EXPECT_EQ(-3, m.levelId);
    // The score travels packed, extra 2 and score 9 together, and is not split on the way out.
    EXPECT_EQ(static_cast<int32_t>(0x20000009u), m.score);
    EXPECT_EQ(0, m.moderationState);
    EXPECT_EQ(1, m.lastChangeDate);
    EXPECT_STREQ("kim", m.originalAuthorName.text);
    EXPECT_STREQ("0123abcd", m.hash.text);
    // The persona goes into the original author's name; the item's name and creator persona have
    // to stay unset.
    EXPECT_FALSE(m.name.set);
    EXPECT_FALSE(m.creatorPersona.set);
  }
  ZanvilLocker locker;
  const uint8_t byte = 1;
  EXPECT_EQ(2, locker.UploadContent(&byte, 1, 0, Delegate<uint32_t>()));  // no service
}

// Dates run down from 100 in the order of the ids and start again with each call, so the first
// items of two replies share a date. The count word is set to the number of ids; a test that needs
// another value overwrites it afterwards.
void Items(Vexil::Locker::ListContentResponse* reply, std::initializer_list<int32_t> ids, const char* type) {
  int32_t date = 100;
  for (int32_t id : ids) {
    ContentInfo* info = reply->mContentInfo.pull_back();
    info->mContentId = id;
    info->mCreationDate = date--;
    info->mLockerType.set(type);
  }
  reply->mCount = static_cast<int32_t>(ids.size());
}

// Requests as sent: leaderboards with their filters and ranks, and the
// favourites query's two stages.
TEST(ZanvilLockerTest, RequestsCarryTheirBoardsFiltersAndStages) {
  ZanvilLocker locker;
  std::vector<std::string> sent;
  locker.SetRequestsForTest(&sent);
  // Adds the moderation_state!=NotModerated filter to the snapshot boards below; the picks board
  // goes without it.
  locker.SetAllowUnmoderated(false);
  LockerQuery q;
  // Rows count from 0 and the service's ranks from 1, so first row 6 is asked for as rank 7.
  q.firstRow = 6;
  QueryHandle board = locker.StartQuery(6, q, QueryCompletion());
  EXPECT_EQ(0, board.status);
  // Kind 9 needs the same leaderboard record as kind 6, so the first query has to be released
  // before it can start.
  locker.ReleaseQuery(&board);
  // The challenge is used in two ways: kind 9 makes it part of the board's name, kind 4 sends it
  // as a filter on the overall board.
  q.challenge.value = 7;
  board = locker.StartQuery(9, q, QueryCompletion());
  QueryHandle picks = locker.StartQuery(4, q, QueryCompletion());
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ("topN Snapshot overall order 0 rank 7 moderation_state!=NotModerated moderation_state!=QVPick",
            sent[0]);
  EXPECT_EQ("topN Snapshot challenge_7 order 1 rank 7 moderation_state!=NotModerated", sent[1]);
  EXPECT_EQ("topN QvPick overall order 0 rank 7 challenge_id==7", sent[2]);

  // Favourites: bookmarked snapshots, then bookmarked picks, then one sorted list.
  sent.clear();
  Done done;
  QueryHandle fav = locker.StartQuery(8, LockerQuery(), Into(&done));
  ASSERT_EQ(0, fav.status);
  EXPECT_EQ(6, fav.group);
  ASSERT_EQ(1u, sent.size());
  // Compares the first 28 characters, up to and including the mask; whatever follows is left open.
  EXPECT_EQ("list Snapshot owner 0 mask 4", sent[0].substr(0, 28));
  Vexil::Locker::ListContentResponse first;
  Items(&first, {11, 12}, "Snapshot");
  // The first stage's reply starts the second stage within the same call, which is why a second
  // request is there at once.
  static_cast<ListRecord*>(locker.GetQuery(3, 0))->OnReply(&first, 0, 1);
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("list QvPick owner 0 mask 4", sent[1]);
  Vexil::Locker::ListContentResponse second;
  // Item 21 gets date 100, the same as 11, while 12 has 99. The tie shows whether the sort keeps
  // the first stage's rows ahead.
  Items(&second, {21}, "QvPick");
  static_cast<ListRecord*>(locker.GetQuery(4, 0))->OnReply(&second, 0, 2);
  EXPECT_EQ(1, done.calls);
  EXPECT_EQ(0, done.status);
  QueryRecord* record = locker.GetQuery(fav.group, fav.index);
  ASSERT_EQ(3, record->GetRowCount());
  // Newest first, the stages' order kept between equal dates.
  EXPECT_EQ((ContentHandle{1, 11}), record->GetRow(0)->GetHandle());
  EXPECT_EQ((ContentHandle{2, 21}), record->GetRow(1)->GetHandle());
  EXPECT_EQ((ContentHandle{1, 12}), record->GetRow(2)->GetHandle());
  // The stages' list records belong to the composite query, so releasing it must free both of them
  // too.
  locker.ReleaseQuery(&fav);
  EXPECT_EQ(0, locker.GetQuery(3, 0)->state);
  EXPECT_EQ(0, locker.GetQuery(4, 0)->state);

  // A second stage whose record is taken still ends the query, with 2.
  QueryHandle holder = locker.StartQuery(8, LockerQuery(), QueryCompletion());
  // Marks group 4's only record as reserved by hand, so the second stage finds none free.
  locker.GetQuery(4, 0)->state = 1;
  Done starved;
  fav = locker.StartQuery(8, LockerQuery(), Into(&starved));
  EXPECT_EQ(6, fav.group);
  EXPECT_EQ(1, fav.index);
  // The first stage succeeds; the failure to start the second has to reach the completion from
  // inside this call, or the caller would wait for ever.
  static_cast<ListRecord*>(locker.GetQuery(3, 1))->OnReply(&first, 0, 3);
  EXPECT_EQ(1, starved.calls);
  EXPECT_EQ(2, starved.status);
  (void)holder;
  (void)picks;
}

TEST(ZanvilLockerTest, FavouritesAreKnownOnceLoadedAndBounded) {
  ZanvilLocker locker;
  std::vector<std::string> sent;
  locker.SetRequestsForTest(&sent);
  ContentItemRow item;
  item.contentId = 12;
  // A pick, while the reply below lists 12 as a "Snapshot": a match can only come from comparing
  // the content id alone.
  item.lockerType = "QvPick";
  ContentInfoView view;
  view.Point(&item);
  EXPECT_FALSE(locker.IsFavourite(view));
  ASSERT_TRUE(locker.LoadFavourites());
  // The load has started but nothing has answered, so nothing is known as a favourite yet.
  EXPECT_FALSE(locker.IsFavourite(view));
  Vexil::Locker::ListContentResponse first;
  Items(&first, {11, 12}, "Snapshot");
  static_cast<ListRecord*>(locker.GetQuery(3, 0))->OnReply(&first, 0, 1);
  Vexil::Locker::ListContentResponse none;
  Items(&none, {}, "QvPick");
  // The set counts as loaded only after both stages; an empty second one is an answer too.
  static_cast<ListRecord*>(locker.GetQuery(4, 0))->OnReply(&none, 0, 2);
  EXPECT_TRUE(locker.favourites().loaded);
  EXPECT_TRUE(locker.IsFavourite(view));  // the locker type is not compared
  // The load gives its composite record back by itself, as no caller holds a handle to it.
  EXPECT_EQ(0, locker.GetQuery(6, 0)->state);
  FavouriteSet set;
  for (int i = 0; i < FavouriteSet::kPairs; ++i) ASSERT_TRUE(set.Append(ContentHandle{1, i}));
  // A full set refuses the 101st pair and keeps its count, so the fixed array is not overrun.
  EXPECT_FALSE(set.Append(ContentHandle{1, 500}));
  EXPECT_EQ(FavouriteSet::kPairs, set.count);
}

TEST(ZanvilLockerTest, FreePublishPlacesAreTheCountLessTheItems) {
  ZanvilLocker locker;
  std::vector<std::string> sent;
  locker.SetRequestsForTest(&sent);
  struct Answer {
    int calls = 0;
    int32_t status = -1, free = -1;
  } answer;
  Delegate<int32_t, int32_t> callback;
  callback.context = &answer;
  callback.fn = [](void* c, int32_t status, int32_t free) {
    auto* a = static_cast<Answer*>(c);
    ++a->calls;
    a->status = status;
    a->free = free;
  };
  ASSERT_EQ(0, locker.GetFreePublishSlots(callback));
  EXPECT_EQ("list Snapshot owner 0 mask 1", sent.back().substr(0, 28));
  Vexil::Locker::ListContentResponse reply;
  Items(&reply, {1, 2, 3}, "Snapshot");
  // Replaces the 3 set by Items. The count word stands for the gallery's places here, so 20 less
  // the 3 items held leaves 17.
  reply.mCount = 20;  // the gallery's places
  static_cast<ListRecord*>(locker.GetQuery(3, 0))->OnReply(&reply, 0, 1);
  EXPECT_EQ(1, answer.calls);
  EXPECT_EQ(0, answer.status);
  EXPECT_EQ(17, answer.free);
  EXPECT_EQ(0, locker.GetQuery(3, 0)->state);
  // An error reply gives no places; every list record taken refuses at once.
  ASSERT_EQ(0, locker.GetFreePublishSlots(callback));
  static_cast<ListRecord*>(locker.GetQuery(3, 0))->OnReply(nullptr, 0x90014, 2);
  EXPECT_EQ(2, answer.status);
  // The previous answer left 17 here, so 0 shows that the failure passed its own value.
  EXPECT_EQ(0, answer.free);
  LockerQuery q;
  for (int i = 0; i < 4; ++i) locker.StartQuery(1, q, QueryCompletion());
  EXPECT_EQ(2, locker.GetFreePublishSlots(callback));
  // The refused start must not call back: the count stays at the two answers from before.
  EXPECT_EQ(2, answer.calls);
}

}  // namespace

namespace {

// Keeps every status in order, since the tests below check the sequence of answers and not just
// the last one.
struct Answers {
  std::vector<int32_t> statuses;
};

Delegate<int32_t> Into(Answers* a) {
  Delegate<int32_t> d;
  d.context = a;
  d.fn = [](void* c, int32_t status) { static_cast<Answers*>(c)->statuses.push_back(status); };
  return d;
}

// One request per operation and locker type: a second start is busy until
// the first answers, the other type runs beside it, and an unknown type or
// permission is refused.
TEST(ZanvilLockerTest, ItemOperationsHoldOneRequestPerTypeAndAnswerOnce) {
  ZanvilLocker locker;
  std::vector<std::string> sent;
  locker.SetRequestsForTest(&sent);
  Answers a;
  struct Case {
    int32_t kind;
    // A plain function pointer, so one loop can drive different member functions; lambdas without
    // captures convert to it.
    int (*start)(ZanvilLocker&, int32_t type, const Delegate<int32_t>&);
    const char* line;
  } cases[] = {
      {ItemOperation::kDelete,
       [](ZanvilLocker& l, int32_t t, const Delegate<int32_t>& d) { return l.DeleteContent(t, 5, d); },
       "deleteContent Snapshot 5"},
      {ItemOperation::kUseCount,
       [](ZanvilLocker& l, int32_t t, const Delegate<int32_t>& d) { return l.IncrementUseCount(t, 5, d); },
       "incrementUseCount Snapshot 5"},
      {ItemOperation::kFavourite,
       [](ZanvilLocker& l, int32_t t, const Delegate<int32_t>& d) { return l.FavouriteContent(t, 5, d); },
       "bookmarkContentReference Snapshot 5"},
  };
  for (const Case& k : cases) {
    a.statuses.clear();
    sent.clear();
    // The same start four times: type 1 is taken, taken again while busy, type 2 runs in its own
    // place, and type 3 does not exist.
    ASSERT_EQ(0, k.start(locker, 1, Into(&a))) << k.line;
    EXPECT_EQ(1, k.start(locker, 1, Into(&a))) << k.line;
    EXPECT_EQ(0, k.start(locker, 2, Into(&a))) << k.line;
    EXPECT_EQ(2, k.start(locker, 3, Into(&a))) << k.line;
    EXPECT_EQ(k.line, sent.front());
    locker.AnswerItemForTest(k.kind, 1, 0x00090014);  // an error reply
    locker.AnswerItemForTest(k.kind, 2, 0);
    locker.AnswerItemForTest(k.kind, 1, 0);  // nothing outstanding: no second answer
    // A busy favourite of a "Snapshot" also answers its caller at once.
    const std::vector<int32_t> expected =
        k.kind == ItemOperation::kFavourite ? std::vector<int32_t>{1, 2, 0} : std::vector<int32_t>{2, 0};
    EXPECT_EQ(expected, a.statuses) << k.line;
    // An answered operation can be started again; the answer after it frees the place for good
    // measure before the next case.
    EXPECT_EQ(0, k.start(locker, 1, Into(&a))) << k.line;
    locker.AnswerItemForTest(k.kind, 1, 0);
  }
}

// A permission update reads the item first and sends its name back; 3
// keeps the item's own permission.
TEST(ZanvilLockerTest, PermissionUpdatesKeepWhatTheyDoNotChange) {
  ZanvilLocker locker;
  std::vector<std::string> sent;
  locker.SetRequestsForTest(&sent);
  Answers a;
  Vexil::Locker::GetContentInfoResponse info;
  info.mContentInfo.mLockerType.set("Snapshot");
  info.mContentInfo.mContentId = 5;
  info.mContentInfo.mName.set("Ramp");
  // The stored permission, which has to come back whenever an update does not name one of its own.
  info.mContentInfo.mPermission = 2;
  struct Case {
    int32_t permission;
    const char* update;
  } cases[] = {{3, "updateContentInfo Snapshot 5 name \"Ramp\" permission 2"},
               {1, "updateContentInfo Snapshot 5 name \"Ramp\" permission 1"},
               {0, "updateContentInfo Snapshot 5 name \"Ramp\" permission 0"}};
  for (const Case& k : cases) {
    sent.clear();
    // Sends only the read. The update follows once the item is delivered, and the operation stays
    // busy across both steps.
    ASSERT_EQ(0, locker.SetPermission(k.permission, 1, 5, Into(&a)));
    EXPECT_EQ(1, locker.SetPermission(k.permission, 1, 5, Into(&a)));
    EXPECT_EQ("getContentInfo Snapshot 5", sent.at(0));
    locker.OnItemInfoForTest(1, &info);
    EXPECT_EQ(k.update, sent.at(1));
    locker.AnswerItemForTest(ItemOperation::kUpdate, 1, 0);
  }
  EXPECT_EQ(2, locker.SetPermission(4, 1, 5, Into(&a)));
  // The last update above sent permission 0, yet this one must send the item's 2: nothing of an
  // earlier update may stay behind in the operation. The later lines, which carry no challenge_id,
  // show the same.
  ASSERT_EQ(0, locker.SetChallenge(7, 1, 5, Into(&a)));
  locker.OnItemInfoForTest(1, &info);
  EXPECT_EQ("updateContentInfo Snapshot 5 name \"Ramp\" permission 2 challenge_id=7", sent.back());
  // A moderator's state and feature go back with the item as it was.
  locker.AnswerItemForTest(ItemOperation::kUpdate, 1, 0);
  EXPECT_EQ(2, locker.SetModeration(5, 1, 5, Into(&a)));
  ASSERT_EQ(0, locker.SetModeration(3, 1, 5, Into(&a)));
  locker.OnItemInfoForTest(1, &info);
  EXPECT_EQ("updateContentInfo Snapshot 5 name \"Ramp\" permission 2 moderation_state=3", sent.back());
  locker.AnswerItemForTest(ItemOperation::kUpdate, 1, 0);
  EXPECT_EQ(2, locker.SetFeatured(2, 1, 5, Into(&a)));
  ASSERT_EQ(0, locker.SetFeatured(1, 1, 5, Into(&a)));
  locker.OnItemInfoForTest(1, &info);
  EXPECT_EQ("updateContentInfo Snapshot 5 name \"Ramp\" permission 2 featured_content=1", sent.back());
  // The read failing ends the update with 2.
  locker.AnswerItemForTest(ItemOperation::kUpdate, 1, 0);
  ASSERT_EQ(0, locker.SetPermission(1, 1, 5, Into(&a)));
  locker.OnItemInfoForTest(1, nullptr);
  // Three permission updates, one challenge, one moderation and one feature give six zeros, and
  // the failed read the final 2. Busy and refused starts add nothing.
  EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0, 0, 0, 2}), a.statuses);
}

// A report reads the item first and files the petition against the object
// and owner the store names; a rating is of a "Snapshot" only, 0-5 stars.
TEST(ZanvilLockerTest, ReportsNameTheItemTheStoreReadsAndRatingsAreBounded) {
  ZanvilLocker locker;
  std::vector<std::string> sent;
  locker.SetRequestsForTest(&sent);
  Answers a;
  Vexil::Locker::GetContentInfoResponse info;
  info.mContentInfo.mLockerType.set("Snapshot");
  info.mContentInfo.mContentId = 5;
  info.mContentInfo.mOwnerId = 1001;
  info.mContentInfo.mObjectId.id = 905;
  info.mContentInfo.mObjectId.type.component = 20;
  info.mContentInfo.mObjectId.type.type = 3;
  ASSERT_EQ(0, locker.ReportContent(1, 5, 4, Into(&a)));
  EXPECT_EQ(1, locker.ReportContent(1, 5, 4, Into(&a)));
  // Type 2 has a place of its own, so the 2 is for reason 13, one above the highest, and not for
  // the report that is running.
  EXPECT_EQ(2, locker.ReportContent(2, 6, 13, Into(&a)));
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("getContentInfo Snapshot 5", sent.at(0));
  locker.OnItemInfoForTest(1, &info, ItemOperation::kReport);
  // Owner and object come from the item just read; the object is written as id/component/type.
  EXPECT_EQ("filePetition reason 4 owner 1001 object 905/20/3", sent.at(1));
  locker.AnswerItemForTest(ItemOperation::kReport, 1, 0);
  // An item the store cannot read is not reported.
  ASSERT_EQ(0, locker.ReportContent(1, 5, 4, Into(&a)));
  locker.OnItemInfoForTest(1, nullptr, ItemOperation::kReport);
  // The first read, its petition and the second read: the failed read is followed by no petition.
  EXPECT_EQ(3u, sent.size());

  EXPECT_EQ(2, locker.RateContent(2, 5, 3, Into(&a)));
  EXPECT_EQ(2, locker.RateContent(1, 5, 6, Into(&a)));
  ASSERT_EQ(0, locker.RateContent(1, 5, 4, Into(&a)));
  EXPECT_EQ("updateRating Snapshot 5 rating 4", sent.back());
  locker.AnswerItemForTest(ItemOperation::kRate, 1, 0x000B0014);
  // The finished report, the report whose read failed, and the rating answered with an error; the
  // refused ratings did not call back.
  EXPECT_EQ((std::vector<int32_t>{0, 2, 2}), a.statuses);
}

}  // namespace
