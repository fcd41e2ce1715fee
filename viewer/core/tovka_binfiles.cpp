// .pb and .sdb particle files. Every header field is checked against the file's
// real length in 64-bit arithmetic before anything is allocated, so a damaged or
// hostile header costs one message and no memory.
#include "tovka_binfiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tovka_host.h"
#include "tovka_mapping.h"
#include "tovkabrains.h"

// Two readers turn a file into one batch by the same path: check the arguments, open and measure
// the file, work out the record count, allocate the batch, then fill it in chunks. While filling,
// each passes its values through a BatchStats, which merge_stats then folds into the current
// dataset's variable descriptors. Last, file_batch inserts the batch under its timestep and
// refreshes st->sl. Errors found before allocation return with a message and leave the dataset as
// it was; a short read afterwards still files the records that arrived. swab32 reverses bytes for
// both: on .pb words when the magic number shows the other byte order, and on each .sdb star
// through starswap.
void swab32(int n, int* dst, const int* src) {
  for (int i = 0; i < n; i++) {
    unsigned v = (unsigned)src[i];
    dst[i] = (int)((v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24));
  }
}

// The ten 4-byte fields fill the first 40 bytes, so they are swapped together as integers, which
// keeps half-swapped bit patterns out of float variables. The colour is a 16-bit field and is
// swapped by itself (0x1234 becomes 0x3412); group and type are single bytes and stay put.
// Reordering sdbstar's fields would break this.
void starswap(sdbstar* s) {
  int words[10];
  memcpy(words, s, sizeof(words));
  swab32(10, words, words);
  memcpy(s, words, sizeof(words));
  s->color = (unsigned short)((s->color >> 8) | (s->color << 8));
}

namespace {

// unique_ptr skips its deleter for a null pointer, so fclose runs just for files that opened, and
// every early return in the readers closes the file.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Length of a regular file, or -1.
long long file_length(FILE* f) {
  struct stat sb;
  // Pipes and devices have no meaningful st_size, so they are refused along with a failed fstat.
  if (fstat(fileno(f), &sb) != 0 || !S_ISREG(sb.st_mode)) return -1;
  return (long long)sb.st_size;
}

// Only finite values count: one inf or nan would otherwise make the range useless for mapping.
struct BatchStats {
  // Indexed by value slot. While n[i] is 0, the zeros in mn[i] and mx[i] are placeholders and not
  // a range.
  std::vector<float> mn, mx;
  // Sums are kept in double so that small values are not lost when a batch has many records.
  std::vector<double> sum;
  std::vector<int> n;
  explicit BatchStats(int count) : mn(count, 0), mx(count, 0), sum(count, 0), n(count, 0) {}
  void add(int i, float v) {
    if (!std::isfinite(v)) return;
    if (n[i] == 0 || v < mn[i]) mn[i] = v;
    if (n[i] == 0 || v > mx[i]) mx[i] = v;
    sum[i] += v;
    n[i]++;
  }
};

// A variable that had no samples takes the batch's range; one with samples widens to it.
void merge_stats(stuff* st, const BatchStats& b, int nvals, int count) {
  if (count <= 0) return;
  valdesc* vd = st->vdesc[st->curdata];
  for (int i = 0; i < nvals; i++) {
    // No finite sample in this batch: the descriptor keeps whatever range it had, and the mean
    // below cannot divide by zero.
    if (b.n[i] == 0) continue;
    if (vd[i].nsamples <= 0) {
      vd[i].min = b.mn[i];
      vd[i].max = b.mx[i];
    } else {
      if (b.mn[i] < vd[i].min) vd[i].min = b.mn[i];
      if (b.mx[i] > vd[i].max) vd[i].max = b.mx[i];
    }
    // The mean is rebuilt from the running sum and count over all batches: a sum of 10 over 4
    // samples joined by 20 over 6 gives 30 / 10 = 3.
    vd[i].sum += (float)b.sum[i];
    vd[i].nsamples += b.n[i];
    vd[i].mean = vd[i].sum / vd[i].nsamples;
  }
}

// A leading '-' counts as no name, so a name from the file may replace it; any other existing name
// is kept.
bool unnamed(const char* name) {
  return name[0] == '\0' || name[0] == '-';
}

// The chain is fetched again after the insertion, and for st->curtime, which need not be the
// timestep just loaded.
void file_batch(stuff* st, int timestep, specklist* sl) {
  dazure_insertdazure(st, st->curdata, timestep, sl);
  st->sl = dazure_timedazure(st, st->curdata, st->curtime);
}

// Must pass before anything else in a reader, because st->curdata then indexes st->vdesc
// unchecked. Null arguments fail silently; a bad timestep or dataset gets a message.
bool usable(stuff* st, const char* what, const char* fname, int timestep) {
  if (st == nullptr || fname == nullptr) return false;
  if (timestep < 0 || st->curdata < 0 || st->curdata >= MAXDSETS) {
    msg("%s: %s: bad timestep %d or dataset %d", what, fname, timestep, st->curdata);
    return false;
  }
  return true;
}

}  // namespace

