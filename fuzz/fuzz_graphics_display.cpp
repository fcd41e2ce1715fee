// Arbitrary bytes as a display description with its named records: the text up to the first
// byte 0x01 is the description, each later 0x01-separated piece is stored as the global
// parameter "n0", "n1", ... that "usenamed" attributes may name. Every parse must leave window
// constructs whose graphics windows hold viewports that each have a camera.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "arCamera.h"
#include "arGUIWindowConfig.h"
#include "arGUIXMLParser.h"
#include "arGraphicsWindow.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arViewport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    ar_log().setLogLevel(AR_LOG_SILENT);
    return true;
  }();
  (void)quiet;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t cut = input.find('\x01', start);
    pieces.push_back(input.substr(start, cut == std::string::npos ? cut : cut - start));
    if (cut == std::string::npos || pieces.size() == 8) break;
    start = cut + 1;
  }

  arKVHClient client;
  for (size_t i = 1; i < pieces.size(); ++i)
    client.setGlobalAttribute("n" + std::to_string(i - 1), pieces[i]);
  arGUIXMLParser parser(&client, "");
  // Twice: the second parse must not depend on what the first one left behind.
  for (int round = 0; round < 2; ++round) {
    parser.setConfig(pieces[0]);
    if (!parser.parse()) continue;
    std::vector<arGUIXMLWindowConstruct*>* windows =
        parser.getWindowingConstruct()->getWindowConstructs();
    if (!windows) std::abort();
    for (arGUIXMLWindowConstruct* w : *windows) {
      if (!w->getWindowConfig() || !w->getGraphicsWindow()) std::abort();
      arGraphicsWindow* g = w->getGraphicsWindow();
      for (arViewport& v : *g->getViewports())
        if (!v.getCamera()) std::abort();
      delete w;
    }
    windows->clear();
  }
  return 0;
}
