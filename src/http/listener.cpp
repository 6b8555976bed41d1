/*
 * Serves HTTP/1.x over plain TCP with blocking Boost.Beast calls and one detached thread per
 * connection. open turns the host and port text into candidate endpoints and binds the first that
 * works. With no host, that is an IPv6 wildcard that also takes IPv4, falling back to the IPv4
 * wildcard. serve accepts in a loop, backing off on passing errors; each thread registers its
 * socket in the shared Connections set and runs serveConnection, which reads a request under size
 * limits, calls the Service and writes the response with framing set here, or hands the socket to
 * an upgrade handler. close ends serve and every registered connection and waits for them.
 */
#include "http/listener.hpp"

#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "http/upgrade.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// 1 << 20 is 1 MiB of request header; 10 << 20 is 10 MiB of body, beyond which the request gets a
// 400.
constexpr std::uint32_t kHeaderLimit = 1 << 20;
constexpr std::uint64_t kBodyLimit = 10 << 20;
// After an error answer, how long to read and discard what the client still
// sends before closing (closing with unread bytes would reset the
// connection, and the client might lose the answer).
constexpr auto kLingerIdle = std::chrono::milliseconds(500);
// kLingerIdle bounds each wait for more bytes, and kLingerTotal bounds the whole drain, so a
// client that keeps sending holds the thread at most five seconds.
constexpr auto kLingerTotal = std::chrono::seconds(5);

// The open plain-HTTP connections, so close() can end them and wait.
struct Connections {
  std::mutex mu;  // guards fds and closed
  std::condition_variable idle;
  // The descriptors of connections being served. close() shuts each one down and waits on idle
  // until the set is empty.
  std::set<int> fds;
  // Set by close(); from then on no connection registers.
  bool closed = false;
};

// Registers a connection's socket for its lifetime (or until handed over).
class ConnectionGuard {
 public:
  ConnectionGuard(std::shared_ptr<Connections> conns, int fd) : conns_(std::move(conns)), fd_(fd) {
    std::lock_guard lock(conns_->mu);
    // Registration fails after close() or when the descriptor number is already in the set. An
    // unregistered connection is closed without being served.
    registered_ = !conns_->closed && conns_->fds.insert(fd_).second;
  }
  ~ConnectionGuard() { release(); }
  bool registered() const { return registered_; }
  // Calling this twice does nothing the second time: registered_ guards the erase, so the
  // destructor after an explicit release does nothing.
  void release() {
    if (!registered_) return;
    std::lock_guard lock(conns_->mu);
    conns_->fds.erase(fd_);
    registered_ = false;
    // Wakes close(), which waits for the set to empty.
    conns_->idle.notify_all();
  }

 private:
  std::shared_ptr<Connections> conns_;
  int fd_;
  bool registered_ = false;
};

std::string errorText(const boost::system::error_code& ec) {
  // System errors go through util::errnoText so their wording matches the other system errors;
  // other categories use Boost's own text.
  if (ec.category() == boost::system::system_category()) return util::errnoText(ec.value());
  return ec.message();
}

std::string peerAddress(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "";
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

bool isDisconnect(const boost::system::error_code& ec) {
  // These errors mean the peer left or the socket was shut down. serveConnection ends silently on
  // them instead of answering 400.
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::operation_aborted ||
         ec == asio::error::bad_descriptor || ec == asio::error::not_connected ||
         ec == asio::error::shut_down || ec == asio::error::connection_aborted ||
         ec == asio::error::timed_out;
}

// 1xx, 204 and 304 responses carry neither a body nor a Content-Length.
bool bodyAllowed(int status) { return !(status / 100 == 1 || status == 204 || status == 304); }

void writeResponse(tcp::socket& socket, Response& res, bool head, unsigned version, bool keep_alive,
                   boost::system::error_code& ec) {
  // A status outside three digits, such as 42 or 1000, is sent as 500.
  if (res.status < 100 || res.status > 999) res.status = 500;
  bhttp::response_header<> header;
  header.version(version);
  header.result(static_cast<unsigned>(res.status));
  // Framing is ours alone: drop whatever the handler set for it.
  res.headers.erase("Content-Length");
  res.headers.erase("Transfer-Encoding");
  res.headers.erase("Connection");
  const bool with_body = bodyAllowed(res.status);
  // Content-Type is guessed from the body only when there is a body and the handler set none.
  if (with_body && !res.body.empty() && res.header("Content-Type").empty())
    res.setHeader("Content-Type", detectContentType(res.body));
  if (res.header("Date").empty())
    res.setHeader("Date", formatHttpDate(std::chrono::system_clock::now()));
  for (const auto& [name, value] : res.headers) {
    // A line break in a value would start a header of its own: it becomes a
    // space. A name that is not a token is left out.
    const bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      // A token is visible ASCII without the listed separators, so names such as "X Foo" or
      // "X:Foo" are dropped.
      return c > 0x20 && c < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
    });
    if (!token) continue;
    std::string clean = value;
    for (char& c : clean)
      if (c == '\r' || c == '\n') c = ' ';
    header.insert(name, clean);
  }
  // Content-Length is the full body length even for HEAD, whose body is then not sent. A body-less
  // status gets no length.
  if (with_body) header.set(bhttp::field::content_length, std::to_string(res.body.size()));
  // HTTP/1.1 keeps the connection by default and needs only "close"; HTTP/1.0 closes by default
  // and must be told "keep-alive".
  if (!keep_alive) header.set(bhttp::field::connection, "close");
  else if (version < 11) header.set(bhttp::field::connection, "keep-alive");

  if (head || !with_body) {
    bhttp::response<bhttp::empty_body> message(std::move(header));
    bhttp::response_serializer<bhttp::empty_body> serializer(message);
    bhttp::write(socket, serializer, ec);
  } else {
    bhttp::response<bhttp::string_body> message(std::move(header), std::move(res.body));
    bhttp::response_serializer<bhttp::string_body> serializer(message);
    bhttp::write(socket, serializer, ec);
  }
}

