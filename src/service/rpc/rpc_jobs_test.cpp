/*
 * Drives a JobScheduler by hand through timing, ids, replies, cancelling, the callback registry
 * and logging. Time is faked twice over: g_now sets the tick from which due times are computed,
 * while each execute call is given its own current time. RPC tests build jobs with MakeJob, whose
 * callback writes what it received into an Outcome, and then check that record. Replies are fed in
 * by calling onReply with hand-made bodies, so no connection is involved.
 */
#include "service/rpc/rpc_jobs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/platform/net_platform.h"
#include "service/zevu2/testing/sample_classes.h"

namespace Vexil {
namespace {

using zevu2_testkit::Inner;
using zevu2_testkit::Other;

// A global because the tick source is a plain function pointer and cannot carry state.
uint32_t g_now = 0;
uint32_t FakeTick() { return g_now; }

class JobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 100;
    VormSetTickSource(&FakeTick);
  }
  void TearDown() override { VormSetTickSource(nullptr); }
  JobScheduler scheduler_;
};

// From tick 100 the jobs are due at 110, 110, 105 and 120. At 110 only the one due at 105 has
// passed its time; at 111 the two due at 110 follow in the order they were scheduled.
TEST_F(JobsTest, TimedJobsRunInDueOrderStrictlyAfterTheirDueTime) {
  std::vector<int> order;
  scheduler_.scheduleCall([&] { order.push_back(1); }, nullptr, 10);
  scheduler_.scheduleCall([&] { order.push_back(2); }, nullptr, 10);
  scheduler_.scheduleCall([&] { order.push_back(0); }, nullptr, 5);
  scheduler_.scheduleCall([&] { order.push_back(3); }, nullptr, 20);
  scheduler_.execute(110);
  EXPECT_EQ(order, (std::vector<int>{0}));
  scheduler_.execute(111);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  scheduler_.execute(200);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(scheduler_.pendingJobs(), 0u);
}

// 0xFFFFFFF0 + 0x20 wraps to 0x10. At 0xFFFFFFFF the signed difference is -17, so the job waits;
// at 0x11 it is 1 and the job runs.
TEST_F(JobsTest, DueTimesWrapWithTheTick) {
  g_now = 0xFFFFFFF0u;
  bool ran = false;
  scheduler_.scheduleCall([&] { ran = true; }, nullptr, 0x20);
  scheduler_.execute(0xFFFFFFFFu);
  EXPECT_FALSE(ran);
  scheduler_.execute(0x11);
  EXPECT_TRUE(ran);
}

TEST_F(JobsTest, JobsScheduledWhileRunningWaitForTheNextPass) {
  std::vector<std::string> log;
  uint32_t self_id = 0;
  // The lambda reads self_id by reference: the id is known only once scheduleCall returns, which
  // is before any pass runs the job.
  self_id = scheduler_.scheduleCall(
      [&] {
        log.push_back("outer");
        EXPECT_TRUE(scheduler_.cancelJob(self_id, SDK_ERR_RPC_CANCELED));  // running: found, left alone
        scheduler_.scheduleCall([&] { log.push_back("inner"); }, nullptr, 0);
        scheduler_.scheduleCall([&] { log.push_back("inner timed"); }, nullptr, 1);
      },
      nullptr, 0);
  scheduler_.execute(100);
  EXPECT_EQ(log, (std::vector<std::string>{"outer"}));
  scheduler_.execute(100);
  EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner"}));
  // Scheduled at tick 100 with a delay of 1, the timed job is due at 101, so the pass at 100 had
  // to leave it.
  scheduler_.execute(102);
  EXPECT_EQ(log.back(), "inner timed");
}

TEST_F(JobsTest, IdsCountFromOneAndWrapAfterTheLargest) {
  EXPECT_EQ(scheduler_.reserveJobId(), 1u);
  uint32_t id = 0;
  // Walks through the whole range, about 134 million calls, as there is no other way to move the
  // counter.
  for (uint32_t i = 2; i <= kJobIdMask; ++i) id = scheduler_.reserveJobId();
  EXPECT_EQ(id, kJobIdMask);
  EXPECT_EQ(scheduler_.reserveJobId(), 1u);
  // A given id is kept; a delayed job carries the timed flag, ignored in look-ups.
  uint32_t stored = scheduler_.scheduleCall([] {}, nullptr, 50);
  EXPECT_NE(stored & kJobTimedFlag, 0u);
  EXPECT_TRUE(scheduler_.removeJob(stored & kJobIdMask));
  // False because the job is gone, not because of the flag in the id, which look-ups mask off.
  EXPECT_FALSE(scheduler_.removeJob(stored));
}

