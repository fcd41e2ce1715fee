// The bounding-sphere node: its record, setter and wire-frame drawing.
#include "arBoundingSphereNode.h"

#include <GL/gl.h>

#include <cmath>

#include "arGraphicsLanguage.h"

namespace {

// A wire sphere about the z axis: stacks - 1 circles of latitude and `slices`
// meridians from pole to pole, with outward normals.
void wireSphere(float radius, int slices, int stacks) {
  const double pi = 3.14159265358979323846;
  // theta is the angle around the z axis and phi the angle down from +z. The unit direction serves
  // as the normal and, times the radius, as the vertex.
  auto vertex = [radius](double theta, double phi) {
    const float x = float(std::cos(theta) * std::sin(phi));
    const float y = float(std::sin(theta) * std::sin(phi));
    const float z = float(std::cos(phi));
    glNormal3f(x, y, z);
    glVertex3f(x * radius, y * radius, z * radius);
  };
  // The loop leaves out i = 0 and i = stacks, where a circle would shrink to a pole: 15 stacks
  // give 14 circles. GL_LINE_LOOP joins the last vertex to the first, so j stops short of a full
  // turn.
  for (int i = 1; i < stacks; ++i) {
    const double phi = pi * i / stacks;
    glBegin(GL_LINE_LOOP);
    for (int j = 0; j < slices; ++j) vertex(2 * pi * j / slices, phi);
    glEnd();
  }
  for (int j = 0; j < slices; ++j) {
    const double theta = 2 * pi * j / slices;
    glBegin(GL_LINE_STRIP);
    // Both poles are included here, so each strip has stacks + 1 vertices and stays open.
    for (int i = 0; i <= stacks; ++i) vertex(theta, pi * i / stacks);
    glEnd();
  }
}

}  // namespace

arBoundingSphereNode::arBoundingSphereNode() {
  _name = "bounding_sphere_node";
  _typeCode = 2;
  _typeString = "bounding sphere";
}

arBoundingSphereNode::~arBoundingSphereNode() {}

// Describes the sphere passed in, which in setBoundingSphere is not yet the node's own. dumpData
// and setBoundingSphere hold _nodeLock around the call. Any refused field discards the whole
// record, so callers get a complete record or null.
arStructuredData* arBoundingSphereNode::_dumpData(const arBoundingSphere& sphere, bool fromPool) {
  if (!_graphicsLanguage) return nullptr;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  arStructuredData* r = _getRecord(fromPool, l.AR_BOUNDING_SPHERE);
  if (!r) return nullptr;
  const int visibility = sphere.visibility ? 1 : 0;
  if (!r->dataIn(l.AR_BOUNDING_SPHERE_ID, &_ID, AR_INT, 1) ||
      !r->dataIn(l.AR_BOUNDING_SPHERE_VISIBILITY, &visibility, AR_INT, 1) ||
      !r->dataIn(l.AR_BOUNDING_SPHERE_RADIUS, &sphere.radius, AR_FLOAT, 1) ||
      !r->dataIn(l.AR_BOUNDING_SPHERE_POSITION, sphere.position.v, AR_FLOAT, 3)) {
    _discardRecord(r, fromPool);
    return nullptr;
  }
  return r;
}

arStructuredData* arBoundingSphereNode::dumpData() {
  arGuard g(_nodeLock, "arBoundingSphereNode::dumpData");
  return _dumpData(_boundingSphere, false);
}

// Fields are taken over one by one: an unreadable radius or position keeps its old value, while an
// unreadable visibility turns into -1 and so shows the sphere. The function still returns true in
// those cases; only a missing language or a failed node ID check gives false.
bool arBoundingSphereNode::receiveData(arStructuredData* record) {
  if (!_graphicsLanguage) return false;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  if (!l.checkNodeID(l.AR_BOUNDING_SPHERE, record->getID(), "arBoundingSphereNode")) return false;
  int visibility = -1;
  if (!record->dataOut(l.AR_BOUNDING_SPHERE_VISIBILITY, &visibility, AR_INT, 1)) visibility = -1;
  // Held until the return, so a reader never sees the new radius with the old position.
  arGuard g(_nodeLock, "arBoundingSphereNode::receiveData");
  _boundingSphere.visibility = visibility != 0;
  float radius;
  if (record->dataOut(l.AR_BOUNDING_SPHERE_RADIUS, &radius, AR_FLOAT, 1))
    _boundingSphere.radius = radius;
  float position[3];
  if (record->dataOut(l.AR_BOUNDING_SPHERE_POSITION, position, AR_FLOAT, 3))
    _boundingSphere.position = arVector3(position[0], position[1], position[2]);
  return true;
}

void arBoundingSphereNode::draw(arGraphicsContext*) {
  arBoundingSphere s;
  {
    arGuard g(_nodeLock, "arBoundingSphereNode::draw");
    // Works on a copy so that no GL call is made under the lock.
    s = _boundingSphere;
  }
  // A hidden sphere returns before any GL state is changed.
  if (!s.visibility) return;
  glDisable(GL_LIGHTING);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 0);
  glColor3f(1, 1, 1);
  // The matrix is pushed because the translation to the centre must not reach whatever is drawn
  // next; the colour and light settings are not put back.
  glPushMatrix();
  glTranslatef(s.position.v[0], s.position.v[1], s.position.v[2]);
  wireSphere(s.radius, 15, 15);
  glPopMatrix();
}

// Returns a copy, so changing it has no effect on the node until it is passed to
// setBoundingSphere.
arBoundingSphere arBoundingSphereNode::getBoundingSphere() {
  arGuard g(_nodeLock, "arBoundingSphereNode::getBoundingSphere");
  return _boundingSphere;
}

// While the node is active, the sphere goes out as a pooled record and the member is not written
// here. The lock is dropped before _applyRecord; it protects only the building of the record. An
// inactive node is changed in place.
void arBoundingSphereNode::setBoundingSphere(const arBoundingSphere& sphere) {
  if (active()) {
    _nodeLock.lock("arBoundingSphereNode::setBoundingSphere active");
    arStructuredData* r = _dumpData(sphere, true);
    _nodeLock.unlock();
    if (r) _applyRecord(r);
  } else {
    arGuard g(_nodeLock, "arBoundingSphereNode::setBoundingSphere inactive");
    _boundingSphere.radius = sphere.radius;
    _boundingSphere.visibility = sphere.visibility;
    _boundingSphere.position = sphere.position;
  }
}
