/*
 * Drives HTTP requests over a ProtoSSL connection as a polled state machine. A request is
 * formatted into one buffer and sent from it; the reply then comes back through the same buffer,
 * first its opening bytes, then the header, then the body. ProtoHttpUpdate does the moving, and
 * the caller has to keep calling it, directly or through the receive calls, until the state is
 * done or failed. Three positions in the buffer are shared by all steps: what is consumed, what is
 * ready for the caller and what has arrived. Chunked bodies are decoded in place, redirects start
 * a new request from inside the update, and pipelined replies wait in the buffer until the caller
 * asks for the next one.
 */
#include "net/http/proto_http.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/http/proto_http_internal.h"
#include "net/platform/net_platform.h"
#include "net/socket/net_socket.h"
#include "net/ssl/proto_ssl.h"

namespace {

constexpr int32_t kTag = VormCode("phtp");
// Size of the kept header copies. It has to stay above kReplyStart, because RunReplyStart writes
// up to 64 bytes and a terminator into reply_hdr.
constexpr int32_t kCopySize = 1024;
constexpr int32_t kReplyStart = 64;
// Bound on an unfinished chunk size line and on unfinished trailer fields. Without it a peer could
// fill the buffer with a line that does not end.
constexpr int32_t kMaxSizeLine = 1024;
// Indexed by the Method values, so both orders have to change together.
const char* const kMethods[] = {"HEAD", "GET", "POST", "PUT", "DELETE"};

// The order matters: the code compares states with < and >, for example "below kBody" for a reply
// that is not readable yet and kConnecting to kBody for the states the timeout covers.
enum State : int32_t {
  kIdle = 0,
  kConnecting = 1,
  kSending = 2,
  kReplyStartState = 3,
  kHeader = 4,
  kBody = 5,
  kDone = 6,
  kFailed = 7,
};
enum Method : int32_t { kHead = 0, kGet = 1, kPost = 2, kPut = 3, kDelete = 4 };

// Socketless stand-in for the connection, used by the fuzz driver.
struct Feed {
  // Borrowed and moved forward by IoRecv as bytes are handed out, with length shrinking in step.
  const uint8_t* data;
  int32_t length;
  // Each entry plus one is the largest size of one read, and the list is used round and round:
  // entries 0 and 4 give reads of at most 1, 5, 1, 5 bytes. With a segment_count of 0 a read takes
  // all that fits.
  const uint8_t* segments;
  int32_t segment_count;
  int32_t next_segment;
};

}  // namespace

// While a body is read, 0 <= inp <= dec_end <= inp_max <= buf_size holds. Bytes from inp to
// dec_end are ready for the caller; those from dec_end to inp_max are undecoded chunk data or
// belong to the next pipelined reply.
struct ProtoHttpRef {
  ProtoSSLRef* ssl;
  int32_t group;
  void* group_data;
  int32_t method;
  int32_t port;
  bool secure;
  int32_t state;
  int32_t code;
  uint32_t last_modified;
  int64_t post_size;  // -1 chunked upload running
  int32_t head_size;
  int64_t body_size;  // -1 not announced
  int64_t body_delivered;
  // Kept between calls of ProtoHttpRecvAll so that a body can be collected over several polls.
  int32_t recvall_pos;
  int32_t last_recv;
  // Holds the outgoing request first and the reply afterwards; owned, and freed in
  // ProtoHttpDestroy.
  char* buf;
  int32_t buf_size;
  int32_t inp;      // read or send position
  int32_t inp_max;  // fill
  int32_t dec_end;  // end of the body bytes ready for the caller (chunked: decoded)
  // Counts body bytes as they arrive, before any chunk decoding, so for a chunked reply it
  // includes the size lines. BodyComplete uses it for replies with a known length.
  int64_t body_received;
  int64_t chunk_left;
  bool chunk_crlf;  // a chunk's data is through; its line end is awaited
  // Length of the request text without its body, kept so that RunReplyStart can send that text a
  // second time.
  int32_t request_len;
  int32_t hdr_read;
  int32_t redirects;
  int32_t redirect_max;
  int32_t timeout;
  // Tick at which the running request times out. RenewDeadline pushes it on at each progress, so
  // the timeout limits silence and not the whole transfer.
  uint32_t deadline;
  // Number the next request starts from; 0 makes FormatRequest ask for a close. It goes back to
  // keep_setting when the host, port or scheme changes.
  int32_t keep_count;
  int32_t keep_setting;
  char* append;
  int32_t append_size;
  char reply_hdr[kCopySize];
  char info_hdr[kCopySize];
  int32_t info_code;
  char request_hdr[kCopySize];
  char host[256];
  bool timed_out;
  bool chunked;
  bool head_only;
  bool close_after;
  bool connected;
  int32_t verbosity;
  int32_t header_verify;
  bool http10;
  bool info_waiting;
  bool new_connection;
  bool pipelining;
  bool next_requested;
  // Requests queued behind the first one, so a single request leaves this at 0.
  int32_t pipe_queued;
  bool pipe_lost;
  bool kept_connection;  // the running request went over a reused connection
  bool final_chunk;
  // Null for a real connection. When set, the Io functions use it in place of the SSL client; the
  // pointer is borrowed.
  Feed* feed;
};

namespace proto_http_internal {

// Splits the text by moving one pointer through scheme, host, port and path. The path is not
// copied but points into the text, so the text must outlive the Url. Where the host or port is
// refused, host is left empty.
bool ParseUrl(const char* text, Url* url) {
  if (!text) text = "";
  while (*text && static_cast<unsigned char>(*text) < '!') ++text;
  url->secure = false;
  bool has_scheme = false;
  const char* p = text;
  while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) ++p;
  if (*p == ':' && p > text && p - text < 8) {
    has_scheme = true;
    // The length check is needed because the comparison looks at five letters alone: "httpsx:"
    // would otherwise count as secure.
    url->secure = (p - text == 5) && VormStrnCmpI(text, "https", 5) == 0;
    text = p + 1;
  }
  while (*text == ' ' || *text == '\t') ++text;
  if (text[0] == '/' && text[1] == '/') text += 2;
  int32_t length = 0;
  if (text[0] == '[') {
    // An IPv6 address in brackets; the host is the address without them.
    ++text;
    for (p = text; std::isxdigit(static_cast<unsigned char>(*p)) || *p == ':' || *p == '.' || *p == '%'; ++p)
      ++length;
    // After the closing bracket only a port, a path, a query or the end may follow, so "[::1]x" is
    // refused.
    if (*p != ']' || length == 0 || (p[1] != '\0' && p[1] != ':' && p[1] != '/' && p[1] != '?')) {
      url->host[0] = '\0';
      return false;
    }
    ++p;
  } else {
    for (p = text; *p; ++p) {
      auto c = static_cast<unsigned char>(*p);
      // Stopping at the colon means that a name taken here cannot contain one. FormatRequest and
      // Redirect rely on this when they treat a host with a colon as an IPv6 address.
      if (c <= ' ' || c == '/' || c == ':' || c == '?' || c > 127) break;
      ++length;
    }
  }
  url->host[0] = '\0';
  // Refused and not cut: a shortened name would be a different host.
  if (length >= static_cast<int32_t>(sizeof(url->host))) return false;
  std::memcpy(url->host, text, static_cast<size_t>(length));
  url->host[length] = '\0';
  int32_t port = 0;
  if (*p == ':') {
    const char* digits = p + 1;
    const char* q = digits;
    while (*q >= '0' && *q <= '9' && q - digits < 6) port = port * 10 + (*q++ - '0');
    // At most six digits are read, so the sum cannot overflow before this test; 65536 is the first
    // value refused.
    if (port > 65535) {
      url->host[0] = '\0';
      return false;
    }
    p = q;
  }
  // A missing port and a port of 0 both end up as the default of the scheme.
  if (port == 0) port = url->secure ? 443 : 80;
  if (!has_scheme && port == 443) port = 80;
  url->port = port;
  while (*p == ' ' || *p == '\t') ++p;
  url->path = *p ? p : "/";
  return true;
}

}  // namespace proto_http_internal

