// What the mapping and selection tests share: batches that free themselves, and a fresh
// particle set with the host's messages captured quietly.
#pragma once

#include <memory>

#include "tovka_testhost.h"
#include "tovkabrains.h"

const unsigned kBit32 = 1u << 31;

struct BatchFree {
  void operator()(specklist* sl) const { dazure_freebatch(sl); }
};
using Batch = std::unique_ptr<specklist, BatchFree>;

// A new set as the program "test" would start with; the host's message log starts empty.
inline stuff* fresh_set() {
  testhost_echo(false);
  testhost_clear();
  char name[] = "test";
  char* argv[] = {name, nullptr};
  return dazure_init(1, argv);
}
