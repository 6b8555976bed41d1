// The terminal relay: one browser WebSocket bridged to one runtime terminal
// socket, a unix stream socket that speaks the frames of term/frame.hpp
// (format in docs/terminal-frames.md).
//
// Bridge takes over a TCP connection whose HTTP upgrade request has already
// been read: it dials the runtime's socket, answers the upgrade, relays until
// either side ends and closes both. Browser messages become frames (text ->
// type 1, binary -> type 0); each runtime frame of type 0 becomes one binary
// message and other types are dropped. When the runtime closes its socket the
// browser gets close 1000 "shell exited".
//
// Bridge blocks the calling thread for the whole session. Every operation on
// the WebSocket runs on one private io_context driven by that thread, so no
// two of them ever overlap; sessions share nothing, and any number may run at
// once on separate threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "util/error.hpp"

namespace term {

using Clock = std::chrono::steady_clock;
using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// A larger incoming WebSocket message ends the connection.
inline constexpr std::size_t kMaxMessageSize = 32768;

struct BridgeOptions {
  // Dialling the runtime's socket gives up after this long.
  Clock::duration dial_timeout = std::chrono::seconds(3);
  // Whenever nothing has come from the browser for this long, it is sent a
  // ping: the traffic keeps a proxy's idle time-out from cutting a quiet
  // session, and the answer shows the browser is still there.
  Clock::duration ping_interval = std::chrono::seconds(30);
  // A browser that sends nothing (no message, no pong) for this long is taken
  // as gone: the session ends as if it had closed.
  Clock::duration idle_timeout = std::chrono::seconds(120);
  // Bounds writing the upgrade answer, and the closing handshake (sending the
  // close and waiting for the browser's own close) before the connection is
  // dropped.
  Clock::duration handshake_timeout = std::chrono::seconds(5);
};

// Relays one terminal session. `socket` is the browser's connection and
// `request` the upgrade request already read from it. Returns an error when
// the runtime's socket cannot be dialled (nothing has been written to the
// browser then; dropping the connection is the answer) or when the upgrade is
// refused (the refusal, such as 403 for a foreign Origin, has been written);
// success once a relayed session has ended, however it ended. `socket` may
// belong to any io_context: it is moved onto Bridge's own, so it must have no
// operation pending. The connection is closed when Bridge returns.
util::Result<void> Bridge(const std::string& socket_path, boost::asio::ip::tcp::socket socket,
                          HttpRequest request, const BridgeOptions& options = {});

// The same for a caller whose read buffer holds bytes received after the
// request. A browser sends nothing before its upgrade is answered, so any such
// bytes refuse the upgrade with 400.
util::Result<void> Bridge(const std::string& socket_path, boost::asio::ip::tcp::socket socket,
                          HttpRequest request, boost::beast::flat_buffer leftover,
                          const BridgeOptions& options = {});

// Connects a stream socket on `io` to the unix socket at `path`, waiting at
// most `timeout` while the listener's backlog is full. Errors read
// "dial unix <path>: ...".
util::Result<boost::asio::local::stream_protocol::socket> dialUnix(boost::asio::io_context& io,
                                                                   const std::string& path,
                                                                   Clock::duration timeout);

}  // namespace term
