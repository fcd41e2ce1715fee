// ambrel-sound: a render host's sound service. It joins the cluster (with the launch handshake,
// so a launch daemon can start it), finds the master's "KVH_SOUND" record stream on the networks
// of channel "sound", renders the master's sound tree frame by frame with its own listener, taps
// the mix for the waveform service "KVH_WAVEFORM" and answers stream-position messages.
// "quit", SIGTERM or SIGINT end it after the audio system is released (a WAV output complete).
// Exit status: 0 after a quit, 1 without a cluster server, when the stream cannot start or when
// the server went away, 2 for a bad command line.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arKVHClient.h"
#include "arLogStream.h"
#include "arSoundClient.h"
#include "arSpeakerObject.h"
#include "arTime.h"

namespace {

const char* usageText =
    "Usage: ambrel-sound [OPTION]... [-kvh WORD]...\n"
    "Renders the sound scene of a cluster's master on this host.\n"
    "\n"
    "  --output WHERE  where the mix goes: device (the default sound device), null (nowhere)\n"
    "                  or wav:FILE (a 16-bit stereo WAV file); over KVH_SOUND/output\n"
    "  --help          show this text and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "The cluster server is found as for every cluster program (login file, -kvh words,\n"
    "KVHCONTEXT). The program ends on the message \"quit\", SIGTERM or SIGINT.\n"
    "Exit status: 0 after a quit, 1 without a cluster server, when the sound stream cannot\n"
    "start or when the server went away, 2 for a bad command line.\n";

bool validOutput(const std::string& o) {
  return o == "device" || o == "null" || (o.compare(0, 4, "wav:") == 0 && o.size() > 4);
}

}  // namespace

int main(int argc, char** argv) {
  // Our own options out of the way; the -kvh words stay for the cluster client.
  std::string output;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::cout << usageText;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "ambrel-sound " << ar_versionString() << "\n";
      return 0;
    }
    if (arg == "--output" || arg.compare(0, 9, "--output=") == 0) {
      if (arg == "--output" && i + 1 >= argc) {
        std::cerr << "ambrel-sound: --output needs a value\n";
        return 2;
      }
      output = arg == "--output" ? argv[++i] : arg.substr(9);
      if (!validOutput(output)) {
        std::cerr << "ambrel-sound: --output takes device, null or wav:FILE, not '" << output
                  << "'\n";
        return 2;
      }
      continue;
    }
    if (arg.compare(0, 2, "--") == 0) {
      std::cerr << "ambrel-sound: unknown option " << arg << "\n"
                << "Try 'ambrel-sound --help'.\n";
      return 2;
    }
    rest.push_back(argv[i]);
  }
  int restCount = int(rest.size());
  rest.push_back(nullptr);

  // SIGTERM and SIGINT are taken by one thread, blocked in every other.
  sigset_t quitSignals;
  sigemptyset(&quitSignals);
  sigaddset(&quitSignals, SIGTERM);
  sigaddset(&quitSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
  std::atomic<bool> quit{false};
  // A quit also ends the record stream, which wakes a frame waiting for the master.
  std::mutex streamLock;
  arSyncDataClient* stream = nullptr;
  auto requestQuit = [&] {
    quit = true;
    std::lock_guard<std::mutex> g(streamLock);
    if (stream) stream->stop();
  };
  std::thread signals([&] {
    int sig = 0;
    sigwait(&quitSignals, &sig);
    requestQuit();
  });
  auto endSignals = [&] {
    quit = true;
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
  };

  arKVHClient kvh;
  kvh.simpleHandshaking(false);
  if (!kvh.init(restCount, rest.data()) || !kvh.connected()) {
    std::cerr << "ambrel-sound: needs a cluster server; none was found.\n";
    endSignals();
    return 1;
  }

  arSpeakerObject speaker;
  arSoundClient client;
  client._speakerObject = &speaker;  // before the first frame
  client.configure(&kvh);
  if (!output.empty()) client.setOutput(output);
  if (!client._initSound()) {
    client._fSilent = true;
    ar_log_error() << "silent.\n";
  }
  if (!client._fSilent) client.startDSP();
  client.setNetworks(kvh.getNetworks("sound"));
  if (!kvh.sendInitResponse(true)) {
    ar_log_error() << "ambrel-sound: the init response did not go out.\n";
  }
  {
    std::lock_guard<std::mutex> g(streamLock);
    stream = &client._cliSync;
  }
  const bool started = client.start(kvh);
  kvh.sendStartResponse(started);
  if (!started) {
    {
      std::lock_guard<std::mutex> g(streamLock);
      stream = nullptr;
    }
    client.terminateSound();
    kvh.closeConnection();
    endSignals();
    return 1;
  }
  if (quit) client._cliSync.stop();  // a signal came before the stream was there to end

  // Messages: "quit" ends the program, the others get the client's reply. A lost server ends it
  // too, as a failure.
  std::atomic<bool> serverLost{false};
  std::thread messages([&] {
    std::string type, body;
    while (!quit) {
      const int id = kvh.receiveMessage(nullptr, &type, &body, nullptr);
      if (id == 0 && !kvh.connected()) {
        // Not when the program itself closed the connection on its way out.
        serverLost = !quit;
        break;
      }
      if (type == "quit") break;
      if (id > 0) kvh.messageResponse(id, client.processMessage(type, body), false);
    }
    requestQuit();
  });

  while (!quit) {
    client._cliSync.consume();
    // Without a master every frame is empty: do not spin.
    if (!client._cliSync.connected()) ar_usleep(10000);
  }

  {
    std::lock_guard<std::mutex> g(streamLock);
    stream = nullptr;
  }
  client._cliSync.stop();
  client.terminateSound();
  kvh.closeConnection();
  messages.join();
  endSignals();
  return serverLost ? 1 : 0;
}
