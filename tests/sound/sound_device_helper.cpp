// A standalone sound client on the live output ("device", the default): sets up the audio
// system, loops a generated tone ahead of the listener for a third of a second in real time,
// releases, and prints "sounding" or "silent.".
#include <chrono>
#include <cstdio>
#include <thread>

#include "arAudioLibrary.h"
#include "arLogStream.h"
#include "arSoundAPI.h"
#include "arSoundClient.h"
#include "arSpeakerObject.h"

int main() {
  arSpeakerObject speaker;
  arSoundClient client;
  client._speakerObject = &speaker;
  if (!client._initSound()) {
    client._fSilent = true;
    printf("silent.\n");
    return 0;
  }
  dsSetSoundDatabase(&client._soundDatabase);
  dsLoop("tone", "root", "nowhere.wav", 1, 1.0f, arVector3(0, 0, -1));
  for (int i = 0; i < 10; ++i) {
    ar_soundClientActionCallback(&client);
    ar_soundClientPostSyncCallback(&client);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  client.terminateSound();
  printf("sounding\n");
  return 0;
}
