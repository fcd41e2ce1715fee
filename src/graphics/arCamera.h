// Cameras turn one viewport's drawing context into a projection and a modelview matrix: the
// identity base, the head-tracked camera of walls and monitors, and the frustum cameras
// (orthographic under two names, and perspective). Whoever stores a camera stores its clone().
#ifndef AR_CAMERA_H
#define AR_CAMERA_H

#include <string>

#include "arMath.h"

class arGraphicsScreen;
class arHead;

class arCamera {
 public:
  arCamera() = default;
  virtual ~arCamera() = default;
  virtual arMatrix4 getProjectionMatrix() { return arMatrix4(); }
  virtual arMatrix4 getModelviewMatrix() { return arMatrix4(); }
  // Loads both matrices into OpenGL and leaves GL_MODELVIEW selected.
  virtual void loadViewMatrices();
  // A clone starts with eye sign 0 and no screen; the viewport fills them in.
  virtual arCamera* clone() const { return new arCamera(); }
  virtual std::string type() const { return "arCamera"; }

  // Set by the viewport before every activation; the screen is not owned.
  float _eyeSign = 0;
  arGraphicsScreen* _screen = nullptr;
};

class arVRCamera : public arCamera {
 public:
  arVRCamera() = default;
  arMatrix4 getProjectionMatrix() override;
  arMatrix4 getModelviewMatrix() override;
  void loadViewMatrices() override;
  arCamera* clone() const override;
  std::string type() const override { return "arVRCamera"; }

  arHead* _head = nullptr;  // not owned
  // Set by the first complaint about a missing head or screen; silences the rest.
  bool _complained = false;

 private:
  arMatrix4 _headMatrix();
  arMatrix4 _getFixedHeadModeMatrix();
};

class arFrustumCamera : public arCamera {
 public:
  arFrustumCamera();
  arFrustumCamera(const float* frustum, const float* lookat);
  // Orthographic; no test for equal bounds.
  arMatrix4 getProjectionMatrix() override;
  arMatrix4 getModelviewMatrix() override;
  arCamera* clone() const override;
  std::string type() const override { return "arFrustumCamera"; }

  void setFrustum(const float* frustum);
  void setLookat(const float* lookat);
  const float* getFrustum() const { return _frustum; }
  const float* getLookat() const { return _lookat; }

 protected:
  float _frustum[6];  // left, right, bottom, top, near, far
  float _lookat[9];   // eye, target, up
};

class arOrthoCamera : public arFrustumCamera {
 public:
  arOrthoCamera() = default;
  arOrthoCamera(const float* frustum, const float* lookat) : arFrustumCamera(frustum, lookat) {}
  arCamera* clone() const override;
  std::string type() const override { return "arOrthoCamera"; }
};

class arPerspectiveCamera : public arFrustumCamera {
 public:
  arPerspectiveCamera();
  arPerspectiveCamera(const float* frustum, const float* lookat, int cameraID);
  arMatrix4 getProjectionMatrix() override;
  arCamera* clone() const override;
  std::string type() const override { return "arPerspectiveCamera"; }

  int getID() const { return _cameraID; }
  void setID(int cameraID) { _cameraID = cameraID; }

 private:
  int _cameraID = -1;  // nothing sets it until the scene graph's camera node does
};

#endif