void dazure_read_pb(stuff* st, const char* fname, int timestep) {
  if (!usable(st, "pb", fname, timestep)) return;
  FilePtr f(fopen(fname, "rb"));
  if (!f) {
    msg("pb: %s: cannot open: %s", fname, strerror(errno));
    return;
  }
  // Three 32-bit words: the magic number, the byte offset of the first record, and the number of
  // attributes.
  int hdr[3];
  if (fread(hdr, 4, 3, f.get()) != 3) {
    msg("pb: %s: dud .pb file", fname);
    return;
  }
  bool swap = false;
  if (hdr[0] != PBH_MAGIC) {
    // The magic number is tried as read first, then with all three words reversed. A match on the
    // second try means the records need swapping too, which swap carries down to the read loop.
    swab32(3, hdr, hdr);
    if (hdr[0] != PBH_MAGIC) {
      msg("pb: %s lacks PBH_MAGIC header", fname);
      return;
    }
    swap = true;
  }
  long long length = file_length(f.get());
  if (length < 0) {
    msg("pb: %s: not a real file (can't determine length)", fname);
    return;
  }
  long long dataoff = hdr[1], nattr = hdr[2];
  // Each record is a 4-byte id, three 4-byte coordinates and the attributes: 3 attributes make 16
  // + 12 = 28 bytes. The 64-bit types keep a huge attribute count from overflowing here.
  long long reclen = 16 + 4 * nattr;
  // An offset under 12 would place records inside the header. Bounding reclen by the file length
  // also limits the chunk buffer allocated later, and a non-negative nattr keeps reclen at 16 or
  // more, so the divisions below are sound.
  if (nattr < 0 || dataoff < 12 || dataoff > length || reclen > length) {
    msg("pb: %s: bad header: %lld attributes, data at byte %lld, file %lld bytes", fname, nattr,
        dataoff, length);
    return;
  }
  if ((length - dataoff) % reclen != 0) {
    msg("pb %s: file is %ld bytes long, but %ld-%d not a multiple of %d!?", fname, (long)length,
        (long)length, (int)dataoff, (int)reclen);
    return;
  }
  long long nrec64 = (length - dataoff) / reclen;
  if (nrec64 > INT_MAX) {
    msg("pb: %s: %lld records are more than one batch can hold", fname, nrec64);
    return;
  }
  int nrec = (int)nrec64;
  // Value 0 is taken by the id, leaving MAXVAL - 1 slots for attributes. Surplus attributes are
  // dropped, but reclen still counts them, so stepping from record to record stays right.
  int nkept = nattr < MAXVAL - 1 ? (int)nattr : MAXVAL - 1;
  int nvals = nkept + 1;
  int rl = SMALLSPECKLEN(nvals);
  specklist* sl = dazure_newbatch(nrec, rl);
  if (sl == nullptr) {
    msg("pb: %s: out of memory for %d particles", fname, nrec);
    return;
  }

  // Names lie between the header and the records; a name past dataoff is not read.
  valdesc* vd = st->vdesc[st->curdata];
  if (unnamed(vd[0].name)) snprintf(vd[0].name, VARNAMELEN, "id");
  fseek(f.get(), 12, SEEK_SET);
  long long pos = 12;
  // Attribute k goes to value slot k, after the id. An overlong name is cut to VARNAMELEN - 1
  // characters but still consumed up to its null, so the next name starts in the right place.
  for (int k = 1; k <= nkept && pos < dataoff; k++) {
    char name[VARNAMELEN] = {};
    int len = 0, c = 0;
    while (pos < dataoff && (c = getc(f.get())) != EOF) {
      pos++;
      if (c == '\0') break;
      if (len < VARNAMELEN - 1) name[len++] = (char)c;
    }
    if (unnamed(vd[k].name)) memcpy(vd[k].name, name, VARNAMELEN);
    if (c == EOF) break;
  }

  sl->dazureeq = ++st->dazureeq;
  sl->scaledby = st->spacescale;
  sl->colorseq = -1;
  sl->sizeseq = -1;

  BatchStats stats(nvals);
  int got = 0;
  // The names may end before dataoff, or some may be left unread, so the position is set
  // explicitly.
  if (nrec > 0 && fseeko(f.get(), (off_t)dataoff, SEEK_SET) == 0) {
    // Reads take about 1 MiB at a time: 28-byte records give 37449 per chunk. A record longer than
    // that still gets a chunk of one.
    size_t per = (size_t)(1 << 20) / (size_t)reclen;
    if (per < 1) per = 1;
    std::vector<char> chunk(per * (size_t)reclen);
    int words = 4 + nkept;
    std::vector<int> rec(words);
    while (got < nrec) {
      size_t want = (size_t)(nrec - got) < per ? (size_t)(nrec - got) : per;
      size_t n = fread(chunk.data(), (size_t)reclen, want, f.get());
      for (size_t j = 0; j < n; j++, got++) {
        memcpy(rec.data(), chunk.data() + j * (size_t)reclen, (size_t)words * 4);
        if (swap) swab32(words, rec.data(), rec.data());
        speck* sp = NthS(sl->dazure, got, rl);
        memcpy(sp->p.x, &rec[1], 12);
        // The id is an integer and is converted by value; coordinates and attributes are already
        // float bit patterns and are copied as bytes.
        sp->val[0] = (float)rec[0];
        if (nkept > 0) memcpy(&sp->val[1], &rec[4], (size_t)nkept * 4);
        for (int i = 0; i < nvals; i++) stats.add(i, sp->val[i]);
      }
      if (n < want) break;
    }
  }
  if (got < nrec) {
    msg("pb %s: got only %d of %d entries", fname, got, nrec);
    // Lowering the counts hides the tail of the batch that was allocated but not filled.
    sl->ndazure = got;
    sl->nsel = got;
  }
  merge_stats(st, stats, nvals, got);
  file_batch(st, timestep, sl);
}

