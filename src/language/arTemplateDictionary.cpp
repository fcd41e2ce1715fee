// Template dictionary: registration, lookup, and its wire form (a record of ID
// 0 whose AR_CHAR/AR_INT field sequence spells out templates and attributes).

#include "arTemplateDictionary.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "arLogStream.h"

namespace {

// Longest template or attribute name that unpack accepts.
const int kMaxNameLength = 1022;

// Rounds up to the four-byte steps in which names are padded: 5 becomes 8, while 0 and 8 stay as
// they are.
int round4(int n) {
  return (n + 3) & ~3;
}

// The code may come straight from a received record, so it is cast to the enum only once it is
// known to be valid.
std::string typeText(int t) {
  return arDataTypeValid(t) ? arDataTypeName(static_cast<arDataType>(t))
                            : "[unknown: " + std::to_string(t) + "]";
}

void say(const std::string& s) {
  fputs(s.c_str(), stdout);
}

// Attributes of a template in ID order (an ID without an attribute is NULL).
std::vector<const arDataTemplate::arAttribute::value_type*> byID(const arDataTemplate& t) {
  // The pointers refer into the template's own attributes, so the result must not outlive a change
  // to them.
  std::vector<const arDataTemplate::arAttribute::value_type*> v(
      t.getNumberAttributes() > 0 ? t.getNumberAttributes() : 0, nullptr);
  for (auto a = t.attributeConstBegin(); a != t.attributeConstEnd(); ++a) {
    // An attribute is stored by name with a pair of type and ID. An ID outside the range gets no
    // slot and is left out of the result.
    const int id = a->second.second;
    if (id >= 0 && id < static_cast<int>(v.size())) v[id] = &*a;
  }
  return v;
}

}  // namespace

arTemplateDictionary::arTemplateDictionary() : _numberTemplates(0) {}

arTemplateDictionary::arTemplateDictionary(arDataTemplate* t) : _numberTemplates(0) {
  add(t);
}

// Deletes only the templates that unpack created. Those passed to add still belong to the caller.
arTemplateDictionary::~arTemplateDictionary() {
  for (auto& t : _templateContainer) {
    if (_ownershipContainer[t.first]) delete t.second;
  }
  _templateContainer.clear();
  _ownershipContainer.clear();
  _templateIDContainer.clear();
}

// Numbers templates in the order they are added, from 0, and writes the ID into the caller's
// template. The template is not owned and must stay alive while the dictionary is used. A
// duplicate name changes nothing and returns the ID that t itself carries.
int arTemplateDictionary::add(arDataTemplate* t) {
  if (!t) {
    fputs("arTemplateDictionary::add error: NULL template.\n", stderr);
    return -1;
  }
  const std::string name = t->getName();
  if (_templateContainer.count(name)) {
    say("arTemplateDictionary::add warning: ignoring duplicate template name \"" + name + "\".\n");
    return t->getID();
  }
  const int id = _numberTemplates++;
  t->setID(id);
  _templateContainer[name] = t;
  _templateIDContainer.emplace(id, t);
  _ownershipContainer[name] = false;
  return id;
}

// Keeps the ID the template already has, as a received record dictates it. True means the
// dictionary now owns the template; on false it remains the caller's.
bool arTemplateDictionary::_addNoSetID(arDataTemplate* t) {
  if (!t) {
    fputs("arTemplateDictionary::_addNoSetID error: NULL template.\n", stderr);
    return false;
  }
  const std::string name = t->getName();
  if (_templateContainer.count(name)) return false;
  _templateContainer[name] = t;
  // If the ID is already taken, emplace keeps the earlier template in the ID index, and this one
  // can be found by name only.
  _templateIDContainer.emplace(t->getID(), t);
  _ownershipContainer[name] = true;
  return true;
}

