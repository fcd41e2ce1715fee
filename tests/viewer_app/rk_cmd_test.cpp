// The command packet: the exact frozen bytes, the thaw results and what a damaged packet stops.
#include "rk_cmd.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "shell_fixture.h"

namespace {

class PacketTest : public ShellTest {};

// Takes a list of numbers instead of a literal because packets contain zero bytes, at which a
// string built from a C literal would end.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back((char)c);
  return s;
}

}  // namespace

TEST_F(PacketTest, FreezesWordsWithTypeBytesAndTerminators) {
  char fov[] = "fov", thirty[] = "30", empty[] = "";
  char* words[] = {fov, thirty, nullptr};
  RkCmd cmd(CMD_CONTROL, 2, words);
  // The packet itself takes 10 bytes: type, text and terminator make 5 for "fov" and 4 for "30",
  // plus one end byte. frozenLen() answers one more than freezeInto() writes.
  EXPECT_EQ(cmd.frozenLen(), 11);
  std::string packet;
  EXPECT_EQ(cmd.freezeInto(packet), 10);
  EXPECT_EQ(packet, bytes({2, 'f', 'o', 'v', 0, 2, '3', '0', 0, 0}));
  char* one[] = {empty, nullptr};
  // freezeInto() appends and returns the whole packet's length: the 10 bytes already there plus 3
  // for an empty word (type, terminator, end byte).
  EXPECT_EQ(RkCmd(CMD_CONTROL, 1, one).freezeInto(packet), 13);
  EXPECT_EQ(packet.substr(10), bytes({2, 0, 0}));
}

TEST_F(PacketTest, ThawResults) {
  // A positive result is the number of words, and offset then stands just past the end byte. A
  // lone end marker gives -1 but moves offset to 1, while damage gives -1 and leaves offset at 0.
  // Only a bad type byte is expected to log trouble; a cut packet fails without that message.
  struct Case {
    const char* what;
    std::string packet;
    int result, offset;
    std::vector<std::string> words;
    bool trouble;
  };
  const Case cases[] = {
      {"end marker", bytes({0}), -1, 1, {}, false},
      {"bad type", bytes({7, 'a', 0, 0}), -1, 0, {}, true},
      {"negative type", bytes({0xff, 'a', 0, 0}), -1, 0, {}, true},
      {"one empty word", bytes({2, 0, 0}), 1, 3, {""}, false},
      {"two words", bytes({2, 'f', 'o', 'v', 0, 2, '3', '0', 0, 0}), 2, 10, {"fov", "30"}, false},
      {"word without terminator", bytes({2, 'f', 'o'}), -1, 0, {}, false},
      {"command without its end byte", bytes({2, 'f', 0}), -1, 0, {}, false},
      {"next word cut", bytes({2, 'f', 0, 2, 'x'}), -1, 0, {}, false},
      {"type byte only", bytes({2}), -1, 0, {}, false},
  };
  for (const Case& c : cases) {
    lines.clear();
    RkCmd cmd(CMD_DATA, -1, nullptr);
    int offset = 0;
    int r = cmd.thawFrom(c.packet.data(), offset, false, (int)c.packet.size());
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_EQ(offset, c.offset) << c.what;
    ASSERT_EQ(cmd.argc, (int)c.words.size()) << c.what;
    for (int i = 0; i < cmd.argc; i++) EXPECT_EQ(cmd.argv[i], c.words[i]) << c.what;
    if (r > 0) {
      // The word list must end in a null pointer, as argv does in main().
      EXPECT_EQ(cmd.argv[cmd.argc], nullptr);
    } else if (r < 0) {
      EXPECT_EQ(cmd.type, CMD_NONE) << c.what;
    }
    EXPECT_EQ(saw("RkCmd::thawFrom(): Trouble decoding"), c.trouble) << c.what << all();
    // The flag matches the copy argument given to thawFrom() above.
    cmd.release(false);
  }
  lines.clear();
  RkCmd cmd(CMD_NONE, 0, nullptr);
  std::string bad = bytes({0xff});
  int offset = 0;
  cmd.thawFrom(bad.data(), offset, false, 1);
  // The type byte is reported as a sign-extended int, so 0xff appears as 0xffffffff.
  EXPECT_TRUE(saw("(got 0xffffffff not 0/1/2)")) << all();
  // No data at all gives 0, distinct from the -1 for an end marker or damage.
  EXPECT_EQ(cmd.thawFrom(nullptr, offset, false, 0), 0);
}

