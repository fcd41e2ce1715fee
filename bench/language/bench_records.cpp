// Record codec and hand-off costs, each beside its baseline: pack vs memcpy of
// the same bytes, copying unpack, zero-copy parse and big-endian translation;
// and a ping-pong through the parser's per-ID queues vs a plain
// std::mutex + std::condition_variable queue.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arStructuredData.h"
#include "arStructuredDataParser.h"
#include "arTemplateDictionary.h"

namespace {

// Measures what it costs to encode, decode and hand over structured records, with a plain
// equivalent beside the work. Frame builds one filled record and keeps it packed in host byte
// order and as a big-endian copy; the codec benchmarks take their input from these buffers, so
// setup stays outside the timed loops. The ping-pong pair bounces one item between the benchmark
// thread and an echo thread, first through the parser's queues, then through PlainQueue, and must
// release the echo thread before joining it.
struct Frame {
  arDataTemplate t{"frame", 1};
  arStructuredData* r;
  std::vector<char> local, big;
  explicit Frame(bool hugeFloats) {
    if (hugeFloats) {
      t.add("v", AR_FLOAT);
    } else {
      t.add("matrix", AR_FLOAT);
      t.add("commands", AR_CHAR);
      t.add("ints", AR_INT);
      t.add("time", AR_DOUBLE);
    }
    r = new arStructuredData(&t);
    if (hugeFloats) {
      std::vector<float> v(1 << 18, 1.25f);  // 1 MiB
      r->dataIn(0, v.data(), AR_FLOAT, static_cast<int>(v.size()));
    } else {
      std::vector<float> m(16, 0.5f);
      std::vector<int> ints(100, 7);
      const std::string s(1024, 'c');
      const double time = 12.5;
      r->dataIn(0, m.data(), AR_FLOAT, 16);
      r->dataInString(1, s);
      r->dataIn(2, ints.data(), AR_INT, 100);
      r->dataIn(3, &time, AR_DOUBLE, 1);
    }
    // The buffer must reach its full size before pack(), which gets only a pointer and no length.
    local.resize(r->size());
    r->pack(local.data());
    big = toBigEndian(local);
  }
  // The destructor body runs before members are destroyed, so r goes while the template it was
  // built from still exists.
  ~Frame() { delete r; }