// Reads and discards what the client still sends, until it stops, closes,
// or the time is up.
void drain(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kLingerTotal;
  char scratch[64 * 1024];
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    const auto wait = std::min<std::chrono::steady_clock::duration>(left, kLingerIdle);
    pollfd p{fd, POLLIN, 0};
    const int ready =
        ::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
    if (ready < 0 && errno == EINTR) continue;
    // A timeout (0) or a poll error ends the drain. Each round waits at most 500 ms, or whatever
    // is left of the five seconds.
    if (ready <= 0) return;
    // MSG_DONTWAIT keeps recv from blocking if poll's readiness did not hold. The bytes read are
    // thrown away.
    const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    // 0 is the client's orderly close.
    if (n == 0) return;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
  }
}

// Answers a request that could not be read, then closes the connection.
void refuse(tcp::socket& socket, int status, std::string_view text) {
  Response res;
  plainError(res, status, text);
  boost::system::error_code ec;
  // Sent as HTTP/1.1 with Connection: close whatever the request's version, since the request
  // could not be read.
  writeResponse(socket, res, false, 11, false, ec);
  if (ec) return;
  // Half-closing the sending side tells the client nothing more is coming, while its remaining
  // bytes are still read and dropped.
  socket.shutdown(tcp::socket::shutdown_send, ec);
  drain(socket.native_handle());
}

bool validTarget(std::string_view target) {
  if (target.starts_with('/')) return true;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() < scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(target[i])) == scheme[i];
    if (same) return true;
  }
  return false;
}