namespace {

using proto_http_internal::Url;

// ---- Connection -------------------------------------------------------------

int32_t IoConnect(ProtoHttpRef* http) {
  if (http->feed) return 0;
  return ProtoSSLConnect(http->ssl, http->secure ? 1 : 0, http->host, 0, http->port);
}

// Clearing the flag here lets callers test it first and disconnect once.
void IoDisconnect(ProtoHttpRef* http) {
  if (!http->feed) ProtoSSLDisconnect(http->ssl);
  http->connected = false;
}

// >0 connected, 0 not yet, <0 failed.
int32_t IoStat(ProtoHttpRef* http) {
  if (http->feed) return 1;
  return ProtoSSLStatus(http->ssl, VormCode("stat"), nullptr, 0);
}

int32_t IoSend(ProtoHttpRef* http, const char* data, int32_t length) {
  if (http->feed) return length;
  return ProtoSSLSend(http->ssl, data, length);
}

// Bytes read, 0 nothing yet, -1 peer closed, other negatives failures.
int32_t IoRecv(ProtoHttpRef* http, char* buffer, int32_t size) {
  if (size <= 0) return 0;
  if (Feed* feed = http->feed) {
    // Used-up feed data looks like a peer that closed the connection.
    if (feed->length == 0) return -1;
    int32_t take =
        feed->segment_count ? 1 + feed->segments[feed->next_segment++ % feed->segment_count] : size;
    if (take > size) take = size;
    if (take > feed->length) take = feed->length;
    std::memcpy(buffer, feed->data, static_cast<size_t>(take));
    feed->data += take;
    feed->length -= take;
    return take;
  }
  int32_t got = ProtoSSLRecv(http->ssl, buffer, size);
  // The SSL client answers -1 for a close and for a broken connection alike.
  if (got == -1 && ProtoSSLStatus(http->ssl, VormCode("fail"), nullptr, 0) < 0) return -7;
  return got;
}

// True when the kept connection can carry another request: nothing may be
// waiting on it (neither data nor the peer's close or an error).
bool IoReusable(ProtoHttpRef* http) {
  if (http->feed) return true;
  if (ProtoSSLStatus(http->ssl, VormCode("stat"), nullptr, 0) <= 0) return false;
  VormNetSocket* socket = nullptr;
  if (ProtoSSLStatus(http->ssl, VormCode("sock"), &socket, sizeof(socket)) != 0 || !socket) return false;
  VormNetSocket* list[2] = {socket, nullptr};
  // Bytes left waiting here would be read as the start of the next reply, so any result other than
  // 0 rules the connection out.
  return VormNetControl(nullptr, VormCode("poll"), 0, list, nullptr) == 0;
}

// ---- Helpers ------------------------------------------------------------------

void RenewDeadline(ProtoHttpRef* http) { http->deadline = VormTick() + static_cast<uint32_t>(http->timeout); }

void Fail(ProtoHttpRef* http) { http->state = kFailed; }

// Clears everything of the previous request but the buffer's contents.
void ResetRequest(ProtoHttpRef* http) {
  // The host, port, scheme, keep count, redirect count and buffer positions stay as they are;
  // callers that drop the buffer set its positions themselves.
  http->state = kIdle;
  // -1 tells the caller that no status line has been read yet, as it cannot be a real code.
  http->code = -1;
  http->last_modified = 0;
  http->head_size = 0;
  http->body_size = -1;
  http->body_delivered = 0;
  http->recvall_pos = 0;
  http->last_recv = 0;
  http->body_received = 0;
  http->chunk_left = 0;
  http->chunk_crlf = false;
  http->hdr_read = 0;
  http->reply_hdr[0] = '\0';
  http->timed_out = false;
  http->chunked = false;
  http->head_only = false;
  http->close_after = false;
  http->http10 = false;
  http->info_waiting = false;
  http->next_requested = false;
  http->pipe_lost = false;
  http->final_chunk = false;
  http->kept_connection = false;
}

// Moves the unread bytes to the front of the buffer.
void Compact(ProtoHttpRef* http) {
  if (http->inp == 0) return;
  int32_t keep = http->inp_max - http->inp;
  if (keep > 0) std::memmove(http->buf, http->buf + http->inp, static_cast<size_t>(keep));
  // dec_end moves by the same distance as the data. With inp 300, dec_end 500 and inp_max 520 the
  // result is 0, 200 and 220.
  http->dec_end -= http->inp;
  http->inp_max = keep;
  http->inp = 0;
}

// Appends formatted text behind the fill; false when it does not fit whole.
__attribute__((format(printf, 2, 3))) bool Put(ProtoHttpRef* http, const char* format, ...) {
  int32_t room = http->buf_size - http->inp_max;
  if (room <= 0) return false;
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(http->buf + http->inp_max, static_cast<size_t>(room), format, args);
  va_end(args);
  // vsnprintf needs one byte for its terminator, so text exactly as long as the room counts as not
  // fitting. The fill stays where it was on failure.
  if (written < 0 || written >= room) return false;
  http->inp_max += written;
  return true;
}

// Formats the request header (and as much body as fits) behind the queue.
// False, with the client failed, when the header does not fit.
bool FormatRequest(ProtoHttpRef* http, const char* url_text, const char* data, int64_t length, int32_t* taken,
                   bool* changed) {
  Url url;
  if (!proto_http_internal::ParseUrl(url_text, &url)) {
    Fail(http);
    return false;
  }
  bool same = url.secure == http->secure && url.port == http->port &&
              std::strlen(url.host) == std::strlen(http->host) &&
              VormStrnCmpI(url.host, http->host, sizeof(http->host)) == 0;
  *changed = !same;
  // A new client has port -1, which ParseUrl cannot produce, so its first request always comes
  // through here.
  if (!same) {
    http->keep_count = http->keep_setting;
    VormStrnCpy(http->host, url.host, sizeof(http->host));
    http->port = url.port;
    http->secure = url.secure;
    http->new_connection = true;
  }
  int32_t start = http->inp_max;
  // start is above 0 only when an earlier request is still waiting in the buffer.
  if (start > 0) ++http->pipe_queued;
  // The first Put that fails makes ok false and the later ones are skipped, so a single check at
  // the end covers the whole header. A host with a colon gets brackets, as in "Host: [::1]:8080",
  // to keep address and port apart.
  bool ok = Put(http, "%s %s HTTP/1.1\r\n", kMethods[http->method], url.path) &&
            (std::strchr(http->host, ':') ? Put(http, "Host: [%s]:%d\r\n", http->host, http->port)
                                          : Put(http, "Host: %s:%d\r\n", http->host, http->port));
  if (ok && http->post_size == -1) {
    ok = Put(http, "Transfer-Encoding: chunked\r\n");
  } else if (ok) {
    ok = Put(http, "Content-Length: %lld\r\n", static_cast<long long>(http->post_size));
  }
  if (ok && http->keep_count == 0) ok = Put(http, "Connection: Close\r\n");
  // The caller's own header text replaces the default Accept line, and the default agent line as
  // well if it names one. It goes in unchanged, so it has to bring its own line ends.
  bool own_agent = http->append && VormStrIStr(http->append, "User-Agent:");
  if (ok && !own_agent) ok = Put(http, "User-Agent: ProtoHttp 1.3/VL 8.5.3.0\r\n");
  if (ok) ok = Put(http, "%s", (http->append && http->append[0]) ? http->append : "Accept: */*\r\n");
  if (ok) ok = Put(http, "\r\n");
  if (!ok) {
    // A cut request would be a different request: refuse it.
    http->inp_max = start;
    if (start > 0) --http->pipe_queued;
    Fail(http);
    return false;
  }
  int32_t header_length = http->inp_max - start;
  int32_t copy = header_length < kCopySize - 1 ? header_length : kCopySize - 1;
  std::memcpy(http->request_hdr, http->buf + start, static_cast<size_t>(copy));
  http->request_hdr[copy] = '\0';
  // Set before body bytes are added, since a repeated request is sent without them.
  http->request_len = http->inp_max;
  *taken = 0;
  if (data && length > 0) {
    int64_t room = http->buf_size - http->inp_max;
    // Whatever does not fit is left to the caller, who learns from the returned count where to go
    // on with ProtoHttpSend.
    int32_t take = static_cast<int32_t>(length < room ? length : room);
    std::memcpy(http->buf + http->inp_max, data, static_cast<size_t>(take));
    http->inp_max += take;
    *taken = take;
  }
  http->head_only = http->method == kHead;
  return true;
}

void SendRequest(ProtoHttpRef* http) {
  http->inp = 0;
  http->dec_end = 0;
  // StartRequest has already looked at the connection state, but the peer may have closed it or
  // sent something since. This last look comes directly before the connection is used.
  if (!http->new_connection && !IoReusable(http)) http->new_connection = true;
  RenewDeadline(http);
  if (http->new_connection) {
    if (http->connected) IoDisconnect(http);
    http->kept_connection = false;
    if (IoConnect(http) < 0) {
      Fail(http);
      return;
    }
    http->state = kConnecting;
  } else {
    http->kept_connection = true;
    http->state = kSending;
  }
  if (http->keep_count == 0) http->close_after = true;
  // With a keep setting of 0 the first request to a host asks for "Connection: Close" and sets
  // close_after above. The count then stands at 1, so the next request to the same host leaves
  // that line out.
  ++http->keep_count;
  // Starts the work at once instead of waiting for the caller's next poll.
  ProtoHttpUpdate(http);
}

// Puts a request in the buffer without sending it and returns how many body bytes went along, or
// -1 when the URL or header was refused. SendRequest has to follow; leaving it out is how
// pipelined requests are collected.
int32_t StartRequest(ProtoHttpRef* http, int32_t method, const char* url, const char* data, int64_t length,
                     int64_t post_size) {
  // Taken before ResetRequest, which sets the state back to kIdle and would hide how the last
  // request ended.
  int32_t prior = http->state;
  if (http->state != kIdle) {
    // Only an idle client holds queued requests; anything else in the buffer
    // belongs to the previous reply.
    http->inp = http->inp_max = http->dec_end = 0;
    http->pipe_queued = 0;
    ResetRequest(http);
  }
  // Only the first request of a queue clears the flag, so one queued later cannot undo an earlier
  // decision for a new connection.
  if (http->inp_max == 0) http->new_connection = false;
  http->method = method;
  http->post_size = post_size;
  int32_t taken = 0;
  bool changed = false;
  if (!FormatRequest(http, url, data, length, &taken, &changed)) return -1;
  // A request after one that did not finish cleanly must not reuse its connection.
  if (!changed && (IoStat(http) <= 0 || (prior != kIdle && prior != kDone))) http->new_connection = true;
  return taken;
}

// Finds a header field ("\n" + name + ":" ignoring case) and copies its value
// with folded lines joined; false when absent or longer than 127 characters.
bool HeaderValue(const char* header, const char* name, char* out, int32_t size) {
  int32_t name_length = static_cast<int32_t>(std::strlen(name));
  // The search begins at the first line end, which leaves out the status line. The header must be
  // zero-terminated; ParseHeader sees to that.
  for (const char* p = std::strchr(header, '\n'); p; p = std::strchr(p + 1, '\n')) {
    // The colon has to follow directly, so that asking for one name does not find a longer one
    // that begins with it.
    if (VormStrnCmpI(p + 1, name, name_length) != 0 || p[1 + name_length] != ':') continue;
    const char* v = p + 2 + name_length;
    while (*v == ' ' || *v == '\t') ++v;
    int32_t length = 0;
    while (*v) {
      if (*v == '\r' || *v == '\n') {
        const char* next = v;
        if (*next == '\r') ++next;
        if (*next == '\n') ++next;
        // A line that starts with a blank continues the value. The parts are joined without a
        // space: "ab", a line end and " cd" give "abcd".
        if (*next != ' ' && *next != '\t') break;
        v = next;
        while (*v == ' ' || *v == '\t') ++v;
        continue;
      }
      if (length >= size - 1 || length >= 127) return false;
      out[length++] = *v++;
    }
    out[length] = '\0';
    return true;
  }
  return false;
}

// Strict decimal: digits only, no sign, no overflow past 2^62.
bool ParseLength(const char* text, int64_t* value) {
  // Also refuses an empty value, since the first character has to be a digit.
  if (*text < '0' || *text > '9') return false;
  int64_t result = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    // Tested before the multiplication: 2^58 times 10 plus 9 is about 2.9 * 10^18, which still
    // fits into 64 signed bits.
    if (result > (int64_t{1} << 58)) return false;
    result = result * 10 + (*text - '0');
  }
  while (*text == ' ' || *text == '\t') ++text;
  // Trailing blanks are fine, anything else is not: "12 " gives 12 and "12a" is refused. The
  // output is written on success alone.
  if (*text != '\0') return false;
  *value = result;
  return true;
}

