// The database vocabulary: parameter words, the calibration table and the smoothing filter.
#include "arPForthDatabaseVocabulary.h"

#include <locale.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "arFileUtilities.h"
#include "arKVHClient.h"
#include "arLogStream.h"

namespace arPForthSpace {
namespace {
arKVHClient* kvhClient = nullptr;

arKVHClient& client() {
  if (!kvhClient) throw arPForthException("NULL arKVHClient pointer.");
  return *kvhClient;
}

long popInteger(arPForth* m) {
  return ar_PForthFloatToInt(m->stackPop());
}

// One whitespace-separated token of a text file; false at the end of the file. Tokens longer than
// any number are cut short and then fail to convert.
bool readToken(FILE* file, std::string& token) {
  token.clear();
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(c)) c = std::fgetc(file);
  while (c != EOF && !std::isspace(c)) {
    if (token.size() < 256) token.push_back(char(c));
    c = std::fgetc(file);
  }
  return !token.empty();
}

// Table files are read the same whatever locale the process runs in.
locale_t cNumerics() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return c;
}

bool readLong(FILE* file, long long& value) {
  std::string t;
  if (!readToken(file, t) || t.size() >= 256) return false;
  char* end = nullptr;
  errno = 0;
  value = strtoll_l(t.c_str(), &end, 10, cNumerics());
  return errno == 0 && *end == '\0';
}

// Any float the C library reads, infinities and NaN included; callers decide what they accept.
bool readFloat(FILE* file, float& value) {
  std::string t;
  if (!readToken(file, t) || t.size() >= 256) return false;
  char* end = nullptr;
  value = strtof_l(t.c_str(), &end, cNumerics());
  return end != t.c_str() && *end == '\0';
}

}  // namespace
}  // namespace arPForthSpace

void ar_PForthSetKVHClient(arKVHClient* client) {
  arPForthSpace::kvhClient = client;
}

arKVHClient* ar_PForthGetKVHClient() {
  return arPForthSpace::kvhClient;
}

