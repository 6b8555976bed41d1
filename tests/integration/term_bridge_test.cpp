// The terminal relay end to end: a real WebSocket client on loopback, Bridge
// behind a minimal acceptor, and on the runtime side either a scripted peer
// (to see the exact bytes) or the fake runtime with a real shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "fakes/fake_terminal_runtime.hpp"
#include "support/test_support.hpp"
#include "term/bridge.hpp"
#include "term/frame.hpp"
#include "util/fs.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Liveness bound only: a relay that stops working fails the test instead of
// hanging it.
constexpr auto kWait = std::chrono::milliseconds(5000);

// The runtime receives this browser text message as a 22-byte payload behind a three-byte frame
// header.
const std::string kSizeMessage = R"({"cols":120,"rows":40})";

// Each search restarts one byte after the previous match, so overlapping matches all count: "aaa"
// contains "aa" twice.
std::size_t countOf(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Wire bytes of one frame as the runtime sends them, used to script the runtime side.
std::string frameBytes(std::uint8_t type, std::string_view payload) {
  return *term::encodeFrame(type, payload);
}

// Accepts one connection on 127.0.0.1, reads its request and hands both to
// Bridge on a thread of its own, as the HTTP listener does.
class BridgeServer {
 public:
  // Binding to port 0 lets the system pick a free loopback port, which port() reads back. The
  // thread accepts exactly one connection, so each BridgeServer serves one client.
  BridgeServer(std::string socket_path, term::BridgeOptions options)
      : acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)),
        future_(promise_.get_future()) {
    thread_ = std::thread([this, socket_path, options] {
      try {
        tcp::socket socket(io_);
        acceptor_.accept(socket);
        beast::flat_buffer buffer;
        term::HttpRequest request;
        http::read(socket, buffer, request);
        // If http::read pulled bytes past the request into buffer, Bridge receives them through
        // the overload that takes the buffer, so they are not lost.
        promise_.set_value(buffer.size() > 0
                               ? term::Bridge(socket_path, std::move(socket), std::move(request),
                                              std::move(buffer), options)
                               : term::Bridge(socket_path, std::move(socket), std::move(request),
                                              options));
      } catch (const std::exception& e) {
        // An exception from accept or the request read still sets the promise, so result() gets a
        // failed result instead of waiting out its time-out.
        promise_.set_value(util::fail(std::string("test server: ") + e.what()));
      }
    });
  }

  ~BridgeServer() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes an accept still waiting
    // join blocks until Bridge returns, so the object outlives the session it runs.
    thread_.join();
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  // What Bridge returned, or nothing while it still runs after `timeout`.
  std::optional<util::Result<void>> result(std::chrono::milliseconds timeout = kWait) {
    // A future can be read only once. The first ready value is cached in result_ and returned at
    // once by later calls, and result(0ms) only polls.
    if (!result_ && future_.wait_for(timeout) == std::future_status::ready) result_ = future_.get();
    return result_;
  }

 private:
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::promise<util::Result<void>> promise_;
  std::future<util::Result<void>> future_;
  std::optional<util::Result<void>> result_;
  std::thread thread_;
};