// The status code behind the first blank of a status line; -1 when malformed.
int32_t StatusCode(const char* line) {
  // "HTTP/1.1 404 Not Found" gives 404, while "HTTP/1.1 20" and "HTTP/1.1 2000 OK" give -1,
  // because exactly three digits are taken.
  const char* p = line;
  while (*p && *p != ' ' && *p != '\r' && *p != '\n') ++p;
  if (*p != ' ') return -1;
  while (*p == ' ') ++p;
  if (p[0] < '1' || p[0] > '9' || p[1] < '0' || p[1] > '9' || p[2] < '0' || p[2] > '9') return -1;
  if (p[3] >= '0' && p[3] <= '9') return -1;
  return (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
}

void CopyReplyHeader(ProtoHttpRef* http, const char* header, int32_t length) {
  int32_t copy = length < kCopySize - 1 ? length : kCopySize - 1;
  std::memcpy(http->reply_hdr, header, static_cast<size_t>(copy));
  http->reply_hdr[copy] = '\0';
}

void Redirect(ProtoHttpRef* http);

// Advances the chunk decoder over the received bytes (in place: decoded body
// bytes end at dec_end, raw bytes follow up to the fill).
void DecodeChunks(ProtoHttpRef* http) {
  if (!http->chunked || http->final_chunk) return;
  // Raw data starts right at dec_end, because each pass closes the gap before it ends. With
  // dec_end at 100 and "4\r\nWiki\r\n0\r\n\r\n" behind it, the four letters move from 103 to 100,
  // dec_end becomes 104 and raw reaches 114; closing the gap then takes 10 off the fill.
  int32_t raw = http->dec_end;
  while (raw < http->inp_max && http->state != kFailed) {
    if (http->chunk_left > 0) {
      int32_t have = http->inp_max - raw;
      // A chunk may be spread over many reads; chunk_left carries the rest over to the next call.
      int32_t n = static_cast<int32_t>(http->chunk_left < have ? http->chunk_left : have);
      if (raw != http->dec_end)
        std::memmove(http->buf + http->dec_end, http->buf + raw, static_cast<size_t>(n));
      http->dec_end += n;
      raw += n;
      http->chunk_left -= n;
      if (http->chunk_left == 0) http->chunk_crlf = true;
      continue;
    }
    if (http->chunk_crlf) {
      // With just one of the two bytes there, the flag stays set and the next call looks again.
      if (http->inp_max - raw < 2) break;
      if (http->buf[raw] != '\r' || http->buf[raw + 1] != '\n') return Fail(http);
      raw += 2;
      http->chunk_crlf = false;
      continue;
    }
    const char* line = http->buf + raw;
    const char* end =
        static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(http->inp_max - raw)));
    // An incomplete size line stays in the buffer and is parsed from its start when more has
    // arrived.
    if (!end) {
      if (http->inp_max - raw > kMaxSizeLine) return Fail(http);
      break;
    }
    int64_t size = 0;
    int digits = 0;
    for (const char* p = line; p < end; ++p, ++digits) {
      int d;
      if (*p >= '0' && *p <= '9') {
        d = *p - '0';
      } else if (*p >= 'a' && *p <= 'f') {
        d = *p - 'a' + 10;
      } else if (*p >= 'A' && *p <= 'F') {
        d = *p - 'A' + 10;
      } else {
        break;
      }
      // Tested before each digit is added, so the largest size is 0x7ffffff * 16 + 15 =
      // 0x7fffffff. "80000000" is refused at its eighth digit.
      if (size > 0x7ffffff) return Fail(http);  // beyond 2 GB: not a size we take
      size = size * 16 + d;
    }
    // Text behind the digits, such as a chunk extension, is passed over, but a line without a
    // leading digit is an error.
    if (digits == 0) return Fail(http);
    int32_t after = static_cast<int32_t>(end - http->buf) + 1;
    if (size == 0) {
      // The last chunk; trailer fields (if any) end with a blank line.
      const char* rest = http->buf + after;
      int32_t rest_length = http->inp_max - after;
      int32_t finish = -1;
      // Without trailer fields the blank line follows directly and has no line end before it, so
      // the search for four bytes below would miss it.
      if (rest_length >= 2 && rest[0] == '\r' && rest[1] == '\n') {
        finish = after + 2;
      } else if (rest_length > 0) {
        for (int32_t i = 0; i + 3 < rest_length; ++i) {
          if (std::memcmp(rest + i, "\r\n\r\n", 4) == 0) {
            finish = after + i + 4;
            break;
          }
        }
        if (finish < 0 && rest_length > kMaxSizeLine) return Fail(http);
      }
      // raw still points to the "0" line, so the next call reads that line again together with the
      // new trailer bytes.
      if (finish < 0) break;
      raw = finish;
      http->final_chunk = true;
      break;
    }
    http->chunk_left = size;
    raw = after;
  }
  // Close the gap between the decoded and the raw bytes.
  if (raw != http->dec_end) {
    // Bytes behind the final chunk move too: they can be the start of the next pipelined reply.
    std::memmove(http->buf + http->dec_end, http->buf + raw, static_cast<size_t>(http->inp_max - raw));
    http->inp_max -= raw - http->dec_end;
  }
}

