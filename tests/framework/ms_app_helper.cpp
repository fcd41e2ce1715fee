// A small cluster application on the master/slave framework, for the tests that run it as
// processes: it clears its windows every frame, says when it first draws (it is in the frame loop
// then) and when its clean-up runs, and counts the user messages it is given; the user message
// "windows" is answered on standard output with its window count and the number of viewport
// draws so far. Exit status 1 when init or start fails.
#include <GL/gl.h>

#include <atomic>
#include <cstdio>

#include "arGUIWindowManager.h"
#include "arMasterSlaveFramework.h"

namespace {

std::atomic<bool> drawn{false};
std::atomic<long> draws{0};

void draw(arMasterSlaveFramework&, arGraphicsWindow&, arViewport&) {
  ++draws;
  if (!drawn.exchange(true)) {
    std::printf("application drawing\n");
    std::fflush(stdout);
  }
  glClearColor(0.2f, 0.4f, 0.6f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void cleanup(arMasterSlaveFramework&) {
  std::printf("application cleanup ran\n");
  std::fflush(stdout);
}

void userMessage(arMasterSlaveFramework& fw, int id, const std::string& body) {
  if (body == "windows") {
    std::printf("windows %d draws %ld\n", fw.getWindowManager()->getNumWindows(), draws.load());
    std::fflush(stdout);
    return;
  }
  std::printf("user message %d %s\n", id, body.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Never deleted: the framework ends the process itself.
  auto* app = new arMasterSlaveFramework;
  app->setDrawCallback(draw);
  app->setExitCallback(cleanup);
  app->setUserMessageCallback(userMessage);
  if (!app->init(argc, argv)) {
    std::printf("application init failed\n");
    return 1;
  }
  std::printf("application %s\n", app->getMaster() ? "master" : "slave");
  std::fflush(stdout);
  if (!app->start()) {
    std::printf("application start failed\n");
    return 1;
  }
  return 0;
}
