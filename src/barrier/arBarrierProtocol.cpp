// Barrier record templates and the client's reading of a server record.
#include "arBarrierProtocol.h"

#include "arDataType.h"
#include "arStructuredData.h"
#include "arTemplateDictionary.h"

// Defines the four barrier records and sorts what a client receives into echo, release or unknown.
// The server adds these templates to its dictionary, and build looks up the same template and
// field names in the dictionary it is given, so the strings in both places must match. Records
// have to be built before anything can be classified, because the kinds are told apart by template
// ID.
arBarrierTemplates::arBarrierTemplates()
    : handshake("handshake", -1),
      response("response", -1),
      clientTuning("client tuning", -1),
      serverTuning("server tuning", -1) {
  BONDED_ID = handshake.add("bonded ID", AR_INT);
  CLIENT_TUNING_DATA = clientTuning.add("client tuning data", AR_INT);
  SERVER_TUNING_DATA = serverTuning.add("server tuning data", AR_INT);
}

void arBarrierTemplates::addTo(arTemplateDictionary& dictionary) {
  dictionary.add(&handshake);
  dictionary.add(&response);
  dictionary.add(&clientTuning);
  dictionary.add(&serverTuning);
}

arBarrierRecords::~arBarrierRecords() {
  delete handshake;
  delete response;
  delete clientTuning;
  delete serverTuning;
}

bool arBarrierRecords::build(arTemplateDictionary* dictionary) {
  if (!dictionary) {
    return false;
  }
  arDataTemplate* h = dictionary->find("handshake");
  arDataTemplate* r = dictionary->find("response");
  arDataTemplate* c = dictionary->find("client tuning");
  arDataTemplate* s = dictionary->find("server tuning");
  if (!h || !r || !c || !s) {
    return false;
  }
  const int bonded = h->getAttributeID("bonded ID");
  const int client = c->getAttributeID("client tuning data");
  const int server = s->getAttributeID("server tuning data");
  if (bonded < 0 || client < 0 || server < 0) {
    return false;
  }
  // Allocated only after every lookup has worked, so built(), which tests handshake alone, speaks
  // for all four.
  handshake = new arStructuredData(h);
  response = new arStructuredData(r);
  clientTuning = new arStructuredData(c);
  serverTuning = new arStructuredData(s);
  BONDED_ID = bonded;
  CLIENT_TUNING_DATA = client;
  SERVER_TUNING_DATA = server;
  return true;
}

arBarrierRecordKind ar_barrierClientRecord(arBarrierRecords& records, const char* record, int size,
                                           int& serverSendSize) {
  if (!records.built() || !record || size < 12 || ar_rawDataGetSize(record) != size) {
    return arBarrierRecordKind::unknown;
  }
  const int id = ar_rawDataGetID(record);
  if (id == records.handshake->getID()) {
    return arBarrierRecordKind::echo;
  }
  if (id != records.serverTuning->getID()) {
    return arBarrierRecordKind::unknown;
  }
  int value = -1;
  if (!records.serverTuning->unpack(record, size) ||
      records.serverTuning->getDataDimension(records.SERVER_TUNING_DATA) < 1 ||
      !records.serverTuning->dataOut(records.SERVER_TUNING_DATA, &value, AR_INT, 1)) {
    // A release with an unreadable size still counts as a release; reported as unknown, it would
    // leave the client's sync waiting. So 100 gives 100, while -5 or a missing field gives 0.
    value = -1;
  }
  serverSendSize = value < 0 ? 0 : value;
  return arBarrierRecordKind::release;
}