TEST_F(PacketTest, CopiedWordsOutliveThePacket) {
  std::string packet = bytes({2, 'a', 'b', 0, 0});
  RkCmd cmd(CMD_NONE, 0, nullptr);
  int offset = 0;
  ASSERT_EQ(cmd.thawFrom(packet.data(), offset, true, (int)packet.size()), 1);
  // Overwrites the packet with text of the same length, so a word still pointing into it would
  // read as x's instead of "ab".
  packet.assign(packet.size(), 'x');
  EXPECT_STREQ(cmd.argv[0], "ab");
  cmd.release(true);
}

TEST_F(PacketTest, SlaveLoopRunsUpToTheDamage) {
  std::vector<std::string> ran;
  // The lambda captures nothing; the list to fill reaches it through etc, the last argument of
  // rk_thaw_packet().
  auto run = [](const RkCmd&, const char* joined, void* etc) {
    static_cast<std::vector<std::string>*>(etc)->push_back(joined);
  };
  struct Case {
    std::string packet;
    std::vector<std::string> ran;
    bool enough;
  };
  // Stopping at a plain end marker or at the exact end of the packet is normal and logs nothing. A
  // cut word or an unknown type after a complete command logs that the loop had enough.
  const Case cases[] = {
      {bytes({0}), {}, false},
      {bytes({2, 'f', 'o', 'v', 0, 2, '3', '0', 0, 0, 2, 'x', 0, 0}), {"fov 30", "x"}, false},
      // A truncated second command: the first has run, nothing past the damage does.
      {bytes({2, 'a', 0, 0, 2, 'b', 0, 2, 'c'}), {"a"}, true},
      {bytes({2, 'a', 0, 0, 9, 'b', 0, 0}), {"a"}, true},
  };
  for (const Case& c : cases) {
    ran.clear();
    lines.clear();
    rk_thaw_packet(c.packet.data(), (int)c.packet.size(), run, &ran);
    EXPECT_EQ(ran, c.ran) << all();
    EXPECT_EQ(saw("Had enough of cmd pkt"), c.enough) << all();
  }
}

// The packet a writer in another language builds from the same commands is the same bytes.
TEST_F(PacketTest, MatchesAnIndependentWriter) {
  const std::vector<std::vector<std::string>> commands = {
      {"fov", "30"}, {"jump", "0", "0", "30"}, {"exit"}};
  std::string cmdline = std::string("python3 ") + AMBREL_SOURCE_DIR +
                        "/tests/viewer_app/packet_peer.py 'fov 30' 'jump 0 0 30' 'exit'";
  FILE* p = popen(cmdline.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char hex[1024] = "";
  // Without any output the buffer is made empty, so the comparison at the end fails cleanly.
  if (fgets(hex, sizeof(hex), p) == nullptr) hex[0] = '\0';
  ASSERT_EQ(pclose(p), 0) << "needs python3";
  std::string packet;
  for (const auto& words : commands) {
    std::vector<char*> argv;
    // RkCmd takes writable char pointers, so argv points into this copy, which has to live until
    // the command is frozen.
    std::vector<std::string> copy = words;
    for (std::string& w : copy) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    // Each command is appended to the same string, giving one packet of three commands.
    RkCmd(CMD_CONTROL, (int)words.size(), argv.data()).freezeInto(packet);
  }
  std::string ours;
  // Reading as unsigned char keeps bytes from 0x80 up at two hex digits; a negative char would
  // print as eight.
  for (unsigned char c : packet) {
    char two[3];
    snprintf(two, sizeof(two), "%02x", c);
    ours += two;
  }
  // fgets() keeps the newline that ends the script's line, so one is added to this side.
  EXPECT_EQ(ours + "\n", hex);
}