  // The same record as a big-endian peer would pack it.
  static std::vector<char> toBigEndian(const std::vector<char>& src) {
    std::vector<char> out(src.size(), 0);
    arStreamConfig swap;
    // Swapping bytes undoes itself, so on a little-endian host the routine that reads a big-endian
    // field can also produce one.
    swap.endian = 1;
    auto put = [&](int at, int v) {
      // On a little-endian host 12 is stored as 0C 00 00 00; after the swap the copy holds 00 00
      // 00 0C.
      const uint32_t w = __builtin_bswap32(static_cast<uint32_t>(v));
      memcpy(out.data() + at, &w, 4);
    };
    put(0, ar_rawDataGetSize(src.data()));
    put(4, ar_rawDataGetID(src.data()));
    const int n = ar_rawDataGetFields(src.data());
    put(8, n);
    // Three 4-byte integers (size, ID, field count) come first, so the fields start at offset 12.
    int p = 12;
    for (int i = 0; i < n; ++i) {
      int d, t;
      // Count and type are read from src, still in host order; out already holds swapped integers
      // and can't steer the loop.
      memcpy(&d, src.data() + p, 4);
      memcpy(&t, src.data() + p + 4, 4);
      put(p, d);
      put(p + 4, t);
      // Both offsets start just past the 8-byte field header. The loop relies on ar_translateField
      // advancing sp over the data, because p resumes there.
      int sp = p + 8, dp = p + 8;
      ar_translateField(out.data(), dp, src.data(), sp, static_cast<arDataType>(t), d, swap);
      p = sp;
    }
    return out;
  }
};

void BM_Pack(benchmark::State& s, bool huge) {
  Frame f(huge);
  std::vector<char> out(f.local.size());
  for (auto _ : s) {
    f.r->pack(out.data());
    benchmark::DoNotOptimize(out.data());
  }
  s.SetBytesProcessed(s.iterations() * out.size());
}

void BM_Memcpy(benchmark::State& s, bool huge) {
  Frame f(huge);
  std::vector<char> out(f.local.size());
  for (auto _ : s) {
    memcpy(out.data(), f.local.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  s.SetBytesProcessed(s.iterations() * out.size());
}

void BM_Unpack(benchmark::State& s, bool huge) {
  Frame f(huge);
  // Declared after f, so it is destroyed first, while the template still exists.
  arStructuredData into(&f.t);
  const int n = static_cast<int>(f.local.size());
  for (auto _ : s) benchmark::DoNotOptimize(into.unpack(f.local.data(), n));
  s.SetBytesProcessed(s.iterations() * n);
}

void BM_ParseZeroCopy(benchmark::State& s, bool huge) {
  Frame f(huge);
  arStructuredData into(&f.t);
  const int n = static_cast<int>(f.local.size());
  for (auto _ : s) benchmark::DoNotOptimize(into.parse(f.local.data(), n));
  s.SetBytesProcessed(s.iterations() * n);
}

void BM_Translate(benchmark::State& s, bool huge) {
  Frame f(huge);
  std::vector<char> out(f.big.size());
  arStreamConfig big;
  big.endian = 1;
  const int n = static_cast<int>(f.big.size());
  // Output goes to a separate buffer, so f.big stays big-endian and each pass does the same
  // conversion.
  for (auto _ : s) benchmark::DoNotOptimize(f.t.translate(out.data(), f.big.data(), n, big));
  s.SetBytesProcessed(s.iterations() * n);
}

BENCHMARK_CAPTURE(BM_Memcpy, frame, false);
BENCHMARK_CAPTURE(BM_Pack, frame, false);
BENCHMARK_CAPTURE(BM_Unpack, frame, false);
BENCHMARK_CAPTURE(BM_ParseZeroCopy, frame, false);
BENCHMARK_CAPTURE(BM_Translate, frame, false);
BENCHMARK_CAPTURE(BM_Memcpy, floats_1MiB, true);
BENCHMARK_CAPTURE(BM_Pack, floats_1MiB, true);
BENCHMARK_CAPTURE(BM_Unpack, floats_1MiB, true);
BENCHMARK_CAPTURE(BM_ParseZeroCopy, floats_1MiB, true);
BENCHMARK_CAPTURE(BM_Translate, floats_1MiB, true);

// Ping-pong: one hand-off each way per iteration.
void BM_ParserQueuePingPong(benchmark::State& s) {
  arDataTemplate ping("ping"), pong("pong");
  ping.add("n", AR_INT);
  pong.add("n", AR_INT);
  arTemplateDictionary dict;
  // Templates are registered before packed() runs, so the records can carry the IDs the queues are
  // keyed by.
  const int PING = dict.add(&ping), PONG = dict.add(&pong);
  arStructuredDataParser parser(&dict);
  auto packed = [](arDataTemplate& t) {
    arStructuredData r(&t);
    const int v = 1;
    r.dataIn(0, &v, AR_INT, 1);
    std::vector<char> b(r.size());
    r.pack(b.data());
    return b;
  };
  std::vector<char> pingBuf = packed(ping), pongBuf = packed(pong);
  std::thread echo([&] {
    for (;;) {
      arStructuredData* r = parser.getNextInternal(PING);
      // A null record is this thread's only way out of the loop.
      if (!r) return;
      parser.recycle(r);
      int size;
      parser.parseIntoInternal(pongBuf.data(), size);
    }
  });
  for (auto _ : s) {
    int size;
    parser.parseIntoInternal(pingBuf.data(), size);
    // Waiting for the answer before the next send keeps at most one record in flight, so this
    // times latency rather than queue throughput.
    parser.recycle(parser.getNextInternal(PONG));
  }
  // Must precede join(): the echo thread is waiting for a PING that won't come, and clearing the
  // queues is what ends that wait.
  parser.clearQueues();
  echo.join();
}
// Half the work happens on the echo thread, which the benchmark thread's CPU time would miss, so
// wall time is used.
BENCHMARK(BM_ParserQueuePingPong)->UseRealTime();

struct PlainQueue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<int> q;
  bool stop = false;
  void push(int v) {
    {
      std::lock_guard<std::mutex> g(m);
      q.push_back(v);
    }
    // Notifying after the lock is released spares the woken thread from blocking on m at once.
    cv.notify_one();
  }
  bool pop(int& v) {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return stop || !q.empty(); });
    // Items still queued at stop are handed out first; false means stopped and empty.
    if (q.empty()) return false;
    v = q.front();
    q.pop_front();
    return true;
  }
};

void BM_PlainQueuePingPong(benchmark::State& s) {
  PlainQueue ping, pong;
  std::thread echo([&] {
    int v;
    while (ping.pop(v)) pong.push(v);
  });
  for (auto _ : s) {
    int v = 0;
    ping.push(1);
    pong.pop(v);
  }
  {
    // Setting stop under the mutex keeps it from landing between the waiter's check and its sleep,
    // where the notify would be lost and join() would hang.
    std::lock_guard<std::mutex> g(ping.m);
    ping.stop = true;
  }
  ping.cv.notify_one();
  echo.join();
}
BENCHMARK(BM_PlainQueuePingPong)->UseRealTime();

}  // namespace
