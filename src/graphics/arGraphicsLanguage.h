// The record language of the graphics database: the six node-database
// templates followed by one template per kind of graphics node and one for the
// database's own administration. Every instance numbers templates and fields
// identically, so a peer's dictionary matches the local one.
#ifndef AR_GRAPHICS_LANGUAGE_H
#define AR_GRAPHICS_LANGUAGE_H

#include <string>

#include "arDataTemplate.h"
#include "arDatabaseLanguage.h"

class arGraphicsLanguage : public arDatabaseLanguage {
 public:
  arGraphicsLanguage();
  ~arGraphicsLanguage() override;
  arGraphicsLanguage(const arGraphicsLanguage&) = delete;
  arGraphicsLanguage& operator=(const arGraphicsLanguage&) = delete;

  // Symbolic name of a template ID for messages, or "(unknown!)".
  const char* _stringFromID(int ID) const;
  // "7 (AR_POINTS)".
  std::string numstringFromID(int ID) const;
  // Name of the dictionary's template with that ID, or "NULL".
  std::string typeFromID(int ID);
  // True when the IDs agree; otherwise logs the mismatch for `who` and returns false.
  bool checkNodeID(int expected, int actual, const char* who) const;

  int AR_TRANSFORM, AR_TRANSFORM_ID, AR_TRANSFORM_MATRIX;
  int AR_POINTS, AR_POINTS_ID, AR_POINTS_POINT_IDS, AR_POINTS_POSITIONS;
  int AR_TEXTURE, AR_TEXTURE_ID, AR_TEXTURE_FILE, AR_TEXTURE_ALPHA, AR_TEXTURE_WIDTH,
      AR_TEXTURE_HEIGHT, AR_TEXTURE_PIXELS;
  int AR_BOUNDING_SPHERE, AR_BOUNDING_SPHERE_ID, AR_BOUNDING_SPHERE_VISIBILITY,
      AR_BOUNDING_SPHERE_RADIUS, AR_BOUNDING_SPHERE_POSITION;
  int AR_BILLBOARD, AR_BILLBOARD_ID, AR_BILLBOARD_VISIBILITY, AR_BILLBOARD_TEXT;
  int AR_VISIBILITY, AR_VISIBILITY_ID, AR_VISIBILITY_VISIBILITY;
  int AR_VIEWER, AR_VIEWER_ID, AR_VIEWER_MATRIX, AR_VIEWER_MID_EYE_OFFSET, AR_VIEWER_EYE_DIRECTION,
      AR_VIEWER_EYE_SPACING, AR_VIEWER_NEAR_CLIP, AR_VIEWER_FAR_CLIP, AR_VIEWER_UNIT_CONVERSION,
      AR_VIEWER_FIXED_HEAD_MODE;
  int AR_BLEND, AR_BLEND_ID, AR_BLEND_FACTOR;
  int AR_NORMAL3, AR_NORMAL3_ID, AR_NORMAL3_NORMAL_IDS, AR_NORMAL3_NORMALS;
  int AR_COLOR4, AR_COLOR4_ID, AR_COLOR4_COLOR_IDS, AR_COLOR4_COLORS;
  int AR_TEX2, AR_TEX2_ID, AR_TEX2_TEX_IDS, AR_TEX2_COORDS;
  int AR_INDEX, AR_INDEX_ID, AR_INDEX_INDEX_IDS, AR_INDEX_INDICES;
  int AR_DRAWABLE, AR_DRAWABLE_ID, AR_DRAWABLE_TYPE, AR_DRAWABLE_NUMBER;
  int AR_MATERIAL, AR_MATERIAL_ID, AR_MATERIAL_DIFFUSE, AR_MATERIAL_AMBIENT, AR_MATERIAL_SPECULAR,
      AR_MATERIAL_EMISSIVE, AR_MATERIAL_EXPONENT, AR_MATERIAL_ALPHA;
  int AR_LIGHT, AR_LIGHT_ID, AR_LIGHT_LIGHT_ID, AR_LIGHT_POSITION, AR_LIGHT_DIFFUSE,
      AR_LIGHT_AMBIENT, AR_LIGHT_SPECULAR, AR_LIGHT_ATTENUATE, AR_LIGHT_SPOT;
  int AR_PERSP_CAMERA, AR_PERSP_CAMERA_ID, AR_PERSP_CAMERA_CAMERA_ID, AR_PERSP_CAMERA_FRUSTUM,
      AR_PERSP_CAMERA_LOOKAT;
  int AR_BUMPMAP, AR_BUMPMAP_ID, AR_BUMPMAP_TANGENTS, AR_BUMPMAP_BINORMALS, AR_BUMPMAP_NORMALS,
      AR_BUMPMAP_FILE, AR_BUMPMAP_HEIGHT;
  int AR_GRAPHICS_ADMIN, AR_GRAPHICS_ADMIN_ACTION, AR_GRAPHICS_ADMIN_NODE_ID,
      AR_GRAPHICS_ADMIN_NAME;
  int AR_GRAPHICS_STATE, AR_GRAPHICS_STATE_ID, AR_GRAPHICS_STATE_STRING, AR_GRAPHICS_STATE_INT,
      AR_GRAPHICS_STATE_FLOAT;
  int AR_GRAPHICS_PLUGIN, AR_GRAPHICS_PLUGIN_ID, AR_GRAPHICS_PLUGIN_NAME, AR_GRAPHICS_PLUGIN_INT,
      AR_GRAPHICS_PLUGIN_LONG, AR_GRAPHICS_PLUGIN_FLOAT, AR_GRAPHICS_PLUGIN_DOUBLE,
      AR_GRAPHICS_PLUGIN_STRING, AR_GRAPHICS_PLUGIN_NUMSTRINGS;

  arDataTemplate _transform;
  arDataTemplate _points;
  arDataTemplate _texture;
  arDataTemplate _boundingSphere;
  arDataTemplate _billboard;
  arDataTemplate _visibility;
  arDataTemplate _viewer;
  arDataTemplate _blend;
  arDataTemplate _normal3;
  arDataTemplate _color4;
  arDataTemplate _tex2;
  arDataTemplate _index;
  arDataTemplate _drawable;
  arDataTemplate _material;
  arDataTemplate _light;
  arDataTemplate _perspCamera;
  arDataTemplate _bumpMap;
  arDataTemplate _graphicsAdmin;
  arDataTemplate _graphicsState;
  arDataTemplate _graphicsPlugin;
};

#endif