// Marks the body ready for the caller as far as it has arrived.
void UpdateBodyEnd(ProtoHttpRef* http) {
  if (http->chunked) {
    DecodeChunks(http);
    return;
  }
  int64_t end = http->inp_max;
  if (http->body_size >= 0) {
    // Delivered bytes lie before inp, so the rest of the body is counted from there. With a size
    // of 100, 60 delivered and inp at 500, the body ends at 540; anything behind belongs to the
    // next reply.
    int64_t limit = http->inp + (http->body_size - http->body_delivered);
    if (limit < end) end = limit;
  }
  http->dec_end = static_cast<int32_t>(end);
}

bool BodyComplete(const ProtoHttpRef* http) {
  // The byte counts say nothing here, as received bytes include the chunk framing.
  if (http->chunked) return http->final_chunk;
  // More may have arrived than the body holds when replies are pipelined, hence >= and not ==. An
  // unannounced size is not complete by count; RunBody ends it at the close.
  return http->body_size >= 0 && http->body_received >= http->body_size;
}

// Parses the reply header at the front of the buffer; returns false while it
// is incomplete.
bool ParseHeader(ProtoHttpRef* http) {
  const char* end = nullptr;
  // Starts from the front on each call, so a blank line split between two reads is still found.
  for (int32_t i = 0; i + 3 < http->inp_max; ++i) {
    if (std::memcmp(http->buf + i, "\r\n\r\n", 4) == 0) {
      end = http->buf + i;
      break;
    }
  }
  if (!end) return false;
  http->head_size = static_cast<int32_t>(end - http->buf) + 4;
  // The blank line becomes the terminator while the line end of the last field stays. Header and
  // body share the buffer, and without this HeaderValue would search on into the body.
  http->buf[http->head_size - 2] = '\0';
  http->buf[http->head_size - 1] = '\0';
  const char* header = http->buf;
  if (http->header_verify && std::strncmp(header, "HTTP", 4) != 0) {
    // True is returned on failure too, meaning that the header was dealt with; RunHeader has to
    // look at the state afterwards.
    Fail(http);
    return true;
  }
  http->http10 = std::strncmp(header, "HTTP/1.0", 8) == 0;
  http->code = StatusCode(header);
  if (http->code < 0) {
    Fail(http);
    return true;
  }
  char value[128];
  http->body_size = -1;
  if (HeaderValue(header, "content-length", value, sizeof(value))) {
    if (!ParseLength(value, &http->body_size)) {
      Fail(http);
      return true;
    }
    http->chunked = false;
  } else if (HeaderValue(header, "transfer-encoding", value, sizeof(value))) {
    http->chunked = VormStrnCmpI(value, "chunked", 8) == 0;
  }
  http->last_modified =
      HeaderValue(header, "last-modified", value, sizeof(value)) ? VormParseHttpDate(value) : 0;
  if (!http->close_after && HeaderValue(header, "connection", value, sizeof(value)) &&
      VormStrnCmpI(value, "close", 6) == 0) {
    http->close_after = true;
    // The server will close after this reply, so the queued requests get no answer. pipe_lost
    // tells the caller to send them again.
    if (http->pipe_queued > 0) {
      http->pipe_queued = 0;
      http->pipe_lost = true;
    }
  }
  if (http->code / 100 == 1) http->info_waiting = true;
  CopyReplyHeader(http, header, http->head_size - 2);
  http->inp = http->head_size;
  http->dec_end = http->inp;
  // The last read may have brought body bytes along with the header; they count as received.
  http->body_received = http->inp_max - http->head_size;
  return true;
}

