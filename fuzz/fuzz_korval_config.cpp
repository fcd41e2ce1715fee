// Fuzz target: arbitrary bytes as a host's configuration file and as a user's login file, read
// back through the configuration object, whose answers are then asked for.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "arFileUtilities.h"
#include "arKorvalConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    std::string d = "/tmp/fuzz_korval_config_" + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    setenv("KVH_CONF", d.c_str(), 1);
    setenv("KVH_LOGIN", d.c_str(), 1);
    return d;
  }();
  const std::string files[2] = {dir + "/kvh.conf", dir + "/kvh_" + ar_getUser() + ".conf"};
  for (const std::string& name : files) {
    FILE* f = fopen(name.c_str(), "wb");
    if (!f) return 0;
    if (size > 0) fwrite(data, 1, size, f);
    fclose(f);
    chmod(name.c_str(), 0600);
  }
  arKorvalConfig c;
  c.read();
  c.fetchLogin(true);
  for (int i = -1; i <= c.getNumNetworks(); ++i) (void)c.getBroadcast(i);
  (void)c.getNetworks();
  (void)c.getAddresses();
  (void)c.getMasks();
  for (const std::string& name : files) unlink(name.c_str());
  return 0;
}
