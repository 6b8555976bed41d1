/*
 * A small blocking HTTP/1.1 client over raw POSIX sockets with 10 s send and receive timeouts.
 * HttpConnection connects to a numeric address, writes requests as hand-built text, and feeds
 * received bytes to a Beast response parser. pending_ holds bytes received but not yet consumed,
 * and is shared by readResponse, waitClosed and readToEnd, so bytes after one response stay for
 * the next read. The free functions request and rawExchange each open one connection per call.
 */
#include "support/http_client.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace testsupport {

namespace bhttp = boost::beast::http;

namespace {

constexpr int kTimeoutSeconds = 10;

// Reads errno, so it must run straight after the failing call; a timeout surfaces here as a failed
// send or recv.
[[noreturn]] void failWith(const std::string& what) {
  throw std::runtime_error("http client: " + what + ": " + std::strerror(errno));
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  auto it = headers.find(name);
  // A header that is absent comes back as an empty string.
  return it == headers.end() ? std::string() : it->second;
}

HttpConnection::HttpConnection(unsigned short port, const std::string& host) {
  addrinfo hints{};
  // Numeric flags rule out any name lookup: a hostname fails with the not-a-numeric-address error,
  // and only the first result is used.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
    throw std::runtime_error("http client: not a numeric address: " + host);
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  // IPv6 literals are bracketed in the Host header, e.g. ::1 on port 8080 gives [::1]:8080.
  host_header_ = (found->ai_family == AF_INET6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  fd_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) failWith("socket");
  timeval timeout{kTimeoutSeconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd_, found->ai_addr, found->ai_addrlen) != 0) {
    // errno is saved because close may overwrite it before failWith reports the connect error.
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    errno = err;
    failWith("connect to " + host_header_);
  }
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool HttpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would end
    // the test process; partial writes loop until every byte is sent.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return false;
    if (n < 0) failWith("send");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void HttpConnection::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

// One recv of up to 64 KiB appended to pending_; false on end of stream or reset, so callers treat
// both as the peer closing.
bool HttpConnection::fill() {
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ECONNRESET) return false;
    if (n < 0) failWith("recv");
    if (n == 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

HttpResponse HttpConnection::readResponse(bool head_request) {
  bhttp::response_parser<bhttp::string_body> parser;
  // The body size limit is removed, eager parsing takes the body in the same put, and skip marks a
  // HEAD answer as bodiless despite its Content-Length.
  parser.body_limit(boost::none);
  parser.eager(true);
  parser.skip(head_request);
  boost::beast::error_code ec;
  while (!parser.is_done()) {
    if (!pending_.empty()) {
      const std::size_t used = parser.put(boost::asio::buffer(pending_), ec);
      pending_.erase(0, used);
      // need_more only means the parser wants more bytes; any other error is a malformed answer.
      if (ec && ec != bhttp::error::need_more)
        throw std::runtime_error("http client: malformed answer: " + ec.message());
      if (parser.is_done()) break;
      // If the parser consumed some bytes and more remain, they are fed again before any further
      // recv.
      if (used > 0 && !pending_.empty()) continue;
    }
    if (!fill()) {
      // End of stream completes a body delimited by the close; otherwise the truncated answer
      // throws.
      parser.put_eof(ec);
      if (ec) throw std::runtime_error("http client: connection closed: " + ec.message());
      break;
    }
  }
  auto& message = parser.get();
  HttpResponse out;
  out.status = static_cast<int>(message.result_int());
  for (const auto& field : message)
    out.headers.emplace(std::string(field.name_string()), std::string(field.value()));
  out.body = std::move(message.body());
  return out;
}

HttpResponse HttpConnection::request(std::string_view method, std::string_view target,
                                     const http::Headers& headers, std::string_view body) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  text += "Host: " + host_header_ + "\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  // An explicit framing header is left alone; otherwise a body, or a POST, PUT or PATCH even with
  // no body, gets Content-Length.
  const bool framed = headers.count("Content-Length") > 0 || headers.count("Transfer-Encoding") > 0;
  if (!framed && (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH"))
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text.append(body);
  if (!send(text)) throw std::runtime_error("http client: the server closed the connection");
  for (;;) {
    HttpResponse res = readResponse(method == "HEAD");
    // Interim answers are skipped: 100 gives 100/100 = 1 and is read past, while 101 Switching
    // Protocols is returned like 200 (200/100 = 2).
    if (res.status / 100 != 1 || res.status == 101) return res;
  }
}

// True only once the peer has closed before the deadline; data arriving meanwhile is kept in
// pending_ and the wait goes on.
bool HttpConnection::waitClosed(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if (!fill()) return true;
  }
}

std::string HttpConnection::readToEnd() {
  while (fill()) {
  }
  // Returns everything received, including leftovers from earlier reads; pending_ is cleared
  // because a moved-from string's contents are unspecified.
  std::string out = std::move(pending_);
  pending_.clear();
  return out;
}

HttpResponse request(unsigned short port, std::string_view method, std::string_view target,
                     const http::Headers& headers, std::string_view body) {
  HttpConnection conn(port);
  return conn.request(method, target, headers, body);
}

std::string rawExchange(unsigned short port, std::string_view bytes) {
  HttpConnection conn(port);
  conn.send(bytes);
  // Half-closing the write side lets the server see end of input, and the reply is read until the
  // server closes.
  conn.shutdownWrite();
  return conn.readToEnd();
}

}  // namespace testsupport
