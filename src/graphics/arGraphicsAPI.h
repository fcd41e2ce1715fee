// The procedural scene-building calls: every edit becomes a record of the
// graphics language (two for a call that makes a node) applied through the
// database's alter(), like records from a file or a peer.
//
// By-ID forms change the node with that ID and return true when the database
// answered with a node; by-name forms make a node called `name` under the
// first node called `parentName` and return its ID, or -1 (a node made before
// a later step failed stays). The calls fill records that the database lends:
// they must not run on two threads at once. The array calls' pointer forms
// lend the caller's arrays to the record for the duration of the call only.
#ifndef AR_GRAPHICS_API_H
#define AR_GRAPHICS_API_H

#include <string>
#include <vector>

#include "arGraphicsStateNode.h"
#include "arMath.h"

class arDatabaseNode;
class arGraphicsDatabase;
class arHead;

// Makes `database` the target of the calls; the module neither owns nor deletes it.
void dgSetGraphicsDatabase(arGraphicsDatabase* database);

// The node comes back without a reference for the caller.
arDatabaseNode* dgGetNode(const std::string& name);
// "NULL" when no node has that ID.
std::string dgGetNodeName(int ID);
arDatabaseNode* dgMakeNode(const std::string& name, const std::string& parentName,
                           const std::string& type);
// Erases the node with its subtree; the root keeps itself and loses the rest.
bool dgErase(const std::string& name);

bool dgTransform(int ID, const arMatrix4& matrix);
int dgTransform(const std::string& name, const std::string& parentName, const arMatrix4& matrix);

// Pixels: width x height x (4 with alpha, else 3) bytes, copied; sides of at most 16384.
bool dgTexture(int ID, bool alpha, int width, int height, const char* pixels);
int dgTexture(const std::string& name, const std::string& parentName, bool alpha, int width,
              int height, const char* pixels);
// alpha: the transparent colour key, -1 for none.
bool dgTexture(int ID, const std::string& fileName, int alpha);
int dgTexture(const std::string& name, const std::string& parentName, const std::string& fileName,
              int alpha);

bool dgBoundingSphere(int ID, int visibility, float radius, const arVector3& position);
int dgBoundingSphere(const std::string& name, const std::string& parentName, int visibility,
                     float radius, const arVector3& position);

bool dgVisibility(int ID, int visibility);
int dgVisibility(const std::string& name, const std::string& parentName, int visibility);

bool dgBlend(int ID, float factor);
int dgBlend(const std::string& name, const std::string& parentName, float factor);

bool dgDrawable(int ID, int type, int number);
int dgDrawable(const std::string& name, const std::string& parentName, int type, int number);

bool dgMaterial(int ID, const arVector3& diffuse, const arVector3& ambient,
                const arVector3& specular, const arVector3& emissive, float exponent, float alpha);
int dgMaterial(const std::string& name, const std::string& parentName, const arVector3& diffuse,
               const arVector3& ambient, const arVector3& specular, const arVector3& emissive,
               float exponent, float alpha);

// attenuate: constant, linear, quadratic.
bool dgLight(int ID, int lightID, arVector4 position, const arVector3& diffuse,
             const arVector3& ambient, const arVector3& specular, const arVector3& attenuate,
             const arVector3& spotDirection, float spotCutoff, float spotExponent);
int dgLight(const std::string& name, const std::string& parentName, int lightID, arVector4 position,
            const arVector3& diffuse, const arVector3& ambient, const arVector3& specular,
            const arVector3& attenuate, const arVector3& spotDirection, float spotCutoff,
            float spotExponent);

bool dgCamera(int ID, int cameraID, float left, float right, float bottom, float top,
              float nearClip, float farClip, const arVector3& eyePosition,
              const arVector3& centerPosition, const arVector3& upDirection);
int dgCamera(const std::string& name, const std::string& parentName, int cameraID, float left,
             float right, float bottom, float top, float nearClip, float farClip,
             const arVector3& eyePosition, const arVector3& centerPosition,
             const arVector3& upDirection);

bool dgBumpMap(int ID, const std::string& fileName, float height);
int dgBumpMap(const std::string& name, const std::string& parentName, const std::string& fileName,
              float height);

bool dgStateFloat(int ID, const std::string& stateName, float value);
int dgStateFloat(const std::string& name, const std::string& parentName,
                 const std::string& stateName, float value);
bool dgStateInt(int ID, const std::string& stateName, arGraphicsStateValue value1,
                arGraphicsStateValue value2);
int dgStateInt(const std::string& name, const std::string& parentName, const std::string& stateName,
               arGraphicsStateValue value1, arGraphicsStateValue value2);

bool dgBillboard(int ID, int visibility, const std::string& text);
int dgBillboard(const std::string& name, const std::string& parentName, int visibility,
                const std::string& text);

bool dgViewer(int ID, const arHead& head);
// The new node is always called "kvh_viewer".
int dgViewer(const std::string& parentName, const arHead& head);

// Array nodes. IDs pick the elements to change; the forms without IDs replace
// the whole array. Pointer forms: `number` IDs and `number` elements (3, 3, 4,
// 2 or 1 numbers each), borrowed for the call; vector forms copy once.
bool dgPoints(int ID, int number, int* IDs, float* positions);
bool dgPoints(int ID, int number, float* positions);
int dgPoints(const std::string& name, const std::string& parentName, int number, int* IDs,
             float* positions);
