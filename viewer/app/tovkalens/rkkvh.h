// The viewer's cluster application: one object per process, derived from the master/slave
// framework. The master runs the command port's lines and sends them to the slaves in the frame
// record with the shared clock, the centre of interest and the quit flag; every host draws the
// scene of particle objects. The shell's state and host operations live in tovka_shell.
#ifndef RKKVH_H
#define RKKVH_H

#include <list>
#include <string>

#include "arMasterSlaveFramework.h"
#include "rk_cmdport.h"
#include "rk_shell.h"

class Rkkvh : public arMasterSlaveFramework {
 public:
  Rkkvh();
  ~Rkkvh() override;

  bool onStart(arKVHClient& client) override;
  void onWindowStartGL(arGUIWindowInfo*) override;
  void onPreExchange() override;
  void onPostExchange() override;
  void onWindowInit() override;
  void onDraw(arGraphicsWindow& window, arViewport& viewport) override;
  void onDisconnectDraw() override;
  void onCleanup() override;
  virtual void onUserMessage(const std::string&);
  using arMasterSlaveFramework::onUserMessage;

 private:
  // The shell's way to the framework: the head, the clip planes, the frame clock.
  class Link : public RkFrameworkLink {
   public:
    explicit Link(Rkkvh& app) : _app(app) {}
    arMatrix4 headMatrix() override;
    void setClipPlanes(float nearClip, float farClip) override;
    double timeMs() override;

   private:
    Rkkvh& _app;
  };

  Link _link;
  RkCommandPort _port;
  std::list<std::string> _accept;
};

// Ends the process with the status: outputs and the log flushed, then _Exit, since the
// framework's threads still use the application object that exit() would destroy.
[[noreturn]] void rk_quit(int status);

extern Rkkvh rkkvh;
extern int globalArgc;
extern char** globalArgv;

#endif
