// The pieces every service component and the hub share: components and the
// per-user component manager that routes their requests to a connection and
// the connection's notifications back to them, the handler list that may be
// changed while it dispatches, and the state dispatcher that tells three
// lists of handlers about each change of a user's state.
//
// Threads: the service client's thread only (its idle pass and the calls into
// it). Ownership: a component manager owns its components and frees them
// through memory group 1; handler lists never own their handlers.
// Bad input: a notification for a component that is not registered is
// dropped; unknown command, notification and error ids name as "".
#ifndef ZANVIL_SERVICE_COMPONENT_COMPONENT_H_
#define ZANVIL_SERVICE_COMPONENT_COMPONENT_H_

#include <cstddef>
#include <cstdint>

#include "service/errors/service_errors.h"
#include "service/rpc/rpc_jobs.h"
#include "service/tdf/tdf.h"
#include "service/wire/connection.h"

namespace Vexil {

// ---- Text helpers ----------------------------------------------------------------

// Formats into out; a result that does not fit (or a formatting error) leaves
// "" and gives 0, else the length.
int FormatText(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int CompareText(const char* a, const char* b);
// Compares after folding A-Z to a-z.
int CompareTextFolded(const char* a, const char* b);
// Copies at most size - 1 characters and always ends with a terminator (a
// null source gives ""); nothing for size 0.
void CopyText(char* out, const char* source, size_t size);
// "%hu.%hu.%hu.%hu", most significant byte first.
void FormatIpAddress(uint32_t address, char* out, size_t size);

// ---- Handler lists -----------------------------------------------------------------

// Object pointers with room for 8 before growing. Adding during a dispatch
// takes effect after it; removing clears the entry at once, so a removed
// handler is never called again, even later in the same dispatch.
template <class T>
class HandlerList {
 public:
  HandlerList() : items_(kGroupLongLived), additions_(kGroupLongLived) {
    items_.reserve(8);
    additions_.reserve(8);
  }
  HandlerList(const HandlerList&) = delete;
  HandlerList& operator=(const HandlerList&) = delete;

  void add(T* handler) {
    if (!handler || Find(items_, handler) >= 0 || Find(additions_, handler) >= 0) return;
    if (depth_ > 0) {
      additions_.emplace_back(handler);
      return;
    }
    for (uint32_t i = 0; i < items_.size(); ++i) {
      if (!items_[i]) {
        items_[i] = handler;
        return;
      }
    }
    items_.emplace_back(handler);
  }
  void remove(T* handler) {
    int at = Find(items_, handler);
    if (at >= 0) {
      items_[static_cast<uint32_t>(at)] = nullptr;
      return;
    }
    at = Find(additions_, handler);
    if (at >= 0) additions_.erase(static_cast<uint32_t>(at));
  }
  template <class F>
  void dispatch(F call) {
    ++depth_;
    for (uint32_t i = 0; i < items_.size(); ++i) {
      if (items_[i]) call(items_[i]);
    }
    if (--depth_ == 0 && additions_.size() != 0) {
      for (uint32_t i = 0; i < additions_.size(); ++i) {
        T* pending = additions_[i];
        additions_[i] = nullptr;
        add(pending);
      }
      additions_.clear();
    }
  }
  bool contains(T* handler) const { return Find(items_, handler) >= 0 || Find(additions_, handler) >= 0; }

 private:
  static int Find(const detail::GroupArray<T*>& list, T* handler) {
    for (uint32_t i = 0; i < list.size(); ++i) {
      if (list[i] == handler) return static_cast<int>(i);
    }
    return -1;
  }
  detail::GroupArray<T*> items_;
  detail::GroupArray<T*> additions_;
  int depth_ = 0;
};

// ---- State dispatch ---------------------------------------------------------------------

class StateDispatcher;

class StateHandler {
 public:
  virtual ~StateHandler() = default;
  virtual void onStateChange(StateDispatcher* dispatcher, uint32_t user_index, uint32_t old_state,
                             uint32_t new_state, uint32_t error) = 0;
};

// A state with three handler lists: A for the game, B for the client's own
// managers, C for the user and connection managers. A rise is told to C, B,
// then A; a fall to A, B, then C, so the game sees a rise last and a fall
// first.
class StateDispatcher {
 public:
  StateDispatcher() = default;
  StateDispatcher(const StateDispatcher&) = delete;
  StateDispatcher& operator=(const StateDispatcher&) = delete;
  virtual ~StateDispatcher() = default;

  virtual uint32_t getState() const { return state_; }
  virtual void addHandler(StateHandler* handler) { list_a_.add(handler); }
  virtual void removeHandler(StateHandler* handler) { list_a_.remove(handler); }
  virtual void setState(uint32_t new_state, uint32_t user_index, uint32_t error);

  void addHandlerB(StateHandler* handler) { list_b_.add(handler); }
  void removeHandlerB(StateHandler* handler) { list_b_.remove(handler); }
  void addHandlerC(StateHandler* handler) { list_c_.add(handler); }
  void removeHandlerC(StateHandler* handler) { list_c_.remove(handler); }

 private:
  void Tell(HandlerList<StateHandler>& list, uint32_t user_index, uint32_t old_state, uint32_t new_state,
            uint32_t error);
  uint32_t state_ = 1;
  HandlerList<StateHandler> list_a_;
  HandlerList<StateHandler> list_b_;
  HandlerList<StateHandler> list_c_;
};

// ---- Components -------------------------------------------------------------------------------

class ComponentManager;

class Component : public ErrorNameSource {
 public:
  Component(ComponentManager* manager, uint16_t component_id) : manager_(manager), id_(component_id) {}
  ~Component() override = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  virtual const char* getComponentName() const = 0;
  virtual const char* getCommandName(uint16_t command_id) const {
    (void)command_id;
    return "";
  }
  virtual const char* getNotificationName(uint16_t notification_id) const {
    (void)notification_id;
    return "";
  }
  const char* getErrorName(uint32_t code) const override {
    (void)code;
    return "";
  }
  virtual void onNotification(uint16_t notification_id, const uint8_t* body, uint32_t length) {
    (void)notification_id;
    (void)body;
    (void)length;
  }

  uint16_t getComponentId() const override { return id_; }
  ComponentManager* getComponentManager() const { return manager_; }

 private:
  ComponentManager* manager_;
  uint16_t id_;
};

using ComponentFactory = Component* (*)(ComponentManager* manager);

// A component's notification handler: the component calls the invoker with
// the functor and the decoded notification; the object and its member (a
// function taking the object) are the invoker's to use.
template <class Notification>
struct NotificationFunctor {
  using Invoker = void (*)(const NotificationFunctor& functor, const Notification& notification);
  using Member = void (*)(void* object, const Notification& notification);
  Invoker invoker = nullptr;
  void* object = nullptr;
  Member member = nullptr;
};

// The invoker of a handler that is a member of an object: the functor's
// member called on its object with the notification.
template <class Notification>
void InvokeMemberNotificationHandler(const NotificationFunctor<Notification>& functor,
                                     const Notification& notification) {
  if (functor.member != nullptr) functor.member(functor.object, notification);
}

// One per user of a connection: its components sorted by id. Requests go to
// the connection with the manager's user index; without a connection a
// request's job reports SDK_ERR_NOT_CONNECTED on the next pass.
class ComponentManager : public NotificationHandler {
 public:
  ComponentManager(JobScheduler& scheduler, Connection* connection, uint32_t user_index);
  ~ComponentManager() override;
  ComponentManager(const ComponentManager&) = delete;
  ComponentManager& operator=(const ComponentManager&) = delete;

  // Registers factory(this) under the id unless the id is taken (then the
  // factory is not called). False when the entry or the component cannot be
  // had.
  bool addComponent(uint16_t component_id, ComponentFactory factory);
  Component* getComponent(uint16_t component_id) const;
  // The job's id (also in *job_id_out when given); takes ownership of job.
  uint32_t sendRequest(uint32_t* job_id_out, uint16_t component_id, uint16_t command_id, Tdf* request,
                       RpcJobBase* job, uint32_t job_id, uint32_t timeout_ms);
  void onNotification(uint16_t component_id, uint16_t notification_id, const uint8_t* body,
                      uint32_t length) override;
  const char* getErrorName(uint32_t code) const;

  // The game's look-ups: the component of that id in a manager (null for
  // no manager or no such component), and the challenges component.
  static Component* FindComponent(const ComponentManager* manager, uint16_t component_id);
  static Component* FindZanvilChallengesComponent(const ComponentManager* manager);

  void setConnection(Connection* connection) { connection_ = connection; }
  Connection* getConnection() const { return connection_; }
  JobScheduler& getScheduler() const { return scheduler_; }
  uint32_t getUserIndex() const { return user_index_; }
  uint32_t componentCount() const { return entries_.size(); }

 private:
  struct Entry {
    uint16_t id;
    Component* component;
  };
  uint32_t LowerBound(uint16_t id) const;

  JobScheduler& scheduler_;
  Connection* connection_;
  uint32_t user_index_;
  detail::GroupArray<Entry> entries_;
};

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_COMPONENT_COMPONENT_H_