// The browser: a Beast WebSocket client whose operations run with a time
// limit on the test's thread.
class Browser {
 public:
  // Connects, adds an Origin header only when one is given, and counts pings through the control
  // callback. It then runs the upgrade handshake on the terminal path and keeps the response for
  // status checks.
  beast::error_code open(unsigned short port, std::optional<std::string> origin = {}) {
    host_ = "localhost:" + std::to_string(port);
    beast::error_code ec;
    // The TCP connect is blocking; only the handshake goes through run's time limit.
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return ec;
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
      if (origin) request.set(http::field::origin, *origin);
    }));
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) ++pings_;
    });
    return run([&](auto done) { ws_.async_handshake(response_, host_, "/ws/term/web/1", done); });
  }

  beast::error_code send(std::string_view data, bool text = false) {
    // Every call sets the frame type, so a text send does not leak into the next binary one.
    ws_.text(text);
    return run([&](auto done) { ws_.async_write(net::buffer(data), done); });
  }

  // Reads one message.
  beast::error_code read(std::string& message) {
    beast::flat_buffer buffer;
    const auto ec = run([&](auto done) { ws_.async_read(buffer, done); });
    // The message is filled even when ec is set, possibly with an empty string.
    message = beast::buffers_to_string(buffer.data());
    return ec;
  }

  // Reads messages until their bytes together contain `needle` `count`
  // times; all bytes read.
  std::string readUntil(std::string_view needle, std::size_t count = 1) {
    std::string all;
    std::string message;
    while (countOf(all, needle) < count && !read(message)) all += message;
    return all;
  }

  // Reads until the connection ends; what ended it.
  beast::error_code readToEnd() {
    std::string message;
    // Discards messages. It returns websocket::error::closed after a completed close handshake and
    // some other error when the connection is simply dropped.
    for (;;) {
      if (auto ec = read(message)) return ec;
    }
  }

  // Runs the client's handlers until `done` holds.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // run_one_until leaves io_ stopped whenever it runs out of work, so restart is needed here and
    // in the loop. Without it, handlers queued later would never run.
    io_.restart();
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      io_.run_one_until(deadline);
      if (io_.stopped()) io_.restart();
    }
    return done();
  }

  websocket::stream<tcp::socket>& ws() { return ws_; }
  const websocket::response_type& response() const { return response_; }
  int pings() const { return pings_; }
  const std::string& host() const { return host_; }

 private:
  template <class Start>
  beast::error_code run(Start start) {
    std::optional<beast::error_code> result;
    // The handler only records the error; pumpUntil runs handlers on this thread until one is
    // recorded.
    start([&](beast::error_code ec, auto&&...) { result = ec; });
    // On time-out the socket is closed so the pending operation completes with an error. Its
    // handler is still pumped before returning, because it writes to the local result.
    if (!pumpUntil([&] { return result.has_value(); }, kWait)) {
      beast::error_code ignored;
      ws_.next_layer().close(ignored);
      pumpUntil([&] { return result.has_value(); }, kWait);
      // Reports timed_out whatever error the closed operation produced.
      return net::error::timed_out;
    }
    return *result;
  }

  net::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  websocket::response_type response_;
  std::string host_;
  int pings_ = 0;
};

// The runtime's side as a plain unix listener driven by the test, to see
// and produce exact bytes.
class ScriptedRuntime {
 public:
  explicit ScriptedRuntime(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zero-filled first, so the copied path stays terminated as long as it is
    // shorter than sun_path.
    std::memcpy(address.sun_path, path.data(), path.size());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
  }
  ~ScriptedRuntime() {
    close();
    ::close(listener_);
  }

  // Takes the bridge's connection.
  bool accept() {
    pollfd p{listener_, POLLIN, 0};
    // Waits up to kWait for a pending connection; a time-out or poll error returns false.
    if (::poll(&p, 1, static_cast<int>(kWait.count())) != 1) return false;
    conn_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_ >= 0;
  }

  // Exactly `n` bytes from the bridge, or nothing when the connection ends
  // first.
  std::optional<std::string> readBytes(std::size_t n) {
    // Bytes past n stay in pending_ for the next call, so frames split across or merged within
    // recv calls still come out whole.
    while (pending_.size() < n) {
      pollfd p{conn_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(kWait.count())) != 1) return std::nullopt;
      char buffer[65536];
      const ssize_t got = ::recv(conn_, buffer, sizeof buffer, 0);
      // Zero means the peer closed and negative means an error; both end the read, and bytes
      // already buffered stay in pending_.
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
    std::string out = pending_.substr(0, n);
    pending_.erase(0, n);
    return out;
  }

  std::optional<term::Frame> readFrame() {
    const auto header = readBytes(3);
    if (!header) return std::nullopt;
    // The header is a type byte followed by a big-endian 16-bit length: bytes 0x01 0x02 give 258.
    const auto length = (std::size_t{static_cast<unsigned char>((*header)[1])} << 8) |
                        static_cast<unsigned char>((*header)[2]);
    const auto payload = readBytes(length);
    if (!payload) return std::nullopt;
    return term::Frame{static_cast<std::uint8_t>((*header)[0]), *payload};
  }

  // Whether the bridge closed the connection without sending anything more.
  bool closedWithoutData() { return !readBytes(1).has_value() && pending_.empty(); }

