// krlbay print and the CUPS backend as processes: what the printer took against the file, the
// spooler's errors for a printer that takes nothing, and bad input turned away.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/scenarios/krlbay_fixture.h"

namespace {

using krlbay_test::KrlbayTest;
using krlbay_test::Outcome;
using krlbay_test::read_file;
namespace fs = std::filesystem;

std::string random_bytes(std::size_t size, unsigned seed) {
  // A fixed seed gives the same bytes on every run; only the low 8 bits of each draw are kept.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

class PrintTest : public KrlbayTest {
 protected:
  // Written in binary, so a file's bytes equal the string, zeros included.
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path file = dir_ / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  // The folder given as --machine; printed() reads a port's output from its printed/<port>.prn.
  std::string machine() const { return (dir_ / "machine").string(); }
  std::string printed(const std::string& port = "KRLLPT1") const {
    return read_file(dir_ / "machine" / "printed" / (port + ".prn"));
  }
  // The backend as CUPS starts it: its environment, then the job's arguments.
  Outcome backend(const std::string& uri, const std::string& args, const std::string& input = "") {
    // The third argument of krlbay is put before the command line, here as environment settings
    // like those CUPS gives a backend.
    return krlbay(args, input, "SOFTWARE=CUPS/2.4 DEVICE_URI='" + uri + "'");
  }
};

TEST_F(PrintTest, ThePrinterTakesExactlyTheFile) {
  // 300000 bytes from seed 7; the report line must count all of them, written=300000 of 300000.
  const std::string document = random_bytes(300'000, 7);
  const fs::path file = write("doc.bin", document);
  Outcome o = krlbay("print --machine '" + machine() + "' '" + file.string() + "'");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  // A fresh machine folder gets the port monitor installed on its first print.
  EXPECT_NE(o.out.find("installed the port monitor KRLPTRMN"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("state=done written=300000 of 300000 error=0"), std::string::npos) << o.out;
  EXPECT_TRUE(printed() == document) << "the printer's bytes differ from the file";

  // The machine keeps its monitor; a second printer on KRLLPT2, with its own device ID, from
  // standard input to a file of the caller's.
  const fs::path out = dir_ / "second.prn";
  // "-" reads the document from standard input. --out sends the printer's bytes to the given file
  // instead of the port's .prn.
  o = krlbay("print --machine '" + machine() + "' --port KRLLPT2 --printer-id 'MFG:Krl;MDL:Test;' --out '" +
                 out.string() + "' -",
             "line one\nline two\n");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  // The second run expects the monitor kept, with no new install, and both ports listed.
  EXPECT_EQ(o.out.find("installed the port monitor"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("KRLLPT1=USB Port KRLLPT2=USB Port"), std::string::npos) << o.out;
  EXPECT_EQ(read_file(out), "line one\nline two\n");

  // An empty file still prints successfully, leaving an empty port file.
  const fs::path empty = write("empty", "");
  o = krlbay("print --machine '" + machine() + "' '" + empty.string() + "'");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(printed(), "");
}

TEST_F(PrintTest, APrinterThatTakesNothingFailsTheJobAsTheSpoolerHoldsIt) {
  const fs::path file = write("doc.bin", random_bytes(100'000, 3));
  struct Case {
    std::string state;
    std::string error;
  };
  // Each simulated printer state is expected to surface as its numbered Windows error code and
  // message in the job's error report.
  const Case cases[] = {
      {"paper-out", "error=28: The printer is out of paper."},
      {"offline", "error=21: The device is not ready."},
      {"off", "error=21: The device is not ready."},
      {"error", "error=1117: The request could not be performed because of an I/O device error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const Outcome o = krlbay("print --machine '" + machine() + "' --printer-state " + c.state + " '" + file.string() + "'");
    // Exit status 1 marks a failed job; 2 is kept for bad input.
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("job 1 on KRLLPT1: state=error"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
    EXPECT_EQ(printed(), "");
  }
  // A job that fits in the bridge ends on the spooler's side; the printer still has none of it.
  const fs::path small = write("small.txt", "hello\n");
  // The same error arises for a 6-byte job, reported as the printer having taken 0 bytes.
  const Outcome o = krlbay("print --machine '" + machine() + "' --printer-state paper-out '" + small.string() + "'");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("printer took only 0 bytes: it is out of paper"), std::string::npos) << o.err;
}

TEST_F(PrintTest, BadInputIsTurnedAway) {
  write("doc.txt", "x");
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"", "which file?"},
      {"--port LPT1 doc.txt", "--port LPT1: the ports are KRLLPT1 to KRLLPT8"},
      {"--port KRLLPT9 doc.txt", "--port KRLLPT9"},
      {"--printer-state jammed doc.txt", "--printer-state jammed: one of ready"},
      {"--colour doc.txt", "unknown option '--colour'"},
      {"doc.txt doc.txt", "one file at a time"},
      {"--out", "--out needs a value"},
      {"missing.txt", "cannot open"},
      {".", "is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // The prefix runs krlbay from dir_, so the relative doc.txt and "." resolve there. Every case
    // is expected to end with status 2.
    const Outcome o = krlbay("print --machine '" + machine() + "' " + c.args + "", "", "cd '" + dir_.string() + "' &&");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
}

TEST_F(PrintTest, TheBackendListsItsPrinterAndPrintsJobs) {
  // Without arguments but with SOFTWARE set as CUPS sets it, krlbay answers as a backend's device
  // discovery, one "direct" line. KRLBAY_MACHINE supplies the machine folder for its URI.
  Outcome o = krlbay("", "", "SOFTWARE=CUPS/2.4 KRLBAY_MACHINE='" + machine() + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "direct krlbay:/KRLLPT1?machine=" + machine() +
                       " \"Acme Model 7\" \"Acme Model 7 on KRLLPT1 of the simulated PC (krlbay)\" "
                       "\"MFG:Acme;MDL:Model 7;CMD:PCL;\" \"\"\n");
  // Without CUPS's environment, krlbay is krlbay.
  o = krlbay("");
  EXPECT_NE(o.out.find("Commands:"), std::string::npos);

  // A file with its copies; then the job's data on standard input.
  const std::string document = random_bytes(50'000, 11);
  const fs::path file = write("job.bin", document);
  // CUPS's backend arguments: job id, user, title, copies, options, file. 3 copies of the
  // 50000-byte file make the 150000 bytes reported and printed.
  o = backend("krlbay:/KRLLPT1?machine=" + machine(), "12 alice 'a title' 3 'finishings=3' '" + file.string() + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("STATE: +connecting-to-device\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("INFO: Printed 150000 of 150000 bytes (100%)\n"), std::string::npos) << o.err;
  EXPECT_TRUE(printed() == document + document + document);
  const fs::path out = dir_ / "cups out.prn";
  // The out= value is percent-decoded: cups%20out.prn names the file "cups out.prn" that is read
  // back.
  o = backend("krlbay:/KRLLPT2?machine=" + machine() + "&out=" + (dir_ / "cups%20out.prn").string(),
              "13 bob title 1 ''", "from standard input\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(read_file(out), "from standard input\n");
}

TEST_F(PrintTest, TheBackendAnswersTroubleWithCupsExitCodes) {
  const fs::path file = write("job.txt", "some text\n");
  const std::string job = "1 alice title 1 '' '" + file.string() + "'";
  const std::string base = "krlbay:/KRLLPT1?machine=" + machine();
  struct Case {
    std::string uri;
    std::string args;
    int status;
    std::string message;
  };
  // Status 4 asks CUPS to stop the printer (printer trouble and bad URIs); status 1 fails only the
  // job (bad arguments or a missing file). In the offline case, 4096 of the 40000 bytes are
  // written before the error.
  const Case cases[] = {
      {base + "&printer-state=paper-out", job, 4, "STATE: +media-empty-error\nERROR: The printer took only 0 of 10 bytes"},
      {base + "&printer-state=offline", "1 a t 1 '' '" + write("big", random_bytes(40'000, 1)).string() + "'", 4,
       "STATE: +offline-report\nERROR: Job 1 on KRLLPT1: state=error written=4096 error=21: The device is not ready."},
      {"krlbay:/LPT1", job, 4, "ERROR: krlbay: 'LPT1' is no port"},
      {base + "&colour=red", job, 4, "is none of machine="},
      {base + "&out", job, 4, "is not KEY=VALUE"},
      {base, "1 alice title many '' '" + file.string() + "'", 1, "copies 'many' is no number"},
      {base, "1 alice title 1 '' '" + (dir_ / "missing").string() + "'", 1, "ERROR: krlbay: cannot open"},
      {base, "1 alice title", 1, "Usage: krlbay job-id user title copies options [file]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri + " " + c.args);
    const Outcome o = backend(c.uri, c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
}

// The demo's printing step, on a new machine and again on the same one: the same story both times.
TEST_F(PrintTest, TheDemoPrintsAndRetriesAfterPaperOut) {
  const Outcome first = krlbay("demo --machine '" + machine() + "'");
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  // Only the text from step 11 onward is checked and compared between the runs.
  const std::size_t step = first.out.find("\n11. Printing");
  ASSERT_NE(step, std::string::npos) << first.out;
  const std::string printing = first.out.substr(step);
  for (const char* line : {"     KRLLPT1=USB Port\n     KRLLPT2=USB Port\n",
                           "job 1: state=done written=65536 error=0; the printer took 65536 bytes in",
                           "exactly the job.\n",
                           "state=error written=", "error=28 (The printer is out of paper.)",
                           "job 2: state=done written=65536 error=0; the printer took 65536 bytes, exactly the job.\n"}) {
    EXPECT_NE(printing.find(line), std::string::npos) << line << "\n" << printing;
  }
  const Outcome again = krlbay("demo --machine '" + machine() + "'");
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  // The second demo run reuses the same machine folder and must print the very same text from step
  // 11 on.
  EXPECT_EQ(again.out.substr(again.out.find("\n11. Printing")), printing);
}

}  // namespace
