/*
 * Keeps user-made items in a database and serves their part bodies over HTTP. ContentStore guards
 * the database and the body folder with one mutex, and its Open must succeed before the other
 * calls can do anything useful. An item starts at status 1, receives its bodies through PutBody,
 * and Confirm moves it to 0 (active) or 2; edits, listings and use counts take only active items.
 * ContentHttp accepts connections on one thread and gives each admitted one a worker, which parses
 * a single request and turns GET into GetBody and PUT into PutBody, whose results are HTTP
 * statuses.
 */
#include "content_store.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>

#include "database.h"
#include "net/socket/stream_listener.h"
#include "update_rules.h"

namespace zanvil_service {
namespace {

// Counts the request line, the fields and the closing blank line together.
constexpr size_t kMaxHeaderBytes = 8192;
// The longest silence allowed between two arrivals. A client sending a byte every 4 seconds never
// trips this, so the total limits below are needed as well.
constexpr int kStallMs = 5000;
// However slowly a client sends, its header must be in within this, and a
// whole body within the other.
constexpr auto kHeaderTime = std::chrono::seconds(10);
constexpr auto kBodyTime = std::chrono::seconds(120);
using Clock = std::chrono::steady_clock;

// A part has three states: body and file_size both NULL means not uploaded, body set means the
// bytes are in the row, and file_size set means they are in the folder. Parts are keyed by name,
// so an item cannot have two of the same name, while attributes are keyed by position. A row in
// uses appears only with the first use.
const char* kSchema =
    "CREATE TABLE IF NOT EXISTS items ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, locker_type TEXT NOT NULL, name TEXT NOT NULL,"
    " description TEXT NOT NULL, owner_id INTEGER NOT NULL, owner_name TEXT NOT NULL,"
    " permission INTEGER NOT NULL, status INTEGER NOT NULL, created INTEGER NOT NULL,"
    " access_key TEXT NOT NULL DEFAULT '', upload_key TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS attributes ("
    " item_id INTEGER NOT NULL REFERENCES items(id), position INTEGER NOT NULL, name TEXT NOT NULL,"
    " value TEXT NOT NULL, PRIMARY KEY (item_id, position));"
    "CREATE TABLE IF NOT EXISTS parts ("
    " item_id INTEGER NOT NULL REFERENCES items(id), position INTEGER NOT NULL, name TEXT NOT NULL,"
    " body BLOB, file_size INTEGER, file_digest TEXT, PRIMARY KEY (item_id, name));"
    "CREATE TABLE IF NOT EXISTS uses (item_id INTEGER PRIMARY KEY REFERENCES items(id), count INTEGER NOT "
    "NULL);";

// Compares in time that does not depend on where the texts differ.
bool SameKey(const std::string& given, const std::string& stored) {
  // An empty stored key matches nothing, not even an empty given one. The lengths must agree first
  // because sodium_memcmp reads the same count from both sides.
  return !stored.empty() && given.size() == stored.size() &&
         sodium_memcmp(given.data(), stored.data(), stored.size()) == 0;
}

}  // namespace

// 16 random bytes become 32 lowercase hex digits, the same form Open gives to old SQLite items.
// Hex needs no escaping, so Url can append a key as it is.
std::string NewKey() {
  unsigned char random[16];
  randombytes_buf(random, sizeof(random));
  char hex[sizeof(random) * 2 + 1];
  sodium_bin2hex(hex, sizeof(hex), random, sizeof(random));
  return hex;
}

std::string LogText(const std::string& text) { return EscapedForLog(text, 80); }

ContentStore::~ContentStore() = default;

// The steps build on each other: CREATE TABLE IF NOT EXISTS leaves an older table as it was, so
// missing columns are added next, and only then can the search for empty upload keys run.
bool ContentStore::Open(const std::string& where, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  db_ = Database::Open(where, error);
  if (!db_) return false;
  if (!db_->MakeSchema(kSchema)) {
    *error = "the content tables cannot be made: " + db_->LastError();
    db_.reset();
    return false;
  }
  if (db_->kind() == Database::Kind::kSqlite) {
    // A database from before the items had keys gets the column, and its
    // items keys of their own (only their owners' addresses carry them).
    db_->Exec("ALTER TABLE items ADD COLUMN access_key TEXT NOT NULL DEFAULT '';");
    // Touches only rows with an empty key, so running it at every start leaves keys already handed
    // out alone.
    db_->Exec("UPDATE items SET access_key = lower(hex(randomblob(16))) WHERE access_key = '';");
  }
  // A database from before bodies could be kept as files: a part's body is
  // in its file when file_size is set. One from before uploads had a key of
  // their own gets the column.
  if (db_->kind() == Database::Kind::kSqlite) {
    // SQLite has no IF NOT EXISTS for columns: on a database that already has them these
    // statements fail, and the results are deliberately not looked at.
    db_->Exec("ALTER TABLE parts ADD COLUMN file_size INTEGER;");
    db_->Exec("ALTER TABLE parts ADD COLUMN file_digest TEXT;");
    db_->Exec("ALTER TABLE items ADD COLUMN upload_key TEXT NOT NULL DEFAULT '';");
  } else {
    // The advisory lock lasts until COMMIT, so service processes starting together on one
    // PostgreSQL database alter the tables one after another.
    db_->Exec(
        "BEGIN; SELECT pg_advisory_xact_lock(7013); ALTER TABLE parts ADD COLUMN IF NOT EXISTS file_size "
        "BIGINT,"
        " ADD COLUMN IF NOT EXISTS file_digest TEXT; ALTER TABLE items ADD COLUMN IF NOT EXISTS upload_key"
        " TEXT NOT NULL DEFAULT ''; COMMIT;");
  }
  // Its items that were still to be uploaded get upload keys apart from
  // their download keys (the old addresses, which carried one key for
  // both, put nothing any more).
  std::vector<int64_t> keyless;
  // Takes rows of any status. The ids are collected first so that the updates do not change the
  // rows a running query is still walking through.
  Statement without(db_.get(), "SELECT id FROM items WHERE upload_key = '';");
  while (without.Step() == Statement::kRow) keyless.push_back(without.ColumnInt(0));
  for (int64_t id : keyless) {
    // The condition on upload_key is repeated because another process may have filled it since the
    // SELECT; its key then stays.
    Statement give(db_.get(), "UPDATE items SET upload_key = ?2 WHERE id = ?1 AND upload_key = '';");
    give.Int(1, id).Text(2, NewKey());
    give.Step();
  }
  return true;
}

// Decides only where new bodies go. Each part's row says where its own body is, so bodies in the
// database stay readable after a folder is set. If this fails the folder stays closed and PutBody
// stores in the database.
bool ContentStore::UseBodyFolder(const std::string& path, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  return folder_.Open(path, error);
}

// Writes the item, its attributes and its part names in one transaction, so a failure at any row
// leaves nothing behind. Returns the new id, or 0 for failure, which is why an id of 0 is not
// accepted below.
int32_t ContentStore::Create(const StoredItem& item) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_ || !db_->Begin()) return 0;
  Statement insert(
      db_.get(),
      "INSERT INTO items (locker_type, name, description, owner_id, owner_name, permission, status, "
      "created, access_key, upload_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?8, ?9) RETURNING id;");
  insert.Text(1, item.lockerType).Text(2, item.name).Text(3, item.description).Int(4, item.ownerId);
  insert.Text(5, item.ownerName).Int(6, item.permission).Int(7, static_cast<int64_t>(std::time(nullptr)));
  insert.Text(8, item.accessKey).Text(9, item.uploadKey);
  bool ok = insert.Step() == Statement::kRow;
  const int64_t id = ok ? insert.ColumnInt(0) : 0;
  // RETURNING yields the row first, so the id is read before the second Step runs the insert to
  // its end. The range check keeps the cast to int32_t at the end from changing the id.
  ok = ok && insert.Step() == Statement::kDone && id > 0 && id < INT32_MAX;
  // The index becomes the position, and ReadItem sorts by it, so the caller's order survives.
  for (size_t i = 0; ok && i < item.attributes.size(); ++i) {
    Statement attribute(db_.get(),
                        "INSERT INTO attributes (item_id, position, name, value) VALUES (?1, ?2, ?3, ?4);");
    attribute.Int(1, id).Int(2, static_cast<int64_t>(i)).Text(3, item.attributes[i].first);
    attribute.Text(4, item.attributes[i].second);
    ok = attribute.Step() == Statement::kDone;
  }
  // The set of part names is fixed here: PutBody only updates existing rows, and a name not listed
  // now is answered with 404 later.
  for (size_t i = 0; ok && i < item.parts.size(); ++i) {
    Statement part(db_.get(), "INSERT INTO parts (item_id, position, name, body) VALUES (?1, ?2, ?3, NULL);");
    part.Int(1, id).Int(2, static_cast<int64_t>(i)).Text(3, item.parts[i]);
    ok = part.Step() == Statement::kDone;
  }
  if (!ok) {
    db_->Rollback();
    return 0;
  }
  return db_->Commit() ? static_cast<int32_t>(id) : 0;
}