  void send(std::string_view bytes) {
    // MSG_NOSIGNAL makes a send to a closed peer fail this assertion instead of raising SIGPIPE in
    // the test process.
    ASSERT_EQ(::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // Sends one byte per write, so the bridge sees frames in pieces.
  void sendInPieces(std::string_view bytes) {
    for (char c : bytes) {
      // The 1 ms pause between bytes makes separate reads on the bridge side likely, though it
      // cannot force them.
      send(std::string_view(&c, 1));
      std::this_thread::sleep_for(1ms);
    }
  }

  void close() {
    // conn_ is reset to -1, so the destructor's call after an explicit close() does nothing.
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
  }

 private:
  int listener_ = -1;
  int conn_ = -1;
  std::string pending_;
};

// Short durations so that the keep-alive behaviour shows within a test.
term::BridgeOptions quickPings() {
  term::BridgeOptions options;
  // With pings every 50 ms and a 300 ms idle time-out, about six pings fall within one time-out.
  options.ping_interval = 50ms;
  options.idle_timeout = 300ms;
  return options;
}

// Members are built in declaration order: dir_, then socket_path_ inside it, then runtime_
// listening there before any bridge dials it.
class BridgeRelay : public ::testing::Test {
 protected:
  // Starts the bridge and connects the browser to it; the runtime takes the
  // bridge's connection.
  void open(term::BridgeOptions options = {}) {
    server_ = std::make_unique<BridgeServer>(socket_path_, options);
    ASSERT_FALSE(browser_.open(server_->port()));
    ASSERT_EQ(browser_.response().result(), http::status::switching_protocols);
    // The bridge dials the runtime while answering the upgrade, and that connection waits in the
    // listen backlog until this accept.
    ASSERT_TRUE(runtime_.accept());
  }

  void expectSessionEndedCleanly() {
    // result() waits up to kWait. The outer optional says Bridge returned; the inner Result says
    // it returned success.
    const auto result = server_->result();
    ASSERT_TRUE(result.has_value()) << "bridge still running";
    EXPECT_TRUE(result->has_value()) << result->error().message;
  }

  testsupport::TempDir dir_;
  std::string socket_path_ = (dir_.path() / "term-00112233445566778899aabb.sock").string();
  ScriptedRuntime runtime_{socket_path_};
  std::unique_ptr<BridgeServer> server_;
  Browser browser_;
};

TEST_F(BridgeRelay, EachBrowserMessageBecomesOneFrame) {
  open();
  ASSERT_FALSE(browser_.send(kSizeMessage, /*text=*/true));
  // The 25 bytes are the three-byte header readFrame parses plus the 22-byte size message.
  EXPECT_EQ(runtime_.readBytes(25), std::string("\x01\x00\x16", 3) + kSizeMessage);

  ASSERT_FALSE(browser_.send(""));
  // An empty message still yields a frame: a header with zero length and no payload.
  EXPECT_EQ(runtime_.readBytes(3), std::string("\0\0\0", 3));

  ASSERT_FALSE(browser_.send("ls -l\r"));
  EXPECT_EQ(runtime_.readFrame(), (term::Frame{term::kFrameData, "ls -l\r"}));

  // kMaxMessageSize is still accepted; one byte more ends the connection, as
  // OversizedMessageEndsTheConnection shows.
  const std::string largest(term::kMaxMessageSize, 'a');
  ASSERT_FALSE(browser_.send(largest));
  EXPECT_EQ(runtime_.readFrame(), (term::Frame{term::kFrameData, largest}));
}

TEST_F(BridgeRelay, RuntimeDataFramesBecomeMessagesAndOtherTypesAreDropped) {
  open();
  const std::string big(term::kMaxFramePayload, 'y');
  // The frames of type 2 and 7 are dropped, and the byte-at-a-time pair checks reassembly of split
  // frames. The empty data frame still yields an empty browser message, the first one expected
  // below.
  runtime_.send(frameBytes(2, "not for the browser") + frameBytes(term::kFrameData, ""));
  runtime_.sendInPieces(frameBytes(7, "x") + frameBytes(term::kFrameData, "abc"));
  runtime_.send(frameBytes(term::kFrameData, big));

  // Only the three data frames arrive, in order and as binary messages.
  for (const std::string& expected : {std::string(), std::string("abc"), big}) {
    std::string message;
    ASSERT_FALSE(browser_.read(message));
    EXPECT_TRUE(browser_.ws().got_binary());
    EXPECT_EQ(message, expected);
  }
}

TEST_F(BridgeRelay, RuntimeClosingEndsTheSessionWithShellExited) {
  open();
  runtime_.send(frameBytes(term::kFrameData, "bye\r\n"));
  runtime_.close();
  std::string message;
  ASSERT_FALSE(browser_.read(message));
  EXPECT_EQ(message, "bye\r\n");
  EXPECT_EQ(browser_.readToEnd(), websocket::error::closed);
  EXPECT_EQ(browser_.ws().reason().code, websocket::close_code::normal);
  EXPECT_EQ(browser_.ws().reason().reason, "shell exited");
  expectSessionEndedCleanly();
}

TEST_F(BridgeRelay, ShellExitEndsTheSessionEvenIfTheBrowserNeverAnswersTheClose) {
  term::BridgeOptions options;
  // This time-out also bounds the wait for the browser's close reply after the shell exits.
  options.handshake_timeout = 200ms;
  open(options);
  runtime_.close();
  // The browser reads nothing, so it never answers the close; the bridge
  // gives up after the handshake time-out, well before the default one.
  const auto result = server_->result(2000ms);
  ASSERT_TRUE(result.has_value()) << "bridge still waiting for the browser";
  EXPECT_TRUE(result->has_value()) << result->error().message;
  // The close frame was sent before the connection was dropped.
  browser_.readToEnd();
  EXPECT_EQ(browser_.ws().reason().code, websocket::close_code::normal);
  EXPECT_EQ(browser_.ws().reason().reason, "shell exited");
}

TEST_F(BridgeRelay, BrowserClosingClosesTheRuntimeSocket) {
  open();
  ASSERT_FALSE(browser_.send("x"));
  EXPECT_EQ(runtime_.readFrame(), (term::Frame{term::kFrameData, "x"}));
  std::optional<beast::error_code> closed;
  // A going_away close from the browser: the bridge answers it, then closes the runtime socket
  // without forwarding a frame.
  browser_.ws().async_close(websocket::close_code::going_away,
                            [&](beast::error_code ec) { closed = ec; });
  ASSERT_TRUE(browser_.pumpUntil([&] { return closed.has_value(); }, kWait));
  EXPECT_FALSE(*closed);  // the bridge answered the close handshake
  EXPECT_TRUE(runtime_.closedWithoutData());
  expectSessionEndedCleanly();
}

TEST_F(BridgeRelay, OversizedMessageEndsTheConnection) {
  open();
  // One byte over the limit: the bridge closes with too_big and hangs up the runtime without
  // forwarding anything.
  ASSERT_FALSE(browser_.send(std::string(term::kMaxMessageSize + 1, 'a')));
  EXPECT_EQ(browser_.readToEnd(), websocket::error::closed);
  EXPECT_EQ(browser_.ws().reason().code, websocket::close_code::too_big);
  EXPECT_TRUE(runtime_.closedWithoutData());
  expectSessionEndedCleanly();
}

TEST_F(BridgeRelay, QuietBrowserThatAnswersPingsStaysConnected) {
  open(quickPings());
  beast::flat_buffer buffer;
  std::optional<beast::error_code> read;
  // This pending read is what lets the client answer the bridge's pings while the pump below runs;
  // no data message should arrive meanwhile.
  browser_.ws().async_read(buffer, [&](beast::error_code ec, std::size_t) { read = ec; });
  // Three idle time-outs pass with nothing but pings and their answers.
  EXPECT_FALSE(browser_.pumpUntil([&] { return read.has_value(); }, 1000ms));
  // At 50 ms intervals up to 20 pings fit in 1000 ms, so five is a loose lower bound.
  EXPECT_GE(browser_.pings(), 5);

  runtime_.send(frameBytes(term::kFrameData, "still here"));
  ASSERT_TRUE(browser_.pumpUntil([&] { return read.has_value(); }, kWait));
  EXPECT_FALSE(*read) << read->message();
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), "still here");
  // result(0ms) only polls, so the session must still be running.
  EXPECT_FALSE(server_->result(0ms).has_value()) << "the session ended early";
}

