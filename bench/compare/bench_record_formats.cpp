// Our record codec beside protobuf and flatbuffers on the same two payloads: a
// frame-like record and a 1 MiB float array. Encode and decode are timed with
// memcpy of the packed record as the floor.
//
// "Read" rows decode and then touch every field through one shared reader, so
// formats that defer work to access time (zero-copy parse, flatbuffers) pay it
// here; "decode" rows show the decode step alone.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "arStructuredData.h"
#include "record_formats.pb.h"
#include "record_formats_generated.h"

namespace {

// Several partial sums so the float reduction is not one long add chain;
// every format uses these same readers, so none is favoured.
double sumOf(const float* p, size_t n) {
  // Four running totals, one for each position modulo 4, are independent of each other, so one
  // addition need not wait for the last. For the 16 matrix values of 0.5 the loop runs four times,
  // each total reaches 2, and the result is 8. An empty array gives 0.
  double s[4] = {0, 0, 0, 0};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s[0] += p[i];
    s[1] += p[i + 1];
    s[2] += p[i + 2];
    s[3] += p[i + 3];
  }
  // Takes the last n % 4 elements. Neither payload has any, since 16 and 262144 are both multiples
  // of 4.
  for (; i < n; ++i) s[0] += p[i];
  return s[0] + s[1] + s[2] + s[3];
}

// Integer sums stay integer so the compiler may vectorise them.
double sumOf(const int32_t* p, size_t n) {
  int64_t s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return static_cast<double>(s);
}

// Bytes are summed in blocks small enough for a 32-bit total, which the
// compiler vectorises far better than a 64-bit one.
double sumChars(const char* text, size_t n) {
  // Read as unsigned so that bytes of 128 and above add their value; where plain char is signed
  // they would be negative and wrap the unsigned totals.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  uint64_t s = 0;
  while (n) {
    // 65536 bytes of at most 255 add up to 16711680, far below the 32-bit limit, so a block total
    // cannot overflow before it is added to the 64-bit sum. The last block is shorter: the
    // 1024-byte string is a single block with the sum 1024 * 99 = 101376.
    const size_t m = n < 65536 ? n : 65536;
    uint32_t block = 0;
    for (size_t i = 0; i < m; ++i) block += p[i];
    s += block;
    p += m;
    n -= m;
  }
  return static_cast<double>(s);
}

// The logical payload every format is filled from and checked against.
struct Payload {
  // Selects which fields are filled; the others stay empty. The codec wrappers branch on the same
  // flag, so a record built with one value must also be read with that value.
  bool huge;
  std::vector<float> matrix;
  std::string commands;
  std::vector<int> ints;
  double time = 0;
  std::vector<float> v;

  explicit Payload(bool hugeFloats) : huge(hugeFloats) {
    if (huge) {
      v.assign(1 << 18, 1.25f);  // 1 MiB
    } else {
      matrix.assign(16, 0.5f);
      commands.assign(1024, 'c');
      ints.assign(100, 7);
      time = 12.5;
    }
  }
  // The expected result of reading a decoded record. The small payload gives 8 + 101376 + 700 +
  // 12.5 = 102096.5 and the huge one 262144 * 1.25 = 327680. These values and all their partial
  // sums are exact in a double, so the order in which a reader adds the fields cannot change the
  // result. Fill values such as 0.1 would lose that property.
  double checksum() const {
    if (huge) return sumOf(v.data(), v.size());
    return sumOf(matrix.data(), matrix.size()) + sumChars(commands.data(), commands.size()) +
           sumOf(ints.data(), ints.size()) + time;
  }
};

// [SECTION] our record

struct Ours {
  // Declared before the record because the record is constructed from its address; the destructor
  // body deletes the record while the template still exists.
  arDataTemplate t{"frame", 1};
  arStructuredData* r = nullptr;
  std::vector<char> packed;

