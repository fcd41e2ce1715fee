/*
 * Turns an XML display description into window settings, viewports, cameras and screens.
 * setConfig(), which the constructor also calls, loads the text into a TinyXML document; parse()
 * then walks that document, builds a window construct for each usable window node and hands the
 * set to the windowing construct. Windows, viewport lists, viewports, cameras and screens may name
 * a record through 'usenamed', which is fetched from the client, parsed into a document of its own
 * and read in place of the node. Bad values are mostly replaced by defaults and reading goes on;
 * only a few structural errors make parse() return false, and the windows built until then stay
 * with the parser, which frees them later.
 */
#include "arGUIXMLParser.h"

#include <cctype>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cstring>

#include "arCamera.h"
#include "arGUIRenderCallback.h"
#include "arGUIWindowConfig.h"
#include "arGUIXMLValidator.h"
#include "arGraphicsScreen.h"
#include "arGraphicsWindow.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arTexture.h"
#include "arViewport.h"

namespace {

// One window without any settings, so the window, camera and screen keep the defaults of their own
// classes.
const char* const kDefaultConfig = "<kvh_display><kvh_window /></kvh_display>";

// The cast matters: std::isspace is undefined for a negative char, which a byte above 127 is where
// char is signed.
bool isBlank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

const TiXmlElement* asElement(const TiXmlNode* node) {
  return node ? node->ToElement() : nullptr;
}

// The first child node whose value is `tag` (an element's tag, a comment's or a text's text).
TiXmlNode* child(TiXmlNode* node, const char* tag) {
  return node ? node->FirstChild(tag) : nullptr;
}

// The first child only when it is an element.
TiXmlElement* childElement(TiXmlNode* node, const char* tag) {
  TiXmlNode* c = child(node, tag);
  return c ? c->ToElement() : nullptr;
}

// Null for a null node, for a comment or text node and for a missing attribute alike, so callers
// can pass the result of child() on unchecked.
const char* attribute(const TiXmlNode* node, const char* name) {
  const TiXmlElement* e = asElement(node);
  return e ? e->Attribute(name) : nullptr;
}

// One row of a table that maps a word of the XML to the number the setters take.
struct Word {
  const char* word;
  unsigned value;
};

// The numbers are the OpenGL enumerants in decimal, for instance GL_BACK is 0x0405, or 1029.
const Word kDrawBuffers[] = {
    {"GL_NONE", 0},           {"GL_FRONT_LEFT", 1024},
    {"GL_FRONT_RIGHT", 1025}, {"GL_BACK_LEFT", 1026},
    {"GL_BACK_RIGHT", 1027},  {"GL_FRONT", 1028},
    {"GL_BACK", 1029},        {"GL_LEFT", 1030},
    {"GL_RIGHT", 1031},       {"GL_FRONT_AND_BACK", 1032},
};
const Word kZOrders[] = {{"normal", 0}, {"top", 1}, {"topmost", 2}};
const Word kCursors[] = {{"none", 3}, {"help", 1}, {"wait", 2}, {"arrow", 0}};

// The comparison is exact and case-sensitive, so "Top" is not "top" and yields `otherwise`. The
// array reference lets N follow the table when a row is added.
template <size_t N>
unsigned lookup(const Word (&table)[N], const std::string& word, unsigned otherwise) {
  for (const Word& w : table)
    if (word == w.word) return w.value;
  return otherwise;
}

// TinyXML reads (and frees) elements recursively, so a text nested deep enough overflows the
// stack. Descriptions nest a few levels; anything past this is refused before TinyXML sees it.
const int kMaxNesting = 256;

// The deepest element nesting of `text`, counted from its tags (comments, declarations and
// quoted attribute values skipped); stops counting once past kMaxNesting.
int nestingDepth(const std::string& text) {
  // For <a><b/></a> the depth goes 1, 2, back to 1 at the "/>" and 0 at </a>, so the result is 2.
  // Text that passes the limit returns kMaxNesting + 1, because the loop stops there.
  int depth = 0, deepest = 0;
  const size_t n = text.size();
  for (size_t i = 0; i < n && deepest <= kMaxNesting; ++i) {
    if (text[i] != '<' || i + 1 >= n) continue;
    const char next = text[i + 1];
    // Comments are tested before other "<!" markup because they may contain '>' and tags, and end
    // only at "-->". An unclosed one ends the count.
    if (text.compare(i, 4, "<!--") == 0) {
      const size_t end = text.find("-->", i + 4);
      if (end == std::string::npos) break;
      i = end + 2;
      continue;
    }
    if (next == '!' || next == '?') {
      const size_t end = text.find('>', i);
      if (end == std::string::npos) break;
      i = end;
      continue;
    }
    if (next == '/') {
      // A stray closing tag must not push the depth below zero, or the opening tags after it would
      // be undercounted.
      if (depth > 0) --depth;
      continue;
    }
    ++depth;
    if (depth > deepest) deepest = depth;
    // Finds the end of the opening tag. A '>' or '<' inside a quoted attribute value does not
    // count, and a quote of the other kind inside the value does not close it.
    char quote = 0;
    size_t j = i + 1;
    for (; j < n; ++j) {
      const char c = text[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>' || c == '<') {
        break;
      }
    }
    // A self-closing tag nests nothing below it, but it has already counted toward `deepest`.
    if (j < n && text[j] == '>' && text[j - 1] == '/') --depth;
    // When a tag is cut off by another '<', step back by one so that the loop's ++i lands on that
    // '<' and the new tag is counted too.
    i = j < n && text[j] == '<' ? j - 1 : j;
  }
  return deepest;
}

// Parses `text` into `doc` unless it nests too deep; false when refused.
bool parseBounded(TiXmlDocument& doc, const std::string& text) {
  // A depth of exactly 256 is still read and 257 is refused. A refused document is left as it was,
  // and true does not mean that the syntax was right: callers look at doc.Error() themselves.
  if (nestingDepth(text) > kMaxNesting) {
    ar_log_error() << "arGUIXMLParser: XML nested deeper than " << kMaxNesting
                   << " elements, not read.\n";
    return false;
  }
  doc.Parse(text.c_str());
  return true;
}

}  // namespace