// Records one callback. The error starts at a value other than 0 so that a callback that never
// came cannot pass for a success. The reply pointers may dangle once the job is destroyed, since
// an object the job made dies with it; the name is therefore copied during the callback.
struct Outcome {
  int calls = 0;
  Inner* reply = nullptr;
  Other* error_reply = nullptr;
  uint32_t error = 0xFFFFFFFF;
  uint32_t job_id = 0;
  std::string name;
  void OnReply(Inner* r, Other* e, uint32_t err, uint32_t id) {
    ++calls;
    reply = r;
    error_reply = e;
    error = err;
    job_id = id;
    name = r ? r->mName.c_str() : "";
  }
  void Ignore(const void*) { ++calls; }
};

using InnerJob = RpcJob<Inner, Other>;

// Binding to the outcome also makes it the job's associated object, so removeAssociated(outcome)
// finds the job.
InnerJob* MakeJob(Outcome* outcome, Inner* caller_reply = nullptr) {
  return NewJob<InnerJob>(20, 7, InnerJob::Callback::Bind(outcome, &Outcome::OnReply), caller_reply);
}

TEST_F(JobsTest, RpcTimesOutOnceAndCancelReportsOnce) {
  Outcome timed_out, cancelled;
  // Without a delay the job runs on the next pass, and with no reply by then that counts as a
  // time-out.
  uint32_t a = scheduler_.scheduleJob(MakeJob(&timed_out), nullptr, 0, 0);
  // The job keeps only a pointer to this object, so it has to outlive the job.
  Inner mine;
  uint32_t b = scheduler_.scheduleJob(MakeJob(&cancelled, &mine), nullptr, 10000, 0);
  scheduler_.execute(101);
  EXPECT_EQ(timed_out.calls, 1);
  EXPECT_EQ(timed_out.error, SDK_ERR_RPC_TIMEOUT);
  EXPECT_EQ(timed_out.reply, nullptr);
  EXPECT_EQ(timed_out.job_id, a & kJobIdMask);

  EXPECT_TRUE(scheduler_.cancelJob(b, SDK_ERR_RPC_CANCELED));
  EXPECT_EQ(cancelled.calls, 1);
  EXPECT_EQ(cancelled.error, SDK_ERR_RPC_CANCELED);
  EXPECT_EQ(cancelled.reply, &mine);
  EXPECT_EQ(cancelled.error_reply, nullptr);
  EXPECT_FALSE(scheduler_.cancelJob(b, SDK_ERR_RPC_CANCELED));
  scheduler_.execute(100000);
  EXPECT_EQ(cancelled.calls, 1);
  EXPECT_EQ(timed_out.calls, 1);
}

TEST_F(JobsTest, RepliesDecodeIntoTheJobsObjectOrTheCallers) {
  zevu2_testkit::RegisterSampleClasses();
  // NAME "abc", VAL 300
  std::vector<uint8_t> body = {0xBA, 0x1B, 0x65, 0x01, 0x04, 'a',  'b', 'c',
                               0x00, 0xDA, 0x1B, 0x00, 0x00, 0xAC, 0x04};
  Zevu2Decoder decoder;

  Outcome created;
  InnerJob* job = MakeJob(&created);
  scheduler_.scheduleJob(job, nullptr, 1000, 0);
  // Any distinct address can stand for a connection; the scheduler only compares it, together with
  // the message number.
  job->setConnection(this, 5);
  Job* taken = scheduler_.takeReplyJob(this, 5);
  ASSERT_EQ(taken, job);
  static_cast<RpcJobBase*>(taken)->onReply(0, decoder, body.data(), static_cast<uint32_t>(body.size()));
  // A taken job is on no list any more, so nobody else would free it.
  scheduler_.destroyJob(taken);
  EXPECT_EQ(created.calls, 1);
  EXPECT_EQ(created.error, 0u);
  EXPECT_EQ(created.name, "abc");

  Outcome supplied;
  Inner mine;
  job = MakeJob(&supplied, &mine);
  scheduler_.scheduleJob(job, nullptr, 1000, 0);
  job->onReply(0, decoder, body.data(), static_cast<uint32_t>(body.size()));
  // This job never left its list: onReply has already called back, and removeJob destroys it
  // without a second call.
  scheduler_.removeJob(job->getId());
  // If mName still pointed into the body, the check below would read the overwritten bytes.
  std::fill(body.begin(), body.end(), 0xEE);  // the receive buffer is reused
  EXPECT_EQ(supplied.reply, &mine);
  EXPECT_STREQ(mine.mName.c_str(), "abc");
  EXPECT_EQ(mine.mVal, 300);
}

