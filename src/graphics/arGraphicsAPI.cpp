// The scene-building calls. Each fills a record that the database owns and
// lends (its prebuilt record of the template, or the base's "make node" and
// "erase" records) and applies it with alter(). Field indices come from a
// language of the module's own: every graphics language numbers its templates
// and fields alike.
// [SECTION] module state and helpers
// [SECTION] nodes by name
// [SECTION] single-record operations
// [SECTION] array operations
// [SECTION] plug-in operations
#include "arGraphicsAPI.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "arGraphicsDatabase.h"
#include "arGraphicsLanguage.h"
#include "arHead.h"
#include "arLogStream.h"
#include "arStringUtilities.h"

// [SECTION] module state and helpers

namespace {

// The database that each call in this module works on. It is borrowed: nothing here deletes it, so
// it has to outlive the calls made while it is set.
arGraphicsDatabase* __database = nullptr;

// Built at the first call instead of at program start, so it does not depend on the order in which
// static objects of other modules are constructed.
const arGraphicsLanguage& gfx() {
  static const arGraphicsLanguage language;
  return language;
}

void reportNoDatabase() {
  fputs("ambrel error: dgSetGraphicsDatabase not yet called.\n", stderr);
}

// A by-ID call goes on: a negative ID fails silently, a missing database with its line.
bool ready(int ID) {
  // The sign is tested before the database. The by-name calls return -1 on failure, so a caller
  // that passes such a result on to a by-ID call gets false without a second message for the same
  // cause.
  if (ID < 0) return false;
  if (!__database) {
    reportNoDatabase();
    return false;
  }
  return true;
}

// Fills the fields of one lent record in order; after the first field that
// fails nothing more is set and ok() reports the operation's line.
class Fill {
 public:
  // A null record starts the chain as failed. Each setter tests _ok before it touches _r, so a
  // null record is never dereferenced and ends in the same error line as a refused field. The
  // operation name is kept as a pointer and must outlive the Fill; the callers pass string
  // literals.
  Fill(arStructuredData* record, const char* operation)
      : _r(record), _operation(operation), _ok(record != nullptr) {}
  // The basic step of a chain. It returns the object itself so that calls can be strung together,
  // and the outcome of the first refused field sticks until ok() or apply() reads it.
  Fill& copy(int field, const void* data, arDataType type, int n) {
    if (_ok) _ok = _r->dataIn(field, data, type, n);
    return *this;
  }
  // Passes the address of its own parameter, which is gone after the return, so this depends on
  // dataIn taking a copy of the value at once.
  Fill& copyInt(int field, int value) { return copy(field, &value, AR_INT, 1); }
  Fill& copyFloat(int field, float value) { return copy(field, &value, AR_FLOAT, 1); }
  // Stores the characters without a terminating zero: "abc" becomes 3 elements, and the field's
  // length is the only mark of where the text ends.
  Fill& text(int field, const std::string& s) {
    return copy(field, s.data(), AR_CHAR, int(s.size()));
  }
  // Unlike copy(), the record afterwards points at the caller's memory. That memory must stay
  // alive through alter(), and the field has to be pointed elsewhere before the memory goes away;
  // arrayByID does both.
  Fill& lend(int field, void* data, int n) {
    if (_ok) _ok = _r->ptrIn(field, data, n);
    return *this;
  }
  // Sets the field to 0 elements. The records are reused from call to call, so a field that must
  // count as absent has to be cleared explicitly.
  Fill& empty(int field) {
    if (_ok) _ok = _r->setDataDimension(field, 0);
    return *this;
  }
  // Lets a caller that finds bad arguments itself end the chain through the same error line as a
  // refused field.
  Fill& fail() {
    _ok = false;
    return *this;
  }
  // Prints on each call after a failure, so an operation should ask once: either through ok() or
  // through apply(), which calls it.
  bool ok() const {
    if (!_ok) fprintf(stderr, "%s error: dataIn failed.\n", _operation);
    return _ok;
  }
  // True when every field was set and the database answered with a node.
  bool apply() const { return ok() && __database->alter(_r, false) != nullptr; }

 private:
  arStructuredData* _r;
  const char* _operation;
  bool _ok;
};

// The by-name pattern: make the node, then apply the values to it by ID.
template <class ByID>
int byName(const std::string& name, const std::string& parentName, const char* type, ByID byID) {
  // A missing parent or database ends here with -1, before the values are looked at.
  arDatabaseNode* node = dgMakeNode(name, parentName, type);
  if (!node) return -1;
  const int ID = node->getID();
  // The node is not erased when its values are refused. A result of -1 can therefore mean that no
  // node was made, or that one was made and stays in the database without these values.
  return byID(ID) ? ID : -1;
}

}  // namespace

// Has to come before the other calls, which otherwise print the error line and fail. The records
// are looked up anew in each call, so switching to another database takes effect with the next
// operation. Passing null puts the module back into its initial state.
void dgSetGraphicsDatabase(arGraphicsDatabase* database) {
  __database = database;
}

// [SECTION] nodes by name

arDatabaseNode* dgGetNode(const std::string& name) {
  if (!__database) {
    reportNoDatabase();
    return nullptr;
  }
  return __database->getNode(name, true, false);
}

// Failure is answered with the text "NULL" instead of an empty string or an exception, so callers
// have to compare against that word. A negative ID is not filtered here but goes to the lookup
// like any other.
std::string dgGetNodeName(int ID) {
  if (!__database) {
    reportNoDatabase();
    return "NULL";
  }
  arDatabaseNode* node = __database->getNode(ID, true, false);
  if (!node) {
    fputs("dgGetNodeName error: no node with that ID.\n", stderr);
    return "NULL";
  }
  return node->getName();
}

