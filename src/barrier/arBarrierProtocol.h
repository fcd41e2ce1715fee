// The barrier's four record templates and what the client makes of a record the server sent.
// The server builds the templates in a fixed order (IDs 0 to 3); a client builds its records
// by template name from the dictionary the server sends on connection.
#pragma once

#include "arDataTemplate.h"

class arStructuredData;
class arTemplateDictionary;

// The four templates in their order, with the field indices their data fields got.
struct arBarrierTemplates {
  arBarrierTemplates();
  arDataTemplate handshake;
  arDataTemplate response;
  arDataTemplate clientTuning;
  arDataTemplate serverTuning;
  int BONDED_ID;
  int CLIENT_TUNING_DATA;
  int SERVER_TUNING_DATA;
  // Adds the four templates to `dictionary` in their order.
  void addTo(arTemplateDictionary& dictionary);
};

// One instance of each barrier record, built from a dictionary by template name.
struct arBarrierRecords {
  arBarrierRecords() = default;
  ~arBarrierRecords();
  arBarrierRecords(const arBarrierRecords&) = delete;
  arBarrierRecords& operator=(const arBarrierRecords&) = delete;

  // False (and nothing kept) when a template or field is missing from `dictionary`.
  bool build(arTemplateDictionary* dictionary);
  bool built() const { return handshake != nullptr; }

  arStructuredData* handshake = nullptr;
  arStructuredData* response = nullptr;
  arStructuredData* clientTuning = nullptr;
  arStructuredData* serverTuning = nullptr;
  int BONDED_ID = -1;
  int CLIENT_TUNING_DATA = -1;
  int SERVER_TUNING_DATA = -1;
};

enum class arBarrierRecordKind { echo, release, unknown };

// Classifies one received record (`size` bytes in this machine's byte order) for a client and,
// for a release, reads the server send size (an unreadable or negative value gives 0).
arBarrierRecordKind ar_barrierClientRecord(arBarrierRecords& records, const char* record, int size,
                                           int& serverSendSize);