TEST_F(JobsTest, ErrorRepliesAndUndecodableBodies) {
  Zevu2Decoder decoder;
  // An error reply decodes into the error class: I64 = -5.
  std::vector<uint8_t> error_body = {0xA5, 0x65, 0x00, 0x00, 0x45};
  Outcome failed;
  InnerJob* job = MakeJob(&failed);
  scheduler_.scheduleJob(job, nullptr, 1000, 0);
  int64_t seen = 0;
  struct Peek {
    static void Check(Outcome* o, int64_t* out) {
      if (o->error_reply) *out = o->error_reply->mI64;
    }
  };
  job->onReply(0x00030014, decoder, error_body.data(), static_cast<uint32_t>(error_body.size()));
  // Read before removeJob, which frees the error reply along with the job.
  Peek::Check(&failed, &seen);
  scheduler_.removeJob(job->getId());
  EXPECT_EQ(failed.error, 0x00030014u);
  EXPECT_EQ(seen, -5);
  EXPECT_EQ(failed.reply, nullptr);

  // A body that does not decode is an error, not a half-filled success.
  const std::vector<std::vector<uint8_t>> bad = {
      {0xBA, 0x1B, 0x65, 0x01, 0x09, 'a'},  // string runs past the end
      {0xBA, 0x1B, 0x65, 0x0B, 0x00},       // type code 11
  };
  for (const auto& body : bad) {
    // A reply object made by the job is deleted when its decode fails, so the callback sees null;
    // the caller's own object is still passed back, with the error telling that its content is no
    // answer.
    for (bool callers : {false, true}) {
      Outcome o;
      Inner mine;
      job = MakeJob(&o, callers ? &mine : nullptr);
      scheduler_.scheduleJob(job, nullptr, 1000, 0);
      job->onReply(0, decoder, body.data(), static_cast<uint32_t>(body.size()));
      scheduler_.removeJob(job->getId());
      EXPECT_EQ(o.calls, 1);
      EXPECT_EQ(o.error, SDK_ERR_DECODE_FAILED);
      EXPECT_EQ(o.reply, callers ? &mine : nullptr);
    }
  }
}

TEST_F(JobsTest, CancelByConnectionAndRemoveAssociated) {
  Outcome a, b, c;
  int connection = 0, other = 0;
  InnerJob* ja = MakeJob(&a);
  InnerJob* jb = MakeJob(&b);
  InnerJob* jc = MakeJob(&c);
  ja->setConnection(&connection, 1);
  jb->setConnection(&other, 2);
  scheduler_.scheduleJob(ja, nullptr, 1000, 0);
  // Left without a connection match on purpose: it waits on another connection and must survive
  // the cancel below.
  scheduler_.scheduleJob(jb, nullptr, 0, 0);
  uint32_t idc = scheduler_.scheduleJob(jc, nullptr, 1000, 0);
  scheduler_.cancelByConnection(&connection, SDK_ERR_SERVER_DISCONNECT);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.error, SDK_ERR_SERVER_DISCONNECT);
  EXPECT_EQ(b.calls, 0);

  int owner = 0;
  // The owner is a second object the job depends on, besides the outcome its callback is bound to;
  // the death of either one drops the job.
  EXPECT_TRUE(scheduler_.setCallbackOwner(idc, &owner));
  scheduler_.removeAssociated(&owner);  // the owner dies: no callback ever
  scheduler_.removeAssociated(&b);      // the callback's object
  uint32_t registered = scheduler_.registerCallback(RegisteredCallback::Bind(&c, &Outcome::Ignore));
  EXPECT_NE(registered, 0u);
  // No job refers to c any more, so this exercises the clean-up of the registry alone.
  scheduler_.removeAssociated(&c);
  EXPECT_FALSE(scheduler_.takeCallback(registered, nullptr, false));
  // Well past the due time of 1100, so a job wrongly left behind would run and show up in the
  // counts.
  scheduler_.execute(1000000);
  EXPECT_EQ(b.calls, 0);
  EXPECT_EQ(c.calls, 0);
  EXPECT_EQ(scheduler_.pendingJobs(), 0u);
}