namespace arPForthSpace {

// [SECTION] Parameter words

bool GetDatabaseParameter::run(arPForth* m) {
  if (!m) return false;
  arKVHClient& c = client();
  const long destination = popInteger(m);
  const long parameterAddress = popInteger(m);
  const long groupAddress = popInteger(m);
  const std::string parameter = m->chargedString(parameterAddress);
  const std::string group = m->chargedString(groupAddress);
  const std::string value = c.getAttribute("NULL", group, parameter, "");
  ar_log_debug() << "getStringParameter " << group << ", " << parameter << ", " << value << "\n";
  // The value's length is known only once it came; its copy is charged before it is stored.
  m->putChargedString(destination, value);
  return true;
}

bool GetFloatDatabaseParameters::run(arPForth* m) {
  if (!m) return false;
  arKVHClient& c = client();
  const long destination = popInteger(m);
  const long count = popInteger(m);
  const long parameterAddress = popInteger(m);
  const long groupAddress = popInteger(m);
  const std::string parameter = m->chargedString(parameterAddress);
  const std::string group = m->chargedString(groupAddress);
  if (count <= 0) throw arPForthException("getAttributeFloats() failed.");
  // The destination is tested first, so a huge count allocates nothing.
  m->testFailAddress(destination, static_cast<unsigned long>(count));
  m->chargeSteps(static_cast<unsigned long>(count));
  // The client may write what it parsed before it fails; the data space sees only a full read.
  std::vector<float> values(static_cast<size_t>(count));
  if (!c.getAttributeFloats(group, parameter, values.data(), int(count)))
    throw arPForthException("getAttributeFloats() failed.");
  m->putDataArray(destination, values.data(), values.size());
  return true;
}

// [SECTION] Compile-time words

namespace {

// Enters word with a simple compiler for action, which the machine then owns.
bool defineActionWord(arPForth* m, const std::string& word, arPForthAction* action) {
  m->addAction(action);
  SimpleCompiler* compiler = new SimpleCompiler(action);
  m->addCompiler(compiler);
  return m->addDictionaryEntry(arPForthDictionaryEntry(word, compiler));
}

}  // namespace

bool TrackCalCompiler::compile(arPForth* m, arPForthActionList&) {
  if (!m) return false;
  arKVHClient& c = client();
  if (m->findWord("doTrackerCalibration"))
    throw arPForthException("word doTrackerCalibration already in dictionary.");
  TrackCalAction* action = new TrackCalAction;
  if (!action->configure(&c)) {
    delete action;
    throw arPForthException("failed to configure TrackCalAction object.");
  }
  return defineActionWord(m, "doTrackerCalibration", action);
}

bool IIRFilterCompiler::compile(arPForth* m, arPForthActionList&) {
  if (!m) return false;
  arKVHClient& c = client();
  if (m->findWord("doIIRFilter"))
    throw arPForthException("word doIIRFilter already in dictionary.");
  IIRFilterAction* action = new IIRFilterAction;
  action->configure(&c);
  return defineActionWord(m, "doIIRFilter", action);
}

// [SECTION] Tracker calibration

TrackCalAction::TrackCalAction()
    : _nx(0),
      _ny(0),
      _nz(0),
      _tableSize(0),
      _x0(0),
      _y0(0),
      _z0(0),
      _dx(1),
      _dy(1),
      _dz(1),
      _cornerOffsets{0, 0, 0, 0, 0, 0, 0, 0} {}

TrackCalAction::~TrackCalAction() {
  _cleanup();
}

void TrackCalAction::_cleanup() {
  std::vector<float>().swap(_xLookup);
  std::vector<float>().swap(_yLookup);
  std::vector<float>().swap(_zLookup);
  _tableSize = 0;
}

bool TrackCalAction::run(arPForth* m) {
  if (!m) return false;
  const long destination = popInteger(m);
  const long source = popInteger(m);
  arMatrix4 matrix = m->getDataMatrix(source);
  _interpolate(matrix);
  m->putDataMatrix(destination, matrix);
  return true;
}

bool TrackCalAction::configure(arKVHClient* c) {
  if (!c) return false;
  const std::string path = c->getAttribute("NULL", "KVH_DATA", "path", "");
  const std::string name = c->getAttribute("NULL", "KVH_MOTIONSTAR", "calib_file", "");
  FILE* file = ar_fileOpen(name, "", path, "r", nullptr);
  if (!file) return false;
  ar_log_remark() << "TrackCalAction loading file " << name << "\n";
  const bool ok = _load(file);
  ar_fileClose(file);
  if (ok) ar_log_remark() << "TrackCalAction using calibration.\n";
  return ok;
}

// Reads the whole table into scratch storage and takes it only when all of it is good, so a
// refused file leaves the action as it was.
bool TrackCalAction::_load(FILE* file) {
  long long n[3];
  float origin[3], spacing[3];
  for (int axis = 0; axis < 3; ++axis) {
    if (!readLong(file, n[axis]) || !readFloat(file, origin[axis]) ||
        !readFloat(file, spacing[axis])) {
      ar_log_error() << "TrackCalAction failed to read table header.\n";
      return false;
    }
  }
  if (n[0] < 1 || n[1] < 1 || n[2] < 1) {
    ar_log_error() << "TrackCalAction table has nonpositive dimension.\n";
    return false;
  }
  // Each factor is tested before it multiplies, so the product cannot overflow.
  if (n[0] > maxTableSize || n[1] > maxTableSize || n[2] > maxTableSize ||
      n[0] * n[1] > maxTableSize || n[0] * n[1] * n[2] > maxTableSize) {
    ar_log_error() << "TrackCalAction table too large.\n";
    return false;
  }
  for (int axis = 0; axis < 3; ++axis) {
    if (!std::isfinite(origin[axis]) || !std::isfinite(spacing[axis]) || spacing[axis] == 0.f) {
      ar_log_error() << "TrackCalAction table has zero or non-finite spacing.\n";
      return false;
    }
  }
  const long size = long(n[0] * n[1] * n[2]);
  std::vector<float> lookup[3];
  long valueNumber = 0;
  for (int block = 0; block < 3; ++block) {
    lookup[block].resize(size_t(size));
    for (long i = 0; i < size; ++i, ++valueNumber) {
      float v = 0.f;
      if (!readFloat(file, v) || !std::isfinite(v)) {
        ar_log_error() << "TrackCalAction failed to read lookup table value #" << valueNumber
                       << "\n";
        return false;
      }
      lookup[block][size_t(i)] = v;
    }
  }
  _nx = int(n[0]);
  _ny = int(n[1]);
  _nz = int(n[2]);
  _tableSize = int(size);
  _x0 = origin[0];
  _y0 = origin[1];
  _z0 = origin[2];
  _dx = spacing[0];
  _dy = spacing[1];
  _dz = spacing[2];
  _xLookup.swap(lookup[0]);
  _yLookup.swap(lookup[1]);
  _zLookup.swap(lookup[2]);
  const int plane = _nx * _ny;
  const int offsets[8] = {0, 1, _nx, plane, _nx + 1, plane + 1, _nx + plane, _nx + plane + 1};
  for (int c = 0; c < 8; ++c) _cornerOffsets[c] = offsets[c];
  return true;
}

bool TrackCalAction::_interpolate(arMatrix4& m) const {
  if (_tableSize <= 0) return false;
  const float u = float((m.v[12] - _x0) / _dx);
  const float v = float((m.v[13] - _y0) / _dy);
  const float w = float((m.v[14] - _z0) / _dz);
  // Positions far outside (or not numbers) would overflow the cell indices.
  const float limit = 2147483648.f;
  for (float t : {u, v, w})
    if (!(t > -limit && t < limit)) return false;
  const long long i = (long long)std::floor(u);
  const long long j = (long long)std::floor(v);
  const long long k = (long long)std::floor(w);
  const float fx = u - float(i), fy = v - float(j), fz = w - float(k);
  const long long base = (long long)_nx * (j + (long long)_ny * k) + i;
  if (base < 0 || base + _nx + (long long)_nx * _ny + 1 >= _tableSize) return false;
  // Corner order: (0,0,0) (1,0,0) (0,1,0) (0,0,1) (1,1,0) (1,0,1) (0,1,1) (1,1,1).
  static const int steps[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                  {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  float x = 0.f, y = 0.f, z = 0.f;
  for (int c = 0; c < 8; ++c) {
    const float weight = (steps[c][0] ? fx : 1.f - fx) * (steps[c][1] ? fy : 1.f - fy) *
                         (steps[c][2] ? fz : 1.f - fz);
    const size_t index = size_t(base + _cornerOffsets[c]);
    x += weight * _xLookup[index];
    y += weight * _yLookup[index];
    z += weight * _zLookup[index];
  }
  m.v[12] = x;
  m.v[13] = y;
  m.v[14] = z;
  return true;
}

// [SECTION] Smoothing

IIRFilterAction::IIRFilterAction()
    : _weights{0.f, 0.f, 0.f}, _lastPosition{-1000.f, -1000.f, -1000.f} {}

bool IIRFilterAction::run(arPForth* m) {
  if (!m) return false;
  const long destination = popInteger(m);
  const long source = popInteger(m);
  arMatrix4 matrix = m->getDataMatrix(source);
  _doIIRFilter(matrix);
  m->putDataMatrix(destination, matrix);
  return true;
}

bool IIRFilterAction::configure(arKVHClient* c) {
  float w[3] = {0.f, 0.f, 0.f};
  if (!c || !c->getAttributeFloats("KVH_MOTIONSTAR", "IIR_filter_weights", w, 3)) {
    _weights[0] = _weights[1] = _weights[2] = 0.f;
    return true;
  }
  for (int i = 0; i < 3; ++i) {
    if (w[i] >= 0.f && w[i] < 1.f) {
      _weights[i] = w[i];
    } else {
      ar_log_error() << "KVH_MOTIONSTAR/IIR_filter_weight " << w[i] << " out of range [0,1).\n";
      _weights[i] = 0.f;
    }
  }
  ar_log_remark() << "IIRFilterAction: IIR filter weights are ( " << _weights[0] << ", "
                  << _weights[1] << ", " << _weights[2] << " ).\n";
  return true;
}

void IIRFilterAction::_doIIRFilter(arMatrix4& m) {
  for (int c = 0; c < 3; ++c) {
    const float x = m.v[12 + c];
    // A sample that is not a number passes and leaves the state alone: kept, it would stay in
    // every later output of that coordinate.
    if (!std::isfinite(x)) continue;
    const float p = _lastPosition[c];
    if (p == -1000.f) {
      _lastPosition[c] = x;
    } else {
      const float y = _weights[c] * p + (1.f - _weights[c]) * x;
      m.v[12 + c] = y;
      _lastPosition[c] = y;
    }
  }
}

}  // namespace arPForthSpace

bool ar_PForthAddDatabaseVocabulary(arPForth* machine) {
  using namespace arPForthSpace;
  if (!machine) return false;
  if (!machine->addSimpleActionWord("getStringParameter", new GetDatabaseParameter)) return false;
  if (!machine->addSimpleActionWord("getFloatParameters", new GetFloatDatabaseParameters))
    return false;
  arPForthCompiler* calibration = new TrackCalCompiler;
  machine->addCompiler(calibration);
  if (!machine->addDictionaryEntry(arPForthDictionaryEntry("initTrackerCalibration", calibration)))
    return false;
  arPForthCompiler* smoothing = new IIRFilterCompiler;
  machine->addCompiler(smoothing);
  return machine->addDictionaryEntry(arPForthDictionaryEntry("initIIRFilter", smoothing));
}
