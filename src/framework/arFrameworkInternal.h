// Helpers shared by the framework's own files: how it ends its process, and the release of the
// window descriptions its display parser hands out.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "arGUIXMLParser.h"

// Standard output, standard error and the log are flushed, then the process ends without
// running static destructors, which would destroy the global application object while the
// input, sound or connection threads still use it.
[[noreturn]] inline void ar_frameworkExit(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

// The window descriptions of the parser's last parse.
inline std::vector<arGUIXMLWindowConstruct*>* ar_windowConstructs(arGUIXMLParser* parser) {
  arGUIWindowingConstruct* construct = parser ? parser->getWindowingConstruct() : nullptr;
  return construct ? construct->getWindowConstructs() : nullptr;
}

// The parser hands the descriptions of a successful parse to its caller. Once windows are made
// from them, each window owns its graphics window; the description must then no longer delete it.
inline void ar_windowConstructsHandedOver(arGUIXMLParser* parser) {
  if (std::vector<arGUIXMLWindowConstruct*>* windows = ar_windowConstructs(parser))
    for (arGUIXMLWindowConstruct* w : *windows)
      if (w) w->setGraphicsWindow(nullptr);
}

// Deletes the descriptions (and the graphics windows no window took) before the next parse and
// at the end; the parser's list is emptied so that it deletes none of them again.
inline void ar_releaseWindowConstructs(arGUIXMLParser* parser) {
  if (std::vector<arGUIXMLWindowConstruct*>* windows = ar_windowConstructs(parser)) {
    for (arGUIXMLWindowConstruct* w : *windows) delete w;
    windows->clear();
  }
}
