// The graphics templates. The order of the additions below fixes every
// template and field ID that database files and peers rely on: never reorder
// or insert, only append.
#include "arGraphicsLanguage.h"

#include "arLogStream.h"

namespace {

// Searched in this order; the first constant equal to the ID names it.
struct NameEntry {
  // A pointer to a data member, not an ID: the table is shared by all instances, and the number is
  // read from whichever instance does the lookup, after its constructor has filled it in.
  int arGraphicsLanguage::*id;
  const char* name;
};

// AR_ERASE and AR_MAKE_NODE are inherited from the base language; a pointer to a base member
// converts implicitly to the entry's type. Base templates not listed here come out as
// "(unknown!)". A template appended in the constructor needs its own entry too: nothing fails to
// compile without one, but messages then lose its name.
const NameEntry names[] = {
    {&arGraphicsLanguage::AR_TRANSFORM, "AR_TRANSFORM"},
    {&arGraphicsLanguage::AR_POINTS, "AR_POINTS"},
    {&arGraphicsLanguage::AR_TEXTURE, "AR_TEXTURE"},
    {&arGraphicsLanguage::AR_BOUNDING_SPHERE, "AR_BOUNDING_SPHERE"},
    {&arGraphicsLanguage::AR_ERASE, "AR_ERASE"},
    {&arGraphicsLanguage::AR_BILLBOARD, "AR_BILLBOARD"},
    {&arGraphicsLanguage::AR_VISIBILITY, "AR_VISIBILITY"},
    {&arGraphicsLanguage::AR_VIEWER, "AR_VIEWER"},
    {&arGraphicsLanguage::AR_MAKE_NODE, "AR_MAKE_NODE"},
    {&arGraphicsLanguage::AR_BLEND, "AR_BLEND"},
    {&arGraphicsLanguage::AR_NORMAL3, "AR_NORMAL3"},
    {&arGraphicsLanguage::AR_COLOR4, "AR_COLOR4"},
    {&arGraphicsLanguage::AR_TEX2, "AR_TEX2"},
    {&arGraphicsLanguage::AR_INDEX, "AR_INDEX"},
    {&arGraphicsLanguage::AR_DRAWABLE, "AR_DRAWABLE"},
    {&arGraphicsLanguage::AR_MATERIAL, "AR_MATERIAL"},
    {&arGraphicsLanguage::AR_LIGHT, "AR_LIGHT"},
    {&arGraphicsLanguage::AR_PERSP_CAMERA, "AR_PERSP_CAMERA"},
    {&arGraphicsLanguage::AR_BUMPMAP, "AR_BUMPMAP"},
    {&arGraphicsLanguage::AR_GRAPHICS_ADMIN, "AR_GRAPHICS_ADMIN"},
    {&arGraphicsLanguage::AR_GRAPHICS_STATE, "AR_GRAPHICS_STATE"},
    {&arGraphicsLanguage::AR_GRAPHICS_PLUGIN, "AR_GRAPHICS_PLUGIN"},
};

}  // namespace