// Reads until a final header is complete, loops over informational replies and then chooses the
// next state.
void RunHeader(ProtoHttpRef* http) {
  for (;;) {
    // One byte is held back, so the header has to end before the last byte of the buffer.
    int32_t room = http->buf_size - http->inp_max - 1;
    int32_t got = IoRecv(http, http->buf + http->inp_max, room);
    http->last_recv = got;
    if (got > 0) {
      http->inp_max += got;
      RenewDeadline(http);
    } else if (got < -1 || (got == -1 && http->inp_max <= 4)) {
      return Fail(http);
    }
    if (http->inp_max <= 4) return;
    if (!ParseHeader(http)) {
      // A header that fills the buffer cannot be read; one cut by a close
      // will not be completed.
      if (http->last_recv < 0 || room <= 0) Fail(http);
      return;
    }
    if (http->state == kFailed) return;
    if (http->code / 100 == 1) {
      // Set the informational reply aside and keep what follows it.
      std::memcpy(http->info_hdr, http->reply_hdr, sizeof(http->info_hdr));
      http->info_code = http->code;
      // Consuming the header first makes Compact move the following reply to the front, where
      // ParseHeader expects it.
      http->inp = http->head_size;
      Compact(http);
      http->dec_end = 0;
      http->head_size = 0;
      if (http->last_recv == -1 && http->inp_max == 0) return Fail(http);
      continue;
    }
    break;
  }
  // These codes have no body whatever the header says; waiting for one would end in a timeout.
  if (http->code == 204 || http->code == 304) http->body_size = 0;
  // An HTTP/1.0 reply that announces 0 but carries data is read until the connection closes.
  if (http->http10 && http->body_size == 0 && http->body_received > 0) http->body_size = -1;
  int32_t method = http->method;
  // 300 and 304 are handed to the caller as they are, and so is 307 for an upload, because
  // Redirect would turn the upload into a GET.
  if (http->code / 100 == 3 && http->code != 300 && http->code != 304 &&
      !((method == kPost || method == kPut) && http->code == 307)) {
    return Redirect(http);
  }
  UpdateBodyEnd(http);
  // A HEAD reply may announce a length, but no body follows, so the request is done with its
  // header.
  if (http->head_only) {
    http->state = kDone;
  } else if (BodyComplete(http)) {
    http->state = kDone;
  } else {
    http->state = kBody;
  }
}

void RunBody(ProtoHttpRef* http) {
  for (;;) {
    // Space is made when the ready bytes are all taken, or when the buffer is full and nothing
    // more could be read.
    if (http->inp > 0 && (http->dec_end == http->inp || http->inp_max == http->buf_size)) Compact(http);
    int32_t room = http->buf_size - http->inp_max;
    // Full of unread data: reading resumes after ProtoHttpRecv has taken some of it.
    if (room <= 0) return;
    int32_t got = IoRecv(http, http->buf + http->inp_max, room);
    http->last_recv = got;
    if (got == 0) return;
    if (got == -1) {
      // A chunked body has to end with its final chunk and an announced one with its full length;
      // a close before that means the body was cut. With 100 announced and 80 received the request
      // fails.
      if (http->chunked || (http->body_size >= 0 && http->body_size != http->body_received))
        return Fail(http);
      // The close was the end mark, so the size is known from here on and BodyComplete becomes
      // true.
      http->body_size = http->body_received;
      http->close_after = true;
      UpdateBodyEnd(http);
      http->state = kDone;
      return;
    }
    if (got < 0) return Fail(http);
    http->inp_max += got;
    http->body_received += got;
    RenewDeadline(http);
    UpdateBodyEnd(http);
    if (http->state == kFailed) return;
    if (BodyComplete(http)) {
      http->state = kDone;
      return;
    }
  }
}

// Reads the reply start one byte at a time until its blank line or 64 bytes.
void RunReplyStart(ProtoHttpRef* http) {
  // In this state ProtoHttpSend leaves chunks in buf, and they are sent before each look for the
  // reply. That is also why the reply start is read into reply_hdr and not into buf.
  if (http->inp < http->inp_max) {
    int32_t sent = IoSend(http, http->buf + http->inp, http->inp_max - http->inp);
    if (sent < 0) return Fail(http);
    if (sent > 0) RenewDeadline(http);
    http->inp += sent;
    if (http->inp == http->inp_max) http->inp = http->inp_max = 0;
  }
  // Single bytes let the loop stop exactly at a blank line. "HTTP/1.1 100 Continue" with its blank
  // line has 25 bytes, so it is set aside whole without touching the reply behind it.
  while (http->hdr_read < kReplyStart) {
    int32_t got = IoRecv(http, http->reply_hdr + http->hdr_read, 1);
    if (got == 0) return;
    if (got < 0) {
      // GET and HEAD go out without a body, so their text in buf is the complete request. Clearing
      // kept_connection below limits this to one repeat.
      if (http->kept_connection && (http->method == kHead || http->method == kGet)) {
        // The server dropped the kept connection: send the request once more
        // over a new one.
        IoDisconnect(http);
        http->kept_connection = false;
        // The reply start went to reply_hdr, so the request text is still at the front of buf;
        // setting the fill back to its length is enough to send it again.
        http->inp = 0;
        http->inp_max = http->request_len;
        http->hdr_read = 0;
        http->keep_count = 1;
        if (IoConnect(http) < 0) return Fail(http);
        RenewDeadline(http);
        http->state = kConnecting;
        return;
      }
      return Fail(http);
    }
    RenewDeadline(http);
    char c = http->reply_hdr[http->hdr_read++];
    http->reply_hdr[http->hdr_read] = '\0';
    if (c != '\n') continue;
    const char* first_end = std::strchr(http->reply_hdr, '\n');
    if (first_end == http->reply_hdr + http->hdr_read - 1 && StatusCode(http->reply_hdr) != 100 &&
        http->post_size == -1) {
      http->post_size = 0;
    }
    if (http->hdr_read >= 4 && std::memcmp(http->reply_hdr + http->hdr_read - 4, "\r\n\r\n", 4) == 0) {
      int32_t code = StatusCode(http->reply_hdr);
      if (code >= 100 && code < 200) {
        // An informational reply ahead of the real one (an upload may still run).
        std::memcpy(http->info_hdr, http->reply_hdr, static_cast<size_t>(http->hdr_read) + 1);
        http->info_code = code;
        http->info_waiting = true;
        http->hdr_read = 0;
        continue;
      }
      break;
    }
  }
  // From here on buf belongs to the reply: the bytes read so far go to its front and RunHeader
  // reads on behind them.
  std::memcpy(http->buf, http->reply_hdr, static_cast<size_t>(http->hdr_read));
  http->inp = 0;
  http->inp_max = http->hdr_read;
  http->dec_end = 0;
  http->state = kHeader;
}