// The caller holds mutex_ and has checked db_. When there is no such item, out is left untouched;
// otherwise it is reset first, so nothing from an earlier item remains in its lists.
bool ContentStore::ReadItem(int32_t id, StoredItem* out) {
  Statement row(db_.get(),
                "SELECT locker_type, name, description, owner_id, owner_name, permission, status, created, "
                "access_key, upload_key FROM items WHERE id = ?1;");
  row.Int(1, id);
  if (row.Step() != Statement::kRow) return false;
  *out = StoredItem();
  out->id = id;
  out->lockerType = row.ColumnText(0);
  out->name = row.ColumnText(1);
  out->description = row.ColumnText(2);
  out->ownerId = row.ColumnInt(3);
  out->ownerName = row.ColumnText(4);
  out->permission = static_cast<int32_t>(row.ColumnInt(5));
  out->status = static_cast<int32_t>(row.ColumnInt(6));
  out->created = static_cast<int32_t>(row.ColumnInt(7));
  out->accessKey = row.ColumnText(8);
  out->uploadKey = row.ColumnText(9);
  Statement uses(db_.get(), "SELECT count FROM uses WHERE item_id = ?1;");
  uses.Int(1, id);
  // An item never used has no row here and keeps the count of a fresh StoredItem.
  if (uses.Step() == Statement::kRow) out->useCount = static_cast<int32_t>(uses.ColumnInt(0));
  Statement attributes(db_.get(), "SELECT name, value FROM attributes WHERE item_id = ?1 ORDER BY position;");
  attributes.Int(1, id);
  while (attributes.Step() == Statement::kRow)
    out->attributes.emplace_back(attributes.ColumnText(0), attributes.ColumnText(1));
  // The third column is true only when neither home holds a body. An empty body kept as a file is
  // therefore listed in bodySizes with 0, while a part not uploaded has no entry at all.
  Statement parts(
      db_.get(),
      "SELECT name, COALESCE(length(body), file_size), body IS NULL AND file_size IS NULL FROM parts "
      "WHERE item_id = ?1 ORDER BY position;");
  parts.Int(1, id);
  while (parts.Step() == Statement::kRow) {
    out->parts.push_back(parts.ColumnText(0));
    if (parts.ColumnInt(2) == 0) out->bodySizes[out->parts.back()] = parts.ColumnInt(1);
  }
  return true;
}

