/*
 * Keeps two programs off one machine folder by holding an exclusive, non-blocking flock on a lock
 * file there for as long as the MachineLock lives. The constructor makes the folder and file,
 * takes the lock or reports who holds it, and only then writes its own holder line over the file's
 * old text. A program turned away reads that line back to name the holder.
 */
#include "machine/machine_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>

namespace machine {
namespace {

std::system_error failure(const std::string& what) { return std::system_error(errno, std::generic_category(), what); }

// What the holder wrote, without its line end; empty when it has not written yet.
std::string holder_of(int fd) {
  std::array<char, 256> text{};
  // At most 255 bytes are read, so the text always ends inside the buffer; a failed or empty read
  // yields an empty name.
  const ssize_t length = ::pread(fd, text.data(), text.size() - 1, 0);
  std::string holder(text.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0')) holder.pop_back();
  return holder;
}

}  // namespace

MachineLock::MachineLock(const std::filesystem::path& folder, std::string_view holder) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / kFileName;
  // O_NOFOLLOW refuses a lock file that is a symbolic link.
  file_ = sim::FileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!file_) throw failure("cannot make the lock file " + path.string());
  // A signal only interrupts the call, so it is retried; EWOULDBLOCK alone means another holder.
  while (::flock(file_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throw failure("cannot lock " + path.string());
    const std::string other = holder_of(file_.get());
    throw MachineInUse("the machine in " + folder.string() + " is in use by " +
                       (other.empty() ? std::string("another program") : other) +
                       "; stop that first, or give another machine folder with --machine DIR");
  }
  const std::string text = std::string(holder) + " (process " + std::to_string(::getpid()) + ")\n";
  // Truncating first drops a longer line left by an earlier holder.
  if (::ftruncate(file_.get(), 0) != 0 || ::pwrite(file_.get(), text.data(), text.size(), 0) < 0)
    throw failure("cannot write the lock file " + path.string());
}

}  // namespace machine
