/*
 * Exercises the stream queue against real stream files in a temporary folder and the real stream
 * reader, with the graphics side faked. The fixture builds four slots and one queue, tests enqueue
 * requests and call `Service`, and a logging listener turns what the queue reports into text lines
 * to compare. Order is checked in two ways: through the tickets in the busy list, and through the
 * sequence of logged lines. The reader's slot records then show what really ended up in a slot.
 */
#include "services/streaming/stream_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/fs/game_filesys.h"
#include "services/streaming/graphics_hooks.h"
#include "services/streaming/stream_reader.h"
#include "services/streaming/testing/streaming_fixtures.h"
#include "tools/streamfile/stream_writer.h"

namespace SAS {
namespace {

using SAS::testing::StepUntil;

// Writes a callback as one line of the form "what slot/value path", so a whole exchange can be
// compared as a list. Value 3 loaded into slot 2 from b.str gives "loaded 2/3 b.str"; callbacks
// without a path end after the value.
class LogListener : public SlotListener {
 public:
  std::vector<std::string> log;
  void OnLoaded(int32_t s, int32_t v, const char* p) override { Note("loaded", s, v, p); }
  void OnLoadStarting(int32_t s, int32_t v, const char* p) override { Note("starting", s, v, p); }
  void OnSlotEmptied(int32_t s, int32_t v) override { Note("emptied", s, v, nullptr); }
  void OnQueued(int32_t s, int32_t v) override { Note("queued", s, v, nullptr); }
  void OnCancelled(int32_t s, int32_t v, const char* p) override { Note("cancelled", s, v, p); }

 private:
  void Note(const char* what, int32_t slot, int32_t value, const char* path) {
    log.push_back(std::string(what) + " " + std::to_string(slot) + "/" + std::to_string(value) +
                  (path != nullptr ? std::string(" ") + path : ""));
  }
};

NamedPath Path(const char* text) {
  NamedPath p;
  MakeNamedPath(text, &p);
  return p;
}

class StreamQueueTest : public ::testing::Test {
 protected:
  // The order matters: the slot count creates the records, `SetUpSlot` gives them their
  // capacities, and `AllocateBuffers` sums those capacities into one block.
  void SetUp() override {
    SAS::testing::InstallFakeGraphics();
    ClearResourceTable();
    dir.Write("a.str", streamfile::BuildStreamFile({{"A", 1, {1, 2, 3}}}));
    dir.Write("b.str", streamfile::BuildStreamFile({{"B", 1, {4}}}));
    FileSysStartup(dir.path().c_str());
    Stream::SetSlotCount(4);
    for (int s = 0; s < 4; ++s) Stream::SetUpSlot(s, 4096, nullptr);
    ASSERT_TRUE(Stream::AllocateBuffers());
    CreateStreamQueue();
    queue = GetStreamQueue();
  }
  void TearDown() override {
    // The queue goes first and the file system after the reader, because the reader's shutdown may
    // still have to wait for a request and close a file.
    DestroyStreamQueue();
    Stream::Shutdown();
    FileSysShutdown();
    ClearResourceTable();
    ResetGraphicsHooks();
    // The full-queue test sets the wait to 0, and it would otherwise carry over into later tests.
    SetFullQueueWaitMillis(2000);
  }
  bool Drain() {
    return StepUntil([this] { queue->Service(); }, [this] { return queue->IsBusyEmpty(); });
  }
  // Follows the busy list from its head, so the result is the order of service.
  std::vector<uint32_t> Tickets() const {
    std::vector<uint32_t> t;
    for (const QueueEntry* e = queue->Busy(); e != nullptr; e = e->next) t.push_back(e->ticket);
    return t;
  }

