// The waveform service "KVH_WAVEFORM" with the cluster's central server in this process: a client
// found through the registry gets every block, bad peers and a stalled client leave the others
// served and the mix running, the brokered ports refused ten times leave the service off, and a
// sound client destroyed with a client connected goes cleanly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "../korval/korval_cluster.h"
#include "../language/log_capture.h"
#include "../viewer_core/scratch_dir.h"
#include "arAudioLibrary.h"
#include "arAudioMixer.h"
#include "arSoundClient.h"
#include "arWaveformClient.h"
#include "audio_fake.h"
#include "sound_fixtures.h"

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 10000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// A renderer's sound client on a manual-clock mixer whose microphone plays a 1 kHz file.
struct Renderer {
  UseBackEnd use{ar_audioMixerBackEnd()};
  ScratchDir dir{"ambrel_waveform"};
  std::unique_ptr<arSoundClient> client = std::make_unique<arSoundClient>();
  bool ok = false;
  Renderer() {
    const std::string capture = dir.path() + "/1khz.wav";
    FMOD_SYSTEM* system = ar_fmod();
    ok = writeWav(capture, 44100, 1, 44100, sine(1000.0, 0.25f)) && system &&
         ar_audioMixerSetManualClock(system, true) &&
         ar_audioMixerSetCaptureSource(system, capture) && client->_initSound() &&
         client->startDSP() && client->microphoneVolume(255);
  }
  ~Renderer() {
    if (client) client->terminateSound();
  }
  std::vector<float> blocks(int n) {
    std::vector<float> mix;
    ar_audioMixerRenderBlocks(ar_fmod(), n, &mix);
    return mix;
  }
};

// Dials the port, and closes at once or after writing some bytes that are no handshake.
void rudePeer(int port, const char* bytes) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && bytes)
    (void)!write(fd, bytes, strlen(bytes));
  close(fd);
}

TEST(SoundWaveformTest, AClientFoundThroughTheRegistryGetsEveryBlockAsTheTapSawIt) {
  LocalCluster cluster;
  auto kvh = cluster.client("renderer");
  Renderer r;
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(r.client->_startWaveformService(*kvh));
  EXPECT_TRUE(r.client->_dataServerRegistered);

  auto viewer = cluster.client("viewer");
  arWaveformClient w;
  ASSERT_TRUE(w.connect(*viewer, "internet"));
  ASSERT_TRUE(waitFor([&] { return r.client->_dataServer.getNumberConnectedActive() == 1; }));

  // One block at a time: the relay keeps at most 8 unsent blocks.
  for (int b = 0; b < 20; ++b) {
    const std::vector<float> mix = r.blocks(1);
    std::vector<float> block;
    ASSERT_TRUE(w.read(block)) << b;
    ASSERT_EQ(block.size(), 1024u);
    for (size_t i = 0; i < 1024; i += 64)
      ASSERT_FLOAT_EQ(block[i], (mix[2 * i] + mix[2 * i + 1]) * 14000.0f) << b << "/" << i;
  }
}