  explicit Ours(const Payload& p) {
    if (p.huge) {
      t.add("v", AR_FLOAT);
    } else {
      // The order of these calls fixes the field numbers 0 to 3 that dataIn below and read() use,
      // so a new or moved field must be changed in all three places.
      t.add("matrix", AR_FLOAT);
      t.add("commands", AR_CHAR);
      t.add("ints", AR_INT);
      t.add("time", AR_DOUBLE);
    }
    r = new arStructuredData(&t);
    if (p.huge) {
      r->dataIn(0, p.v.data(), AR_FLOAT, static_cast<int>(p.v.size()));
    } else {
      r->dataIn(0, p.matrix.data(), AR_FLOAT, static_cast<int>(p.matrix.size()));
      r->dataInString(1, p.commands);
      r->dataIn(2, p.ints.data(), AR_INT, static_cast<int>(p.ints.size()));
      r->dataIn(3, &p.time, AR_DOUBLE, 1);
    }
    packed.resize(r->size());
    r->pack(packed.data());
  }
  ~Ours() { delete r; }
  // The record is owned through a raw pointer, so a copy would delete it twice, and the copied
  // record would still be tied to the first object's template.
  Ours(const Ours&) = delete;
  Ours& operator=(const Ours&) = delete;

  // Static and given the record, so that the benchmarks can check the separate record they decode
  // into and not the source record built here.
  static double read(const arStructuredData& d, bool huge) {
    auto floats = [&](int i) {
      return sumOf(static_cast<const float*>(d.getConstDataPtr(i, AR_FLOAT)),
                   static_cast<size_t>(d.getDataDimension(i)));
    };
    if (huge) return floats(0);
    return floats(0) +
           sumChars(static_cast<const char*>(d.getConstDataPtr(1, AR_CHAR)),
                    static_cast<size_t>(d.getDataDimension(1))) +
           sumOf(static_cast<const int32_t*>(d.getConstDataPtr(2, AR_INT)),
                 static_cast<size_t>(d.getDataDimension(2))) +
           *static_cast<const double*>(d.getConstDataPtr(3, AR_DOUBLE));
  }
};

// [SECTION] protobuf

struct Proto {
  recordbench::Frame frame;
  recordbench::Floats floats;
  std::string wire;

  explicit Proto(const Payload& p) {
    if (p.huge) {
      floats.mutable_v()->Add(p.v.begin(), p.v.end());
      floats.SerializeToString(&wire);
    } else {
      frame.mutable_matrix()->Add(p.matrix.begin(), p.matrix.end());
      frame.set_commands(p.commands);
      frame.mutable_ints()->Add(p.ints.begin(), p.ints.end());
      frame.set_time(p.time);
      frame.SerializeToString(&wire);
    }
  }
  // Picks the message the constructor filled; the other one is empty. The result refers to a
  // member, so the Proto object must outlive it.
  const google::protobuf::MessageLite& message(bool huge) const {
    if (huge) return floats;
    return frame;
  }

  // The two overloads let protobufParse choose the reader from its message type alone.
  static double read(const recordbench::Frame& f) {
    return sumOf(f.matrix().data(), static_cast<size_t>(f.matrix_size())) +
           sumChars(f.commands().data(), f.commands().size()) +
           sumOf(f.ints().data(), static_cast<size_t>(f.ints_size())) + f.time();
  }
  static double read(const recordbench::Floats& f) {
    return sumOf(f.v().data(), static_cast<size_t>(f.v_size()));
  }
};

// [SECTION] flatbuffers

namespace fb = recordbench::fb;

void buildFlat(flatbuffers::FlatBufferBuilder& b, const Payload& p) {
  // Drops the previous buffer's contents but keeps the memory, so rebuilding in the timed loop
  // does not have to grow the builder again.
  b.Clear();
  if (p.huge) {
    auto v = b.CreateVector(p.v);
    b.Finish(fb::CreateFloats(b, v));
  } else {
    // Vectors and strings must be complete before the table that refers to them is started,
    // because flatbuffers does not allow nested building.
    auto matrix = b.CreateVector(p.matrix);
    auto commands = b.CreateString(p.commands);
    auto ints = b.CreateVector(p.ints);
    b.Finish(fb::CreateFrame(b, matrix, commands, ints, p.time));
  }
}

struct Flat {
  flatbuffers::FlatBufferBuilder builder{1 << 12};
  std::vector<uint8_t> wire;