TEST_F(BridgeRelay, BrowserThatNeverAnswersIsTakenAsGone) {
  open(quickPings());
  // The browser reads nothing, so it answers no ping.
  expectSessionEndedCleanly();
  EXPECT_TRUE(runtime_.closedWithoutData());
  // The connection was dropped, not closed with a handshake.
  const auto ended = browser_.readToEnd();
  // A dropped connection reads as an error other than websocket::error::closed.
  EXPECT_NE(ended, websocket::error::closed) << ended.message();
}

// The Origin host must equal the Host header, ignoring case and including the port; a request
// without Origin is accepted.
TEST_F(BridgeRelay, UpgradeIsRefusedUnlessTheOriginIsTheRequestsHost) {
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(const std::string& host)> origin;
    bool accepted;
  };
  const Case cases[] = {
      {"no origin", [](const std::string&) { return std::nullopt; }, true},
      {"same host, other case",
       [](const std::string& host) { return "http://LOCALHOST" + host.substr(9); }, true},
      {"other host", [](const std::string&) { return "http://evil.example"; }, false},
      {"same name, other port", [](const std::string&) { return "http://localhost:1"; }, false},
  };
  for (const auto& c : cases) {
    // Each case gets its own socket path, o0 to o3, taken from its index in the array.
    const std::string path = (dir_.path() / (std::string("o") + std::to_string(&c - cases))).string();
    // The runtime must listen before the server runs, because the bridge dials it before answering
    // the upgrade.
    ScriptedRuntime runtime(path);
    BridgeServer server(path, {});
    Browser browser;
    const auto port = server.port();
    const auto origin = c.origin("localhost:" + std::to_string(port));
    const auto ec = browser.open(port, origin);
    ASSERT_TRUE(runtime.accept()) << c.name;  // dialled before the upgrade is answered
    if (c.accepted) {
      EXPECT_FALSE(ec) << c.name << ": " << ec.message();
      EXPECT_EQ(browser.response().result(), http::status::switching_protocols) << c.name;
      continue;
    }
    EXPECT_EQ(browser.response().result(), http::status::forbidden) << c.name;
    // The refusal quotes the origin and browser.host(). The response body carries it with a
    // trailing newline, and the result carries it without.
    const std::string message = "request origin \"" + *origin +
                                "\" is not authorized for host \"" + browser.host() + "\"";
    EXPECT_EQ(browser.response().body(), message + "\n") << c.name;
    const auto result = server.result();
    ASSERT_TRUE(result.has_value()) << c.name;
    ASSERT_FALSE(result->has_value()) << c.name;
    EXPECT_EQ(result->error().message, message) << c.name;
    EXPECT_TRUE(runtime.closedWithoutData()) << c.name;
  }
}

