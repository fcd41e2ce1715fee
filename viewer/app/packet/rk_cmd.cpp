// Freezing and thawing the commands of one frame. Every length is checked against the packet's
// own length, so a damaged packet stops the reader instead of leading it past its end.
#include "rk_cmd.h"

#include <stdlib.h>
#include <string.h>

#include "tovka_host.h"

// Turns commands into bytes and back. freezeInto appends to a growing packet, using frozenLen to
// reserve room; rk_thaw_packet walks a received packet, where thawFrom moves the offset from one
// command to the next, and hands each to the runner. The words "on" and "g1" give a frozenLen of 2
// * 2 + 2 + 4 = 10 and take 9 bytes.
int RkCmd::frozenLen() const {
  int n = 2 * argc + 2;
  for (int i = 0; i < argc; i++) n += (int)strlen(argv[i]);
  return n;
}

int RkCmd::freezeInto(std::string& packet) const {
  size_t need = packet.size() + (size_t)frozenLen() + 1;
  // Reserving twice the need keeps a series of small commands from reallocating each time.
  if (packet.capacity() < need) packet.reserve(2 * need + 1);
  for (int i = 0; i < argc; i++) {
    packet.push_back((char)(type & 0xff));
    packet.append(argv[i]);
    packet.push_back('\0');
  }
  packet.push_back('\0');
  return (int)packet.size();
}

// Works in two passes: the first checks every bound and counts the words, the second allocates and
// fills argv. A failure therefore allocates nothing and leaves argv null, which release accepts.
int RkCmd::thawFrom(const char* packet, int& offset, bool copy, int packetLen) {
  argc = 0;
  argv = nullptr;
  if (packet == nullptr) return 0;
  if (offset < 0 || offset >= packetLen) {
    type = CMD_NONE;
    return -1;
  }
  signed char t = (signed char)packet[offset];
  if (t == 0) {
    type = CMD_NONE;
    offset++;
    return -1;
  }
  if (t < 0 || t > 2) {
    msg("RkCmd::thawFrom(): Trouble decoding %p at offset %d (got 0x%x not 0/1/2)",
        (const void*)packet, offset, (int)t);
    type = CMD_NONE;
    return -1;
  }
  // Count the words, each ended by its 0 byte, up to the command's closing 0 byte.
  int n = 0;
  // p stands on a word's type byte. For the bytes 1 'o' 'n' 0 1 'x' 0 0 it takes the values 0 and
  // 4, n ends at 2, and the offset moves to 8.
  int p = offset;
  for (;;) {
    const void* end = p + 1 < packetLen ? memchr(packet + p + 1, '\0', packetLen - p - 1) : nullptr;
    if (end == nullptr) {
      type = CMD_NONE;
      return -1;
    }
    int e = (int)((const char*)end - packet);
    n++;
    if (e + 1 >= packetLen) {
      type = CMD_NONE;
      return -1;
    }
    if (packet[e + 1] == '\0') break;
    p = e + 1;
  }
  type = (CmdType)t;
  argv = new char*[n + 1];
  p = offset;
  for (int i = 0; i < n; i++) {
    const char* w = packet + p + 1;
    size_t len = strlen(w);
    argv[i] = copy ? strdup(w) : const_cast<char*>(w);
    p += (int)len + 2;
  }
  argv[n] = nullptr;
  argc = n;
  offset = p + 1;
  return n;
}

// copied must equal the copy given to thawFrom, or words inside the packet would be freed.
void RkCmd::release(bool copied) {
  if (argv == nullptr) return;
  if (copied)
    for (int i = 0; i < argc; i++) free(argv[i]);
  delete[] argv;
  argv = nullptr;
}

namespace {

std::string joinwords(const RkCmd& c) {
  std::string s;
  for (int i = 0; i < c.argc; i++) {
    if (i > 0) s += ' ';
    s += c.argv[i];
  }
  return s;
}

}  // namespace

int rk_thaw_packet(const char* packet, int size, RkCmdRunner run, void* etc) {
  if (packet == nullptr || size <= 1) return 0;
  RkCmd cmd(CMD_DATA, -1, nullptr);
  int offset = 0, done = 0;
  do {
    int was = offset;
    int n = cmd.thawFrom(packet, offset, false, size);
    // An offset that did not move would repeat the loop forever.
    if (n < 0 || offset <= was || cmd.argc < 1) {
      msg("Had enough of cmd pkt: done %d offset %d was %d, room %d, argc %d, type 0x%x",
          n < 0 ? 1 : 0, offset, was, size, cmd.argc, (int)cmd.type);
      cmd.release(false);
      break;
    }
    std::string joined = joinwords(cmd);
    msg("postExchange: processing '%s'", joined.c_str());
    if (run != nullptr) run(cmd, joined.c_str(), etc);
    done++;
    cmd.release(false);
  } while (offset + 1 < size);
  return done;
}