  explicit Flat(const Payload& p) {
    buildFlat(builder, p);
    // A copy of the finished bytes, so later rebuilds in the same builder leave it untouched.
    wire.assign(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
  }

  // Verify first: the bytes come from outside, and reading unverified offsets
  // would be the unsafe comparison. Returns -1 when the buffer is rejected.
  static double verifyAndRead(const uint8_t* buf, size_t size, bool huge, bool readFields) {
    flatbuffers::Verifier verifier(buf, size);
    if (huge) {
      if (!verifier.VerifyBuffer<fb::Floats>(nullptr)) return -1;
      const fb::Floats* f = flatbuffers::GetRoot<fb::Floats>(buf);
      // Without field reading the result only tells success (0) from failure (-1) and is not a
      // checksum. With reading, an absent vector counts as 0, which cannot match the positive
      // checksum of a payload.
      if (!readFields) return f->v() ? 0 : -1;
      return f->v() ? sumOf(f->v()->data(), f->v()->size()) : 0;
    }
    if (!fb::VerifyFrameBuffer(verifier)) return -1;
    const fb::Frame* f = fb::GetFrame(buf);
    if (!readFields) return f->matrix() ? 0 : -1;
    double s = f->time();
    if (f->matrix()) s += sumOf(f->matrix()->data(), f->matrix()->size());
    if (f->commands()) s += sumChars(f->commands()->data(), f->commands()->size());
    if (f->ints()) s += sumOf(f->ints()->data(), f->ints()->size());
    return s;
  }
};

// Every format must decode to the payload it was given, or its timings would
// be measuring something else.
bool sameAsPayload(benchmark::State& s, const Payload& p, double got) {
  // Exact comparison is intended, as the payload sums have no rounding. Callers run this once
  // before their timed loop and must return on false, because SkipWithError does not leave the
  // function.
  if (got == p.checksum()) return true;
  s.SkipWithError("decoded payload does not match the source");
  return false;
}

// [SECTION] encode

void BM_Memcpy(benchmark::State& s, bool huge) {
  const Payload p(huge);
  const Ours ours(p);
  std::vector<char> out(ours.packed.size());
  for (auto _ : s) {
    // The output is allocated once outside the loop, so only the copy is timed. DoNotOptimize and
    // ClobberMemory make the compiler treat the written bytes as used; otherwise it could drop the
    // copy.
    memcpy(out.data(), ours.packed.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Throughput counts each format's own encoded size, so bytes per second are comparable between
  // formats only together with wire_bytes; time per iteration compares directly.
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * out.size()));
  s.counters["wire_bytes"] = static_cast<double>(out.size());
}

void BM_OursPack(benchmark::State& s, bool huge) {
  const Payload p(huge);
  const Ours ours(p);
  std::vector<char> out(ours.packed.size());
  for (auto _ : s) {
    benchmark::DoNotOptimize(ours.r->pack(out.data()));
    benchmark::ClobberMemory();
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * out.size()));
  s.counters["wire_bytes"] = static_cast<double>(out.size());
}

void BM_ProtobufSerialize(benchmark::State& s, bool huge) {
  const Payload p(huge);
  const Proto proto(p);
  // Chosen before the loop, so the branch on the payload is not timed.
  const google::protobuf::MessageLite& m = proto.message(huge);
  std::vector<char> out(proto.wire.size());
  const int n = static_cast<int>(out.size());
  for (auto _ : s) {
    benchmark::DoNotOptimize(m.SerializeToArray(out.data(), n));
    benchmark::ClobberMemory();
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * out.size()));
  s.counters["wire_bytes"] = static_cast<double>(out.size());
}

void BM_FlatbuffersBuild(benchmark::State& s, bool huge) {
  const Payload p(huge);
  Flat flat(p);
  for (auto _ : s) {
    // Building and encoding are one step here, so this row includes copying the fields out of the
    // payload. The pack and protobuf rows did that in their constructors, before timing.
    buildFlat(flat.builder, p);
    benchmark::DoNotOptimize(flat.builder.GetBufferPointer());
    benchmark::ClobberMemory();
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * flat.wire.size()));
  s.counters["wire_bytes"] = static_cast<double>(flat.wire.size());
}

// [SECTION] decode

void BM_OursParse(benchmark::State& s, bool huge, bool readFields) {
  const Payload p(huge);
  Ours ours(p);
  arStructuredData into(&ours.t);
  const int n = static_cast<int>(ours.packed.size());
  // One decode ahead of the loop proves the result and gives the reused record its first fill, so
  // the timed passes start from a record already used.
  if (!into.parse(ours.packed.data(), n) || !sameAsPayload(s, p, Ours::read(into, huge))) return;
  for (auto _ : s) {
    benchmark::DoNotOptimize(into.parse(ours.packed.data(), n));
    // Reads after every decode, so work put off until access falls inside the timed iteration.
    if (readFields) benchmark::DoNotOptimize(Ours::read(into, huge));
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * n));
}

