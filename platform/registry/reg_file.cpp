// Importing REGEDIT4 text, and the registry file: read whole, written atomically.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/registry/reg_parse.h"
#include "platform/registry/registry.h"

namespace registry {
namespace {

// Reads errno before building the message, which may allocate.
[[noreturn]] void throw_errno(std::string_view context, std::string_view step,
                              const std::filesystem::path& path) {
  const int error = errno;
  throw std::system_error(error, std::generic_category(),
                          std::string(context) + ": " + std::string(step) + " " + path.string());
}

// Closes the descriptor on every path out, including a throw.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_all(int fd) {
  std::string data;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

[[noreturn]] void refuse(std::string_view context, const std::filesystem::path& path, std::errc why) {
  const char* what = why == std::errc::permission_denied ? "is read-only" : "is not a regular file";
  throw FileRefused(std::make_error_code(why), std::string(context) + ": " + path.string() + " " + what);
}

// Where a save writes: the file a symbolic link points to (the link stays), and what the file
// there asks of a writer.  Refuses what is not a regular file, and a file that is read-only: its
// owner made it so, and root may not override that either.
struct SaveTarget {
  std::filesystem::path file;
  std::optional<struct stat> existing;
};

SaveTarget save_target(std::string_view context, const std::filesystem::path& file) {
  SaveTarget target{file, std::nullopt};
  std::error_code error;
  if (std::filesystem::is_symlink(file, error)) {
    target.file = std::filesystem::weakly_canonical(file, error);
    if (error) throw std::system_error(error, std::string(context) + ": cannot follow the link " + file.string());
  }
  struct stat st {};
  if (::stat(target.file.c_str(), &st) != 0) {
    if (errno != ENOENT) throw_errno(context, "cannot examine", target.file);
    return target;
  }
  if (!S_ISREG(st.st_mode)) refuse(context, target.file, std::errc::invalid_argument);
  if ((st.st_mode & 0222) == 0 || ::access(target.file.c_str(), W_OK) != 0)
    refuse(context, target.file, std::errc::permission_denied);
  target.existing = st;
  return target;
}

// The temporary file is made anew and exclusively, never opened through whatever (a link, a file
// of another run) already has its name; it gets the mode and, where allowed, the owner of the file
// it replaces.
void write_durably(std::string_view context, const std::filesystem::path& temp,
                   const std::optional<struct stat>& like, std::string_view data) {
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) throw_errno(context, "cannot remove", temp);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) throw_errno(context, "cannot create", temp);
  if (like) {
    if (::fchown(fd.get(), like->st_uid, like->st_gid) != 0) {
      // Only root may give a file away; the user's own file keeps its owner regardless.
    }
    if (::fchmod(fd.get(), like->st_mode & 07777) != 0) throw_errno(context, "cannot set the mode of", temp);
  }
  if (!write_all(fd.get(), data)) throw_errno(context, "cannot write", temp);
  if (::fsync(fd.get()) != 0) throw_errno(context, "cannot flush", temp);
  // Closing can report a write the kernel could not complete.
  if (fd.close() != 0) throw_errno(context, "cannot close", temp);
}

// Makes the rename itself survive a crash.
void sync_folder(std::string_view context, const std::filesystem::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throw_errno(context, "cannot open folder", folder);
  // Some file systems cannot sync a folder and say so with EINVAL; the rename stands regardless.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) throw_errno(context, "cannot flush folder", folder);
}

}  // namespace

void Registry::import_reg(std::string_view text) {
  for (RegEdit& edit : parse_reg(text)) {
    switch (edit.kind) {
      case RegEdit::Kind::CreateKey: create_key(edit.path); break;
      case RegEdit::Kind::DeleteKey: delete_key(edit.path); break;
      case RegEdit::Kind::SetValue: set(edit.path, edit.name, std::move(edit.value)); break;
      case RegEdit::Kind::EraseValue: erase(edit.path, edit.name); break;
    }
  }
}

Registry Registry::load(const std::filesystem::path& file) {
  constexpr std::string_view kContext = "cannot load the registry";
  Registry registry;
  // Without blocking, so that a FIFO in the file's place is refused rather than waited on.
  Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 && errno == ENOENT) return registry;
  if (fd.get() < 0) throw_errno(kContext, "cannot open", file);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_errno(kContext, "cannot examine", file);
  if (!S_ISREG(st.st_mode)) refuse(kContext, file, std::errc::invalid_argument);
  const auto text = read_all(fd.get());
  if (!text) throw_errno(kContext, "cannot read", file);
  try {
    registry.import_reg(*text);
  } catch (const FormatError& e) {
    throw FormatError(file.string() + ": " + e.what());
  }
  return registry;
}

void Registry::check_writable(const std::filesystem::path& file) {
  save_target("the registry cannot be saved", file);
}

void Registry::save(const std::filesystem::path& file) const {
  constexpr std::string_view kContext = "cannot save the registry";
  const SaveTarget target = save_target(kContext, file);
  std::filesystem::path temp = target.file;
  temp += ".tmp";
  try {
    write_durably(kContext, temp, target.existing, export_reg());
    if (::rename(temp.c_str(), target.file.c_str()) != 0) throw_errno(kContext, "cannot rename over", target.file);
  } catch (const std::system_error&) {
    ::unlink(temp.c_str());
    throw;
  }
  const std::filesystem::path folder = target.file.parent_path();
  sync_folder(kContext, folder.empty() ? std::filesystem::path(".") : folder);
}

}  // namespace registry
