// A small blocking HTTP/1.1 client for tests: talks to 127.0.0.1:<port>
// (or another numeric address)
// over a plain socket and parses answers with Boost.Beast. Every read and
// write gives up after 10 seconds, so a test fails instead of hanging.
// Failures (cannot connect, time-out, malformed answer) throw
// std::runtime_error.
//
//   auto res = testsupport::request(port, "GET", "/healthz");
//   EXPECT_EQ(res.status, 200);
//   EXPECT_EQ(res.header("content-type"), "text/plain; charset=utf-8");
//
//   testsupport::HttpConnection conn(port);          // keep-alive
//   conn.request("POST", "/login", {{"Content-Type",
//                "application/x-www-form-urlencoded"}}, "user=a&password=b");
//   conn.request("GET", "/");                          // same connection
//
//   std::string raw = testsupport::rawExchange(port, "BROKEN\r\n\r\n");
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace testsupport {

struct HttpResponse {
  int status = 0;
  http::Headers headers;  // names compare without regard to case
  std::string body;
  // The first value of a header, or "".
  std::string header(std::string_view name) const;
};

class HttpConnection {
 public:
  // Connects to host (a numeric IPv4 or IPv6 address) on port.
  explicit HttpConnection(unsigned short port, const std::string& host = "127.0.0.1");
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Sends one request and reads its answer. Host is added; Content-Length
  // too when there is a body (or the method is POST, PUT or PATCH) and the
  // headers name no Content-Length or Transfer-Encoding. Interim 1xx
  // answers are skipped.
  HttpResponse request(std::string_view method, std::string_view target,
                       const http::Headers& headers = {}, std::string_view body = {});
  // Sends raw bytes; false when the server has closed or reset the
  // connection.
  bool send(std::string_view bytes);
  // Reads one answer (head_request: the answer has no body).
  HttpResponse readResponse(bool head_request = false);
  // Closes the sending side: the server reads end of stream.
  void shutdownWrite();
  // Reads until the server closes the connection: true when it did within
  // `wait` (data that arrives meanwhile is kept for readToEnd).
  bool waitClosed(std::chrono::milliseconds wait);
  // Everything not yet read, up to the server's close.
  std::string readToEnd();

 private:
  // Reads once into pending_; false at end of stream.
  bool fill();
  int fd_ = -1;
  std::string host_header_;
  std::string pending_;  // bytes read but not yet parsed
};

// One request on a fresh connection.
HttpResponse request(unsigned short port, std::string_view method, std::string_view target,
                     const http::Headers& headers = {}, std::string_view body = {});

// Sends raw bytes on a fresh connection, closes its sending side and returns
// everything the server writes until it closes.
std::string rawExchange(unsigned short port, std::string_view bytes);

}  // namespace testsupport