arDatabaseNode* dgMakeNode(const std::string& name, const std::string& parentName,
                           const std::string& type) {
  if (!__database) {
    reportNoDatabase();
    return nullptr;
  }
  arDatabaseNode* parent = __database->getNode(parentName, true, false);
  // An unknown parent gives null without a message from this function.
  if (!parent) return nullptr;
  const arGraphicsLanguage& l = gfx();
  arStructuredData* r = __database->getMakeNodeRecord();
  Fill f(r, "dgMakeNode");
  // The new node's ID goes in as -1 because the caller has none to offer; the real one is read
  // from the node that alter() returns, as byName does.
  f.copyInt(l.AR_MAKE_NODE_PARENT_ID, parent->getID())
      .copyInt(l.AR_MAKE_NODE_ID, -1)
      .text(l.AR_MAKE_NODE_NAME, name)
      .text(l.AR_MAKE_NODE_TYPE, type);
  // Asks ok() instead of apply() because the caller needs the node itself, and apply() reduces it
  // to true or false.
  if (!f.ok()) return nullptr;
  return __database->alter(r, false);
}

bool dgErase(const std::string& name) {
  if (!__database) {
    reportNoDatabase();
    return false;
  }
  // The erase record takes an ID, so the name has to be resolved first. A name that is not found
  // returns false without a message from here.
  arDatabaseNode* node = __database->getNode(name, true, false);
  if (!node) return false;
  return Fill(__database->getEraseRecord(), "dgErase")
      .copyInt(gfx().AR_ERASE_ID, node->getID())
      .apply();
}

// [SECTION] single-record operations

bool dgTransform(int ID, const arMatrix4& matrix) {
  if (!ready(ID)) return false;
  const arGraphicsLanguage& l = gfx();
  // The pattern of the single-record operations: take the database's record for this template, set
  // the node's ID and values, then apply. Since the record is shared by all calls of the kind,
  // each call has to set the fields it relies on, or values of an earlier node would be sent
  // along.
  return Fill(__database->transformRecord, "dgTransform")
      .copyInt(l.AR_TRANSFORM_ID, ID)
      .copy(l.AR_TRANSFORM_MATRIX, matrix.v, AR_FLOAT, 16)
      .apply();
}

int dgTransform(const std::string& name, const std::string& parentName, const arMatrix4& matrix) {
  // The call inside the lambda has an int first, so it picks the by-ID overload and does not come
  // back here. Capturing by reference is enough because byName runs the lambda before it returns.
  return byName(name, parentName, "transform", [&](int ID) { return dgTransform(ID, matrix); });
}

// Takes raw pixels of 3 bytes each, or 4 with alpha. The pixel array must hold width * height of
// them, since its length is worked out here and not passed in.
bool dgTexture(int ID, bool alpha, int width, int height, const char* pixels) {
  if (!ready(ID)) return false;
  const arGraphicsLanguage& l = gfx();
  Fill f(__database->textureRecord, "dgTexture");
  f.copyInt(l.AR_TEXTURE_ID, ID)
      .text(l.AR_TEXTURE_FILE, "")
      .copyInt(l.AR_TEXTURE_ALPHA, alpha ? 1 : 0)
      .copyInt(l.AR_TEXTURE_WIDTH, width)
      .copyInt(l.AR_TEXTURE_HEIGHT, height);
  // In 64 bits, with sides a texture can have: the byte count cannot wrap.
  if (width < 0 || height < 0 || width > 16384 || height > 16384) {
    // Sides outside 0 to 16384 leave the pixels untouched and make apply() report and return
    // false, so nothing reaches the database.
    f.fail();
  } else {
    // A 2 by 2 image takes 16 bytes with alpha and 12 without. The largest accepted one, 16384 by
    // 16384 with alpha, takes 1073741824 bytes, which is still below INT_MAX, so the narrowing to
    // int in the next step loses nothing. Raising the side limit would need this sum done again.
    const int64_t bytes = int64_t(width) * int64_t(height) * (alpha ? 4 : 3);
    f.copy(l.AR_TEXTURE_PIXELS, pixels, AR_CHAR, int(bytes));
  }
  return f.apply();
}

int dgTexture(const std::string& name, const std::string& parentName, bool alpha, int width,
              int height, const char* pixels) {
  return byName(name, parentName, "texture",
                [&](int ID) { return dgTexture(ID, alpha, width, height, pixels); });
}

bool dgTexture(int ID, const std::string& fileName, int alpha) {
  if (!ready(ID)) return false;
  const arGraphicsLanguage& l = gfx();
  // Uses the same record as the pixel form. The width is cleared so that one left behind by an
  // earlier pixel call is not sent with the file name.
  return Fill(__database->textureRecord, "dgTexture")
      .empty(l.AR_TEXTURE_WIDTH)
      .copyInt(l.AR_TEXTURE_ID, ID)
      .copyInt(l.AR_TEXTURE_ALPHA, alpha)
      .text(l.AR_TEXTURE_FILE, fileName)
      .apply();
}

int dgTexture(const std::string& name, const std::string& parentName, const std::string& fileName,
              int alpha) {
  return byName(name, parentName, "texture",
                [&](int ID) { return dgTexture(ID, fileName, alpha); });
}