// A miss is logged along with the names that do exist, unlike in the lookup by ID, which returns
// NULL silently.
arDataTemplate* arTemplateDictionary::find(const std::string& name) {
  const auto i = _templateContainer.find(name);
  if (i != _templateContainer.end()) return i->second;
  if (_templateContainer.empty()) {
    ar_log_error() << "failed to find in empty arTemplateDictionary.\n";
    return nullptr;
  }
  ar_log_error() << "arTemplateDictionary: no entry \"" << name << "\".\n";
  ar_log_error() << "  (dictionary contains: ";
  for (const auto& t : _templateContainer) ar_log_error() << t.first << "; ";
  ar_log_error() << ")\n";
  return nullptr;
}

arDataTemplate* arTemplateDictionary::find(int ID) {
  const auto i = _templateIDContainer.find(ID);
  return i == _templateIDContainer.end() ? nullptr : i->second;
}

// Rebuilds the ID index from the IDs the templates carry now. It is needed after an ID was changed
// on a template directly, because the index still holds the old key.
void arTemplateDictionary::renumber() {
  _templateIDContainer.clear();
  for (const auto& t : _templateContainer)
    _templateIDContainer.emplace(t.second->getID(), t.second);
}

// Must agree with what pack writes. A template named "abcde" without attributes takes 12 for the
// header, 32 for its fixed parts and 8 for the padded name. That makes 52, which is rounded up to
// 56.
int arTemplateDictionary::size() const {
  int total = 12;
  for (const auto& t : _templateContainer) {
    // The 32 bytes are 8 for the head of the name field and 12 for each of two integer fields. An
    // attribute has one integer field less, hence 20.
    total += 32 + round4(static_cast<int>(t.first.size()));
    for (auto a = t.second->attributeConstBegin(); a != t.second->attributeConstEnd(); ++a) {
      total += 20 + round4(static_cast<int>(a->first.size()));
    }
  }
  return total + ((total & 7) ? 4 : 0);
}

// The caller provides at least size() bytes. The fields are written first, starting behind the
// 12-byte header, because the header needs the final size and field count.
void arTemplateDictionary::pack(char* dest) const {
  if (!dest) return;
  int p = 12;
  int count = 0;
  const int zero = 0;
  for (const auto& t : _templateContainer) {
    const int id = t.second->getID();
    ar_packDataField(dest, p, AR_CHAR, static_cast<int>(t.first.size()), t.first.data());
    // The zero marks a template: an attribute has its type code in this place. unpack tells the
    // two apart by this value alone.
    ar_packDataField(dest, p, AR_INT, 1, &zero);
    ar_packDataField(dest, p, AR_INT, 1, &id);
    count += 3;
    // Attributes go out in ID order, whatever order the template stores them in.
    for (const auto* a : byID(*t.second)) {
      if (!a) continue;
      const int code = a->second.first;
      if (code == AR_GARBAGE) {
        fputs(("arTemplateDictionary::pack warning: attribute \"" + a->first + "\" of \"" +
               t.first + "\" has no type and will read back as a template.\n")
                  .c_str(),
              stderr);
      }
      ar_packDataField(dest, p, AR_CHAR, static_cast<int>(a->first.size()), a->first.data());
      ar_packDataField(dest, p, AR_INT, 1, &code);
      count += 2;
    }
  }
  // Each field ends on a multiple of four, so four more bytes are enough to reach a multiple of
  // eight, which unpack insists on.
  if (p & 7) {
    memset(dest + p, 0, 4);
    p += 4;
  }
  const int id = 0;
  memcpy(dest, &p, 4);
  memcpy(dest + 4, &id, 4);
  memcpy(dest + 8, &count, 4);
}

