// The device configuration record: which sources, sinks and filters an input node gets and the
// filter program that runs first, read from a text such as
//   <kvh_device>
//     <input_sources>arNetInputSource</input_sources>
//     <input_sinks></input_sinks>
//     <input_filters></input_filters>
//     <pforth></pforth>
//   </kvh_device>
#pragma once

#include <string>
#include <vector>

class arTextStream;

class arInputNodeConfig {
 public:
  virtual ~arInputNodeConfig() = default;

  // Appends to the lists (names already present are skipped with an error line) and replaces
  // the program; true and valid only once the whole record has parsed.
  bool parseXMLRecord(const std::string& text);

  std::vector<std::string> inputSources;
  std::vector<std::string> inputSinks;
  std::vector<std::string> inputFilters;
  std::string pforthProgram;
  bool valid = false;

  bool _parseTokenList(arTextStream& stream, const std::string& tag,
                       std::vector<std::string>& list);
};
