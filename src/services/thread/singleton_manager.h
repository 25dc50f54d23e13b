// The process singleton registry: one record per process, found by every
// module that joins it, holding the list of singletons shared between
// modules (this game registers none) and its lock. Joins of one process are
// serialised by the mutex named "SingleMgrMutex" plus eight hex digits.
//
// The record is kept in this process's own memory and is never located
// through the environment: a pointer read from an environment variable would
// let outside input choose an address. Each `SingletonManager` stands for one
// module; `Acquire`/`Release` are the program's own module.
//
// Threads: joins and leaves may run on any thread; counts change atomically.
#ifndef ZANVIL_SERVICES_THREAD_SINGLETON_MANAGER_H_
#define ZANVIL_SERVICES_THREAD_SINGLETON_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <mutex>

namespace qn::core {

struct SingletonRegistry {
  SingletonRegistry* next = this;  // list head of shared singletons; empty
  SingletonRegistry* previous = this;
  std::atomic<int32_t> references{0};  // modules that joined
  std::mutex lock;                     // guards the list for its users
};

class SingletonManager {
 public:
  // Joins the registry; a second join of the same module counts once.
  bool Join();
  // Leaves; the last leave of the last module frees the record.
  void Leave();
  SingletonRegistry* registry() const { return registry_; }
  int32_t joinCount() const { return joins_.load(); }

  static bool Acquire();
  static void Release();
  static SingletonManager& ThisModule();
  // The name shared by the join mutex of this process.
  static const char* MutexName();

 private:
  SingletonRegistry* registry_ = nullptr;
  std::atomic<int32_t> joins_{0};
};

}  // namespace qn::core

#endif  // ZANVIL_SERVICES_THREAD_SINGLETON_MANAGER_H_
