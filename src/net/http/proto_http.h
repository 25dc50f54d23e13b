// ProtoHttp: the network library's HTTP/1.1 client over plain TCP or SSL 3.0
// (ProtoSSL). One client owns one I/O buffer and one connection and runs one
// request at a time (several when pipelining), entirely by polling: start a
// request with ProtoHttpGet or ProtoHttpPost, call ProtoHttpUpdate regularly
// and read the body with ProtoHttpRecv or ProtoHttpRecvAll. Replies may carry
// a content length, be chunked or run until the server closes; 1xx replies
// are set aside, redirects are followed up to a limit, connections are kept
// alive on request, and a request without progress times out (by VormTick).
//
// Threads: a client belongs to one thread; it takes no locks.
// Results: see the operations below; selectors are four-character codes.
// Bad input: a URL whose host does not fit, a request header that does not
// fit the buffer, a reply header larger than the buffer, a malformed status
// line, a negative or overflowing Content-Length or chunk size, a malformed
// chunk, a body cut short and a redirect from https to http all end the
// request in the failed state (7); nothing is cut and sent, and nothing is
// read or written outside the client's buffers.
#ifndef ZANVIL_NET_HTTP_PROTO_HTTP_H_
#define ZANVIL_NET_HTTP_PROTO_HTTP_H_

#include <cstdint>

struct ProtoHttpRef;

// Buffer size raised to at least 4096. Defaults: time-out 30000 ms, redirect
// limit 3, header verify on, keep-alive 0.
ProtoHttpRef* ProtoHttpCreate(int32_t buffer_size);
void ProtoHttpDestroy(ProtoHttpRef* http);
// A null URL sends the requests queued while pipelining. 0, or -1 when the
// request could not be formed (the client is then in state 7).
int32_t ProtoHttpGet(ProtoHttpRef* http, const char* url, int32_t head_only);
// Body bytes taken into the buffer with the request, or -1 as for Get. Data
// with a length below 1 is taken as text; null data and length -1 start a
// chunked upload continued with ProtoHttpSend.
int32_t ProtoHttpPost(ProtoHttpRef* http, const char* url, const char* data, int32_t length, int32_t put);
// Body upload in state 3: bytes taken; 0 before state 3, -1 after it. In a
// chunked upload each call sends one chunk; length 0 ends the upload.
int32_t ProtoHttpSend(ProtoHttpRef* http, const char* data, int32_t length);
void ProtoHttpAbort(ProtoHttpRef* http);
void ProtoHttpUpdate(ProtoHttpRef* http);
// Bytes copied; 0 nothing yet; -1 end of body; -2 failed; -3 not receiving
// yet; -4 reply to a HEAD request.
int32_t ProtoHttpRecv(ProtoHttpRef* http, char* buffer, int32_t minimum, int32_t maximum);
// Whole body length with a NUL behind it; -3 not complete yet; -5 buffer too
// small; -2, -4 as for Recv.
int32_t ProtoHttpRecvAll(ProtoHttpRef* http, char* buffer, int32_t size);
int32_t ProtoHttpControl(ProtoHttpRef* http, int32_t selector, int32_t value, int32_t value2, void* data);
int32_t ProtoHttpStatus(ProtoHttpRef* http, int32_t selector, void* buffer, int32_t size);
// Appends name and the decimal number to the text; 0, or -1 (text unchanged)
// when the whole would not stay below size.
int32_t ProtoHttpAppendParam(char* text, int32_t size, const char* name, int32_t number);

#endif  // ZANVIL_NET_HTTP_PROTO_HTTP_H_
