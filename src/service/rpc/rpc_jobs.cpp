/*
 * Keeps the client's jobs in three linked lists: immediate ones, delayed ones sorted by due time,
 * and those scheduled while a pass is running. A pass runs the first list, then the jobs whose
 * time has passed, and last sorts the third list into the other two. An RPC job ends in dispatch
 * by one of three ways: its reply is decoded by onReply, its due time passes, or it is cancelled.
 * Deferred callbacks sit apart in an array sorted by id, and the log hook is one global pair
 * shared by all schedulers.
 */
#include "service/rpc/rpc_jobs.h"

#include <cstdio>

#include "net/platform/net_platform.h"

namespace Vexil {

// ---- Log hook -----------------------------------------------------------------------

namespace {
TdfPrinter::LineHook g_log_hook = nullptr;
void* g_log_user = nullptr;
}  // namespace

// The user pointer goes back to the hook with each line, so it must stay valid until the hook is
// replaced. A null hook turns logging off.
void SetServiceLogHook(TdfPrinter::LineHook hook, void* user) {
  g_log_hook = hook;
  g_log_user = user;
}

bool ServiceLogEnabled() { return g_log_hook != nullptr; }

void LogServiceObject(Tdf* object) {
  if (!g_log_hook || !object) return;
  TdfPrinter printer(g_log_hook, g_log_user);
  printer.visit(*object);
}

// ---- RPC jobs --------------------------------------------------------------------------

RpcJobBase::~RpcJobBase() {
  // Only an object made by onReply is freed, in the group it came from; the caller's reply object
  // stays the caller's.
  if (reply_) GroupDelete(reply_group_, reply_);
}

// Chooses where the body goes: a success fills the caller's object if there is one, anything else
// an object from createReply or createErrorReply. It reports through execute but does not destroy
// the job, which is left to whoever delivered the reply.
void RpcJobBase::onReply(uint32_t error, Zevu2Decoder& decoder, const uint8_t* body, uint32_t size) {
  error_ = error;
  if (error == 0 && caller_reply_) {
    bool ok = decoder.decode(*caller_reply_, body, size);
    // The caller keeps this object beyond the receive buffer's life.
    if (ok && decoder.isReferenceMode() && decoder.referencedBytes() != 0) ok = caller_reply_->compact();
    if (!ok) error_ = SDK_ERR_DECODE_FAILED;
  } else {
    uint8_t group = kGroupDefault;
    Tdf* object = error != 0 ? createErrorReply(&group) : createReply(&group);
    // Null for a command without a class for this kind of reply; the body is then not decoded and
    // the error stays as the header gave it.
    if (object) {
      reply_ = object;
      reply_group_ = group;
      reply_is_error_ = error != 0;
      if (!decoder.decode(*object, body, size)) {
        // A half-filled object is never handed on as if it were the answer.
        GroupDelete(reply_group_, reply_);
        reply_ = nullptr;
        // When the body of an error reply does not decode, the service's own error code is kept,
        // as it says more than a decode failure.
        if (error == 0) error_ = SDK_ERR_DECODE_FAILED;
      }
    }
  }
  execute();
}

// Reached from onReply, or straight from the scheduler when no reply came. In the second case
// error_ still has its initial SDK_ERR_RPC_TIMEOUT, which is how a time-out gets reported.
void RpcJobBase::execute() {
  if (g_log_hook) {
    char line[160];
    int n = std::snprintf(line, sizeof(line), "RPC reply: component %u, command %u, job %u", component_,
                          command_, getId());
    // snprintf returns the length it wanted to write, so the suffix is added only if the text
    // fitted; otherwise the remaining size would wrap around.
    if (n > 0 && static_cast<size_t>(n) < sizeof(line)) {
      const char* name = GetSystemErrorName(error_);
      FormatErrorSuffix(line + n, sizeof(line) - static_cast<size_t>(n), error_, name ? name : "");
    }
    g_log_hook(g_log_user, line);
  }
  // On an error the caller's object may be half filled, so the error reply, if any, is rendered
  // instead.
  LogServiceObject(caller_reply_ && error_ == 0 ? caller_reply_ : reply_);
  if (error_ == 0) {
    dispatch(caller_reply_ ? caller_reply_ : reply_, nullptr, 0);
  } else {
    dispatch(caller_reply_, reply_is_error_ ? reply_ : nullptr, error_);
  }
}

// ---- Lists ------------------------------------------------------------------------------

void JobList::pushBack(Job* job) { insertBefore(nullptr, job); }

// The job must not be on a list yet, and position must be on this one. With an empty list both
// head_ and tail_ end up at the job.
void JobList::insertBefore(Job* position, Job* job) {
  job->list_ = this;
  job->next_ = position;
  job->prev_ = position ? position->prev_ : tail_;
  if (job->prev_) {
    job->prev_->next_ = job;
  } else {
    head_ = job;
  }
  if (position) {
    position->prev_ = job;
  } else {
    tail_ = job;
  }
}

void JobList::unlink(Job* job) {
  if (job->prev_) {
    job->prev_->next_ = job->next_;
  } else {
    head_ = job->next_;
  }
  if (job->next_) {
    job->next_->prev_ = job->prev_;
  } else {
    tail_ = job->prev_;
  }
  job->prev_ = job->next_ = nullptr;
  // destroyJob reads a null list_ as already unlinked, which is the state takeReplyJob hands a job
  // over in.
  job->list_ = nullptr;
}

// ---- Scheduler --------------------------------------------------------------------------

JobScheduler::~JobScheduler() {
  // Jobs go before the callback array, because the destructor of a DeferredCallbackJob still looks
  // into that array.
  for (JobList* list : {&immediate_, &timed_, &pending_}) {
    while (Job* job = list->head()) {
      list->unlink(job);
      GroupDelete(kGroupDefault, job);
    }
  }
  for (uint32_t i = 0; i < callback_count_; ++i) callbacks_[i].~Entry();
  GroupFree(kGroupLongLived, callbacks_);
}

uint32_t JobScheduler::reserveJobId() {
  uint32_t id = next_id_;
  // Ids run from 1 to kJobIdMask; 0 is skipped because scheduleJob takes it to mean that no id was
  // given.
  next_id_ = next_id_ >= kJobIdMask ? 1 : next_id_ + 1;
  return id;
}

// Compares by signed difference so that order survives a wrap of the tick: 0xFFFFFFF0 - 0x10 is
// -32, so the job due at 0x10 goes behind. Equal due times also go behind, which keeps the order
// of scheduling.
void JobScheduler::InsertTimed(Job* job) {
  Job* position = timed_.head();
  while (position && static_cast<int32_t>(position->due_ - job->due_) <= 0) position = position->next_;
  timed_.insertBefore(position, job);
}

uint32_t JobScheduler::scheduleJob(Job* job, const void* associated, uint32_t delay_ms, uint32_t job_id) {
  if (!job) return 0;
  // Null leaves the association an RpcJob took from its callback's object.
  if (associated) job->associated_ = associated;
  // An id already set on the job wins, then the one passed in, then a fresh one.
  if ((job->id_ & kJobIdMask) == 0) job->id_ = (job_id & kJobIdMask) ? (job_id & kJobIdMask) : reserveJobId();
  if (delay_ms != 0) {
    job->due_ = VormTick() + delay_ms;
    if (job->due_ == 0) job->due_ = 1;  // 0 marks an immediate job
    job->id_ |= kJobTimedFlag;
    if (executing_) {
      pending_.pushBack(job);
    } else {
      InsertTimed(job);
    }
  } else {
    job->due_ = 0;
    job->id_ &= ~kJobTimedFlag;
    (executing_ ? pending_ : immediate_).pushBack(job);
  }
  return job->id_;
}

void JobScheduler::RunAndDestroy(Job* job) {
  // Off the list before it runs, so nothing the job calls can find it there and destroy it under
  // its own feet.
  job->list_->unlink(job);
  job->executing_ = true;
  current_ = job;
  job->execute();
  current_ = nullptr;
  job->executing_ = false;
  GroupDelete(kGroupDefault, job);
}

void JobScheduler::execute(uint32_t now) {
  if (executing_) return;
  executing_ = true;
  while (Job* job = immediate_.head()) RunAndDestroy(job);
  while (Job* job = timed_.head()) {
    // The due time must have passed, not just been reached: a job due at 110 waits at 110 and runs
    // at 111.
    if (static_cast<int32_t>(now - job->due_) <= 0) break;
    RunAndDestroy(job);
  }
  // Sorted in only after both loops, so a job that keeps rescheduling itself without delay cannot
  // hold the pass forever.
  while (Job* job = pending_.head()) {
    pending_.unlink(job);
    if (job->due_ != 0) {
      InsertTimed(job);
    } else {
      immediate_.pushBack(job);
    }
  }
  executing_ = false;
}

template <class Pred>
Job* JobScheduler::FindFirst(Pred pred) const {
  for (const JobList* list : {&immediate_, &timed_, &pending_}) {
    for (Job* job = list->head(); job; job = job->next_) {
      if (pred(job)) return job;
    }
  }
  return nullptr;
}

Job* JobScheduler::FindById(uint32_t job_id) const {
  uint32_t id = job_id & kJobIdMask;
  return FindFirst([id](Job* job) { return job->getId() == id; });
}

void JobScheduler::destroyJob(Job* job) {
  if (!job) return;
  if (job->list_) job->list_->unlink(job);
  GroupDelete(kGroupDefault, job);
}

bool JobScheduler::cancelJob(uint32_t job_id, uint32_t error) {
  if (current_ && current_->getId() == (job_id & kJobIdMask)) return true;
  Job* job = FindById(job_id);
  if (!job) return false;
  CancelAndDestroy(job, error);
  return true;
}

void JobScheduler::CancelAndDestroy(Job* job, uint32_t error) {
  job->executing_ = true;
  job->list_->unlink(job);  // out of the lists first: its cancel may schedule or cancel others
  // A running job may cancel another one; current_ must then point to the running job again.
  Job* saved = current_;
  current_ = job;
  job->cancel(error);
  current_ = saved;
  GroupDelete(kGroupDefault, job);
}

bool JobScheduler::removeJob(uint32_t job_id) {
  if (current_ && current_->getId() == (job_id & kJobIdMask)) return true;
  Job* job = FindById(job_id);
  if (!job) return false;
  destroyJob(job);
  return true;
}

// The connection must not be null, since jobs that wait for no reply store null and would match.
void JobScheduler::cancelByConnection(const void* connection, uint32_t error) {
  // Each cancel may change the lists, so look again from the start each time.
  while (Job* job = FindFirst([connection](Job* j) { return j->connection_ == connection; })) {
    CancelAndDestroy(job, error);
  }
}

void JobScheduler::removeAssociated(const void* object) {
  if (!object) return;
  while (Job* job = FindFirst([object](Job* j) { return j->isAssociatedWith(object); })) destroyJob(job);
  for (uint32_t i = 0; i < callback_count_;) {
    if (callbacks_[i].callback.object() == object) {
      // The array closes up over the removed entry, so the same index is looked at again.
      removeCallback(callbacks_[i].id);
    } else {
      ++i;
    }
  }
}

Job* JobScheduler::takeReplyJob(const void* connection, uint32_t message_number) {
  Job* job =
      FindFirst([&](Job* j) { return j->connection_ == connection && j->message_number_ == message_number; });
  if (job) job->list_->unlink(job);
  return job;
}

bool JobScheduler::setCallbackOwner(uint32_t job_id, const void* owner) {
  Job* job = FindById(job_id);
  // Gives null both for an unknown id and for a job that is not an RPC.
  auto* rpc = dynamic_cast<RpcJobBase*>(job);
  if (!rpc) return false;
  rpc->setCallbackOwner(owner);
  return true;
}

uint32_t JobScheduler::pendingJobs() const {
  uint32_t n = 0;
  for (const JobList* list : {&immediate_, &timed_, &pending_}) {
    for (Job* job = list->head(); job; job = job->next_) ++n;
  }
  return n;
}

uint32_t JobScheduler::awaitingReplies() const {
  uint32_t n = 0;
  for (const JobList* list : {&immediate_, &timed_, &pending_}) {
    for (Job* job = list->head(); job; job = job->next_) n += job->connection_ != nullptr ? 1 : 0;
  }
  return n;
}

// ---- Callback registry -------------------------------------------------------------------------

uint32_t JobScheduler::registerCallback(const RegisteredCallback& callback) {
  if (callback_count_ == callback_capacity_) {
    uint32_t capacity = callback_capacity_ ? callback_capacity_ * 2 : 4;
    auto* fresh = static_cast<Entry*>(GroupAlloc(kGroupLongLived, sizeof(Entry) * capacity));
    // The old array is still in place, so a failed allocation loses no callback; 0 is never a
    // valid id.
    if (!fresh) return 0;
    for (uint32_t i = 0; i < callback_count_; ++i) {
      new (&fresh[i]) Entry(callbacks_[i]);
      callbacks_[i].~Entry();
    }
    GroupFree(kGroupLongLived, callbacks_);
    callbacks_ = fresh;
    callback_capacity_ = capacity;
  }
  uint32_t id = next_callback_id_++;
  if (next_callback_id_ == 0) next_callback_id_ = 1;
  // Ids only grow (until they wrap), so the new entry mostly goes last.
  uint32_t at = callback_count_;
  while (at > 0 && callbacks_[at - 1].id > id) --at;
  // Reached after the ids wrapped: with 0xFFFFFFFE and 0xFFFFFFFF stored, new id 1 goes to slot 0.
  // The slot past the end is raw memory and must be constructed; the others are live and are
  // assigned.
  if (at < callback_count_) {
    new (&callbacks_[callback_count_]) Entry(callbacks_[callback_count_ - 1]);
    for (uint32_t i = callback_count_ - 1; i > at; --i) callbacks_[i] = callbacks_[i - 1];
    callbacks_[at] = Entry{id, callback};
  } else {
    new (&callbacks_[at]) Entry{id, callback};
  }
  ++callback_count_;
  return id;
}

// Finds the first entry whose id is not below callback_id. For id 5 among 1 to 6, mid goes 3, 5, 4
// and the search ends at slot 4.
bool JobScheduler::takeCallback(uint32_t callback_id, RegisteredCallback* out, bool remove) {
  uint32_t lo = 0, hi = callback_count_;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (callbacks_[mid].id < callback_id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo >= callback_count_ || callbacks_[lo].id != callback_id) return false;
  if (out) *out = callbacks_[lo].callback;
  if (remove) {
    for (uint32_t i = lo; i + 1 < callback_count_; ++i) callbacks_[i] = callbacks_[i + 1];
    callbacks_[--callback_count_].~Entry();
  }
  return true;
}

// An unknown id does nothing, which DeferredCallbackJob relies on: its destructor runs after
// execute has already taken the callback.
void JobScheduler::removeCallback(uint32_t callback_id) { takeCallback(callback_id, nullptr, true); }

}  // namespace Vexil