void BM_OursUnpack(benchmark::State& s, bool huge, bool readFields) {
  const Payload p(huge);
  Ours ours(p);
  arStructuredData into(&ours.t);
  const int n = static_cast<int>(ours.packed.size());
  if (!into.unpack(ours.packed.data(), n) || !sameAsPayload(s, p, Ours::read(into, huge))) return;
  for (auto _ : s) {
    benchmark::DoNotOptimize(into.unpack(ours.packed.data(), n));
    if (readFields) benchmark::DoNotOptimize(Ours::read(into, huge));
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * n));
}

// A template because the reader needs the concrete message type; the MessageLite base would be
// enough for parsing alone.
template <typename Message>
void protobufParse(benchmark::State& s, const Payload& p, const std::string& wire,
                   bool readFields) {
  Message m;  // reused, as our record is: protobuf keeps its field capacity
  const int n = static_cast<int>(wire.size());
  if (!m.ParseFromArray(wire.data(), n) || !sameAsPayload(s, p, Proto::read(m))) return;
  for (auto _ : s) {
    // ParseFromArray clears the message first, so repeated fields do not grow from one iteration
    // to the next.
    benchmark::DoNotOptimize(m.ParseFromArray(wire.data(), n));
    if (readFields) benchmark::DoNotOptimize(Proto::read(m));
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * n));
}

void BM_ProtobufParse(benchmark::State& s, bool huge, bool readFields) {
  const Payload p(huge);
  const Proto proto(p);
  if (huge) {
    protobufParse<recordbench::Floats>(s, p, proto.wire, readFields);
  } else {
    protobufParse<recordbench::Frame>(s, p, proto.wire, readFields);
  }
}

void BM_FlatbuffersVerify(benchmark::State& s, bool huge, bool readFields) {
  const Payload p(huge);
  const Flat flat(p);
  const uint8_t* buf = flat.wire.data();
  const size_t n = flat.wire.size();
  // The check always reads the fields, even for the decode rows, since the 0 returned without
  // reading could never equal the checksum.
  if (!sameAsPayload(s, p, Flat::verifyAndRead(buf, n, huge, true))) return;
  for (auto _ : s) benchmark::DoNotOptimize(Flat::verifyAndRead(buf, n, huge, readFields));
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * n));
}

// Grouped by payload, then by step, so each row sits beside its rivals.
#define RECORD_BENCHMARKS(payload, huge)                                   \
  BENCHMARK_CAPTURE(BM_Memcpy, payload, huge);                             \
  BENCHMARK_CAPTURE(BM_OursPack, payload, huge);                           \
  BENCHMARK_CAPTURE(BM_ProtobufSerialize, payload, huge);                  \
  BENCHMARK_CAPTURE(BM_FlatbuffersBuild, payload, huge);                   \
  BENCHMARK_CAPTURE(BM_OursParse, payload##_decode, huge, false);          \
  BENCHMARK_CAPTURE(BM_OursUnpack, payload##_decode, huge, false);         \
  BENCHMARK_CAPTURE(BM_ProtobufParse, payload##_decode, huge, false);      \
  BENCHMARK_CAPTURE(BM_FlatbuffersVerify, payload##_decode, huge, false);  \
  BENCHMARK_CAPTURE(BM_OursParse, payload##_read, huge, true);             \
  BENCHMARK_CAPTURE(BM_OursUnpack, payload##_read, huge, true);            \
  BENCHMARK_CAPTURE(BM_ProtobufParse, payload##_read, huge, true);         \
  BENCHMARK_CAPTURE(BM_FlatbuffersVerify, payload##_read, huge, true)

// Each use registers 12 benchmarks: four encode, four decode and four read rows. The first
// argument becomes part of the name, as in BM_OursParse/frame_read, and the second must match the
// payload that name describes.
RECORD_BENCHMARKS(frame, false);
RECORD_BENCHMARKS(floats_1MiB, true);

}  // namespace
