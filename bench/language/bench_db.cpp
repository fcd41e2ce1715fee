// Node database throughput: applying a batch of records against only decoding
// it, and writing a database file against writing the same bytes with fwrite.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arDatabase.h"

namespace {

class BenchDb : public arDatabase {
 public:
  BenchDb() {
    _lang = &_ownLang;
    _initDatabaseLanguage();
  }
  ~BenchDb() override { reset(); }
  arDatabaseLanguage& lang() { return _ownLang; }

 private:
  arDatabaseLanguage _ownLang;
};

// n "make node" records, each under the one before, so the tree has depth.
std::vector<char> makeBatch(int n) {
  BenchDb db;
  arDatabaseLanguage& l = db.lang();
  arStructuredData* r = l.makeDataRecord(l.AR_MAKE_NODE);
  std::vector<char> out(8);
  for (int i = 1; i <= n; ++i) {
    const int parent = i / 4, ID = -1;
    r->dataIn(l.AR_MAKE_NODE_PARENT_ID, &parent, AR_INT, 1);
    r->dataIn(l.AR_MAKE_NODE_ID, &ID, AR_INT, 1);
    r->dataInString(l.AR_MAKE_NODE_NAME, "node" + std::to_string(i));
    r->dataInString(l.AR_MAKE_NODE_TYPE, "name");
    const size_t at = out.size();
    out.resize(at + r->size());
    r->pack(out.data() + at);
  }
  delete r;
  const int total = static_cast<int>(out.size());
  memcpy(out.data(), &total, 4);
  memcpy(out.data() + 4, &n, 4);
  return out;
}

void BM_applyBatch(benchmark::State& state) {
  std::vector<char> batch = makeBatch(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    BenchDb db;
    benchmark::DoNotOptimize(db.handleDataQueue(batch.data(), static_cast<int>(batch.size())));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_applyBatch)->Arg(1000);

// Baseline: the same records only decoded in place.
void BM_parseBatchOnly(benchmark::State& state) {
  std::vector<char> batch = makeBatch(static_cast<int>(state.range(0)));
  arDatabaseLanguage lang;
  arStructuredData r(lang.find(lang.AR_MAKE_NODE));
  for (auto _ : state) {
    int p = 8;
    for (int i = 0; i < state.range(0); ++i) {
      const int size = ar_rawDataGetSize(batch.data() + p);
      benchmark::DoNotOptimize(r.parse(batch.data() + p, size));
      p += size;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_parseBatchOnly)->Arg(1000);

std::string benchFile() {
  return "/tmp/bench_db_" + std::to_string(getpid()) + ".bin";
}

void BM_writeDatabase(benchmark::State& state) {
  std::vector<char> batch = makeBatch(static_cast<int>(state.range(0)));
  BenchDb db;
  db.handleDataQueue(batch.data(), static_cast<int>(batch.size()));
  const std::string f = benchFile();
  for (auto _ : state) benchmark::DoNotOptimize(db.writeDatabase(f, ""));
  unlink(f.c_str());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_writeDatabase)->Arg(1000);

// Baseline: the same number of bytes a database write produces, in one fwrite.
void BM_fwriteSameBytes(benchmark::State& state) {
  std::vector<char> batch = makeBatch(static_cast<int>(state.range(0)));
  BenchDb db;
  db.handleDataQueue(batch.data(), static_cast<int>(batch.size()));
  const std::string f = benchFile();
  db.writeDatabase(f, "");
  FILE* in = fopen(f.c_str(), "rb");
  std::vector<char> bytes(1 << 20);
  const size_t n = in ? fread(bytes.data(), 1, bytes.size(), in) : 0;
  if (in) fclose(in);
  for (auto _ : state) {
    FILE* out = fopen(f.c_str(), "wb");
    if (!out) break;
    benchmark::DoNotOptimize(fwrite(bytes.data(), 1, n, out));
    fclose(out);
  }
  unlink(f.c_str());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_fwriteSameBytes)->Arg(1000);

}  // namespace