TEST(SoundWaveformTest, BadPeersAndAStalledClientLeaveTheOthersServedAndTheMixRunning) {
  LocalCluster cluster;
  auto kvh = cluster.client("renderer");
  Renderer r;
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(r.client->_startWaveformService(*kvh));
  const int port = r.client->_dataServer.getPort();
  LogCapture log;
  rudePeer(port, nullptr);
  rudePeer(port, "GET / HTTP/1.0\r\n\r\n");

  arWaveformClient stalled;
  ASSERT_TRUE(stalled.connect("127.0.0.1", port));
  arWaveformClient reader;
  ASSERT_TRUE(reader.connect("127.0.0.1", port));
  ASSERT_TRUE(waitFor([&] { return r.client->_dataServer.getNumberConnectedActive() == 2; }));

  // The reader keeps reading while the stalled client takes nothing: the mix goes on block
  // after block (the relay drops what it cannot send), the stalled client is dropped, and from
  // then on the reader gets every block.
  std::atomic<int> got{0};
  std::atomic<bool> readerOk{true};
  std::thread t([&] {
    std::vector<float> block;
    while (got < 100000 && reader.read(block)) ++got;
  });
  int rendered = 0;
  const bool dropped = waitFor(
      [&] {
        r.blocks(4);
        rendered += 4;
        return r.client->_dataServer.getNumberConnectedActive() == 1;
      },
      20000);
  EXPECT_TRUE(dropped);
  EXPECT_GT(rendered, 8);
  ASSERT_TRUE(waitFor([&] {
    const int before = got;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return got == before;
  }));
  const int before = got;
  for (int i = 0; i < 20; ++i) {
    r.blocks(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(waitFor([&] { return got == before + 20; })) << got - before << " of 20";
  reader.close();
  t.join();
  EXPECT_TRUE(readerOk);
}

TEST(SoundWaveformTest, TheBrokeredPortRefusedTenTimesLeavesTheServiceOff) {
  KorvalEnv env;
  arKorvalConfig c;
  c.setComputerName("node1");
  c.addInterface("internet", "127.0.0.1", "255.0.0.0");
  // A block of ports, every one of them taken.
  std::vector<int> taken;
  int base = 0;
  for (int attempt = 0; attempt < 20 && taken.empty(); ++attempt) {
    base = 30000 + int(std::random_device{}() % 19000);
    for (int p = base; p < base + 12; ++p) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(p));
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 1) != 0) {
        close(fd);
        for (int t : taken) close(t);
        taken.clear();
        break;
      }
      taken.push_back(fd);
    }
  }
  ASSERT_EQ(taken.size(), 12u);
  c.setPortBlock(base, 12);
  ASSERT_TRUE(c.write());
  arKVHServer server{"central"};
  const int port = startSomewhere(server);
  ASSERT_GT(port, 0);
  arKVHClient kvh;
  kvh._takeConfig();
  ASSERT_TRUE(connectTo(kvh, port, "renderer"));

  RecordingBackEnd fake;
  UseBackEnd use(&fake);
  arSoundClient client;
  LogCapture log;
  EXPECT_FALSE(client._startWaveformService(kvh));
  EXPECT_FALSE(client._dataServerRegistered);
  const std::string text = log.text();
  int failures = 0;
  for (size_t at = 0;
       (at = text.find("failed to listen on brokered port.\n", at)) != std::string::npos; ++at)
    ++failures;
  EXPECT_EQ(failures, 10) << text;
  client.relayWaveform();  // nothing to send to, nothing queued
  for (int t : taken) close(t);
}

TEST(SoundWaveformTest, ASoundClientDestroyedWithAClientConnectedGoesCleanly) {
  LocalCluster cluster;
  auto kvh = cluster.client("renderer");
  Renderer r;
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(r.client->_startWaveformService(*kvh));
  arWaveformClient w;
  ASSERT_TRUE(w.connect("127.0.0.1", r.client->_dataServer.getPort()));
  ASSERT_TRUE(waitFor([&] { return r.client->_dataServer.getNumberConnectedActive() == 1; }));
  std::thread reader([&] {
    std::vector<float> block;
    while (w.read(block)) {
    }
  });
  r.blocks(10);
  r.client->terminateSound();
  r.client.reset();
  reader.join();  // the connection ended with the service
}

TEST(SoundWaveformTest, DecodingTakesOnlyWholeWaveRecords) {
  arDataTemplate wave("wave");
  wave.add("data", AR_FLOAT);
  arTemplateDictionary dictionary;
  dictionary.add(&wave);
  arStructuredData good(&wave);
  std::vector<float> ramp(1024);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i);
  ASSERT_TRUE(good.dataIn("data", ramp.data(), AR_FLOAT, 1024));
  std::vector<char> bytes(size_t(good.size()));
  good.pack(bytes.data());
  std::vector<float> out;
  EXPECT_TRUE(ar_waveformDecode(&dictionary, bytes.data(), int(bytes.size()), out));
  EXPECT_EQ(out, ramp);

  arStructuredData shorter(&wave);
  ASSERT_TRUE(shorter.dataIn("data", ramp.data(), AR_FLOAT, 1000));
  std::vector<char> shortBytes(size_t(shorter.size()));
  shorter.pack(shortBytes.data());
  struct {
    const char* what;
    const char* data;
    int length;
  } bad[] = {{"cut short", bytes.data(), int(bytes.size()) - 4},
             {"no header", bytes.data(), 4},
             {"1000 floats", shortBytes.data(), int(shortBytes.size())},
             {"nothing", nullptr, 0}};
  for (auto& b : bad) EXPECT_FALSE(ar_waveformDecode(&dictionary, b.data, b.length, out)) << b.what;
  arTemplateDictionary empty;
  EXPECT_FALSE(ar_waveformDecode(&empty, bytes.data(), int(bytes.size()), out));
}

}  // namespace
