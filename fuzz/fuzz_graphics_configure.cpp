// Fuzz target: arbitrary text as the values of the display parameters (one value per line, in
// the order of the table below) in a standalone client's store, read by a head, a screen and a
// graphics window with custom viewports.
#include <cstdint>
#include <string>

#include "arGraphicsScreen.h"
#include "arGraphicsWindow.h"
#include "arHead.h"
#include "arKVHClient.h"
#include "arLogStream.h"

namespace {
const char* const kKeys[][2] = {
    {"KVH_DISPLAY0", "viewmode"},
    {"KVH_DISPLAY0", "stereo"},
    {"KVH_DISPLAY0", "viewport_list"},
    {"KVH_DISPLAY0", "color_filter"},
    {"KVH_DISPLAY0", "color_mask"},
    {"KVH_DISPLAY0", "tile"},
    {"KVH_DISPLAY0", "screen_dim"},
    {"KVH_DISPLAY0", "screen_normal"},
    {"KVH_DISPLAY0", "screen_up"},
    {"KVH_DISPLAY0", "fixed_head_up_angle"},
    {"A", "viewport_dim"},
    {"A", "eye_sign"},
    {"A", "color_mask"},
    {"A", "draw_buffer_mode"},
    {"A", "tile"},
    {"KVH_HEAD", "eye_direction"},
    {"KVH_HEAD", "eye_spacing"},
    {"KVH_HEAD", "mid_eye_offset"},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  ar_log().setLogLevel(AR_LOG_SILENT);
  const std::string text(reinterpret_cast<const char*>(data), size);
  arKVHClient client;
  size_t start = 0;
  for (const auto& key : kKeys) {
    if (start > text.size()) break;
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    client.setAttribute("NULL", key[0], key[1], text.substr(start, end - start));
    start = end + 1;
  }
  arHead head;
  head.configure(client);
  arGraphicsScreen screen;
  screen.configure(client);
  arGraphicsWindow window;
  window.configure(client);
  return 0;
}
