/*
 * Drives the HTTP client through its public calls and its URL parser directly, against real peers:
 * a scripted TCP peer, nginx where it is installed, and a TLS test server. The usual path is to
 * start a peer on its own thread, start a request, then poll with Finish() or Body() until a
 * result shows. What the peer saw is compared only after its thread has been joined, since both
 * threads share those variables without a lock. Network start-up, tick source, name resolver and
 * certificate authorities are global, so tests that change them depend on their being reset
 * afterwards.
 */
#include "net/http/proto_http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/crypt/net_crypt.h"
#include "net/http/proto_http_internal.h"
#include "net/http/testing/http_test_peers.h"
#include "net/platform/net_platform.h"
#include "net/socket/net_socket.h"
#include "net/socket/testing/loopback_peer.h"
#include "net/ssl/ssl_cert.h"
#include "net/ssl/testing/ssl_test_server.h"

namespace {

using http_testkit::ReadRequest;
using http_testkit::ScriptedPeer;
using http_testkit::Send;

// The tick source is a plain function, so its state has to be global. The value carries over from
// test to test, and only differences between readings may be relied on.
std::atomic<uint32_t> g_tick{1000};
uint32_t FakeTick() { return g_tick.load(); }

// Gives each test a started network layer and a fresh client, with two bounded polling loops:
// Finish() stops at done or failed without reading, while Body() also drains the reply. Nothing
// runs in the background, so a test that stops calling ProtoHttpUpdate stops the request.
class ProtoHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VormNetStartup(0), 0);
    // Several tests lean on this size: the 9000-byte reply header and the 8100-character path must
    // exceed it, and the large download has to pass through it in pieces.
    http_ = ProtoHttpCreate(8192);
    ASSERT_NE(http_, nullptr);
  }
  void TearDown() override {
    // The client goes first because its connection belongs to the network layer that is shut down
    // next. The two hooks are then cleared so that a frozen clock or a test resolver does not
    // reach the next test.
    ProtoHttpDestroy(http_);
    EXPECT_EQ(VormNetShutdown(0), 0);
    VormSetTickSource(nullptr);
    VormNetSetResolver(nullptr);
  }
  // Updates until the request is done or failed; the peer is real, so this
  // polls for a bounded while.
  int32_t Finish() {
    // At 1 ms or more per round this lasts at least 60 s, longer than the client's default
    // time-out of 30 s, so a stuck request normally ends through the client itself as -1.
    for (int i = 0; i < 60000; ++i) {
      ProtoHttpUpdate(http_);
      int32_t done = ProtoHttpStatus(http_, VormCode("done"), nullptr, 0);
      if (done != 0) return done;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // 0 means the loop ran out with the request still open; it matches neither the 1 nor the -1
    // that callers expect.
    return 0;
  }
  // Reads the whole body, updating between reads.
  std::string Body(int32_t* result = nullptr, size_t size = 400000) {
    std::vector<char> buffer(size);
    // -3 is the "not complete yet" result, so starting with it enters the loop; any other value, a
    // body length or an error, ends it.
    int32_t got = -3;
    for (int i = 0; i < 60000 && got == -3; ++i) {
      ProtoHttpUpdate(http_);
      // The same buffer is passed on each call because a body larger than the client's own 8192
      // bytes can only be gathered here, piece by piece. RecvAll also puts a NUL behind the body,
      // so the size must exceed the body length: 400000 leaves room for the largest one, 373824
      // bytes.
      got = ProtoHttpRecvAll(http_, buffer.data(), static_cast<int32_t>(buffer.size()));
      if (got == -3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (result) *result = got;
    // Errors and an empty body both come back as an empty string; a test that has to tell them
    // apart passes result.
    return got >= 0 ? std::string(buffer.data(), static_cast<size_t>(got)) : std::string();
  }
  // Reads back the client's own record of the request it formed, to be compared with the bytes the
  // peer received. The array limits it to short requests.
  std::string RequestText() {
    char text[1024];
    ProtoHttpStatus(http_, VormCode("rtxt"), text, sizeof(text));
    return text;
  }
  ProtoHttpRef* http_ = nullptr;
};

TEST(ProtoHttpUrl, Parsing) {
  struct Case {
    const char* url;
    const char* host;
    int32_t port;
    bool secure;
    const char* path;
  } cases[] = {
      {"http://host.example/path?x=1", "host.example", 80, false, "/path?x=1"},
      {"https://host.example:8443", "host.example", 8443, true, "/"},
      {"  HTTPS://h/", "h", 443, true, "/"},
      {"https://h:0/p", "h", 443, true, "/p"},
      {"host.example:443/x", "host.example", 80, false, "/x"},
      {"ftp://h:21", "h", 21, false, "/"},
      {"http://[::1]:8080/content/1/data?key=ab", "::1", 8080, false, "/content/1/data?key=ab"},
      {"https://[2001:db8::7]/", "2001:db8::7", 443, true, "/"},
  };
  // The table covers the defaults as well as plain parsing: a missing path becomes "/", port 0
  // with https becomes 443, leading blanks and an upper-case scheme are accepted, and brackets are
  // stripped from an IPv6 host while its inner colons stay.
  for (const Case& c : cases) {
    proto_http_internal::Url url;
    ASSERT_TRUE(proto_http_internal::ParseUrl(c.url, &url)) << c.url;
    EXPECT_STREQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.secure, c.secure) << c.url;
    EXPECT_STREQ(url.path, c.path) << c.url;
  }
  proto_http_internal::Url url;
  // 256 characters plus the NUL need 257 bytes, one more than Url::host holds. The path field
  // points into the parsed text, here a temporary that ends with this statement, so only the
  // return value may be used.
  EXPECT_FALSE(proto_http_internal::ParseUrl(("http://" + std::string(256, 'a') + "/").c_str(), &url));
  // 70000 is above 65535, the highest port number.
  EXPECT_FALSE(proto_http_internal::ParseUrl("http://h:70000/", &url));
  // In turn: a bracket never closed, an empty address, text between the bracket and the path, and
  // characters that cannot occur in an address.
  for (const char* bad : {"http://[::1/", "http://[]:80/", "http://[::1]x/", "http://[::1;rm]/"})
    EXPECT_FALSE(proto_http_internal::ParseUrl(bad, &url)) << bad;
}

// The body of an address on an IPv6 host (the service's, listening on ::1
// only), its Host header in brackets.
TEST_F(ProtoHttpTest, GetsFromAnIpv6Host) {
  uint16_t port = 0;
  // The listener exists before the request starts, so the client can connect even if the peer
  // thread has not reached Accept yet.
  const int listener = net_testkit::ListenIpv6(&port);
  ASSERT_GE(listener, 0) << "no IPv6 loopback";
  std::string seen;
  std::thread peer([&] {
    const int conn = net_testkit::Accept(listener, 5000);
    seen = ReadRequest(conn);
    Send(conn, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsix!");
    net_testkit::Close(conn);
  });
  const std::string url = "http://[::1]:" + std::to_string(port) + "/content/7/data";
  ASSERT_EQ(ProtoHttpGet(http_, url.c_str(), 0), 0);
  EXPECT_EQ(Finish(), 1);
  EXPECT_EQ(Body(), "six!");
  // The peer thread writes seen; joining it makes the read below well defined.
  peer.join();
  net_testkit::Close(listener);
  // rfind with position 0 matches only at the very start, so this is a prefix test. The brackets
  // must be back in the Host header although the parser removed them from the host.
  EXPECT_EQ(seen.rfind("GET /content/7/data HTTP/1.1\r\nHost: [::1]:" + std::to_string(port) + "\r\n", 0), 0u)
      << seen;
}

TEST(ProtoHttpParams, AppendKeepsTheWholeOrNothing) {
  // The text grows from 10 to 11 and then 18 characters. The third call would make it 18 + 6 + 4 =
  // 28, not below 24, so it must fail without leaving "&prpt=" behind.
  char text[24] = "/qos?vers=";
  EXPECT_EQ(ProtoHttpAppendParam(text, sizeof(text), "", 1), 0);
  EXPECT_EQ(ProtoHttpAppendParam(text, sizeof(text), "&qtyp=", 2), 0);
  EXPECT_STREQ(text, "/qos?vers=1&qtyp=2");
  EXPECT_EQ(ProtoHttpAppendParam(text, sizeof(text), "&prpt=", 3659), -1);
  EXPECT_STREQ(text, "/qos?vers=1&qtyp=2");
}

// Compares the request byte for byte, once with the default headers and once with appended ones.
// An appended user-agent, matched in lower case too, replaces both the default User-Agent and the
// default Accept line.
TEST_F(ProtoHttpTest, RequestBytesAreExact) {
  struct Case {
    const char* append;
    const char* tail;
  } cases[] = {
      {nullptr, "User-Agent: ProtoHttp 1.3/VL 8.5.3.0\r\nAccept: */*\r\n\r\n"},
      {"user-agent: X\r\nX-Id: 7\r\n", "user-agent: X\r\nX-Id: 7\r\n\r\n"},
  };
  for (const Case& c : cases) {
    std::string seen;
    ScriptedPeer peer([&](int listener) {
      int conn = net_testkit::Accept(listener, 5000);
      seen = ReadRequest(conn);
      Send(conn, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      net_testkit::Close(conn);
    });
    // Set in both rounds because the client is shared by them and the appended text is a setting
    // of the client, not of one request.
    ProtoHttpControl(http_, VormCode("apnd"), 0, 0, const_cast<char*>(c.append ? c.append : ""));
    ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/path?x=1").c_str(), 0), 0);
    EXPECT_EQ(Finish(), 1);
    EXPECT_EQ(Body(), "ok");
    peer.Join();
    std::string expected = "GET /path?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                           "\r\nContent-Length: 0\r\nConnection: Close\r\n" + c.tail;
    EXPECT_EQ(seen, expected);
    // The client's stored text must equal what went over the wire, not just resemble it.
    EXPECT_EQ(RequestText(), expected);
  }
}

TEST_F(ProtoHttpTest, NginxServesFilesHeadsAndRedirects) {
  http_testkit::Nginx nginx;
  // A machine without nginx skips the test, whereas an nginx that is present but fails to start is
  // an error, caught by the next line.
  if (nginx.missing()) GTEST_SKIP() << nginx.error();
  ASSERT_EQ(nginx.error(), "");
  ASSERT_EQ(ProtoHttpGet(http_, nginx.Url("/hello.txt").c_str(), 0), 0);
  EXPECT_EQ(Body(), "hello, world\n");
  EXPECT_EQ(ProtoHttpStatus(http_, VormCode("code"), nullptr, 0), 200);
  EXPECT_EQ(ProtoHttpStatus(http_, VormCode("body"), nullptr, 0), 13);
  // The value depends on the server's clock, so only a lower bound can be checked.
  EXPECT_GT(ProtoHttpStatus(http_, VormCode("date"), nullptr, 0), 1600000000);

  ASSERT_EQ(ProtoHttpGet(http_, nginx.Url("/hello.txt").c_str(), 1), 0);
  EXPECT_EQ(Finish(), 1);
  char buffer[16];
  // -4 sets a HEAD reply apart from an empty body, which would give -1.
  EXPECT_EQ(ProtoHttpRecv(http_, buffer, 1, sizeof(buffer)), -4);

  ASSERT_EQ(ProtoHttpGet(http_, nginx.Url("/missing").c_str(), 0), 0);
  // An HTTP error status is still a complete reply: done is 1, not -1, and the 404 shows only in
  // the code.
  EXPECT_EQ(Finish(), 1);
  EXPECT_EQ(ProtoHttpStatus(http_, VormCode("code"), nullptr, 0), 404);

  // A 301 with a relative location is followed on the same host and port.
  ASSERT_EQ(ProtoHttpGet(http_, nginx.Url("/moved").c_str(), 0), 0);
  EXPECT_EQ(Body(), "hello, world\n");
  EXPECT_EQ(ProtoHttpStatus(http_, VormCode("code"), nullptr, 0), 200);
  char host[64];
  ProtoHttpStatus(http_, VormCode("host"), host, sizeof(host));
  EXPECT_STREQ(host, "127.0.0.1");

  // A chunked upload, taken by the server.
  ProtoHttpControl(http_, VormCode("keep"), 1, 0, nullptr);
  ASSERT_EQ(ProtoHttpPost(http_, nginx.Url("/upload").c_str(), nullptr, -1, 0), 0);
  std::string part = "0123456789";
  // Send returns 0 while the client is still connecting or sending the header, so only positive
  // results count as a chunk. Three chunks of 10 bytes go out, with a pause after every tenth
  // attempt. The loop that follows repeats the length-0 call, which ends the upload, until it is
  // no longer answered with 0.
  for (int sent = 0, i = 0; sent < 3 && i < 5000; ++i) {
    ProtoHttpUpdate(http_);
    if (ProtoHttpSend(http_, part.data(), static_cast<int32_t>(part.size())) > 0) ++sent;
    if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  while (ProtoHttpSend(http_, nullptr, 0) == 0) ProtoHttpUpdate(http_);
  EXPECT_EQ(Body(), "stored\n");
  EXPECT_EQ(ProtoHttpStatus(http_, VormCode("code"), nullptr, 0), 201);
}

// The body is over 45 times the size of the client's buffer, so the test covers refilling it many
// times while the caller drains it.
TEST_F(ProtoHttpTest, NginxLargeDownloadArrivesIntact) {
  http_testkit::Nginx nginx;
  if (nginx.missing()) GTEST_SKIP() << nginx.error();
  ASSERT_EQ(nginx.error(), "");
  ProtoHttpControl(http_, VormCode("keep"), 1, 0, nullptr);
  const std::string expected = http_testkit::LargeBody();
  uint8_t want[16], got[16];
  VormMD5 md5;
  VormMD5Init(&md5);
  VormMD5Update(&md5, expected.data(), static_cast<int32_t>(expected.size()));
  VormMD5Final(&md5, want, sizeof(want));
  for (int round = 0; round < 2; ++round) {  // the second goes over the kept connection
    ASSERT_EQ(ProtoHttpGet(http_, nginx.Url("/large.bin").c_str(), 0), 0);
    int32_t result = 0;
    std::string body = Body(&result);
    // Checked before the digests, so that a short or failed body is reported by its length or
    // error code.
    ASSERT_EQ(result, 373824);
    VormMD5Init(&md5);
    VormMD5Update(&md5, body.data(), static_cast<int32_t>(body.size()));
    VormMD5Final(&md5, got, sizeof(got));
    // Digests may contain zero bytes, hence strings built with an explicit length of 16. On a
    // mismatch 16 bytes are printed instead of the whole body.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 16), std::string(reinterpret_cast<char*>(want), 16));
  }
}

TEST_F(ProtoHttpTest, NginxPipelinedReplies) {
  http_testkit::Nginx nginx;
  if (nginx.missing()) GTEST_SKIP() << nginx.error();
  ASSERT_EQ(nginx.error(), "");
  // Both settings have to be on before the first Get: pipelining makes the calls below queue their
  // requests, and the replies all arrive on one kept connection.
  ProtoHttpControl(http_, VormCode("keep"), 1, 0, nullptr);
  ProtoHttpControl(http_, VormCode("pipe"), 1, 0, nullptr);
  const char* paths[] = {"/hello.txt", "/missing", "/hello.txt"};
  for (const char* path : paths) ASSERT_EQ(ProtoHttpGet(http_, nginx.Url(path).c_str(), 0), 0);
  EXPECT_EQ(ProtoHttpStatus(http_, VormCode("done"), nullptr, 0), 0);  // only queued so far
  // The null URL sends the queued requests; until then Body() would have nothing to wait for.
  ASSERT_EQ(ProtoHttpGet(http_, nullptr, 0), 0);
  const int32_t codes[] = {200, 404, 200};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The 404 body is read as well, though its text is the server's own and is not compared.
    std::string body = Body();
    EXPECT_EQ(ProtoHttpStatus(http_, VormCode("code"), nullptr, 0), codes[i]);
    if (codes[i] == 200) {
      EXPECT_EQ(body, "hello, world\n");
    }
    // Moves on to the next queued reply. The status code has to be read before this call, as it
    // belongs to the current reply.
    ProtoHttpControl(http_, VormCode("pnxt"), 0, 0, nullptr);
  }
  // No replies are left in the queue after the third step.
  EXPECT_EQ(ProtoHttpStatus(http_, VormCode("plst"), nullptr, 0), 0);
}

// Replies nginx never sends, with the client's reading of each.
TEST_F(ProtoHttpTest, ScriptedReplies) {
  // With close_after false the client must find the end of the body from the reply alone; with it
  // true the close either ends a valid body (the 1.0 case) or cuts one short. Declaring 10 bytes
  // and sending 3 must give -2, not a 3-byte body.
  struct Case {
    const char* name;
    std::string reply;
    bool close_after;
    int32_t result;  // RecvAll result
    std::string body;
    int32_t info;
  } cases[] = {
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false, 5,
       "hello", 0},
      {"chunks with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3;x=1\r\nabc\r\n2\r\nde\r\n0\r\nT: 1\r\n\r\n",
       false, 5, "abcde", 0},
      {"close-delimited 1.0", "HTTP/1.0 200 OK\r\n\r\nuntil the end", true, 13, "until the end", 0},
      {"informational first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nyes",
       false, 3, "yes", 100},
      {"short 204 on keep-alive", "HTTP/1.1 204 No Content\r\n\r\n", false, 0, "", 0},
      {"folded header", "HTTP/1.1 200 OK\r\nContent-Length:\r\n  4\r\n\r\nfold", false, 4, "fold", 0},
      // Faults: lengths the client must not believe, bodies cut short.
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc", true, -2, "", 0},
      {"overflowing length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nabc", true, -2,
       "", 0},
      {"length with junk", "HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\nabc", true, -2, "", 0},
      {"overflowing chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffff1\r\nab",
       true, -2, "", 0},
      {"chunk without size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n", true, -2,
       "", 0},
      {"chunk without line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY0\r\n\r\n",
       true, -2, "", 0},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, -2, "", 0},
      {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true, -2, "", 0},
      {"not http", "SSH-2.0-x\r\n\r\n", true, -2, "", 0},
      {"header larger than the buffer", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n",
       true, -2, "", 0},
      {"no status code", "HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n", true, -2, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer([&](int listener) {
      int conn = net_testkit::Accept(listener, 5000);
      ReadRequest(conn);
      // Sent in small pieces so that every parser sees partial input.
      size_t piece = c.reply.size() > 512 ? c.reply.size() / 64 : 7;
      for (size_t at = 0; at < c.reply.size(); at += piece) {
        Send(conn, c.reply.substr(at, piece));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (c.close_after) {
        net_testkit::Close(conn);
        return;
      }
      char ignored[16];
      // Keeps the connection open from this side, so a client that wrongly waits for the close
      // does not get it at once.
      net_testkit::Recv(conn, ignored, sizeof(ignored), 5000);  // the client closes
      net_testkit::Close(conn);
    });
    ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/x").c_str(), 0), 0);
    int32_t result = 0;
    std::string body = Body(&result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(body, c.body);
    // Only the reply that starts with 100 leaves a value here. The cases after it expect 0, so the
    // value must not survive into the next request.
    EXPECT_EQ(ProtoHttpStatus(http_, VormCode("info"), nullptr, 0), c.info);
    // Abort comes before Join: it drops a connection the client may still hold, which lets the
    // peer's Recv return.
    ProtoHttpAbort(http_);
    peer.Join();
  }
}

TEST_F(ProtoHttpTest, RecvAllNeedsRoomForTheWholeBody) {
  ScriptedPeer peer([](int listener) {
    int conn = net_testkit::Accept(listener, 5000);
    ReadRequest(conn);
    Send(conn, "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n01234567890123456789");
    net_testkit::Close(conn);
  });
  ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/x").c_str(), 0), 0);
  // Waits for completion first, so that -5 is about room for the whole body and not about how much
  // has arrived.
  ASSERT_EQ(Finish(), 1);
  char small[10];
  EXPECT_EQ(ProtoHttpRecvAll(http_, small, sizeof(small)), -5);
}

// Follows a redirect chain with the default limit of 3. With three hops the peer sees four
// requests and the last gets the 200; with four hops the fourth redirect is one too many, so the
// request fails after the same four requests.
TEST_F(ProtoHttpTest, RedirectRules) {
  struct Case {
    const char* name;
    bool post;
    const char* status;
    int32_t hops;  // redirects the peer answers before a 200
    int32_t code;
    const char* second_method;  // null: no second request
    int32_t connections;        // requests the client makes
  } cases[] = {
      {"get 302", false, "302 Found", 1, 200, "GET", 2},
      {"post 302 becomes get", true, "302 Found", 1, 200, "GET", 2},
      {"post 307 stands", true, "307 Temporary Redirect", 1, 307, nullptr, 1},
      {"get 304 stands", false, "304 Not Modified", 1, 304, nullptr, 1},
      {"third redirect followed", false, "301 Moved", 3, 200, "GET", 4},
      {"fourth redirect fails", false, "301 Moved", 4, -1, "GET", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> requests;
    ScriptedPeer peer([&](int listener) {
      for (int hop = 0; hop < c.connections; ++hop) {
        int conn = net_testkit::Accept(listener, 5000);
        if (conn < 0) return;
        requests.push_back(ReadRequest(conn));
        if (hop < c.hops) {
          // The location is relative, so the next request must reuse host and port. The peer
          // closes after each reply, and each hop therefore arrives on a new connection.
          Send(conn, std::string("HTTP/1.1 ") + c.status + "\r\nLocation: /next" + std::to_string(hop) +
                         "\r\nContent-Length: 0\r\n\r\n");
        } else {
          Send(conn, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhere");
        }
        net_testkit::Close(conn);
      }
    });
    if (c.post) {
      // Length 0 marks the data as text, so its length is measured: "a=1" gives the 3 returned
      // here.
      ASSERT_EQ(ProtoHttpPost(http_, peer.Url("/form").c_str(), "a=1", 0, 0), 3);
    } else {
      ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/start").c_str(), 0), 0);
    }
    int32_t done = Finish();
    EXPECT_EQ(done, c.code < 0 ? -1 : 1);
    if (c.code > 0) {
      EXPECT_EQ(ProtoHttpStatus(http_, VormCode("code"), nullptr, 0), c.code);
    }
    ProtoHttpAbort(http_);
    peer.Join();
    // Also guards the index used below: requests[1] exists only if a second request was made.
    ASSERT_EQ(requests.size(), static_cast<size_t>(c.connections));
    if (c.second_method) {
      EXPECT_EQ(requests[1].substr(0, requests[1].find(' ')), c.second_method);
      EXPECT_NE(requests[1].find(" /next0 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port())),
                std::string::npos);
      // After a POST this proves that the form body was dropped along with the method.
      EXPECT_NE(requests[1].find("Content-Length: 0\r\n"), std::string::npos);
    }
  }
}

// The peer reads /b on the kept connection and closes without answering. The client must reconnect
// and send the same bytes again, so the caller sees only "two" while the peer has counted three
// requests.
TEST_F(ProtoHttpTest, KeptConnectionDroppedByTheServerIsResentOnce) {
  std::vector<std::string> requests;
  ScriptedPeer peer([&](int listener) {
    int first = net_testkit::Accept(listener, 5000);
    requests.push_back(ReadRequest(first));
    Send(first, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none");
    requests.push_back(ReadRequest(first));
    net_testkit::Close(first);  // takes the request, then drops the connection
    int second = net_testkit::Accept(listener, 5000);
    requests.push_back(ReadRequest(second));
    Send(second, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo");
    net_testkit::Close(second);
  });
  ProtoHttpControl(http_, VormCode("keep"), 1, 0, nullptr);
  ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/a").c_str(), 0), 0);
  EXPECT_EQ(Body(), "one");
  ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/b").c_str(), 0), 0);
  EXPECT_EQ(Body(), "two");
  peer.Join();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1], requests[2]);
  // With keep-alive on, the header asking the server to close must be absent.
  EXPECT_EQ(requests[1].find("Connection: Close"), std::string::npos);
}

TEST_F(ProtoHttpTest, TimesOutOnTheInjectedClock) {
  // Keeps the peer from closing until the checks are over; an early close would also end the
  // request as failed, but for another reason than the time-out.
  std::atomic<bool> release{false};
  ScriptedPeer peer([&](int listener) {
    int conn = net_testkit::Accept(listener, 5000);
    ReadRequest(conn);
    Send(conn, "HTTP/1.1 200 OK\r\n");  // and no more
    for (int i = 0; i < 5000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    net_testkit::Close(conn);
  });
  // Installed before the request starts, so that its start and its deadline are measured on the
  // same frozen clock.
  VormSetTickSource(FakeTick);
  ProtoHttpControl(http_, VormCode("time"), 2000, 0, nullptr);
  ASSERT_EQ(ProtoHttpGet(http_, peer.Url("/slow").c_str(), 0), 0);
  // The peer's partial reply arrives; the frozen clock keeps the deadline away.
  for (int i = 0; i < 100; ++i) {
    ProtoHttpUpdate(http_);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ProtoHttpStatus(http_, VormCode("done"), nullptr, 0), 0);
  // The limit is exact: 1999 ms without progress leaves the request open, and one more millisecond
  // fails it.
  g_tick += 1999;
  ProtoHttpUpdate(http_);
  EXPECT_EQ(ProtoHttpStatus(http_, VormCode("done"), nullptr, 0), 0);
  g_tick += 1;
  ProtoHttpUpdate(http_);
  EXPECT_EQ(ProtoHttpStatus(http_, VormCode("done"), nullptr, 0), -1);
  // Tells a time-out apart from the other failures, which also give -1 for done.
  EXPECT_EQ(ProtoHttpStatus(http_, VormCode("time"), nullptr, 0), 1);
  release = true;
  peer.Join();
}

TEST_F(ProtoHttpTest, RequestThatDoesNotFitIsRefusedWhole) {
  // The path alone would fit in 8192 bytes, but the request line, default headers and closing
  // blank line bring the total to 8226. It must be refused as a whole, before anything is sent.
  std::string url = "http://127.0.0.1:9/" + std::string(8100, 'p');
  EXPECT_EQ(ProtoHttpGet(http_, url.c_str(), 0), -1);
  EXPECT_EQ(ProtoHttpStatus(http_, VormCode("done"), nullptr, 0), -1);
  // 300 characters exceed the 256-byte host field, and a shortened host would name a different
  // server.
  std::string host_url = "http://" + std::string(300, 'h') + "/";
  EXPECT_EQ(ProtoHttpGet(http_, host_url.c_str(), 0), -1);
  EXPECT_EQ(ProtoHttpStatus(http_, VormCode("done"), nullptr, 0), -1);
}

TEST_F(ProtoHttpTest, OverHttpsWithTheTestServer) {
  const auto& fx = ssl_testkit::GetFixtures();
  ASSERT_TRUE(fx.ok) << fx.error;
  // The authority list is shared by the whole process, so it is emptied before the test's own
  // authority is added and again at the end.
  ProtoSSLClearAuthorities();
  ASSERT_EQ(ProtoSSLAddAuthority(fx.ca_der.data(), static_cast<int32_t>(fx.ca_der.size())), 0);
  VormNetSetResolver([](const char* name, uint32_t* addr) {
    *addr = 0x7f000001u;
    return std::string(name) == "server.test" ? 0 : -1;
  });
  // The server collects exactly the request's bytes before it replies; the
  // path is padded so that the length does not depend on the port's digits.
  auto request_for = [](const std::string& port, const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: server.test:" + port +
           "\r\nContent-Length: 0\r\nConnection: Close\r\nUser-Agent: ProtoHttp 1.3/VL 8.5.3.0\r\nAccept: "
           "*/*\r\n\r\n";
  };
  ssl_testkit::Script script;
  script.certificate = fx.server_der;
  script.reply = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret";
  // Computed before the port is known, with five digits standing for it. The padded path makes up
  // the difference: port 4433 with "/securex" is as long as "00000" with "/secure".
  script.expect_bytes = request_for("00000", "/secure").size();
  ssl_testkit::Server server(script);
  std::string port = std::to_string(server.port());
  // A port has at most five digits, so the subtraction cannot go below zero.
  std::string path = "/secure" + std::string(5 - port.size(), 'x');
  std::string url = "https://server.test:" + port + path;
  ASSERT_EQ(ProtoHttpGet(http_, url.c_str(), 0), 0);
  EXPECT_EQ(Body(), "secret");
  EXPECT_EQ(ProtoHttpStatus(http_, VormCode("essl"), nullptr, 0), 0);
  // Ends the client's side before the server's Finish() is asked for the outcome.
  ProtoHttpAbort(http_);
  const auto& outcome = server.Finish();
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.received, request_for(port, path));

  // A redirect may not take the request off the secure connection.
  script.reply = "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/plain\r\nContent-Length: 0\r\n\r\n";
  // The script is reused with only the reply changed; expect_bytes still holds because the path is
  // padded for the new port in the same way.
  ssl_testkit::Server downgrade(script);
  port = std::to_string(downgrade.port());
  path = "/secure" + std::string(5 - port.size(), 'x');
  ASSERT_EQ(ProtoHttpGet(http_, ("https://server.test:" + port + path).c_str(), 0), 0);
  EXPECT_EQ(Finish(), -1);
  // The 302 stays readable after the failure, so a caller can see which reply ended the request.
  EXPECT_EQ(ProtoHttpStatus(http_, VormCode("code"), nullptr, 0), 302);
  ProtoHttpAbort(http_);
  downgrade.Finish();
  ProtoSSLClearAuthorities();
}

}  // namespace
