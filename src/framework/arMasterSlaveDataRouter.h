// Keeps framework objects identical on every render host: on the master each changed object
// dumps its state as a record and the router packs the records into one byte buffer that rides
// in the frame record; on a slave the router parses that buffer and hands every record to the
// object its "kvh_router_id" names. Main thread only: nothing here is locked.
#pragma once

#include <map>
#include <string>

#include "arBuffer.h"
#include "arFrameworkObject.h"
#include "arStreamConfig.h"

class arStructuredDataParser;

class arMasterSlaveDataRouter : public arFrameworkObject {
 public:
  arMasterSlaveDataRouter();
  // Frees the parser and the buffer; the registered objects and their templates are the
  // caller's and outlive the router.
  ~arMasterSlaveDataRouter() override;

  // Only before start(). The object's templates join the router's dictionary (or take the ID
  // of a template of the same name already there); the object gets the next router ID.
  bool registerFrameworkObject(arFrameworkObject* object);
  bool start() override;
  // Master, once per frame: packs one record per changed object, in router ID order.
  void internalDumpState();
  // Valid until the next internalDumpState().
  const char* getTransferBuffer(int& size) const;
  // Slave, once per received frame: false when a record cannot be parsed (the records before it
  // were delivered, the rest are dropped).
  bool routeMessages(char* data, int size);
  void setRemoteStreamConfig(const arStreamConfig& config) override;
  void draw() override;

  // For tests and the benchmark: bytes the transfer buffer can hold.
  int getTransferCapacity() const { return _transferBuffer.size(); }
  int getNumberObjects() const { return int(_objectTable.size()); }

 private:
  bool _appendRecord(arStructuredData* record, int id);
  arTemplateDictionary::iterator _findTemplate(const std::string& name);

  arStructuredDataParser* _parser;
  arBuffer<char> _transferBuffer;
  int _transferSize;
  std::map<int, arFrameworkObject*> _objectTable;
  bool _started;
  int _nextID;
};