// The base constructor has run by now, so the node-database templates come first in the
// dictionary. The initialisers only name the templates; the numbering comes from the body, where
// each block adds the fields first and then hands the finished template to the dictionary. The
// dictionary receives the address of a member, so a member-wise copy of this object would refer to
// the original's templates, which is why copying is deleted.
arGraphicsLanguage::arGraphicsLanguage()
    : _transform("transform"),
      _points("points"),
      _texture("texture"),
      _boundingSphere("bounding sphere"),
      _billboard("billboard"),
      _visibility("visibility"),
      _viewer("viewer"),
      _blend("blend"),
      _normal3("normal3"),
      _color4("color4"),
      _tex2("tex2"),
      _index("index"),
      _drawable("drawable"),
      _material("material"),
      _light("light"),
      _perspCamera("persp camera"),
      _bumpMap("bump map"),
      _graphicsAdmin("graphics admin"),
      _graphicsState("graphics state"),
      _graphicsPlugin("graphics plugin") {
  // "ID" is the first field of every template added here except "graphics admin".
  AR_TRANSFORM_ID = _transform.add("ID", AR_INT);
  AR_TRANSFORM_MATRIX = _transform.add("matrix", AR_FLOAT);
  AR_TRANSFORM = _dictionary.add(&_transform);

  // Points, normal3, color4, tex2 and index share one shape: ID, element IDs, values. An array
  // node is therefore set up with just the template ID and these three field IDs, through
  // _initializeArray().
  AR_POINTS_ID = _points.add("ID", AR_INT);
  AR_POINTS_POINT_IDS = _points.add("point IDs", AR_INT);
  AR_POINTS_POSITIONS = _points.add("positions", AR_FLOAT);
  AR_POINTS = _dictionary.add(&_points);

  // The template has room for a file name as well as for a size with pixels. Both the name and the
  // pixels are AR_CHAR data, so only the field ID tells them apart.
  AR_TEXTURE_ID = _texture.add("ID", AR_INT);
  AR_TEXTURE_FILE = _texture.add("file", AR_CHAR);
  AR_TEXTURE_ALPHA = _texture.add("alpha", AR_INT);
  AR_TEXTURE_WIDTH = _texture.add("width", AR_INT);
  AR_TEXTURE_HEIGHT = _texture.add("height", AR_INT);
  AR_TEXTURE_PIXELS = _texture.add("pixels", AR_CHAR);
  AR_TEXTURE = _dictionary.add(&_texture);

  AR_BOUNDING_SPHERE_ID = _boundingSphere.add("ID", AR_INT);
  AR_BOUNDING_SPHERE_VISIBILITY = _boundingSphere.add("visibility", AR_INT);
  AR_BOUNDING_SPHERE_RADIUS = _boundingSphere.add("radius", AR_FLOAT);
  AR_BOUNDING_SPHERE_POSITION = _boundingSphere.add("position", AR_FLOAT);
  AR_BOUNDING_SPHERE = _dictionary.add(&_boundingSphere);

  AR_BILLBOARD_ID = _billboard.add("ID", AR_INT);
  AR_BILLBOARD_VISIBILITY = _billboard.add("visibility", AR_INT);
  AR_BILLBOARD_TEXT = _billboard.add("text", AR_CHAR);
  AR_BILLBOARD = _dictionary.add(&_billboard);

  AR_VISIBILITY_ID = _visibility.add("ID", AR_INT);
  AR_VISIBILITY_VISIBILITY = _visibility.add("visibility", AR_INT);
  AR_VISIBILITY = _dictionary.add(&_visibility);

  AR_VIEWER_ID = _viewer.add("ID", AR_INT);
  AR_VIEWER_MATRIX = _viewer.add("matrix", AR_FLOAT);
  AR_VIEWER_MID_EYE_OFFSET = _viewer.add("mid eye offset", AR_FLOAT);
  AR_VIEWER_EYE_DIRECTION = _viewer.add("eye direction", AR_FLOAT);
  AR_VIEWER_EYE_SPACING = _viewer.add("eye spacing", AR_FLOAT);
  AR_VIEWER_NEAR_CLIP = _viewer.add("near clip", AR_FLOAT);
  AR_VIEWER_FAR_CLIP = _viewer.add("far clip", AR_FLOAT);
  AR_VIEWER_UNIT_CONVERSION = _viewer.add("unit conversion", AR_FLOAT);
  AR_VIEWER_FIXED_HEAD_MODE = _viewer.add("fixed head mode", AR_INT);
  AR_VIEWER = _dictionary.add(&_viewer);

  AR_BLEND_ID = _blend.add("ID", AR_INT);
  AR_BLEND_FACTOR = _blend.add("factor", AR_FLOAT);
  AR_BLEND = _dictionary.add(&_blend);

  AR_NORMAL3_ID = _normal3.add("ID", AR_INT);
  AR_NORMAL3_NORMAL_IDS = _normal3.add("normal IDs", AR_INT);
  AR_NORMAL3_NORMALS = _normal3.add("normals", AR_FLOAT);
  AR_NORMAL3 = _dictionary.add(&_normal3);

  AR_COLOR4_ID = _color4.add("ID", AR_INT);
  AR_COLOR4_COLOR_IDS = _color4.add("color IDs", AR_INT);
  AR_COLOR4_COLORS = _color4.add("colors", AR_FLOAT);
  AR_COLOR4 = _dictionary.add(&_color4);

  AR_TEX2_ID = _tex2.add("ID", AR_INT);
  AR_TEX2_TEX_IDS = _tex2.add("tex IDs", AR_INT);
  AR_TEX2_COORDS = _tex2.add("coords", AR_FLOAT);
  AR_TEX2 = _dictionary.add(&_tex2);

  AR_INDEX_ID = _index.add("ID", AR_INT);
  AR_INDEX_INDEX_IDS = _index.add("index IDs", AR_INT);
  // The values are AR_INT here, unlike the AR_FLOAT values of the other four array templates. As
  // floats, large indices would lose exactness: 16777217 would become 16777216.
  AR_INDEX_INDICES = _index.add("indices", AR_INT);
  AR_INDEX = _dictionary.add(&_index);

  AR_DRAWABLE_ID = _drawable.add("ID", AR_INT);
  AR_DRAWABLE_TYPE = _drawable.add("type", AR_INT);
  AR_DRAWABLE_NUMBER = _drawable.add("number", AR_INT);
  AR_DRAWABLE = _dictionary.add(&_drawable);

  AR_MATERIAL_ID = _material.add("ID", AR_INT);
  AR_MATERIAL_DIFFUSE = _material.add("diffuse", AR_FLOAT);
  AR_MATERIAL_AMBIENT = _material.add("ambient", AR_FLOAT);
  AR_MATERIAL_SPECULAR = _material.add("specular", AR_FLOAT);
  AR_MATERIAL_EMISSIVE = _material.add("emissive", AR_FLOAT);
  AR_MATERIAL_EXPONENT = _material.add("exponent", AR_FLOAT);
  AR_MATERIAL_ALPHA = _material.add("alpha", AR_FLOAT);
  AR_MATERIAL = _dictionary.add(&_material);

  AR_LIGHT_ID = _light.add("ID", AR_INT);
  // Distinct from the "ID" field above: a light record carries both numbers, and they must not be
  // interchanged. The camera template has the same pair.
  AR_LIGHT_LIGHT_ID = _light.add("light ID", AR_INT);
  AR_LIGHT_POSITION = _light.add("position", AR_FLOAT);
  AR_LIGHT_DIFFUSE = _light.add("diffuse", AR_FLOAT);
  AR_LIGHT_AMBIENT = _light.add("ambient", AR_FLOAT);
  AR_LIGHT_SPECULAR = _light.add("specular", AR_FLOAT);
  AR_LIGHT_ATTENUATE = _light.add("attenuate", AR_FLOAT);
  AR_LIGHT_SPOT = _light.add("spot", AR_FLOAT);
  AR_LIGHT = _dictionary.add(&_light);

  AR_PERSP_CAMERA_ID = _perspCamera.add("ID", AR_INT);
  AR_PERSP_CAMERA_CAMERA_ID = _perspCamera.add("camera ID", AR_INT);
  AR_PERSP_CAMERA_FRUSTUM = _perspCamera.add("frustum", AR_FLOAT);
  AR_PERSP_CAMERA_LOOKAT = _perspCamera.add("lookat", AR_FLOAT);
  AR_PERSP_CAMERA = _dictionary.add(&_perspCamera);

  // The three vector fields travel empty but keep their places.
  AR_BUMPMAP_ID = _bumpMap.add("ID", AR_INT);
  AR_BUMPMAP_TANGENTS = _bumpMap.add("tangents", AR_FLOAT);
  AR_BUMPMAP_BINORMALS = _bumpMap.add("binormals", AR_FLOAT);
  AR_BUMPMAP_NORMALS = _bumpMap.add("normals", AR_FLOAT);
  // With the three vector fields in place this is the fifth field; dropping them would make it the
  // second and shift the height as well.
  AR_BUMPMAP_FILE = _bumpMap.add("file", AR_CHAR);
  AR_BUMPMAP_HEIGHT = _bumpMap.add("height", AR_FLOAT);
  AR_BUMPMAP = _dictionary.add(&_bumpMap);

  // This record is addressed to the database itself, so it has no "ID" field; a node it refers to
  // goes in "node_ID".
  AR_GRAPHICS_ADMIN_ACTION = _graphicsAdmin.add("action", AR_CHAR);
  AR_GRAPHICS_ADMIN_NODE_ID = _graphicsAdmin.add("node_ID", AR_INT);
  AR_GRAPHICS_ADMIN_NAME = _graphicsAdmin.add("name", AR_CHAR);
  AR_GRAPHICS_ADMIN = _dictionary.add(&_graphicsAdmin);

  AR_GRAPHICS_STATE_ID = _graphicsState.add("ID", AR_INT);
  AR_GRAPHICS_STATE_STRING = _graphicsState.add("string", AR_CHAR);
  // Integer and float values have separate fields, so one template serves states of either kind.
  AR_GRAPHICS_STATE_INT = _graphicsState.add("int", AR_INT);
  AR_GRAPHICS_STATE_FLOAT = _graphicsState.add("float", AR_FLOAT);
  AR_GRAPHICS_STATE = _dictionary.add(&_graphicsState);

  AR_GRAPHICS_PLUGIN_ID = _graphicsPlugin.add("ID", AR_INT);
  AR_GRAPHICS_PLUGIN_NAME = _graphicsPlugin.add("name", AR_CHAR);
  // Values are grouped by type, one field per type, so a record does not tell how values of
  // different types were interleaved.
  AR_GRAPHICS_PLUGIN_INT = _graphicsPlugin.add("int", AR_INT);
  AR_GRAPHICS_PLUGIN_LONG = _graphicsPlugin.add("long", AR_LONG);
  AR_GRAPHICS_PLUGIN_FLOAT = _graphicsPlugin.add("float", AR_FLOAT);
  AR_GRAPHICS_PLUGIN_DOUBLE = _graphicsPlugin.add("double", AR_DOUBLE);
  AR_GRAPHICS_PLUGIN_STRING = _graphicsPlugin.add("string", AR_CHAR);
  AR_GRAPHICS_PLUGIN_NUMSTRINGS = _graphicsPlugin.add("numstrings", AR_INT);
  AR_GRAPHICS_PLUGIN = _dictionary.add(&_graphicsPlugin);
}

