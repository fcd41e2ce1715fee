// The sound-building calls: each fills one of the database's prebuilt records
// and applies it through the database's alter(), so on the master one call
// changes the sound of every render host. Name forms make a node under a
// parent found by name and return its ID (-1 on failure); ID forms change an
// existing node. Errors are one line on the standard error stream.
#ifndef AR_SOUND_API_H
#define AR_SOUND_API_H

#include <string>

#include "arMath.h"

class arDatabaseNode;
class arSoundDatabase;

// NULL is refused and keeps the current database.
void dsSetSoundDatabase(arSoundDatabase* database);

arDatabaseNode* dsMakeNode(const std::string& name, const std::string& parentName,
                           const std::string& type);

bool dsTransform(int ID, const arMatrix4& matrix);
int dsTransform(const std::string& name, const std::string& parentName, const arMatrix4& matrix);

bool dsLoop(int ID, const std::string& fileName, int loop, float amplitude, const float* xyz);
bool dsLoop(int ID, const std::string& fileName, int loop, float amplitude, const arVector3& xyz);
int dsLoop(const std::string& name, const std::string& parentName, const std::string& fileName,
           int loop, float amplitude, const float* xyz);
int dsLoop(const std::string& name, const std::string& parentName, const std::string& fileName,
           int loop, float amplitude, const arVector3& xyz);

bool dsStream(int ID, const std::string& fileName, int paused, float amplitude, int time);
int dsStream(const std::string& name, const std::string& parentName, const std::string& fileName,
             int paused, float amplitude, int time);

bool dsSpeak(int ID, const std::string& text);
int dsSpeak(const std::string& name, const std::string& parentName, const std::string& text);

// Moves the listener node "kvh_player", made under "root" on first use.
bool dsPlayer(const arMatrix4& headMatrix, const arVector3& midEyeOffset, float unitConversion);

bool dsErase(const std::string& name);

#endif
