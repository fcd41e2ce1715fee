// Event queue: appends keep the counts and raise the signatures; the flat five-array form is what
// input records carry.
#include "arInputEventQueue.h"

#include "arLogStream.h"

arInputEventQueue::arInputEventQueue()
    : _numButtons(0),
      _numAxes(0),
      _numMatrices(0),
      _buttonSignature(0),
      _axisSignature(0),
      _matrixSignature(0) {}

// Signatures are copied before the events, so one wider than the queued indices survives: with
// signature 8 and highest index 2 the copy also says 8. The counts start at 0 and are rebuilt by
// appendEvent.
arInputEventQueue::arInputEventQueue(const arInputEventQueue& q) : arInputEventQueue() {
  _buttonSignature = q._buttonSignature;
  _axisSignature = q._axisSignature;
  _matrixSignature = q._matrixSignature;
  for (const arInputEvent& e : q._queue) appendEvent(e);
}

arInputEventQueue& arInputEventQueue::operator=(const arInputEventQueue& q) {
  if (&q == this) return *this;
  clear();
  _buttonSignature = q._buttonSignature;
  _axisSignature = q._axisSignature;
  _matrixSignature = q._matrixSignature;
  for (const arInputEvent& e : q._queue) appendEvent(e);
  return *this;
}

arInputEventQueue::~arInputEventQueue() = default;

// An index at or past the signature of its kind raises it to index + 1: button 5 against signature
// 4 gives 6. Garbage events return before push_back, so the three counts add up to the queue's
// size.
void arInputEventQueue::appendEvent(const arInputEvent& event) {
  const unsigned i = event.getIndex();
  switch (event.getType()) {
    case AR_EVENT_BUTTON:
      ++_numButtons;
      if (i >= _buttonSignature) setSignature(i + 1, _axisSignature, _matrixSignature);
      break;
    case AR_EVENT_AXIS:
      ++_numAxes;
      if (i >= _axisSignature) setSignature(_buttonSignature, i + 1, _matrixSignature);
      break;
    case AR_EVENT_MATRIX:
      ++_numMatrices;
      if (i >= _matrixSignature) setSignature(_buttonSignature, _axisSignature, i + 1);
      break;
    default:
      ar_log_error() << "arInputEventQueue ignoring unexpected event type "
                     << static_cast<int>(event.getType()) << ".\n";
      return;
  }
  _queue.push_back(event);
}

void arInputEventQueue::appendQueue(const arInputEventQueue& q) {
  // By index and counted first: q may be this queue, which grows while it is read.
  const size_t n = q._queue.size();
  // A deque's push_back leaves references to its elements valid, so q._queue[k] stays usable while
  // appendEvent grows the same queue. Appending a queue of 3 to itself gives 6.
  for (size_t k = 0; k < n; ++k) appendEvent(q._queue[k]);
}

// The event is copied out before pop_front destroys the original, and the count of its kind drops
// by one. The signatures stay, since they describe the device and not the batch.
arInputEvent arInputEventQueue::popNextEvent() {
  if (_queue.empty()) return arInputEvent();
  arInputEvent e(_queue.front());
  _queue.pop_front();
  switch (e.getType()) {
    case AR_EVENT_BUTTON:
      --_numButtons;
      break;
    case AR_EVENT_AXIS:
      --_numAxes;
      break;
    case AR_EVENT_MATRIX:
      --_numMatrices;
      break;
    default:
      break;
  }
  return e;
}

void arInputEventQueue::clear() {
  _queue.clear();
  _numButtons = _numAxes = _numMatrices = 0;
}

// Scans the whole queue and gives -1 when it holds no event of the kind. The comparison is done in
// long long because against an unsigned index -1 would convert to the largest value and nothing
// would exceed it.
int arInputEventQueue::_highestIndex(arInputEventType type) const {
  long long highest = -1;
  for (const arInputEvent& e : _queue)
    if (e.getType() == type && static_cast<long long>(e.getIndex()) > highest)
      highest = e.getIndex();
  return static_cast<int>(highest);
}