bool dgBoundingSphere(int ID, int visibility, float radius, const arVector3& position) {
  if (!ready(ID)) return false;
  const arGraphicsLanguage& l = gfx();
  // The centre goes in as 3 floats of one field, the radius as a field of its own. Neither the
  // radius nor the visibility number is range-checked here.
  return Fill(__database->boundingSphereRecord, "dgBoundingSphere")
      .copyInt(l.AR_BOUNDING_SPHERE_ID, ID)
      .copyInt(l.AR_BOUNDING_SPHERE_VISIBILITY, visibility)
      .copyFloat(l.AR_BOUNDING_SPHERE_RADIUS, radius)
      .copy(l.AR_BOUNDING_SPHERE_POSITION, position.v, AR_FLOAT, 3)
      .apply();
}

int dgBoundingSphere(const std::string& name, const std::string& parentName, int visibility,
                     float radius, const arVector3& position) {
  return byName(name, parentName, "bounding sphere",
                [&](int ID) { return dgBoundingSphere(ID, visibility, radius, position); });
}

bool dgVisibility(int ID, int visibility) {
  if (!ready(ID)) return false;
  const arGraphicsLanguage& l = gfx();
  return Fill(__database->visibilityRecord, "dgVisibility")
      .copyInt(l.AR_VISIBILITY_ID, ID)
      .copyInt(l.AR_VISIBILITY_VISIBILITY, visibility)
      .apply();
}

int dgVisibility(const std::string& name, const std::string& parentName, int visibility) {
  return byName(name, parentName, "visibility",
                [&](int ID) { return dgVisibility(ID, visibility); });
}

bool dgBlend(int ID, float factor) {
  if (!ready(ID)) return false;
  const arGraphicsLanguage& l = gfx();
  return Fill(__database->blendRecord, "dgBlend")
      .copyInt(l.AR_BLEND_ID, ID)
      .copyFloat(l.AR_BLEND_FACTOR, factor)
      .apply();
}

int dgBlend(const std::string& name, const std::string& parentName, float factor) {
  return byName(name, parentName, "blend", [&](int ID) { return dgBlend(ID, factor); });
}

bool dgDrawable(int ID, int type, int number) {
  if (!ready(ID)) return false;
  const arGraphicsLanguage& l = gfx();
  // Both numbers are passed through unchecked; whether they suit the arrays attached to the node
  // is not tested here.
  return Fill(__database->drawableRecord, "dgDrawable")
      .copyInt(l.AR_DRAWABLE_ID, ID)
      .copyInt(l.AR_DRAWABLE_TYPE, type)
      .copyInt(l.AR_DRAWABLE_NUMBER, number)
      .apply();
}

int dgDrawable(const std::string& name, const std::string& parentName, int type, int number) {
  return byName(name, parentName, "drawable", [&](int ID) { return dgDrawable(ID, type, number); });
}

bool dgMaterial(int ID, const arVector3& diffuse, const arVector3& ambient,
                const arVector3& specular, const arVector3& emissive, float exponent, float alpha) {
  if (!ready(ID)) return false;
  const arGraphicsLanguage& l = gfx();
  // Each colour is a field of 3 floats without an alpha part; the one alpha value of the material
  // has its own field.
  return Fill(__database->materialRecord, "dgMaterial")
      .copyInt(l.AR_MATERIAL_ID, ID)
      .copy(l.AR_MATERIAL_DIFFUSE, diffuse.v, AR_FLOAT, 3)
      .copy(l.AR_MATERIAL_AMBIENT, ambient.v, AR_FLOAT, 3)
      .copy(l.AR_MATERIAL_SPECULAR, specular.v, AR_FLOAT, 3)
      .copy(l.AR_MATERIAL_EMISSIVE, emissive.v, AR_FLOAT, 3)
      .copyFloat(l.AR_MATERIAL_EXPONENT, exponent)
      .copyFloat(l.AR_MATERIAL_ALPHA, alpha)
      .apply();
}

int dgMaterial(const std::string& name, const std::string& parentName, const arVector3& diffuse,
               const arVector3& ambient, const arVector3& specular, const arVector3& emissive,
               float exponent, float alpha) {
  return byName(name, parentName, "material", [&](int ID) {
    return dgMaterial(ID, diffuse, ambient, specular, emissive, exponent, alpha);
  });
}

bool dgLight(int ID, int lightID, arVector4 position, const arVector3& diffuse,
             const arVector3& ambient, const arVector3& specular, const arVector3& attenuate,
             const arVector3& spotDirection, float spotCutoff, float spotExponent) {
  if (!ready(ID)) return false;
  const arGraphicsLanguage& l = gfx();
  // The template holds the spotlight in a single field of 5 floats, so the order counts: direction
  // at 0 to 2, cutoff at 3, exponent at 4. A reader of the field has to use the same positions.
  const float spot[5] = {spotDirection[0], spotDirection[1], spotDirection[2], spotCutoff,
                         spotExponent};
  // The position has 4 components while the colours and the attenuation have 3, so the counts
  // given here must follow the vector types.
  return Fill(__database->lightRecord, "dgLight")
      .copyInt(l.AR_LIGHT_ID, ID)
      .copyInt(l.AR_LIGHT_LIGHT_ID, lightID)
      .copy(l.AR_LIGHT_POSITION, position.v, AR_FLOAT, 4)
      .copy(l.AR_LIGHT_DIFFUSE, diffuse.v, AR_FLOAT, 3)
      .copy(l.AR_LIGHT_AMBIENT, ambient.v, AR_FLOAT, 3)
      .copy(l.AR_LIGHT_SPECULAR, specular.v, AR_FLOAT, 3)
      .copy(l.AR_LIGHT_ATTENUATE, attenuate.v, AR_FLOAT, 3)
      .copy(l.AR_LIGHT_SPOT, spot, AR_FLOAT, 5)
      .apply();
}

