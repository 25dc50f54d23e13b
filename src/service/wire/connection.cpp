/*
 * Carries requests, replies and notifications over one stream, each message behind a header of at
 * least 12 bytes. connect() schedules Open, and from then on idle() finishes the opening, reads
 * packets piece by piece, hands them to waiting jobs or user handlers and drains unsent bytes.
 * transport_ follows the stream while state_ follows what the owner has been told, so after a
 * stream failure transport_ goes idle first and state_ changes when the scheduled error call runs.
 * Callbacks may close the connection, so the receive loop checks for that before it touches its
 * buffers again.
 */
#include "service/wire/connection.h"

#include <cstring>

#include "net/platform/net_platform.h"
#include "net/ssl/proto_ssl.h"

namespace Vexil {

// ---- SSL stream ----------------------------------------------------------------

namespace {

constexpr int32_t kSslMemoryGroup = 0x6FFFFFFF;

// Adapts a ProtoSSL handle to StreamLink. It owns the handle from construction on and destroys it
// with itself.
class SslStreamLink : public StreamLink {
 public:
  explicit SslStreamLink(ProtoSSLRef* ref) : ref_(ref) {}
  ~SslStreamLink() override { ProtoSSLDestroy(ref_); }
  int32_t connect(bool secure, const char* host, uint16_t port) override {
    return ProtoSSLConnect(ref_, secure ? 1 : 0, host, 0, port) < 0 ? -1 : 0;
  }
  void update() override { ProtoSSLUpdate(ref_); }
  // Negative results are folded to -1. Connection::idle reads 0 as still opening and a positive
  // value as open.
  int32_t status() override {
    int32_t s = ProtoSSLStatus(ref_, VormCode("stat"), nullptr, 0);
    return s < 0 ? -1 : s;
  }
  int32_t send(const uint8_t* data, int32_t length) override {
    return ProtoSSLSend(ref_, reinterpret_cast<const char*>(data), length);
  }
  int32_t recv(uint8_t* buffer, int32_t size) override {
    return ProtoSSLRecv(ref_, reinterpret_cast<char*>(buffer), size);
  }
  void disconnect() override { ProtoSSLDisconnect(ref_); }
  ConnectionCause failureCause() override {
    switch (ProtoSSLFailCause(ref_)) {
      case ProtoSSLCause::kNameNotFound:
        return ConnectionCause::kNameNotFound;
      case ProtoSSLCause::kRefused:
        return ConnectionCause::kRefused;
      case ProtoSSLCause::kClosed:
        return ConnectionCause::kClosed;
      case ProtoSSLCause::kNotSsl:
        return ConnectionCause::kNotService;
      case ProtoSSLCause::kCertificate:
        return ConnectionCause::kCertificate;
      case ProtoSSLCause::kNone:
        break;
    }
    return ConnectionCause::kNone;
  }