TEST_F(JobsTest, DeferredCallbacksRunOnceFromTheRegistry) {
  int got = 0;
  // Static, because a lambda with captures does not convert to the plain function pointer the
  // callback stores.
  static int* target;
  target = &got;
  RegisteredCallback cb([](const void* values) { *target += *static_cast<const int*>(values); });
  uint32_t ids[6];
  for (uint32_t& id : ids) id = scheduler_.registerCallback(cb);  // beyond the first 4 slots
  EXPECT_EQ(ids[0], 1u);
  EXPECT_EQ(ids[5], 6u);
  // The two jobs that run add 7 and 100, giving 107. The one dropped below would add 1000, so a
  // stray call could not go unnoticed.
  scheduler_.scheduleJob(NewJob<DeferredCallbackJob<int>>(&scheduler_, ids[4], 7), nullptr, 0, 0);
  scheduler_.scheduleJob(NewJob<DeferredCallbackJob<int>>(&scheduler_, ids[1], 100), nullptr, 0, 0);
  uint32_t dropped =
      scheduler_.scheduleJob(NewJob<DeferredCallbackJob<int>>(&scheduler_, ids[2], 1000), nullptr, 5, 0);
  scheduler_.removeJob(dropped);  // destroying it unregisters its callback
  EXPECT_FALSE(scheduler_.takeCallback(ids[2], nullptr, false));
  scheduler_.execute(100);
  EXPECT_EQ(got, 107);
  EXPECT_FALSE(scheduler_.takeCallback(ids[4], nullptr, false));
  // Looked up without removing: no job was made for this id, so it is still registered.
  EXPECT_TRUE(scheduler_.takeCallback(ids[5], nullptr, false));
}

void CollectLine(void* user, const char* line) {
  static_cast<std::vector<std::string>*>(user)->push_back(line);
}

TEST_F(JobsTest, RepliesAreLoggedWithTheirErrorAndSecretsMasked) {
  std::vector<std::string> lines;
  SetServiceLogHook(&CollectLine, &lines);
  Outcome o;
  uint32_t id = scheduler_.scheduleJob(MakeJob(&o), nullptr, 0, 0);
  scheduler_.execute(100);
  ASSERT_FALSE(lines.empty());
  // The job has no delay, so its stored id carries no timed flag and equals the id in the line.
  EXPECT_EQ(lines[0], "RPC reply: component 20, command 7, job " + std::to_string(id) +
                          ", ERR[SDK_ERR_RPC_TIMEOUT (0x80040000)]");
  lines.clear();
  Inner secret;
  secret.mName.set("hunter2");
  secret.mName.markSecret();
  LogServiceObject(&secret);
  // The hook is global but lines is local, so the hook has to be gone before the test returns.
  SetServiceLogHook(nullptr, nullptr);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "    NAME = \"********\"");
  LogServiceObject(&secret);  // no hook: nothing rendered
  EXPECT_EQ(lines.size(), 4u);
}

// One job waits in the timed list and one in the immediate list, so the destructor has to empty
// both; the outcome outlives the scheduler and would record any call.
TEST_F(JobsTest, DestroyingTheSchedulerFreesWaitingJobsWithoutCallingThem) {
  Outcome o;
  {
    JobScheduler local;
    local.scheduleJob(MakeJob(&o), nullptr, 1000, 0);
    local.scheduleJob(MakeJob(&o), nullptr, 0, 0);
  }
  EXPECT_EQ(o.calls, 0);
}

}  // namespace
}  // namespace Vexil