int dgLight(const std::string& name, const std::string& parentName, int lightID, arVector4 position,
            const arVector3& diffuse, const arVector3& ambient, const arVector3& specular,
            const arVector3& attenuate, const arVector3& spotDirection, float spotCutoff,
            float spotExponent) {
  return byName(name, parentName, "light", [&](int ID) {
    return dgLight(ID, lightID, position, diffuse, ambient, specular, attenuate, spotDirection,
                   spotCutoff, spotExponent);
  });
}

bool dgCamera(int ID, int cameraID, float left, float right, float bottom, float top,
              float nearClip, float farClip, const arVector3& eyePosition,
              const arVector3& centerPosition, const arVector3& upDirection) {
  if (!ready(ID)) return false;
  const arGraphicsLanguage& l = gfx();
  // Six floats in the order left, right, bottom, top, near, far. It is the order of the
  // parameters, and also that of glFrustum.
  const float frustum[6] = {left, right, bottom, top, nearClip, farClip};
  // Three points packed one after another: eye at 0 to 2, centre at 3 to 5, up at 6 to 8. For i =
  // 1 the loop fills slots 1, 4 and 7, the y components.
  float lookat[9];
  for (int i = 0; i < 3; ++i) {
    lookat[i] = eyePosition[i];
    lookat[3 + i] = centerPosition[i];
    lookat[6 + i] = upDirection[i];
  }
  return Fill(__database->perspCameraRecord, "dgCamera")
      .copyInt(l.AR_PERSP_CAMERA_ID, ID)
      .copyInt(l.AR_PERSP_CAMERA_CAMERA_ID, cameraID)
      .copy(l.AR_PERSP_CAMERA_FRUSTUM, frustum, AR_FLOAT, 6)
      .copy(l.AR_PERSP_CAMERA_LOOKAT, lookat, AR_FLOAT, 9)
      .apply();
}

int dgCamera(const std::string& name, const std::string& parentName, int cameraID, float left,
             float right, float bottom, float top, float nearClip, float farClip,
             const arVector3& eyePosition, const arVector3& centerPosition,
             const arVector3& upDirection) {
  return byName(name, parentName, "persp camera", [&](int ID) {
    return dgCamera(ID, cameraID, left, right, bottom, top, nearClip, farClip, eyePosition,
                    centerPosition, upDirection);
  });
}

bool dgBumpMap(int ID, const std::string& fileName, float height) {
  if (!ready(ID)) return false;
  const arGraphicsLanguage& l = gfx();
  return Fill(__database->bumpMapRecord, "dgBumpMap")
      .copyInt(l.AR_BUMPMAP_ID, ID)
      .text(l.AR_BUMPMAP_FILE, fileName)
      .copyFloat(l.AR_BUMPMAP_HEIGHT, height)
      .apply();
}

int dgBumpMap(const std::string& name, const std::string& parentName, const std::string& fileName,
              float height) {
  return byName(name, parentName, "bump map",
                [&](int ID) { return dgBumpMap(ID, fileName, height); });
}

namespace {

// Shared by the float and the int form, which use the same record and the same "state" node type.
// Both the int pair and the float are written each time, so a value from a call of the other form
// cannot remain in the record. The operation name is passed in so that an error line names the
// form the caller used.
bool graphicsState(const char* operation, int ID, const std::string& stateName, int value1,
                   int value2, float value) {
  if (!ready(ID)) return false;
  const arGraphicsLanguage& l = gfx();
  const int values[2] = {value1, value2};
  return Fill(__database->graphicsStateRecord, operation)
      .copyInt(l.AR_GRAPHICS_STATE_ID, ID)
      .text(l.AR_GRAPHICS_STATE_STRING, stateName)
      .copy(l.AR_GRAPHICS_STATE_INT, values, AR_INT, 2)
      .copyFloat(l.AR_GRAPHICS_STATE_FLOAT, value)
      .apply();
}

}  // namespace

bool dgStateFloat(int ID, const std::string& stateName, float value) {
  // The two zeros only fill the int pair; the state's value travels in the float field.
  return graphicsState("dgStateFloat", ID, stateName, 0, 0, value);
}

int dgStateFloat(const std::string& name, const std::string& parentName,
                 const std::string& stateName, float value) {
  return byName(name, parentName, "state",
                [&](int ID) { return dgStateFloat(ID, stateName, value); });
}

bool dgStateInt(int ID, const std::string& stateName, arGraphicsStateValue value1,
                arGraphicsStateValue value2) {
  // The enumerators are stored as plain ints, always two of them, and the float field is set to
  // zero.
  return graphicsState("dgStateInt", ID, stateName, int(value1), int(value2), 0.0f);
}

int dgStateInt(const std::string& name, const std::string& parentName, const std::string& stateName,
               arGraphicsStateValue value1, arGraphicsStateValue value2) {
  return byName(name, parentName, "state",
                [&](int ID) { return dgStateInt(ID, stateName, value1, value2); });
}

bool dgBillboard(int ID, int visibility, const std::string& text) {
  if (!ready(ID)) return false;
  const arGraphicsLanguage& l = gfx();
  // The text is stored by length, like the other strings, so its characters are copied as they
  // are.
  return Fill(__database->billboardRecord, "dgBillboard")
      .copyInt(l.AR_BILLBOARD_ID, ID)
      .copyInt(l.AR_BILLBOARD_VISIBILITY, visibility)
      .text(l.AR_BILLBOARD_TEXT, text)
      .apply();
}

