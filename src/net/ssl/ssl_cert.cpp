/*
 * Reads an X.509 certificate from DER bytes into a flat record, and judges its host name, dates
 * and signature. Parse steps through the nested elements strictly in encoding order: helpers take
 * an element from a cursor and move it on, so calls cannot be reordered, and a missing required
 * element ends the read. Parse also hashes the signed part, so the later signature check needs
 * only the record and the authority list. That list is built from parsed certificates and walked
 * without a lock, so it must be complete before other threads check signatures.
 */
#include "net/ssl/ssl_cert.h"

#include <cstring>

#include "net/crypt/net_crypt.h"
#include "net/platform/net_platform.h"

namespace {

// The values are whole identifier bytes, as Next reports them: SEQUENCE is tag number 0x10 plus
// the constructed bit 0x20, hence 0x30.
constexpr int kTagSequence = 0x30;
constexpr int kTagSet = 0x31;
constexpr int kTagInteger = 0x02;
constexpr int kTagBitString = 0x03;
constexpr int kTagOid = 0x06;
constexpr int kTagUtf8 = 0x0c;
constexpr int kTagPrintable = 0x13;
constexpr int kTagT61 = 0x14;
constexpr int kTagUtcTime = 0x17;
constexpr int kTagGeneralTime = 0x18;
constexpr int kTagVersion = 0xa0;
// Bounds the recursion of ReadName on nested input. An ordinary name needs depth 2: a SET at 1 and
// the SEQUENCE inside it at 2.
constexpr int kMaxNameDepth = 8;

// A window over DER bytes; every read checks against its end.
struct Der {
  const uint8_t* p;
  const uint8_t* end;
};

struct Element {
  int tag;
  const uint8_t* start;  // first byte of the tag
  const uint8_t* body;
  size_t length;
};

// Takes one element off the front of the window. The cursor moves only on success, past the whole
// content; after a failure out may be half filled.
bool Next(Der* der, Element* out) {
  if (der->end - der->p < 2) return false;
  out->start = der->p;
  out->tag = der->p[0];
  if ((out->tag & 0x1f) == 0x1f) return false;  // multi-byte tags never occur here
  const uint8_t* q = der->p + 1;
  size_t length = *q++;
  // Long form: the low seven bits count the length bytes that follow. 82 01 0a means two bytes,
  // giving 0x010a = 266.
  if (length & 0x80) {
    size_t count = length & 0x7f;
    // A count of 0 is the indefinite form, which DER forbids. Four bytes are the most that a
    // 32-bit size_t can hold.
    if (count == 0 || count > 4 || static_cast<size_t>(der->end - q) < count) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | *q++;
  }
  // Compares against the bytes left instead of forming q + length, which could run past the buffer
  // before the test.
  if (length > static_cast<size_t>(der->end - q)) return false;
  out->body = q;
  out->length = length;
  der->p = q + length;
  return true;
}

// On a wrong tag the element is already consumed, so a caller with an optional element must try it
// on a copy of the cursor.
bool Expect(Der* der, int tag, Element* out) { return Next(der, out) && out->tag == tag; }

// The new window ends with the element's content, so a length inside it cannot reach into the
// bytes after its parent.
Der Inside(const Element& e) { return {e.body, e.body + e.length}; }

// Maps the encoded identifier bytes to the enum: 55 04 03 gives kOidCommon. The length is tested
// before memcmp, so short identifiers are not read past their end.
int32_t OidOf(const Element& e) {
  static const uint8_t kAttr[] = {0x55, 0x04};
  static const uint8_t kPkcs1[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01};
  if (e.length == 3 && std::memcmp(e.body, kAttr, 2) == 0) {
    switch (e.body[2]) {
      case 6:
        return kOidCountry;
      case 8:
        return kOidState;
      case 7:
        return kOidCity;
      case 10:
        return kOidOrg;
      case 11:
        return kOidUnit;
      case 3:
        return kOidCommon;
      default:
        return kOidNone;
    }
  }
  if (e.length == 9 && std::memcmp(e.body, kPkcs1, 8) == 0) {
    switch (e.body[8]) {
      case 1:
        return kOidRsa;
      case 2:
        return kOidMd2WithRsa;
      case 4:
        return kOidMd5WithRsa;
      case 5:
        return kOidSha1WithRsa;
      default:
        return kOidNone;
    }
  }
  return kOidNone;
}

// AlgorithmIdentifier: SEQUENCE { OID, parameters }.
bool ReadAlgorithm(Der* der, int32_t* oid) {
  Element seq, id;
  if (!Expect(der, kTagSequence, &seq)) return false;
  // The outer cursor is already past the whole SEQUENCE, so the parameters are stepped over
  // unread.
  Der inner = Inside(seq);
  if (!Expect(&inner, kTagOid, &id)) return false;
  *oid = OidOf(id);
  return true;
}

// Copies text into a fixed field. A common name is refused when it does not
// fit or holds a NUL, because a cut or split name could match another host.
bool StoreText(char* field, size_t size, const Element& value, bool strict) {
  // The terminator needs a byte as well: a 64-byte field takes a common name of 63 characters and
  // refuses one of 64.
  if (strict && (value.length >= size || std::memchr(value.body, 0, value.length))) return false;
  size_t take = value.length < size - 1 ? value.length : size - 1;
  std::memcpy(field, value.body, take);
  field[take] = '\0';
  return true;
}

// Walks the SETs and SEQUENCEs of a name recursively. The attribute is shared through the pointer
// because an identifier and its text are separate elements: the identifier sets it, the next text
// uses it. A repeated attribute overwrites the earlier value, except units, which are joined.
bool ReadName(Der der, ProtoSSLName* name, int32_t* attribute, int depth) {
  if (depth > kMaxNameDepth) return false;
  while (der.p < der.end) {
    Element e;
    if (!Next(&der, &e)) return false;
    if (e.tag == kTagSequence || e.tag == kTagSet) {
      if (!ReadName(Inside(e), name, attribute, depth + 1)) return false;
    } else if (e.tag == kTagOid) {
      *attribute = OidOf(e);
    } else if (e.tag == kTagUtf8 || e.tag == kTagPrintable || e.tag == kTagT61) {
      bool ok = true;
      switch (*attribute) {
        case kOidCountry:
          ok = StoreText(name->country, sizeof(name->country), e, false);
          break;
        case kOidState:
          ok = StoreText(name->state, sizeof(name->state), e, false);
          break;
        case kOidCity:
          ok = StoreText(name->city, sizeof(name->city), e, false);
          break;
        case kOidOrg:
          ok = StoreText(name->org, sizeof(name->org), e, false);
          break;
        case kOidCommon:
          ok = StoreText(name->common, sizeof(name->common), e, true);
          break;
        case kOidUnit: {
          // DER text has no terminator, so the value gets one in a local copy before it is
          // appended.
          char value[256];
          StoreText(value, sizeof(value), e, false);
          if (name->unit[0]) VormStrnCat(name->unit, ", ", sizeof(name->unit));
          VormStrnCat(name->unit, value, sizeof(name->unit));
          break;
        }
        default:
          break;
      }
      if (!ok) return false;
    }
  }
  return true;
}

// Counts days from 1970-01-01. Years start in March, which puts the leap day last, and 400 such
// years have 146097 days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080;
// 584388 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// UTCTime "YYMMDDHHMMSSZ" or GeneralizedTime "YYYYMMDDHHMMSSZ".
bool ReadTime(Der* der, char* text, int64_t* seconds) {
  Element e;
  if (!Next(der, &e) || (e.tag != kTagUtcTime && e.tag != kTagGeneralTime)) return false;
  // The lengths include the final Z, so forms with a zone offset or without seconds are refused,
  // and at most 14 digits reach the array.
  size_t want = e.tag == kTagUtcTime ? 13 : 15;
  if (e.length != want || e.body[want - 1] != 'Z') return false;
  int digits[14];
  for (size_t i = 0; i + 1 < want; ++i) {
    if (e.body[i] < '0' || e.body[i] > '9') return false;
    digits[i] = e.body[i] - '0';
  }
  int at = 0;
  // Each call moves on by two digits, so the fields must be read in the order of the text.
  auto two = [&] {
    int v = digits[at] * 10 + digits[at + 1];
    at += 2;
    return v;
  };
  int64_t year = two();
  if (e.tag == kTagUtcTime) {
    // Two-digit years turn at 50: 49 is 2049 and 50 is 1950.
    year += year < 50 ? 2000 : 1900;
  } else {
    year = year * 100 + two();
  }
  int month = two(), day = two(), hour = two(), minute = two(), second = two();
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  *seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  std::memcpy(text, e.body, e.length);
  text[e.length] = '\0';
  return true;
}

// INTEGER content without its leading zero bytes.
bool ReadUnsigned(Der* der, uint8_t* out, int32_t capacity, int32_t min_length, int32_t* length) {
  Element e;
  if (!Expect(der, kTagInteger, &e) || e.length == 0) return false;
  const uint8_t* p = e.body;
  size_t n = e.length;
  // A positive number whose top bit is set carries a zero byte in front. A 1024-bit modulus thus
  // has 129 content bytes and is stored as 128, the length that signatures are compared with.
  if (p[0] & 0x80) return false;  // negative
  while (n > 1 && p[0] == 0) ++p, --n;
  if (n > static_cast<size_t>(capacity) || n < static_cast<size_t>(min_length)) return false;
  std::memcpy(out, p, n);
  *length = static_cast<int32_t>(n);
  return true;
}

// Returns false at the first element that does not fit and leaves the record half filled;
// ProtoSSLParseCert clears it then.
bool Parse(ProtoSSLCert* cert, const uint8_t* data, int32_t length) {
  Der top = {data, data + length};
  Element whole, tbs, e;
  if (!Expect(&top, kTagSequence, &whole)) return false;
  Der body = Inside(whole);
  if (!Expect(&body, kTagSequence, &tbs)) return false;
  Der t = Inside(tbs);
  // The version is optional, so it is tried on a copy; without it, t still stands at the serial
  // number.
  Der peek = t;
  if (Next(&peek, &e) && e.tag == kTagVersion) t = peek;
  if (!Expect(&t, kTagInteger, &e) || e.length == 0 || e.length > sizeof(cert->serial)) return false;
  std::memcpy(cert->serial, e.body, e.length);
  cert->serial_len = static_cast<int32_t>(e.length);
  if (!ReadAlgorithm(&t, &cert->sig_type)) return false;
  // The range test relies on the three signature values being consecutive in the enum.
  if (cert->sig_type < kOidMd2WithRsa || cert->sig_type > kOidSha1WithRsa) return false;
  int32_t attribute = kOidNone;
  if (!Expect(&t, kTagSequence, &e) || !ReadName(Inside(e), &cert->issuer, &attribute, 0)) return false;
  if (!Expect(&t, kTagSequence, &e)) return false;
  Der validity = Inside(e);
  if (!ReadTime(&validity, cert->not_before, &cert->valid_from) ||
      !ReadTime(&validity, cert->not_after, &cert->valid_until)) {
    return false;
  }
  // Without the reset, text at the start of the subject could be filed under the issuer's last
  // attribute.
  attribute = kOidNone;
  if (!Expect(&t, kTagSequence, &e) || !ReadName(Inside(e), &cert->subject, &attribute, 0)) return false;
  if (!Expect(&t, kTagSequence, &e)) return false;
  Der spki = Inside(e);
  if (!ReadAlgorithm(&spki, &cert->key_type)) return false;
  // The first content byte of a BIT STRING counts unused bits; keys and signatures are whole
  // bytes, so it must be 0.
  if (!Expect(&spki, kTagBitString, &e) || e.length < 2 || e.body[0] != 0) return false;
  if (cert->key_type == kOidRsa) {
    Der key = {e.body + 1, e.body + e.length};
    Element seq;
    if (!Expect(&key, kTagSequence, &seq)) return false;
    Der numbers = Inside(seq);
    if (!ReadUnsigned(&numbers, cert->modulus, sizeof(cert->modulus), 4, &cert->mod_len) ||
        !ReadUnsigned(&numbers, cert->exponent, sizeof(cert->exponent), 1, &cert->exp_len)) {
      return false;
    }
  }
  if (!ReadAlgorithm(&body, &cert->sig_type)) return false;
  if (cert->sig_type < kOidMd2WithRsa || cert->sig_type > kOidSha1WithRsa) return false;
  // 513 is the unused-bits byte plus the 512 bytes that the signature field holds.
  if (!Expect(&body, kTagBitString, &e) || e.length < 2 || e.length > 513 || e.body[0] != 0) return false;
  cert->sig_len = static_cast<int32_t>(e.length - 1);
  std::memcpy(cert->signature, e.body + 1, e.length - 1);

  // The digest covers the signed part as encoded, header included.
  const uint8_t* signed_start = tbs.start;
  int32_t signed_len = static_cast<int32_t>(tbs.body + tbs.length - tbs.start);
  if (cert->sig_type == kOidSha1WithRsa) {
    VormSHA1 sha;
    VormSHA1Init(&sha);
    VormSHA1Update(&sha, signed_start, static_cast<uint32_t>(signed_len));
    VormSHA1Final(&sha, cert->digest, 20);
    cert->digest_len = 20;
  } else if (cert->sig_type == kOidMd5WithRsa) {
    VormMD5 md5;
    VormMD5Init(&md5);
    VormMD5Update(&md5, signed_start, signed_len);
    VormMD5Final(&md5, cert->digest, 16);
    cert->digest_len = 16;
  } else {
    VormMD2 md2;
    VormMD2Init(&md2);
    VormMD2Update(&md2, signed_start, signed_len);
    VormMD2Final(&md2, cert->digest, 16);
    cert->digest_len = 16;
  }
  return true;
}

// One list entry, holding only what the signature check needs. The memory group and its data are
// kept because freeing passes the same pair as the allocation.
struct Authority {
  ProtoSSLName name;
  int32_t mod_len;
  uint8_t modulus[512];
  int32_t exp_len;
  uint8_t exponent[16];
  Authority* next;
  int32_t group;
  void* group_data;
};
Authority* g_authorities = nullptr;

bool SameName(const ProtoSSLName& a, const ProtoSSLName& b) {
  return std::strcmp(a.country, b.country) == 0 && std::strcmp(a.state, b.state) == 0 &&
         std::strcmp(a.city, b.city) == 0 && std::strcmp(a.org, b.org) == 0 &&
         std::strcmp(a.unit, b.unit) == 0 && std::strcmp(a.common, b.common) == 0;
}

// Folds A-Z only, independent of the locale; other bytes compare by value.
int FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : static_cast<unsigned char>(c); }

