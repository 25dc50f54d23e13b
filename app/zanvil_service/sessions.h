// Who each connection to the service is: an account whose credentials it
// gave (not yet signed in with a persona) and, once a sign-in completes,
// the signed-in user the other components act for. Nothing is shared
// between connections: a request is answered as the connection it came on,
// and a connection that closes takes its session with it.
//
// Threads: any; one lock around the map.
#ifndef ZANVIL_APP_ZANVIL_SERVICE_SESSIONS_H_
#define ZANVIL_APP_ZANVIL_SERVICE_SESSIONS_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zanvil_service {

struct SessionUser {
  int64_t userId = 0;  // 0: not signed in
  std::string persona;
  bool moderator = false;  // the account may moderate others' items
};

class Sessions {
 public:
  // The signed-in user of the connection (userId 0 when none).
  SessionUser Of(uint64_t connection) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(connection);
    return it == sessions_.end() ? SessionUser() : it->second.user;
  }
  // The account whose credentials the connection gave (0 when none).
  int64_t AccountOf(uint64_t connection) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(connection);
    return it == sessions_.end() ? 0 : it->second.account;
  }
  // Credentials accepted: the account, not yet signed in with a persona.
  void Accept(uint64_t connection, int64_t account) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = sessions_[connection];
    entry.account = account;
    entry.user = SessionUser();
  }
  void SignIn(uint64_t connection, const SessionUser& user) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = sessions_[connection];
    entry.account = user.userId;
    entry.user = user;
  }
  void End(uint64_t connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(connection);
  }
  // Failed sign-ins on the connection after one more.
  int CountFailure(uint64_t connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ++sessions_[connection].failures;
  }
  // Failed sign-ins from the address within the last `window` seconds,
  // after one more when `count` is set.
  int AddressFailures(const std::string& address, int64_t now, int64_t window, bool count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count && failures_by_address_.size() > 100000) failures_by_address_.clear();
    std::vector<int64_t>& times = failures_by_address_[address];
    times.erase(std::remove_if(times.begin(), times.end(), [&](int64_t t) { return t < now - window; }),
                times.end());
    if (count) times.push_back(now);
    const int failures = static_cast<int>(times.size());
    if (times.empty()) failures_by_address_.erase(address);
    return failures;
  }
  // Accounts made on the connection after one more.
  int CountCreation(uint64_t connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ++sessions_[connection].creations;
  }

 private:
  struct Entry {
    int64_t account = 0;
    SessionUser user;
    int failures = 0;
    int creations = 0;
  };
  mutable std::mutex mutex_;
  std::map<uint64_t, Entry> sessions_;
  std::map<std::string, std::vector<int64_t>> failures_by_address_;
};

}  // namespace zanvil_service

#endif  // ZANVIL_APP_ZANVIL_SERVICE_SESSIONS_H_