int dgBillboard(const std::string& name, const std::string& parentName, int visibility,
                const std::string& text) {
  return byName(name, parentName, "billboard",
                [&](int ID) { return dgBillboard(ID, visibility, text); });
}

bool dgViewer(int ID, const arHead& head) {
  if (!ready(ID)) return false;
  const arGraphicsLanguage& l = gfx();
  // Copies the head's values as they are at this moment. Later changes to the head reach the
  // database only through another call.
  return Fill(__database->viewerRecord, "dgViewer")
      .copyInt(l.AR_VIEWER_ID, ID)
      .copy(l.AR_VIEWER_MATRIX, head._matrix.v, AR_FLOAT, 16)
      .copy(l.AR_VIEWER_MID_EYE_OFFSET, head._midEyeOffset.v, AR_FLOAT, 3)
      .copy(l.AR_VIEWER_EYE_DIRECTION, head._eyeDirection.v, AR_FLOAT, 3)
      .copyFloat(l.AR_VIEWER_EYE_SPACING, head._eyeSpacing)
      .copyFloat(l.AR_VIEWER_NEAR_CLIP, head._nearClip)
      .copyFloat(l.AR_VIEWER_FAR_CLIP, head._farClip)
      .copyInt(l.AR_VIEWER_FIXED_HEAD_MODE, head._fixedHeadMode ? 1 : 0)
      .copyFloat(l.AR_VIEWER_UNIT_CONVERSION, head._unitConversion)
      .apply();
}

int dgViewer(const std::string& parentName, const arHead& head) {
  // The node name is fixed, so the caller chooses only the parent.
  return byName("kvh_viewer", parentName, "viewer", [&](int ID) { return dgViewer(ID, head); });
}

// [SECTION] array operations

namespace {

// What distinguishes one array operation from another, so that arrayByID can serve all five.
// Record and fields are held as pointers to members, not as values: the record is read from the
// current database at each call, and the constants below need neither a database nor a language to
// exist when they are initialized. The width is the count of numbers per element and must be at
// least 1, because it is used as a divisor.
struct ArrayKind {
  const char* operation;
  const char* type;
  arStructuredData* arGraphicsDatabase::*record;
  int arGraphicsLanguage::*idField;
  int arGraphicsLanguage::*idsField;
  int arGraphicsLanguage::*valuesField;
  int width;
  const char* mismatch;
};

const ArrayKind kPoints{"dgPoints",
                        "points",
                        &arGraphicsDatabase::pointsRecord,
                        &arGraphicsLanguage::AR_POINTS_ID,
                        &arGraphicsLanguage::AR_POINTS_POINT_IDS,
                        &arGraphicsLanguage::AR_POINTS_POSITIONS,
                        3,
                        "dgPoints() different numbers of IDs and positions.\n"};
const ArrayKind kNormal3{"dgNormal3",
                         "normal3",
                         &arGraphicsDatabase::normal3Record,
                         &arGraphicsLanguage::AR_NORMAL3_ID,
                         &arGraphicsLanguage::AR_NORMAL3_NORMAL_IDS,
                         &arGraphicsLanguage::AR_NORMAL3_NORMALS,
                         3,
                         "dgNormal3() different numbers of IDs and normals.\n"};
// Colours have four numbers per element, so 10 colours take 40 floats.
const ArrayKind kColor4{"dgColor4",
                        "color4",
                        &arGraphicsDatabase::color4Record,
                        &arGraphicsLanguage::AR_COLOR4_ID,
                        &arGraphicsLanguage::AR_COLOR4_COLOR_IDS,
                        &arGraphicsLanguage::AR_COLOR4_COLORS,
                        4,
                        "dgColor4() different numbers of IDs and colors.\n"};
const ArrayKind kTex2{"dgTex2",
                      "tex2",
                      &arGraphicsDatabase::tex2Record,
                      &arGraphicsLanguage::AR_TEX2_ID,
                      &arGraphicsLanguage::AR_TEX2_TEX_IDS,
                      &arGraphicsLanguage::AR_TEX2_COORDS,
                      2,
                      "dgTex2() different numbers of IDs and texCoords.\n"};
// Width 1: each element is one int, so the values here are an int array, unlike those of the other
// kinds.
const ArrayKind kIndex{"dgIndex",
                       "index",
                       &arGraphicsDatabase::indexRecord,
                       &arGraphicsLanguage::AR_INDEX_ID,
                       &arGraphicsLanguage::AR_INDEX_INDEX_IDS,
                       &arGraphicsLanguage::AR_INDEX_INDICES,
                       1,
                       "dgIndex() different numbers of IDs and indices.\n"};

// Forms 1 and 2: the arrays are lent to the record for the call. Afterwards
// both lent fields point at owned empty storage again, so no record of the
// database refers to the caller's memory once the call returns.
bool arrayByID(const ArrayKind& k, int ID, int number, int* IDs, bool wholeArray, void* values) {
  // The values come as void*, so nothing is converted here: the array must already have the
  // element type of the record's field, and hold number * width elements.
  if (!ready(ID)) return false;
  const arGraphicsLanguage& l = gfx();
  arStructuredData* r = __database->*k.record;
  Fill f(r, k.operation);
  f.copyInt(l.*k.idField, ID);
  if (wholeArray) {
    // A single -1 in place of the ID list stands for the array as a whole. It is copied, not lent,
    // since it does not come from the caller.
    f.copyInt(l.*k.idsField, -1);
  } else {
    f.lend(l.*k.idsField, IDs, number);
  }
  // Dividing the limit avoids the overflow that multiplying first could cause. With width 3 the
  // largest accepted number is 715827882, whose product 2147483646 still fits an int.
  if (number < 0 || number > INT_MAX / k.width) {
    f.fail();
  } else {
    f.lend(l.*k.valuesField, values, number * k.width);
  }
  // The result is kept until the end because the lent fields have to be detached after alter() has
  // read them and before the return.
  const bool ok = f.apply();
  // Runs after a failure too: the ID list may already have been lent when the values were refused.
  if (r) {
    // Supplies a non-null address for a copy of 0 elements. The type is asked from the record
    // because the ID field holds ints while the values may be floats.
    const double none = 0;
    for (int field : {l.*k.idsField, l.*k.valuesField})
      r->dataIn(field, &none, r->getDataType(field), 0);
  }
  return ok;
}

// Gives flatten() one way to reach the numbers inside an element, whether a vector type or a plain
// int. The primary template has no definition, so using another element type stops at compile
// time.
template <class V>
struct Element;
template <>
struct Element<arVector2> {
  using Number = float;
  static const float* of(const arVector2& v) { return v.v; }
};
template <>
struct Element<arVector3> {
  using Number = float;
  static const float* of(const arVector3& v) { return v.v; }
};
template <>
struct Element<arVector4> {
  using Number = float;
  static const float* of(const arVector4& v) { return v.v; }
};
template <>
struct Element<int> {
  using Number = int;
  // Returns the address of the referenced int, so it must be given the stored element itself. A
  // temporary would leave the pointer dangling.
  static const int* of(const int& v) { return &v; }
};

// The one flat copy that a vector form makes.
template <class V>
std::vector<typename Element<V>::Number> flatten(const ArrayKind& k, const std::vector<V>& in) {
  // Sized for all elements at once. Element i starts at i * width: with width 3 the second vector
  // fills slots 3 to 5. An empty input gives an empty result.
  std::vector<typename Element<V>::Number> out(in.size() * size_t(k.width));
  for (size_t i = 0; i < in.size(); ++i) {
    const auto* p = Element<V>::of(in[i]);
    for (int j = 0; j < k.width; ++j) out[i * size_t(k.width) + size_t(j)] = p[j];
  }
  return out;
}

// The flat copy is a local that lives until arrayByID has returned, which is long enough because
// the record no longer points at it by then.
template <class V>
bool arrayVector(const ArrayKind& k, int ID, std::vector<V>& values) {
  auto flat = flatten(k, values);
  return arrayByID(k, ID, int(values.size()), nullptr, true, flat.data());
}

template <class V>
bool arrayVector(const ArrayKind& k, int ID, std::vector<int>& IDs, std::vector<V>& values) {
  // The lists are paired by position, and arrayByID takes only one count for both, so unequal
  // lengths have to be refused before that count is formed.
  if (IDs.size() != values.size()) {
    ar_log_error() << k.mismatch;
    return false;
  }
  // Lends a private copy of the IDs, so the record never points into the caller's vector.
  std::vector<int> ids(IDs);
  auto flat = flatten(k, values);
  return arrayByID(k, ID, int(ids.size()), ids.data(), false, flat.data());
}

}  // namespace

