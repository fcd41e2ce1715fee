// The router of framework objects' records inside the frame record. The wire format is a plain
// run of packed records, each starting with its own size word; the slave side checks every size
// word against the bytes left before it trusts it.
#include "arMasterSlaveDataRouter.h"

#include <climits>

#include "arLogStream.h"
#include "arStructuredData.h"
#include "arStructuredDataParser.h"

namespace {
const char* const kRouterID = "kvh_router_id";
// Size and template ID words of a packed record.
const int kRecordHeader = 12;
}  // namespace

arMasterSlaveDataRouter::arMasterSlaveDataRouter()
    : _parser(nullptr), _transferBuffer(1), _transferSize(0), _started(false), _nextID(0) {}

arMasterSlaveDataRouter::~arMasterSlaveDataRouter() {
  delete _parser;
  _objectTable.clear();
}

bool arMasterSlaveDataRouter::registerFrameworkObject(arFrameworkObject* object) {
  if (_started) {
    ar_log_error() << "arMasterSlaveDataRouter cannot register object after start.\n";
    return false;
  }
  if (!object) {
    ar_log_error() << "arMasterSlaveDataRouter: registerFrameworkObject(NULL).\n";
    return false;
  }
  arTemplateDictionary* d = object->getDictionary();
  if (!d) {
    ar_log_error() << "arMasterSlaveDataRouter: registerFrameworkObject(NULL).\n";
    return false;
  }
  for (auto& t : *d) {
    if (!t.second || t.second->getAttributeID(kRouterID) < 0) {
      ar_log_error() << "arMasterSlaveDataRouter: template lacks ID field.\n";
      return false;
    }
  }
  for (auto& t : *d) {
    // Looked up without the dictionary's not-found error: a new name is the normal case.
    const auto mine = _findTemplate(t.second->getName());
    if (mine != _dictionary.end())
      t.second->setID(mine->second->getID());
    else
      (void)_dictionary.add(t.second);
  }
  _objectTable[_nextID++] = object;
  return true;
}

arTemplateDictionary::iterator arMasterSlaveDataRouter::_findTemplate(const std::string& name) {
  for (auto t = _dictionary.begin(); t != _dictionary.end(); ++t)
    if (t->first == name) return t;
  return _dictionary.end();
}

bool arMasterSlaveDataRouter::start() {
  _dictionary.renumber();
  if (!_parser) _parser = new arStructuredDataParser(&_dictionary);
  _started = true;
  for (auto& o : _objectTable) (void)o.second->start();
  return true;
}

void arMasterSlaveDataRouter::internalDumpState() {
  _transferSize = 0;
  for (auto& o : _objectTable) {
    if (!o.second->changed()) continue;
    arStructuredData* record = o.second->dumpData();
    if (!record) continue;
    (void)_appendRecord(record, o.first);
    delete record;
  }
}

bool arMasterSlaveDataRouter::_appendRecord(arStructuredData* record, int id) {
  const ARint routerID = id;
  if (!record->dataIn(kRouterID, &routerID, AR_INT, 1)) {
    ar_log_error() << "arMasterSlaveDataRouter: record of object " << id << " lacks ID field.\n";
    return false;
  }
  const int recordSize = record->size();
  // The buffer's capacity is an int and it grows to twice the need: a record that would take it
  // past that is dropped rather than wrap the size around.
  if (recordSize < 0 || recordSize > (INT_MAX / 2) - _transferSize) {
    ar_log_error() << "arMasterSlaveDataRouter: record of object " << id << " too large.\n";
    return false;
  }
  const int needed = recordSize + _transferSize;
  if (_transferBuffer.size() < needed) {
    _transferBuffer.resize(2 * needed);
    ar_log_remark() << "arMasterSlaveDataRouter growing buffer to size = " << 2 * needed << "\n";
  }
  record->pack(_transferBuffer.data + _transferSize);
  _transferSize = needed;
  return true;
}

const char* arMasterSlaveDataRouter::getTransferBuffer(int& size) const {
  size = _transferSize;
  return _transferBuffer.data;
}

void arMasterSlaveDataRouter::setRemoteStreamConfig(const arStreamConfig& config) {
  _remoteStreamConfig = config;
  for (auto& o : _objectTable) o.second->setRemoteStreamConfig(config);
}

void arMasterSlaveDataRouter::draw() {
  for (auto& o : _objectTable) o.second->draw();
}

bool arMasterSlaveDataRouter::routeMessages(char* data, int size) {
  int position = 0;
  while (position < size) {
    const int left = size - position;
    int recordSize = 0;
    arStructuredData* record =
        (_parser && data && left >= kRecordHeader)
            ? _parser->parse(data + position, recordSize, left, _remoteStreamConfig)
            : nullptr;
    // The parser checks the size word against the bytes left; the router checks again, so that
    // a size word that is not positive can never leave it looping in place.
    if (!record || recordSize < kRecordHeader || recordSize > left) {
      if (record) _parser->recycle(record);
      ar_log_error() << "arMasterSlaveDataRouter failed to parse data.\n";
      return false;
    }
    position += recordSize;
    int id = -1;
    const int field = record->getDataFieldIndex(kRouterID);
    if (field >= 0 && record->getDataType(field) == AR_INT && record->getDataDimension(field) >= 1)
      id = static_cast<const ARint*>(record->getConstDataPtr(field, AR_INT))[0];
    const auto o = _objectTable.find(id);
    if (o == _objectTable.end())
      ar_log_error() << "arMasterSlaveDataRouter: no such object in table.\n";
    else if (!o->second->receiveData(record))
      ar_log_error() << "arMasterSlaveDataRouter: receiveData failed.\n";
    _parser->recycle(record);
  }
  return true;
}
