// The four record conversions of the input model, on one pair of shared steps: sizing and
// writing the event fields, and decoding them with the checks every reader applies. Values are
// staged in per-thread scratch arrays that keep their capacity, so converting a batch of the same
// size again allocates nothing.
#include "arInputRecord.h"

#include <climits>
#include <new>
#include <vector>

#include "arInputEventQueue.h"
#include "arInputState.h"
#include "arLogStream.h"
#include "arStructuredData.h"

namespace {

// Staging space shared by all four converters. A conversion must be done with these arrays before
// another one starts on the same thread, since the next one overwrites them.
struct Scratch {
  std::vector<int> types, indices, buttons;
  std::vector<float> axes, matrices;
};

// One instance per thread, so conversions on different threads need no lock for the staging
// arrays.
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Never empty, so that every buffer handed on is a real one.
template <class T>
void stage(std::vector<T>& v, size_t n) {
  // A shrinking resize keeps the old values of the remaining elements, so whoever stages data must
  // overwrite all n of them. One element is kept for n = 0 because data() of an empty vector may
  // be null.
  v.resize(n > 0 ? n : 1);
}

// Number of events of each kind. n() is the length of "types" and "indices", where a matrix counts
// once although its value takes 16 floats.
struct Counts {
  int nb = 0, na = 0, nm = 0;
  int n() const { return nb + na + nm; }
};

// Resizes a field only when its dimension differs from the wanted one. A missing field and a
// refused resize both end in the failure text of the caller.
bool sizeField(arStructuredData* r, const char* name, int want, const char* failure) {
  const int i = r->getDataFieldIndex(name);
  if (i >= 0 && r->getDataDimension(i) == want) return true;
  if (i < 0 || !r->setDataDimension(i, want)) {
    ar_log_error() << failure;
    return false;
  }
  return true;
}

// Sizes the five event fields and the scratch arrays.
bool ar_toStructuredData(arStructuredData* r, unsigned nb, unsigned na, unsigned nm, Counts& c) {
  if (!r) {
    ar_log_error() << "ar_toStructuredData: NULL record.\n";
    return false;
  }
  // The 0ull widens the sum so that it cannot wrap. Matrices need a limit of their own because
  // each takes 16 floats: nm = 134217728 would need 2147483648 of them, one more than INT_MAX.
  const unsigned long long n = 0ull + nb + na + nm;
  if (n > INT_MAX || 16ull * nm > INT_MAX) {
    ar_log_warning() << "ar_toStructuredData out of memory.\n";
    return false;
  }
  c.nb = int(nb);
  c.na = int(na);
  c.nm = int(nm);
  // The chain stops at the first field that fails, and the fields before it keep their new size.
  if (!sizeField(r, "buttons", c.nb,
                 "ar_toStructuredData failed to set button data dimension.\n") ||
      !sizeField(r, "axes", c.na, "ar_toStructuredData failed to set axis data dimension.\n") ||
      !sizeField(r, "matrices", 16 * c.nm,
                 "ar_toStructuredData failed to set matrix data dimension.\n") ||
      !sizeField(r, "types", c.n(), "ar_toStructuredData failed to set type data dimension.\n") ||
      !sizeField(r, "indices", c.n(), "ar_toStructuredData failed to set index data dimension.\n"))
    return false;
  Scratch& s = scratch();
  // All five arrays get their final size here, before a converter takes data() pointers, because a
  // later resize could move the storage under those pointers.
  try {
    stage(s.types, size_t(c.n()));
    stage(s.indices, size_t(c.n()));
    stage(s.buttons, size_t(c.nb));
    stage(s.axes, size_t(c.na));
    stage(s.matrices, 16 * size_t(c.nm));
  } catch (const std::bad_alloc&) {
    ar_log_warning() << "ar_toStructuredData out of memory.\n";
    return false;
  }
  return true;
}

// Writes "signature" and the five fields when the fill succeeded.
bool ar_toStructuredDataEnd(bool filled, arStructuredData* r, const int signature[3],
                            const Counts& c) {
  // A failed fill writes no values, though the fields already have the new dimensions, so a caller
  // that gets false must not use the record.
  if (!filled) return false;
  const Scratch& s = scratch();
  return r->dataIn("signature", signature, AR_INT, 3) &&
         r->dataIn("types", s.types.data(), AR_INT, c.n()) &&
         r->dataIn("indices", s.indices.data(), AR_INT, c.n()) &&
         r->dataIn("buttons", s.buttons.data(), AR_INT, c.nb) &&
         r->dataIn("axes", s.axes.data(), AR_FLOAT, c.na) &&
         r->dataIn("matrices", s.matrices.data(), AR_FLOAT, 16 * c.nm);
}

// The counts and signature of a decoded record. The event values themselves stay in the scratch
// arrays, so they must be used before the next conversion on this thread.
struct Decoded {
  Counts c;
  bool hasSignature = false;
  int signature[3] = {0, 0, 0};
};

bool copyField(const arStructuredData* r, const char* name, void* dst, arDataType t, int n) {
  // A kind without events has nothing to copy, so a zero count succeeds without asking the record.
  if (n == 0 || r->dataOut(name, dst, t, n)) return true;
  ar_log_error() << "ar_fromStructuredData ignoring record with unreadable field \"" << name
                 << "\".\n";
  return false;
}

// Checks the record and copies its event fields into the scratch arrays; nothing is touched
// when it fails.
bool ar_fromStructuredData(const arStructuredData* r, Decoded& d) {
  if (!r) {
    ar_log_error() << "ar_fromStructuredData: NULL record.\n";
    return false;
  }
  const int s = r->getDataDimension("signature");
  const int n = r->getDataDimension("types");
  const int m = r->getDataDimension("indices");
  const int nb = r->getDataDimension("buttons");
  const int na = r->getDataDimension("axes");
  const int f = r->getDataDimension("matrices");
  // A signature of the wrong length is only reported. The record is still decoded, with
  // hasSignature false, and the converters then work from the events alone.
  if (s != 3) ar_log_error() << "ar_fromStructuredData: invalid signature.\n";
  // Each matrix takes 16 floats, so 32 floats are two matrices, while 40 leave a remainder of 8
  // and the record is refused.
  if (f % 16 != 0) {
    ar_log_error() << "ar_fromStructuredData: fractional number of matrices (" << f << "/16).\n";
    return false;
  }
  const int nm = f / 16;
  if (n != m) {
    ar_log_error() << "ar_fromStructuredData mismatch: " << n << " types but " << m
                   << " indices.\n";
    return false;
  }
  // Each event needs exactly one value, so 2 buttons, 1 axis and 16 matrix floats must come with 2
  // + 1 + 1 = 4 indices. The 0ll keeps the sum from overflowing an int. Only the totals are
  // compared here, not how many events of each kind "types" names.
  if (0ll + nb + na + nm != m) {
    ar_log_error() << "ar_fromStructuredData dictionary mismatch: " << nb << "+" << na << "+" << nm
                   << " != " << n << ".\n";
    return false;
  }
  Scratch& sc = scratch();
  try {
    stage(sc.types, size_t(n));
    stage(sc.indices, size_t(n));
    stage(sc.buttons, size_t(nb));
    stage(sc.axes, size_t(na));
    stage(sc.matrices, size_t(f));
  } catch (const std::bad_alloc&) {
    ar_log_error() << "ar_fromStructuredData out of memory.\n";
    return false;
  }
  if (!copyField(r, "types", sc.types.data(), AR_INT, n) ||
      !copyField(r, "indices", sc.indices.data(), AR_INT, n) ||
      !copyField(r, "buttons", sc.buttons.data(), AR_INT, nb) ||
      !copyField(r, "axes", sc.axes.data(), AR_FLOAT, na) ||
      !copyField(r, "matrices", sc.matrices.data(), AR_FLOAT, f))
    return false;
  int signature[3] = {0, 0, 0};
  const bool hasSignature = s == 3 && copyField(r, "signature", signature, AR_INT, 3);
  if (hasSignature) {
    // Negative entries become 0 before the limit is tested, as the unsigned comparison below would
    // turn -1 into a huge number: {-1, 4, 2} goes on as {0, 4, 2}.
    for (int& v : signature)
      if (v < 0) {
        ar_log_error() << "ar_fromStructuredData zeroing negative signature.\n";
        v = 0;
      }
    // Signatures and indices decide how large a state grows, so one value above the limit refuses
    // the whole record instead of causing a huge resize.
    for (int v : signature)
      if (unsigned(v) > AR_INPUT_MAX_INDEX) {
        ar_log_error() << "ar_fromStructuredData ignoring record with signature " << v << " above "
                       << AR_INPUT_MAX_INDEX << ".\n";
        return false;
      }
  }
  for (int k = 0; k < n; ++k) {
    const int index = sc.indices[k];
    // Negative indices pass this check; ar_setInputStateFromStructuredData reports them event by
    // event.
    if (index >= 0 && unsigned(index) > AR_INPUT_MAX_INDEX) {
      ar_log_error() << "ar_fromStructuredData ignoring record with event index " << index
                     << " above " << AR_INPUT_MAX_INDEX << ".\n";
      return false;
    }
  }
  // The result is filled in only after the last check, so a failed decode leaves the caller's
  // Decoded as it was.
  d.c.nb = nb;
  d.c.na = na;
  d.c.nm = nm;
  d.hasSignature = hasSignature;
  for (int k = 0; k < 3; ++k) d.signature[k] = signature[k];
  return true;
}

// The scratch arrays keep their capacity for the next call on this thread; only an unusually
// large record gives its memory back.
void ar_fromStructuredDataEnd() {
  Scratch& s = scratch();
  // Capacity counts floats, so the limit of 1048576 stands for 65536 matrices. The matrix array
  // alone decides, but assigning a fresh Scratch releases all five arrays.
  if (s.matrices.capacity() > (1u << 20)) s = Scratch();
}

int atLeast(int a, int b) {
  return a > b ? a : b;
}

}  // namespace

