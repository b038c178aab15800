// A COM port behind the program's handle table: CreateFileA("COM5") opens it through the serial
// stack, and the same ReadFile, WriteFile and CloseHandle as on devices reach it.
#pragma once

#include <memory>

#include "platform/vcomm/comm_file.h"
#include "platform/win32/handle_table.h"

namespace win32 {

class ComHandle final : public HandleObject {
 public:
  explicit ComHandle(std::unique_ptr<vcomm::CommFile> file) : file_(std::move(file)) {}
  std::string_view kind() const override { return "COM handle"; }
  void close() override { file_->close(); }
  vcomm::CommFile& file() { return *file_; }

 private:
  std::unique_ptr<vcomm::CommFile> file_;
};

}  // namespace win32
