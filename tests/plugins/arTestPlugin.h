// What the test plug-ins make: the object their factory returns.
#pragma once

class arTestPluginObject {
 public:
  virtual ~arTestPluginObject() {}
  virtual int answer() const = 0;
};
