// A stand-in for the runtime's terminal side, for tests only (never linked
// into the product). It watches one app control directory for the "exec"
// request ("<slot> <id>"), takes it (removes the file), listens on
// "term-<id>.sock" in the same directory, accepts one connection there and
// serves it with a real /bin/sh on a pseudo-terminal, speaking the frames of
// term/frame.hpp (docs/terminal-frames.md): type 0 in -> shell input, type 1
// in -> the size message applied to the terminal, shell output -> type 0
// frames. When the shell exits it closes the connection and removes the
// socket file; when the connection closes first it hangs up the shell.
//
// Every request starts its own session on its own thread, so several
// terminals can be open at once. All public functions are safe from any
// thread; the destructor stops everything.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/error.hpp"

namespace fakes {

struct ExecRequest {
  std::uint32_t slot = 0;
  std::string id;

  bool operator==(const ExecRequest&) const = default;
};

class FakeTerminalRuntime {
 public:
  struct Options {
    std::string shell = "/bin/sh";
    // How often the control directory is looked at.
    std::chrono::milliseconds poll_interval{10};
    unsigned short cols = 80;  // terminal size until a size message comes
    unsigned short rows = 24;
  };

  // Starts watching `control_dir` (created, mode 0755, when missing).
  static util::Result<std::unique_ptr<FakeTerminalRuntime>> start(std::string control_dir,
                                                                  Options options);
  static util::Result<std::unique_ptr<FakeTerminalRuntime>> start(std::string control_dir) {
    return start(std::move(control_dir), Options{});
  }

  ~FakeTerminalRuntime();
  FakeTerminalRuntime(const FakeTerminalRuntime&) = delete;
  FakeTerminalRuntime& operator=(const FakeTerminalRuntime&) = delete;

  // Stops watching, hangs up every shell, closes every connection and
  // removes the sockets. Safe to call more than once.
  void stop();

  // The well-formed requests taken so far, oldest first.
  std::vector<ExecRequest> requests() const;
  // Sessions that have finished: shell gone, connection closed, socket file
  // removed.
  std::size_t sessionsEnded() const;
  // Waits until at least `count` sessions have finished; false on time-out.
  bool waitSessionsEnded(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  FakeTerminalRuntime(std::string control_dir, Options options, int wake_read, int wake_write);
  void watch();
  void takeRequest();
  void serve(int listen_fd, std::string socket_path);

  const std::string control_dir_;
  const Options options_;
  const int wake_read_;   // becomes readable (and stays so) once stop() is called
  const int wake_write_;

  mutable std::mutex mutex_;  // guards the members below
  mutable std::condition_variable ended_changed_;
  std::vector<ExecRequest> requests_;
  std::size_t ended_ = 0;
  std::vector<std::thread> sessions_;
  bool stopped_ = false;

  std::thread watcher_;
};

}  // namespace fakes
