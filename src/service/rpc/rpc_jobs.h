// Jobs of the online service client and their scheduler. Every RPC waits as a
// job until its reply comes or its time-out passes; every deferred call
// (open a socket next pass, report an error later) is a function job. The
// scheduler runs due jobs once per idle pass on the network library's
// millisecond tick (VormTick, replaceable in tests).
//
// Threads: one thread (the service client's idle pass) schedules, runs and
// cancels jobs. Ownership: a job belongs to the scheduler from scheduleJob on
// and is destroyed by it after it ran, was cancelled or removed; jobs are
// allocated in memory group 129 (NewJob).
// Every job calls back at most once: after it ran, was cancelled or removed
// its id names nothing. A reply that does not decode reaches the callback as
// SDK_ERR_DECODE_FAILED, never as success.
#ifndef ZANVIL_SERVICE_RPC_RPC_JOBS_H_
#define ZANVIL_SERVICE_RPC_RPC_JOBS_H_

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "service/errors/service_errors.h"
#include "service/tdf/tdf.h"
#include "service/zevu2/zevu2.h"

namespace Vexil {

// ---- Callbacks -------------------------------------------------------------------

// {invoker, object, function, member-function data}: calls a member function
// of an object, or a plain function, or nothing.
template <class... Args>
class Functor {
 public:
  using Function = void (*)(Args...);
  Functor() = default;
  Functor(Function function) : function_(function) {}  // NOLINT: plain functions convert
  template <class T, class U>
  static Functor Bind(T* object, void (U::*method)(Args...)) {
    static_assert(sizeof(method) <= sizeof(data_), "member function pointer too large");
    Functor f;
    f.object_ = static_cast<U*>(object);
    f.invoker_ = &InvokeMember<U>;
    std::memcpy(f.data_, &method, sizeof(method));
    return f;
  }
  void operator()(Args... args) const {
    if (invoker_) {
      invoker_(*this, args...);
    } else if (function_) {
      function_(args...);
    }
  }
  void* object() const { return object_; }
  bool isSet() const { return invoker_ || function_; }

 private:
  using Invoker = void (*)(const Functor&, Args...);
  template <class T>
  static void InvokeMember(const Functor& f, Args... args) {
    void (T::*method)(Args...);
    std::memcpy(&method, f.data_, sizeof(method));
    (static_cast<T*>(f.object_)->*method)(args...);
  }
  Invoker invoker_ = nullptr;
  void* object_ = nullptr;
  Function function_ = nullptr;
  alignas(void*) unsigned char data_[3 * sizeof(void*)] = {};
};

// ---- Jobs ------------------------------------------------------------------------------

constexpr uint32_t kJobIdMask = 0x7FFFFFF;
constexpr uint32_t kJobTimedFlag = 0x8000000;

class JobScheduler;
class JobList;

class Job {
 public:
  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  virtual ~Job() = default;
  virtual void execute() = 0;
  virtual void cancel(uint32_t error) { (void)error; }
  virtual bool isAssociatedWith(const void* object) const { return object == associated_; }

  uint32_t getId() const { return id_ & ~kJobTimedFlag; }
  uint32_t getStoredId() const { return id_; }
  void setId(uint32_t id) { id_ = id; }
  const void* getAssociatedObject() const { return associated_; }
  const void* getConnection() const { return connection_; }
  uint32_t getMessageNumber() const { return message_number_; }
  void setConnection(const void* connection, uint32_t message_number) {
    connection_ = connection;
    message_number_ = message_number;
  }

 protected:
  void setAssociatedFromCallback(const void* object) { associated_ = object; }

 private:
  friend class JobScheduler;
  friend class JobList;
  Job* prev_ = nullptr;
  Job* next_ = nullptr;
  JobList* list_ = nullptr;
  uint32_t id_ = 0;
  const void* associated_ = nullptr;
  uint32_t due_ = 0;
  const void* connection_ = nullptr;
  uint32_t message_number_ = 0;
  bool executing_ = false;
};

template <class J, class... A>
J* NewJob(A&&... args) {
  return GroupNew<J>(kGroupDefault, std::forward<A>(args)...);
}

// A job that runs a stored call (plain function, member function with or
// without an argument: any callable).
template <class F>
class FunctionJob : public Job {
 public:
  explicit FunctionJob(F call) : call_(std::move(call)) {}
  void execute() override { call_(); }