bool ContentStore::Find(int32_t id, StoredItem* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // ReadItem, DeleteLocked and CheckPut take no lock themselves: std::mutex must not be locked
  // twice by one thread, so the public calls lock and the helpers rely on it.
  return db_ && ReadItem(id, out);
}

// Gives the newest 200 active items of one type; an ownerId of 0 stands for every owner.
// Permission is not part of the filter. Items created in the same second are ordered by id, so the
// order is stable.
std::vector<StoredItem> ContentStore::List(const std::string& lockerType, int64_t ownerId) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<StoredItem> items;
  if (!db_) return items;
  Statement ids(db_.get(),
                "SELECT id FROM items WHERE locker_type = ?1 AND status = 0 AND (?2 = 0 OR owner_id = ?2) "
                "ORDER BY created DESC, id DESC LIMIT 200;");
  ids.Text(1, lockerType).Int(2, ownerId);
  std::vector<int32_t> found;
  while (ids.Step() == Statement::kRow) found.push_back(static_cast<int32_t>(ids.ColumnInt(0)));
  // ReadItem runs several queries of its own for each item, so the id query is finished before the
  // first of them.
  for (int32_t id : found) {
    StoredItem item;
    if (ReadItem(id, &item)) items.push_back(std::move(item));
  }
  return items;
}

// Counts items of every status, pending and failed ones included, with since itself inside the
// range. Deleted items no longer count.
int ContentStore::CreatedSince(int64_t owner, int64_t since) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return 0;
  Statement count(db_.get(), "SELECT count(*) FROM items WHERE owner_id = ?1 AND created >= ?2;");
  count.Int(1, owner).Int(2, since);
  return count.Step() == Statement::kRow ? static_cast<int>(count.ColumnInt(0)) : 0;
}

int ContentStore::ExpirePending() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return 0;
  Statement old(db_.get(), "SELECT id FROM items WHERE status = 1 AND created < ?1;");
  // With pending_minutes at 30 the cutoff lies 1800 seconds back; an item created exactly then is
  // kept, because the comparison is strict.
  old.Int(1, static_cast<int64_t>(std::time(nullptr)) - int64_t{quotas_.pending_minutes} * 60);
  std::vector<int32_t> ids;
  while (old.Step() == Statement::kRow) ids.push_back(static_cast<int32_t>(old.ColumnInt(0)));
  int gone = 0;
  // Each item goes in a transaction of its own, so one that cannot be deleted does not hold back
  // the rest and is not counted.
  for (int32_t id : ids) gone += DeleteLocked(id) ? 1 : 0;
  return gone;
}

bool ContentStore::Delete(int32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return DeleteLocked(id);
}

