// The printer part of "krlbay demo": a bridge with a printer on its cable, and a text file printed
// through KRLLPT1 by a program that writes as the port monitor does, held up while the printer is
// out of paper.
#pragma once

#include <ostream>

namespace app {

class Session;

void printer_tour(Session& session, std::ostream& out);

}  // namespace app
