// The command packet: the words of every command the master ran in one frame, frozen into one
// byte string that travels in the frame record, and thawed again on every slave. Frozen form of
// one command: for each word its type byte, its characters and a 0 byte; then one more 0 byte.
// A frame without commands sends the single byte 0.
#ifndef RK_CMD_H
#define RK_CMD_H

#include <string>

enum CmdType { CMD_NONE = 0, CMD_DATA = 1, CMD_CONTROL = 2 };

struct RkCmd {
  CmdType type;
  int argc;
  char** argv;

  RkCmd(CmdType t, int c, char** v) : type(t), argc(c), argv(v) {}
  ~RkCmd() {}

  // Room a reservation needs: one byte more than the frozen form.
  int frozenLen() const;
  // Appends the frozen form; the packet's new length.
  int freezeInto(std::string& packet) const;
  // Reads the command frozen at offset in a packet of packetLen bytes and moves the offset past
  // it: the word count; -1 at the end marker (offset moves by one), for a bad type byte (with a
  // message; type CMD_NONE, offset kept) and for a command that runs past packetLen (type
  // CMD_NONE, offset kept); 0 for a null packet. The words point into the packet (copy false)
  // or are copies (copy true); release() frees what thawFrom allocated.
  int thawFrom(const char* packet, int& offset, bool copy, int packetLen);
  void release(bool copied);
};

// The slave's loop over a received packet: each complete command goes to run (with etc and its
// words joined by blanks), which decides what its type allows; the loop stops at the first
// damage with one line. Returns the number of commands handed to run.
typedef void (*RkCmdRunner)(const RkCmd& cmd, const char* joined, void* etc);
int rk_thaw_packet(const char* packet, int size, RkCmdRunner run, void* etc);

#endif