// Builds the new URL from the header still in buf, so it has to run before the buffer positions
// are dropped. SendRequest calls ProtoHttpUpdate again from inside the running update;
// redirect_max bounds that nesting.
void Redirect(ProtoHttpRef* http) {
  if (++http->redirects > http->redirect_max) return Fail(http);
  char location[256];
  if (!HeaderValue(http->buf, "location", location, sizeof(location)) || location[0] == '\0')
    return Fail(http);
  char url[512];
  if (location[0] == '/') {
    const bool v6 = std::strchr(http->host, ':') != nullptr;
    int n = std::snprintf(url, sizeof(url), "%s://%s%s%s:%d%s", http->secure ? "https" : "http",
                          v6 ? "[" : "", http->host, v6 ? "]" : "", http->port, location);
    if (n < 0 || n >= static_cast<int>(sizeof(url))) return Fail(http);
  } else {
    VormStrnCpy(url, location, sizeof(url));
  }
  Url parsed;
  // A redirect from a secure to a plain address is refused, and this is decided before the old
  // connection is given up.
  if (!proto_http_internal::ParseUrl(url, &parsed) || (http->secure && !parsed.secure)) return Fail(http);
  // The rest of the redirect reply may still be on the way: never reuse a
  // connection that carries it.
  IoDisconnect(http);
  int32_t method = http->method;
  // The upload's data is no longer at hand, so the target is fetched with GET.
  if (method == kPost || method == kPut) method = kGet;
  int32_t redirects = http->redirects;
  // ResetRequest clears this flag, so it is saved first to keep a HEAD request a HEAD request.
  bool head_only = http->head_only;
  http->inp = http->inp_max = http->dec_end = 0;
  http->pipe_queued = 0;
  ResetRequest(http);
  http->redirects = redirects;
  http->method = head_only ? kHead : method;
  http->post_size = 0;
  int32_t taken = 0;
  bool changed = false;
  if (!FormatRequest(http, url, nullptr, 0, &taken, &changed)) return;
  // FormatRequest sets this for a changed server only; a redirect on the same server needs it as
  // well, since the connection was just closed.
  http->new_connection = true;
  SendRequest(http);
}

// Either moves on to the next pipelined reply or closes a connection that is not to be kept. It
// runs on each update in the done state, so a later "pnxt" takes effect then.
void RunDone(ProtoHttpRef* http) {
  if (http->pipelining && http->pipe_queued > 0) {
    // The current body has to be taken completely first, because Compact would otherwise leave its
    // rest in front of the next header.
    if (http->next_requested && http->dec_end == http->inp && BodyComplete(http)) {
      Compact(http);
      --http->pipe_queued;
      http->head_size = 0;
      http->body_size = -1;
      http->body_delivered = 0;
      http->body_received = 0;
      http->recvall_pos = 0;
      http->chunked = false;
      http->final_chunk = false;
      http->chunk_left = 0;
      http->chunk_crlf = false;
      http->next_requested = false;
      http->code = -1;
      // Nothing of the next reply is ready yet. Its bytes may already be in the buffer, and
      // RunHeader parses them even when the read brings nothing new.
      http->dec_end = 0;
      RenewDeadline(http);
      http->state = kHeader;
    }
    return;
  }
  if (http->close_after && http->connected) IoDisconnect(http);
}

}  // namespace

ProtoHttpRef* ProtoHttpCreate(int32_t buffer_size) {
  if (buffer_size < 4096) buffer_size = 4096;
  int32_t group;
  void* group_data;
  // The group is stored with the client because the later frees have to name the same one,
  // whatever group is current by then.
  VormMemGroupQuery(&group, &group_data);
  auto* http = static_cast<ProtoHttpRef*>(VormMemAlloc(sizeof(ProtoHttpRef), kTag, group, group_data));
  if (!http) return nullptr;
  std::memset(http, 0, sizeof(*http));
  http->group = group;
  http->group_data = group_data;
  http->ssl = ProtoSSLCreate();
  http->buf = static_cast<char*>(VormMemAlloc(buffer_size, kTag, group, group_data));
  // Either of the two can fail alone, so each is released only if it exists.
  if (!http->ssl || !http->buf) {
    if (http->ssl) ProtoSSLDestroy(http->ssl);
    if (http->buf) VormMemFree(http->buf, kTag, group, group_data);
    VormMemFree(http, kTag, group, group_data);
    return nullptr;
  }
  http->buf_size = buffer_size;
  http->timeout = 30000;
  http->redirect_max = 3;
  http->header_verify = 1;
  http->verbosity = 1;
  // No URL has this port, which makes the first request set host, port and scheme.
  http->port = -1;
  ResetRequest(http);
  return http;
}

void ProtoHttpDestroy(ProtoHttpRef* http) {
  if (!http) return;
  ProtoSSLDestroy(http->ssl);
  VormMemFree(http->buf, kTag, http->group, http->group_data);
  if (http->append) VormMemFree(http->append, kTag, http->group, http->group_data);
  VormMemFree(http, kTag, http->group, http->group_data);
}

// With pipelining on, a call with a URL only queues the request, and a call with a null URL sends
// the queue. Without pipelining each request is sent at once.
int32_t ProtoHttpGet(ProtoHttpRef* http, const char* url, int32_t head_only) {
  if (!url) {
    // There has to be a queue, and it has to be unsent.
    if (http->inp_max == 0 || http->state != kIdle) return -1;
    SendRequest(http);
    return 0;
  }
  // Reset here and not in ResetRequest, which also runs between the hops of one redirect chain.
  http->redirects = 0;
  if (StartRequest(http, head_only ? kHead : kGet, url, nullptr, 0, 0) < 0) return -1;
  if (!http->pipelining) SendRequest(http);
  return 0;
}

// Data with a length below 1 is measured as a string. Null data with a length of 0 or more
// announces that size, and null data with a negative length starts a chunked upload; in both cases
// the body follows through ProtoHttpSend. The return value is the number of body bytes already
// taken.
int32_t ProtoHttpPost(ProtoHttpRef* http, const char* url, const char* data, int32_t length, int32_t put) {
  int64_t post_size = length;
  if (data && length < 1) post_size = static_cast<int64_t>(std::strlen(data));
  if (!data && length < 0) post_size = -1;
  int32_t taken = StartRequest(http, put ? kPut : kPost, url, data, post_size, post_size);
  if (taken < 0) return -1;
  SendRequest(http);
  return taken;
}

