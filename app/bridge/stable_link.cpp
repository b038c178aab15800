#include "app/bridge/stable_link.h"

#include <stdexcept>
#include <system_error>

namespace app {

namespace fs = std::filesystem;

StableLink::StableLink(fs::path link, const fs::path& target) : link_(std::move(link)), target_(target) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(link_, error);
  if (fs::exists(status) && !fs::is_symlink(status))
    throw std::runtime_error("will not replace " + link_.string() + ": it is not a symbolic link");
  // A new link under a temporary name, renamed over the old one, so that the path never misses.
  const fs::path fresh = link_.string() + ".new";
  fs::remove(fresh, error);
  fs::create_symlink(target_, fresh, error);
  if (!error) fs::rename(fresh, link_, error);
  if (error) {
    std::error_code ignored;
    fs::remove(fresh, ignored);
    throw std::runtime_error("cannot make the link " + link_.string() + ": " + error.message());
  }
}

StableLink::~StableLink() {
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(link_, error)) && fs::read_symlink(link_, error) == target_)
    fs::remove(link_, error);
}

}  // namespace app
