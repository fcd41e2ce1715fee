// Base of every record vocabulary: a template dictionary with a lock, so that
// several threads may look templates up and build records from one language.
#ifndef AR_LANGUAGE_H
#define AR_LANGUAGE_H

#include <string>

#include "arStructuredData.h"
#include "arTemplateDictionary.h"
#include "arThread.h"

class arLanguage {
 public:
  arLanguage();
  virtual ~arLanguage();

  // Unlocked: a language's dictionary does not change after construction.
  arTemplateDictionary* getDictionary() { return &_dictionary; }
  arDataTemplate* find(const char* name);
  arDataTemplate* find(const std::string& name);
  arDataTemplate* find(int ID);
  // A new record owned by the caller, or NULL.
  arStructuredData* makeDataRecord(int ID);

 protected:
  arTemplateDictionary _dictionary;
  arLock _l;
};

#endif