 private:
  F call_;
};

class RpcJobBase : public Job {
 public:
  RpcJobBase(uint16_t component, uint16_t command, Tdf* caller_reply)
      : component_(component), command_(command), caller_reply_(caller_reply) {}
  ~RpcJobBase() override;

  virtual void dispatch(Tdf* reply, Tdf* error_reply, uint32_t error) = 0;
  virtual Tdf* createReply(uint8_t* group) {
    (void)group;
    return nullptr;
  }
  virtual Tdf* createErrorReply(uint8_t* group) {
    (void)group;
    return nullptr;
  }

  void execute() override;
  // The caller's reply object (filled or not) stays in the reply position;
  // the error-reply position is empty.
  void cancel(uint32_t error) override { dispatch(caller_reply_, nullptr, error); }
  bool isAssociatedWith(const void* object) const override {
    return Job::isAssociatedWith(object) || (object && object == callback_owner_);
  }
  // The reply arrived: error from its header, body in the receive buffer.
  void onReply(uint32_t error, Zevu2Decoder& decoder, const uint8_t* body, uint32_t size);

  uint16_t getComponentId() const { return component_; }
  uint16_t getCommandId() const { return command_; }
  uint32_t getError() const { return error_; }
  void setError(uint32_t error) { error_ = error; }
  void setCallbackOwner(const void* owner) { callback_owner_ = owner; }
  void setComponentManager(void* manager) { component_manager_ = manager; }
  void* getComponentManager() const { return component_manager_; }

 private:
  uint16_t component_;
  uint16_t command_;
  uint32_t error_ = SDK_ERR_RPC_TIMEOUT;
  Tdf* reply_ = nullptr;
  uint8_t reply_group_ = kGroupDefault;
  bool reply_is_error_ = false;
  Tdf* caller_reply_;
  void* component_manager_ = nullptr;
  const void* callback_owner_ = nullptr;
};

// Marks a command without a reply class: no reply object is made, and the
// callback's reply is always null.
class NoReply : public Tdf {
 public:
  explicit NoReply(uint8_t group = kGroupDefault) : Tdf(group) {}
  bool visit(TdfVisitor&, Tdf&, const Tdf&) override { return true; }
  Tdf* clone(uint8_t) const override { return nullptr; }
  const char* getClassName() const override { return ""; }
  const char* getFullClassName() const override { return ""; }
};

namespace detail {
template <class T>
Tdf* NewReply(uint8_t* group) {
  *group = kGroupDefault;
  if constexpr (std::is_same<T, NoReply>::value) {
    return nullptr;
  } else {
    return GroupNew<T>(kGroupDefault, kGroupDefault);
  }
}
}  // namespace detail

// An RPC whose callback gets (reply, error reply, error, job id).
template <class Reply, class ErrorReply = void>
class RpcJob : public RpcJobBase {
 public:
  using Callback = Functor<Reply*, ErrorReply*, uint32_t, uint32_t>;
  RpcJob(uint16_t component, uint16_t command, const Callback& callback, Reply* caller_reply = nullptr)
      : RpcJobBase(component, command, caller_reply), callback_(callback) {
    Job::setAssociatedFromCallback(callback.object());
  }
  void dispatch(Tdf* reply, Tdf* error_reply, uint32_t error) override {
    callback_(static_cast<Reply*>(reply), static_cast<ErrorReply*>(error_reply), error, getId());
  }
  Tdf* createReply(uint8_t* group) override { return detail::NewReply<Reply>(group); }
  Tdf* createErrorReply(uint8_t* group) override { return detail::NewReply<ErrorReply>(group); }

 private:
  Callback callback_;
};

// An RPC whose command has no error-reply class: (reply, error, job id).
template <class Reply>
class RpcJob<Reply, void> : public RpcJobBase {
 public:
  using Callback = Functor<Reply*, uint32_t, uint32_t>;
  RpcJob(uint16_t component, uint16_t command, const Callback& callback, Reply* caller_reply = nullptr)
      : RpcJobBase(component, command, caller_reply), callback_(callback) {
    Job::setAssociatedFromCallback(callback.object());
  }
  void dispatch(Tdf* reply, Tdf*, uint32_t error) override {
    callback_(static_cast<Reply*>(reply), error, getId());
  }
  Tdf* createReply(uint8_t* group) override { return detail::NewReply<Reply>(group); }

