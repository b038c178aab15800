// The printing part of "krlbay demo": the package's port monitor installed, two printer bridges
// and their ports as the spooler lists them, a job printed, and a printer that runs out of paper
// in the middle of a job, held by the spooler as its error and retried once paper is in.
#pragma once

#include <ostream>

namespace machine {
class Machine;
}

namespace app {

// With a `progress` stream (a terminal), the jobs' progress is drawn there.
void printing_tour(machine::Machine& m, std::ostream& out, std::ostream* progress);

}  // namespace app
