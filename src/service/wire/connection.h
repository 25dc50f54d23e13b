// The connection to one service server: packet framing over an SSL (or
// plain) TCP stream, request numbering, replies handed to the jobs that wait
// for them and notifications handed to the handler of the user they address.
//
// Packet header (big-endian): body length bits 15-0, component, command,
// error, type<<4 | user, flags<<4 | message number bits 19-16, message
// number bits 15-0; flag 0x1 adds body length bits 31-16, flag 0x2 an extra
// word that is ignored. Types: 0 request, 1 reply, 2 notification, 3 error
// reply.
//
// Threads: everything runs on the thread of the service client's idle pass;
// the stream is polled, never waited on.
// Bad input: a body longer than the maximum ends the connection with
// SDK_ERR_DISCONNECT_OVERFLOW; a dropped or failing stream ends it with
// SDK_ERR_SERVER_DISCONNECT; unknown packet types and replies no job waits
// for are dropped. Packets leave whole and in the order they were sent.
#ifndef ZANVIL_SERVICE_WIRE_CONNECTION_H_
#define ZANVIL_SERVICE_WIRE_CONNECTION_H_

#include <cstdint>
#include <string>

#include "service/rpc/rpc_jobs.h"
#include "service/zevu2/zevu2.h"

namespace Vexil {

// Why a connection could not be made or was lost, beside the error code
// the callers and stored states keep: what a player needs to hear.
enum class ConnectionCause : uint8_t {
  kNone = 0,
  kRefused,       // nothing listens there (or the way is closed)
  kClosed,        // the peer took the connection and closed it
  kNotService,    // the peer answered, but not as the service does
  kCertificate,   // the peer's certificate was refused
  kNameNotFound,  // the host name did not resolve
  kTimedOut,      // nothing came within the time allowed
};

struct ConnectionFault {
  ConnectionCause cause = ConnectionCause::kNone;
  std::string host;
  uint16_t port = 0;
};

// The fault in plain words, naming the peer ("the connection was refused
// by 127.0.0.1:42127"); empty when there is none.
std::string DescribeConnectionFault(const ConnectionFault& fault);

// The byte stream under a connection; the default runs the network
// library's SSL client.
class StreamLink {
 public:
  virtual ~StreamLink() = default;
  // Negative when the attempt cannot even start.
  virtual int32_t connect(bool secure, const char* host, uint16_t port) = 0;
  virtual void update() = 0;
  // -1 failed, 0 still connecting, positive when up.
  virtual int32_t status() = 0;
  // Bytes taken (0: none yet); negative on a broken stream.
  virtual int32_t send(const uint8_t* data, int32_t length) = 0;
  // Bytes received (0: none yet); negative when the stream ended or failed.
  virtual int32_t recv(uint8_t* buffer, int32_t size) = 0;
  virtual void disconnect() = 0;
  // Why the last attempt failed, as far as the stream can tell (kNone when
  // it cannot, or did not fail).
  virtual ConnectionCause failureCause() = 0;
};

// Null when the SSL client cannot be created.
StreamLink* CreateSslStreamLink();

// Something that runs once per idle pass of the service client.
class Idler {
 public:
  virtual ~Idler() = default;
  virtual void idle(uint32_t now, uint32_t elapsed) = 0;
};

// The owner of the idle pass (the hub).
class IdlerHost {
 public:
  virtual ~IdlerHost() = default;
  virtual void addIdler(Idler* idler) = 0;
  virtual void removeIdler(Idler* idler) = 0;
};

// Receives the notifications addressed to one user (the component manager of
// that user). The body is valid during the call only.
class NotificationHandler {
 public:
  virtual ~NotificationHandler() = default;
  virtual void onNotification(uint16_t component, uint16_t notification, const uint8_t* body,
                              uint32_t length) = 0;
};

struct ConnectionSizes {
  uint32_t receive = 0;   // 0: 0x8000
  uint32_t max_body = 0;  // 0: 0x10000; otherwise at least the receive size
  uint32_t send = 0;      // 0: 0x10000
  uint32_t overflow = 0;  // used when at least the send size
};

enum class MessageType : uint8_t { kRequest = 0, kReply = 1, kNotification = 2, kErrorReply = 3 };

class Connection : public Idler {
 public:
  enum State { kDisconnected = 0, kConnecting = 1, kConnected = 2 };
  using ResultCallback = Functor<uint32_t>;
  static constexpr uint32_t kMaxHostLength = 255;

