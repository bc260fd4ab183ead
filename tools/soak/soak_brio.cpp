// The soak: BRIO started, replaced and removed thousands of times on one machine.
// After every cycle the machine must be as at boot (tools/soak/brio_cycles.h), and
// the process must not grow: its resident memory after the last cycle stays within
// a limit of what it was after the warm-up cycles.

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>

#include "tools/soak/brio_cycles.h"

namespace {

// Resident set size of this process in bytes, from /proc/self/statm.
long long ResidentBytes() {
  // statm starts with the total size and then the resident size, both in pages, so the first
  // number is read just to get past it. -1 stands for a failed read and is dealt with in main
  // after the run.
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return -1;
  return resident * static_cast<long long>(::sysconf(_SC_PAGESIZE));
}

double MiB(long long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Ctrl+C or a termination request ends the soak after the cycle under way, so the
// machine's temporary drive folder is removed as usual.
volatile sig_atomic_t stop_signal = 0;
// Does no more than store the number, since a signal handler may do very little; the loop in main
// looks at it between cycles.
void NoteStop(int signal_number) { stop_signal = signal_number; }

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Starts BRIO, starts it again to replace it, and starts it with a missing tune to\n"
      "remove it, CYCLES times on one machine with the real sound driver and card. After\n"
      "each cycle the memory arena, vector 50h, the open files, the driver instances and\n"
      "the card must be as at boot; at the end the process's resident memory must be\n"
      "within --growth-limit of what it was after --warm-up cycles. Exit status 0 when\n"
      "all of this holds, 1 otherwise, 2 for bad options, 130 when interrupted.",
      "soak_brio"};
  std::uint64_t cycles = 10'000;
  std::uint64_t warm_up = 100;
  double growth_limit_mib = 1.0;
  app.add_option("-n,--cycles", cycles, "how many cycles to run")
      ->capture_default_str()
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{100'000'000}));
  app.add_option("--warm-up", warm_up, "cycle after which the memory is first measured")
      ->capture_default_str()
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{100'000'000}));
  app.add_option("--growth-limit", growth_limit_mib, "allowed growth of resident memory, MiB")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit prints the help or the error and gives 0 for a help request; all other codes become 2.
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  // With warm_up below cycles the loop is sure to reach the first measurement and to run at least
  // one cycle after it. --cycles 50 alone is refused, because the warm-up default is 100.
  if (warm_up >= cycles) {
    std::cerr << "soak_brio: --warm-up (" << warm_up << ") must be below --cycles (" << cycles
              << ")\n";
    return 2;
  }

  // Installed before the machine is built, so a signal during the setup is noticed ahead of cycle
  // 1.
  struct sigaction action {};
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  try {
    // One object serves the whole run, so anything a cycle leaves behind adds up. It lives inside
    // the try block so that its destructor also runs on the early returns and on exceptions.
    demopack::soak::BrioCycles soak;
    const auto started = std::chrono::steady_clock::now();
    long long at_warm_up = -1;
    for (std::uint64_t n = 1; n <= cycles; ++n) {
      // Cycle n has not begun here, hence the count n - 1 in the message. Both signals lead to
      // status 130.
      if (stop_signal != 0) {
        std::fprintf(stderr, "%ssoak_brio: interrupted after %llu of %llu cycles (all sound)\n",
                     isatty(STDOUT_FILENO) ? "\n" : "", static_cast<unsigned long long>(n - 1),
                     static_cast<unsigned long long>(cycles));
        return 130;
      }
      if (const auto problem = soak.Cycle()) {
        std::cerr << "soak_brio: cycle " << n << ": " << *problem << "\n";
        return 1;
      }
      if (n == warm_up) at_warm_up = ResidentBytes();
      // Progress goes to a terminal only; redirected output stays free of carriage returns.
      if (n % 1000 == 0 && isatty(STDOUT_FILENO)) {
        std::printf("\r%llu of %llu cycles", static_cast<unsigned long long>(n),
                    static_cast<unsigned long long>(cycles));
        std::fflush(stdout);
      }
    }
    const long long at_end = ResidentBytes();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (isatty(STDOUT_FILENO)) std::printf("\r");
    std::printf("%llu cycles in %.1f s (%.2f ms a cycle); the machine as at boot after each\n",
                static_cast<unsigned long long>(cycles), seconds, 1000.0 * seconds / double(cycles));
    // Printed ahead of the checks so that the figures are there when a check fails.
    std::printf("resident memory: %.2f MiB after cycle %llu, %.2f MiB after cycle %llu (%+.3f MiB)\n",
                MiB(at_warm_up), static_cast<unsigned long long>(warm_up), MiB(at_end),
                static_cast<unsigned long long>(cycles), MiB(at_end - at_warm_up));
    if (at_warm_up < 0 || at_end < 0) {
      std::cerr << "soak_brio: cannot read /proc/self/statm\n";
      return 1;
    }
    // The difference is signed, so a shrinking process passes, as does growth of exactly the
    // limit. With a limit of 1 MiB and 4 KiB pages, 256 more pages pass and 257 fail.
    if (MiB(at_end - at_warm_up) > growth_limit_mib) {
      std::cerr << "soak_brio: resident memory grew by more than " << growth_limit_mib << " MiB\n";
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "soak_brio: " << e.what() << "\n";
    return 1;
  }
}