// Writes a raw upgrade request (plus `extra` bytes in the same write) and
// returns everything the server sends until it closes.
std::string rawUpgrade(unsigned short port, std::string_view extra) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  const std::string request = std::string(
                                  "GET /ws/term/web/1 HTTP/1.1\r\n"
                                  "Host: localhost\r\n"
                                  "Upgrade: websocket\r\n"
                                  "Connection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                  "Sec-WebSocket-Version: 13\r\n\r\n") +
                              std::string(extra);
  net::write(socket, net::buffer(request));
  std::string answer;
  beast::error_code ec;
  char buffer[4096];
  while (!ec) {
    const auto n = socket.read_some(net::buffer(buffer), ec);
    answer.append(buffer, n);
  }
  return answer;
}

TEST_F(BridgeRelay, UnreachableRuntimeLeavesTheUpgradeUnanswered) {
  // Nothing listens at this path, so the dial fails and the bridge closes the TCP connection with
  // no HTTP answer. The error text names the path.
  const std::string missing = (dir_.path() / "term-missing.sock").string();
  BridgeServer server(missing, {});
  EXPECT_EQ(rawUpgrade(server.port(), ""), "");
  const auto result = server.result();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().message,
            "dial unix " + missing + ": connect: no such file or directory");
}

TEST_F(BridgeRelay, BytesSentBeforeTheUpgradeIsAnsweredAreRefused) {
  server_ = std::make_unique<BridgeServer>(socket_path_, term::BridgeOptions{});
  // The extra bytes share the request's write, so they arrive before the upgrade is answered. The
  // bridge replies 400, and the runtime connection it already dialled is closed without data.
  const std::string answer = rawUpgrade(server_->port(), "\x82\x80xxxx");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
  EXPECT_TRUE(runtime_.accept());
  EXPECT_TRUE(runtime_.closedWithoutData());
  const auto result = server_->result();
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
}