// Serves requests on one connection until it ends. The socket is moved out
// when a handler takes the connection over.
void serveConnection(tcp::socket& socket, const Service& service, ConnectionGuard& guard) {
  const std::string remote = peerAddress(socket);
  // The buffer lives across requests, so bytes of a pipelined next request read along with this
  // one are kept.
  beast::flat_buffer buffer;
  for (;;) {
    // A parser handles one message only, so each request gets a fresh one with the limits set
    // again.
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    boost::system::error_code ec;
    bhttp::read_header(socket, buffer, parser, ec);
    // 100 Continue is sent only when a body is still to come and an HTTP/1.1 client asked for it.
    if (!ec && !parser.is_done()) {
      auto& head = parser.get();
      auto expect = head[bhttp::field::expect];
      if (head.version() >= 11 && beast::iequals(expect, "100-continue")) {
        asio::write(socket, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
      }
      if (!ec) bhttp::read(socket, buffer, parser, ec);
    }
    if (ec) {
      if (isDisconnect(ec)) return;
      if (ec == bhttp::error::header_limit) {
        refuse(socket, 431, "431 Request Header Fields Too Large");
      } else if (ec == bhttp::error::body_limit) {
        refuse(socket, 400, "400 Bad Request: request body too large");
      } else {
        refuse(socket, 400, "400 Bad Request");
      }
      return;
    }

    bhttp::request<bhttp::string_body> message = parser.release();
    if (!validTarget(message.target())) {
      refuse(socket, 400, "400 Bad Request");
      return;
    }
    Request req = newRequest(std::string(message.method_string()), std::string(message.target()),
                             std::move(message.body()));
    // Every header field is copied, repeated names included.
    for (const auto& field : message) req.headers.emplace(field.name_string(), field.value());
    req.remote_addr = remote;
    bool keep_alive = message.keep_alive();

    Response res;
    std::string failure;
    try {
      service(res, req);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    // A handler exception discards whatever it put into res, answers 500 and closes the
    // connection.
    if (!failure.empty()) {
      util::logLine("http: panic serving " + remote + ": " + failure);
      res = Response{};
      plainError(res, 500, "500 Internal Server Error");
      keep_alive = false;
    }

    // A handler can end the connection by setting Connection: close. writeResponse then removes
    // that header and writes its own.
    if (beast::iequals(res.header("Connection"), "close")) keep_alive = false;
    if (res.upgrade) {
      // The socket, the request and any bytes already buffered past it go to the upgrade handler.
      // Releasing the guard first means close() neither shuts this connection down nor waits for
      // it.
      Upgrade up{std::move(socket), std::move(message), std::move(buffer)};
      guard.release();
      res.upgrade(up);
      return;
    }
    // The response carries the request's HTTP version.
    writeResponse(socket, res, req.method == "HEAD", message.version(), keep_alive, ec);
    if (ec || !keep_alive) return;
  }
}

// Accept errors that pass (no descriptors or memory for a moment, a client
// that gave up during the handshake): serving goes on after a pause.
bool temporary(const boost::system::error_code& ec) {
  // Any error not listed here ends serve.
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::try_again || ec == asio::error::interrupted ||
         ec.value() == ENFILE || ec.value() == EPROTO || ec.value() == EPERM;
}

// The port number for a port text: digits, or a service name.
util::Result<unsigned short> resolvePort(const std::string& port) {
  // An empty port means 0, letting the system pick a free port, which port() then reports.
  if (port.empty()) return 0;
  if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned long value = 0;
    for (char c : port) {
      // Checked after each digit, so a long digit string fails before it can overflow: "70000"
      // fails at its last digit, and "0080" is 80.
      value = value * 10 + static_cast<unsigned long>(c - '0');
      if (value > 65535) return util::fail("listen tcp: address " + port + ": invalid port");
    }
    return static_cast<unsigned short>(value);
  }
  servent entry{};
  servent* found = nullptr;
  char scratch[1024];
  if (getservbyname_r(port.c_str(), "tcp", &entry, scratch, sizeof scratch, &found) == 0 && found)
    return ntohs(static_cast<std::uint16_t>(found->s_port));
  return util::fail("listen tcp: lookup tcp/" + port + ": unknown port");
}

}  // namespace

struct Listener::Impl {
  // Shared with the connection threads: their sockets belong to it, and a
  // thread may close its socket after the listener is gone.
  std::shared_ptr<asio::io_context> ioc = std::make_shared<asio::io_context>();
  tcp::acceptor acceptor{*ioc};
  std::string address;  // for messages: ":7070", "127.0.0.1:7070"
  std::shared_ptr<Connections> conns = std::make_shared<Connections>();
  // Read by serve after each accept to tell a shutdown from an ordinary accept error.
  std::atomic<bool> closed{false};
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Listener::~Listener() { close(); }

util::Result<std::unique_ptr<Listener>> Listener::open(const std::string& host,
                                                       const std::string& port) {
  ::signal(SIGPIPE, SIG_IGN);
  auto number = resolvePort(port);
  if (!number) return std::unexpected(number.error());

  auto impl = std::make_unique<Impl>();
  std::vector<tcp::endpoint> candidates;
  std::string shown_host;
  if (host.empty()) {
    // Without a host, the IPv6 wildcard comes first so one socket takes both families. The IPv4
    // wildcard is tried only when IPv6 fails.
    candidates = {tcp::endpoint(asio::ip::address_v6::any(), *number),
                  tcp::endpoint(asio::ip::address_v4::any(), *number)};
  } else {
    boost::system::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (ec) {
      tcp::resolver resolver(*impl->ioc);
      // A name that is not an address literal is resolved for listening, and only the first result
      // is used.
      auto results = resolver.resolve(host, "", tcp::resolver::passive, ec);
      if (ec || results.empty())
        return util::fail("listen tcp: lookup " + host + ": " + (ec ? errorText(ec) : "no such host"));
      address = results.begin()->endpoint().address();
    }
    candidates = {tcp::endpoint(address, *number)};
    shown_host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  }
  // With no host, the shown address is just the colon and port, such as ":7070".
  impl->address = shown_host + ":" + std::to_string(*number);

  boost::system::error_code ec;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const tcp::endpoint& endpoint = candidates[i];
    const bool last = i + 1 == candidates.size();
    impl->acceptor.open(endpoint.protocol(), ec);
    if (ec) {
      // No IPv6 on this host: the IPv4 wildcard is next.
      if (!last && ec == asio::error::address_family_not_supported) continue;
      return util::fail("listen tcp " + impl->address + ": socket: " + errorText(ec));
    }
    // Option errors are not checked here; ec is overwritten by bind.
    impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    // v6_only(false) makes the IPv6 wildcard accept IPv4 too. An explicit host keeps the system
    // default.
    if (host.empty() && endpoint.address().is_v6())
      impl->acceptor.set_option(asio::ip::v6_only(false), ec);
    impl->acceptor.bind(endpoint, ec);
    if (ec) {
      boost::system::error_code ignored;
      impl->acceptor.close(ignored);
      // Only a candidate that is not the last may fall through to the next. The last one's
      // failure, or any other bind error such as a port in use, is returned.
      if (!last && (ec == boost::system::errc::address_not_available ||
                    ec == asio::error::address_family_not_supported))
        continue;
      return util::fail("listen tcp " + impl->address + ": bind: " + errorText(ec));
    }
    impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return util::fail("listen tcp " + impl->address + ": listen: " + errorText(ec));
    return std::unique_ptr<Listener>(new Listener(std::move(impl)));
  }
  return util::fail("listen tcp " + impl->address + ": no address to listen on");
}

