// Paths into the XML documents that global parameters hold: element names, name[n] for the n-th
// element of a name, an attribute as the last step, and "usenamed" references between documents.
#include <tinyxml.h>

#include "arKVHClient.h"
#include "arLogStream.h"

namespace {

// Follows a path through the XML held in a global parameter, then reads or changes what it ends
// at. The first step names the parameter, and each later step goes down one element, moving into
// another parameter's document where an element refers to one. A changed attribute causes the
// whole current document to be printed and stored again.
std::string printed(const TiXmlNode& node) {
  std::string text;
  text << node;
  return text;
}

}  // namespace

// The value "NULL" asks for a read, so that text can't itself be written. "NULL" is also the
// result on failure, while a write returns KVH_SUCCESS.
std::string arKVHClient::getSetGlobalXML(const std::string& user, const arSlashString& path,
                                         const std::string& value) {
  std::string currentName = path[0];
  TiXmlDocument doc;
  doc.Parse(getGlobalAttribute(user, currentName).c_str());
  if (doc.Error()) {
    ar_log_error() << "syntax error in gui config xml, line " << doc.ErrorRow() << ".\n";
    return "NULL";
  }
  TiXmlNode* first = doc.FirstChild();
  if (!first || !first->ToElement()) {
    ar_log_error() << "malformed XML (global parameter).\n";
    return "NULL";
  }
  TiXmlElement* current = first->ToElement();
  const int steps = path.size();
  for (int k = 1; k < steps; ++k) {
    const std::string component = path[k];
    std::string name = component;
    int index = 0;
    // A step "item[2]" splits into the name "item" and index 2; a plain "item" means index 0.
    const size_t open = component.find('[');
    if (open != std::string::npos) {
      const size_t close = component.rfind(']');
      if (close == std::string::npos || close < open) {
        ar_log_error() << "invalid array index in " << component << ".\n";
        return "NULL";
      }
      const std::string indexText = component.substr(open + 1, close - open - 1);
      if (!ar_stringToIntValid(indexText, index)) {
        ar_log_error() << "invalid array index " << indexText << ".\n";
        return "NULL";
      }
      if (index < 0) {
        ar_log_error() << "negative array index " << index << ".\n";
        return "NULL";
      }
      name = component.substr(0, open);
    }
    TiXmlNode* child = current->FirstChild(name.c_str());
    // Counts only siblings of the same name, so index 2 moves on twice from the first match.
    for (int n = 0; child && n < index; ++n) child = child->NextSibling(name.c_str());
    if (!child && index > 0) {
      ar_log_error() << "no elements of type " << name << ", up to index " << index << ".\n";
      return "NULL";
    }
    if (child) {
      TiXmlElement* element = child->ToElement();
      if (!element) {
        ar_log_error() << "malformed XML in " << component << ".\n";
        return "NULL";
      }
      const char* reference = element->Attribute("usenamed");
      // When the next step is "usenamed" itself, the walk stays on this element, so the reference
      // can be read or changed instead of followed.
      if (!reference || (k + 1 < steps && path[k + 1] == "usenamed")) {
        current = element;
        continue;
      }
      // Copied before doc.Clear(), which frees the text that reference points to. It also makes a
      // later write go to the document now being walked.
      currentName = reference;
      doc.Clear();
      doc.Parse(getGlobalAttribute(user, currentName).c_str());
      TiXmlNode* root = doc.Error() ? nullptr : doc.FirstChild();
      if (!root || !root->ToElement()) {
        ar_log_error() << "malformed XML in pointer '" << currentName << "'.\n";
        return "NULL";
      }
      current = root->ToElement();
      continue;
    }
    // No child has this name, so it is tried as an attribute. A child element therefore hides an
    // attribute of the same name.
    const char* attribute = current->Attribute(component.c_str());
    if (!attribute) {
      ar_log_error() << "expected element or attribute, not '" << component << ".\n";
      return "NULL";
    }
    if (k + 1 < steps) {
      ar_log_error() << "attribute name '" << component << "' not last in path list.\n";
      return "NULL";
    }
    if (value == "NULL") return attribute;
    current->SetAttribute(component.c_str(), value.c_str());
    (void)setGlobalAttribute(currentName, printed(doc));
    return "KVH_SUCCESS";
  }
  // The path ended at an element: it can be read as XML text, but not written.
  return value == "NULL" ? printed(*current) : "NULL";
}