  // link: the stream to use (owned); null for the SSL client.
  Connection(JobScheduler& scheduler, IdlerHost* host, uint32_t user_count, const ConnectionSizes& sizes,
             StreamLink* link = nullptr);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // False when the buffers or the stream could not be had.
  bool isValid() const { return valid_; }
  void connect(const char* host, uint16_t port, bool secure, const ResultCallback& on_connect,
               const ResultCallback& on_disconnect);
  void disconnect();
  // The job's id; on failure the job reports SDK_ERR_RPC_SEND_FAILED or
  // SDK_ERR_NOT_CONNECTED on the next pass. Takes ownership of the job.
  uint32_t sendRequest(uint32_t user_index, uint16_t component, uint16_t command, Tdf* request,
                       RpcJobBase* job, uint32_t job_id, uint32_t timeout_ms);
  // 0 or more on success, -1 when the packet does not fit, -2 when the
  // stream broke.
  int32_t sendPacket(uint32_t user_index, uint16_t component, uint16_t command, MessageType type,
                     uint32_t message_number, Tdf* body);
  void idle(uint32_t now, uint32_t elapsed) override;

  void setNotificationHandler(uint32_t user_index, NotificationHandler* handler);
  State getState() const { return state_; }
  uint32_t getLastSendTime() const { return last_send_; }
  const char* getHost() const { return host_; }
  uint16_t getPort() const { return port_; }
  bool isSecure() const { return secure_; }
  // Why the last attempt ended, kept until the next connect; the host and
  // port are those it was made to.
  const ConnectionFault& fault() const { return fault_; }
  // An owner whose own time limit ran out says so before it disconnects.
  void noteTimedOut() { NoteFault(ConnectionCause::kTimedOut); }

 private:
  enum TransportState { kIdle = 0, kOpening = 1, kOpen = 2 };
  void Open();
  void ResetTransport();
  void OnConnectHook(uint32_t error);
  void OnErrorHook(uint32_t error);
  // Keeps the first cause of an attempt.
  void NoteFault(ConnectionCause cause);
  // The stream ended or lost its framing: a peer that sent bytes but never
  // one whole packet does not speak the service.
  void NoteStreamFault(ConnectionCause otherwise);
  bool ReceivePass();
  bool ReceiveInto(uint32_t want);
  bool CheckLength();
  void DispatchPacket();
  int32_t Flush();
  int32_t WritePacket(uint32_t user_index, uint16_t component, uint16_t command, MessageType type,
                      uint32_t message_number, Tdf* body);

  JobScheduler& scheduler_;
  IdlerHost* idler_host_;
  bool registered_ = false;
  bool valid_ = false;
  StreamLink* link_;
  uint32_t user_count_;
  NotificationHandler** handlers_ = nullptr;

  // Transport.
  TransportState transport_ = kIdle;
  uint32_t max_body_;
  uint32_t overflow_size_;
  RawBuffer receive_;
  RawBuffer temp_receive_;
  RawBuffer* rx_ = &receive_;
  RawBuffer send_;
  RawBuffer overflow_;
  Zevu2Encoder encoder_;
  Zevu2Decoder decoder_;
  int stage_ = 0;
  uint32_t header_size_ = 12;
  uint32_t body_length_ = 0;
  uint32_t generation_ = 0;

  ResultCallback on_connect_;
  ResultCallback on_disconnect_;
  State state_ = kDisconnected;
  char host_[kMaxHostLength + 1] = {};
  bool host_too_long_ = false;
  uint16_t port_ = 0;
  bool secure_ = false;
  uint32_t message_counter_ = 0;
  uint32_t last_send_ = 0;
  ConnectionFault fault_;
  bool bytes_seen_ = false;
  bool packet_seen_ = false;
};

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_WIRE_CONNECTION_H_
