// Shared by the input tests: the message texts of a log capture without the label and level
// that open each log line.
#pragma once

#include <sstream>
#include <string>

inline std::string logBodies(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    const size_t colon = line.find(": ");
    const bool headed = line.compare(0, 4, "kvh ") == 0 && colon != std::string::npos;
    out += (headed ? line.substr(colon + 2) : line) + "\n";
  }
  return out;
}
