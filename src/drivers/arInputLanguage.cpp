// The "input" template; every holder builds its own copy, and all copies agree on the field IDs.
#include "arInputLanguage.h"

arInputLanguage::arInputLanguage() : _input("input") {
  signatureID = _input.add("signature", AR_INT);
  timestampID = _input.add("timestamp", AR_INT);
  typesID = _input.add("types", AR_INT);
  indicesID = _input.add("indices", AR_INT);
  buttonsID = _input.add("buttons", AR_INT);
  axesID = _input.add("axes", AR_FLOAT);
  matricesID = _input.add("matrices", AR_FLOAT);
  inputID = _dictionary.add(&_input);
}

arInputLanguage::~arInputLanguage() = default;