// Defines eight overloads for one kind: by ID or by name, from arrays or vectors, each with or
// without a list of element IDs. T must be the number type inside V, since the array forms pass it
// on unconverted. The by-name form with two vectors compares their lengths itself, although
// arrayVector does so too, because by then the node would already have been made. Commas inside
// the lambdas are harmless in the macro's body, but an argument containing a bare comma would be
// split.
#define AR_ARRAY_OPERATIONS(fn, kind, V, T)                                                    \
  bool fn(int ID, int number, int* IDs, T* values) {                                           \
    return arrayByID(kind, ID, number, IDs, false, values);                                    \
  }                                                                                            \
  bool fn(int ID, int number, T* values) {                                                     \
    return arrayByID(kind, ID, number, nullptr, true, values);                                 \
  }                                                                                            \
  int fn(const std::string& name, const std::string& parentName, int number, int* IDs,         \
         T* values) {                                                                          \
    return byName(name, parentName, kind.type,                                                 \
                  [&](int ID) { return arrayByID(kind, ID, number, IDs, false, values); });    \
  }                                                                                            \
  int fn(const std::string& name, const std::string& parentName, int number, T* values) {      \
    return byName(name, parentName, kind.type,                                                 \
                  [&](int ID) { return arrayByID(kind, ID, number, nullptr, true, values); }); \
  }                                                                                            \
  bool fn(int ID, std::vector<V>& values) {                                                    \
    return arrayVector(kind, ID, values);                                                      \
  }                                                                                            \
  int fn(const std::string& name, const std::string& parentName, std::vector<V>& values) {     \
    return byName(name, parentName, kind.type,                                                 \
                  [&](int ID) { return arrayVector(kind, ID, values); });                      \
  }                                                                                            \
  bool fn(int ID, std::vector<int>& IDs, std::vector<V>& values) {                             \
    return arrayVector(kind, ID, IDs, values);                                                 \
  }                                                                                            \
  int fn(const std::string& name, const std::string& parentName, std::vector<int>& IDs,        \
         std::vector<V>& values) {                                                             \
    if (IDs.size() != values.size()) {                                                         \
      ar_log_error() << kind.mismatch;                                                         \
      return -1;                                                                               \
    }                                                                                          \
    return byName(name, parentName, kind.type,                                                 \
                  [&](int ID) { return arrayVector(kind, ID, IDs, values); });                 \
  }

