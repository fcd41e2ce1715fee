// The XML display description of a screen, turned into window configurations and graphics
// windows with their viewports, cameras and screens. Structural elements may name a global
// parameter ("usenamed") that holds an element of the same kind.
#ifndef AR_GUI_XML_PARSER_H
#define AR_GUI_XML_PARSER_H

#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

#include "arMath.h"

class arCamera;
class arGraphicsScreen;
class arGraphicsWindow;
class arGUIRenderCallback;
class arGUIWindowConfig;
class arKVHClient;

// One native window of a parsed description. Deletes its graphics window and configuration,
// never the draw callback; a window made from it takes over the graphics window and callback.
class arGUIXMLWindowConstruct {
 public:
  arGUIXMLWindowConstruct(arGUIWindowConfig* windowConfig = nullptr,
                          arGraphicsWindow* graphicsWindow = nullptr,
                          arGUIRenderCallback* guiDrawCallback = nullptr);
  ~arGUIXMLWindowConstruct();
  arGUIXMLWindowConstruct(const arGUIXMLWindowConstruct&) = delete;
  arGUIXMLWindowConstruct& operator=(const arGUIXMLWindowConstruct&) = delete;

  arGUIWindowConfig* getWindowConfig() const { return _windowConfig; }
  arGraphicsWindow* getGraphicsWindow() const { return _graphicsWindow; }
  arGUIRenderCallback* getGUIDrawCallback() const { return _guiDrawCallback; }
  void setWindowConfig(arGUIWindowConfig* c) { _windowConfig = c; }
  void setGraphicsWindow(arGraphicsWindow* w) { _graphicsWindow = w; }
  void setGUIDrawCallback(arGUIRenderCallback* c) { _guiDrawCallback = c; }

 private:
  arGUIWindowConfig* _windowConfig;
  arGraphicsWindow* _graphicsWindow;
  arGUIRenderCallback* _guiDrawCallback;
};

// The whole display: two display-wide settings (-1 when never given) and the window list.
class arGUIWindowingConstruct {
 public:
  arGUIWindowingConstruct(int threaded = -1, int useFramelock = -1,
                          std::vector<arGUIXMLWindowConstruct*>* windowConstructs = nullptr)
      : _threaded(threaded), _useFramelock(useFramelock), _windowConstructs(windowConstructs) {}

  int getThreaded() const { return _threaded; }
  int getUseFramelock() const { return _useFramelock; }
  std::vector<arGUIXMLWindowConstruct*>* getWindowConstructs() const { return _windowConstructs; }
  void setThreaded(int threaded) { _threaded = threaded; }
  void setUseFramelock(int useFramelock) { _useFramelock = useFramelock; }
  void setWindowConstructs(std::vector<arGUIXMLWindowConstruct*>* w) { _windowConstructs = w; }

 private:
  int _threaded;
  int _useFramelock;
  std::vector<arGUIXMLWindowConstruct*>* _windowConstructs;
};

class arGUIXMLParser {
 public:
  arGUIXMLParser(arKVHClient* client, const std::string& config = "");
  ~arGUIXMLParser();
  arGUIXMLParser(const arGUIXMLParser&) = delete;
  arGUIXMLParser& operator=(const arGUIXMLParser&) = delete;

  void setConfig(const std::string& config);
  bool parse();
  arGUIWindowingConstruct* getWindowingConstruct() { return _windowingConstruct; }
  // True when the stored description is not well-formed XML: parse() then reads only what was
  // built up to the error, so a caller replacing running windows can refuse it.
  bool hasSyntaxError() const { return _doc.Error(); }

  // The leading-number conversions of attribute texts: optional white space, sign and digits
  // (and for reals a fraction and exponent); 0 without a number; saturated at the type's range.
  static int _leadingInt(const char* text);
  static float _leadingFloat(const char* text);

 private:
  // A fetched "usenamed" record and the document that holds it; released when the referring
  // element has been read.
  struct Named {
    std::unique_ptr<TiXmlDocument> doc;
    TiXmlNode* node = nullptr;
  };

  TiXmlNode* _getNamedNode(const char* name, const std::string& tag, Named& holder);
  // The element's own node, or its fetched record (logging the named use with `kind`).
  TiXmlNode* _resolve(TiXmlNode* node, const std::string& tag, const char* kind, const char* ending,
                      Named& holder);
  bool _attributeBool(const TiXmlNode* node, const std::string& attribute);
  arVector3 _attributearVector3(const TiXmlNode* node, const std::string& description,
                                const std::string& x, const std::string& y, const std::string& z);
  arVector4 _attributearVector4(const TiXmlNode* node, const std::string& description,
                                const std::string& a, const std::string& b, const std::string& c,
                                const std::string& d);
  void _configureScreen(arGraphicsScreen& screen, TiXmlNode* node);
  arCamera* _configureCamera(arGraphicsScreen& screen, TiXmlNode* node);
  void _reportParseError(const TiXmlDocument& document, const std::string& text);
  void _releaseFailedConstructs();

  arKVHClient* _KVHClient;
  arGUIWindowingConstruct* _windowingConstruct;
  std::vector<arGUIXMLWindowConstruct*> _parsedWindowConstructs;
  // Set when the last parse failed: its constructs were handed to nobody and are deleted by the
  // next parse or by the destructor.
  bool _lastParseFailed = false;
  std::string _config;
  std::string _mininumConfig;
  TiXmlDocument _doc;
};

#endif