void arInputEventQueue::setSignature(unsigned buttons, unsigned axes, unsigned matrices) {
  struct Kind {
    unsigned& signature;
    unsigned requested;
    arInputEventType type;
    const char* what;
    const char* article;
  };
  // The reference members bind to the queue's own fields, so writing k.signature in the loop
  // changes the signature itself.
  Kind kinds[3] = {{_buttonSignature, buttons, AR_EVENT_BUTTON, "button", "a button"},
                   {_axisSignature, axes, AR_EVENT_AXIS, "axis", "an axis"},
                   {_matrixSignature, matrices, AR_EVENT_MATRIX, "matrix", "a matrix"}};
  for (Kind& k : kinds) {
    if (k.requested >= k.signature) {
      k.signature = k.requested;
      continue;
    }
    // Only a shrink pays for the scan. Asking for 3 at signature 8 with highest index 5 logs and
    // settles at 6; with highest index 2, or no such event, it becomes 3.
    const int highest = _highestIndex(k.type);
    if (highest >= 0 && static_cast<unsigned>(highest) >= k.requested) {
      ar_log_error() << "arInputEventQueue failed to shrink " << k.what << " signature to "
                     << k.requested << ": has " << k.article << " event with index " << highest
                     << ".\n";
      k.signature = static_cast<unsigned>(highest) + 1;
    } else {
      k.signature = k.requested;
    }
  }
}

bool arInputEventQueue::saveToBuffers(int* types, int* indices, int* buttons, float* axes,
                                      float* matrices) const {
  if (!types || !indices || !buttons || !axes || !matrices) {
    ar_log_error() << "arInputEventQueue: null buffer.\n";
    return false;
  }
  // j runs over all events while b, a and m each count one kind. Button 3, matrix 0, button 1 give
  // types 0, 2, 0 and indices 3, 0, 1, with two entries in buttons and 16 floats in matrices.
  unsigned b = 0, a = 0, m = 0, j = 0;
  for (const arInputEvent& e : _queue) {
    types[j] = static_cast<int>(e.getType());
    indices[j] = static_cast<int>(e.getIndex());
    ++j;
    switch (e.getType()) {
      case AR_EVENT_BUTTON:
        buttons[b++] = e.getButton();
        break;
      case AR_EVENT_AXIS:
        axes[a++] = e.getAxis();
        break;
      case AR_EVENT_MATRIX: {
        const arMatrix4 mat(e.getMatrix());
        for (int k = 0; k < 16; ++k) matrices[16 * m + k] = mat.v[k];
        ++m;
        break;
      }
      default:
        break;
    }
  }
  return true;
}

bool arInputEventQueue::setFromBuffers(const int* types, const int* indices, const int* buttons,
                                       unsigned numButtons, const float* axes, unsigned numAxes,
                                       const float* matrices, unsigned numMatrices) {
  if (!types || !indices || !buttons || !axes || !matrices) {
    ar_log_error() << "arInputEventQueue: invalid buffer.\n";
    return false;
  }
  static const char overflow[] = " exceeds specified input buffer size. Ignoring extras.\n";
  // Summed in 64 bits so that three large counts cannot wrap to a small loop bound.
  const unsigned long long n = static_cast<unsigned long long>(numButtons) + numAxes + numMatrices;
  unsigned b = 0, a = 0, m = 0;
  bool ok = true;
  for (unsigned long long l = 0; l < n; ++l) {
    const int index = indices[l];
    if (index < 0) {
      ar_log_error() << "arInputEventQueue ignoring negative event index.\n";
      ok = false;
      continue;
    }
    const unsigned i = static_cast<unsigned>(index);
    switch (types[l]) {
      case AR_EVENT_BUTTON:
        // A value is taken only while the declared count of its kind lasts: with numButtons 1 and
        // numAxes 1 but two button types, the second button is logged and skipped, and the result
        // is false.
        if (b < numButtons) {
          appendEvent(arButtonEvent(i, buttons[b++]));
        } else {
          ar_log_error() << "arInputEventQueue: number of buttons in index field\n" << overflow;
          ok = false;
        }
        break;
      case AR_EVENT_AXIS:
        if (a < numAxes) {
          appendEvent(arAxisEvent(i, axes[a++]));
        } else {
          ar_log_error() << "arInputEventQueue: number of axes in index field\n" << overflow;
          ok = false;
        }
        break;
      case AR_EVENT_MATRIX:
        if (m < numMatrices) {
          appendEvent(arMatrixEvent(i, matrices + 16 * static_cast<size_t>(m)));
          ++m;
        } else {
          ar_log_error() << "arInputEventQueue: number of matrices in index field\n" << overflow;
          ok = false;
        }
        break;
      default:
        ar_log_error() << "arInputEventQueue ignoring unexpected event type " << types[l] << ".\n";
        ok = false;
    }
  }
  return ok;
}
