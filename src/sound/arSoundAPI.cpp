// The sound-building calls. They share the database's prebuilt records, so
// calls must not overlap (the framework makes them from its main thread).
#include "arSoundAPI.h"

#include <iostream>

#include "arSoundDatabase.h"

namespace {

// Set by dsSetSoundDatabase and used by all the calls below through databaseSet(). Nothing here
// deletes it, so it must outlive its use by these calls.
arSoundDatabase* __database = nullptr;
// Field indices only; every language instance numbers its fields alike.
arSoundLanguage __lang;

bool databaseSet() {
  if (__database) return true;
  std::cerr << "ambrel error: dsSetSoundDatabase not yet called.\n";
  return false;
}

// Returns false in every case, so that a bool call can report and fail in one return statement.
bool dataInFailed(const char* function) {
  std::cerr << "ambrel arSoundAPI error: " << function << " dataIn failed.\n";
  return false;
}

// Hands a filled record to the database and reduces the node that alter returns to success or
// failure. Callers check databaseSet() first, as the pointer is not tested here.
bool apply(arStructuredData* record) {
  return __database->alter(record, false) != nullptr;
}

// Maps a failed dsMakeNode to -1, the value that the name forms test for and return.
int idOf(arDatabaseNode* node) {
  return node ? node->getID() : -1;
}

}  // namespace

void dsSetSoundDatabase(arSoundDatabase* database) {
  if (!database) {
    std::cerr << "ambrel error: dsSetSoundDatabase(NULL).\n";
    return;
  }
  __database = database;
}

arDatabaseNode* dsMakeNode(const std::string& name, const std::string& parentName,
                           const std::string& type) {
  if (!databaseSet()) return nullptr;
  arDatabaseNode* parent = __database->getNode(parentName, true, false);
  if (!parent) return nullptr;
  arStructuredData* r = __database->getMakeNodeRecord();
  // The record carries -1 because the node does not exist yet. Callers take the real ID from the
  // node that alter returns.
  const int parentID = parent->getID(), ID = -1;
  // The chain stops at the first field that fails, and the record is then not applied, so a
  // half-filled record never reaches alter.
  if (!r || !r->dataIn(__lang.AR_MAKE_NODE_PARENT_ID, &parentID, AR_INT, 1) ||
      !r->dataIn(__lang.AR_MAKE_NODE_ID, &ID, AR_INT, 1) ||
      !r->dataInString(__lang.AR_MAKE_NODE_NAME, name) ||
      !r->dataInString(__lang.AR_MAKE_NODE_TYPE, type)) {
    dataInFailed("dsMakeNode");
    return nullptr;
  }
  return __database->alter(r, false);
}

bool dsTransform(int ID, const arMatrix4& matrix) {
  // A negative ID is refused before the database check and without an error line, so passing on
  // the -1 of a failed call stays quiet.
  if (ID < 0) return false;
  if (!databaseSet()) return false;
  // The record belongs to the database and is reused by each call, which is why it is filled anew
  // and not deleted here.
  arStructuredData* r = __database->_transformData;
  if (!r || !r->dataIn(__lang.AR_TRANSFORM_ID, &ID, AR_INT, 1) ||
      !r->dataIn(__lang.AR_TRANSFORM_MATRIX, matrix.v, AR_FLOAT, 16))
    return dataInFailed("dsTransform");
  return apply(r);
}

int dsTransform(const std::string& name, const std::string& parentName, const arMatrix4& matrix) {
  // Two records are applied in turn: one makes the node, the next sets its matrix. If only the
  // second fails, the result is -1 although the node has been made.
  const int ID = idOf(dsMakeNode(name, parentName, "transform"));
  return ID >= 0 && dsTransform(ID, matrix) ? ID : -1;
}

bool dsLoop(int ID, const std::string& fileName, int loop, float amplitude, const float* xyz) {
  if (ID < 0) return false;
  if (!databaseSet()) return false;
  arStructuredData* r = __database->_fileWavData;
  // A null xyz is caught before any field is written and is reported like a failed dataIn. Every
  // field is set on each call, so no value from an earlier dsLoop on another node carries over.
  if (!r || !xyz || !r->dataIn(__lang.AR_FILEWAV_ID, &ID, AR_INT, 1) ||
      !r->dataInString(__lang.AR_FILEWAV_FILE, fileName) ||
      !r->dataIn(__lang.AR_FILEWAV_LOOP, &loop, AR_INT, 1) ||
      !r->dataIn(__lang.AR_FILEWAV_AMPL, &amplitude, AR_FLOAT, 1) ||
      !r->dataIn(__lang.AR_FILEWAV_XYZ, xyz, AR_FLOAT, 3))
    return dataInFailed("dsLoop");
  return apply(r);
}

