// A USB capture read back with tshark, the analyzer its users open it in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bridge_harness {

struct CaptureRecord {
  unsigned frame = 0;
  std::vector<std::uint8_t> data;  // the payload `field` gave, from its hex digits
};

struct CaptureQuery {
  int exit_code = -1;  // tshark's
  std::vector<CaptureRecord> records;
  std::string errors;  // what tshark said on its error output
};

// The records of `capture` that `filter` selects, in capture order, each with its `field`.
// `scratch` is a folder for tshark's output.
CaptureQuery read_capture(const std::filesystem::path& capture, const std::string& filter, const std::string& field,
                          const std::filesystem::path& scratch);

// The payloads of `records` one after the other.
std::string joined(const std::vector<CaptureRecord>& records);

}  // namespace bridge_harness
