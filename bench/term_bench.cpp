// The terminal relay under load: keystroke round trip (WebSocket -> frame ->
// shell echo -> frame -> WebSocket), output throughput to the browser, and
// memory per open session.
//
// The bridge runs in a child process forked before any thread exists: a
// small acceptor that does what the terminal route does (write the "exec"
// request, wait for the socket, call Bridge on a thread per connection), so
// its resident memory is the relay's alone. The runtime side is the test
// fake with real /bin/sh shells, in this process, and so is the browser.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
// g++ 12 with sanitizers reports a false maybe-uninitialized inside Beast's
// HTTP parser.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#pragma GCC diagnostic pop
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "term/bridge.hpp"
#include "util/fs.hpp"
#include "util/random.hpp"

#include "fakes/fake_terminal_runtime.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// One upgrade request: ask the runtime for a terminal, wait for its socket,
// relay.
void serveConnection(tcp::socket socket, std::string control_dir) {
  beast::flat_buffer buffer;
  term::HttpRequest request;
  beast::error_code ec;
  http::read(socket, buffer, request, ec);
  if (ec) return;
  const std::string id = util::hexEncode(*util::randomBytes(12));
  if (!util::writeFileAtomic(control_dir + "/exec", "1 " + id, 0644)) return;
  const std::string path = control_dir + "/term-" + id + ".sock";
  const auto deadline = std::chrono::steady_clock::now() + 6s;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(2ms);
  }
  (void)term::Bridge(path, std::move(socket), std::move(request));
}

[[noreturn]] void runServer(int port_pipe, std::string control_dir) {
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  const unsigned short port = acceptor.local_endpoint().port();
  if (::write(port_pipe, &port, sizeof port) != sizeof port) std::_Exit(1);
  ::close(port_pipe);
  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket);
    std::thread(serveConnection, std::move(socket), control_dir).detach();
  }
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// CPU time (user + system) the process has used so far, in milliseconds.
double cpuMillis(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The bridge process and the fake runtime, set up once for all benchmarks.
class Rig {
 public:
  static Rig& get() {
    static Rig rig;
    return rig;
  }

  unsigned short port() const { return port_; }
  pid_t serverPid() const { return server_; }

 private:
  Rig() {
    char pattern[] = "/tmp/vyrbench-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    const std::string control = dir_ + "/apps/bench/control";
    (void)util::makeDirs(control, 0755);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::abort();
    const pid_t parent = ::getpid();
    server_ = ::fork();
    if (server_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the benchmark
      if (::getppid() != parent) std::_Exit(1);
      ::close(pipe_fds[0]);
      runServer(pipe_fds[1], control);
    }
    ::close(pipe_fds[1]);
    if (::read(pipe_fds[0], &port_, sizeof port_) != sizeof port_) std::abort();
    ::close(pipe_fds[0]);
    runtime_ = std::move(*fakes::FakeTerminalRuntime::start(control));
  }
  ~Rig() {
    ::kill(server_, SIGKILL);
    ::waitpid(server_, nullptr, 0);
    runtime_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string dir_;
  pid_t server_ = -1;
  unsigned short port_ = 0;
  std::unique_ptr<fakes::FakeTerminalRuntime> runtime_;
};

// A browser with an open terminal session.
class Session {
 public:
  explicit Session(unsigned short port) {
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws/term/bench/1");
    ws_.text(true);
    ws_.write(net::buffer(std::string(R"({"cols":120,"rows":40})")));
    ws_.binary(true);
    readUntil("$ ");
  }
  ~Session() {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }

  void type(std::string_view keys) { ws_.write(net::buffer(keys)); }

  // Reads output until it ends with (or, across messages, contains) `marker`;
  // the number of bytes read.
  std::size_t readUntil(std::string_view marker) {
    std::size_t total = 0;
    std::string tail;
    for (;;) {
      buffer_.clear();
      ws_.read(buffer_);
      const std::string_view data(static_cast<const char*>(buffer_.data().data()),
                                  buffer_.size());
      total += data.size();
      tail += data.substr(data.size() > 64 ? data.size() - 64 : 0);
      if (tail.find(marker) != std::string::npos) return total;
      if (tail.size() > 128) tail.erase(0, tail.size() - 64);
    }
  }

 private:
  net::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  beast::flat_buffer buffer_;
};

// One keystroke and its echo by the terminal, alternately a letter and its
// erasure so the input line never grows.
void BM_KeystrokeRoundTrip(benchmark::State& state) {
  Session session(Rig::get().port());
  bool erase = false;
  for (auto _ : state) {
    session.type(erase ? "\x7f" : "x");
    session.readUntil(erase ? "\b \b" : "x");
    erase = !erase;
  }
}
BENCHMARK(BM_KeystrokeRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 50 MB of shell output carried to the browser.
void BM_OutputThroughput(benchmark::State& state) {
  Session session(Rig::get().port());
  std::size_t bytes = 0;
  const double cpu_before = cpuMillis(Rig::get().serverPid());
  for (auto _ : state) {
    session.type("head -c 50000000 /dev/zero | tr '\\0' y; echo; echo EN''D\n");
    bytes += session.readUntil("END\r\n");
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // The relay's own share of the work.
  state.counters["bridge_cpu_ms_per_50MB"] =
      (cpuMillis(Rig::get().serverPid()) - cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OutputThroughput)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Resident memory of the bridge process per open session.
void BM_SessionMemory(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Rig& rig = Rig::get();
  { Session warm_up(rig.port()); }
  std::this_thread::sleep_for(100ms);
  double per_session = 0;
  for (auto _ : state) {
    const long before = residentKiB(rig.serverPid());
    std::vector<std::unique_ptr<Session>> sessions;
    for (std::size_t i = 0; i < count; ++i) {
      sessions.push_back(std::make_unique<Session>(rig.port()));
    }
    const long after = residentKiB(rig.serverPid());
    per_session = static_cast<double>(after - before) / static_cast<double>(count);
    state.PauseTiming();
    sessions.clear();
    std::this_thread::sleep_for(200ms);
    state.ResumeTiming();
  }
  state.counters["rss_kib_per_session"] = per_session;
}
BENCHMARK(BM_SessionMemory)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
