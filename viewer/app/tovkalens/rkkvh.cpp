// The application object's hooks. Main thread: onStart, onPreExchange, onPostExchange. The
// drawing hooks run on the drawn window's thread when the window manager is threaded; the
// viewer core is single-threaded, so one lock serialises the scene's drawing.
#include "rkkvh.h"

#include <GL/gl.h>
#include <stdio.h>
#include <string.h>

#include <cstdlib>
#include <iostream>
#include <mutex>

#include "arLogStream.h"
#include "rk_cmd.h"
#include "textures.h"
#include "tovka_drawscene.h"
#include "tovka_host.h"
#include "tovka_parse.h"
#include "tovka_scene.h"
#include "tovkabrains.h"

Rkkvh rkkvh;
// Both stay 0 and null until they are assigned, and onStart hands them to rk_shell_start, so the
// process arguments have to be stored here before the framework starts.
int globalArgc = 0;
char** globalArgv = nullptr;

namespace {

std::mutex drawLock;

// Called back from rk_thaw_packet with each command a slave receives. A result of 0 from
// dazure_parse_args means no handler took the command; the slave then only warns, since the
// callback returns nothing.
void runOnSlave(const RkCmd& cmd, const char* joined, void*) {
  if (cmd.type != CMD_CONTROL) {
    warn("can only handle control cmds, not: %s", joined);
    return;
  }
  if (dazure_parse_args(&rk().st, cmd.argc, cmd.argv) == 0)
    warn("Unrecognized control command on slave: %s", joined);
}

}  // namespace

void rk_quit(int status) {
  std::cout.flush();
  std::cerr.flush();
  // _Exit does not flush stdio buffers, so this must come before it. The null argument flushes
  // every open output stream.
  fflush(nullptr);
  std::_Exit(status);
}

arMatrix4 Rkkvh::Link::headMatrix() {
  return _app.getMatrix(0, true);
}
void Rkkvh::Link::setClipPlanes(float nearClip, float farClip) {
  _app.setClipPlanes(nearClip, farClip);
}
double Rkkvh::Link::timeMs() {
  return _app.getTime();
}

Rkkvh::Rkkvh() : _link(*this) {
  rk_shell_clock();
  rk_setlink(&_link);
}

// The link is a member of this object, so the shell's pointer to it is withdrawn before the member
// is destroyed.
Rkkvh::~Rkkvh() {
  rk_setlink(nullptr);
}

bool Rkkvh::onStart(arKVHClient& client) {
  processid = client.getProcessID();
  RkState& s = rk();
  SClock* clk = rk_shell_clock();
  addTransferField("curtime", &clk->curtime, AR_DOUBLE, 1);
  addTransferField("running", &clk->running, AR_INT, 1);
  addTransferField("continuous", &clk->continuous, AR_INT, 1);
  // The scene keeps the centre; the slaves' copy is written where the scene reads it.
  addTransferField("center_", const_cast<Point*>(tovka_scene_center())->x, AR_FLOAT, 3);
  addTransferField("censize_", &s.censize, AR_FLOAT, 1);
  addTransferField("quitnow", &s.quitnow, AR_INT, 1);
  // Registered with one byte; onPreExchange resizes it each frame to the length of that frame's
  // packet.
  addInternalTransferField("commands", AR_CHAR, 1);
  _accept = rk_accept_list(client.getAttribute("NULL", "TOVKALENS", "command_port_accept", ""));
  _port.setIdleTimeout(
      rk_idle_setting(client.getAttribute("NULL", "TOVKALENS", "command_port_idle", "")));
  rk_shell_start(globalArgc, globalArgv);
  return true;
}

void Rkkvh::onWindowStartGL(arGUIWindowInfo*) {
  set_dsp_context(0);
}

// Commands run first, so what they change is in place when navUpdate and clock_tick run in the
// same frame. A length of 1 stands for a packet without commands, which is why both this method
// and onPostExchange test for more than 1.
void Rkkvh::onPreExchange() {
  int len = rk_master_commands(_port, RK_COMMAND_PORT, _accept);
  if (len > 1) commandsTyped();
  setInternalTransferFieldSize("commands", AR_CHAR, (unsigned)len);
  int size = 0;
  // The address is fetched after the resize, and the copy is made only when the reported size
  // equals len; otherwise memcpy could run past the field.
  void* field = getTransferField("commands", AR_CHAR, size);
  if (field != nullptr && size == len)
    memcpy(field, rk().cmdbuf.data(), (size_t)len);
  else
    msg("panic: transfer field size %d != the size %d we told it to be!\n", size, len);
  navUpdate();
  clock_tick(rk().clk);
}

void Rkkvh::onPostExchange() {
  if (!getMaster()) {
    static bool reported = false;
    int size = 0;
    void* field = getTransferField("commands", AR_CHAR, size);
    if (field == nullptr) {
      if (!reported) msg("Rkkvh::onPostExchange: can't get transfer field \"commands\"");
      reported = true;
      return;
    }
    if (size > 1) rk_thaw_packet((const char*)field, size, runOnSlave, nullptr);
  }
  // quitnow travels in the frame record, so a slave sees the master's value here. Testing it after
  // the exchange lets the master send the flag before it ends itself.
  if (rk().quitnow != 0) rk_quit(0);
}

void Rkkvh::onWindowInit() {
  float bg[3];
  tovka_scene_bgrgb(bg);
  glClearColor(bg[0], bg[1], bg[2], 1.0f);
  ar_defaultWindowInitCallback();
}

void Rkkvh::onDraw(arGraphicsWindow&, arViewport&) {
  loadNavMatrix();
  std::lock_guard<std::mutex> g(drawLock);
  tovka_drawscene(rk().censize, false);
}

// Fills the window with red and reads no scene data, so it does not take drawLock.
void Rkkvh::onDisconnectDraw() {
  glClearColor(1.0f, 0.1f, 0.1f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

void Rkkvh::onCleanup() {}
void Rkkvh::onUserMessage(const std::string&) {}
