// The stand-in service's content store: the Locker's records in a SQLite
// database (the items, their attributes and named parts, with the bodies of
// those parts) so that what players publish outlives a restart of the
// service, and a small HTTP/1.1 endpoint on loopback through which the game
// PUTs and GETs the bodies at the addresses the records hand out
// (/content/<id>/<part>, with "?key=<the item's key>" where one is needed).
// Each item has two random keys that only its owner is handed: an upload
// key that a PUT needs, and a download key that a GET of an item that is
// not both active and public needs; without the key the endpoint answers
// 404, as for an item that is not there. Both are drawn anew whenever the
// audience narrows (public to private or friends-only, friends-only to
// private), so that an address handed out before opens it no more.
// The bodies live in the database, or, with a body folder set, as files in
// that folder (body_files.h): a body is answered 201 only once it is on the
// disk, and one whose file is missing or damaged is answered 500.
//
// Threads: the Locker handlers run on the peer's threads and the HTTP
// endpoint on its own; the store takes a lock around every use of the
// database. All SQL is parameterised. Deleting an item deletes what players
// said of it (ratings, favourites, challenge entries) in the same
// transaction.
// Bad input: a request line or header beyond 8 KiB, a body without a
// Content-Length, a length above 1 MiB, a body cut short, a part that no
// record announced or a record already confirmed is refused with a 4xx
// status and nothing is stored; a connection that stalls for five seconds,
// or whose header takes over 10 s or body over 120 s, is dropped.
// Each connection is served by a worker of its own (at most the limit's
// workers, 64 by default; further ones wait to be accepted; over the limit
// from one address, 16 by default, are answered 503), so a slow client
// holds up nobody else.
#ifndef ZANVIL_APP_ZANVIL_SERVICE_CONTENT_STORE_H_
#define ZANVIL_APP_ZANVIL_SERVICE_CONTENT_STORE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "body_files.h"
#include "database.h"

namespace zanvil_service {

constexpr uint32_t kMaxBodyBytes = 1u << 20;
// Attributes one item may carry, however they were set.
constexpr uint32_t kMaxAttributes = 64;

// A player's text as the log may show it: escaped as EscapedForLog does,
// and cut at 80 bytes.
std::string LogText(const std::string& text);
// A host as a URL carries it (an IPv6 address in brackets).
std::string UrlHost(const std::string& host);

// What one account may store and say, as the operator sets it.
struct Quotas {
  int items_per_day = 50;                  // items created a day
  int64_t bytes_per_account = 64ll << 20;  // bodies kept, all items together
  int pending_minutes = 60;                // an upload not confirmed by then is deleted
  int petitions_per_day = 20;
  int ratings_per_day = 200;
};

struct StoredItem {
  int32_t id = 0;
  std::string lockerType;
  std::string name;
  std::string description;
  int64_t ownerId = 0;
  std::string ownerName;
  int32_t permission = 0;
  int32_t status = 1;  // 0 active, 1 pending, 2 failed
  int32_t created = 0;
  int32_t useCount = 0;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::string> parts;            // "data" first, then the named sub-contents
  std::map<std::string, int64_t> bodySizes;  // parts that have a body
  std::string accessKey;                     // the owner's key to get the bodies
  std::string uploadKey;                     // the owner's key to put them
};

// A fresh random key for an item's addresses (32 hex digits).
std::string NewKey();

class ContentStore {
 public:
  ContentStore() = default;
  ~ContentStore();
  ContentStore(const ContentStore&) = delete;
  ContentStore& operator=(const ContentStore&) = delete;

