// A symbolic link at a path of the user's choosing to a pseudo-terminal whose own name changes
// from run to run, so that programs can be given the same path every time.
#pragma once

#include <filesystem>

namespace app {

class StableLink {
 public:
  // Points `link` at `target`, replacing a symbolic link that is there; refuses (std::runtime_error)
  // to replace anything else, so that a mistyped path never destroys a file.
  StableLink(std::filesystem::path link, const std::filesystem::path& target);
  // Removes the link, unless something else has taken its place meanwhile.
  ~StableLink();
  StableLink(const StableLink&) = delete;
  StableLink& operator=(const StableLink&) = delete;

  const std::filesystem::path& path() const { return link_; }

 private:
  std::filesystem::path link_;
  std::filesystem::path target_;
};

}  // namespace app