int32_t ProtoHttpSend(ProtoHttpRef* http, const char* data, int32_t length) {
  // 0 asks the caller to try again once the request header is out; past the reply start the body
  // is no longer wanted and -1 is returned.
  if (http->state < kReplyStartState) return 0;
  if (http->state > kReplyStartState) return -1;
  if (length > http->buf_size) length = http->buf_size;
  if (length < 0) length = 0;
  // With an announced length the data goes straight to the connection without framing, and the
  // caller repeats what was not taken.
  if (http->post_size != -1) {
    if (length == 0) return 0;
    int32_t sent = IoSend(http, data, length);
    if (sent < 0) {
      Fail(http);
      return -1;
    }
    if (sent > 0) RenewDeadline(http);
    return sent;
  }
  // One chunk per call behind what still waits to be sent.
  int32_t free_space = http->buf_size - http->inp_max - 15;
  if (free_space < length && http->inp > 0) {
    Compact(http);
    // The 15 bytes cover the framing: a size line of at most ten characters, the closing line end
    // and the terminator that snprintf writes.
    free_space = http->buf_size - http->inp_max - 15;
  }
  if (free_space <= 0 || (length > 0 && !data)) return 0;
  int32_t take = length < free_space ? length : free_space;
  // A length of 0 ends the upload with the last chunk. Setting post_size to 0 afterwards keeps
  // later calls from adding chunks behind it.
  if (take == 0) {
    std::memcpy(http->buf + http->inp_max, "0\r\n\r\n", 5);
    http->inp_max += 5;
    http->post_size = 0;
  } else {
    // Four bytes "part" go out as "4\r\npart\r\n", nine bytes in all.
    int n = std::snprintf(http->buf + http->inp_max, 12, "%x\r\n", static_cast<unsigned>(take));
    http->inp_max += n;
    std::memcpy(http->buf + http->inp_max, data, static_cast<size_t>(take));
    http->inp_max += take;
    std::memcpy(http->buf + http->inp_max, "\r\n", 2);
    http->inp_max += 2;
  }
  ProtoHttpUpdate(http);
  return take;
}

// Leaves the client idle and ready for a new request; queued requests are dropped.
void ProtoHttpAbort(ProtoHttpRef* http) {
  if (http->connected) IoDisconnect(http);
  http->inp = http->inp_max = http->dec_end = 0;
  http->pipe_queued = 0;
  ResetRequest(http);
}

void ProtoHttpUpdate(ProtoHttpRef* http) {
  if (!http->feed) ProtoSSLUpdate(http->ssl);
  // The signed difference stays right when the tick counter wraps: at tick 0xfffffff0 with a
  // deadline of 0x10 it is -32, so time is left. Idle and finished clients do not time out.
  if (http->state >= kConnecting && http->state <= kBody &&
      static_cast<int32_t>(VormTick() - http->deadline) >= 0) {
    http->state = kFailed;
    http->timed_out = true;
  }
  // The states are tested in the order they are passed through, so one call can go from connecting
  // to done if the data is there.
  if (http->state == kConnecting) {
    int32_t stat = IoStat(http);
    if (stat > 0) {
      http->state = kSending;
      http->connected = true;
      RenewDeadline(http);
    } else if (stat < 0) {
      Fail(http);
    }
  }
  if (http->state == kSending) {
    if (http->inp < http->inp_max) {
      int32_t sent = IoSend(http, http->buf + http->inp, http->inp_max - http->inp);
      if (sent < 0) {
        Fail(http);
      } else {
        if (sent > 0) RenewDeadline(http);
        http->inp += sent;
      }
    }
    // The state is tested again because a failed send has changed it. Emptying the buffer moves
    // the positions only and leaves the request bytes in place for a repeat.
    if (http->state == kSending && http->inp >= http->inp_max) {
      http->inp = 0;
      http->inp_max = 0;
      http->hdr_read = 0;
      http->state = kReplyStartState;
    }
  }
  if (http->state == kReplyStartState) RunReplyStart(http);
  if (http->state == kHeader) RunHeader(http);
  if (http->state == kBody) RunBody(http);
  // Placed after all the steps, so a failure in any of them closes the connection within the same
  // call.
  if (http->state == kFailed && http->connected) IoDisconnect(http);
  if (http->state == kDone) RunDone(http);
}

// Returns the bytes handed out, 0 when there is not enough yet, -1 at the end of the body, -2
// after a failure, -3 before the header is complete and -4 for a HEAD request.
int32_t ProtoHttpRecv(ProtoHttpRef* http, char* buffer, int32_t minimum, int32_t maximum) {
  if (http->state == kFailed) return -2;
  if (http->state < kBody) return -3;
  if (http->head_only) return -4;
  if (minimum < 1) minimum = 1;
  if (maximum < minimum) maximum = minimum;
  if (maximum > http->buf_size) maximum = http->buf_size;
  if (minimum > http->buf_size) minimum = http->buf_size;
  // Too little space is left behind inp for the minimum ever to arrive: in a buffer of 4096 with
  // inp at 4000, a minimum of 200 could not be met. Moving the data to the front makes room.
  if (http->buf_size - http->inp < minimum) {
    Compact(http);
    ProtoHttpUpdate(http);
    if (http->state == kFailed) return -2;
  }
  // Compact and earlier calls have moved inp, so the end of the ready bytes is worked out again.
  UpdateBodyEnd(http);
  if (http->state == kFailed) return -2;
  int64_t available = http->dec_end - http->inp;
  if (http->chunked && http->final_chunk && http->state == kBody) http->state = kDone;
  if (http->body_size >= 0 && available > http->body_size - http->body_delivered) {
    available = http->body_size - http->body_delivered;
  }
  if (available <= 0) {
    if (http->state == kDone && BodyComplete(http)) {
      // The total of a chunked body is known only now; storing it lets the "body" status report
      // it.
      if (http->chunked) http->body_size = http->body_delivered;
      return -1;
    }
    if (http->state == kDone && http->body_size < 0 && !http->chunked) return -1;
    if (http->state == kBody) ProtoHttpUpdate(http);
    return http->state == kFailed ? -2 : 0;
  }
  if (available > maximum) available = maximum;
  // Once everything has arrived, a rest smaller than the minimum is handed out, as no more will
  // come.
  bool whole = http->state == kDone;
  if (available < minimum && !whole) return 0;
  // A null buffer skips the bytes: they count as delivered but are not copied.
  if (buffer) std::memcpy(buffer, http->buf + http->inp, static_cast<size_t>(available));
  http->inp += static_cast<int32_t>(available);
  http->body_delivered += available;
  return static_cast<int32_t>(available);
}