// Adds the templates of a packed record to those already present. Each offset is checked against
// the record's size before it is read. Templates completed before an error stay in the dictionary
// even though the result is false.
bool arTemplateDictionary::unpack(const char* src, int length, const arStreamConfig& config) {
  if (!src || length < 12) {
    say("arTemplateDictionary unpack error: " + std::to_string(src ? length : 0) +
        " bytes hold no record header.\n");
    return false;
  }
  const int size = ar_translateInt(src, config);
  if (size < 12 || (size & 7) || size > length) {
    say("arTemplateDictionary unpack error: size " + std::to_string(size) +
        " is not a record size within the " + std::to_string(length) + " bytes given.\n");
    return false;
  }
  const int count = ar_translateInt(src + 8, config);
  // A field takes at least 8 bytes for its length and type, so a record of 56 bytes can hold no
  // more than (56 - 12) / 8 = 5.
  if (count < 0 || count > (size - 12) / 8) {
    say("arTemplateDictionary unpack error: " + std::to_string(count) +
        " fields cannot fit in a record of " + std::to_string(size) + " bytes.\n");
    return false;
  }
  const char* truncated = "arTemplateDictionary unpack error: record ends inside a field.\n";
  std::vector<std::unique_ptr<arDataTemplate> > orphans;
  arDataTemplate* current = nullptr;
  int p = 12;
  int k = 0;
  while (k < count) {
    if (p > size - 8) {
      say(truncated);
      return false;
    }
    const int L = ar_translateInt(src + p, config);
    const int t = ar_translateInt(src + p + 4, config);
    // The length is limited here, before it is rounded and added to the position below.
    if (t != AR_CHAR || L < 0 || L > kMaxNameLength) {
      say("arTemplateDictionary unpack error: name type of " + typeText(t) + " or name length of " +
          std::to_string(L) + " are illegal\n");
      return false;
    }
    // The padding has to fit as well: a name of 5 characters takes 8 + 8 = 16 bytes.
    if (p + 8 + round4(L) > size) {
      say(truncated);
      return false;
    }
    const std::string name(src + p + 8, L);
    p += 8 + round4(L);
    if (p > size - 12) {
      say(truncated);
      return false;
    }
    const int E = ar_translateInt(src + p, config);
    const int t2 = ar_translateInt(src + p + 4, config);
    if (t2 != AR_INT || E != 1) {
      say("arTemplateDictionary unpack error: field type of " + typeText(t2) +
          " or field length of " + std::to_string(E) + " are illegal.\n");
      return false;
    }
    const int g = ar_translateInt(src + p + 8, config);
    p += 12;
    // A nonzero value is the type of an attribute of the latest template. Zero starts a new
    // template, whose ID follows in a third field.
    if (g != 0) {
      if (!current) {
        say("arTemplateDictionary unpack error: field name incorrect.\n");
        return false;
      }
      if (g < AR_CHAR || g > AR_INT64) {
        say("arTemplateDictionary unpack error: attribute \"" + name + "\" has illegal type " +
            typeText(g) + ".\n");
        return false;
      }
      current->add(name, static_cast<arDataType>(g));
      // k counts fields, as the header does: two for an attribute, three for a template.
      k += 2;
      continue;
    }
    if (p > size - 12) {
      say(truncated);
      return false;
    }
    const int E2 = ar_translateInt(src + p, config);
    const int t3 = ar_translateInt(src + p + 4, config);
    if (t3 != AR_INT || E2 != 1) {
      say("arTemplateDictionary unpack error: illegal field type/length \"ARgarbage\"/" +
          std::to_string(E) + ".\n");
      return false;
    }
    const int id = ar_translateInt(src + p + 8, config);
    // The unique pointer holds the template until the dictionary accepts it. current stays valid
    // either way, so the attributes that follow have somewhere to go.
    auto fresh = std::make_unique<arDataTemplate>(name, id);
    current = fresh.get();
    if (_addNoSetID(current)) {
      fresh.release();
    } else {
      // A name already present: its attributes go to a template nobody keeps.
      orphans.push_back(std::move(fresh));
    }
    p += 12;
    k += 3;
  }
  return true;
}

bool arTemplateDictionary::unpack(const char* src, const arStreamConfig& config) {
  if (!src) return unpack(src, 0, config);
  // Trusts the record's own size word as the number of bytes available, so the caller must be sure
  // they are all there.
  return unpack(src, ar_translateInt(src, config), config);
}

void arTemplateDictionary::dump() {
  // The size shown is that of the packed form in bytes, not the number of templates.
  std::cout << "----arTemplateDictionary: size = " << size() << "\n";
  for (const auto& t : _templateContainer) {
    std::cout << "name = \"" << t.first << "\"\n";
    t.second->dump();
  }
  std::cout << "-------------------------\n";
}