// The dictionary only borrows the templates and does not touch them when the
// base language destroys it after them.
arGraphicsLanguage::~arGraphicsLanguage() {}

// The result is a string literal and never NULL, so it outlives this object and can be turned into
// a std::string unchecked.
const char* arGraphicsLanguage::_stringFromID(int ID) const {
  for (const NameEntry& e : names)
    if (this->*e.id == ID) return e.name;
  return "(unknown!)";
}

std::string arGraphicsLanguage::numstringFromID(int ID) const {
  // No symbolic name starts with a parenthesis, so the first character is enough to recognise the
  // fallback: an unlisted 99 gives "99 (unknown!)", not "99 ((unknown!))".
  const std::string name = _stringFromID(ID);
  // "(unknown!)" already carries its parentheses.
  if (name.front() == '(') return std::to_string(ID) + " " + name;
  return std::to_string(ID) + " (" + name + ")";
}

// Asks the dictionary instead of the name table, so it can also name templates that
// _stringFromID() does not list. The result is the template's own name, such as "points", not
// "AR_POINTS".
std::string arGraphicsLanguage::typeFromID(int ID) {
  arDataTemplate* t = _dictionary.find(ID);
  return t ? t->getName() : std::string("NULL");
}

bool arGraphicsLanguage::checkNodeID(int expected, int actual, const char* who) const {
  if (expected == actual) return true;
  // With points numbered 7 and texture 8, a mismatch reads "expected 7 (AR_POINTS), not 8
  // (AR_TEXTURE)" after the caller's name. A NULL name is replaced by empty text.
  ar_log_error() << (who ? who : "") << " expected " << numstringFromID(expected) << ", not "
                 << numstringFromID(actual) << ".\n";
  // The mismatch is only reported; rejecting the record is left to the caller.
  return false;
}