// The caller holds mutex_. Either all rows of the item go or none do, and false also covers an id
// that does not exist.
bool ContentStore::DeleteLocked(int32_t id) {
  if (!db_ || !db_->Begin()) return false;
  bool ok = true;
  // The bodies kept as files go once the records are gone: a crash between
  // the two leaves a file nobody names, never a record without its body.
  std::vector<int64_t> files;
  // The positions are needed for the file names and must be read now, since the parts rows that
  // hold them are deleted below.
  Statement kept(db_.get(), "SELECT position FROM parts WHERE item_id = ?1 AND file_size IS NOT NULL;");
  kept.Int(1, id);
  while (kept.Step() == Statement::kRow) files.push_back(kept.ColumnInt(0));
  // What players said of the item goes with it (those tables are the
  // opinions' and may not be there yet).
  for (const char* sql :
       {"DELETE FROM ratings WHERE item_id = ?1;", "DELETE FROM favourites WHERE item_id = ?1;",
        "DELETE FROM challenge_entries WHERE item_id = ?1;"}) {
    Statement remove(db_.get(), sql);
    // A statement that could not be prepared is passed over, so a missing opinions table does not
    // stop the delete.
    if (!remove.ok()) continue;
    remove.Int(1, id);
    ok = ok && remove.Step() == Statement::kDone;
  }
  int64_t items_gone = 0;
  // Rows that refer to the item go before the item itself, as the REFERENCES clauses demand. The
  // items statement must also stay last because items_gone keeps the count of the final one only.
  for (const char* sql : {"DELETE FROM uses WHERE item_id = ?1;", "DELETE FROM parts WHERE item_id = ?1;",
                          "DELETE FROM attributes WHERE item_id = ?1;", "DELETE FROM items WHERE id = ?1;"}) {
    Statement remove(db_.get(), sql);
    remove.Int(1, id);
    ok = ok && remove.Step() == Statement::kDone;
    items_gone = remove.Changes();
  }
  // An id without an item deletes 0 rows without any error, so the count is what tells it from a
  // real delete.
  ok = ok && items_gone == 1;
  if (!ok) {
    db_->Rollback();
    return false;
  }
  if (!db_->Commit()) return false;
  for (int64_t position : files) folder_.Remove(id, position);
  return true;
}

namespace {

// Keys drawn anew whenever the audience narrows: a public item (0) going
// private (1) or friends-only (2), or a friends-only item going private. The
// new permission is parameter ?n, the new download and upload keys ?n+1 and
// ?n+2; the old permission is the row's.
std::string RotatedKeys(int n) {
  // RotatedKeys(2) reads the permission from ?2 and the keys from ?3 and ?4. Going from 0 to 2 or
  // from 2 to 1 replaces both keys; going from 1 to 0, from 1 to 2 or to the same value keeps
  // them.
  const std::string permission = "?" + std::to_string(n);
  // In an UPDATE, column names on the right-hand side mean the row before the change, so this sees
  // the old permission even though the same statement sets a new one.
  const std::string when = " CASE WHEN (permission = 0 AND " + permission + " != 0) OR (permission = 2 AND " +
                           permission + " = 1) THEN ";
  return " access_key =" + when + "?" + std::to_string(n + 1) + " ELSE access_key END, upload_key =" + when +
         "?" + std::to_string(n + 2) + " ELSE upload_key END";
}

}  // namespace

bool ContentStore::SetPermission(int32_t id, int32_t permission) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return false;
  const std::string sql =
      "UPDATE items SET permission = ?2," + RotatedKeys(2) + " WHERE id = ?1 AND status = 0;";
  Statement update(db_.get(), sql.c_str());
  // Two keys are drawn on every call, but the CASE stores them only when the audience narrows.
  // Links given out earlier then stop matching.
  update.Int(1, id).Int(2, permission).Text(3, NewKey()).Text(4, NewKey());
  return update.Step() == Statement::kDone && update.Changes() == 1;
}

bool ContentStore::UpdateInfo(int32_t id, const std::string& name, const std::string& description,
                              int32_t permission) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return false;
  // The name and description take ?2 and ?3, so the permission is ?4 and the keys follow as ?5 and
  // ?6; the bindings below must keep this numbering.
  const std::string sql = "UPDATE items SET name = ?2, description = ?3, permission = ?4," + RotatedKeys(4) +
                          " WHERE id = ?1 AND status = 0;";
  Statement update(db_.get(), sql.c_str());
  update.Int(1, id).Text(2, name).Text(3, description).Int(4, permission).Text(5, NewKey()).Text(6, NewKey());
  return update.Step() == Statement::kDone && update.Changes() == 1;
}

