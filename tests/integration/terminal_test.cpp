// The terminal routes through the real server: validation, the "exec"
// request, the wait for the runtime's socket, the Origin check, and a whole
// session against the fake runtime's real shell.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>

#include "fakes/fake_terminal_runtime.hpp"
#include "support/server_fixture.hpp"
#include "vyrstate/control.hpp"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using testsupport::RunningServer;

// A blocking WebSocket client whose reads give up after 10 s.
class TermClient {
 public:
  TermClient(unsigned short port, const std::string& target, const std::string& cookie,
             const std::string& origin = "") {
    ws_.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    // SO_RCVTIMEO makes a blocking read on this socket fail after 10 s instead of waiting forever,
    // which ends readUntil or readToClose with an error.
    timeval limit{10, 0};
    ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The decorator puts the session cookie and, only when one is given, an Origin header on the
    // upgrade request; [=] copies both strings into it.
    ws_.set_option(websocket::stream_base::decorator([=](websocket::request_type& req) {
      req.set(beast::http::field::cookie, cookie);
      if (!origin.empty()) req.set(beast::http::field::origin, origin);
    }));
    // The error_code overload keeps a refused upgrade in ec_ instead of throwing, for
    // handshakeError() and response() to report.
    ws_.handshake(response_, "127.0.0.1:" + std::to_string(port), target, ec_);
  }
  beast::error_code handshakeError() const { return ec_; }
  const websocket::response_type& response() const { return response_; }

  void sendText(const std::string& text) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(text));
  }
  void sendBinary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(boost::asio::buffer(bytes));
  }
  // Reads until the output holds `needle`; everything read.
  std::string readUntil(const std::string& needle) {
    // Each read yields one whole message; any error, including the receive timeout or a close,
    // ends the loop and returns what was gathered, which may then lack the needle.
    std::string all;
    while (all.find(needle) == std::string::npos) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      ws_.read(buffer, ec);
      if (ec) break;
      all += beast::buffers_to_string(buffer.data());
    }
    return all;
  }
  // Reads until the connection closes; the close reason.
  websocket::close_reason readToClose() {
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      ws_.read(buffer, ec);
      // The failing read has already handled the peer's close frame, so reason() holds its code
      // and text.
      if (ec) return ws_.reason();
    }
  }

 private:
  // io_ is declared before ws_ so it is constructed first and destroyed after the stream built on
  // it.
  boost::asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  websocket::response_type response_;
  beast::error_code ec_;
};

TEST(Terminal, BadNamesAndSlotsAreNotFoundAndWriteNothing) {
  RunningServer srv;
  const std::string cookie = srv.login();
  // Each target must be refused: 4294967296 is one past the 4294967295 the pane test accepts, and
  // the others carry a sign, an upper-case letter, a leading dash or trailing characters.
  const char* targets[] = {"web/4294967296", "web/-1", "Web/1", "-x/1", "web/1x", "web/+1"};
  for (const char* t : targets) {
    for (const char* prefix : {"/partials/termpane/", "/ws/term/"}) {
      auto res = srv.get(std::string(prefix) + t, cookie);
      EXPECT_EQ(res.status, 404) << prefix << t;
      EXPECT_EQ(res.body, "404 page not found\n") << prefix << t;
    }
  }
  // Refused requests create nothing under the Apps directory.
  EXPECT_TRUE(std::filesystem::is_empty(srv.paths().Apps));
}

TEST(Terminal, PaneCarriesAppAndSlotInDataAttributesOnly) {
  RunningServer srv;
  auto res = srv.get("/partials/termpane/web/4294967295", srv.login());
  ASSERT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("data-app=\"web\" data-slot=\"4294967295\""), std::string::npos);
  EXPECT_NE(res.body.find("terminal · web.4294967295"), std::string::npos);
  EXPECT_NE(res.body.find("connecting…"), std::string::npos);
  EXPECT_NE(res.body.find("data-drawer-resize"), std::string::npos);
  auto script = res.body.find("<script>");
  ASSERT_NE(script, std::string::npos);
  // The app name may appear only in the data attributes, never after the opening script tag.
  EXPECT_EQ(res.body.find("web", script), std::string::npos) << "no value inside the script";
}

TEST(Terminal, SessionWithTheRuntimesShell) {
  RunningServer srv;
  const std::string cookie = srv.login();
  auto runtime = fakes::FakeTerminalRuntime::start(vyrstate::controlDir("web", srv.paths()));
  ASSERT_TRUE(runtime) << runtime.error().message;

  TermClient client(srv.port(), "/ws/term/web/2", cookie);
  ASSERT_FALSE(client.handshakeError()) << client.handshakeError().message();
  // The text frame carries the terminal size; binary frames carry keystrokes.
  client.sendText(R"({"cols":120,"rows":40})");
  // The quotes make the typed line differ from its output: the terminal echo shows hel''lo, so
  // waiting for hello waits for the shell itself, and stty size prints rows then columns, here 40
  // 120.
  client.sendBinary("stty size; echo hel''lo\n");
  std::string out = client.readUntil("hello");
  EXPECT_NE(out.find("40 120"), std::string::npos) << out;
  client.sendBinary("exit\n");
  auto reason = client.readToClose();
  EXPECT_EQ(reason.code, websocket::close_code::normal);
  EXPECT_EQ(std::string(reason.reason.c_str()), "shell exited");

  // One session must make exactly one exec request, for slot 2, with a 24-character lowercase hex
  // id.
  auto requests = (*runtime)->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].slot, 2u);
  EXPECT_EQ(requests[0].id.size(), 24u);
  EXPECT_EQ(requests[0].id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Terminal, ForeignOriginIsRefusedAfterTheExecRequest) {
  RunningServer srv;
  const std::string cookie = srv.login();
  auto runtime = fakes::FakeTerminalRuntime::start(vyrstate::controlDir("web", srv.paths()));
  ASSERT_TRUE(runtime) << runtime.error().message;
  // A raw upgrade request is sent instead of TermClient so the status of the refused upgrade can
  // be read directly.
  auto res = testsupport::request(srv.port(), "GET", "/ws/term/web/1",
                                 {{"Cookie", cookie},
                                  {"Connection", "Upgrade"},
                                  {"Upgrade", "websocket"},
                                  {"Sec-WebSocket-Version", "13"},
                                  {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                  {"Origin", "http://evil.example"}});
  EXPECT_EQ(res.status, 403);
  // The exec request has already been made when the Origin check refuses the upgrade.
  EXPECT_EQ((*runtime)->requests().size(), 1u);
}

TEST(Terminal, NoRuntimeAnswers504AndLeavesOneExecRequest) {
  RunningServer srv;
  const auto started = std::chrono::steady_clock::now();
  // No fake runtime is started, so nothing answers the exec request and the server gives up after
  // its wait.
  auto res = srv.get("/ws/term/web/1", srv.login());
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(res.status, 504);
  EXPECT_EQ(res.body,
            "no answer from the app's supervisor — it may predate terminals (restart its unit "
            "after upgrading vyr)\n");
  // The answer may come no sooner than 6 s, showing the server waited for the runtime's socket.
  EXPECT_GE(waited, std::chrono::seconds(6));
  const std::string exec = vyrstate::controlDir("web", srv.paths()) + "/exec";
  ASSERT_TRUE(std::filesystem::exists(exec));
  std::string content = testsupport::readFile(exec);
  // The exec file is left in place, its request starting with the slot number 1 and a space.
  EXPECT_TRUE(content.starts_with("1 ")) << content;
}

}  // namespace
