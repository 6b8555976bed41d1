// The listener with a router and the embedded assets, over real sockets.
#include "http/listener.hpp"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <stdexcept>
#include <thread>

#include "http/router.hpp"
#include "http/static_files.hpp"
#include "http/upgrade.hpp"
#include "support/http_client.hpp"
#include "util/embedded.hpp"

namespace {

using testsupport::HttpConnection;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1 << 20;

// Fixture for every TEST_F below: each test gets a fresh router, a listener on a port the system
// picks, and a thread blocked in serve. SetUp builds these and TearDown ends them, so each test
// runs against a newly started server.
class ListenerTest : public ::testing::Test {
 protected:
  // All routes are registered before the serve thread starts, so dispatch on the serve thread
  // never sees the router while it is still being changed.
  void SetUp() override {
    // The third argument is the time at SetUp. RangesAndConditionalRequests sends the served
    // Last-Modified back as If-Modified-Since and expects 304, so it needs only that header to be
    // sent back unchanged.
    router_.handle("GET /assets/", http::staticAssets("/assets/", http::embeddedAssets(),
                                                      std::chrono::system_clock::now()));
    router_.handle("GET /healthz", [](http::Response& res, const http::Request&) {
      res.setHeader("Content-Type", "text/plain; charset=utf-8");
      res.write("ok\n");
    });
    // Answers formValue("a"), a bar, then the raw body length. With query a=query and body
    // "a=body+text&b=2", the answer is "body text|15": the form body wins over the query, '+'
    // decodes to a space, and 15 counts the undecoded bytes.
    router_.handle("POST /echo", [](http::Response& res, const http::Request& req) {
      res.setHeader("Content-Type", "text/plain; charset=utf-8");
      res.write(req.formValue("a") + "|" + std::to_string(req.body.size()));
    });
    router_.handle("GET /peer", [](http::Response& res, const http::Request& req) { res.write(req.remote_addr); });
    // Assigns 8 MiB straight into the body. ClientsGoingAwayEndOnlyTheirConnection uses it to make
    // the server write for long enough that a client can leave partway through.
    router_.handle("GET /big", [](http::Response& res, const http::Request&) {
      res.body.assign(8 * kMiB, 'x');
    });
    // Sets a value taken from the query, a name with a space in it, and a wrong Content-Length.
    // HandlerHeadersCannotBreakTheFraming expects the listener to drop the bad name and to send
    // its own length of 1 for the one-byte body.
    router_.handle("GET /headers", [](http::Response& res, const http::Request& req) {
      res.setHeader("X-Echo", req.formValue("v"));
      res.setHeader("Bad Name", "x");
      res.setHeader("Content-Length", "999");  // framing is the listener's
      // With close=1 the handler asks for the connection to end after this answer, and the test
      // waits for the socket to close.
      if (req.formValue("close") == "1") res.setHeader("Connection", "close");
      res.write("h");
    });
    // The exception leaves the handler. AThrowingHandlerGets500 expects a 500, a closed
    // connection, and a server that still answers.
    router_.handle("GET /throw", [](http::Response&, const http::Request&) {
      throw std::runtime_error("handler failed");
    });
    router_.handle("GET /upgrade", [](http::Response& res, const http::Request&) {
      // Answers 101, then echoes five bytes: those the listener had already
      // read past the request, then the rest from the socket.
      res.upgrade = [](http::Upgrade& up) {
        // After an upgrade the handler owns the raw socket and writes the 101 head itself. Nothing
        // set on res reaches the client.
        boost::asio::write(up.socket, boost::asio::buffer(std::string_view(
                                          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: echo\r\n"
                                          "Connection: Upgrade\r\n\r\n")));
        // up.buffer holds the bytes the listener read beyond the request head. In
        // UpgradeHandsOverTheConnection these can be "HEL", sent in the same write as the request.
        std::string got(static_cast<const char*>(up.buffer.data().data()), up.buffer.size());
        // Tops up to exactly five bytes. A buffer holding "HEL" makes this read the 2 bytes "LO";
        // an empty buffer makes it read all 5. asio::read blocks until the string is full.
        if (got.size() < 5) {
          std::string more(5 - got.size(), '\0');
          boost::asio::read(up.socket, boost::asio::buffer(more));
          got += more;
        }
        // The client then reads to EOF, so the test expects the connection to end once this
        // function returns.
        boost::asio::write(up.socket, boost::asio::buffer(got));
      };
    });

    // Port "0" lets the system pick a free port; port() reports the one it chose. ListenerOpen
    // shows that an empty host is reported as ":port".
    auto opened = http::Listener::open("", "0");
    // ASSERT in SetUp returns early and leaves listener_ null, which TearDown checks for.
    ASSERT_TRUE(opened) << opened.error().message;
    listener_ = std::move(*opened);
    port_ = listener_->port();
    ASSERT_NE(port_, 0);
    // serve blocks this thread until close() is called. Its final error message is kept so
    // TearDown can check how serving ended.
    thread_ = std::thread([this] {
      serve_result_ = listener_->serve([this](http::Response& res, http::Request& req) {
                                 router_.dispatch(res, req);
                               }).message;
    });
  }