// Changes the value of an attribute the active item already has, or appends a new one while there
// is room. The existing name is tried first so that a full item can still have its values changed.
bool ContentStore::SetAttribute(int32_t id, const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return false;
  Statement active(db_.get(), "SELECT id FROM items WHERE id = ?1 AND status = 0;");
  active.Int(1, id);
  if (active.Step() != Statement::kRow) return false;
  Statement update(db_.get(), "UPDATE attributes SET value = ?3 WHERE item_id = ?1 AND name = ?2;");
  update.Int(1, id).Text(2, name).Text(3, value);
  if (update.Step() != Statement::kDone) return false;
  if (update.Changes() > 0) return true;
  // The aggregate gives one row even for an item without attributes: MAX is then NULL and the
  // position becomes 0, while positions 0 to 2 lead to 3. HAVING drops that row once the item
  // holds kMaxAttributes, so nothing is inserted and the call returns false.
  Statement add(
      db_.get(),
      "INSERT INTO attributes (item_id, position, name, value) SELECT ?1, COALESCE(MAX(position), -1) + 1, "
      "?2, ?3 FROM attributes WHERE item_id = ?1 HAVING count(*) < ?4;");
  add.Int(1, id).Text(2, name).Text(3, value).Int(4, kMaxAttributes);
  return add.Step() == Statement::kDone && add.Changes() == 1;
}

int32_t ContentStore::CountUse(int32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return -1;
  // The SELECT yields no row for an item that is missing or not active, so nothing changes and the
  // caller gets -1. The first use inserts 1; later ones meet the existing row and add 1 to it.
  Statement add(db_.get(),
                "INSERT INTO uses (item_id, count) SELECT id, 1 FROM items WHERE id = ?1 AND status = 0 "
                "ON CONFLICT(item_id) DO UPDATE SET count = uses.count + 1;");
  add.Int(1, id);
  if (add.Step() != Statement::kDone || add.Changes() != 1) return -1;
  Statement read(db_.get(), "SELECT count FROM uses WHERE item_id = ?1;");
  read.Int(1, id);
  return read.Step() == Statement::kRow ? static_cast<int32_t>(read.ColumnInt(0)) : -1;
}

bool ContentStore::Confirm(int32_t id, bool succeeded) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return false;
  // Only a pending item can move, so a second Confirm returns false and cannot turn a failed item
  // active or an active one failed.
  Statement update(db_.get(), "UPDATE items SET status = ?2 WHERE id = ?1 AND status = 1;");
  update.Int(1, id).Int(2, succeeded ? 0 : 2);
  return update.Step() == Statement::kDone && update.Changes() == 1;
}

// Decides whether a body of this size may be put, returning 0 for yes or the HTTP status to refuse
// with. The caller holds mutex_. The position is handed back because the body's file name is made
// from it.
int ContentStore::CheckPut(int32_t id, const std::string& part, const std::string& key, size_t size,
                           int64_t* position) {
  Statement status(db_.get(), "SELECT status, upload_key, owner_id, locker_type FROM items WHERE id = ?1;");
  status.Int(1, id);
  // A missing item and a wrong key get the same answer, so the reply does not reveal which ids
  // exist.
  if (status.Step() != Statement::kRow || !SameKey(key, status.ColumnText(1))) return 404;
  // A pick's video may be put again once the pick is up (only its owner, a
  // moderator, holds the key); everything else only while it is pending.
  const bool pickVideo = part == "video" && status.ColumnText(3) == "QvPick" && status.ColumnInt(0) == 0;
  if (status.ColumnInt(0) != 1 && !pickVideo) return 409;
  Statement where(db_.get(), "SELECT position FROM parts WHERE item_id = ?1 AND name = ?2;");
  where.Int(1, id).Text(2, part);
  if (where.Step() != Statement::kRow) return 404;
  *position = where.ColumnInt(0);
  // Sums what the owner keeps in all items, whether in the row or in a file, leaving out the part
  // being replaced. With a limit of 100 bytes and 70 kept, 20 of them in this part, the sum is 50
  // and a new body of up to 50 bytes fits.
  Statement kept(
      db_.get(),
      "SELECT COALESCE(SUM(COALESCE(length(p.body), p.file_size, 0)), 0) FROM parts p JOIN items i "
      "ON p.item_id = i.id WHERE i.owner_id = ?1 AND NOT (p.item_id = ?2 AND p.name = ?3);");
  kept.Int(1, status.ColumnInt(2)).Int(2, id).Text(3, part);
  if (kept.Step() != Statement::kRow) return 500;
  if (kept.ColumnInt(0) + static_cast<int64_t>(size) > quotas_.bytes_per_account) return 413;
  return 0;
}

