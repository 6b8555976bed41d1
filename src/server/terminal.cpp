// The browser terminal: the drawer fragment and the WebSocket route. The
// dashboard asks the runtime for a shell through the app's control directory
// ("exec"), waits for the runtime's socket, then relays until either side
// ends. It never runs a shell itself.
#include <chrono>
#include <filesystem>
#include <thread>

#include "http/upgrade.hpp"
#include "server/names.hpp"
#include "server/server.hpp"
#include "term/bridge.hpp"
#include "util/log.hpp"
#include "util/random.hpp"
#include "vyrstate/control.hpp"

namespace server {

namespace {

// With these values the route checks for the socket about every 150 ms, roughly 40 times, before
// answering 504.
constexpr auto kSocketWait = std::chrono::seconds(6);
constexpr auto kSocketPoll = std::chrono::milliseconds(150);

struct TermTarget {
  std::string app;
  std::uint32_t slot = 0;
};

// Both handlers answer 404 unless the app name passes validAppName and the slot parses.
std::optional<TermTarget> termTarget(const http::Request& req) {
  std::string app = req.param("name");
  auto slot = parseSlot(req.param("n"));
  if (!validAppName(app) || !slot) return std::nullopt;
  return TermTarget{app, *slot};
}

// The error_code overload makes a failed check count as "not there" instead of throwing.
bool pathExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

void server::termPane(http::Response& res, const http::Request& req) const {
  auto target = termTarget(req);
  if (!target) return http::plainError(res, 404, "404 page not found");
  pageData data;
  data.AppName = target->app;
  data.Slot = target->slot;
  render(res, "termpane", "termpane", std::move(data));
}

void server::termWS(http::Response& res, const http::Request& req) const {
  auto target = termTarget(req);
  if (!target) return http::plainError(res, 404, "404 page not found");
  // 12 random bytes become a 24-character hex id, fresh for each connection. TermSocket derives
  // the path to wait for from the app and this id.
  auto id_bytes = util::randomBytes(12);
  if (!id_bytes) return http::plainError(res, 500, "entropy");
  const std::string id = util::hexEncode(*id_bytes);
  // If the exec request cannot be written to the control directory, the route answers 409 and does
  // not wait.
  if (auto sent = vyrstate::SubmitExec(target->app, target->slot, id, paths_); !sent)
    return http::plainError(res, 409, "control dir not writable: " + sent.error().message);

  const std::string socket_path = vyrstate::TermSocket(target->app, id, paths_);
  const auto deadline = std::chrono::steady_clock::now() + kSocketWait;
  // Waiting sleeps on the request's own thread until the runtime has created the socket.
  while (!pathExists(socket_path)) {
    if (std::chrono::steady_clock::now() > deadline)
      return http::plainError(res, 504,
                              "no answer from the app's supervisor — it may predate terminals "
                              "(restart its unit after upgrading vyr)");
    std::this_thread::sleep_for(kSocketPoll);
  }
  // The upgrade callback runs after this handler has returned, so it captures copies of the path
  // and the target. A failure from Bridge can only be logged at that point.
  res.upgrade = [socket_path, target = *target](http::Upgrade& up) {
    auto ended = term::Bridge(socket_path, std::move(up.socket), std::move(up.request),
                              std::move(up.buffer));
    if (!ended)
      util::logLine("terminal " + target.app + "." + std::to_string(target.slot) + ": " +
                    ended.error().message);
  };
}

}  // namespace server
