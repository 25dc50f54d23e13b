// The service's server side as the client's tests script it: the names the
// tests use for the server library's types (service/server/server.h).
#ifndef ZANVIL_SERVICE_TESTING_SERVICE_PEER_H_
#define ZANVIL_SERVICE_TESTING_SERVICE_PEER_H_

#include "service/server/server.h"

namespace service_testkit {

using Bytes = service_server::Bytes;
using PeerCertificates = service_server::Certificates;
using PeerRequest = service_server::Request;
using PeerNotification = service_server::Notification;
using PeerAnswer = service_server::Answer;
using PeerHandler = service_server::Handler;
using PeerLimits = service_server::Limits;
using ServicePeer = service_server::Server;
using service_server::EncodeBody;
using service_server::FramePacket;

inline const PeerCertificates& GetPeerCertificates() { return service_server::GetRunCertificates(); }

}  // namespace service_testkit

#endif  // ZANVIL_SERVICE_TESTING_SERVICE_PEER_H_