// Returns 201 once the body is stored, otherwise the status to answer with. Without a folder
// everything happens under one lock; with one, the lock is given up while the file is written and
// then taken again.
int ContentStore::PutBody(int32_t id, const std::string& part, const std::string& key,
                          const std::string& body) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!db_) return 500;
  int64_t position = 0;
  // Refusing here spares the disk a write for a body that would be turned away anyway.
  if (const int refused = CheckPut(id, part, key, body.size(), &position)) return refused;
  if (!folder_.open()) {
    // The file columns are cleared along with setting the body, so the row never names two homes
    // for one part.
    Statement update(
        db_.get(),
        "UPDATE parts SET body = ?3, file_size = NULL, file_digest = NULL WHERE item_id = ?1 AND "
        "name = ?2;");
    update.Int(1, id).Text(2, part).Blob(3, body);
    if (update.Step() != Statement::kDone) return 500;
    return update.Changes() == 1 ? 201 : 404;
  }
  // The body goes to the disk outside the lock (other requests go on
  // meanwhile); the checks are made again before it takes the part's place.
  lock.unlock();
  std::string why;
  const std::string staged = folder_.Stage(id, position, body, &why);
  if (staged.empty()) {
    std::printf("zanvil-service: content %d part %s: the body cannot be written (%s)\n", id,
                LogText(part).c_str(), why.c_str());
    std::fflush(stdout);
    return 500;
  }
  lock.lock();
  // The transaction opens before the second check, so the check, the rename and the record's
  // update belong together. From here on, each way out ends the transaction.
  if (!db_->Begin()) {
    folder_.Discard(staged);
    return 500;
  }
  int64_t again = 0;
  // While the lock was free the item may have been deleted or confirmed, or another upload may
  // have used up the owner's quota.
  int status = CheckPut(id, part, key, body.size(), &again);
  if (status == 0 && again != position) status = 409;  // the item changed under the upload
  // The file takes its place before the record is committed, so a committed size and digest
  // describe bytes that are already on the disk.
  if (status == 0 && !folder_.Place(staged, id, position, &why)) {
    std::printf("zanvil-service: content %d part %s: the body cannot be kept (%s)\n", id,
                LogText(part).c_str(), why.c_str());
    std::fflush(stdout);
    status = 500;
  }
  if (status == 0) {
    Statement update(db_.get(),
                     "UPDATE parts SET body = NULL, file_size = ?3, file_digest = ?4 WHERE item_id = ?1 AND "
                     "name = ?2;");
    update.Int(1, id)
        .Text(2, part)
        .Int(3, static_cast<int64_t>(body.size()))
        .Text(4, BodyFolder::Digest(body));
    status = update.Step() == Statement::kDone && update.Changes() == 1 ? 201 : 500;
  }
  if (status != 201) {
    // After a failed Place the temporary file is already gone; Discard ignores the failed unlink,
    // so one path serves all errors.
    folder_.Discard(staged);
    db_->Rollback();
    return status;
  }
  return db_->Commit() ? 201 : 500;
}

// Returns 200 with the body, or the status to answer with. The lock is held during the file read
// too, so a PutBody in this process cannot swap the file between reading the record and checking
// the bytes.
int ContentStore::GetBody(int32_t id, const std::string& part, const std::string& key, std::string* body) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return 500;
  Statement item(db_.get(), "SELECT status, permission, access_key FROM items WHERE id = ?1;");
  item.Int(1, id);
  if (item.Step() != Statement::kRow) return 404;
  const bool open = item.ColumnInt(0) == 0 && item.ColumnInt(1) == 0;  // active and public
  // A pending, failed or non-public item opens only with its download key; the upload key is not
  // accepted here. The refusal looks like a missing item.
  if (!open && !SameKey(key, item.ColumnText(2))) return 404;
  Statement row(db_.get(),
                "SELECT body, body IS NULL, file_size, file_size IS NULL, file_digest, position FROM parts "
                "WHERE item_id = ?1 AND name = ?2;");
  row.Int(1, id).Text(2, part);
  if (row.Step() != Statement::kRow) return 404;
  // A body in the row is served whether or not a folder is set.
  if (row.ColumnInt(1) == 0) {
    *body = row.ColumnBlob(0);
    return 200;
  }
  if (row.ColumnInt(3) != 0) return 404;  // not uploaded yet
  // A body the record says is on the disk and is not there (whole) is the
  // store's fault: an error, never an empty body.
  std::string why = "no body folder is set";
  // Read replaces why with its own reason, so the first text is printed only when the record names
  // a file but no folder is open.
  if (folder_.open() && folder_.Read(id, row.ColumnInt(5), row.ColumnInt(2), row.ColumnText(4), body, &why))
    return 200;
  body->clear();
  std::printf("zanvil-service: content %d part %s cannot be read: %s\n", id, LogText(part).c_str(),
              why.c_str());
  std::fflush(stdout);
  return 500;
}

// ---- HTTP ----

