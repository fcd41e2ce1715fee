// Record templates, and translation of packed records from a peer of the other
// byte order (the template is not consulted: every type comes from the buffer).

#include "arDataTemplate.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "arStringUtilities.h"

arDataTemplate::arDataTemplate() : _templateName("NULL"), _templateID(-1), _numberAttributes(0) {}

arDataTemplate::arDataTemplate(const std::string& name, int templateID)
    : _templateName(name), _templateID(templateID), _numberAttributes(0) {}

arDataTemplate::arDataTemplate(const arDataTemplate& rhs)
    : _templateName(rhs._templateName),
      _templateID(rhs._templateID),
      _numberAttributes(rhs._numberAttributes),
      _attributeContainer(rhs._attributeContainer) {}

arDataTemplate& arDataTemplate::operator=(const arDataTemplate& rhs) {
  if (this != &rhs) {
    _templateName = rhs._templateName;
    _templateID = rhs._templateID;
    _numberAttributes = rhs._numberAttributes;
    _attributeContainer = rhs._attributeContainer;
  }
  return *this;
}

arDataTemplate::~arDataTemplate() {}

int arDataTemplate::add(const std::string& name, arDataType type) {
  const iterator i = _attributeContainer.find(name);
  if (i != _attributeContainer.end()) {
    const std::string msg = "\n\narDataTemplate internal error while adding " + name +
                            ",\npossibly because this attribute name " +
                            "is duplicated in the language.\n";
    fputs(msg.c_str(), stderr);
    return i->second.second;
  }
  const int id = _numberAttributes++;
  _attributeContainer.emplace(name, std::make_pair(type, id));
  return id;
}

int arDataTemplate::getAttributeID(const std::string& name) const {
  const const_iterator i = _attributeContainer.find(name);
  return i == _attributeContainer.end() ? -1 : i->second.second;
}

arDataType arDataTemplate::getAttributeType(const std::string& name) const {
  const const_iterator i = _attributeContainer.find(name);
  return i == _attributeContainer.end() ? AR_GARBAGE : i->second.first;
}

void arDataTemplate::dump() const {
  std::cout << "arDataTemplate: \"" << _templateName << "\"\n";
  for (const auto& a : _attributeContainer) {
    std::cout << "  \"" << a.first << "\":" << a.second.second << ":"
              << arDataTypeName(a.second.first) << "\n";
  }
}

int arDataTemplate::translate(char* dest, const char* src, int available,
                              const arStreamConfig& config) const {
  if (!dest || !src || available < 12) return -1;
  const int size = ar_translateInt(src, config);
  if (size < 12 || (size & 7) || size > available) return -1;
  int dp = 0, sp = 0;
  ar_translateInt(dest, dp, src, sp, config);
  ar_translateInt(dest, dp, src, sp, config);
  const int count = ar_translateInt(dest, dp, src, sp, config);
  if (count < 0) return -1;
  int i = 0;
  for (; i < count && sp < size; ++i) {
    if (sp + 8 > size) return -1;
    const int d = ar_translateInt(dest, dp, src, sp, config);
    const int t = ar_translateInt(dest, dp, src, sp, config);
    if (!arDataTypeValid(t) || d < 0) return -1;
    const arDataType type = static_cast<arDataType>(t);
    int64_t bytes = static_cast<int64_t>(d) * arDataTypeSize(type);
    if (type == AR_CHAR) bytes = (bytes + 3) & ~int64_t(3);
    const int pad = ar_fieldOffset(type, sp);
    if (sp + pad + bytes > size) return -1;
    ar_translateField(dest, dp, src, sp, type, d, config);
  }
  if (i < count) return -1;
  const int total = dp + ar_fieldOffset(AR_DOUBLE, dp);
  // Padding and any trailing bytes the size word covers carry no data.
  if (total > dp) memset(dest + dp, 0, total - dp);
  if (size > total) memset(dest + total, 0, size - total);
  return total;
}

int arDataTemplate::translate(char* dest, const char* src, const arStreamConfig& config) const {
  if (!src) return -1;
  return translate(dest, src, ar_translateInt(src, config), config);
}

bool ar_addAttributesFromString(arDataTemplate& t, const std::string& names,
                                const std::string& types) {
  std::vector<std::string> nameList, typeList;
  if (!ar_getTokenList(names, nameList, '|')) {
    fputs("ar_addAttributesFromString error: failed to parse name string.\n", stderr);
    return false;
  }
  if (!ar_getTokenList(types, typeList, '|')) {
    fputs("ar_addAttributesFromString error: failed to parse type string.\n", stderr);
    return false;
  }
  if (nameList.size() != typeList.size()) {
    const std::string msg =
        "ar_addAttributesFromString error: different field count in name string '" + names + "'\n" +
        "  and type string '" + types + "'.\n";
    fputs(msg.c_str(), stderr);
    return false;
  }
  for (size_t i = 0; i < nameList.size(); ++i) {
    t.add(nameList[i], arDataNameType(typeList[i].c_str()));
  }
  return true;
}
