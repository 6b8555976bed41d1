#include "term/bridge.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "http/message.hpp"
#include "term/frame.hpp"
#include "util/fs.hpp"

namespace term {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using UnixSocket = net::local::stream_protocol::socket;

// Bytes taken from the runtime's socket per read.
constexpr std::size_t kRuntimeReadSize = 16384;

// Waits until the fd is writable or the deadline passes; 0 or an errno value.
int awaitConnect(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ETIMEDOUT;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
  }
}

// Moves an accepted connection onto `io`, whichever io_context it came from.
util::Result<tcp::socket> adopt(net::io_context& io, tcp::socket socket) {
  beast::error_code ec;
  const auto endpoint = socket.local_endpoint(ec);
  if (ec) return util::fail("websocket: " + ec.message());
  const int fd = socket.release(ec);
  if (ec) return util::fail("websocket: " + ec.message());
  tcp::socket adopted(io);
  adopted.assign(endpoint.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return util::fail("websocket: " + ec.message());
  }
  return adopted;
}

// Answers the upgrade request with a plain-text refusal and closes the
// connection.
void refuse(tcp::socket& socket, const HttpRequest& request, http::status status,
            const std::string& message) {
  http::response<http::string_body> response{status, request.version()};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.set("X-Content-Type-Options", "nosniff");
  response.keep_alive(false);
  response.body() = message + "\n";
  response.prepare_payload();
  beast::error_code ec;
  http::write(socket, response, ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

// One relayed session. All handlers run on the thread that calls run(), so
// the members need no lock; every operation on ws_ is started from a handler
// on that thread, with at most one read, one write, one ping and one close
// outstanding at a time.
class Session {
 public:
  Session(net::io_context& io, tcp::socket browser, UnixSocket runtime,
          const BridgeOptions& options)
      : io_(io),
        ws_(std::move(browser)),
        runtime_(std::move(runtime)),
        timer_(io),
        options_(options) {}

  // Answers the upgrade and relays until both connections are closed.
  util::Result<void> run(const HttpRequest& request) {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = options_.handshake_timeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::permessage_deflate{});  // no compression offered or accepted
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.erase(http::field::server); }));
    ws_.read_message_max(kMaxMessageSize);
    ws_.auto_fragment(false);
    ws_.binary(true);
    ws_.control_callback(
        [this](websocket::frame_type, beast::string_view) { last_heard_ = Clock::now(); });
    ws_.async_accept(request, [this](beast::error_code ec) { onAccepted(ec); });
    io_.run();
    return result_;
  }

 private:
  void onAccepted(beast::error_code ec) {
    if (ec) {
      // The WebSocket layer has answered the request itself.
      result_ = util::fail("websocket: " + ec.message());
      finish();
      return;
    }
    last_heard_ = last_ping_ = Clock::now();
    readBrowser();
    readRuntime();
    armTimer();
  }

  // Browser to runtime: one whole message becomes one frame.
  void readBrowser() {
    ws_.async_read(in_buffer_, [this](beast::error_code ec, std::size_t) { onBrowserMessage(ec); });
  }

  void onBrowserMessage(beast::error_code ec) {
    if (ec) {
      endInput();
      return;
    }
    last_heard_ = Clock::now();
    const auto data = in_buffer_.cdata();
    auto frame = encodeFrame(ws_.got_text() ? kFrameText : kFrameData,
                             std::string_view(static_cast<const char*>(data.data()), data.size()));
    in_buffer_.consume(in_buffer_.size());
    if (!frame) {  // cannot happen below kMaxMessageSize; never send a cut frame
      endInput();
      return;
    }
    in_frame_ = std::move(*frame);
    input_pending_ = true;
    net::async_write(runtime_, net::buffer(in_frame_), [this](beast::error_code ec, std::size_t) {
      input_pending_ = false;
      if (ec) {
        endInput();
        return;
      }
      readBrowser();
    });
  }

  // The browser side ended, or the runtime refused input. Closing the
  // runtime's socket makes the pending runtime read fail, which ends the
  // session.
  void endInput() { closeRuntime(); }

  // Runtime to browser: each type-0 frame becomes one binary message; the
  // next read waits until the message is written, so a slow browser slows
  // the runtime down instead of filling memory.
  void readRuntime() {
    runtime_.async_read_some(net::buffer(out_chunk_), [this](beast::error_code ec, std::size_t n) {
      if (ec) {
        onRuntimeEnded();
        return;
      }
      decoder_.feed(std::string_view(out_chunk_.data(), n));
      sendOutput();
    });
  }

  void sendOutput() {
    while (auto frame = decoder_.pop()) {
      if (frame->type != kFrameData) continue;
      out_message_ = std::move(frame->payload);
      ws_.async_write(net::buffer(out_message_), [this](beast::error_code ec, std::size_t) {
        if (ec) {
          finish();
          return;
        }
        sendOutput();
      });
      return;
    }
    readRuntime();
  }

  // The runtime closed its socket (the shell exited), or the socket was
  // closed because the browser side ended.
  void onRuntimeEnded() {
    closeRuntime();
    if (finished_ || closing_ || !ws_.is_open()) {
      finish();
      return;
    }
    closing_ = true;
    ws_.async_close(websocket::close_reason(websocket::close_code::normal, "shell exited"),
                    [this](beast::error_code) { finish(); });
  }

  // Pings a browser that has been silent for a ping interval; ends the
  // session when it has been silent for the idle time-out.
  void armTimer() {
    const auto ping_at = std::max(last_heard_, last_ping_) + options_.ping_interval;
    const auto idle_at = last_heard_ + options_.idle_timeout;
    timer_.expires_at(std::min(ping_at, idle_at));
    timer_.async_wait([this](beast::error_code ec) {
      if (!ec && !finished_) onTimer();
    });
  }

  void onTimer() {
    const auto now = Clock::now();
    // While the runtime holds back input the browser is not being read, so
    // its silence says nothing.
    if (input_pending_) last_heard_ = now;
    if (now - last_heard_ >= options_.idle_timeout) {
      finish();
      return;
    }
    if (now - std::max(last_heard_, last_ping_) >= options_.ping_interval) {
      last_ping_ = now;
      if (!ping_pending_ && !closing_) {
        ping_pending_ = true;
        ws_.async_ping({}, [this](beast::error_code) { ping_pending_ = false; });
      }
    }
    armTimer();
  }

  void closeRuntime() {
    beast::error_code ec;
    runtime_.close(ec);
  }

  // Drops both connections at once; pending operations end with errors and
  // io_.run() returns when the last handler has run.
  void finish() {
    finished_ = true;
    timer_.cancel();
    closeRuntime();
    beast::error_code ec;
    beast::get_lowest_layer(ws_).close(ec);
  }

  net::io_context& io_;
  websocket::stream<tcp::socket> ws_;
  UnixSocket runtime_;
  net::steady_timer timer_;
  const BridgeOptions options_;
  util::Result<void> result_;

  beast::flat_buffer in_buffer_;  // the browser message being read
  std::string in_frame_;          // the frame being written to the runtime
  std::array<char, kRuntimeReadSize> out_chunk_{};
  FrameDecoder decoder_;
  std::string out_message_;  // the message being written to the browser

  Clock::time_point last_heard_{};  // last message or control frame from the browser
  Clock::time_point last_ping_{};
  bool input_pending_ = false;  // a frame is being written to the runtime
  bool ping_pending_ = false;
  bool closing_ = false;
  bool finished_ = false;
};

}  // namespace