// Matches the rest of the pattern against the rest of the host. A star tries one character, then
// two, up to the next dot: for "*.example.com" and "node.example.com" it succeeds once "node" is
// taken.
bool MatchFrom(const char* pattern, const char* host) {
  if (*pattern == '\0') return *host == '\0';
  if (*pattern == '*') {
    // One or more characters other than "."
    for (const char* h = host; *h && *h != '.'; ++h) {
      if (MatchFrom(pattern + 1, h + 1)) return true;
    }
    return false;
  }
  return *host && FoldCase(*pattern) == FoldCase(*host) && MatchFrom(pattern + 1, host + 1);
}

}  // namespace

int32_t ProtoSSLParseCert(ProtoSSLCert* cert, const uint8_t* data, int32_t length) {
  // Besides clearing old data, this gives absent attributes an empty string and lets units be
  // appended from the start.
  std::memset(cert, 0, sizeof(*cert));
  if (!data || length <= 0) return -1;
  if (!Parse(cert, data, length)) {
    std::memset(cert, 0, sizeof(*cert));
    return -1;
  }
  return 0;
}

int32_t ProtoSSLMatchHost(const char* common_name, const char* host) {
  // MatchFrom would let an empty pattern match an empty host, so an empty common name is turned
  // away here.
  if (!common_name || !host || !*common_name) return 0;
  // A pattern of many stars must not cost more than the host is long.
  int stars = 0;
  for (const char* p = common_name; *p; ++p) stars += *p == '*';
  if (stars > 4) return 0;
  return MatchFrom(common_name, host) ? 1 : 0;
}

