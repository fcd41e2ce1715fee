// Advisory checks of a display description: each element's attribute and child names, and the
// values of word-valued attributes. A failed check logs the offending name with the legal
// alternatives and returns false; reading goes on regardless.
#ifndef AR_GUI_XML_VALIDATOR_H
#define AR_GUI_XML_VALIDATOR_H

#include <string>
#include <vector>

#include "arStringUtilities.h"

class TiXmlNode;

class arGUIXMLValidator {
 public:
  explicit arGUIXMLValidator(const std::string& name);
  virtual ~arGUIXMLValidator();

  void addAttributes(const arSlashString& list);
  void addChildren(const arSlashString& list);

  // True when the node's attributes and (only then checked) children are all legal.
  bool operator()(const TiXmlNode* node);

  bool _validateNodeAttributes(const TiXmlNode* node);
  bool _validateNodeChildren(const TiXmlNode* node);

 protected:
  std::string _name;
  std::vector<std::string> _attributes;
  std::vector<std::string> _children;
};

class arGUIXMLDisplayValidator : public arGUIXMLValidator {
 public:
  arGUIXMLDisplayValidator();
};

class arGUIXMLWindowValidator : public arGUIXMLValidator {
 public:
  arGUIXMLWindowValidator();
};

class arGUIXMLViewportListValidator : public arGUIXMLValidator {
 public:
  arGUIXMLViewportListValidator();
};

class arGUIXMLViewportValidator : public arGUIXMLValidator {
 public:
  arGUIXMLViewportValidator();
};

class arGUIXMLCameraValidator : public arGUIXMLValidator {
 public:
  arGUIXMLCameraValidator();
};

class arGUIXMLScreenValidator : public arGUIXMLValidator {
 public:
  arGUIXMLScreenValidator();
};

class arGUIXMLLookatCameraValidator : public arGUIXMLValidator {
 public:
  arGUIXMLLookatCameraValidator();
};

class arGUIXMLFrustumCameraValidator : public arGUIXMLValidator {
 public:
  arGUIXMLFrustumCameraValidator();
};

class arGUIXMLValueValidator : public arGUIXMLValidator {
 public:
  explicit arGUIXMLValueValidator(const std::string& name);
};

class arGUIXMLVector2Validator : public arGUIXMLValidator {
 public:
  arGUIXMLVector2Validator(const std::string& name, const std::string& a, const std::string& b);
};

class arGUIXMLVector3Validator : public arGUIXMLValidator {
 public:
  arGUIXMLVector3Validator(const std::string& name, const std::string& a, const std::string& b,
                           const std::string& c);
};

class arGUIXMLVector4Validator : public arGUIXMLValidator {
 public:
  arGUIXMLVector4Validator(const std::string& name, const std::string& a, const std::string& b,
                           const std::string& c, const std::string& d);
};

class arGUIXMLAttributeValueValidator {
 public:
  arGUIXMLAttributeValueValidator(const std::string& name, const arSlashString& values);
  void addValues(const arSlashString& values);
  // True when `value` is one of the legal values.
  bool operator()(const std::string& value);

 private:
  std::string _name;
  std::vector<std::string> _values;
};

#endif
