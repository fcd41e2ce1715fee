// Child process for the language tests: writes the packed dictionary of a
// freshly built graphics language to standard output.
#include <cstdio>
#include <vector>

#include "arGraphicsLanguage.h"

int main() {
  arGraphicsLanguage language;
  arTemplateDictionary* d = language.getDictionary();
  std::vector<char> packed(static_cast<size_t>(d->size()));
  d->pack(packed.data());
  return std::fwrite(packed.data(), 1, packed.size(), stdout) == packed.size() ? 0 : 1;
}