  // close() must come before join(): serve only returns once the listener is closed, so joining
  // first would wait forever.
  void TearDown() override {
    // Reached when SetUp failed before the listener was set; there is no thread to join.
    if (!listener_) return;
    listener_->close();
    thread_.join();
    EXPECT_EQ(serve_result_, "http: Server closed");
  }

  // The server still answers a fresh connection.
  void expectServing() {
    // testsupport::request opens a new connection, so this checks that the server still accepts,
    // not just that an old connection survived.
    auto res = testsupport::request(port_, "GET", "/healthz");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "ok\n");
  }

  // The name is relative to the embedded "assets/" directory, for example "xterm.css".
  std::string asset(std::string_view name) {
    return std::string(*util::embeddedFile("assets/" + std::string(name)));
  }

  http::Router router_;
  std::unique_ptr<http::Listener> listener_;
  unsigned short port_ = 0;
  std::thread thread_;
  std::string serve_result_;
};

// Each row gives a target, its expected status and Content-Type. Every answer, including the 404
// and the directory listing, must carry a Content-Length equal to its body size and a Date header.
TEST_F(ListenerTest, ServesEmbeddedAssets) {
  struct Case {
    std::string target;
    int status;
    std::string type;
  };
  const Case cases[] = {
      {"/assets/htmx.min.js", 200, "text/javascript; charset=utf-8"},
      {"/assets/app.css", 200, "text/css; charset=utf-8"},
      {"/assets/xterm.css", 200, "text/css; charset=utf-8"},
      {"/assets/addon-fit.js", 200, "text/javascript; charset=utf-8"},
      {"/assets/missing.js", 404, "text/plain; charset=utf-8"},
      {"/assets/", 200, "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto res = testsupport::request(port_, "GET", c.target);
    EXPECT_EQ(res.status, c.status) << c.target;
    EXPECT_EQ(res.header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(res.header("Content-Length"), std::to_string(res.body.size())) << c.target;
    EXPECT_FALSE(res.header("Date").empty()) << c.target;
    // The listing has no embedded file to compare against. substr(8) removes the 8 characters of
    // "/assets/", turning "/assets/app.css" into "app.css".
    if (c.status == 200 && c.target != "/assets/") {
      EXPECT_EQ(res.body, asset(c.target.substr(8)));
    }
  }
  EXPECT_EQ(testsupport::request(port_, "GET", "/assets/missing.js").body, "404 page not found\n");
  // The listing must link every embedded file, including xterm.js, which the table above never
  // fetches.
  const std::string listing = testsupport::request(port_, "GET", "/assets/").body;
  for (const char* name : {"app.css", "htmx.min.js", "xterm.js", "xterm.css", "addon-fit.js"})
    EXPECT_NE(listing.find("<a href=\"" + std::string(name) + "\">" + name + "</a>"), std::string::npos)
        << name;

  // A directory without its trailing slash is redirected with 301 to the form with the slash.
  auto moved = testsupport::request(port_, "GET", "/assets");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.header("Location"), "/assets/");
}

TEST_F(ListenerTest, RangesAndConditionalRequests) {
  const std::string css = asset("xterm.css");
  // Byte ranges are inclusive: 10-19 covers 10 bytes, so it matches substr(10, 10). Content-Range
  // gives the full size after the slash.
  auto one = testsupport::request(port_, "GET", "/assets/xterm.css", {{"Range", "bytes=10-19"}});
  EXPECT_EQ(one.status, 206);
  EXPECT_EQ(one.body, css.substr(10, 10));
  EXPECT_EQ(one.header("Content-Range"), "bytes 10-19/" + std::to_string(css.size()));

  // "0-4" is the first five bytes and "-5" is the last five. Two ranges produce a multipart
  // answer, where each part's data follows a blank line and ends with CRLF.
  auto many = testsupport::request(port_, "GET", "/assets/xterm.css", {{"Range", "bytes=0-4,-5"}});
  EXPECT_EQ(many.status, 206);
  EXPECT_TRUE(many.header("Content-Type").starts_with("multipart/byteranges; boundary="));
  EXPECT_NE(many.body.find("\r\n\r\n" + css.substr(0, 5) + "\r\n"), std::string::npos);
  EXPECT_NE(many.body.find("\r\n\r\n" + css.substr(css.size() - 5) + "\r\n"), std::string::npos);

  auto full = testsupport::request(port_, "GET", "/assets/xterm.css");
  // The ETag of a full answer, sent back as If-None-Match, gives a 304 with no body and no
  // Content-Length, but the ETag is repeated.
  const std::string etag = full.header("ETag");
  ASSERT_FALSE(etag.empty());
  auto cached = testsupport::request(port_, "GET", "/assets/xterm.css", {{"If-None-Match", etag}});
  EXPECT_EQ(cached.status, 304);
  EXPECT_EQ(cached.body, "");
  EXPECT_EQ(cached.header("Content-Length"), "");
  EXPECT_EQ(cached.header("ETag"), etag);
  // Sending Last-Modified back unchanged as If-Modified-Since also yields 304.
  auto dated = testsupport::request(port_, "GET", "/assets/xterm.css",
                                    {{"If-Modified-Since", full.header("Last-Modified")}});
  EXPECT_EQ(dated.status, 304);
}

// Every request here shares one socket. Any framing error, such as a HEAD answer that carries a
// body, corrupts the answers that follow.
TEST_F(ListenerTest, KeepAliveAndHeadOnOneConnection) {
  HttpConnection conn(port_);
  // HEAD reports the full asset length in Content-Length while sending no body.
  auto head = conn.request("HEAD", "/assets/xterm.css");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(asset("xterm.css").size()));
  EXPECT_EQ(head.body, "");
  // Had the HEAD answer carried a body, these would read it as garbage.
  auto first = conn.request("GET", "/peer");
  auto second = conn.request("POST", "/echo?a=query", {{"Content-Type", "application/x-www-form-urlencoded"}},
                             "a=body+text&b=2");
  EXPECT_EQ(first.status, 200);
  EXPECT_TRUE(first.body.starts_with("127.0.0.1:")) << first.body;
  EXPECT_EQ(second.body, "body text|15");
  // The peer string includes the client's port, so an identical answer proves the connection was
  // reused and not reopened.
  EXPECT_EQ(conn.request("GET", "/peer").body, first.body);  // still the same connection
  // /nothing has no route. 19 is the length of "404 page not found\n" (18 characters plus the
  // newline), which HEAD reports without sending it.
  EXPECT_EQ(conn.request("HEAD", "/nothing").header("Content-Length"), "19");
}

