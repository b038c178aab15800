// The errno of the call that just failed, as an exception naming what was tried.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace app {

inline std::system_error system_failure(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

}  // namespace app
