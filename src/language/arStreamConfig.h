// What a connection's handshake learnt of its peer. Every decoder that reads a
// peer's records takes one, so that records packed in the other byte order are
// translated before use.
#ifndef AR_STREAM_CONFIG_H
#define AR_STREAM_CONFIG_H

struct arStreamConfig {
  // 0 little-endian (this machine), 1 big-endian, 2 key missing, 3 unknown value.
  signed char endian = 0;
  // Peer's protocol version; -1 nothing read, -2 key missing, -3 not an integer.
  int version = -1;
  // Connection number given by the accepting side (the dialling side says 0).
  int ID = -1;
  bool valid = false;
  // No handshake text could be read at all.
  bool refused = false;
  // Not one byte of it came: the peer closed, failed or stayed quiet from the start.
  bool silent = false;
};

#endif