// Collects the whole body and ends it with a zero. -3 means that the body is still arriving: call
// again with the same buffer, since earlier parts are already in it. -5 means that the buffer is
// too small.
int32_t ProtoHttpRecvAll(ProtoHttpRef* http, char* buffer, int32_t size) {
  if (size < 1) return -5;
  for (;;) {
    // One byte is kept for the terminator. ProtoHttpRecv must not be called with no room, because
    // it raises a maximum of 0 to 1 and would write into that byte.
    int32_t room = size - http->recvall_pos - 1;
    if (room <= 0) {
      // Full: a success only when the body ends exactly here.
      if (http->state == kFailed) return -2;
      if (http->state >= kBody && !http->head_only) {
        UpdateBodyEnd(http);
        if (http->state == kDone && http->dec_end == http->inp && BodyComplete(http)) {
          buffer[http->recvall_pos] = '\0';
          return http->recvall_pos;
        }
      }
      return -5;
    }
    int32_t r = ProtoHttpRecv(http, buffer + http->recvall_pos, 1, room);
    if (r > 0) {
      http->recvall_pos += r;
      continue;
    }
    if (r == -1) {
      buffer[http->recvall_pos] = '\0';
      return http->recvall_pos;
    }
    if (r == 0 || r == -3) return -3;
    return r;
  }
}

int32_t ProtoHttpControl(ProtoHttpRef* http, int32_t selector, int32_t value, int32_t value2, void* data) {
  // The text is copied, so the caller may free it. The old text is dropped first; null or empty
  // text goes back to the default headers.
  if (selector == VormCode("apnd")) {
    if (http->append) VormMemFree(http->append, kTag, http->group, http->group_data);
    http->append = nullptr;
    http->append_size = 0;
    const char* text = static_cast<const char*>(data);
    if (!text || !*text) return 0;
    int32_t length = static_cast<int32_t>(std::strlen(text));
    http->append = static_cast<char*>(VormMemAlloc(length + 1, kTag, http->group, http->group_data));
    if (!http->append) return -1;
    std::memcpy(http->append, text, static_cast<size_t>(length) + 1);
    http->append_size = length + 1;
    return 0;
  }
  if (selector == VormCode("disc")) {
    if (http->connected) IoDisconnect(http);
    return 0;
  }
  // Applies to both layers: kept here for the reply check and passed on to the SSL client.
  if (selector == VormCode("hver")) {
    http->header_verify = value;
    return ProtoSSLControl(http->ssl, selector, value, value2, data);
  }
  if (selector == VormCode("keep")) {
    http->keep_setting = http->keep_count = value;
    return 0;
  }
  if (selector == VormCode("pipe")) {
    http->pipelining = value != 0;
    return 0;
  }
  // Only leaves a request; RunDone acts on it once the current body has been taken.
  if (selector == VormCode("pnxt")) {
    http->next_requested = true;
    return 0;
  }
  if (selector == VormCode("rmax")) {
    http->redirect_max = value;
    return 0;
  }
  if (selector == VormCode("spam")) {
    http->verbosity = value;
    return 0;
  }
  // Takes effect at the next renewal of the deadline; one that is already running keeps its end.
  if (selector == VormCode("time")) {
    http->timeout = value;
    return 0;
  }
  // Selectors not known here are meant for the SSL client.
  return ProtoSSLControl(http->ssl, selector, value, value2, data);
}

namespace {

int32_t CopyText(const char* text, void* buffer, int32_t size) {
  if (buffer && size > 0) VormStrnCpy(static_cast<char*>(buffer), text, size);
  return 0;
}

}  // namespace

// The selectors are tested in two groups: those up to "data" answer in any state, the rest need a
// reply and give -1 after a failure and -2 before the header is complete.
int32_t ProtoHttpStatus(ProtoHttpRef* http, int32_t selector, void* buffer, int32_t size) {
  bool has_reply = http->state == kBody || http->state == kDone;
  bool failed = http->state == kFailed;
  if (selector == VormCode("addr")) return ProtoSSLStatus(http->ssl, selector, buffer, size);
  if (selector == VormCode("code")) return http->code;
  if (selector == VormCode("done")) return http->state == kDone ? 1 : failed ? -1 : 0;
  if (selector == VormCode("essl")) return ProtoSSLStatus(http->ssl, VormCode("fail"), nullptr, 0);
  if (selector == VormCode("host")) return CopyText(http->host, buffer, size);
  if (selector == VormCode("rtxt")) return CopyText(http->request_hdr, buffer, size);
  if (selector == VormCode("plst")) return http->pipe_lost ? 1 : 0;
  if (selector == VormCode("time")) return http->timed_out ? 1 : 0;
  if (selector == VormCode("info")) {
    if (!http->info_waiting) return 0;
    CopyText(http->info_hdr, buffer, size);
    // Each informational reply is reported once; the next query gives 0 until another one arrives.
    http->info_waiting = false;
    return http->info_code;
  }
  if (selector == VormCode("data")) return has_reply ? http->dec_end - http->inp : failed ? -1 : 0;
  if (failed) return -1;
  if (!has_reply) return -2;
  if (selector == VormCode("body")) return static_cast<int32_t>(http->body_size);
  if (selector == VormCode("date")) return static_cast<int32_t>(http->last_modified);
  if (selector == VormCode("head")) return http->head_size;
  if (selector == VormCode("htxt")) return CopyText(http->reply_hdr, buffer, size);
  return -1;
}

// Appends the whole "name and number" or nothing. With "a=1" in 8 bytes, adding "&b=" and 25 needs
// 9 bytes with the terminator, so the text is put back to "a=1" and -1 is returned.
int32_t ProtoHttpAppendParam(char* text, int32_t size, const char* name, int32_t number) {
  // strnlen stays within the buffer even if the text has no terminator; a length equal to the size
  // is then refused.
  int32_t length = static_cast<int32_t>(strnlen(text, static_cast<size_t>(size > 0 ? size : 0)));
  if (length >= size) return -1;
  int n = std::snprintf(text + length, static_cast<size_t>(size - length), "%s%d", name, number);
  if (n < 0 || n >= size - length) {
    text[length] = '\0';
    return -1;
  }
  return 0;
}

namespace proto_http_internal {

// Runs a complete request against the given bytes without a socket and returns the state it ended
// in. Kind 1 is a HEAD request, kind 2 a chunked upload and anything else a GET.
int32_t FeedReply(int32_t kind, const uint8_t* data, int32_t length, const uint8_t* segments,
                  int32_t segment_count) {
  ProtoHttpRef* http = ProtoHttpCreate(4096);
  if (!http) return -1;
  Feed feed = {data, length, segments, segment_count, 0};
  // Set before the first request so that no connection is opened. The feed lives on this stack
  // frame, so the client has to be destroyed before the return.
  http->feed = &feed;
  if (kind == 2) {
    ProtoHttpPost(http, "http://fuzz.test/up", nullptr, -1, 0);
    ProtoHttpSend(http, "part", 4);
    ProtoHttpSend(http, nullptr, 0);
  } else {
    ProtoHttpGet(http, "http://fuzz.test/file", kind == 1);
  }
  char body[256];
  // The step limit ends the loop even for input that reaches neither the done nor the failed
  // state.
  for (int32_t step = 0; step < 100000 && http->state != kDone && http->state != kFailed; ++step) {
    ProtoHttpUpdate(http);
    if (ProtoHttpRecv(http, body, 1, sizeof(body)) == -1) break;
    if (feed.length == 0 && http->state < kDone) ProtoHttpUpdate(http);
  }
  while (ProtoHttpRecv(http, body, 1, sizeof(body)) > 0) {
  }
  int32_t state = http->state;
  ProtoHttpDestroy(http);
  return state;
}

}  // namespace proto_http_internal
