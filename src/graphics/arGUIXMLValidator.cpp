/*
 * Checks parsed XML nodes against lists of legal names. A validator is filled by its constructor,
 * mostly from slash-separated lists, and then applied to a node like a function; attributes are
 * compared first and children after them. The derived types differ only in the lists and the node
 * name they set up. Checking reads the node and changes neither it nor the lists, so one validator
 * can serve many nodes.
 */
#include "arGUIXMLValidator.h"

#include <tinyxml.h>

#include <algorithm>

#include "arLogStream.h"

namespace {

// Appends without removing duplicates or earlier entries, so several lists can be added up.
// "usenamed/type" adds two names.
void appendItems(std::vector<std::string>& to, const arSlashString& list) {
  for (int i = 0; i < list.size(); ++i) to.push_back(list[i]);
}

// Matches whole strings with case, so "Type" is not found where "type" is legal.
bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// "\t<heading>" then " <item>" for every legal name, as one line.
void logLegal(const char* heading, const std::vector<std::string>& legal) {
  // The line is put together before it is logged, so the heading and its names go out in one
  // write.
  std::string line = "\t";
  line += heading;
  for (const std::string& item : legal) line += " " + item;
  ar_log_error() << line << "\n";
}

}  // namespace

arGUIXMLValidator::arGUIXMLValidator(const std::string& name) : _name(name) {}

arGUIXMLValidator::~arGUIXMLValidator() {
  _attributes.clear();
  _children.clear();
}

// Adds to the names already present; a derived constructor or a later caller can extend the set.
void arGUIXMLValidator::addAttributes(const arSlashString& list) {
  appendItems(_attributes, list);
}

void arGUIXMLValidator::addChildren(const arSlashString& list) {
  appendItems(_children, list);
}

// A null node counts as failed but is logged only at debug level, unlike an illegal name. Because
// of the short circuit, a node with a bad attribute gets no report about its children.
bool arGUIXMLValidator::operator()(const TiXmlNode* node) {
  if (!node) {
    ar_log_debug() << "arGUIXML skipping NULL " << _name << " node.\n";
    return false;
  }
  return _validateNodeAttributes(node) && _validateNodeChildren(node);
}

bool arGUIXMLValidator::_validateNodeAttributes(const TiXmlNode* node) {
  const TiXmlElement* element = node ? node->ToElement() : nullptr;
  if (!element) return true;  // only elements carry attributes
  bool ok = true;
  // The loop goes on after a bad name, so one pass reports each unknown attribute.
  for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
    const std::string name = a->Name();
    if (contains(_attributes, name)) continue;
    ar_log_error() << "arGUIXMLParser: unknown attribute '" << name << "' in " << _name
                   << " node.\n";
    logLegal("Legal attributes are:", _attributes);
    ok = false;
  }
  return ok;
}

// Looks at direct children only; what is nested deeper needs a validator of its own. For an
// element child, Value() is its tag name.
bool arGUIXMLValidator::_validateNodeChildren(const TiXmlNode* node) {
  if (!node) return true;
  bool ok = true;
  for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
    const std::string value = child->Value();
    if (contains(_children, value)) continue;
    ar_log_error() << "arGUIXMLParser: unknown sub-node '" << value << "' in " << _name
                   << " node.\n";
    logLegal("Legal sub-nodes are:", _children);
    ok = false;
  }
  return ok;
}

arGUIXMLDisplayValidator::arGUIXMLDisplayValidator() : arGUIXMLValidator("display") {
  addAttributes("threaded/framelock");
  addChildren("kvh_window");
}

arGUIXMLWindowValidator::arGUIXMLWindowValidator() : arGUIXMLValidator("window") {
  addAttributes("usenamed");
  // The two literals join into one string, so the slash that ends the first one is what separates
  // "cursor" from "kvh_viewport_list".
  addChildren(
      "size/position/fullscreen/decorate/stereo/zorder/bpp/title/xdisplay/cursor/"
      "kvh_viewport_list");
}

arGUIXMLViewportListValidator::arGUIXMLViewportListValidator() : arGUIXMLValidator("viewportlist") {
  addAttributes("usenamed/viewmode");
}

arGUIXMLViewportValidator::arGUIXMLViewportValidator() : arGUIXMLValidator("viewport") {
  addAttributes("usenamed");
  addChildren("kvh_camera/coords/depthclear/colormask/eyesign/ogldrawbuf");
}

arGUIXMLCameraValidator::arGUIXMLCameraValidator() : arGUIXMLValidator("camera") {
  addAttributes("usenamed/type");
  addChildren("kvh_screen");
}

arGUIXMLScreenValidator::arGUIXMLScreenValidator() : arGUIXMLValidator("screen") {
  addAttributes("usenamed");
  addChildren("center/normal/up/dim/headmounted/tile/usefixedhead/fixedheadpos/fixedheadupangle");
}

arGUIXMLLookatCameraValidator::arGUIXMLLookatCameraValidator() : arGUIXMLValidator("lookat") {
  addAttributes("viewx/viewy/viewz/lookatx/lookaty/lookatz/upx/upy/upz");
}

arGUIXMLFrustumCameraValidator::arGUIXMLFrustumCameraValidator() : arGUIXMLValidator("frustum") {
  addAttributes("left/right/bottom/top/near/far");
}

// No child names are added, so the full check reports a child found inside such a node.
arGUIXMLValueValidator::arGUIXMLValueValidator(const std::string& name) : arGUIXMLValidator(name) {
  addAttributes("value");
}

arGUIXMLVector2Validator::arGUIXMLVector2Validator(const std::string& name, const std::string& a,
                                                   const std::string& b)
    : arGUIXMLValidator(name) {
  // Assigns the list instead of appending, and takes each name as it stands without splitting it
  // at slashes.
  _attributes = {a, b};
}

arGUIXMLVector3Validator::arGUIXMLVector3Validator(const std::string& name, const std::string& a,
                                                   const std::string& b, const std::string& c)
    : arGUIXMLValidator(name) {
  _attributes = {a, b, c};
}

arGUIXMLVector4Validator::arGUIXMLVector4Validator(const std::string& name, const std::string& a,
                                                   const std::string& b, const std::string& c,
                                                   const std::string& d)
    : arGUIXMLValidator(name) {
  _attributes = {a, b, c, d};
}

arGUIXMLAttributeValueValidator::arGUIXMLAttributeValueValidator(const std::string& name,
                                                                 const arSlashString& values)
    : _name(name) {
  addValues(values);
}

void arGUIXMLAttributeValueValidator::addValues(const arSlashString& values) {
  appendItems(_values, values);
}

// Compares the text exactly as given, without trimming or changing case.
bool arGUIXMLAttributeValueValidator::operator()(const std::string& value) {
  if (contains(_values, value)) return true;
  ar_log_error() << "arGUIXMLParser: invalid value '" << value << "' in " << _name
                 << " attribute.\n";
  logLegal("Legal values are:", _values);
  return false;
}
