// The HTTP/1.1 listener: accepts TCP connections and serves each on its own
// thread, reading requests with Boost.Beast, handing them to one service
// function and writing the answers.
//
// Per connection: requests are served one after another while the client
// keeps the connection alive. Request headers are capped at 1 MiB (431
// beyond) and bodies at 10 MiB (400 beyond); a malformed request gets 400.
// After such an error the connection closes, once the client's remaining
// bytes are drained for a moment so the client can read the answer. A client
// that goes away only ends its own thread; a service that throws gets a 500
// and a log line. Every response carries Content-Length (except 1xx, 204
// and 304) and Date; a HEAD response has the GET's Content-Length and no
// body; a response without Content-Type gets one sniffed from its body. A
// service may instead take the connection over (Response::upgrade, see
// upgrade.hpp). SIGPIPE is ignored for the whole process once a listener
// is opened.
//
// serve() blocks the calling thread; close() may be called from any other
// thread and makes serve() return. Destroy the listener after serve() has
// returned.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "http/message.hpp"
#include "util/error.hpp"

namespace http {

// What the listener calls for every request: a Router's dispatch, or any
// Handler (a function taking a const Request& fits too).
using Service = std::function<void(Response&, Request&)>;

class Listener {
 public:
  // Binds to host:port and listens. host "" means all interfaces (IPv6 and
  // IPv4 when the system has IPv6); port "0" asks for an ephemeral port; a
  // service name ("http") is looked up. Errors read like
  // "listen tcp: lookup tcp/abc: unknown port" or
  // "listen tcp :7070: bind: address already in use".
  static util::Result<std::unique_ptr<Listener>> open(const std::string& host,
                                                      const std::string& port);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The port bound.
  unsigned short port() const;
  // Serves until close(); returns the reason ("http: Server closed", or the
  // accept error that ended serving). Passing errors such as running out of
  // file descriptors are logged and retried.
  util::Error serve(Service service);
  // Stops accepting, ends the open HTTP connections and waits for their
  // threads (connections handed to an upgrade handler are theirs alone).
  void close();

 private:
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
