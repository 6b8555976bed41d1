// A standalone runtime terminal side for browser tests: serves "exec"
// requests with real shells in each control directory named on the command
// line, until SIGINT or SIGTERM. Prints "ready" once watching.
//
//   fake_terminal_runtime <control-dir>...
#include <signal.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "fakes/fake_terminal_runtime.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <control-dir>...\n", argv[0]);
    return 2;
  }
  // Block the stop signals before any thread starts, so that every thread
  // inherits the mask and sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::vector<std::unique_ptr<fakes::FakeTerminalRuntime>> runtimes;
  for (int i = 1; i < argc; ++i) {
    auto runtime = fakes::FakeTerminalRuntime::start(argv[i]);
    if (!runtime) {
      std::fprintf(stderr, "%s: %s\n", argv[i], runtime.error().message.c_str());
      return 1;
    }
    runtimes.push_back(std::move(*runtime));
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  runtimes.clear();  // hangs up every shell and removes the sockets
  return 0;
}
