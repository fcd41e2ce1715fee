// The set of record templates two processes agree on: gives every template its
// ID, finds templates by name or ID, and travels as a record of ID 0.
#ifndef AR_TEMPLATE_DICTIONARY_H
#define AR_TEMPLATE_DICTIONARY_H

#include <map>
#include <string>

#include "arDataTemplate.h"
#include "arStreamConfig.h"

class arTemplateDictionary {
 public:
  typedef std::map<std::string, arDataTemplate*> arTemplateType;
  typedef arTemplateType::iterator iterator;

  arTemplateDictionary();
  explicit arTemplateDictionary(arDataTemplate* t);
  ~arTemplateDictionary();
  arTemplateDictionary(const arTemplateDictionary&) = delete;
  arTemplateDictionary& operator=(const arTemplateDictionary&) = delete;

  // Registers a template the caller keeps owning; returns its new ID.
  int add(arDataTemplate* t);
  // Logs an error on a miss.
  arDataTemplate* find(const std::string& name);
  // Silent on a miss.
  arDataTemplate* find(int ID);
  iterator begin() { return _templateContainer.begin(); }
  iterator end() { return _templateContainer.end(); }
  int numberTemplates() const { return _numberTemplates; }
  void renumber();

  int size() const;
  // dest must hold size() bytes.
  void pack(char* dest) const;
  // Adds the templates of a received dictionary record that holds `length`
  // readable bytes; false at the first malformed or truncated entry.
  bool unpack(const char* src, int length, const arStreamConfig& config);
  // The same, trusting the record's own size word as the length.
  bool unpack(const char* src, const arStreamConfig& config);
  void dump();

 private:
  arTemplateType _templateContainer;
  std::map<std::string, bool> _ownershipContainer;
  std::map<int, arDataTemplate*> _templateIDContainer;
  int _numberTemplates;

  bool _addNoSetID(arDataTemplate* t);
};

#endif