  // Opens (creating when missing) the database file; false with the reason.
  bool Open(const std::string& path, std::string* error);
  // Bodies uploaded from now on are kept as files in that folder (made when
  // missing) instead of in the database; bodies already in the database stay
  // readable there. False with the reason.
  bool UseBodyFolder(const std::string& path, std::string* error);
  void SetQuotas(const Quotas& quotas) { quotas_ = quotas; }
  const Quotas& quotas() const { return quotas_; }
  // Items the owner created since then (seconds since 1970).
  int CreatedSince(int64_t owner, int64_t since);
  // Deletes every pending item older than the quotas allow; how many went.
  int ExpirePending();
  // The new item's id, or 0 when it could not be stored.
  int32_t Create(const StoredItem& item);
  bool Find(int32_t id, StoredItem* out);
  // Active items of the owner (all owners for 0), newest first.
  std::vector<StoredItem> List(const std::string& lockerType, int64_t ownerId);
  // The item, its attributes, parts and count go; false when there was none.
  bool Delete(int32_t id);
  // Of an active item; false otherwise.
  bool SetPermission(int32_t id, int32_t permission);
  // The name, description and permission of an active item, all three
  // replaced; false otherwise.
  bool UpdateInfo(int32_t id, const std::string& name, const std::string& description, int32_t permission);
  // Sets (or adds, up to kMaxAttributes) one attribute of an active item;
  // false otherwise.
  bool SetAttribute(int32_t id, const std::string& name, const std::string& value);
  // The active item's use count after one more use; -1 when there is none.
  int32_t CountUse(int32_t id);
  // False when the item does not exist or is no longer pending.
  bool Confirm(int32_t id, bool succeeded);
  // 201 stored; 404 unknown item or part, or not the item's key; 409 not
  // pending; 413 the owner's bodies would be over the quota; 500 database.
  int PutBody(int32_t id, const std::string& part, const std::string& key, const std::string& body);
  // 200 with the body; 404 none, or the item needs its key and the key is not it.
  int GetBody(int32_t id, const std::string& part, const std::string& key, std::string* body);

 private:
  bool ReadItem(int32_t id, StoredItem* out);
  bool DeleteLocked(int32_t id);
  // 0 when the body may be PUT (the part's position then), or the status
  // that refuses it.
  int CheckPut(int32_t id, const std::string& part, const std::string& key, size_t size, int64_t* position);
  Quotas quotas_;
  BodyFolder folder_;
  std::mutex mutex_;
  std::unique_ptr<Database> db_;
};

// The HTTP endpoint over a store, on 127.0.0.1 unless told otherwise.
class ContentHttp {
 public:
  explicit ContentHttp(ContentStore& store) : store_(store) {}
  ~ContentHttp();
  // Before Start: the numeric IPv4 or IPv6 address to listen on, the host
  // name the addresses handed to clients carry, and whether other service
  // processes share the port.
  void SetAddresses(const std::string& listen, const std::string& public_host, bool share_port) {
    listen_address_ = listen;
    public_host_ = public_host;
    share_port_ = share_port;
  }
  // Before Start: connections served at once, and from one address.
  void SetLimits(size_t workers, size_t per_address) {
    max_workers_ = workers;
    max_per_address_ = per_address;
  }
  const std::string& public_host() const { return public_host_; }
  bool Start(uint16_t port, std::string* error);
  void Stop();
  uint16_t port() const { return port_; }
  // The address of a part's body, with the item's key when one is given.
  std::string Url(int32_t id, const std::string& part, const std::string& key) const;
  // Answers every PUT of the part so named with 500 and stores nothing: a
  // store that breaks, for trying how the game reports it.
  void FailPart(const std::string& part) { fail_part_ = part; }
  // Answers every GET of the part so named with one byte changed, or with
  // only its first half (Content-Length saying so): damaged downloads.
  void DamagePart(const std::string& part) { damage_part_ = part; }
  void CutPart(const std::string& part) { cut_part_ = part; }
  // Documents served at /tos/<name> (the terms of service and privacy text).
  void SetDocument(const std::string& name, const std::string& text) { documents_[name] = text; }
  int requests() const { return requests_.load(); }

 private:
  void Run();
  void Serve(int conn);
  ContentStore& store_;
  std::string fail_part_;
  std::string damage_part_;
  std::string cut_part_;
  std::map<std::string, std::string> documents_;
  int listener_ = -1;
  std::string listen_address_ = "127.0.0.1";
  size_t max_workers_ = 64;
  size_t max_per_address_ = 16;
  bool share_port_ = false;
  std::string public_host_ = "127.0.0.1";
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace zanvil_service

#endif  // ZANVIL_APP_ZANVIL_SERVICE_CONTENT_STORE_H_
