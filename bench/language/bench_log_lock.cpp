// Costs of the log and the locking primitives, each beside the baseline it is compared to: a
// filtered log insertion against an empty loop, arLock against std::recursive_mutex and against a
// pthread mutex with arLock's own attributes (recursive, robust), and a condition-variable
// ping-pong against std::condition_variable.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "arLogStream.h"
#include "arThread.h"

namespace {

void BM_EmptyLoop(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(++i);
}
BENCHMARK(BM_EmptyLoop);

void BM_FilteredLogInsertion(benchmark::State& state) {
  arLogStream& log = ar_log_debug();  // filtered under the default threshold
  int i = 0;
  for (auto _ : state) log << ++i;
}
BENCHMARK(BM_FilteredLogInsertion);

void BM_StdRecursiveMutex(benchmark::State& state) {
  std::recursive_mutex m;
  for (auto _ : state) {
    m.lock();
    m.unlock();
  }
}
BENCHMARK(BM_StdRecursiveMutex);

void BM_PthreadRecursiveRobustMutex(benchmark::State& state) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_t m;
  pthread_mutex_init(&m, &a);
  pthread_mutexattr_destroy(&a);
  for (auto _ : state) {
    pthread_mutex_lock(&m);
    pthread_mutex_unlock(&m);
  }
  pthread_mutex_destroy(&m);
}
BENCHMARK(BM_PthreadRecursiveRobustMutex);

// A lock taken while the thread already holds it: arLock counts the hold itself.
void BM_ArLockReentrant(benchmark::State& state) {
  arLock l;
  l.lock("outer");
  for (auto _ : state) {
    l.lock("bench");
    l.unlock();
  }
  l.unlock();
}
BENCHMARK(BM_ArLockReentrant);

void BM_ArLock(benchmark::State& state) {
  arLock l;
  for (auto _ : state) {
    l.lock("bench");
    l.unlock();
  }
}
BENCHMARK(BM_ArLock);

void BM_ArGlobalLock(benchmark::State& state) {
  arGlobalLock l("Global\\kvhLog");
  for (auto _ : state) {
    l.lock("bench");
    l.unlock();
  }
}
BENCHMARK(BM_ArGlobalLock);

// One round trip: the main thread hands a turn over and waits for it to come back.
void BM_StdConditionVariablePingPong(benchmark::State& state) {
  std::mutex m;
  std::condition_variable cv;
  int turn = 0;
  bool stop = false;
  std::thread peer([&] {
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
      cv.wait(lk, [&] { return turn == 1 || stop; });
      if (stop) return;
      turn = 0;
      cv.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> lk(m);
    turn = 1;
    cv.notify_all();
    cv.wait(lk, [&] { return turn == 0; });
  }
  {
    std::lock_guard<std::mutex> lk(m);
    stop = true;
  }
  cv.notify_all();
  peer.join();
}
BENCHMARK(BM_StdConditionVariablePingPong)->UseRealTime();

void BM_ArConditionVarPingPong(benchmark::State& state) {
  arLock l;
  arConditionVar toPeer("peer"), toMain("main");
  int turn = 0;
  bool stop = false;
  std::thread peer([&] {
    l.lock("peer");
    for (;;) {
      while (turn != 1 && !stop) toPeer.wait(l, -1);
      if (stop) break;
      turn = 0;
      toMain.signal();
    }
    l.unlock();
  });
  for (auto _ : state) {
    l.lock("main");
    turn = 1;
    toPeer.signal();
    while (turn != 0) toMain.wait(l, -1);
    l.unlock();
  }
  l.lock("main");
  stop = true;
  toPeer.signal();
  l.unlock();
  peer.join();
}
BENCHMARK(BM_ArConditionVarPingPong)->UseRealTime();

}  // namespace
