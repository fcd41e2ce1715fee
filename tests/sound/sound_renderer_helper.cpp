// A sound renderer process for the sound server tests: joins the cluster of the test's central
// server, renders (silently) the "KVH_SOUND" stream frame by frame until its tree holds a node
// "done", then prints its tree as the tests' tree text and "end".
// Usage: sound_renderer_helper --port PORT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "arAudio.h"
#include "arKVHClient.h"
#include "arSoundClient.h"
#include "arTime.h"
#include "sound_tree_text.h"

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--port") port = std::atoi(argv[i + 1]);
  ar_audioSetBackEnd(ar_audioNoneBackEnd());
  arKVHClient kvh;
  kvh._takeConfig();
  kvh.setServerLocation("127.0.0.1", port);
  if (!kvh._connect() || !kvh._setLabel("renderer")) {
    std::fprintf(stderr, "sound_renderer_helper: no central server on port %d\n", port);
    return 2;
  }
  arSoundClient client;
  client._fSilent = true;
  client._cliSync.setServiceName("KVH_SOUND");
  client._cliSync.setNetworks("internet");
  if (!client._cliSync.init(kvh) || !client._cliSync.start()) return 2;
  bool announced = false;
  while (!client._soundDatabase.getNode("done", false)) {
    client._cliSync.consume();
    if (!announced && client._cliSync.connected()) {
      announced = true;
      std::printf("consuming\n");
      std::fflush(stdout);
    }
    ar_usleep(1000);
  }
  client._cliSync.stop();
  std::printf("%send\n", soundTreeText(client._soundDatabase).c_str());
  std::fflush(stdout);
  return 0;
}
