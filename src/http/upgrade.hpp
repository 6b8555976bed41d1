// The connection handed to a handler that takes it over (the WebSocket
// upgrade). A handler sets Response::upgrade; the listener then writes no
// response and calls it with the connection instead:
//
//   res.upgrade = [](http::Upgrade& up) {
//     boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(up.socket));
//     ws.accept(up.request);   // bytes already read are in up.buffer
//     ...
//   };
//
// `socket` is a connected, blocking socket created on the listener's
// io_context, which nobody runs: use it with synchronous calls, or move its
// descriptor to a socket of an io_context of your own
// (`release()` + `assign()`) for asynchronous ones. `buffer` holds bytes the
// client sent after the request (a WebSocket client may send its first frame
// at once): hand them on (for example with websocket::stream's accept of a
// buffer, or by reading them first). The request is the Beast message the
// handler's Request was made from; its body has been moved out.
//
// The handler runs on the connection's own thread and may block as long as
// the connection lives. When it returns the connection is over: the listener
// closes the socket if the handler left it open. Listener::close() neither
// ends nor waits for connections that were handed over.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace http {

struct Upgrade {
  boost::asio::ip::tcp::socket socket;
  boost::beast::http::request<boost::beast::http::string_body> request;
  boost::beast::flat_buffer buffer;
};

}  // namespace http
