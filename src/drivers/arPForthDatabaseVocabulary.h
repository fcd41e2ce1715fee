// The words through which a filter program reaches cluster parameters, and the two tracker
// corrections configured from them: a calibration table (trilinear interpolation of positions)
// and a first-order smoothing of positions. Parameters and files are read when the program is
// compiled; the cluster client is process-wide and set before a program is loaded.
#pragma once

#include <cstdio>
#include <vector>

#include "arPForth.h"

class arKVHClient;

void ar_PForthSetKVHClient(arKVHClient* client);
arKVHClient* ar_PForthGetKVHClient();

namespace arPForthSpace {

// "getStringParameter" ( group parameter destination -- ), all string-space addresses.
class GetDatabaseParameter : public arPForthAction {
 public:
  bool run(arPForth* machine) override;
};

// "getFloatParameters" ( group parameter count destination -- ).
class GetFloatDatabaseParameters : public arPForthAction {
 public:
  bool run(arPForth* machine) override;
};

// "initTrackerCalibration": loads the table and defines "doTrackerCalibration".
class TrackCalCompiler : public arPForthCompiler {
 public:
  bool compile(arPForth* machine, arPForthActionList& actionList) override;
};

// "initIIRFilter": reads the weights and defines "doIIRFilter".
class IIRFilterCompiler : public arPForthCompiler {
 public:
  bool compile(arPForth* machine, arPForthActionList& actionList) override;
};

// "doTrackerCalibration" ( source destination -- ): the source matrix with its position corrected
// by the table, at the destination.
class TrackCalAction : public arPForthAction {
 public:
  // Tables larger than this are refused: a header alone must not make us allocate gigabytes.
  static constexpr long maxTableSize = 4194304;

  TrackCalAction();
  ~TrackCalAction() override;
  bool run(arPForth* machine) override;
  bool configure(arKVHClient* client);
  // False, with the matrix unchanged, when the position lies outside the table.
  bool _interpolate(arMatrix4& m) const;
  void _cleanup();

  int tableSize() const { return _tableSize; }

 private:
  bool _load(FILE* file);

  int _nx, _ny, _nz;
  int _tableSize;
  float _x0, _y0, _z0;
  float _dx, _dy, _dz;
  std::vector<float> _xLookup, _yLookup, _zLookup;
  int _cornerOffsets[8];
};

// "doIIRFilter" ( source destination -- ): the source matrix with its position smoothed, at the
// destination. Each machine's one action keeps its own last position.
class IIRFilterAction : public arPForthAction {
 public:
  IIRFilterAction();
  bool run(arPForth* machine) override;
  bool configure(arKVHClient* client);
  void _doIIRFilter(arMatrix4& m);

  const float* weights() const { return _weights; }

 private:
  float _weights[3];
  // -1000 in a coordinate: no earlier sample of it.
  float _lastPosition[3];
};

}  // namespace arPForthSpace

// Registers "getStringParameter", "getFloatParameters", "initTrackerCalibration" and
// "initIIRFilter"; stops at the first name already in the dictionary.
bool ar_PForthAddDatabaseVocabulary(arPForth* machine);
