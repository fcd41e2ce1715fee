// The record vocabulary of input: one template "input" in which batches of events and whole
// states travel from drivers to the input node, from input services and inside frame records.
#pragma once

#include "arDataTemplate.h"
#include "arLanguage.h"

class arInputLanguage : public arLanguage {
 public:
  arInputLanguage();
  ~arInputLanguage() override;

 private:
  arDataTemplate _input;

 public:
  // Read-only after construction.
  int inputID;
  int signatureID;
  int timestampID;
  int typesID;
  int indicesID;
  int buttonsID;
  int axesID;
  int matricesID;
};