unsigned short Listener::port() const {
  boost::system::error_code ec;
  auto endpoint = impl_->acceptor.local_endpoint(ec);
  // 0 when the acceptor has no local endpoint. After binding port "" or "0" it gives the port the
  // system chose.
  return ec ? 0 : endpoint.port();
}

util::Error Listener::serve(Service service) {
  // A single copy of the handler is shared by all connection threads and outlives serve while any
  // of them runs.
  auto shared = std::make_shared<const Service>(std::move(service));
  std::chrono::milliseconds pause(0);
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = impl_->acceptor.accept(ec);
    // Checked before ec: close() shuts the acceptor down, which makes accept fail, and that
    // failure must read as a shutdown.
    if (impl_->closed) return util::Error{"http: Server closed"};
    if (ec) {
      if (!temporary(ec)) return util::Error{"accept tcp " + impl_->address + ": " + errorText(ec)};
      // The pause doubles from 5 ms up to one second (5, 10, 20, … 640, then 1000) and resets
      // after the next successful accept.
      pause = std::min<std::chrono::milliseconds>(
          pause.count() == 0 ? std::chrono::milliseconds(5) : pause * 2, std::chrono::seconds(1));
      util::logLine("http: Accept error: " + errorText(ec) + "; retrying in " +
                    std::to_string(pause.count()) + "ms");
      std::this_thread::sleep_for(pause);
      continue;
    }
    pause = std::chrono::milliseconds(0);
    boost::system::error_code ignored;
    // Option errors are ignored; the connection is served either way.
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    try {
      // Through its captures, the thread keeps the io_context, the connection set and the handler
      // alive, so it may finish after the Listener is destroyed.
      std::thread([ioc = impl_->ioc, conns = impl_->conns, shared, socket = std::move(socket)]() mutable {
        try {
          ConnectionGuard guard(conns, socket.native_handle());
          if (guard.registered()) serveConnection(socket, *shared, guard);
          guard.release();  // before the descriptor is closed and can be reused
        } catch (...) {
          // A connection's failure ends that connection only.
        }
        // Closed here, while `ioc` is surely alive.
        boost::system::error_code ec;
        if (socket.is_open()) {
          socket.shutdown(tcp::socket::shutdown_both, ec);
          socket.close(ec);
        }
      }).detach();
    } catch (const std::system_error& e) {
      // If the thread cannot start, this connection is not served and accepting goes on.
      util::logLine(std::string("http: cannot start a connection thread: ") + e.what());
    }
  }
}

void Listener::close() {
  if (!impl_) return;
  // Set before the acceptor is shut down so that serve, woken by the failing accept, sees it.
  impl_->closed = true;
  // Shutting the listening descriptor down wakes a thread blocked in accept on it.
  if (impl_->acceptor.is_open()) ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  std::unique_lock lock(impl_->conns->mu);
  impl_->conns->closed = true;
  // Shutting each socket down makes its blocked read or write fail, which serveConnection treats
  // as a disconnect. The descriptors stay open for their own threads to close.
  for (int fd : impl_->conns->fds) ::shutdown(fd, SHUT_RDWR);
  // Waits until every registered connection has released, including one still inside its handler.
  // Upgraded connections have already left the set and are not waited for. A second call finds the
  // set empty and returns.
  impl_->conns->idle.wait(lock, [&] { return impl_->conns->fds.empty(); });
}

}  // namespace http