 private:
  Callback callback_;
};

// ---- Scheduler ---------------------------------------------------------------------------

class JobList {
 public:
  Job* head() const { return head_; }
  void pushBack(Job* job);
  void insertBefore(Job* position, Job* job);  // null position: at the end
  void unlink(Job* job);

 private:
  Job* head_ = nullptr;
  Job* tail_ = nullptr;
};

// A callback kept by id until a deferred job takes it.
using RegisteredCallback = Functor<const void*>;

class JobScheduler {
 public:
  JobScheduler() = default;
  JobScheduler(const JobScheduler&) = delete;
  JobScheduler& operator=(const JobScheduler&) = delete;
  // Destroys every job still waiting, without running or cancelling it.
  ~JobScheduler();

  uint32_t reserveJobId();
  // Takes ownership; a null job gives 0. Returns the stored id (with the
  // timed flag when delayed).
  uint32_t scheduleJob(Job* job, const void* associated, uint32_t delay_ms, uint32_t job_id);
  void execute(uint32_t now);
  void idle(uint32_t now, uint32_t elapsed) {
    (void)elapsed;
    execute(now);
  }
  // Found (true) also for the job that is running; that one is left alone.
  bool cancelJob(uint32_t job_id, uint32_t error);
  bool removeJob(uint32_t job_id);
  void cancelByConnection(const void* connection, uint32_t error);
  void removeAssociated(const void* object);
  // Unlinks and hands over the job waiting for this reply (null when none);
  // the caller runs it and then calls destroyJob.
  Job* takeReplyJob(const void* connection, uint32_t message_number);
  bool setCallbackOwner(uint32_t job_id, const void* owner);
  void destroyJob(Job* job);

  uint32_t registerCallback(const RegisteredCallback& callback);
  bool takeCallback(uint32_t callback_id, RegisteredCallback* out, bool remove);
  void removeCallback(uint32_t callback_id);

  // A function job: any callable, run once after delay_ms (0: next pass).
  template <class F>
  uint32_t scheduleCall(F call, const void* associated, uint32_t delay_ms) {
    return scheduleJob(NewJob<FunctionJob<F>>(std::move(call)), associated, delay_ms, 0);
  }

  // Test and diagnostics view.
  uint32_t pendingJobs() const;
  // Jobs waiting for a reply of the service (a connection's message).
  uint32_t awaitingReplies() const;

 private:
  Job* FindById(uint32_t job_id) const;
  template <class Pred>
  Job* FindFirst(Pred pred) const;
  void InsertTimed(Job* job);
  void RunAndDestroy(Job* job);
  void CancelAndDestroy(Job* job, uint32_t error);

  JobList immediate_;
  JobList timed_;
  JobList pending_;
  bool executing_ = false;
  Job* current_ = nullptr;
  uint32_t next_id_ = 1;
  struct Entry {
    uint32_t id;
    RegisteredCallback callback;
  };
  Entry* callbacks_ = nullptr;
  uint32_t callback_count_ = 0;
  uint32_t callback_capacity_ = 0;
  uint32_t next_callback_id_ = 1;
};

// A job that takes a registered callback out of the scheduler and calls it
// with its values; destroying it unregisters the callback when still there.
template <class Values>
class DeferredCallbackJob : public Job {
 public:
  DeferredCallbackJob(JobScheduler* scheduler, uint32_t callback_id, const Values& values)
      : scheduler_(scheduler), callback_id_(callback_id), values_(values) {}
  ~DeferredCallbackJob() override { scheduler_->removeCallback(callback_id_); }
  void execute() override {
    RegisteredCallback callback;
    if (scheduler_->takeCallback(callback_id_, &callback, true)) callback(&values_);
  }

 private:
  JobScheduler* scheduler_;
  uint32_t callback_id_;
  Values values_;
};

// Where rendered requests and replies go (the printer's line hook); none by
// default, and then nothing is rendered.
void SetServiceLogHook(TdfPrinter::LineHook hook, void* user);
void LogServiceObject(Tdf* object);
bool ServiceLogEnabled();

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_RPC_RPC_JOBS_H_