// Sizes the record from the queue's counts, lets the queue fill the scratch arrays and then writes
// these into the fields.
bool ar_saveEventQueueToStructuredData(const arInputEventQueue* queue, arStructuredData* record) {
  if (!queue) {
    ar_log_error() << "ar_saveEventQueueToStructuredData: NULL queue.\n";
    return false;
  }
  Counts c;
  if (!ar_toStructuredData(record, queue->getNumberButtons(), queue->getNumberAxes(),
                           queue->getNumberMatrices(), c))
    return false;
  Scratch& s = scratch();
  const bool filled = queue->saveToBuffers(s.types.data(), s.indices.data(), s.buttons.data(),
                                           s.axes.data(), s.matrices.data());
  // The signature comes from the queue's own signature and not from the number of events, which
  // may be smaller or, with repeated indices, larger.
  const int signature[3] = {int(queue->getButtonSignature()), int(queue->getAxisSignature()),
                            int(queue->getMatrixSignature())};
  const bool ok = ar_toStructuredDataEnd(filled, record, signature, c);
  // Must come after the fields are written, because it may free the arrays they are copied from.
  ar_fromStructuredDataEnd();
  return ok;
}

bool ar_setEventQueueFromStructuredData(arInputEventQueue* queue, const arStructuredData* record) {
  if (!queue) {
    ar_log_error() << "ar_setEventQueueFromStructuredData: NULL queue.\n";
    return false;
  }
  Decoded d;
  if (!ar_fromStructuredData(record, d)) return false;
  // The signature is raised to at least the number of events of each kind: signature {2, 0, 0}
  // with 3 button events is set as {3, 0, 0}. Without a usable signature the queue keeps the one
  // it has.
  if (d.hasSignature)
    queue->setSignature(unsigned(atLeast(d.signature[0], d.c.nb)),
                        unsigned(atLeast(d.signature[1], d.c.na)),
                        unsigned(atLeast(d.signature[2], d.c.nm)));
  Scratch& s = scratch();
  const bool ok =
      queue->setFromBuffers(s.types.data(), s.indices.data(), s.buttons.data(), unsigned(d.c.nb),
                            s.axes.data(), unsigned(d.c.na), s.matrices.data(), unsigned(d.c.nm));
  ar_fromStructuredDataEnd();
  return ok;
}

