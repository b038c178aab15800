/*
 * Runs tshark on a capture with a display filter, then parses its fields output into records: one
 * line per selected frame, holding the frame number and the field's hex digits. joined
 * concatenates the records' payloads. The tshark process lives in an inner scope, so its
 * destructor has killed and reaped it before the output files are read.
 */
#include "tests/bridge/capture_records.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "tests/bridge/child_process.h"

namespace bridge_harness {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kTsharkLimit{120};

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  // Takes digits in pairs, and an odd trailing digit is dropped, so "abc" gives the one byte 0xab
  // and an empty string gives no bytes.
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(at, 2), nullptr, 16)));
  return bytes;
}

}  // namespace

CaptureQuery read_capture(const fs::path& capture, const std::string& filter, const std::string& field,
                          const fs::path& scratch) {
  const fs::path out = scratch / "tshark.out", err = scratch / "tshark.err";
  CaptureQuery query;
  {
    ChildProcess tshark({"tshark", "-r", capture.string(), "-Y", filter, "-T", "fields", "-e", "frame.number", "-e",
                         field},
                        out, err);
    // A run past the limit gives -1, and leaving the scope kills tshark's group before its partial
    // output is read.
    query.exit_code = tshark.wait_for(kTsharkLimit).value_or(-1);
  }
  std::ifstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream columns(line);
    CaptureRecord record;
    std::string hex;
    // A frame without the field leaves hex empty, so its record has no data.
    columns >> record.frame >> hex;
    record.data = from_hex(hex);
    query.records.push_back(std::move(record));
  }
  std::ifstream said(err);
  for (std::string line; std::getline(said, line);)
    if (line.find("Running as user") == std::string::npos) query.errors += line + "\n";  // tshark's warning to root
  return query;
}

std::string joined(const std::vector<CaptureRecord>& records) {
  std::string bytes;
  for (const CaptureRecord& record : records) bytes.append(record.data.begin(), record.data.end());
  return bytes;
}

}  // namespace bridge_harness
