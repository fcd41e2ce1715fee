// One record: an instance of a record template holding a typed array per
// field, with the binary codec (pack, copying unpack, zero-copy parse) and the
// tagged-text writer. Records are long-lived and reused: storage only grows.
#ifndef AR_STRUCTURED_DATA_H
#define AR_STRUCTURED_DATA_H

#include <cstdio>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "arDataTemplate.h"
#include "arDataType.h"

class arTemplateDictionary;

class arStructuredData {
 public:
  explicit arStructuredData(arDataTemplate* t);
  arStructuredData(arTemplateDictionary* dictionary, const char* name);
  arStructuredData(const arStructuredData&);
  arStructuredData& operator=(const arStructuredData&);
  ~arStructuredData();

  explicit operator bool() const { return _fValid; }
  int getID() const { return _dataID; }
  std::string getName() const { return _name; }
  int numberDataItems() const { return _numberDataItems; }

  // Field access by index.
  arDataType getDataType(int i) const;
  int getDataDimension(int i) const;
  bool setDataDimension(int i, int n);
  int getStorageDimension(int i) const;
  bool setStorageDimension(int i, int n);
  const void* getConstDataPtr(int i, arDataType t) const;
  void* getDataPtr(int i, arDataType t);
  bool dataIn(int i, const void* src, arDataType t, int n);
  bool dataOut(int i, void* dst, arDataType t, int n) const;
  // Borrows p (n elements, no type check); the record never frees it.
  bool ptrIn(int i, void* p, int n);
  std::string getDataString(int i) const;
  bool dataInString(int i, const std::string& s);
  bool dataInString(int i, const char* s);
  // First element of an AR_INT / AR_FLOAT field; 0 with a warning for a field
  // of another type or without elements.
  int getDataInt(int i) const;
  float getDataFloat(int i) const;
  bool getDataFieldName(int i, std::string& out) const;
  void getFieldNames(std::vector<std::string>& out) const;
  // True when field i owns its array (false for borrowed or absent arrays).
  bool isOwned(int i) const;

  // Field access by name.
  int getDataFieldIndex(const std::string& name) const;
  arDataType getDataType(const std::string& name) const;
  int getDataDimension(const std::string& name) const;
  bool setDataDimension(const std::string& name, int n);
  int getStorageDimension(const std::string& name) const;
  bool setStorageDimension(const std::string& name, int n);
  const void* getConstDataPtr(const std::string& name, arDataType t) const;
  void* getDataPtr(const std::string& name, arDataType t);
  // A NULL source or n <= 0 sets the data dimension to 0 without a type check.
  bool dataIn(const std::string& name, const void* src, arDataType t, int n);
  bool dataOut(const std::string& name, void* dst, arDataType t, int n) const;
  std::string getDataString(const std::string& name) const;
  bool dataInString(const std::string& name, const std::string& s);
  bool dataInString(const std::string& name, const char* s);
  int getDataInt(const std::string& name) const;
  float getDataFloat(const std::string& name) const;

  // Binary codec. size() is -1 when the record would not fit in 2 GiB.
  int size() const;
  // dest must hold size() bytes; padding bytes are zeroed.
  bool pack(char* dest) const;
  // Decoders take the number of readable bytes and reject a record whose size
  // word, field headers or data do not fit in it. The forms without a length
  // trust the record's own size word.
  bool unpack(const char* src, int length);
  bool unpack(const char* src);
  // Zero copy: every field borrows its data from src, which must outlive use.
  bool parse(char* src, int length);
  bool parse(char* src);
  void dump(bool verbose = false) const;

  // Tagged-text writer.
  void print(FILE* file) const;
  void print(std::ostream& s) const;

 private:
  bool _fValid;
  ARint _dataID;
  ARint _numberDataItems;
  std::vector<void*> _dataPtr;
  std::vector<char> _owned;
  // A small owned array a parse let go of, per field, kept for the next dataIn of that field:
  // a parsed record that gets one value written back (an assigned ID) then costs no heap block.
  std::vector<void*> _spare;
  std::vector<int> _spareDimension;
  std::vector<int> _dataDimension;
  std::vector<int> _storageDimension;
  std::vector<arDataType> _dataType;
  std::vector<std::string> _dataName;
  std::map<std::string, int> _dataNameMap;
  std::string _name;

  void _construct(arDataTemplate* t);
  void _release();
  // Gives up field i's owned array: kept as its spare when small, else freed.
  void _letGo(int i);
  void _copyFrom(const arStructuredData& rhs);
  // pack for records with an untyped field, a negative dimension, an absent array or a size
  // near 2 GiB: checks and reports each field as it goes.
  bool _packFieldByField(char* dest) const;
  bool _checkHeader(const char* src, int length, const char* op, int& size);
  bool _checkField(const char* src, int size, int p, int i, const char* op, int& d,
                   arDataType& t) const;
  int _lookup(const std::string& name) const;
};

// While one lives on a thread, the record codec's error lines on that thread (unpacking and
// parsing records, the parser's binary reads) are kept in it instead of going out: for a reader
// of a peer's records, which logs why a record failed within bounds of its own.
class arRecordErrorHold {
 public:
  arRecordErrorHold();
  ~arRecordErrorHold();
  arRecordErrorHold(const arRecordErrorHold&) = delete;
  arRecordErrorHold& operator=(const arRecordErrorHold&) = delete;
  // The first line held, without its line end; "" when none came.
  const std::string& first() const { return _first; }
  // For the codec: true when a hold on this thread took the line.
  static bool take(const std::string& line);

 private:
  arRecordErrorHold* _outer;
  std::string _first;
};

std::ostream& operator<<(std::ostream& s, const arStructuredData& d);

// Copies an AR_CHAR field into out; false with a message when it cannot.
bool ar_getStructuredDataStringField(arStructuredData* d, const std::string& name,
                                     std::string& out);

#endif
