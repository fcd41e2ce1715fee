// A record template: a named, ordered list of typed attributes. The attribute
// ID is the field index of every record built from the template and the
// position of the field in the binary format.
#ifndef AR_DATA_TEMPLATE_H
#define AR_DATA_TEMPLATE_H

#include <map>
#include <string>
#include <utility>

#include "arDataType.h"
#include "arStreamConfig.h"

class arDataTemplate {
 public:
  // name -> (type, attribute ID), in byte-wise name order.
  typedef std::map<std::string, std::pair<arDataType, int> > arAttribute;
  typedef arAttribute::iterator iterator;
  typedef arAttribute::const_iterator const_iterator;

  arDataTemplate();
  arDataTemplate(const std::string& name, int templateID = -1);
  arDataTemplate(const arDataTemplate&);
  arDataTemplate& operator=(const arDataTemplate&);
  ~arDataTemplate();

  // Returns the new attribute's ID; a duplicate name keeps its old ID.
  int add(const std::string& name, arDataType type);
  void addAttribute(const std::string& name, arDataType type) { (void)add(name, type); }

  std::string getName() const { return _templateName; }
  void setName(const std::string& name) { _templateName = name; }
  int getID() const { return _templateID; }
  void setID(int id) { _templateID = id; }
  int getNumberAttributes() const { return _numberAttributes; }
  int getAttributeID(const std::string& name) const;
  arDataType getAttributeType(const std::string& name) const;

  iterator attributeBegin() { return _attributeContainer.begin(); }
  iterator attributeEnd() { return _attributeContainer.end(); }
  const_iterator attributeConstBegin() const { return _attributeContainer.begin(); }
  const_iterator attributeConstEnd() const { return _attributeContainer.end(); }

  void dump() const;

  // Converts a packed record from a peer of the other byte order into dest,
  // which must hold the record's size (dest is src itself or does not overlap
  // it). Every type comes from the buffer.
  // Returns the translated size, or -1 when the record is malformed: a size
  // word below 12, not a multiple of 8 or above `available`, a field header or
  // field data beyond the size word, an unknown type code, a negative
  // dimension, or fewer fields than announced.
  int translate(char* dest, const char* src, int available, const arStreamConfig& config) const;
  // The same, trusting the record's own size word as the buffer length.
  int translate(char* dest, const char* src, const arStreamConfig& config) const;

 private:
  std::string _templateName;
  int _templateID;
  int _numberAttributes;
  arAttribute _attributeContainer;
};

// Adds the attributes named in a "|"-separated names text with the types of
// a "|"-separated text of short type names; false (nothing added) when the
// two lists differ in length.
bool ar_addAttributesFromString(arDataTemplate& t, const std::string& names,
                                const std::string& types);

#endif
