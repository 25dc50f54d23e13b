/*
 * Runs TermsOfServiceRequest against a local nginx, polling by hand as the online core would, and
 * checks where the two texts land and that each request ends exactly once. Two further tests need
 * no network: one for an address part that is too long, one for reading the country from the
 * locale.
 */
#include "online/module/terms_of_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "net/conn/net_conn.h"
#include "net/http/testing/http_test_peers.h"

namespace {

class TermsTest : public ::testing::Test {
 protected:
  // The network library has to be started and connected before a request can make its HTTP client.
  void SetUp() override {
    ASSERT_EQ(NetConnStartup("-noupnp"), 0);
    ASSERT_EQ(NetConnConnect(0, "", 0), 0);
  }
  void TearDown() override { NetConnShutdown(); }
  // Takes the counter by reference because the completion raises it from inside Poll. It gives up
  // after 5000 passes of at least a millisecond each, about five seconds, and then returns 0,
  // which fails the caller's check.
  int Run(TermsOfServiceRequest& request, const int& calls) {
    for (int i = 0; i < 5000 && calls == 0; ++i) {
      request.Poll();
      if (calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return calls;
  }
};

struct Result {
  int calls = 0;
  bool ok = false;
};
// The result is written through the context pointer, so it must live until the request has ended.
Delegate<bool> Into(Result* r) {
  Delegate<bool> d;
  d.context = r;
  d.fn = [](void* c, bool ok) {
    ++static_cast<Result*>(c)->calls;
    static_cast<Result*>(c)->ok = ok;
  };
  return d;
}

// Covers the good pair, each document missing in turn, and a first document that fills the area.
// That one has 262143 bytes, and 262143 + 2 is not below 262144, so no room is left for a second.
TEST_F(TermsTest, BothDocumentsLandBehindEachOtherOrTheRequestFails) {
  http_testkit::Nginx nginx({{"tos_terms.txt", "The terms."},
                             {"tos_privacy.txt", "The privacy policy."},
                             {"tos_huge.txt", std::string(kTermsOfServiceAreaSize - 1, 't')}});
  if (nginx.missing()) GTEST_SKIP() << "nginx is not installed";
  ASSERT_TRUE(nginx.error().empty()) << nginx.error();
  // The base is a prefix, not a folder: "/tos_" and "terms.txt" join to "/tos_terms.txt".
  const std::string base = nginx.Url("/tos_");
  struct Case {
    const char* first;
    const char* second;
    bool ok;
  };
  for (const Case& c : {Case{"terms.txt", "privacy.txt", true}, Case{"terms.txt", "missing.txt", false},
                        Case{"missing.txt", "privacy.txt", false}, Case{"huge.txt", "privacy.txt", false}}) {
    SCOPED_TRACE(std::string(c.first) + " + " + c.second);
    // The buffer holds over 256 KiB, so it goes on the heap and not on the test's stack.
    auto buffer = std::make_unique<TermsOfServiceBuffer>();
    TermsOfServiceRequest request;
    Result result;
    request.Fetch(base.c_str(), c.first, c.second, buffer.get(), Into(&result));
    ASSERT_EQ(Run(request, result.calls), 1);
    EXPECT_EQ(result.ok, c.ok);
    if (c.ok) {
      EXPECT_STREQ(buffer->first, "The terms.");
      EXPECT_STREQ(buffer->second, "The privacy policy.");
      // "The terms." has 10 characters and its zero byte makes 11, so the second text starts at
      // offset 11.
      EXPECT_EQ(buffer->second, buffer->area + 11);
    }
    EXPECT_FALSE(request.busy());
  }
}

// Needs neither the network nor a poll: the lengths are checked before a client is made, and the
// completion runs inside Fetch.
TEST(TermsOfService, OverlongAddressPartsFailAtOnce) {
  auto buffer = std::make_unique<TermsOfServiceBuffer>();
  TermsOfServiceRequest request;
  Result result;
  // One character more than the 128 that fit.
  const std::string long_path(129, 'p');
  EXPECT_FALSE(request.Fetch("http://127.0.0.1:9/", long_path.c_str(), "b", buffer.get(), Into(&result)));
  EXPECT_EQ(result.calls, 1);
  EXPECT_FALSE(result.ok);
}

TEST(TermsOfService, CountryComesFromTheLocale) {
  const char* saved = std::getenv("LC_ALL");
  // Copied at once, because the setenv calls below may invalidate the pointer getenv returned.
  const std::string keep = saved ? saved : "";
  setenv("LC_ALL", "pt_BR.UTF-8", 1);
  char country[4];
  UserCountry(country, sizeof(country));
  EXPECT_STREQ(country, "BR");
  // "C" is set but names no country, and the BR from the call before must not remain in the
  // buffer.
  setenv("LC_ALL", "C", 1);
  UserCountry(country, sizeof(country));
  EXPECT_STREQ(country, "");
  // A variable that was unset is removed again, since setting it to "" would not be the same
  // environment.
  if (saved) {
    setenv("LC_ALL", keep.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

}  // namespace
