// How the framework names and finds files: directory separators, ";"-separated
// search paths, the search for a file or directory along a path, existence tests,
// listings, the working directory, environment variables, the user and pipes.
#pragma once

#include <cstdio>
#include <list>
#include <map>
#include <string>

// The native directory separator is "/"; names written with "\" are converted.
char ar_pathDelimiter();
char ar_oppositePathDelimiter();
std::string& ar_fixPathDelimiter(std::string& name);
std::string& ar_scrubPath(std::string& name);  // deprecated spelling of ar_fixPathDelimiter
std::string& ar_pathAddSlash(std::string& name);

// The entry of a ";" list starting at position; position moves past its ";".
std::string ar_pathToken(const std::string& path, int& position);

std::string ar_getExtension(const std::string& name);
std::string ar_stripExeName(const std::string& name);
std::string ar_exePath(const std::string& name);

// Searches the entries of path (each optionally with subdirectory under it) and
// then the bare name. The walk stops at the first empty entry. Results are "NULL"
// when nothing was found.
std::string ar_fileFind(const std::string& name, const std::string& subdirectory,
                        const std::string& path);
std::string ar_directoryFind(const std::string& name, const std::string& subdirectory,
                             const std::string& path);
// complaint, when not null, names the caller in the failure message.
FILE* ar_fileOpen(const std::string& name, const std::string& subdirectory, const std::string& path,
                  const std::string& mode, const char* complaint);
FILE* ar_fileOpen(const std::string& name, const std::string& path, const std::string& mode);
int ar_fileClose(FILE* file);

bool ar_isFile(const char* name);
bool ar_isDirectory(const char* name);
// These return false only when the file system could not be asked.
bool ar_fileItemExists(std::string name, bool& exists);
bool ar_fileExists(std::string name, bool& exists, bool& isFile);
bool ar_directoryExists(std::string name, bool& exists, bool& isDirectory);
// Full names (directory + entry) of every entry but "..", in enumeration order.
std::list<std::string> ar_listDirectory(const std::string& name);
bool ar_getWorkingDirectory(std::string& name);
bool ar_setWorkingDirectory(std::string name);

// "NULL" when the variable is not set.
std::string ar_getenv(const std::string& name);
void ar_setenv(const std::string& name, const std::string& value);
void ar_setenv(const std::string& name, int value);
// The environment variables whose names begin with "KVH".
bool ar_getKvhEnv(std::map<std::string, std::string>& variables);
// Login name of the effective user; "" when the system does not know it.
std::string ar_getUser();

// Pipe transfers to a launching process. Read and Write move exactly size bytes
// (false on end of file or error); ReadNonBlock waits at most timeout
// milliseconds in all and returns the number of bytes it read.
bool ar_safePipeRead(int descriptor, char* buffer, int size);
int ar_safePipeReadNonBlock(int descriptor, char* buffer, int size, int timeout);
bool ar_safePipeWrite(int descriptor, const char* buffer, int size);