  SAS::testing::TempDir dir;
  StreamQueueHandler* queue = nullptr;
  LogListener listener;
};

TEST_F(StreamQueueTest, HigherPrioritiesGoFirstButNeverPassStartedEntries) {
  const uint32_t a = queue->Enqueue(Path("a.str"), 0, 5, 10, &listener);
  const uint32_t b = queue->Enqueue(Path("b.str"), 1, 5, 11, &listener);
  const uint32_t c = queue->Enqueue(Path("a.str"), 2, 9, 12, &listener);
  EXPECT_EQ(Tickets(), (std::vector<uint32_t>{c, a, b}));
  // An entry matches on path hash and slot together: b.str is queued for slot 1, so the same hash
  // with slot 0 finds nothing.
  EXPECT_TRUE(queue->HasEntry(Path("b.str").hash, 1));
  EXPECT_FALSE(queue->HasEntry(Path("b.str").hash, 0));
  queue->Service();  // c is served, a prepared in advance
  // "queued" is told when an entry begins to be served, not by `Enqueue`. The second entry stops
  // after "emptied" because the reader is taken, and b, third in line, has no line yet.
  EXPECT_EQ(listener.log, (std::vector<std::string>{"queued 2/12", "emptied 2/12", "starting 2/12 a.str",
                                                    "queued 0/10", "emptied 0/10"}));
  const uint32_t d = queue->Enqueue(Path("b.str"), 3, 100, 13, &listener);
  // Priority 100 beats b's 5 but lands behind c and a, since both have already started.
  EXPECT_EQ(Tickets(), (std::vector<uint32_t>{c, a, d, b}));
  ASSERT_TRUE(Drain());
  EXPECT_EQ(Stream::GetSlotRecord(2)->state, kRecordLoaded);
  EXPECT_EQ(Stream::GetSlotRecord(1)->state, kRecordLoaded);
}

TEST_F(StreamQueueTest, EmptyRequestsEmptyWithoutReading) {
  // A default `NamedPath` names no file and stands for a request to empty the slot. It finishes
  // within one `Service`, with neither a "starting" nor a "loaded" line.
  queue->Enqueue(NamedPath(), 1, 5, 7, &listener);
  queue->Service();
  EXPECT_TRUE(queue->IsBusyEmpty());
  EXPECT_EQ(listener.log, (std::vector<std::string>{"queued 1/7", "emptied 1/7"}));
  EXPECT_TRUE(Stream::IsIdle());
}

TEST_F(StreamQueueTest, CancelAndReprioritise) {
  const uint32_t a = queue->Enqueue(Path("a.str"), 0, 5, 1, &listener);
  const uint32_t b = queue->Enqueue(Path("b.str"), 1, 5, 2, &listener);
  const uint32_t c = queue->Enqueue(Path("b.str"), 2, 5, 3, &listener);
  EXPECT_EQ(queue->Reprioritise(c, 5), c) << "same priority: nothing changes";
  // A real change of priority hands out a new ticket, so the caller must keep the returned one.
  const uint32_t c2 = queue->Reprioritise(c, 50);
  EXPECT_NE(c2, c);
  EXPECT_EQ(Tickets(), (std::vector<uint32_t>{c2, a, b}));
  EXPECT_TRUE(queue->CancelSlot(1)) << "a waiting entry goes at once";
  EXPECT_FALSE(queue->HasTicket(b));
  queue->Service();
  ASSERT_EQ(Stream::GetState() != kStreamIdle, true) << "c2 is reading";
  listener.log.clear();
  EXPECT_FALSE(queue->CancelSlot(2)) << "a reading entry runs on";
  ASSERT_TRUE(Drain());
  // The running read is finished first and the cancellation told afterwards, so one request yields
  // both lines. Slot 0's entry behind it still loads.
  EXPECT_EQ(listener.log[0], "loaded 2/3 b.str");
  EXPECT_EQ(listener.log[1], "cancelled 2/3 b.str");
  EXPECT_EQ(Stream::GetSlotRecord(0)->state, kRecordLoaded);
}

TEST_F(StreamQueueTest, PendingBindingsHoldEntriesButNotEmptying) {
  SAS::testing::gFakeBindingsPending = true;
  queue->Enqueue(Path("a.str"), 0, 5, 1, &listener);
  for (int i = 0; i < 5; ++i) queue->Service();
  // Even the "queued" line is held back while bindings are pending, yet the entry keeps its place.
  EXPECT_TRUE(listener.log.empty());
  EXPECT_EQ(queue->BusyCount(), 1);
  SAS::testing::gFakeBindingsPending = false;
  ASSERT_TRUE(Drain());
  EXPECT_EQ(listener.log.back(), "loaded 0/1 a.str");

  // Emptying is started directly on the reader, so the queue has no entry for it and `Service`
  // alone must carry it through.
  ASSERT_TRUE(Stream::BeginEmptying(0));
  SAS::testing::gFakeBindingsPending = true;
  SAS::testing::gFakeFrame += 2;
  // The frame wait is already met by the jump of 2, and the phases go 4, 3, 2, 1, 0, which takes
  // four steps.
  for (int i = 0; i < 4; ++i) queue->Service();
  EXPECT_TRUE(Stream::IsSlotEmptied(0)) << "emptying steps while bindings are pending";
}

TEST_F(StreamQueueTest, LoadsThatBringNoDataEndCancelled) {
  queue->Enqueue(Path("missing.str"), 0, 5, 1, &listener);
  ASSERT_TRUE(Drain());
  EXPECT_EQ(listener.log.back(), "cancelled 0/1 missing.str");
  // `StartLoad` had marked the record as requested; the failed open must put it back to empty.
  EXPECT_EQ(Stream::GetSlotRecord(0)->state, kRecordEmpty);
}

TEST_F(StreamQueueTest, AFullQueueServesInPlaceOrRefusesWithoutHanging) {
  for (int i = 0; i < StreamQueueHandler::kEntryCount; ++i) {
    ASSERT_NE(queue->Enqueue(NamedPath(), i % 4, 5, i, &listener), 0u);
  }
  SetStreamingActive(true);
  // Empty requests can complete: the queue frees an entry in place.
  EXPECT_NE(queue->Enqueue(NamedPath(), 0, 5, 99, &listener), 0u);
  // Tops the list up to 45 again, whatever number of entries the in-place service freed.
  while (queue->BusyCount() < StreamQueueHandler::kEntryCount)
    queue->Enqueue(NamedPath(), 1, 5, 0, &listener);
  // Nothing can move while bindings stay pending: refused, not hung.
  SAS::testing::gFakeBindingsPending = true;
  SetFullQueueWaitMillis(0);
  EXPECT_EQ(queue->Enqueue(Path("a.str"), 0, 5, 1, &listener), 0u);
  // The refused request leaves no entry behind and pushes none of the waiting ones out.
  EXPECT_EQ(queue->BusyCount(), StreamQueueHandler::kEntryCount);
}

}  // namespace
}  // namespace SAS