bool ar_saveInputStateToStructuredData(const arInputState* state, arStructuredData* record) {
  if (!state) {
    ar_log_error() << "ar_saveInputStateToStructuredData: NULL state.\n";
    return false;
  }
  // Counts and values from one locked view of the state.
  arGuard g(state->_l, "ar_saveInputStateToStructuredData");
  // The sizes are read under the same guard as the values below, so the arrays sized from them
  // still fit when saveToBuffers fills them.
  const unsigned nb = unsigned(state->_buttons.size()), na = unsigned(state->_axes.size()),
                 nm = unsigned(state->_matrices.size());
  Counts c;
  if (!ar_toStructuredData(record, nb, na, nm, c)) return false;
  Scratch& s = scratch();
  int j = 0;
  const arInputEventType kinds[3] = {AR_EVENT_BUTTON, AR_EVENT_AXIS, AR_EVENT_MATRIX};
  const unsigned counts[3] = {nb, na, nm};
  // j runs on across the kinds while i restarts at 0. With 2 buttons and 1 axis the indices become
  // 0, 1, 0.
  for (int k = 0; k < 3; ++k)
    for (unsigned i = 0; i < counts[k]; ++i, ++j) {
      s.types[j] = kinds[k];
      s.indices[j] = int(i);
    }
  const bool filled = state->saveToBuffers(s.buttons.data(), s.axes.data(), s.matrices.data());
  const int signature[3] = {c.nb, c.na, c.nm};
  const bool ok = ar_toStructuredDataEnd(filled, record, signature, c);
  ar_fromStructuredDataEnd();
  return ok;
}

