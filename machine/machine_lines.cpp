// The adapters' serial lines: what is plugged into each adapter's line connector (its scripted
// peer, a loopback plug, a null-modem cable to another adapter, or nothing).
#include <algorithm>

#include "devices/serial_adapter/uart_firmware.h"
#include "machine/machine_impl.h"

namespace machine {

Machine::Impl::Line::Line(devices::SerialAdapter& adapter, devices::UartFirmware& firmware)
    : device(&adapter), uart(&firmware), peer(firmware.line_port()) {}

// The connector lets go of its plug before the plug (or a cable end in it) is destroyed, so that
// nothing the adapter does later can reach a plug that is gone.
Machine::Impl::Line::~Line() { uart->plug(nullptr); }

void Machine::Impl::Line::plug(devices::LinePlug* plug, LinePlugKind plugged_kind) {
  uart->plug(plug);
  kind = plugged_kind;
}

void Machine::Impl::add_line(devices::SerialAdapter& adapter) {
  devices::UartFirmware* firmware = adapter.firmware_as<devices::UartFirmware>();
  if (firmware == nullptr) return;
  lines.push_back(std::make_unique<Line>(adapter, *firmware));
  Line& line = *lines.back();
  line.plug(&line.peer, LinePlugKind::Peer);
}

Machine::Impl::Line& Machine::Impl::line_of(std::string_view name) {
  const auto adapter = std::find_if(serial.begin(), serial.end(), [name](const auto& a) { return a->name == name; });
  if (adapter == serial.end()) throw Refused("no adapter named " + std::string(name));
  const devices::SerialAdapter* device = (*adapter)->device;
  const auto line = std::find_if(lines.begin(), lines.end(), [device](const auto& l) { return l->device == device; });
  if (line == lines.end()) {
    throw Refused("adapter " + std::string(name) + " does not run the UART firmware (its line takes no plug)");
  }
  return **line;
}

void Machine::Impl::pull_cable(Line& line) {
  if (line.cable == nullptr) return;
  const devices::NullModemCable* cable = line.cable;
  Line& far = *line.far;
  // Both ends come out of their connectors before the cable goes; the far end is left empty.
  for (Line* end : {&line, &far}) {
    end->plug(nullptr, LinePlugKind::None);
    end->cable = nullptr;
    end->far = nullptr;
  }
  std::erase_if(cables, [cable](const auto& c) { return c.get() == cable; });
}

void Machine::plug_line(std::string_view name, LinePlugKind kind, std::string_view other) {
  Impl& m = *impl_;
  Impl::Line& line = m.line_of(name);
  Impl::Line* far = nullptr;
  if (kind == LinePlugKind::NullModem) {
    far = &m.line_of(other);
    if (far == &line) throw Refused("a null-modem cable joins two adapters, not " + std::string(name) + " to itself");
  } else if (!other.empty()) {
    throw Refused("only a null-modem cable goes to another adapter");
  }
  m.pull_cable(line);
  switch (kind) {
    case LinePlugKind::None: line.plug(nullptr, kind); break;
    case LinePlugKind::Peer: line.plug(&line.peer, kind); break;
    case LinePlugKind::Loopback:
      if (!line.loopback) line.loopback = std::make_unique<devices::LoopbackPlug>(line.uart->line_port());
      line.plug(line.loopback.get(), kind);
      break;
    case LinePlugKind::NullModem: {
      m.pull_cable(*far);
      m.cables.push_back(std::make_unique<devices::NullModemCable>(line.uart->line_port(), far->uart->line_port()));
      devices::NullModemCable& cable = *m.cables.back();
      line.plug(&cable.end_a(), kind);
      far->plug(&cable.end_b(), kind);
      line.cable = far->cable = &cable;
      line.far = far;
      far->far = &line;
      break;
    }
  }
}

LinePlugKind Machine::line_plug(std::string_view name) { return impl_->line_of(name).kind; }

devices::ScriptedPeer& Machine::line_peer(std::string_view name) { return impl_->line_of(name).peer; }

PluggedSerialAdapter* Machine::null_modem_partner(std::string_view name) {
  const Impl::Line& line = impl_->line_of(name);
  if (line.far == nullptr) return nullptr;
  // The far adapter may have left the bus with the cable still in it.
  for (const auto& a : impl_->serial) {
    if (a->device == line.far->device) return a.get();
  }
  return nullptr;
}

devices::UartFirmware& Machine::uart_of(std::string_view name) { return *impl_->line_of(name).uart; }

devices::UartFirmware* Machine::uart(const PluggedSerialAdapter& adapter) {
  return adapter.device->firmware_as<devices::UartFirmware>();
}

}  // namespace machine