// A real shell behind the fake runtime, reached the way the dashboard does:
// the "exec" request, then the socket it names.
class BridgeShell : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts the fake runtime on the control directory; a failed ASSERT in SetUp skips the test
    // body.
    auto fake = fakes::FakeTerminalRuntime::start(control_);
    ASSERT_TRUE(fake.has_value()) << fake.error().message;
    fake_ = std::move(*fake);
  }

  // Requests a terminal for slot 1 and opens the browser on it.
  void open(term::BridgeOptions options = {}) {
    // Writing "1 <id>" to the exec file asks for a terminal on slot 1. The fake answers by
    // creating term-<id>.sock, polled here for up to 6 s, and removing the exec file.
    ASSERT_TRUE(util::writeFileAtomic(control_ + "/exec", "1 " + id_, 0644).has_value());
    const auto deadline = std::chrono::steady_clock::now() + 6s;
    while (!std::filesystem::exists(socket_path_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(std::filesystem::exists(socket_path_));
    EXPECT_FALSE(std::filesystem::exists(control_ + "/exec"));  // the runtime took the request
    EXPECT_EQ(fake_->requests(), (std::vector<fakes::ExecRequest>{{1, id_}}));
    server_ = std::make_unique<BridgeServer>(socket_path_, options);
    ASSERT_FALSE(browser_.open(server_->port()));
  }

  void expectShellGone() {
    // After the session the fake must report one ended session, and the socket file must be gone.
    EXPECT_TRUE(fake_->waitSessionsEnded(1, kWait));
    EXPECT_FALSE(std::filesystem::exists(socket_path_));
    const auto result = server_->result();
    ASSERT_TRUE(result.has_value()) << "bridge still running";
    EXPECT_TRUE(result->has_value()) << result->error().message;
  }

  testsupport::TempDir dir_;
  std::string control_ = (dir_.path() / "apps/web/control").string();
  std::string id_ = "0123456789abcdef01234567";
  std::string socket_path_ = control_ + "/term-" + id_ + ".sock";
  std::unique_ptr<fakes::FakeTerminalRuntime> fake_;
  std::unique_ptr<BridgeServer> server_;
  Browser browser_;
};

TEST_F(BridgeShell, TypedCommandRunsAndItsOutputComesBack) {
  open();
  // The size goes first, so the shell has a terminal size before the command runs.
  ASSERT_FALSE(browser_.send(kSizeMessage, /*text=*/true));
  ASSERT_FALSE(browser_.send("echo hello\n"));
  // Once in the terminal's echo of the typed line, once from the command.
  const std::string output = browser_.readUntil("hello", 2);
  EXPECT_EQ(countOf(output, "hello"), 2u) << output;
  EXPECT_NE(output.find("hello\r\n"), std::string::npos) << output;
}

TEST_F(BridgeShell, SizeMessageSetsTheTerminalSize) {
  open();
  ASSERT_FALSE(browser_.send(kSizeMessage, /*text=*/true));
  ASSERT_FALSE(browser_.send("stty size\n"));
  // stty size prints rows then columns, so 40 rows by 120 columns reads back as "40 120".
  EXPECT_NE(browser_.readUntil("40 120").find("40 120"), std::string::npos);
  ASSERT_FALSE(browser_.send(R"({"cols":100,"rows":50})", /*text=*/true));
  ASSERT_FALSE(browser_.send("stty size\n"));
  EXPECT_NE(browser_.readUntil("50 100").find("50 100"), std::string::npos);
}

TEST_F(BridgeShell, ExitClosesWithShellExited) {
  open();
  ASSERT_FALSE(browser_.send("exit\n"));
  EXPECT_EQ(browser_.readToEnd(), websocket::error::closed);
  EXPECT_EQ(browser_.ws().reason().code, websocket::close_code::normal);
  EXPECT_EQ(browser_.ws().reason().reason, "shell exited");
  expectShellGone();
}

TEST_F(BridgeShell, ClosingTheBrowserHangsUpTheShell) {
  open();
  ASSERT_FALSE(browser_.send("echo ready\n"));
  // Both occurrences of "ready", the echo and the output, show the shell is running before the
  // close is sent.
  ASSERT_EQ(countOf(browser_.readUntil("ready", 2), "ready"), 2u);
  std::optional<beast::error_code> closed;
  browser_.ws().async_close(websocket::close_code::normal,
                            [&](beast::error_code ec) { closed = ec; });
  ASSERT_TRUE(browser_.pumpUntil([&] { return closed.has_value(); }, kWait));
  EXPECT_FALSE(*closed) << closed->message();
  expectShellGone();
}

TEST_F(BridgeShell, SilentBrowserEndsTheShell) {
  // With quick pings and a browser that never reads, the idle time-out ends the session and the
  // shell with it.
  open(quickPings());
  expectShellGone();
}

}  // namespace
