// Record vocabularies: the locked front of a template dictionary.

#include "arLanguage.h"

#include "arLogStream.h"

// Looks templates up by name or ID and builds records from them, holding _l during each lookup; a
// miss is logged and gives a null pointer.
arLanguage::arLanguage() : _l("LANGUAGE") {}

arLanguage::~arLanguage() {}

arDataTemplate* arLanguage::find(const char* name) {
  // Constructing a std::string from a null pointer is undefined, so null is looked up as "".
  return find(std::string(name ? name : ""));
}

arDataTemplate* arLanguage::find(const std::string& name) {
  arGuard g(_l, "arLanguage::find");
  arDataTemplate* t = _dictionary.find(name);
  if (!t) ar_log_error() << "arLanguage: no name '" << name << "'.\n";
  return t;
}

arDataTemplate* arLanguage::find(int ID) {
  arGuard g(_l, "arLanguage::find");
  arDataTemplate* t = _dictionary.find(ID);
  if (!t) ar_log_error() << "arLanguage: no id " << ID << ".\n";
  return t;
}

arStructuredData* arLanguage::makeDataRecord(int ID) {
  arGuard g(_l, "arLanguage::makeDataRecord");
  arDataTemplate* t = _dictionary.find(ID);
  if (!t) {
    ar_log_error() << "arLanguage failed to make record: no id " << ID << ".\n";
    return nullptr;
  }
  // Built while the guard still holds _l.
  return new arStructuredData(t);
}