namespace {

// Reads until the header ends; false on a stall, a close or a header too large.
bool ReadHeader(int conn, std::string* header, std::string* rest) {
  // Chunks do not stop at the header's end, so the first bytes of a body may arrive with it; they
  // are handed over in rest, and ReadBody continues from there.
  std::string data;
  char chunk[2048];
  const auto deadline = Clock::now() + kHeaderTime;
  while (data.find("\r\n\r\n") == std::string::npos) {
    if (data.size() > kMaxHeaderBytes || Clock::now() > deadline) return false;
    pollfd wait{conn, POLLIN, 0};
    // Anything but 1 means a timeout or an error, and both end the request.
    if (poll(&wait, 1, kStallMs) != 1) return false;
    ssize_t got = recv(conn, chunk, sizeof(chunk), 0);
    if (got <= 0) return false;
    data.append(chunk, static_cast<size_t>(got));
  }
  size_t end = data.find("\r\n\r\n") + 4;
  // The check in the loop comes before a read: 8192 bytes without an end still pass it, and one
  // more chunk can bring 10240, with the end beyond the cap.
  if (end > kMaxHeaderBytes) return false;
  *header = data.substr(0, end);
  *rest = data.substr(end);
  return true;
}

bool ReadBody(int conn, size_t length, std::string* body) {
  char chunk[16384];
  const auto deadline = Clock::now() + kBodyTime;
  // The body already holds what came with the header. When that is the whole length, or the length
  // is 0, nothing is read.
  while (body->size() < length) {
    if (Clock::now() > deadline) return false;
    pollfd wait{conn, POLLIN, 0};
    if (poll(&wait, 1, kStallMs) != 1) return false;
    // Never asks for more than is missing, so the body cannot grow past the declared length.
    ssize_t got = recv(conn, chunk, std::min(sizeof(chunk), length - body->size()), 0);
    if (got <= 0) return false;
    body->append(chunk, static_cast<size_t>(got));
  }
  return true;
}

void SendAll(int conn, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a client that has gone away into an error return; without it SIGPIPE
    // could end the whole process.
    ssize_t n = send(conn, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Only sends; the worker that called Serve closes the connection. A status without a name of its
// own in the table is sent with the text for 500.
void Respond(int conn, int status, const std::string& body) {
  const char* reason = status == 200   ? "OK"
                       : status == 201 ? "Created"
                       : status == 400 ? "Bad Request"
                       : status == 404 ? "Not Found"
                       : status == 409 ? "Conflict"
                       : status == 411 ? "Length Required"
                       : status == 413 ? "Payload Too Large"
                       : status == 503 ? "Service Unavailable"
                                       : "Internal Server Error";
  SendAll(conn, "HTTP/1.1 " + std::to_string(status) + " " + reason +
                    "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// "/content/<id>/<part>", with the item's key as "key=<hex>" in the query
// (other query fields are ignored).
bool ParsePath(std::string path, int32_t* id, std::string* part, std::string* key) {
  // Either sign starts the query. For "/content/12/video?key=ab&x=1" fields becomes "&key=ab&x=1";
  // the "&" put in front lets one search find the key in first or later place without matching a
  // name that merely ends in "key".
  size_t query = path.find_first_of("?&");
  if (query != std::string::npos) {
    std::string fields = "&" + path.substr(query + 1);
    size_t at = fields.find("&key=");
    // When no "&" follows, find gives npos and the count is huge; substr then stops at the end of
    // the text.
    if (at != std::string::npos) *key = fields.substr(at + 5, fields.find('&', at + 5) - (at + 5));
    path.resize(query);
  }
  const std::string prefix = "/content/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  size_t slash = path.find('/', prefix.size());
  // Refuses an address without a second slash, with an empty id ("/content//x") or with an empty
  // part ("/content/12/").
  if (slash == std::string::npos || slash == prefix.size() || slash + 1 >= path.size()) return false;
  std::string digits = path.substr(prefix.size(), slash - prefix.size());
  // Nine digits reach at most 999999999, which fits int32_t, so the conversion below cannot
  // overflow.
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  *id = static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10));
  *part = path.substr(slash + 1);
  return part->size() <= 64 && part->find('/') == std::string::npos;
}

}  // namespace

// The brackets keep the colons of an IPv6 address apart from the one before the port: "::1"
// becomes "[::1]".
std::string UrlHost(const std::string& host) { return net_stream::IsIpv6(host) ? "[" + host + "]" : host; }

// The accept thread uses this object, so it must have ended before the members go.
ContentHttp::~ContentHttp() { Stop(); }

bool ContentHttp::Start(uint16_t port, std::string* error) {
  net_stream::ListenOptions options;
  options.address = listen_address_;
  options.backlog = 128;
  options.share_port = share_port_;
  port_ = port;
  std::string why;
  // Listen gets a pointer to port_, so Url must be asked only after Start, when the value is
  // settled.
  listener_ = net_stream::Listen(options, &port_, &why);
  if (listener_ < 0) {
    *error = "the content port " + std::to_string(port) + " cannot be had: " + why;
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

// The listener is closed only after the thread has ended, because Run still accepts on it until
// then. The join also waits for requests in progress. A second call finds nothing left to do.
void ContentHttp::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

std::string ContentHttp::Url(int32_t id, const std::string& part, const std::string& key) const {
  return "http://" + UrlHost(public_host_) + ":" + std::to_string(port_) + "/content/" + std::to_string(id) +
         "/" + part + (key.empty() ? std::string() : "?key=" + key);
}

// Accepts until stop_ is set, keeping a list of running workers that only this thread touches.
// Each round first clears away finished workers, then checks the total cap, then the cap for one
// address.
void ContentHttp::Run() {
  struct Worker {
    std::thread thread;
    // Shared by the list entry and the worker's thread, so the flag stays valid for both. It tells
    // when a join will return almost at once.
    std::shared_ptr<std::atomic<bool>> done;
    std::string address;
  };
  std::list<Worker> workers;
  while (!stop_) {
    for (auto it = workers.begin(); it != workers.end();) {
      if (!it->done->load()) {
        ++it;
        continue;
      }
      it->thread.join();
      it = workers.erase(it);
    }
    // At the cap the next clients wait in the listen queue.
    if (workers.size() >= max_workers_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    std::string address;
    int conn = net_stream::Accept(listener_, 50, &address);
    // Having no client is the normal case; going round again lets stop_ and finished workers be
    // noticed.
    if (conn < 0) continue;
    size_t same = 0;
    // Adds 1 for each unfinished worker of the same address. With max_per_address_ at 4, a fifth
    // connection is answered 503 on this thread without starting a worker.
    for (const Worker& worker : workers) same += worker.address == address && !worker.done->load();
    if (same >= max_per_address_) {
      Respond(conn, 503, "");
      close(conn);
      continue;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers.push_back({std::thread([this, conn, done] {
                         // The order matters: done is set last, after the connection is closed, so
                         // a worker counts against the caps until its descriptor is free again.
                         Serve(conn);
                         close(conn);
                         done->store(true);
                       }),
                       done, address});
  }
  // The workers use this object and the store, so Run does not return while one is still going.
  for (Worker& worker : workers) worker.thread.join();
}

// Handles one request and returns without closing the connection. Incomplete requests get no
// answer at all; the rest get exactly one.
void ContentHttp::Serve(int conn) {
  std::string header, body;
  if (!ReadHeader(conn, &header, &body)) return;
  ++requests_;
  size_t line_end = header.find("\r\n");
  std::string line = header.substr(0, line_end);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) return Respond(conn, 400, "");
  std::string method = line.substr(0, sp1);
  std::string path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Documents are looked up before ParsePath, need no key, and are found by everything that
  // follows "/tos/".
  if (method == "GET" && path.rfind("/tos/", 0) == 0) {
    auto document = documents_.find(path.substr(5));
    return document == documents_.end() ? Respond(conn, 404, "") : Respond(conn, 200, document->second);
  }
  int32_t id = 0;
  std::string part, key;
  if (!ParsePath(path, &id, &part, &key)) return Respond(conn, 404, "");
  if (method == "GET") {
    std::string stored;
    int status = store_.GetBody(id, part, key, &stored);
    // A store that hands out damaged bodies, as sent: a byte changed, or cut in half.
    if (status == 200 && part == damage_part_ && !stored.empty()) stored[stored.size() / 2] ^= 0x5A;
    // Respond takes Content-Length from the shortened text, so the client receives a well-formed
    // answer with fewer bytes.
    if (status == 200 && part == cut_part_) stored.resize(stored.size() / 2);
    return Respond(conn, status, status == 200 ? stored : "");
  }
  if (method != "PUT") return Respond(conn, 400, "");
  if (!fail_part_.empty() && part == fail_part_) return Respond(conn, 500, "");
  // Header names compare without case.
  std::string lower = header;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading line break makes this match only at the start of a field, not inside a longer
  // name. Lowering the case keeps the length, so the position found is also right in header, and
  // 17 is the length of the text searched for.
  size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return Respond(conn, 411, "");
  const char* digits = header.c_str() + at + 17;
  while (*digits == ' ' || *digits == '\t') ++digits;
  char* end = nullptr;
  errno = 0;
  unsigned long long length = std::strtoull(digits, &end, 10);
  // Refuses a value with no digits, one too large for the type, and one with other text after it,
  // such as "12abc".
  if (end == digits || errno != 0 || (*end != '\r' && *end != ' ')) return Respond(conn, 400, "");
  // Judged by the declared length, before the rest of the body is read or room is made for it.
  if (length > kMaxBodyBytes) return Respond(conn, 413, "");
  // More bytes than declared came along with the header, so the request contradicts itself.
  if (body.size() > length) return Respond(conn, 400, "");
  if (!ReadBody(conn, static_cast<size_t>(length), &body)) return;  // cut short: nothing is stored
  // The store is called only with a complete body, and its status becomes the answer unchanged.
  Respond(conn, store_.PutBody(id, part, key, body), "");
}

}  // namespace zanvil_service