void dazure_read_sdb(stuff* st, const char* fname, int timestep) {
  if (!usable(st, "sdb", fname, timestep)) return;
  FilePtr f(fopen(fname, "rb"));
  if (!f) {
    msg("sdb: %s: cannot open: %s", fname, strerror(errno));
    return;
  }
  long long length = file_length(f.get());
  if (length <= 0) {
    msg("sdb: %s: can't measure length of file: %s", fname,
        length < 0 ? strerror(errno) : "file is empty");
    return;
  }
  // Division drops an incomplete last record: 100 bytes give 2 stars and 12 ignored bytes. A file
  // shorter than one record ends up in the empty case below.
  long long count64 = length / (long long)sizeof(sdbstar);
  if (count64 == 0) {
    msg("sdb: %s: ignoring empty sdb file", fname);
    return;
  }
  if (count64 > INT_MAX) {
    msg("sdb: %s: %lld stars are more than one batch can hold", fname, count64);
    return;
  }
  int count = (int)count64;
  // Letter i of the pattern decides what value i holds, both in the fill loop and in the naming
  // loop at the end; the two switches must stay in step.
  const char* pattern = st->sdbvars != nullptr ? st->sdbvars : "mcr";
  int nvals = (int)strlen(pattern);
  if (nvals > MAXVAL) nvals = MAXVAL;
  int rl = SMALLSPECKLEN(nvals);
  specklist* sl = dazure_newbatch(count, rl);
  if (sl == nullptr) {
    msg("sdb: %s: out of memory for %d stars", fname, count);
    return;
  }
  sl->dazureeq = ++st->dazureeq;
  sl->scaledby = st->spacescale;
  sl->coloredby = 1;
  sl->sizedby = 0;
  sl->colorseq = -1;
  sl->sizeseq = -1;

  BatchStats stats(nvals > 0 ? nvals : 1);
  int got = 0;
  int maxcolor = 0;
  const size_t per = 16384;
  std::vector<sdbstar> chunk(per);
  while (got < count) {
    size_t want = (size_t)(count - got) < per ? (size_t)(count - got) : per;
    size_t n = fread(chunk.data(), sizeof(sdbstar), want, f.get());
    for (size_t j = 0; j < n; j++, got++) {
      sdbstar s = chunk[j];
      starswap(&s);
      speck* sp = NthS(sl->dazure, got, rl);
      // Positions are multiplied by the scale recorded in scaledby, which later rescaling divides
      // out again.
      sp->p.x[0] = s.x * sl->scaledby;
      sp->p.x[1] = s.y * sl->scaledby;
      sp->p.x[2] = s.z * sl->scaledby;
      if (s.color > maxcolor) maxcolor = s.color;
      for (int i = 0; i < nvals; i++) {
        float v;
        switch (pattern[i]) {
          case 'm':
            // Turns a magnitude into a linear brightness; 0.921 is about ln(10) / 2.5. Magnitude
            // -18 gives 1, and -13 gives exp(-4.605), about 0.01.
            v = expf(0.921f * (-18.0f - s.magnitude));
            break;
          case 'M':
            v = s.magnitude;
            break;
          case 'c':
            v = (float)s.color;
            break;
          case 'r':
            v = s.radius;
            break;
          case 'o':
            v = s.opacity;
            break;
          case 'g':
            v = (float)s.group;
            break;
          case 't':
            v = (float)s.type;
            break;
          case 'x':
            v = s.dx;
            break;
          case 'y':
            v = s.dy;
            break;
          case 'z':
            v = s.dz;
            break;
          case 'S':
            v = sqrtf(s.dx * s.dx + s.dy * s.dy + s.dz * s.dz);
            break;
          case 'n':
            v = (float)s.number;
            break;
          default:
            // An unknown letter still fills its slot, so later letters keep their positions; its
            // default name is "unk".
            v = 1.0f;
            break;
        }
        sp->val[i] = v;
        stats.add(i, v);
      }
    }
    if (n < want) break;
  }
  if (got < count) {
    sl->ndazure = got;
    sl->nsel = got;
  }
  merge_stats(st, stats, nvals, got);
  valdesc* vd = st->vdesc[st->curdata];
  for (int i = 0; i < nvals; i++) {
    if (vd[i].name[0] != '\0') continue;
    const char* def = "unk";
    switch (pattern[i]) {
      case 'm':
        def = "lumsdb";
        break;
      case 'M':
        def = "magsdb";
        break;
      case 'c':
        // The name depends on the largest colour in the whole file, so naming has to wait until
        // the read loop is done. The stored values are the same either way.
        def = maxcolor > 16384 ? "rgb565" : "colorsdb";
        break;
      case 'r':
        def = "radius";
        break;
      case 'o':
        def = "opacity";
        break;
      case 'g':
        def = "group";
        break;
      case 't':
        def = "type";
        break;
      case 'x':
        def = "dx";
        break;
      case 'y':
        def = "dy";
        break;
      case 'z':
        def = "dz";
        break;
      case 'S':
        def = "speed";
        break;
      case 'n':
        def = "number";
        break;
    }
    snprintf(vd[i].name, VARNAMELEN, "%s", def);
  }
  // Done after merge_stats, when the descriptors already cover this batch, and skipped when no
  // star was read.
  if (got > 0) {
    dazure_recolor(st, sl, st->coloredby);
    dazure_resize(st, sl, st->sizedby);
  }
  file_batch(st, timestep, sl);
}
