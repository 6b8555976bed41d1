// Runs the real dashboard executable as a child process for tests that
// concern the process itself: environment, start-up lines, exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

class ChildProcess {
 public:
  // Starts `binary` in `cwd` with exactly `env`; stdout and stderr go to
  // files in `cwd`.
  ChildProcess(const std::string& binary, const std::string& cwd,
               const std::map<std::string, std::string>& env);
  ~ChildProcess();  // kills the child if it still runs

  // Waits for the exit status (nothing if it still runs after `wait`).
  std::optional<int> waitExit(std::chrono::milliseconds wait);
  // Waits until stderr/stdout holds `text`; false after `wait`.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds wait, bool on_stdout = false);
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::string cwd_;
  std::optional<int> status_;
};

// A free TCP port on 127.0.0.1 (bound and released).
unsigned short freePort();

}  // namespace testsupport
