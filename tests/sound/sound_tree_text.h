// A sound tree as text for comparing two trees: every node below the root, pre-order, as
// "parent id name type" and its state record's bytes; and the records of a packed batch.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "arDataType.h"
#include "arDatabase.h"
#include "arDatabaseNode.h"
#include "arStructuredData.h"
#include "arTemplateDictionary.h"

inline void soundTreeText(arDatabaseNode* node, std::string& out) {
  for (arDatabaseNode* child : node->getChildren()) {
    out += std::to_string(node->getID()) + " " + std::to_string(child->getID()) + " " +
           child->getName() + " " + child->getTypeString();
    if (arStructuredData* state = child->dumpData()) {
      std::vector<char> bytes(static_cast<size_t>(state->size()));
      state->pack(bytes.data());
      char hex[3];
      out += " ";
      for (char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", unsigned(static_cast<unsigned char>(b)));
        out += hex;
      }
      delete state;
    }
    out += "\n";
    soundTreeText(child, out);
  }
}

inline std::string soundTreeText(arDatabase& db) {
  std::string out;
  soundTreeText(db.getRoot(), out);
  return out;
}

// The records of a batch (total size, count, records) as "template" or "template:name" for a
// "make node" record; "bad" when the batch is inconsistent.
inline std::vector<std::string> batchRecords(const char* batch, arTemplateDictionary* d) {
  std::vector<std::string> out;
  const int total = ar_rawDataGetSize(batch);
  const int count = ar_rawDataGetID(batch);
  int at = 8;
  for (int i = 0; i < count; ++i) {
    if (at + 12 > total) return {"bad"};
    const int size = ar_rawDataGetSize(batch + at);
    arDataTemplate* t = d->find(ar_rawDataGetID(batch + at));
    if (size < 12 || at + size > total || !t) return {"bad"};
    arStructuredData r(t);
    if (!r.unpack(batch + at, size)) return {"bad"};
    std::string text = r.getName();
    if (text == "make node") text += ":" + r.getDataString("name");
    if (text == "sound_admin")
      text += ":" + r.getDataString("action") + ":" + r.getDataString("name");
    out.push_back(text);
    at += size;
  }
  return out;
}
