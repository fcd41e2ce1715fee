// Node database throughput, each beside a plain C++ baseline doing the same
// work: making 1,000 nodes under their parents, altering 1,000 existing nodes
// by ID (the per-frame case), and writing a database file against writing the
// same bytes with fwrite.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <unordered_map>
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

// n "name" records altering nodes 1..n: a new name and info text for each.
std::vector<char> makeAlterBatch(int n) {
  BenchDb db;
  arDatabaseLanguage& l = db.lang();
  arStructuredData* r = l.makeDataRecord(l.AR_NAME);
  std::vector<char> out(8);
  for (int i = 1; i <= n; ++i) {
    r->dataIn(l.AR_NAME_ID, &i, AR_INT, 1);
    r->dataInString(l.AR_NAME_NAME, "renamed" + std::to_string(i));
    r->dataInString(l.AR_NAME_INFO, "frame info " + std::to_string(i));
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

// The plain C++ form of a node: what the baselines allocate, index and link.
struct PlainNode {
  int id = 0;
  PlainNode* parent = nullptr;
  std::string name, type, info;
  std::list<PlainNode*> children;
};

// Calls f(record) for each record of a batch, decoded in place.
template <class F>
void eachRecord(std::vector<char>& batch, arStructuredData& r, int n, F f) {
  int p = 8;
  for (int i = 0; i < n; ++i) {
    const int size = ar_rawDataGetSize(batch.data() + p);
    if (!r.parse(batch.data() + p, size)) return;
    f(r);
    p += size;
  }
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

// Baseline: decodes the same records, allocates each node, indexes it by ID in
// a hash map, links it under its parent, copies its name and type; then frees
// them all, as the database's destruction does.
void BM_plainMakeNodes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<char> batch = makeBatch(n);
  arDatabaseLanguage lang;
  arStructuredData r(lang.find(lang.AR_MAKE_NODE));
  for (auto _ : state) {
    std::unordered_map<int, PlainNode*> byID;
    PlainNode root;
    byID[0] = &root;
    int next = 1;
    eachRecord(batch, r, n, [&](arStructuredData& rec) {
      int parentID = -1;
      rec.dataOut(lang.AR_MAKE_NODE_PARENT_ID, &parentID, AR_INT, 1);
      auto at = byID.find(parentID);
      if (at == byID.end()) return;
      auto* node = new PlainNode;
      node->id = next++;
      node->parent = at->second;
      node->name = rec.getDataString(lang.AR_MAKE_NODE_NAME);
      node->type = rec.getDataString(lang.AR_MAKE_NODE_TYPE);
      at->second->children.push_back(node);
      byID[node->id] = node;
    });
    benchmark::DoNotOptimize(byID.size());
    for (auto& e : byID)
      if (e.second != &root) delete e.second;
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_plainMakeNodes)->Arg(1000);

// The per-frame case: every record alters an existing node found by its ID.
void BM_alterNodes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<char> make = makeBatch(n);
  std::vector<char> alter = makeAlterBatch(n);
  BenchDb db;
  db.handleDataQueue(make.data(), static_cast<int>(make.size()));
  for (auto _ : state)
    benchmark::DoNotOptimize(db.handleDataQueue(alter.data(), static_cast<int>(alter.size())));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_alterNodes)->Arg(1000);

// Baseline: decodes the same records, finds each node in a hash map by ID and
// copies the record's name and info into it.
void BM_plainAlterNodes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<char> alter = makeAlterBatch(n);
  arDatabaseLanguage lang;
  arStructuredData r(lang.find(lang.AR_NAME));
  std::vector<PlainNode> nodes(n + 1);
  std::unordered_map<int, PlainNode*> byID;
  for (int i = 0; i <= n; ++i) {
    nodes[i].id = i;
    nodes[i].name = "node" + std::to_string(i);
    byID[i] = &nodes[i];
  }
  for (auto _ : state) {
    eachRecord(alter, r, n, [&](arStructuredData& rec) {
      int id = -1;
      rec.dataOut(lang.AR_NAME_ID, &id, AR_INT, 1);
      auto at = byID.find(id);
      if (at == byID.end()) return;
      at->second->name = rec.getDataString(lang.AR_NAME_NAME);
      at->second->info = rec.getDataString(lang.AR_NAME_INFO);
    });
    benchmark::DoNotOptimize(nodes.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_plainAlterNodes)->Arg(1000);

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
