// The SSL 3.0 key schedule and record MAC of the SSL client, which its test
// server speaks as well, and a driver that feeds raw server bytes through the
// record and handshake parsers (for fuzzing). Pure functions; any thread.
#ifndef ZANVIL_NET_SSL_SSL_KEY_SCHEDULE_H_
#define ZANVIL_NET_SSL_SSL_KEY_SCHEDULE_H_

#include <cstdint>

#include "net/crypt/net_crypt.h"

namespace ssl_keys {

// master = MD5/SHA-1 mix of the pre-master secret and both randoms (48 bytes).
void DeriveMaster(const uint8_t pre_master[48], const uint8_t client_random[32],
                  const uint8_t server_random[32], uint8_t master[48]);
// Eight rounds "A" .. "HHHHHHHH": 128 bytes of key block.
void DeriveKeyBlock(const uint8_t master[48], const uint8_t client_random[32],
                    const uint8_t server_random[32], uint8_t key_block[128]);
// SSL 3.0 record MAC; mac_len 20 (SHA-1) or 16 (MD5).
void RecordMac(int32_t mac_len, const uint8_t* secret, uint32_t sequence, uint8_t type, const uint8_t* data,
               int32_t length, uint8_t* out);
// Finished hashes (MD5 16 bytes then SHA-1 20 bytes) over copies of the
// running handshake hashes, for sender "CLNT" or "SRVR".
void FinishedHashes(const VormMD5& md5, const VormSHA1& sha1, const uint8_t master[48], const char sender[4],
                    uint8_t out[36]);

// Runs the given bytes as the server's side of a connection: first as the
// plain handshake flight (state 21), then, with fixed keys, as encrypted
// records of the data phase. Returns the final state. For fuzzing.
int32_t FeedServerBytes(const uint8_t* data, int32_t length);

}  // namespace ssl_keys

#endif  // ZANVIL_NET_SSL_SSL_KEY_SCHEDULE_H_