util::Result<UnixSocket> dialUnix(net::io_context& io, const std::string& path,
                                  Clock::duration timeout) {
  auto failure = [&](const std::string& what) {
    return util::fail(fmt::format("dial unix {}: {}", path, what));
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return failure("socket path too long");
  std::memcpy(address.sun_path, path.data(), path.size());

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure("socket: " + util::errnoText(errno));
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    int err = errno;
    if (err == EINTR) continue;
    if (err == EINPROGRESS) err = awaitConnect(fd, deadline);
    if (err == EAGAIN) {
      // The listener's backlog is full: retry until it takes connections
      // again or the time is up.
      if (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      err = ETIMEDOUT;
    }
    if (err == 0) break;
    ::close(fd);
    if (err == ETIMEDOUT) return failure("i/o timeout");
    return failure("connect: " + util::errnoText(err));
  }
  UnixSocket socket(io);
  beast::error_code ec;
  socket.assign(net::local::stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return failure(ec.message());
  }
  return socket;
}

util::Result<void> Bridge(const std::string& socket_path, tcp::socket socket, HttpRequest request,
                          const BridgeOptions& options) {
  return Bridge(socket_path, std::move(socket), std::move(request), beast::flat_buffer{}, options);
}

util::Result<void> Bridge(const std::string& socket_path, tcp::socket socket, HttpRequest request,
                          beast::flat_buffer leftover, const BridgeOptions& options) {
  try {
    net::io_context io(1);
    auto browser = adopt(io, std::move(socket));
    if (!browser) return std::unexpected(browser.error());
    auto runtime = dialUnix(io, socket_path, options.dial_timeout);
    if (!runtime) return std::unexpected(runtime.error());  // the connection closes unanswered

    if (leftover.size() > 0) {
      const std::string message = "unexpected data after the websocket upgrade request";
      refuse(*browser, request, http::status::bad_request, message);
      return util::fail(message);
    }
    const std::string_view origin = request[http::field::origin];
    const std::string_view host = request[http::field::host];
    if (!::http::originAllowed(origin, host)) {
      const std::string message =
          fmt::format("request origin {:?} is not authorized for host {:?}", origin, host);
      refuse(*browser, request, http::status::forbidden, message);
      return util::fail(message);
    }

    Session session(io, std::move(*browser), std::move(*runtime), options);
    return session.run(request);
  } catch (const std::exception& e) {
    return util::fail(std::string("terminal relay: ") + e.what());
  }
}

}  // namespace term