int32_t ProtoSSLCheckValidity(const ProtoSSLCert* cert, int64_t now) {
  return (now >= cert->valid_from && now <= cert->valid_until) ? 1 : 0;
}

int32_t ProtoSSLAddAuthority(const uint8_t* der, int32_t length) {
  ProtoSSLCert cert;
  if (ProtoSSLParseCert(&cert, der, length) != 0 || cert.key_type != kOidRsa) return -1;
  int32_t group;
  void* data;
  VormMemGroupQuery(&group, &data);
  auto* entry = static_cast<Authority*>(VormMemAlloc(sizeof(Authority), VormCode("pssl"), group, data));
  if (!entry) return -1;
  std::memset(entry, 0, sizeof(*entry));
  entry->name = cert.subject;
  entry->mod_len = cert.mod_len;
  std::memcpy(entry->modulus, cert.modulus, sizeof(entry->modulus));
  entry->exp_len = cert.exp_len;
  std::memcpy(entry->exponent, cert.exponent, sizeof(entry->exponent));
  entry->group = group;
  entry->group_data = data;
  // Following the address of each link appends at the tail without a special case for an empty
  // list.
  Authority** link = &g_authorities;
  while (*link) link = &(*link)->next;
  *link = entry;
  return 0;
}

void ProtoSSLClearAuthorities() {
  while (g_authorities) {
    Authority* entry = g_authorities;
    // The next pointer is saved before the entry is freed.
    g_authorities = entry->next;
    VormMemFree(entry, VormCode("pssl"), entry->group, entry->group_data);
  }
}

// Tries each authority whose name fits, so two authorities with the same name and different keys
// can both be listed.
int32_t ProtoSSLVerifySignature(const ProtoSSLCert* cert) {
  VormDigestType type;
  switch (cert->sig_type) {
    case kOidMd2WithRsa:
      type = kVormDigestMD2;
      break;
    case kOidMd5WithRsa:
      type = kVormDigestMD5;
      break;
    case kOidSha1WithRsa:
      type = kVormDigestSHA1;
      break;
    default:
      return 0;
  }
  for (const Authority* ca = g_authorities; ca; ca = ca->next) {
    // An RSA signature is as long as the modulus, so a differing length rules the key out before
    // the costly computation.
    if (!SameName(ca->name, cert->issuer) || ca->mod_len != cert->sig_len) continue;
    VormRSA rsa;
    VormRSAInit(&rsa, ca->modulus, ca->mod_len, ca->exponent, ca->exp_len);
    VormRSASetInput(&rsa, cert->signature, cert->sig_len);
    VormRSACompute(&rsa);
    if (VormRSACheckSignatureBlock(&rsa, type, cert->digest, cert->digest_len)) return 1;
  }
  return 0;
}