// Five kinds with eight overloads each. The number type given last has to agree with the vector
// type before it.
AR_ARRAY_OPERATIONS(dgPoints, kPoints, arVector3, float)
AR_ARRAY_OPERATIONS(dgNormal3, kNormal3, arVector3, float)
AR_ARRAY_OPERATIONS(dgColor4, kColor4, arVector4, float)
AR_ARRAY_OPERATIONS(dgTex2, kTex2, arVector2, float)
AR_ARRAY_OPERATIONS(dgIndex, kIndex, int, int)

#undef AR_ARRAY_OPERATIONS

// [SECTION] plug-in operations

namespace {

// The library name that the dgPython calls hand to dgPlugin as its file name.
const char* const kScriptLibrary = "arPythonGraphicsPlugin";

// Copies n values, or sets 0 elements when the pointer is null whatever n.
bool putNumbers(arStructuredData* r, int field, const void* data, arDataType type, int n) {
  // Clearing the field matters because the plug-in record is reused: without it, numbers from an
  // earlier call would go out with this one.
  if (!data) return r->setDataDimension(field, 0);
  return r->dataIn(field, data, type, n);
}

// The record's longs are 32 bits: each value is converted, and one that does not fit fails.
bool putLongs(arStructuredData* r, int field, const long* longs, int n) {
  if (!longs) return r->setDataDimension(field, 0);
  // Tested before the vector is sized, since a negative count turned into size_t would ask for a
  // huge amount of memory.
  if (n < 0) return false;
  // The extra element keeps data() non-null when n is 0; it is not counted in the call to dataIn.
  std::vector<ARlong> narrow(size_t(n) + 1);
  for (int i = 0; i < n; ++i) {
    // 2147483647 passes and 2147483648 fails. One value out of range refuses the whole list, so
    // nothing is truncated or partly stored. Where long itself has 32 bits the test cannot fail.
    if (longs[i] < long(INT32_MIN) || longs[i] > long(INT32_MAX)) return false;
    narrow[size_t(i)] = ARlong(longs[i]);
  }
  return r->dataIn(field, narrow.data(), AR_LONG, n);
}

// A copy that is never null, even for an empty vector.
template <class T>
std::unique_ptr<T[]> arrayOf(const std::vector<T>& v) {
  // An empty vector gets an array of one element, which is left unset and not read, because the
  // caller passes the vector's own size of 0 as the count. The array form matches the delete[] of
  // unique_ptr<T[]>.
  std::unique_ptr<T[]> a(new T[v.empty() ? 1 : v.size()]);
  for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
  return a;
}

}  // namespace

// The form that all the other plug-in and script calls end in. It fills the record step by step
// without Fill, so each stage can log its own message, and it applies the record only after all
// stages have passed. A null array pointer means no values of that type.
bool dgPlugin(int ID, const std::string& fileName, int* ints, int numInts, float* floats,
              int numFloats, long* longs, int numLongs, double* doubles, int numDoubles,
              std::vector<std::string>* strings) {
  if (!ready(ID)) return false;
  const arGraphicsLanguage& l = gfx();
  arStructuredData* r = __database->graphicsPluginRecord;
  if (!r || !r->dataIn(l.AR_GRAPHICS_PLUGIN_ID, &ID, AR_INT, 1)) {
    ar_log_error() << "dgPlugin failed to set ID.\n";
    return false;
  }
  if (!r->dataInString(l.AR_GRAPHICS_PLUGIN_NAME, fileName)) {
    ar_log_error() << "dgPlugin failed to set fileName.\n";
    return false;
  }
  // The helper is called on the left of && from the second type on, so all four fields are
  // attempted even after one has failed. A single message then covers the four, and the failure
  // stops the call before alter().
  bool numbers = putNumbers(r, l.AR_GRAPHICS_PLUGIN_INT, ints, AR_INT, numInts);
  numbers = putLongs(r, l.AR_GRAPHICS_PLUGIN_LONG, longs, numLongs) && numbers;
  numbers = putNumbers(r, l.AR_GRAPHICS_PLUGIN_FLOAT, floats, AR_FLOAT, numFloats) && numbers;
  numbers = putNumbers(r, l.AR_GRAPHICS_PLUGIN_DOUBLE, doubles, AR_DOUBLE, numDoubles) && numbers;
  if (!numbers) {
    ar_log_error() << "dgPlugin() failed to pack numerical data.\n";
    return false;
  }
  int numStrings = 0;
  if (strings) {
    numStrings = int(strings->size());
    unsigned size = 0;
    // The strings travel as one block of characters whose length comes back through size. The
    // unique_ptr frees the block on both the error path and the normal one.
    std::unique_ptr<char[]> packed(ar_packStringVector(*strings, size));
    if (!packed || !r->dataIn(l.AR_GRAPHICS_PLUGIN_STRING, packed.get(), AR_CHAR, int(size))) {
      ar_log_error() << "dgPlugin() failed to pack string data.\n";
      return false;
    }
  }
  // Written in every call, also as 0 when there are no strings, so a count from an earlier plug-in
  // does not stay in the shared record.
  if (!r->dataIn(l.AR_GRAPHICS_PLUGIN_NUMSTRINGS, &numStrings, AR_INT, 1)) {
    ar_log_error() << "dgPlugin() failed to pack number of strings.\n";
    return false;
  }
  // Only now does the database see the record; a failure further up returns without changing a
  // node.
  return __database->alter(r, false) != nullptr;
}