// Works in two passes over the events: the first finds the size each kind needs, the second
// applies the values to the resized state.
bool ar_setInputStateFromStructuredData(arInputState* state, const arStructuredData* record) {
  if (!state) {
    ar_log_error() << "ar_setInputStateFromStructuredData: NULL state.\n";
    return false;
  }
  Decoded d;
  if (!ar_fromStructuredData(record, d)) return false;
  const Scratch& s = scratch();
  const int n = d.c.n();
  int lengths[3] = {0, 0, 0};
  for (int k = 0; k < n; ++k) {
    const int t = s.types[k], index = s.indices[k];
    // The type is used as a subscript into lengths, so unknown types must be kept out here; the
    // second pass reports them.
    if (t >= AR_EVENT_BUTTON && t <= AR_EVENT_MATRIX && index >= 0)
      lengths[t] = atLeast(lengths[t], index + 1);
  }
  // The larger of the two wins: button indices 4 and 1 need a length of 5, which a signature of 8
  // raises to 8 and a signature of 3 leaves at 5.
  if (d.hasSignature)
    for (int k = 0; k < 3; ++k) lengths[k] = atLeast(lengths[k], d.signature[k]);
  state->setSignature(unsigned(lengths[0]), unsigned(lengths[1]), unsigned(lengths[2]), false);

  bool ok = true;
  // Values are packed by kind, so each kind has its own cursor. The events button, matrix, button
  // take buttons[0], matrices[0] and buttons[1].
  int b = 0, a = 0, m = 0;
  for (int k = 0; k < n; ++k) {
    const int t = s.types[k], index = s.indices[k];
    if (index < 0) {
      ar_log_error() << "ar_setInputStateFromStructuredData ignoring negative event index.\n";
      ok = false;
      continue;
    }
    switch (t) {
      case AR_EVENT_BUTTON:
        // The decoder compared only totals, so "types" may name more buttons than there are
        // values. Two button events with 1 button and 1 axis value pass there, and the second
        // button is refused here instead of reading past the values.
        if (b < d.c.nb) {
          // The setter stands left of && so that it still runs after an earlier event has failed;
          // ok only remembers that something went wrong.
          ok = state->setButton(unsigned(index), s.buttons[b++]) && ok;
        } else {
          ar_log_error()
              << "ar_setInputStateFromStructuredData ignoring extra buttons in index field.\n";
          ok = false;
        }
        break;
      case AR_EVENT_AXIS:
        if (a < d.c.na) {
          ok = state->setAxis(unsigned(index), s.axes[a++]) && ok;
        } else {
          ar_log_error()
              << "ar_setInputStateFromStructuredData ignoring extra axes in index field.\n";
          ok = false;
        }
        break;
      case AR_EVENT_MATRIX:
        if (m < d.c.nm) {
          ok = state->setMatrix(unsigned(index), arMatrix4(&s.matrices[16 * size_t(m)])) && ok;
          ++m;
        } else {
          ar_log_error()
              << "ar_setInputStateFromStructuredData ignoring extra matrices in index field.\n";
          ok = false;
        }
        break;
      default:
        ar_log_error() << "ar_setInputStateFromStructuredData ignoring event type " << t << ".\n";
        ok = false;
    }
  }
  ar_fromStructuredDataEnd();
  return ok;
}