bool dsLoop(int ID, const std::string& fileName, int loop, float amplitude, const arVector3& xyz) {
  return dsLoop(ID, fileName, loop, amplitude, xyz.v);
}

int dsLoop(const std::string& name, const std::string& parentName, const std::string& fileName,
           int loop, float amplitude, const float* xyz) {
  const int ID = idOf(dsMakeNode(name, parentName, "fileWav"));
  // The && binds tighter than the ?:, so the ID is returned only when the node was made and its
  // values were applied. With ID 7 and a failing dsLoop the result is -1.
  return ID >= 0 && dsLoop(ID, fileName, loop, amplitude, xyz) ? ID : -1;
}

int dsLoop(const std::string& name, const std::string& parentName, const std::string& fileName,
           int loop, float amplitude, const arVector3& xyz) {
  return dsLoop(name, parentName, fileName, loop, amplitude, xyz.v);
}

bool dsStream(int ID, const std::string& fileName, int paused, float amplitude, int time) {
  if (ID < 0) return false;
  if (!databaseSet()) return false;
  arStructuredData* r = __database->_streamData;
  // All five fields go into the shared record each time. To change only the amplitude, a caller
  // must still pass the file, paused state and time it wants to keep.
  if (!r || !r->dataIn(__lang.AR_STREAM_ID, &ID, AR_INT, 1) ||
      !r->dataInString(__lang.AR_STREAM_FILE, fileName) ||
      !r->dataIn(__lang.AR_STREAM_PAUSED, &paused, AR_INT, 1) ||
      !r->dataIn(__lang.AR_STREAM_AMPLITUDE, &amplitude, AR_FLOAT, 1) ||
      !r->dataIn(__lang.AR_STREAM_TIME, &time, AR_INT, 1))
    return dataInFailed("dsStream");
  return apply(r);
}

int dsStream(const std::string& name, const std::string& parentName, const std::string& fileName,
             int paused, float amplitude, int time) {
  const int ID = idOf(dsMakeNode(name, parentName, "stream"));
  return ID >= 0 && dsStream(ID, fileName, paused, amplitude, time) ? ID : -1;
}

bool dsSpeak(int ID, const std::string& text) {
  if (ID < 0) return false;
  if (!databaseSet()) return false;
  arStructuredData* r = __database->_speechData;
  if (!r || !r->dataIn(__lang.AR_SPEECH_ID, &ID, AR_INT, 1) ||
      !r->dataInString(__lang.AR_SPEECH_TEXT, text))
    return dataInFailed("dsSpeak");
  return apply(r);
}

int dsSpeak(const std::string& name, const std::string& parentName, const std::string& text) {
  const int ID = idOf(dsMakeNode(name, parentName, "speech"));
  return ID >= 0 && dsSpeak(ID, text) ? ID : -1;
}

bool dsPlayer(const arMatrix4& headMatrix, const arVector3& midEyeOffset, float unitConversion) {
  if (!databaseSet()) return false;
  // The listener is looked up by name on every call, so no ID is cached here that could go stale
  // when the tree is emptied. If there is no such node it is made, and only a failure of that ends
  // the call.
  arDatabaseNode* player = __database->getNode("kvh_player", false, false);
  if (!player) player = dsMakeNode("kvh_player", "root", "player");
  if (!player) return false;
  arStructuredData* r = __database->_playerData;
  const int ID = player->getID();
  if (!r || !r->dataIn(__lang.AR_PLAYER_ID, &ID, AR_INT, 1) ||
      !r->dataIn(__lang.AR_PLAYER_MATRIX, headMatrix.v, AR_FLOAT, 16) ||
      !r->dataIn(__lang.AR_PLAYER_MID_EYE_OFFSET, midEyeOffset.v, AR_FLOAT, 3) ||
      !r->dataIn(__lang.AR_PLAYER_UNIT_CONVERSION, &unitConversion, AR_FLOAT, 1))
    return dataInFailed("dsPlayer");
  return apply(r);
}

bool dsErase(const std::string& name) {
  if (!databaseSet()) return false;
  arDatabaseNode* node = __database->getNode(name, true, false);
  if (!node) return false;
  arStructuredData* r = __database->getEraseRecord();
  // The erase record names its node by ID, not by name. The ID is copied to a local first, so the
  // node itself is not touched once alter has run.
  const int ID = node->getID();
  if (!r || !r->dataIn(__lang.AR_ERASE_ID, &ID, AR_INT, 1)) return dataInFailed("dsErase");
  return apply(r);
}