// Takes ownership of the window config and the graphics window, but not of the draw callback.
arGUIXMLWindowConstruct::arGUIXMLWindowConstruct(arGUIWindowConfig* windowConfig,
                                                 arGraphicsWindow* graphicsWindow,
                                                 arGUIRenderCallback* guiDrawCallback)
    : _windowConfig(windowConfig),
      _graphicsWindow(graphicsWindow),
      _guiDrawCallback(guiDrawCallback) {}

// The draw callback is not freed here, so whoever supplies one keeps it.
arGUIXMLWindowConstruct::~arGUIXMLWindowConstruct() {
  delete _graphicsWindow;
  delete _windowConfig;
}

// Reads an optional sign and digits after leading blanks and ignores the rest: "12px" gives 12,
// while "px" and null give 0. Results beyond the int range are clamped instead of overflowing.
int arGUIXMLParser::_leadingInt(const char* text) {
  if (!text) return 0;
  while (isBlank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long n = 0;
  // The negative limit is one larger, 2147483648, so that INT_MIN itself can be reached. The
  // negation is done in long long because INT_MIN has no positive int counterpart.
  const long long limit = negative ? -(long long)INT_MIN : INT_MAX;
  for (; isDigit(*text); ++text) {
    n = n * 10 + (*text - '0');
    // Clamping after each digit keeps n small enough that the next n * 10 cannot overflow, however
    // many digits follow. "-3000000000" stops at 2147483648 and returns INT_MIN.
    if (n > limit) n = limit;
  }
  return int(negative ? -n : n);
}

// Finds the longest decimal number at the front by hand and lets std::from_chars convert just that
// range, so the result does not depend on the locale. "1.5m" gives 1.5; null, "inf" and "nan" give
// 0, so callers never get a NaN.
float arGUIXMLParser::_leadingFloat(const char* text) {
  if (!text) return 0;
  while (isBlank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // The sign is left out of the range because std::from_chars does not accept a leading '+'.
  const char* start = text;
  const char* p = text;
  // Decimal exponent of the leading significant digit, for out-of-range results.
  long magnitude = 0;
  // Tells leading zeros from digits that count. "123" has magnitude 2 and "0.001" has -3, since
  // each fraction digit up to and including the first nonzero one lowers it.
  bool significant = false;
  int digits = 0;
  for (; isDigit(*p); ++p, ++digits) {
    if (significant)
      ++magnitude;
    else if (*p != '0')
      significant = true;
  }
  if (*p == '.') {
    ++p;
    for (; isDigit(*p); ++p, ++digits) {
      if (!significant) {
        --magnitude;
        if (*p != '0') significant = true;
      }
    }
  }
  if (digits == 0) return 0;
  if (*p == 'e' || *p == 'E') {
    // The exponent is taken only when a digit follows it, otherwise p stays before the 'e': "2em"
    // is read as 2.
    const char* q = p + 1;
    bool negativeExponent = false;
    if (*q == '+' || *q == '-') negativeExponent = *q++ == '-';
    if (isDigit(*q)) {
      long e = 0;
      for (; isDigit(*q); ++q)
        if (e < 100000) e = e * 10 + (*q - '0');
      magnitude += negativeExponent ? -e : e;
      p = q;
    }
  }
  double value = 0;
  const std::from_chars_result r = std::from_chars(start, p, value);
  // from_chars leaves the value unchanged here and does not say whether the number was too large
  // or too small; the magnitude decides. "1e400" has 400 and becomes DBL_MAX, "1e-400" has -400
  // and becomes 0.
  if (r.ec == std::errc::result_out_of_range)
    value = magnitude > 0 ? DBL_MAX : 0;
  else if (r.ec != std::errc())
    value = 0;
  // Converting a double beyond float's range is undefined, so the value is cut to FLT_MAX first.
  // The sign is applied afterwards and therefore clamps to -FLT_MAX in the same way.
  if (value > FLT_MAX) value = FLT_MAX;
  return float(negative ? -value : value);
}

arGUIXMLParser::arGUIXMLParser(arKVHClient* client, const std::string& config)
    : _KVHClient(client), _windowingConstruct(nullptr), _mininumConfig(kDefaultConfig) {
  // Uses the client and the default text, so both are set in the initializer list before this
  // call.
  setConfig(config);
  // -1 stands for a setting the display node did not give; parse() writes 0 or 1 only when the
  // attribute is present.
  _windowingConstruct = new arGUIWindowingConstruct(-1, -1, nullptr);
}

arGUIXMLParser::~arGUIXMLParser() {
  _releaseFailedConstructs();
  _doc.Clear();
  delete _windowingConstruct;
}

// Frees window constructs only when the last parse() did not finish. After a successful one they
// have been handed on, and deleting them here would leave their users with dangling pointers.
void arGUIXMLParser::_releaseFailedConstructs() {
  if (!_lastParseFailed) return;
  for (arGUIXMLWindowConstruct* w : _parsedWindowConstructs) delete w;
  _parsedWindowConstructs.clear();
  _lastParseFailed = false;
}

void arGUIXMLParser::setConfig(const std::string& config) {
  // Without a client the parameter counts as unset, which allows such textures.
  const std::string allow =
      _KVHClient ? _KVHClient->getAttribute("NULL", "KVH_RENDER", "allow_texture_not_pow2", "")
                 : std::string("NULL");
  // Done before the check for unchanged text, so a new parameter value takes effect even when the
  // same configuration is set again. Only the exact word "false" forbids such textures.
  ar_setTextureAllowNotPowOf2(allow != "false");

  std::string text = config;
  if (text.empty() || text == "NULL") {
    ar_log_remark() << "arGUIXML using default config.\n";
    text = _mininumConfig;
  }
  // Compared after the default has been filled in, so an empty config also counts as unchanged
  // when the default is already loaded. The parsed document is then kept.
  if (text == _config) return;
  _config = text;
  // The old content and error state go first. If parseBounded() refuses the new text, the document
  // stays empty and the next parse() reports a malformed display node instead of reading the
  // previous description.
  _doc.Clear();
  _doc.ClearError();
  if (parseBounded(_doc, _config) && _doc.Error()) _reportParseError(_doc, _config);
}

// Splits the text into lines to show the one TinyXML complains about. Rows count from 1, so row 2
// prints lines[1], and a row past the end prints no line. The whole text goes to the debug log
// only.
void arGUIXMLParser::_reportParseError(const TiXmlDocument& document, const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  ar_log_error() << "arGUIXMLParser: " << std::string(document.ErrorDesc()) << "\n";
  const int row = document.ErrorRow();  // 0 when TinyXML has no location
  if (row >= 1 && size_t(row) <= lines.size())
    ar_log_error() << "in line:  " << lines[size_t(row) - 1] << "\n";
  ar_log_error() << "(Use '-kvh log=DEBUG' to see the whole XML chunk).\n";
  ar_log_debug() << "Somewhere in the following XML:\n\t" << text << "\n";
}

// Returns the first node of the named record, or null when there is no name, client, record or
// matching tag. The node belongs to the document moved into `holder`, so it is valid only as long
// as the caller keeps that holder. On failure the holder is left untouched.
TiXmlNode* arGUIXMLParser::_getNamedNode(const char* name, const std::string& tag, Named& holder) {
  if (!name || !_KVHClient) return nullptr;
  const std::string record = _KVHClient->getGlobalAttribute(name);
  if (record.empty() || record == "NULL") {
    ar_log_error() << "arGUIXMLParser: no 'usenamed' node: " << std::string(name) << "\n";
    return nullptr;
  }
  auto doc = std::make_unique<TiXmlDocument>();
  if (!parseBounded(*doc, record)) return nullptr;
  // A syntax error is reported but is not fatal: whatever first node TinyXML managed to build is
  // still used if its tag fits.
  if (doc->Error()) _reportParseError(*doc, record);
  TiXmlNode* first = doc->FirstChild();
  if (!first) {
    ar_log_error() << "arGUIXMLParser: invalid node pointer: " << std::string(name) << "\n";
    return nullptr;
  }
  const std::string firstTag = first->Value();
  if (firstTag != tag) {
    ar_log_error() << "arGUIXMLParser: " << tag << " 'usenamed=" << std::string(name) << "' "
                   << "\n\trefers to a record of type " << firstTag << ", not " << tag << ".\n";
    return nullptr;
  }
  holder.doc = std::move(doc);
  holder.node = first;
  return first;
}

// Falls back to the node itself when 'usenamed' is absent or cannot be followed, so a bad
// reference costs an error message and the node's own content is read. The named record replaces
// the node entirely; the two are not merged.
TiXmlNode* arGUIXMLParser::_resolve(TiXmlNode* node, const std::string& tag, const char* kind,
                                    const char* ending, Named& holder) {
  const char* name = attribute(node, "usenamed");
  TiXmlNode* named = _getNamedNode(name, tag, holder);
  if (!named) return node;
  ar_log_debug() << "arGUIXML using named " << kind << " " << std::string(name) << ending;
  return named;
}

// A missing attribute, or a node that is no element, is false without a message. Words other than
// the four accepted ones, "Yes" included, are false with an error.
bool arGUIXMLParser::_attributeBool(const TiXmlNode* node, const std::string& name) {
  const char* value = attribute(node, name.c_str());
  if (!value) return false;
  const std::string text = value;
  if (text == "yes" || text == "true") return true;
  if (text == "no" || text == "false") return false;
  ar_log_error() << "arGUIXML expected attribute '" << name
                 << "' to be one of yes/no/true/false, not '" << text
                 << "'.  Defaulting to 'no'.\n";
  return false;
}

// The validator's result is not used, so reading goes on regardless, and a missing or unreadable
// component becomes 0.
arVector3 arGUIXMLParser::_attributearVector3(const TiXmlNode* node, const std::string& description,
                                              const std::string& x, const std::string& y,
                                              const std::string& z) {
  if (!asElement(node)) return arVector3();
  arGUIXMLVector3Validator(description, x, y, z)(node);
  return arVector3(_leadingFloat(attribute(node, x.c_str())),
                   _leadingFloat(attribute(node, y.c_str())),
                   _leadingFloat(attribute(node, z.c_str())));
}

arVector4 arGUIXMLParser::_attributearVector4(const TiXmlNode* node, const std::string& description,
                                              const std::string& a, const std::string& b,
                                              const std::string& c, const std::string& d) {
  if (!asElement(node)) return arVector4();
  arGUIXMLVector4Validator(description, a, b, c, d)(node);
  return arVector4(
      _leadingFloat(attribute(node, a.c_str())), _leadingFloat(attribute(node, b.c_str())),
      _leadingFloat(attribute(node, c.c_str())), _leadingFloat(attribute(node, d.c_str())));
}

namespace {

// A float truncated toward zero into the int range.
int truncated(float f) {
  // As a float, 2147483647 rounds up to 2147483648, the first value that no longer fits an int.
  // Casting such a value would be undefined, so the test must come before the cast.
  if (f >= 2147483647.0f) return INT_MAX;
  if (f <= -2147483648.0f) return INT_MIN;
  return int(f);
}

// A value element (`value` attribute only), validated under `description`; null when absent or
// not an element.
TiXmlElement* valueElement(TiXmlNode* parent, const char* tag, const std::string& description) {
  TiXmlElement* e = childElement(parent, tag);
  if (e) arGUIXMLValueValidator{description}(e);
  return e;
}

}  // namespace

// Calls a setter only for a child that is present, so whatever the description leaves out keeps
// the value the screen came with. A missing node changes nothing.
void arGUIXMLParser::_configureScreen(arGraphicsScreen& screen, TiXmlNode* node) {
  if (!asElement(node)) {
    ar_log_remark() << "arGUIXML ignoring missing screen description.\n";
    return;
  }
  // Owns the named record's document and must live until the last use of `node`, which may point
  // into it from the next line on.
  Named named;
  node = _resolve(node, "kvh_screen", "screen", "\n", named);

  if (TiXmlNode* n = child(node, "center"))
    screen.setCenter(_attributearVector3(n, "screen 'center'", "x", "y", "z"));
  if (TiXmlNode* n = child(node, "normal"))
    screen.setNormal(_attributearVector3(n, "screen 'normal'", "x", "y", "z"));
  if (TiXmlNode* n = child(node, "up"))
    screen.setUp(_attributearVector3(n, "screen 'up'", "x", "y", "z"));
  if (TiXmlElement* e = childElement(node, "dim")) {
    arGUIXMLVector2Validator("screen 'dim'", "width", "height")(e);
    screen.setDimensions(_leadingFloat(e->Attribute("width")),
                         _leadingFloat(e->Attribute("height")));
  }
  if (TiXmlNode* n = child(node, "headmounted")) {
    if (asElement(n)) arGUIXMLValueValidator("screen 'headmounted'")(n);
    screen._headMounted = _attributeBool(n, "value");
  }
  if (TiXmlNode* n = child(node, "tile")) {
    const arVector4 t =
        _attributearVector4(n, "screen 'tile'", "tilex", "numtilesx", "tiley", "numtilesy");
    // The tile numbers are read as floats and cut toward zero, so "2.9" becomes 2. The order is
    // index and count for x, then index and count for y.
    screen.setTile(truncated(t.v[0]), truncated(t.v[1]), truncated(t.v[2]), truncated(t.v[3]));
  }
  if (TiXmlElement* e = valueElement(node, "usefixedhead", "screen 'usefixedhead'")) {
    if (const char* v = e->Attribute("value")) {
      arGUIXMLAttributeValueValidator("screen 'usefixedhead'", "allow/ignore/always")(v);
      screen.setUseFixedHeadMode(v);
    }
  }
  if (TiXmlNode* n = child(node, "fixedheadpos"))
    screen._fixedHeadPosition = _attributearVector3(n, "screen 'fixedheadpos'", "x", "y", "z");
  if (TiXmlElement* e = valueElement(node, "fixedheadupangle", "screen 'fixedheadupangle'"))
    screen._fixedHeadUpAngle = _leadingFloat(e->Attribute("value"));

  if (!arGUIXMLScreenValidator()(node))
    ar_log_error() << "arGUIXMLParser: invalid attribute or field in screen node.\n";
}

// Returns a new camera that the caller must delete, and fills `screen` on the way. When the camera
// node is missing, the screen is left alone too, since its description is a child of that node.
arCamera* arGUIXMLParser::_configureCamera(arGraphicsScreen& screen, TiXmlNode* node) {
  if (!asElement(node)) {
    ar_log_remark() << "arGUIXML defaulting to arVRCamera for missing cameraNode.\n";
    return new arVRCamera();
  }
  Named named;
  node = _resolve(node, "kvh_camera", "camera", ".\n", named);

  const char* typeText = attribute(node, "type");
  const std::string type = typeText ? typeText : "vr";
  arGUIXMLAttributeValueValidator("camera 'type'", "vr/ortho/perspective")(type);

  _configureScreen(screen, child(node, "kvh_screen"));

  arGUIXMLCameraValidator cameraValidator;
  bool fieldsValid = true;
  arCamera* camera = nullptr;
  if (type == "ortho" || type == "perspective") {
    arFrustumCamera* frustumCamera = nullptr;
    if (type == "ortho")
      frustumCamera = new arOrthoCamera();
    else
      frustumCamera = new arPerspectiveCamera();
    camera = frustumCamera;
    // These children are read only for the two frustum cameras, so a vr camera does not get them
    // added to its validator.
    cameraValidator.addChildren("frustum/lookat/sides/clipping/position/target/up");
    float frustum[6];
    float lookat[9];
    // Start from the camera's own defaults, so that 'sides' or 'clipping' alone changes just its
    // part of the frustum.
    std::memcpy(frustum, frustumCamera->getFrustum(), sizeof frustum);
    std::memcpy(lookat, frustumCamera->getLookat(), sizeof lookat);

    if (TiXmlElement* e = childElement(node, "frustum")) {
      fieldsValid = arGUIXMLFrustumCameraValidator()(e);
      if (!fieldsValid)
        ar_log_error() << "arGUIXMLParser: invalid attribute or field in frustum node.\n";
      const char* names[6] = {"left", "right", "bottom", "top", "near", "far"};
      // A frustum element replaces all six values, and an attribute it lacks becomes 0 rather than
      // keeping the default. The same holds for the nine values of lookat.
      for (int i = 0; i < 6; ++i) frustum[i] = _leadingFloat(e->Attribute(names[i]));
    }
    if (TiXmlElement* e = childElement(node, "lookat")) {
      fieldsValid = arGUIXMLLookatCameraValidator()(e);
      if (!fieldsValid)
        ar_log_error() << "arGUIXMLParser: invalid attribute or field in lookat node.\n";
      const char* names[9] = {"viewx",   "viewy", "viewz", "lookatx", "lookaty",
                              "lookatz", "upx",   "upy",   "upz"};
      for (int i = 0; i < 9; ++i) lookat[i] = _leadingFloat(e->Attribute(names[i]));
    }
    // The narrower elements come after frustum and lookat and so win over them: sides overwrites
    // entries 0 to 3, clipping 4 and 5.
    if (TiXmlNode* n = child(node, "sides")) {
      const arVector4 s = _attributearVector4(n, "sides", "left", "right", "bottom", "top");
      for (int i = 0; i < 4; ++i) frustum[i] = s.v[i];
    }
    if (TiXmlElement* e = childElement(node, "clipping")) {
      arGUIXMLVector2Validator("camera 'clipping'", "near", "far")(e);
      frustum[4] = _leadingFloat(e->Attribute("near"));
      frustum[5] = _leadingFloat(e->Attribute("far"));
    }
    const char* parts[3] = {"position", "target", "up"};
    for (int k = 0; k < 3; ++k) {
      if (TiXmlNode* n = child(node, parts[k])) {
        const arVector3 v =
            _attributearVector3(n, std::string("camera '") + parts[k] + "'", "x", "y", "z");
        // lookat holds position, target and up in threes, so for 'target' k is 1 and entries 3 to
        // 5 are set.
        for (int i = 0; i < 3; ++i) lookat[3 * k + i] = v.v[i];
      }
    }
    frustumCamera->setFrustum(frustum);
    frustumCamera->setLookat(lookat);
  } else {
    if (type != "vr")
      ar_log_error() << "arGUIXMLParser defaulting to arVRCamera for unknown camera type \"" << type
                     << "\"\n";
    camera = new arVRCamera();
  }

  if (!cameraValidator(node) || !fieldsValid)
    ar_log_error() << "arGUIXMLParser: invalid attribute or field in camera node.\n";
  // The camera points at the caller's screen, so it must not be used after that screen goes out of
  // scope.
  camera->_screen = &screen;
  return camera;
}

// Builds the windows from the document loaded by setConfig(). Single bad windows or viewports are
// skipped, but a bad root, a viewport list that is no element, or custom mode without viewports
// ends the whole parse with false.
bool arGUIXMLParser::parse() {
  _releaseFailedConstructs();
  // After a successful parse the constructs were handed on, so their pointers are only dropped
  // here, not deleted.
  _parsedWindowConstructs.clear();
  // Set up front and cleared only at the very end, so every early return leaves the partial set
  // marked for _releaseFailedConstructs().
  _lastParseFailed = true;

  TiXmlNode* root = _doc.FirstChild();
  if (!asElement(root)) {
    ar_log_error() << "arGUIXMLParser: malformed <kvh_display> node.\n";
    return false;
  }
  arGUIXMLDisplayValidator()(root);

  if (attribute(root, "threaded"))
    _windowingConstruct->setThreaded(_attributeBool(root, "threaded") ? 1 : 0);
  if (const char* framelock = attribute(root, "framelock")) {
    arGUIXMLAttributeValueValidator("display 'framelock'", "wildcat/none")(framelock);
    _windowingConstruct->setUseFramelock(std::string(framelock) == "wildcat" ? 1 : 0);
  }

  for (TiXmlNode* w = root->FirstChild("kvh_window"); w; w = w->NextSibling()) {
    Named namedWindow;
    // `window` may lie in a named record, while the loop steps on from `w`, which stays in the
    // display description.
    TiXmlNode* window = _resolve(w, "kvh_window", "window", ".\n", namedWindow);
    if (!asElement(window)) {
      ar_log_error() << "arGUIXMLParser: skipping invalid window element.\n";
      continue;
    }

    auto* config = new arGUIWindowConfig();
    if (TiXmlElement* e = childElement(window, "size")) {
      arGUIXMLVector2Validator("window 'size'", "width", "height")(e);
      config->setSize(_leadingInt(e->Attribute("width")), _leadingInt(e->Attribute("height")));
    }
    if (TiXmlElement* e = childElement(window, "position")) {
      arGUIXMLVector2Validator("window 'position'", "x", "y")(e);
      config->setPos(_leadingInt(e->Attribute("x")), _leadingInt(e->Attribute("y")));
    }
    if (TiXmlNode* n = child(window, "fullscreen"))
      config->setFullscreen(_attributeBool(n, "value"));
    if (TiXmlNode* n = child(window, "decorate")) {
      const bool decorate = _attributeBool(n, "value");
      ar_log_debug() << "windowConfig->setDecorate( " << (decorate ? 1 : 0) << " ).\n";
      config->setDecorate(decorate);
    }
    if (TiXmlNode* n = child(window, "stereo")) config->setStereo(_attributeBool(n, "value"));
    if (TiXmlElement* e = valueElement(window, "zorder", "zorder")) {
      if (const char* v = e->Attribute("value")) {
        arGUIXMLAttributeValueValidator("zorder", "normal/top/topmost")(v);
        // A word outside the table gets 1, the same as "top". Without a value attribute the
        // config's own setting stays.
        config->setZOrder(lookup(kZOrders, v, 1));
      }
    }
    if (TiXmlElement* e = valueElement(window, "bpp", "bpp"))
      config->setBpp(_leadingInt(e->Attribute("value")));
    if (TiXmlElement* e = valueElement(window, "title", "title")) {
      if (const char* v = e->Attribute("value")) config->setTitle(v);
    }
    if (TiXmlElement* e = valueElement(window, "xdisplay", "xdisplay")) {
      if (const char* v = e->Attribute("value")) config->setXDisplay(v);
    }
    if (TiXmlElement* e = valueElement(window, "cursor", "cursor")) {
      const char* v = e->Attribute("value");
      const std::string cursor = v ? v : "arrow";
      arGUIXMLAttributeValueValidator("cursor", "none/help/wait/arrow")(cursor);
      config->setCursor(lookup(kCursors, cursor, 0));
    }

    auto* graphicsWindow = new arGraphicsWindow();
    // Stored before the viewport list is read: the construct now owns both objects, so the early
    // returns below do not leak them.
    _parsedWindowConstructs.push_back(new arGUIXMLWindowConstruct(config, graphicsWindow, nullptr));
    graphicsWindow->setStereo(config->getStereo());

    // Stays "normal" when the window has no viewport list. The child lookups then get a null list
    // and the window ends up with a default camera and screen.
    std::string mode = "normal";
    Named namedList;
    TiXmlNode* list = child(window, "kvh_viewport_list");
    if (list) {
      list = _resolve(list, "kvh_viewport_list", "viewportList", ".\n", namedList);
      if (!asElement(list)) {
        ar_log_error() << "arGUIXMLParser: invalid viewportlist element.\n";
        return false;
      }
      if (const char* v = attribute(list, "viewmode")) {
        arGUIXMLAttributeValueValidator("viewmode",
                                        "normal/walleyed/crosseyed/anaglyph/overunder/custom")(v);
        mode = v;
      }
    }

    arGUIXMLViewportListValidator listValidator;
    if (mode != "custom") {
      listValidator.addChildren("kvh_camera");
      arGraphicsScreen screen;
      arCamera* camera = _configureCamera(screen, child(list, "kvh_camera"));
      graphicsWindow->setCamera(camera);
      graphicsWindow->setScreen(screen);
      if (!graphicsWindow->setViewMode(mode)) ar_log_error() << "arGUIXML setViewMode failed.\n";
      delete camera;
    } else {
      listValidator.addChildren("kvh_viewport");
      // `list` cannot be null here, because the mode can only have become "custom" through an
      // attribute of the list.
      if (!child(list, "kvh_viewport")) {
        ar_log_error() << "arGUIXMLParser: viewmode is custom, but no <kvh_viewport> tags.\n";
        return false;
      }
      // Custom mode starts from an empty list, so the window holds only the viewports described
      // here.
      graphicsWindow->clearViewportList();
      for (TiXmlNode* v = list->IterateChildren("kvh_viewport", nullptr); v;
           v = list->IterateChildren("kvh_viewport", v)) {
        // Declared inside the loop so that each viewport's named document is released after its
        // turn. Iteration uses `v`, which belongs to the list, and is unaffected.
        Named namedViewport;
        TiXmlNode* vp = _resolve(v, "kvh_viewport", "viewport", ".\n", namedViewport);
        if (!asElement(vp)) {
          ar_log_error() << "arGUIXML skipping invalid viewport element.\n";
          continue;
        }
        arGraphicsScreen screen;
        arCamera* camera = _configureCamera(screen, child(vp, "kvh_camera"));
        arViewport viewport;
        viewport.setCamera(camera);
        viewport.setScreen(screen);
        if (TiXmlNode* n = child(vp, "coords")) {
          const arVector4 c =
              _attributearVector4(n, "viewport 'coords'", "left", "bottom", "width", "height");
          viewport.setViewport(c.v[0], c.v[1], c.v[2], c.v[3]);
        }
        if (TiXmlNode* n = child(vp, "depthclear"))
          viewport.clearDepthBuffer(_attributeBool(n, "value"));
        if (TiXmlNode* n = child(vp, "colormask")) {
          if (asElement(n)) arGUIXMLVector4Validator("viewport 'colormask'", "R", "G", "B", "A")(n);
          // Each missing channel counts as false, so R="yes" alone turns off green, blue and
          // alpha. All four must be given to keep all of them on.
          viewport.setColorMask(_attributeBool(n, "R"), _attributeBool(n, "G"),
                                _attributeBool(n, "B"), _attributeBool(n, "A"));
        }
        if (TiXmlElement* e = valueElement(vp, "eyesign", "viewport 'eyesign'"))
          viewport.setEyeSign(_leadingFloat(e->Attribute("value")));
        if (TiXmlElement* e = valueElement(vp, "ogldrawbuf", "viewport 'ogldrawbuf'")) {
          if (const char* b = e->Attribute("value")) {
            arGUIXMLAttributeValueValidator(
                "viewport 'ogldrawbuf'",
                "GL_NONE/GL_FRONT_LEFT/GL_FRONT_RIGHT/GL_BACK_LEFT/GL_BACK_RIGHT/GL_FRONT/"
                "GL_BACK/GL_LEFT/GL_RIGHT/GL_FRONT_AND_BACK")(b);
            // An unknown buffer name gets 0, which is GL_NONE.
            viewport.setDrawBuffer(lookup(kDrawBuffers, b, 0));
          }
        }
        arGUIXMLViewportValidator()(vp);
        graphicsWindow->addViewport(viewport);
        // _configureCamera() handed over ownership, so the camera is deleted here, once the
        // viewport has been added.
        delete camera;
      }
    }

    listValidator(list);
    arGUIXMLWindowValidator()(window);
  }

  // From here on the parser no longer frees the constructs, neither in the next parse() nor in its
  // destructor.
  _lastParseFailed = false;
  _windowingConstruct->setWindowConstructs(&_parsedWindowConstructs);
  return true;
}
