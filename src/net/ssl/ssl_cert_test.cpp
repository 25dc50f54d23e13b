/*
 * Exercises the certificate reader, host match, validity and signature check on certificates that
 * the test kit makes with the openssl tool. Bad inputs are derived from a good certificate by
 * cutting it or changing a byte in place. The signature test works on the process-wide authority
 * list, so it empties it before and after.
 */
#include "net/ssl/ssl_cert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/ssl/testing/ssl_test_server.h"

namespace {

// The star must take at least one character and may not cross a dot, hence the refusals of
// ".example.com" and "a.b.example.com".
TEST(SslCert, HostNameMatching) {
  const struct {
    const char* common;
    const char* host;
    int32_t match;
  } cases[] = {
      {"*.example.com", "node.example.com", 1},
      {"*.example.com", "example.com", 0},
      {"*.example.com", "a.b.example.com", 0},
      {"*.example.com", ".example.com", 0},
      {"Server.Test", "server.TEST", 1},
      {"server.test", "server.test.evil", 0},
      {"f*.example.com", "foo.example.com", 1},
      {"f*.example.com", "bar.example.com", 0},
      {"", "", 0},
      {"server.test", "", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProtoSSLMatchHost(c.common, c.host), c.match) << c.common << " " << c.host;
}

TEST(SslCert, ReadsTheFixtureCertificates) {
  const auto& fx = ssl_testkit::GetFixtures();
  ASSERT_TRUE(fx.ok) << fx.error;
  ProtoSSLCert cert;
  ASSERT_EQ(ProtoSSLParseCert(&cert, fx.server_der.data(), static_cast<int32_t>(fx.server_der.size())), 0);
  EXPECT_STREQ(cert.subject.common, "server.test");
  EXPECT_STREQ(cert.subject.org, "Zanvil Test");
  EXPECT_STREQ(cert.issuer.common, "Zanvil Test CA");
  // The CA's subject has two unit entries, which the reader joins.
  EXPECT_STREQ(cert.issuer.unit, "Online, Unit");
  EXPECT_STREQ(cert.issuer.city, "Loopback");
  EXPECT_EQ(cert.sig_type, kOidSha1WithRsa);
  EXPECT_EQ(cert.key_type, kOidRsa);
  // A 1024-bit key is 128 bytes once the leading zero of its encoding is dropped.
  EXPECT_EQ(cert.mod_len, 128);
  EXPECT_EQ(cert.sig_len, 128);
  // The serial 4660 is 0x1234, so two bytes.
  EXPECT_EQ(cert.serial_len, 2);
  EXPECT_EQ(cert.valid_until - cert.valid_from, 30 * 86400);
  EXPECT_EQ(std::string(cert.not_before).size(), 13u);  // UTCTime text kept
  EXPECT_EQ(ProtoSSLCheckValidity(&cert, cert.valid_from), 1);
  EXPECT_EQ(ProtoSSLCheckValidity(&cert, cert.valid_until + 1), 0);

  ASSERT_EQ(ProtoSSLParseCert(&cert, fx.wild_der.data(), static_cast<int32_t>(fx.wild_der.size())), 0);
  EXPECT_EQ(cert.sig_type, kOidMd5WithRsa);
  EXPECT_EQ(cert.digest_len, 16);
}

TEST(SslCert, EveryTruncationIsUnreadable) {
  const auto& fx = ssl_testkit::GetFixtures();
  ASSERT_TRUE(fx.ok) << fx.error;
  for (size_t n = 0; n < fx.server_der.size(); ++n) {
    // The copy has exactly n bytes, so a read beyond them would leave the buffer instead of
    // finding the rest of the certificate. Each cut fails because the outer length exceeds what is
    // left.
    std::vector<uint8_t> cut(fx.server_der.begin(), fx.server_der.begin() + static_cast<long>(n));
    ProtoSSLCert cert;
    ASSERT_EQ(ProtoSSLParseCert(&cert, cut.empty() ? nullptr : cut.data(), static_cast<int32_t>(n)), -1) << n;
  }
}

TEST(SslCert, SignatureNeedsTheListedAuthorityAndTheSignedBytes) {
  const auto& fx = ssl_testkit::GetFixtures();
  ASSERT_TRUE(fx.ok) << fx.error;
  ProtoSSLClearAuthorities();
  ProtoSSLCert cert;
  ASSERT_EQ(ProtoSSLParseCert(&cert, fx.server_der.data(), static_cast<int32_t>(fx.server_der.size())), 0);
  EXPECT_EQ(ProtoSSLVerifySignature(&cert), 0);  // empty list
  // This certificate is its own issuer, named "server.test", while the one under test names
  // "Zanvil Test CA".
  EXPECT_EQ(ProtoSSLAddAuthority(fx.self_der.data(), static_cast<int32_t>(fx.self_der.size())), 0);
  EXPECT_EQ(ProtoSSLVerifySignature(&cert), 0);  // another name
  ASSERT_EQ(ProtoSSLAddAuthority(fx.ca_der.data(), static_cast<int32_t>(fx.ca_der.size())), 0);
  EXPECT_EQ(ProtoSSLVerifySignature(&cert), 1);
  // One changed byte inside the signed part (the subject name) breaks it.
  std::vector<uint8_t> altered = fx.server_der;
  std::string der(altered.begin(), altered.end());
  size_t at = der.find("server.test");
  ASSERT_NE(at, std::string::npos);
  // Changing only the case keeps every length, so the certificate still parses and only its digest
  // differs.
  altered[at] = 'S';
  ASSERT_EQ(ProtoSSLParseCert(&cert, altered.data(), static_cast<int32_t>(altered.size())), 0);
  EXPECT_EQ(ProtoSSLVerifySignature(&cert), 0);
  // Ten bytes cannot hold the length that the outer header announces.
  EXPECT_EQ(ProtoSSLAddAuthority(altered.data(), 10), -1);
  ProtoSSLClearAuthorities();
}

TEST(SslCert, CommonNameThatCouldMatchAnotherHostIsUnreadable) {
  // Minimal certificate skeleton with a CN holding a NUL byte.
  const auto& fx = ssl_testkit::GetFixtures();
  ASSERT_TRUE(fx.ok) << fx.error;
  std::vector<uint8_t> der = fx.server_der;
  std::string text(der.begin(), der.end());
  size_t at = text.find("server.test");
  ASSERT_NE(at, std::string::npos);
  // Offset 6 is the dot after "server". Replacing it keeps the structure intact, so the refusal
  // comes from the NUL check alone.
  der[at + 6] = 0;  // "server\0test"
  ProtoSSLCert cert;
  EXPECT_EQ(ProtoSSLParseCert(&cert, der.data(), static_cast<int32_t>(der.size())), -1);
}

}  // namespace
