// Record templates, and translation of packed records from a peer of the other
// byte order (the template is not consulted: every type comes from the buffer).

#include "arDataTemplate.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "arStringUtilities.h"

// Keeps a template's attributes by name and converts packed records whose integers and
// floating-point values may be in the other byte order. add numbers the attributes in the order
// they arrive, and the lookups and dump read the same map, which iterates by name and not by
// number. translate works on raw buffers only: it walks header, field headers and field data with
// one offset, checking each step against the size word before it copies.
// ar_addAttributesFromString fills a template through add, once both of its lists have been read
// and found equal in length.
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

// IDs run from 0 in the order of the calls, so this order fixes the field order of a record. A
// duplicate changes neither the stored type nor the count, so the IDs stay without gaps.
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

namespace {

// Indexed by type code, 0 to 6. A field of code 0 has elements of no size, so translate moves past
// its header only.
const int kElementSize[7] = {0, 1, 4, 4, 4, 8, 8};

// The words go through memcpy because field data may sit at an address that is not aligned for its
// type.
void swapCopy4(char* __restrict d, const char* __restrict s, int64_t n) {
  for (int64_t k = 0; k < n; ++k) {
    uint32_t v;
    memcpy(&v, s + 4 * k, 4);
    v = __builtin_bswap32(v);
    memcpy(d + 4 * k, &v, 4);
  }
}

void swapCopy8(char* __restrict d, const char* __restrict s, int64_t n) {
  for (int64_t k = 0; k < n; ++k) {
    uint64_t v;
    memcpy(&v, s + 8 * k, 8);
    v = __builtin_bswap64(v);
    memcpy(d + 8 * k, &v, 8);
  }
}

}  // namespace

// For example, a record with one AR_INT field of one element has its header at 0 to 11, the field
// header at 12 to 19 and data at 20 to 23, so both its size word and the result are 24.
int arDataTemplate::translate(char* dest, const char* src, int available,
                              const arStreamConfig& config) const {
  if (!dest || !src || available < 12) return -1;
  const bool swap = config.endian != 0;
  auto in = [src, swap](int at) {
    uint32_t v;
    memcpy(&v, src + at, 4);
    return static_cast<int>(swap ? __builtin_bswap32(v) : v);
  };
  auto out = [dest](int at, int v) { memcpy(dest + at, &v, 4); };
  // Size, ID and count are taken into locals before anything is written, since dest may be src and
  // the writes then replace these words.
  const int size = in(0);
  if (size < 12 || (size & 7) || size > available) return -1;
  const int id = in(4);
  const int count = in(8);
  if (count < 0) return -1;
  out(0, size);
  out(4, id);
  out(8, count);
  // Source and destination share one layout, so one offset walks both.
  int p = 12;
  int i = 0;
  // The walk also ends when the size word is used up. The test of i after the loop turns that into
  // a failure if fields are still owed.
  for (; i < count && p < size; ++i) {
    if (p > size - 8) return -1;
    const int d = in(p);
    const int t = in(p + 4);
    if (static_cast<unsigned>(t) > 6u || d < 0) return -1;
    out(p, d);
    out(p + 4, t);
    p += 8;
    // p is a multiple of 4 throughout and size a multiple of 8, so a misaligned p is below size
    // and the four padding bytes fit. Only AR_DOUBLE is padded; AR_INT64 data follows its header
    // directly.
    if (t == AR_DOUBLE && (p & 7)) {
      memset(dest + p, 0, 4);
      p += 4;
    }
    // Computed in 64 bits, so a huge dimension cannot wrap round and slip past the bounds test
    // below.
    const int64_t n = d;
    const int64_t bytes = n * kElementSize[t];
    const int64_t padded = t == AR_CHAR ? (bytes + 3) & ~int64_t(3) : bytes;
    if (p + padded > size) return -1;
    if (!swap || kElementSize[t] == 1 || bytes == 0) {
      // The copy is skipped when translating in place, as memcpy does not allow overlapping
      // regions.
      if (padded && dest != src) memcpy(dest + p, src + p, static_cast<size_t>(padded));
    } else if (kElementSize[t] == 4) {
      swapCopy4(dest + p, src + p, n);
    } else {
      swapCopy8(dest + p, src + p, n);
    }
    p += static_cast<int>(padded);
  }
  if (i < count) return -1;
  // Rounds up to a multiple of 8: a field of 5 chars ends at 12 + 8 + 8 = 28, which gives 32.
  const int total = p + ((p & 7) ? 4 : 0);
  // Padding and any trailing bytes the size word covers carry no data.
  if (size > p) memset(dest + p, 0, size - p);
  return total;
}

int arDataTemplate::translate(char* dest, const char* src, const arStreamConfig& config) const {
  // src is tested here because its size word is read before the other overload can check anything;
  // dest is left to that one.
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
  // An unknown type name does not stop the loop: arDataNameType turns it into AR_GARBAGE and the
  // attribute is added with that type.
  for (size_t i = 0; i < nameList.size(); ++i) {
    t.add(nameList[i], arDataNameType(typeList[i].c_str()));
  }
  return true;
}
