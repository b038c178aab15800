#include "machine/registry_saver.h"

#include <exception>

namespace machine {

RegistrySaver::RegistrySaver(registry::Registry& registry, std::filesystem::path file, sim::Scheduler& scheduler)
    : registry_(registry),
      file_(std::move(file)),
      scheduler_(scheduler) {
  registry_.on_change([this] { changed(); });
}

RegistrySaver::~RegistrySaver() {
  registry_.on_change({});
  if (pending_) scheduler_.cancel(*pending_);
}

void RegistrySaver::changed() {
  // One save covers every change made before it runs.
  if (!pending_) pending_ = scheduler_.at(scheduler_.now() + kLongestDelay, [this] { save_in_background(); });
}

void RegistrySaver::save_in_background() {
  pending_.reset();
  try {
    registry_.save(file_);
  } catch (const std::exception&) {
    // The machine goes on: the next change tries again, and the save at the end reports a
    // failure to whoever shuts the machine down.
  }
}

void RegistrySaver::save_now() { registry_.save(file_); }

}  // namespace machine