 private:
  ProtoSSLRef* ref_;
};

// Header fields are big-endian: the bytes 0x12 0x34 read as 0x1234.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void PutBe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace

// Gives an empty string when no cause was noted, so a caller can test for that.
std::string DescribeConnectionFault(const ConnectionFault& fault) {
  const std::string peer = fault.host + ":" + std::to_string(fault.port);
  switch (fault.cause) {
    case ConnectionCause::kRefused:
      return "the connection was refused by " + peer + " (nothing listens there)";
    case ConnectionCause::kClosed:
      return peer + " closed the connection";
    case ConnectionCause::kNotService:
      return peer + " answered, but it is not the online service";
    case ConnectionCause::kCertificate:
      return "the certificate of " + peer + " was not accepted (it could not be verified)";
    case ConnectionCause::kNameNotFound:
      return "the host name \"" + fault.host + "\" was not found";
    case ConnectionCause::kTimedOut:
      return peer + " did not answer in time";
    case ConnectionCause::kNone:
      break;
  }
  return std::string();
}

StreamLink* CreateSslStreamLink() {
  VormMemGroupPush(kSslMemoryGroup, GetGroupAllocator(kGroupLongLived));
  ProtoSSLRef* ref = ProtoSSLCreate();
  // The pop comes before the null check so that the group is restored on failure too.
  VormMemGroupPop();
  if (!ref) return nullptr;
  StreamLink* link = GroupNew<SslStreamLink>(kGroupLongLived, ref);
  // Without a link nobody owns the handle yet, so it is destroyed here.
  if (!link) ProtoSSLDestroy(ref);
  return link;
}

// ---- Connection ------------------------------------------------------------------

Connection::Connection(JobScheduler& scheduler, IdlerHost* host, uint32_t user_count,
                       const ConnectionSizes& sizes, StreamLink* link)
    : scheduler_(scheduler),
      idler_host_(host),
      link_(link ? link : CreateSslStreamLink()),
      user_count_(user_count) {
  // A size of 0 picks the default: 0x8000 for receiving, 0x10000 for the largest body and for
  // sending. A body limit below the receive size is raised to it, so a limit of 0x1000 with the
  // default receive buffer becomes 0x8000.
  uint32_t receive = sizes.receive ? sizes.receive : 0x8000;
  if (receive < 64) receive = 64;  // room for the longest header at least
  max_body_ = sizes.max_body ? (sizes.max_body < receive ? receive : sizes.max_body) : 0x10000;
  uint32_t send = sizes.send ? sizes.send : 0x10000;
  // An overflow size smaller than an explicitly given send size is dropped to 0, which turns the
  // second attempt in sendRequest off. With send 0x8000, overflow 0x4000 becomes 0 and 0x8000 is
  // kept.
  overflow_size_ = (sizes.send == 0 || sizes.overflow >= send) ? sizes.overflow : 0;
  if (user_count_ > 16) user_count_ = 16;  // the header has four bits for it
  if (user_count_) {
    handlers_ = static_cast<NotificationHandler**>(GroupAlloc(kGroupLongLived, sizeof(void*) * user_count_));
    if (handlers_) std::memset(handlers_, 0, sizeof(void*) * user_count_);
  }
  // A failed allocation is only remembered here; Open later reports it as a failed connect.
  valid_ = link_ && (handlers_ || user_count_ == 0) && receive_.allocate(receive, false, kGroupLongLived) &&
           send_.allocate(send, false, kGroupLongLived);
}

Connection::~Connection() {
  if (state_ != kDisconnected) disconnect();
  // Scheduled calls hold this object's pointer, so they must be removed before it goes away.
  scheduler_.removeAssociated(this);
  if (registered_ && idler_host_) idler_host_->removeIdler(this);
  if (link_) GroupDelete(kGroupLongLived, link_);
  GroupFree(kGroupLongLived, handlers_);
}

void Connection::setNotificationHandler(uint32_t user_index, NotificationHandler* handler) {
  if (handlers_ && user_index < user_count_) handlers_[user_index] = handler;
}

// A call while connecting or connected replaces the two callbacks and leaves host, port and stream
// as they are.
void Connection::connect(const char* host, uint16_t port, bool secure, const ResultCallback& on_connect,
                         const ResultCallback& on_disconnect) {
  if (!registered_ && idler_host_) {
    idler_host_->addIdler(this);
    registered_ = true;
  }
  on_connect_ = on_connect;
  on_disconnect_ = on_disconnect;
  if (state_ != kDisconnected) return;
  const char* name = host ? host : "";
  // A cut host name would reach another host: refuse it when opening.
  host_too_long_ = std::strlen(name) > kMaxHostLength;
  VormStrnCpy(host_, host_too_long_ ? "" : name, sizeof(host_));
  port_ = port;
  secure_ = secure;
  state_ = kConnecting;
  fault_ = ConnectionFault();
  bytes_seen_ = false;
  packet_seen_ = false;
  // Opening from the scheduler means on_connect does not run inside connect() itself.
  scheduler_.scheduleCall([this] { Open(); }, this, 0);
}

void Connection::Open() {
  // disconnect() may have been called since the call was scheduled.
  if (state_ != kConnecting) return;
  // The order matters: link_ can be null when valid_ is false, so it is used last.
  if (!valid_ || host_too_long_ || link_->connect(secure_, host_, port_) < 0) {
    if (host_too_long_) {
      NoteFault(ConnectionCause::kNameNotFound);
    } else if (valid_) {
      NoteFault(link_->failureCause());
    }
    transport_ = kIdle;
    // The callback is copied first because it may call connect() again, which overwrites
    // on_connect_ while it runs.
    ResultCallback report = on_connect_;
    disconnect();
    report(SDK_ERR_CONN_FAILED);
    return;
  }
  transport_ = kOpening;
}

// Returns the stream and buffers to their starting point but leaves state_ alone. The new
// generation number tells a running ReceivePass that its packet is gone.
void Connection::ResetTransport() {
  if (link_) link_->disconnect();
  transport_ = kIdle;
  stage_ = 0;
  rx_ = &receive_;
  receive_.rewind();
  temp_receive_.release();
  send_.rewind();
  overflow_.release();
  ++generation_;
}

// The first cause wins, since later ones are often its consequences. Host and port are copied now
// because disconnect() clears them; the fault itself stays until the next connect().
void Connection::NoteFault(ConnectionCause cause) {
  if (fault_.cause != ConnectionCause::kNone || cause == ConnectionCause::kNone) return;
  fault_.cause = cause;
  fault_.host = host_;
  fault_.port = port_;
}

// What the link knows comes first. Failing that, a peer that sent bytes but not one whole packet
// is taken for some other service.
void Connection::NoteStreamFault(ConnectionCause otherwise) {
  const ConnectionCause link = link_->failureCause();
  if (link != ConnectionCause::kNone) return NoteFault(link);
  NoteFault(bytes_seen_ && !packet_seen_ ? ConnectionCause::kNotService : otherwise);
}

// state_ is settled before the report, so the callback can send at once after success or connect
// again after a failure.
void Connection::OnConnectHook(uint32_t error) {
  ResultCallback report = on_connect_;
  if (error != 0) {
    disconnect();
  } else {
    state_ = kConnected;
    last_send_ = VormTick();
  }
  report(error);
}

void Connection::OnErrorHook(uint32_t error) {
  // Callers are inside the receive or send path: act on the next pass.
  scheduler_.scheduleCall(
      [this, error] {
        // disconnect() cancels the waiting requests before the owner hears of the loss.
        ResultCallback report = on_disconnect_;
        disconnect();
        report(error);
      },
      this, 0);
}

// Does not call on_disconnect_; that comes from OnErrorHook. Requests still waiting are cancelled
// with SDK_ERR_SERVER_DISCONNECT.
void Connection::disconnect() {
  scheduler_.cancelByConnection(this, SDK_ERR_SERVER_DISCONNECT);
  if (state_ != kDisconnected) {
    if (transport_ != kIdle) ResetTransport();
    state_ = kDisconnected;
    host_[0] = '\0';
    port_ = 0;
    secure_ = false;
  }
  if (registered_ && idler_host_) {
    idler_host_->removeIdler(this);
    registered_ = false;
  }
}

// ---- Receiving ----------------------------------------------------------------------

void Connection::idle(uint32_t now, uint32_t elapsed) {
  (void)now;
  (void)elapsed;
  if (transport_ == kOpening) {
    link_->update();
    int32_t status = link_->status();
    if (status < 0) {
      NoteFault(link_->failureCause());
      ResetTransport();
      OnConnectHook(SDK_ERR_CONN_FAILED);
    } else if (status > 0) {
      transport_ = kOpen;
      stage_ = 0;
      OnConnectHook(0);
    }
    // Receiving starts with the next pass, as the connect callback may already have closed the
    // connection.
    return;
  }
  if (transport_ != kOpen) return;
  link_->update();
  // False means the stream was reset during the pass, so there is nothing to flush.
  if (!ReceivePass()) return;
  if (send_.datasize() != 0 || overflow_.datasize() != 0) Flush();
}

// want is a position in the buffer, not a byte count: with 5 bytes present and want 12, it asks
// for 7. True also covers too few bytes, so callers compare the write position afterwards.
bool Connection::ReceiveInto(uint32_t want) {
  uint32_t have = rx_->writePosition();
  while (have < want) {
    int32_t got = link_->recv(rx_->base() + have, static_cast<int32_t>(want - have));
    if (got < 0) {
      NoteStreamFault(ConnectionCause::kClosed);
      ResetTransport();
      OnErrorHook(SDK_ERR_SERVER_DISCONNECT);
      return false;
    }
    if (got == 0) break;
    bytes_seen_ = true;
    have += static_cast<uint32_t>(got);
    rx_->setWritePosition(have);
  }
  return true;
}

// Needs the whole header, since flag 0x1 puts the upper half of the length at byte 12. A low half
// of 0x0010 with an upper half of 0x0001 gives 0x10010, or 65552 bytes.
bool Connection::CheckLength() {
  const uint8_t* h = rx_->base();
  uint32_t flags = h[9] >> 4;
  body_length_ = Be16(h);
  if (flags & 0x1) body_length_ |= static_cast<uint32_t>(Be16(h + 12)) << 16;
  // The sum is made in 64 bits because a 32-bit length plus the header could wrap and seem to fit.
  if (header_size_ + static_cast<uint64_t>(body_length_) <= receive_.capacity()) return true;
  if (body_length_ > max_body_) {
    if (!packet_seen_) NoteFault(ConnectionCause::kNotService);
    ResetTransport();  // nothing more is read from a stream that lost its framing
    OnErrorHook(SDK_ERR_DISCONNECT_OVERFLOW);
    return false;
  }
  if (!temp_receive_.allocate(header_size_ + body_length_, false, kGroupDefault)) {
    ResetTransport();
    OnErrorHook(SDK_ERR_DISCONNECT_OVERFLOW);
    return false;
  }
  // No body bytes have been read yet, so moving the header is enough to go on at the same position
  // in the larger buffer.
  std::memcpy(temp_receive_.base(), receive_.base(), header_size_);
  temp_receive_.setWritePosition(header_size_);
  rx_ = &temp_receive_;
  return true;
}

// Handles packets until the link runs dry. stage_ is 0 for the fixed header, 1 for its extra bytes
// and 2 for the body, and it survives between passes, so a packet may arrive in pieces. True means
// wait for more, false means stop.
bool Connection::ReceivePass() {
  for (;;) {
    if (stage_ == 0) {
      if (!ReceiveInto(12)) return false;
      if (rx_->writePosition() < 12) return true;
      uint32_t flags = rx_->base()[9] >> 4;
      // Flag 0x1 adds two bytes and flag 0x2 four, so a header has 12, 14, 16 or 18 bytes.
      header_size_ = 12 + ((flags & 0x1) ? 2 : 0) + ((flags & 0x2) ? 4 : 0);
      if (header_size_ > 12) {
        stage_ = 1;
      } else {
        if (!CheckLength()) return false;
        stage_ = 2;
      }
    }
    if (stage_ == 1) {
      if (!ReceiveInto(header_size_)) return false;
      if (rx_->writePosition() < header_size_) return true;
      if (!CheckLength()) return false;
      stage_ = 2;
    }
    if (!ReceiveInto(header_size_ + body_length_)) return false;
    if (rx_->writePosition() < header_size_ + body_length_) return true;
    uint32_t generation = generation_;
    DispatchPacket();
    // A callback may have closed the connection: its buffers are gone.
    if (generation != generation_ || transport_ != kOpen) return false;
    if (rx_ == &temp_receive_) {
      temp_receive_.release();
      rx_ = &receive_;
    }
    receive_.rewind();
    stage_ = 0;
  }
}

void Connection::DispatchPacket() {
  const uint8_t* h = rx_->base();
  const uint8_t* body = h + header_size_;
  packet_seen_ = true;
  auto type = static_cast<MessageType>(h[8] >> 4);
  uint32_t user = h[8] & 0x0F;
  uint16_t component = Be16(h + 2);
  uint16_t command = Be16(h + 4);
  // The message number has 20 bits, the top four from byte 9: a low nibble of 2 with 0x0005 behind
  // it gives 0x20005.
  uint32_t message_number = (static_cast<uint32_t>(h[9] & 0x0F) << 16) | Be16(h + 10);
  if (type == MessageType::kReply || type == MessageType::kErrorReply) {
    uint32_t error = ErrorFromReplyField(Be16(h + 6), component);
    // The job leaves the scheduler before its reply runs, so this method has to destroy it.
    Job* job = scheduler_.takeReplyJob(this, message_number);
    if (!job) return;  // nobody waits for it (timed out or cancelled)
    static_cast<RpcJobBase*>(job)->onReply(error, decoder_, body, body_length_);
    scheduler_.destroyJob(job);
  } else if (type == MessageType::kNotification) {
    // The user index comes from the packet, so it is checked against the table; without a handler
    // the notification is dropped.
    if (user < user_count_ && handlers_ && handlers_[user]) {
      handlers_[user]->onNotification(component, command, body, body_length_);
    }
  }
}

// ---- Sending ---------------------------------------------------------------------------

int32_t Connection::WritePacket(uint32_t user_index, uint16_t component, uint16_t command, MessageType type,
                                uint32_t message_number, Tdf* body) {
  // Once the overflow buffer exists, new packets go there, behind the older bytes in send_.
  RawBuffer& target = overflow_.base() ? overflow_ : send_;
  // The long header is used when a body could pass 0xFFFF bytes. A buffer of 0x10000 bytes leaves
  // at most 65524 after a 12-byte header, so 16 bits are enough there.
  uint32_t header = target.capacity() > 0x10000 ? 14 : 12;
  if (target.tailroom() < header) return -1;
  uint32_t start = target.writePosition();
  uint8_t* h = target.tail();
  std::memset(h, 0, header);
  target.advanceWrite(header);
  if (body) {
    if (!encoder_.encode(*body, &target)) {
      // Takes the header and the partial body back, so the buffer still ends with a whole packet.
      target.setWritePosition(start);
      return -1;
    }
  }
  h = target.base() + start;  // the fixed buffer never moves, but stay exact
  uint32_t length = target.writePosition() - start - header;
  uint32_t flags = header == 14 ? 0x1 : 0;
  if (length > 0xFFFF) flags |= 0x1;
  PutBe16(h, length & 0xFFFF);
  PutBe16(h + 2, component);
  PutBe16(h + 4, command);
  PutBe16(h + 6, 0);
  h[8] = static_cast<uint8_t>((static_cast<uint32_t>(type) << 4) | (user_index & 0x0F));
  h[9] = static_cast<uint8_t>((flags << 4) | ((message_number >> 16) & 0x0F));
  PutBe16(h + 10, message_number & 0xFFFF);
  if (flags & 0x1) PutBe16(h + 12, length >> 16);
  return 0;
}

int32_t Connection::sendPacket(uint32_t user_index, uint16_t component, uint16_t command, MessageType type,
                               uint32_t message_number, Tdf* body) {
  // -1 means no packet was added and -2 that the stream failed while flushing. Otherwise the
  // result is the number of bytes sent, where 0 still means the packet is queued for idle().
  if (WritePacket(user_index, component, command, type, message_number, body) < 0) return -1;
  int32_t flushed = Flush();
  return flushed < 0 ? -2 : flushed;
}

int32_t Connection::Flush() {
  // The send buffer holds the older bytes: it drains before the overflow
  // buffer, so packets leave whole and in order.
  int32_t total = 0;
  for (;;) {
    RawBuffer* source = send_.datasize() ? &send_ : (overflow_.datasize() ? &overflow_ : nullptr);
    if (!source) return total;
    int32_t sent = link_->send(source->head(), static_cast<int32_t>(source->datasize()));
    if (sent < 0) {
      NoteStreamFault(ConnectionCause::kClosed);
      ResetTransport();
      OnErrorHook(SDK_ERR_SERVER_DISCONNECT);
      return -1;
    }
    source->advanceRead(static_cast<uint32_t>(sent));
    total += sent;
    if (source->datasize() == 0) {
      if (source == &overflow_) {
        // With the buffer released, WritePacket goes back to send_.
        overflow_.release();
      } else {
        send_.rewind();
      }
    }
    // The link took only part, so the rest waits for the next pass. A drained buffer loops to try
    // the other one.
    if (sent == 0 || source->datasize() != 0) return total;
  }
}

uint32_t Connection::sendRequest(uint32_t user_index, uint16_t component, uint16_t command, Tdf* request,
                                 RpcJobBase* job, uint32_t job_id, uint32_t timeout_ms) {
  if (!job) return 0;
  if (state_ == kConnected) {
    // Keeps to the 20 bits the header has room for; after 0xFFFFF the count starts again at 0.
    uint32_t message_number = message_counter_++ & 0xFFFFF;
    int32_t result =
        sendPacket(user_index, component, command, MessageType::kRequest, message_number, request);
    // Only -1 is tried again, with the same message number, because nothing was queued under it.
    // An overflow buffer already in use was the one that just failed, so there is no second
    // attempt then.
    if (result == -1 && transport_ == kOpen && overflow_size_ != 0 && !overflow_.base() &&
        overflow_.allocate(overflow_size_, false, kGroupDefault)) {
      result = sendPacket(user_index, component, command, MessageType::kRequest, message_number, request);
    }
    if (result >= 0) {
      if (job_id != 0 && job_id != kJobTimedFlag) job->setId(job_id & kJobIdMask);
      job->setConnection(this, message_number);
      // Scheduling after the send is early enough for the reply to find its job, because packets
      // are read only from idle().
      uint32_t id = scheduler_.scheduleJob(job, nullptr, timeout_ms, 0);
      last_send_ = VormTick();
      LogServiceObject(request);
      return id;
    }
    job->setError(SDK_ERR_RPC_SEND_FAILED);
  } else {
    job->setError(SDK_ERR_NOT_CONNECTED);
  }
  // A job that could not be sent is still scheduled, with its error set and no delay, so the
  // caller gets an id and hears of the failure through the callback.
  return scheduler_.scheduleJob(job, nullptr, 0, job_id == kJobTimedFlag ? 0 : job_id);
}

}  // namespace Vexil
