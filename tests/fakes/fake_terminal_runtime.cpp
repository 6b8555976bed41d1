#include "fake_terminal_runtime.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "term/frame.hpp"
#include "util/fs.hpp"
#include "util/path.hpp"

namespace fakes {

namespace {

constexpr std::size_t kPtyReadSize = 4096;
// Past this many bytes waiting for one side, the other side is not read.
constexpr std::size_t kMaxPending = 256 * 1024;

// "<slot> <id>": a decimal slot and 24 lower-case hexadecimal characters.
std::optional<ExecRequest> parseExec(const std::string& text) {
  const auto space = text.find(' ');
  if (space == std::string::npos || space == 0 || space > 10) return std::nullopt;
  std::uint64_t slot = 0;
  for (std::size_t i = 0; i < space; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    slot = slot * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  const std::string id = text.substr(space + 1);
  if (slot > UINT32_MAX || id.size() != 24) return std::nullopt;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return ExecRequest{static_cast<std::uint32_t>(slot), id};
}

// Applies {"cols":C,"rows":R} to the terminal; anything else is ignored.
void applySize(int master, const std::string& payload) {
  const auto size = nlohmann::json::parse(payload, nullptr, false);
  if (!size.is_object()) return;
  const auto cols = size.find("cols");
  const auto rows = size.find("rows");
  if (cols == size.end() || rows == size.end() || !cols->is_number_integer() ||
      !rows->is_number_integer()) {
    return;
  }
  const auto c = cols->get<std::int64_t>();
  const auto r = rows->get<std::int64_t>();
  if (c < 1 || c > 65535 || r < 1 || r > 65535) return;
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(c);
  ws.ws_row = static_cast<unsigned short>(r);
  ::ioctl(master, TIOCSWINSZ, &ws);  // the kernel signals SIGWINCH to the shell
}

// Listens at `path`. The socket is bound under a temporary name and renamed
// into place once it listens, so whoever sees the file can connect at once.
int listenUnix(const std::string& path) {
  const std::string temporary = path + ".tmp";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (temporary.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, temporary.data(), temporary.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::unlink(temporary.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Sends what it can of `pending`; false when the peer is gone.
bool flushSome(int fd, std::string& pending) {
  while (!pending.empty()) {
    const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
    if (n > 0) {
      pending.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

bool writeSome(int fd, std::string& pending) {
  while (!pending.empty()) {
    const ssize_t n = ::write(fd, pending.data(), pending.size());
    if (n > 0) {
      pending.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

// Reads what the pty has now into type-0 frames; false once the terminal
// has no writer left (the shell and its children are gone).
bool readPty(int master, std::string& to_conn) {
  char buffer[kPtyReadSize];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      to_conn += *term::encodeFrame(term::kFrameData, std::string_view(buffer, n));
      if (to_conn.size() >= kMaxPending) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Ends the shell: hang-up first, as a closing terminal would, then kill.
void endShell(pid_t pid) {
  ::kill(pid, SIGHUP);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

util::Result<std::unique_ptr<FakeTerminalRuntime>> FakeTerminalRuntime::start(
    std::string control_dir, Options options) {
  if (auto made = util::makeDirs(control_dir, 0755); !made) return std::unexpected(made.error());
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return util::fail("pipe: " + util::errnoText(errno));
  std::unique_ptr<FakeTerminalRuntime> runtime(
      new FakeTerminalRuntime(std::move(control_dir), std::move(options), wake[0], wake[1]));
  runtime->watcher_ = std::thread([r = runtime.get()] { r->watch(); });
  return runtime;
}

FakeTerminalRuntime::FakeTerminalRuntime(std::string control_dir, Options options, int wake_read,
                                         int wake_write)
    : control_dir_(std::move(control_dir)),
      options_(std::move(options)),
      wake_read_(wake_read),
      wake_write_(wake_write) {}

FakeTerminalRuntime::~FakeTerminalRuntime() {
  stop();
  ::close(wake_read_);
  ::close(wake_write_);
}

void FakeTerminalRuntime::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  const char byte = 'x';
  [[maybe_unused]] ssize_t ignored = ::write(wake_write_, &byte, 1);
  if (watcher_.joinable()) watcher_.join();
  std::vector<std::thread> sessions;
  {
    std::lock_guard lock(mutex_);
    sessions.swap(sessions_);
  }
  for (auto& s : sessions) s.join();
}

std::vector<ExecRequest> FakeTerminalRuntime::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeTerminalRuntime::sessionsEnded() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool FakeTerminalRuntime::waitSessionsEnded(std::size_t count,
                                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return ended_changed_.wait_for(lock, timeout, [&] { return ended_ >= count; });
}

void FakeTerminalRuntime::watch() {
  for (;;) {
    takeRequest();
    pollfd wake{wake_read_, POLLIN, 0};
    if (::poll(&wake, 1, static_cast<int>(options_.poll_interval.count())) > 0) return;
  }
}

void FakeTerminalRuntime::takeRequest() {
  const std::string request_path = util::joinPath(control_dir_, "exec");
  const auto text = util::readFile(request_path);
  if (!text) return;
  ::unlink(request_path.c_str());
  const auto request = parseExec(*text);
  if (!request) return;
  const std::string socket_path = util::joinPath(control_dir_, "term-" + request->id + ".sock");
  const int listen_fd = listenUnix(socket_path);
  std::lock_guard lock(mutex_);
  requests_.push_back(*request);
  if (listen_fd < 0) return;
  sessions_.emplace_back([this, listen_fd, socket_path] { serve(listen_fd, socket_path); });
}

void FakeTerminalRuntime::serve(int listen_fd, std::string socket_path) {
  int conn = -1;
  int master = -1;
  pid_t pid = -1;
  auto finish = [&] {
    if (conn >= 0) ::close(conn);
    if (master >= 0) ::close(master);
    if (pid > 0) endShell(pid);
    ::close(listen_fd);
    ::unlink(socket_path.c_str());
    std::lock_guard lock(mutex_);
    ++ended_;
    ended_changed_.notify_all();
  };

  // One connection, or none if stopped first.
  pollfd accept_fds[2] = {{wake_read_, POLLIN, 0}, {listen_fd, POLLIN, 0}};
  while (::poll(accept_fds, 2, -1) < 0 && errno == EINTR) {
  }
  if (accept_fds[0].revents != 0) return finish();
  conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (conn < 0) return finish();

  // Everything the child needs is prepared before the fork: between fork and
  // exec only async-signal-safe calls are allowed in a threaded process.
  const char* path_env = std::getenv("PATH");
  const char* home_env = std::getenv("HOME");
  std::vector<std::string> env = {
      "TERM=xterm-256color",
      std::string("PATH=") + (path_env ? path_env : "/usr/local/bin:/usr/bin:/bin"),
      std::string("HOME=") + (home_env ? home_env : "/"),
      "PS1=$ ",
      "LANG=C.UTF-8",
  };
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string shell = options_.shell;
  char* argv[] = {shell.data(), nullptr};
  winsize initial{};
  initial.ws_col = options_.cols;
  initial.ws_row = options_.rows;

  pid = ::forkpty(&master, nullptr, nullptr, &initial);
  if (pid == 0) {
    // Other threads' descriptors (sockets of the test itself) must not live
    // on in the shell, or closing them would not reach their peers.
    ::close_range(3, ~0U, 0);
    // Nor should this process's signal mask and ignored signals.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) {
      ::signal(s, SIG_DFL);
    }
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  if (pid < 0) return finish();
  setNonBlocking(master);

  std::string to_pty;   // input not yet taken by the terminal
  std::string to_conn;  // frames not yet taken by the connection
  term::FrameDecoder decoder;
  char buffer[16384];
  bool shell_exited = false;
  for (;;) {
    pollfd fds[3] = {
        {wake_read_, POLLIN, 0},
        {conn, static_cast<short>((to_pty.size() < kMaxPending ? POLLIN : 0) |
                                  (to_conn.empty() ? 0 : POLLOUT)),
         0},
        {master, static_cast<short>((to_conn.size() < kMaxPending ? POLLIN : 0) |
                                    (to_pty.empty() ? 0 : POLLOUT)),
         0},
    };
    if (::poll(fds, 3, 50) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;

    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;  // the dashboard hung up
      if (n > 0) {
        decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        while (auto frame = decoder.pop()) {
          if (frame->type == term::kFrameData) to_pty += frame->payload;
          if (frame->type == term::kFrameText) applySize(master, frame->payload);
        }
      }
    }
    if (!to_conn.empty() && !flushSome(conn, to_conn)) break;
    if (!to_pty.empty() && !writeSome(master, to_pty)) to_pty.clear();

    if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!readPty(master, to_conn)) shell_exited = true;
    }
    if (!shell_exited && ::waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      shell_exited = true;
      readPty(master, to_conn);  // what the shell wrote last
    }
    if (shell_exited) {
      // Hand over the last output, then close the connection.
      for (int i = 0; i < 200 && !to_conn.empty(); ++i) {
        if (!flushSome(conn, to_conn)) break;
        pollfd out{conn, POLLOUT, 0};
        ::poll(&out, 1, 10);
      }
      break;
    }
    if (!to_conn.empty() && !flushSome(conn, to_conn)) break;
  }
  finish();
}

}  // namespace fakes
