// The one administrator account and its sessions.
//
// The account lives in "auth.json" in the dashboard's data directory (format:
// docs/auth-file.md). While no account exists a one-time setup token is
// printed to standard output, and `Setup` creates the account with it.
// Passwords are checked with Argon2id; a session is a stateless cookie
// "vyr_dash_session" = "<expiry>.<HMAC-SHA256 of expiry>" keyed with the
// account's session key. Logins are throttled per client host.
//
// The file is the administration interface: deleting it while the dashboard
// runs is noticed at the next NeedsSetup/Valid/Setup/Login (one stat each),
// which drops the account and prints a new setup token. A file that appears
// while no account is loaded is picked up the same way. A loaded account is
// never re-read.
//
// Ownership and threads: `Load` makes the one `Auth`, which the server keeps
// and shares with every request task. NeedsSetup, Setup, Login and Valid are
// safe from any thread; each holds the one lock for its whole run, password
// hashing and the file access included, so logins run one at a time. The
// static cookie helpers and the free functions touch no shared state. `Seed`
// and `Load` run before serving.
//
// Nothing here logs: errors carry the user-facing message and the setup token
// goes only to the output stream. The password, the token and the session key
// never appear in an error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/random.hpp"

namespace auth {

inline constexpr std::string_view kFileName = "auth.json";
inline constexpr std::string_view kCookieName = "vyr_dash_session";
// How long a session cookie (and its Max-Age) lasts.
inline constexpr std::chrono::seconds kSessionLifetime{7 * 24 * 3600};
// At most kMaxAttempts admitted logins per client host within kThrottleWindow.
inline constexpr std::chrono::seconds kThrottleWindow{60};
inline constexpr std::size_t kMaxAttempts = 5;

// The content of auth.json.
struct record {
  std::string User;        // exactly as entered at setup
  std::string Salt;        // 16 random bytes, standard base64 with padding
  std::string Hash;        // 32-byte Argon2id output, standard base64 with padding
  std::string SessionKey;  // randomToken(32); the HMAC key in this text form
};

// What the store takes from the outside world; tests replace these.
struct Seams {
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
  // Cryptographic random bytes; a failure is fatal to the process.
  std::function<util::Result<std::string>(std::size_t)> random = util::randomBytes;
  // Where setup tokens are printed (standard output, not the log).
  std::ostream* out = &std::cout;
};

class Auth;

// Creates `dir` (0700, with parents) and loads "<dir>/auth.json". Without the
// file, prints the first-boot line with a new setup token to `seams.out`.
// Errors: the system error when the directory cannot be made or the file
// cannot be read; "<path>: <parse error> (delete it to reset)" when the file
// is not a valid account file.
util::Result<std::unique_ptr<Auth>> Load(const std::string& dir, Seams seams = {});

// Demonstration mode, before Load: writes "<dir>/auth.json" (0600; `dir` made
// 0700) for `user` and `password` with a fresh salt and session key,
// replacing any earlier file.
util::Result<void> Seed(const std::string& dir, std::string_view user, std::string_view password,
                        const Seams& seams = {});

class Auth {
 public:
  Auth(const Auth&) = delete;
  Auth& operator=(const Auth&) = delete;

  // True while no account exists.
  bool NeedsSetup();

  // Creates the account. Errors, checked in this order: "already
  // configured"; a wrong or empty token; an empty user or a password under
  // 8 bytes; the serialisation or file write error (no account then).
  util::Result<void> Setup(std::string_view token, std::string_view user, std::string_view password);

  // Checks the credentials and answers the session cookie value, valid for
  // 7 days. `remote_addr` is the request's peer address ("host:port",
  // "[v6]:port"); its host part is the throttle key. Errors: "too many
  // attempts — wait a minute", "not configured", "wrong username or
  // password".
  util::Result<std::string> Login(std::string_view remote_addr, std::string_view user,
                                  std::string_view password);

  // True when `cookie` — the value of the request's first "vyr_dash_session"
  // cookie (not the whole Cookie header), nothing when it has none — is an
  // unexpired session signed with the current account's key.
  bool Valid(const std::optional<std::string>& cookie);

  // The Set-Cookie header value that stores session `value` for 7 days;
  // `secure` adds the Secure attribute (the caller decides it from TLS or
  // the forwarded protocol).
  static std::string SetCookie(std::string_view value, bool secure);
  // The Set-Cookie header value that removes the session cookie.
  static std::string ClearCookie();

  // Client keys the throttle currently remembers (for tests and metrics).
  std::size_t throttledClients();

 private:
  friend util::Result<std::unique_ptr<Auth>> Load(const std::string& dir, Seams seams);
  using Clock = std::chrono::system_clock;

  Auth(std::string path, Seams seams);

  // Brings the in-memory account in line with the file (see the header
  // comment). Caller holds mu_.
  void syncLocked();
  // A new setup token, printed with `prefix` to the output stream.
  void newSetupTokenLocked(std::string_view prefix);
  // Drops attempts older than the window, and clients left with none.
  void pruneAttemptsLocked(Clock::time_point now);

  const std::string path_;  // "<data dir>/auth.json"
  const Seams seams_;

  std::mutex mu_;  // guards every field below
  std::optional<record> rec_;  // none: not configured
  std::string setupToken_;     // 22 characters while rec_ is none
  std::map<std::string, std::vector<Clock::time_point>, std::less<>> attempts_;
};

// ---- Pure parts, exposed for tests and benchmarks ----

// Decodes auth.json. The text must be one JSON object; the four keys match
// without regard to case (an exact match wins), may be null or missing
// (empty), and must otherwise be strings; other keys are ignored.
util::Result<record> parseRecord(std::string_view text);

// Encodes a record: the four keys in order, one space of indentation per
// level, no final newline. Fails on text that is not valid UTF-8.
util::Result<std::string> renderRecord(const record& rec);

// Argon2id (version 0x13, t=3, m=65536 KiB, p=4) of the password bytes over
// the raw salt bytes: 32 raw bytes.
util::Result<std::string> passwordHash(std::string_view password, std::string_view salt);

// HMAC-SHA256 keyed with the bytes of `key` over `text`, in base64url without
// padding (43 characters).
std::string mac(std::string_view key, std::string_view text);

// A session cookie value: the expiry in Unix seconds, ".", its mac.
std::string sign(std::string_view key, std::int64_t expiry);

// The throttle key of a peer address: its host part without brackets, or the
// whole text when it has no port.
std::string clientKey(std::string_view remote_addr);

}  // namespace auth
