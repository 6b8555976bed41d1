// The HTTP/1.1 listener: accepts TCP connections and serves each on its own
// thread, reading requests with Boost.Beast, handing them to one Handler and
// writing the answers. Request headers are capped at 1 MiB and bodies at
// 10 MiB (400 beyond); malformed requests get 400 and the connection closes;
// a client that goes away only ends its own thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "http/message.hpp"
#include "util/error.hpp"

namespace http {

class Listener {
 public:
  // Binds to host:port ("" host = all interfaces; port "0" = ephemeral).
  static util::Result<std::unique_ptr<Listener>> open(const std::string& host,
                                                      const std::string& port);
  ~Listener();
  unsigned short port() const;
  // Serves until the listener is closed or accepting fails; returns the
  // reason.
  util::Error serve(Handler handler);
  void close();

 private:
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