int dgPoints(const std::string& name, const std::string& parentName, int number, float* positions);
bool dgPoints(int ID, std::vector<arVector3>& positions);
int dgPoints(const std::string& name, const std::string& parentName,
             std::vector<arVector3>& positions);
bool dgPoints(int ID, std::vector<int>& IDs, std::vector<arVector3>& positions);
int dgPoints(const std::string& name, const std::string& parentName, std::vector<int>& IDs,
             std::vector<arVector3>& positions);

bool dgNormal3(int ID, int number, int* IDs, float* normals);
bool dgNormal3(int ID, int number, float* normals);
int dgNormal3(const std::string& name, const std::string& parentName, int number, int* IDs,
              float* normals);
int dgNormal3(const std::string& name, const std::string& parentName, int number, float* normals);
bool dgNormal3(int ID, std::vector<arVector3>& normals);
int dgNormal3(const std::string& name, const std::string& parentName,
              std::vector<arVector3>& normals);
bool dgNormal3(int ID, std::vector<int>& IDs, std::vector<arVector3>& normals);
int dgNormal3(const std::string& name, const std::string& parentName, std::vector<int>& IDs,
              std::vector<arVector3>& normals);

bool dgColor4(int ID, int number, int* IDs, float* colors);
bool dgColor4(int ID, int number, float* colors);
int dgColor4(const std::string& name, const std::string& parentName, int number, int* IDs,
             float* colors);
int dgColor4(const std::string& name, const std::string& parentName, int number, float* colors);
bool dgColor4(int ID, std::vector<arVector4>& colors);
int dgColor4(const std::string& name, const std::string& parentName,
             std::vector<arVector4>& colors);
bool dgColor4(int ID, std::vector<int>& IDs, std::vector<arVector4>& colors);
int dgColor4(const std::string& name, const std::string& parentName, std::vector<int>& IDs,
             std::vector<arVector4>& colors);

bool dgTex2(int ID, int number, int* IDs, float* coords);
bool dgTex2(int ID, int number, float* coords);
int dgTex2(const std::string& name, const std::string& parentName, int number, int* IDs,
           float* coords);
int dgTex2(const std::string& name, const std::string& parentName, int number, float* coords);
bool dgTex2(int ID, std::vector<arVector2>& coords);
int dgTex2(const std::string& name, const std::string& parentName, std::vector<arVector2>& coords);
bool dgTex2(int ID, std::vector<int>& IDs, std::vector<arVector2>& coords);
int dgTex2(const std::string& name, const std::string& parentName, std::vector<int>& IDs,
           std::vector<arVector2>& coords);

bool dgIndex(int ID, int number, int* IDs, int* indices);
bool dgIndex(int ID, int number, int* indices);
int dgIndex(const std::string& name, const std::string& parentName, int number, int* IDs,
            int* indices);
int dgIndex(const std::string& name, const std::string& parentName, int number, int* indices);
bool dgIndex(int ID, std::vector<int>& indices);
int dgIndex(const std::string& name, const std::string& parentName, std::vector<int>& indices);
bool dgIndex(int ID, std::vector<int>& IDs, std::vector<int>& indices);
int dgIndex(const std::string& name, const std::string& parentName, std::vector<int>& IDs,
            std::vector<int>& indices);

// Plug-in nodes. A null array pointer sends no values of its type, whatever
// its count; a null string pointer sends "numstrings" 0 and leaves "string" as
// it was. Longs must fit the record's 32 bits.
bool dgPlugin(int ID, const std::string& fileName, int* ints, int numInts, float* floats,
              int numFloats, long* longs, int numLongs, double* doubles, int numDoubles,
              std::vector<std::string>* strings);
int dgPlugin(const std::string& name, const std::string& parentName, const std::string& fileName,
             int* ints, int numInts, float* floats, int numFloats, long* longs, int numLongs,
             double* doubles, int numDoubles, std::vector<std::string>* strings);
bool dgPlugin(int ID, const std::string& fileName, std::vector<int>& ints,
              std::vector<float>& floats, std::vector<long>& longs, std::vector<double>& doubles,
              std::vector<std::string>& strings);
int dgPlugin(const std::string& name, const std::string& parentName, const std::string& fileName,
             std::vector<int>& ints, std::vector<float>& floats, std::vector<long>& longs,
             std::vector<double>& doubles, std::vector<std::string>& strings);

// Plug-in nodes of the script library "arPythonGraphicsPlugin": the ints get
// the flag (1 or 0) appended, the strings script1 and then script2.
bool dgPython(int ID, const std::string& script1, const std::string& script2, bool flag,
              std::vector<int>& ints, std::vector<float>& floats, std::vector<long>& longs,
              std::vector<double>& doubles, std::vector<std::string>& strings);
int dgPython(const std::string& name, const std::string& parentName, const std::string& script1,
             const std::string& script2, bool flag, std::vector<int>& ints,
             std::vector<float>& floats, std::vector<long>& longs, std::vector<double>& doubles,
             std::vector<std::string>& strings);
bool dgPython(int ID, const std::string& script1, const std::string& script2, bool flag, int* ints,
              int numInts, float* floats, int numFloats, long* longs, int numLongs, double* doubles,
              int numDoubles, std::vector<std::string>* strings);
int dgPython(const std::string& name, const std::string& parentName, const std::string& script1,
             const std::string& script2, bool flag, int* ints, int numInts, float* floats,
             int numFloats, long* longs, int numLongs, double* doubles, int numDoubles,
             std::vector<std::string>* strings);

#endif
