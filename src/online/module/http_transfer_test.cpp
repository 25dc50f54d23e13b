/*
 * Drives a real HttpTransfer against scripted loopback peers and checks how each transfer ends. A
 * test starts a transfer, Run polls it until the completion has been counted or the tries run out,
 * and the peer is joined before the outcome is checked. Replies that are whole, short, oversized
 * or malformed are covered, as are uploads, an abort and a lost connection. The fixture starts the
 * network library before it makes the client and destroys the client before it shuts the library
 * down.
 */
#include "online/module/http_transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/conn/net_conn.h"
#include "net/http/testing/http_test_peers.h"
#include "net/socket/testing/loopback_peer.h"

namespace {

using http_testkit::ReadRequest;
using http_testkit::ScriptedPeer;
using http_testkit::Send;

// The call count lets a test tell a completion that never ran from one that ran once or twice.
struct Outcome {
  int calls = 0;
  HttpTransferResult result;
};

HttpTransfer::Completion Into(Outcome* outcome) {
  HttpTransfer::Completion c;
  c.context = outcome;
  // The lambda captures nothing, so it fits a plain function pointer; the Outcome travels as the
  // context and must outlive the transfer.
  c.fn = [](void* context, const HttpTransferResult& r) {
    auto* o = static_cast<Outcome*>(context);
    ++o->calls;
    o->result = r;
  };
  return c;
}

// A peer that reads one request and answers with the bytes given, then
// closes (or, with reset, drops the connection at once).
ScriptedPeer Answering(std::string reply, std::string* request = nullptr) {
  return ScriptedPeer([reply, request](int listener) {
    int conn = net_testkit::Accept(listener, 5000);
    std::string seen = ReadRequest(conn);
    // Stored before the reply goes out, so the request is already recorded when the client sees an
    // answer.
    if (request) *request = seen;
    Send(conn, reply);
    net_testkit::Close(conn);
  });
}

class HttpTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NetConnStartup("-noupnp"), 0);
    ASSERT_EQ(NetConnConnect(0, "", 0), 0);
    ASSERT_TRUE(transfer_.CreateClient(20480));
  }
  void TearDown() override {
    transfer_.DestroyClient();
    NetConnShutdown();
  }
  // Polls as the core does once per frame, for a bounded while.
  void Run(const Outcome& outcome) {
    // At most 5000 polls with a sleep of 1 ms or more between them, so a transfer that never ends
    // shows as calls == 0 after about five seconds or more instead of hanging the test.
    for (int i = 0; i < 5000 && outcome.calls == 0; ++i) {
      LockerHttpPoll(transfer_);
      if (outcome.calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  HttpTransfer transfer_;
};

TEST_F(HttpTransferTest, DownloadSucceedsOnlyForAWholeTwoHundredBody) {
  struct Case {
    const char* name;
    std::string reply;
    bool succeeded;
    uint32_t count;
  };
  // The buffer below holds 32 bytes, so the 64-byte body cannot fit. The 404 body arrives whole
  // and still fails, because 404 / 100 is 4 and not 2.
  const Case cases[] = {
      {"200 whole", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, 5},
      {"204 empty", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", true, 0},
      {"304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n", false, 0},
      {"404 with a body", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", false, 4},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nonly this", false, 0},
      {"no status line", "garbage\r\n\r\n", false, 0},
      {"bigger than the buffer", "HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n" + std::string(64, 'x'), false, 0},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer = Answering(c.reply);
    std::vector<uint8_t> buffer(32);
    Outcome outcome;
    ASSERT_TRUE(transfer_.Download(peer.Url("/doc").c_str(), buffer.data(), 32, Into(&outcome), false).ok);
    Run(outcome);
    peer.Join();
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.result.succeeded, c.succeeded);
    if (c.succeeded) {
      EXPECT_EQ(outcome.result.count, c.count);
      EXPECT_EQ(buffer[c.count], 0);
    }
    // The request went to "/doc" and the id is worked out from "/DOC": equal ids show that case is
    // folded.
    EXPECT_EQ(outcome.result.transferId, HttpTransferId(peer.Url("/DOC").c_str()));
    EXPECT_FALSE(transfer_.pending());
  }
}

TEST_F(HttpTransferTest, UploadPutsEveryByteAndNeedsTwoHundred) {
  // Far more than the 20480 bytes the client was created with, so the body may need several sends.
  const std::string body(50000, 'b');
  struct Case {
    const char* status;
    bool succeeded;
  };
  // 199 lies just below the accepted range: 199 / 100 is 1. The full byte count is expected in the
  // failing cases too, so the status alone decides.
  for (const Case& c : {Case{"201 Created", true}, Case{"199 Odd", false}, Case{"500 Server Error", false}}) {
    SCOPED_TRACE(c.status);
    std::string request;
    ScriptedPeer peer = Answering(std::string("HTTP/1.1 ") + c.status + "\r\nContent-Length: 0\r\n\r\n", &request);
    Outcome outcome;
    ASSERT_TRUE(transfer_.Upload(reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()),
                                 peer.Url("/content/1/data").c_str(), Into(&outcome))
                    .ok);
    Run(outcome);
    peer.Join();
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.result.succeeded, c.succeeded);
    EXPECT_EQ(outcome.result.count, body.size());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(request.rfind("PUT /content/1/data HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(request.substr(request.size() - body.size()), body);
  }
}

TEST_F(HttpTransferTest, ResetMidTransferFails) {
  ScriptedPeer peer([](int listener) {
    int conn = net_testkit::Accept(listener, 5000);
    ReadRequest(conn);
    // Promises 1000 bytes and sends 7, so the status is 200 while the body stays incomplete.
    Send(conn, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial");
    net_testkit::Close(conn);
  });
  std::vector<uint8_t> buffer(2000);
  Outcome outcome;
  ASSERT_TRUE(transfer_.Download(peer.Url("/big").c_str(), buffer.data(), 2000, Into(&outcome), true).ok);
  Run(outcome);
  peer.Join();
  ASSERT_EQ(outcome.calls, 1);
  EXPECT_FALSE(outcome.result.succeeded);
}

TEST_F(HttpTransferTest, LostConnectionEndsAtOnceAndAbortCallsNothing) {
  std::vector<uint8_t> buffer(16);
  Outcome aborted;
  ASSERT_TRUE(transfer_.Download("http://127.0.0.1:9/never", buffer.data(), 16, Into(&aborted), false).ok);
  // The second start is refused because the first is pending. Both share one Outcome, so a
  // completion from either would show in the count.
  EXPECT_FALSE(transfer_.Download("http://127.0.0.1:9/second", buffer.data(), 16, Into(&aborted), false).ok);
  transfer_.Abort();
  // With nothing pending this poll must return without reporting the aborted transfer.
  LockerHttpPoll(transfer_);
  EXPECT_EQ(aborted.calls, 0);
  EXPECT_FALSE(transfer_.pending());

  Outcome offline;
  ASSERT_TRUE(transfer_.Download("http://127.0.0.1:9/never", buffer.data(), 16, Into(&offline), false).ok);
  // The connection is dropped before the first poll, so a single step has to end the transfer; Run
  // is not needed.
  NetConnDisconnect();
  LockerHttpPoll(transfer_);
  ASSERT_EQ(offline.calls, 1);
  EXPECT_FALSE(offline.result.succeeded);
  EXPECT_EQ(offline.result.status, 408);
}

}  // namespace