int dgPlugin(const std::string& name, const std::string& parentName, const std::string& fileName,
             int* ints, int numInts, float* floats, int numFloats, long* longs, int numLongs,
             double* doubles, int numDoubles, std::vector<std::string>* strings) {
  // Inside the lambda ID is an int, which selects the by-ID overload with raw arrays.
  return byName(name, parentName, "graphics plugin", [&](int ID) {
    return dgPlugin(ID, fileName, ints, numInts, floats, numFloats, longs, numLongs, doubles,
                    numDoubles, strings);
  });
}

// Copies the vectors into arrays that are freed when the call returns. Each count comes from its
// vector, so pointer and count cannot disagree.
bool dgPlugin(int ID, const std::string& fileName, std::vector<int>& ints,
              std::vector<float>& floats, std::vector<long>& longs, std::vector<double>& doubles,
              std::vector<std::string>& strings) {
  auto i = arrayOf(ints);
  auto f = arrayOf(floats);
  auto lo = arrayOf(longs);
  auto d = arrayOf(doubles);
  return dgPlugin(ID, fileName, i.get(), int(ints.size()), f.get(), int(floats.size()), lo.get(),
                  int(longs.size()), d.get(), int(doubles.size()), &strings);
}

int dgPlugin(const std::string& name, const std::string& parentName, const std::string& fileName,
             std::vector<int>& ints, std::vector<float>& floats, std::vector<long>& longs,
             std::vector<double>& doubles, std::vector<std::string>& strings) {
  return byName(name, parentName, "graphics plugin", [&](int ID) {
    return dgPlugin(ID, fileName, ints, floats, longs, doubles, strings);
  });
}

bool dgPython(int ID, const std::string& script1, const std::string& script2, bool flag,
              std::vector<int>& ints, std::vector<float>& floats, std::vector<long>& longs,
              std::vector<double>& doubles, std::vector<std::string>& strings) {
  // Works on copies, so the caller's vectors come back unchanged although the flag and the scripts
  // are appended.
  std::vector<int> allInts(ints);
  // The flag is always the last int and the scripts are the last two strings. With ints {5, 6}, a
  // true flag and strings {"a"}, the plug-in receives {5, 6, 1} and {"a", script1, script2}. A
  // reader has to find them from the end, since the caller's own values come first and vary in
  // number.
  allInts.push_back(flag ? 1 : 0);
  std::vector<std::string> allStrings(strings);
  allStrings.push_back(script1);
  allStrings.push_back(script2);
  return dgPlugin(ID, kScriptLibrary, allInts, floats, longs, doubles, allStrings);
}

int dgPython(const std::string& name, const std::string& parentName, const std::string& script1,
             const std::string& script2, bool flag, std::vector<int>& ints,
             std::vector<float>& floats, std::vector<long>& longs, std::vector<double>& doubles,
             std::vector<std::string>& strings) {
  // The node type is the general plug-in one; only the file name and the appended values make it a
  // script node.
  return byName(name, parentName, "graphics plugin", [&](int ID) {
    return dgPython(ID, script1, script2, flag, ints, floats, longs, doubles, strings);
  });
}

bool dgPython(int ID, const std::string& script1, const std::string& script2, bool flag, int* ints,
              int numInts, float* floats, int numFloats, long* longs, int numLongs, double* doubles,
              int numDoubles, std::vector<std::string>* strings) {
  // A null ints array holds no ints whatever its count; a negative count is
  // passed on so that it fails as dgPlugin's numerical data does.
  const int callerInts = ints ? numInts : 0;
  // One slot more than the caller's ints, for the flag. Without ints, or with a negative count,
  // the single slot keeps the pointer non-null.
  std::unique_ptr<int[]> allInts(new int[callerInts > 0 ? size_t(callerInts) + 1 : 1]);
  for (int i = 0; i < callerInts; ++i) allInts[size_t(i)] = ints[i];
  // The flag goes right behind the caller's ints: with 2 of them into slot 2. A negative count
  // skips the write, since the index would lie outside the array.
  if (callerInts >= 0) allInts[size_t(callerInts)] = flag ? 1 : 0;
  std::vector<std::string> allStrings;
  // A null list counts as empty, so the two scripts are still passed and the plug-in then receives
  // exactly two strings.
  if (strings) allStrings = *strings;
  allStrings.push_back(script1);
  allStrings.push_back(script2);
  // The count includes the flag, so a caller with no ints sends 1. A negative count stays as it is
  // instead of being raised by one: -1 plus one would be 0 and would pass as an empty list.
  return dgPlugin(ID, kScriptLibrary, allInts.get(), callerInts >= 0 ? callerInts + 1 : callerInts,
                  floats, numFloats, longs, numLongs, doubles, numDoubles, &allStrings);
}

int dgPython(const std::string& name, const std::string& parentName, const std::string& script1,
             const std::string& script2, bool flag, int* ints, int numInts, float* floats,
             int numFloats, long* longs, int numLongs, double* doubles, int numDoubles,
             std::vector<std::string>* strings) {
  // The arrays and the string list are only borrowed and are read before this returns.
  return byName(name, parentName, "graphics plugin", [&](int ID) {
    return dgPython(ID, script1, script2, flag, ints, numInts, floats, numFloats, longs, numLongs,
                    doubles, numDoubles, strings);
  });
}