TEST_F(ListenerTest, ChunkedBodiesAndExpectContinue) {
  HttpConnection conn(port_);
  // Chunks of 2 and 3 bytes join into the 5-byte body "a=xyz", so formValue("a") is "xyz" and the
  // answer is "xyz|5".
  auto chunked = conn.request("POST", "/echo",
                              {{"Content-Type", "application/x-www-form-urlencoded"},
                               {"Transfer-Encoding", "chunked"}},
                              "2\r\na=\r\n3\r\nxyz\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.body, "xyz|5");

  // The head is sent alone with Expect: 100-continue. The server must send the interim 100 before
  // the client sends the 3-byte body; the final answer "1|3" then arrives on the same connection.
  ASSERT_TRUE(conn.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\n"));
  EXPECT_EQ(conn.readResponse().status, 100);
  ASSERT_TRUE(conn.send("a=1"));
  EXPECT_EQ(conn.readResponse().body, "1|3");
}

// The limit is 10 MiB of body. The cases check its exact edge and a chunked body whose size is
// only known while reading.
TEST_F(ListenerTest, BodiesOverTenMiBAreRefused) {
  struct Case {
    std::string name, head;
    std::string body;
    int status;
  };
  std::string chunks;
  // "100000" is hexadecimal for 1,048,576, which is kMiB, so 11 chunks make 11 MiB, over the
  // limit.
  for (int i = 0; i < 11; ++i) chunks += "100000\r\n" + std::string(kMiB, 'a') + "\r\n";
  chunks += "0\r\n\r\n";
  // 10 * kMiB bytes is accepted; one byte more is refused even though the client declared its
  // length in advance.
  const Case cases[] = {
      {"exactly the limit", "Content-Length: " + std::to_string(10 * kMiB), std::string(10 * kMiB, 'a'), 200},
      {"one byte over", "Content-Length: " + std::to_string(10 * kMiB + 1), std::string(10 * kMiB + 1, 'a'), 400},
      {"chunked", "Transfer-Encoding: chunked", chunks, 400},
  };
  for (const auto& c : cases) {
    HttpConnection conn(port_);
    // c.head completes the header block and the extra CRLF ends it, so the body follows directly.
    conn.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n" + c.head + "\r\n\r\n");
    conn.send(c.body);  // the server may stop reading early; it still answers
    auto res = conn.readResponse();
    EXPECT_EQ(res.status, c.status) << c.name;
    // A refusal also ends the connection: the answer says Connection: close and the socket must
    // close within 3 seconds.
    if (c.status == 400) {
      EXPECT_EQ(res.body, "400 Bad Request: request body too large\n") << c.name;
      EXPECT_EQ(res.header("Connection"), "close") << c.name;
      EXPECT_TRUE(conn.waitClosed(3s)) << c.name;
    }
  }
  expectServing();
}

TEST_F(ListenerTest, HeadersOverOneMiBAreRefused) {
  HttpConnection conn(port_);
  // One header value of kMiB + 100 bytes on its own exceeds the 1 MiB head limit, which gives
  // status 431.
  conn.send("GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(kMiB + 100, 'h') + "\r\n\r\n");
  auto res = conn.readResponse();
  EXPECT_EQ(res.status, 431);
  EXPECT_EQ(res.body, "431 Request Header Fields Too Large\n");
  EXPECT_TRUE(conn.waitClosed(3s));

  // Many headers that together stay under the limit are fine.
  http::Headers headers;
  // 100 headers of about 1000 bytes each make roughly 100 KB in total, well below 1 MiB.
  for (int i = 0; i < 100; ++i) headers.emplace("X-H" + std::to_string(i), std::string(1000, 'v'));
  EXPECT_EQ(testsupport::request(port_, "GET", "/healthz", headers).status, 200);
}

TEST_F(ListenerTest, MalformedRequestsGet400AndTheServerGoesOn) {
  // Each input fails at a different stage: the request line, the version, a target without a
  // leading slash, a header line without a colon, a non-numeric Content-Length, and a chunk size
  // that is not hexadecimal.
  const std::string inputs[] = {
      "GARBAGE\r\n\r\n",
      "GET /healthz HTTP/9\r\n\r\n",
      "GET nopath HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /healthz HTTP/1.1\r\nBad Header Line\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
  };
  for (const auto& input : inputs) {
    // rawExchange sends the bytes unchanged and returns everything the server wrote back.
    const std::string answer = testsupport::rawExchange(port_, input);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << input << "→" << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << input;
  }
  // A malformed escape in a well-formed request is the router's 400; the
  // connection stays usable.
  HttpConnection conn(port_);
  // "%zz" is not a valid escape. This 400 comes from the router, not the parser, so the next
  // request on the same connection still succeeds.
  EXPECT_EQ(conn.request("GET", "/app%zz").status, 400);
  EXPECT_EQ(conn.request("GET", "/healthz").status, 200);
  expectServing();
}

// Each block's HttpConnection closes its socket as it leaves scope, which simulates a client
// vanishing at the point named in each comment.
TEST_F(ListenerTest, ClientsGoingAwayEndOnlyTheirConnection) {
  {
    HttpConnection conn(port_);  // leaves in the middle of a body
    conn.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nonly a bit");
  }
  {
    HttpConnection conn(port_);  // leaves in the middle of the request head
    conn.send("GET /healthz HTTP/1.1\r\nHo");
  }
  {
    // The client asks for 8 MiB and leaves without reading, so the server's write fails partway
    // through on that connection only.
    HttpConnection conn(port_);  // leaves while a large answer is written
    conn.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  { HttpConnection conn(port_); }  // connects and leaves at once
  expectServing();
  // The big answer arrives whole for a client that stays.
  EXPECT_EQ(testsupport::request(port_, "GET", "/big").body.size(), 8 * kMiB);
}

TEST_F(ListenerTest, HandlerHeadersCannotBreakTheFraming) {
  HttpConnection conn(port_);
  // v decodes to "a", CR, LF, "Injected: yes". The expected "a  Injected: yes" has the CR and LF
  // each turned into a space, so no second header line is formed.
  auto res = conn.request("GET", "/headers?v=a%0D%0AInjected:+yes");
  EXPECT_EQ(res.header("X-Echo"), "a  Injected: yes");
  EXPECT_EQ(res.header("Injected"), "");
  EXPECT_EQ(res.header("Bad Name"), "");
  // The handler's "999" is replaced by the real length of the one-byte body "h".
  EXPECT_EQ(res.header("Content-Length"), "1");
  EXPECT_EQ(res.body, "h");
  // A handler may end the connection after its answer.
  auto last = conn.request("GET", "/headers?close=1");
  EXPECT_EQ(last.header("Connection"), "close");
  EXPECT_TRUE(conn.waitClosed(3s));
}

TEST_F(ListenerTest, AThrowingHandlerGets500) {
  HttpConnection conn(port_);
  auto res = conn.request("GET", "/throw");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "500 Internal Server Error\n");
  // After a 500 the connection is closed rather than kept alive.
  EXPECT_TRUE(conn.waitClosed(3s));
  expectServing();
}

TEST_F(ListenerTest, UpgradeHandsOverTheConnection) {
  HttpConnection conn(port_);
  // The first bytes after the request arrive with it, the rest later.
  ASSERT_TRUE(conn.send("GET /upgrade HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: echo\r\n\r\nHEL"));
  std::this_thread::sleep_for(50ms);  // lets the two writes arrive apart; the test holds either way
  ASSERT_TRUE(conn.send("LO"));
  // Half-closing the write side lets readToEnd return once the server closes after its five-byte
  // echo.
  conn.shutdownWrite();
  const std::string answer = conn.readToEnd();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << answer;
  // The echo must follow the 101 head's blank line, with "HEL" from the buffer and "LO" read from
  // the socket.
  EXPECT_TRUE(answer.ends_with("\r\n\r\nHELLO")) << answer;
  expectServing();
}

TEST_F(ListenerTest, PeerAddressOverIPv6IsBracketed) {
  std::unique_ptr<HttpConnection> conn;
  try {
    // The connection constructor throws runtime_error when "::1" cannot be reached, and the test
    // is then skipped, not failed.
    conn = std::make_unique<HttpConnection>(port_, "::1");
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "no IPv6 loopback: " << e.what();
  }
  const std::string peer = conn->request("GET", "/peer").body;
  // An IPv6 peer is written in brackets, so the colon before the port cannot be confused with the
  // colons inside the address.
  EXPECT_TRUE(peer.starts_with("[::1]:")) << peer;
}

TEST(ListenerOpen, ReportsListenErrorsLikeTheRuntime) {
  auto first = http::Listener::open("127.0.0.1", "0");
  ASSERT_TRUE(first) << first.error().message;
  const std::string busy = std::to_string((*first)->port());
  // Each case pairs a host and port with the expected message: "abc" fails the port-name lookup,
  // 99999 is above 65535, and the busy port fails to bind with an explicit host or an empty one,
  // which is printed as ":port".
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {{"", "abc"}, "listen tcp: lookup tcp/abc: unknown port"},
      {{"", "99999"}, "listen tcp: address 99999: invalid port"},
      {{"127.0.0.1", busy}, "listen tcp 127.0.0.1:" + busy + ": bind: address already in use"},
      {{"", busy}, "listen tcp :" + busy + ": bind: address already in use"},
  };
  for (const auto& [where, want] : cases) {
    auto opened = http::Listener::open(where.first, where.second);
    // first stays open for the whole loop, so the busy port stays taken until the test ends.
    ASSERT_FALSE(opened) << where.second;
    EXPECT_EQ(opened.error().message, want);
  }
}

}  // namespace
