/*
 * Keeps the single administrator account in a JSON file and decides setup, login and session
 * checks against it. Load builds the one Auth from the file or, when the file is absent, prints a
 * setup token. Every public method then takes mu_ and calls syncLocked, which notices the file
 * being deleted (the account is dropped and a new token printed) or appearing while unconfigured
 * (it is adopted). Setup and Seed build a record through newRecord and renderRecord and write it
 * atomically. Login throttles by clientKey, hashes with passwordHash and answers sign's cookie
 * value, which Valid later checks with mac against the same session key.
 */
#include "auth/auth.hpp"

#include <argon2.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/path.hpp"
#include "util/text.hpp"

namespace auth {

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kSetupTokenBytes = 16;
constexpr std::size_t kSessionKeyBytes = 32;
constexpr std::size_t kMinPassword = 8;  // bytes, not characters
constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

// The two prefixes differ, so the output tells whether a token came from startup or from the file
// being removed while running.
constexpr std::string_view kFirstBoot = "vyr-dashboard: first boot — create the account with setup token: ";
constexpr std::string_view kRemoved = "vyr-dashboard: auth file removed — create the account with setup token: ";

std::string base64(std::string_view bytes) {
  // Four output characters per started group of three input bytes: 16 bytes give 4*6 = 24
  // characters and 32 bytes give 44. The resize keeps exactly the count the encoder reports.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string base64url(std::string_view bytes) {
  std::string out = base64(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard base64 with padding; nothing for any other text. The checks come
// first because OpenSSL's block decoder tolerates whitespace and keeps the
// padding's zero bytes.
std::optional<std::string> unbase64(std::string_view text) {
  // The length must be a multiple of four. The empty text passes every check and decodes to an
  // empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // The size is a nonzero multiple of four here, so text[size-2] exists. Only trailing '=' count
  // as padding; an '=' anywhere else fails the character check below.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - pad; ++i)
    if (!isBase64Char(text[i])) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // The decoder counts the padding's zero bytes, so they are cut here: a four-character text
  // ending in one '=' decodes to n = 3, minus pad 1, leaving 2 bytes.
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Equal lengths and every byte equal, in time that depends only on the
// length.
bool constantTimeEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string randomRaw(const Seams& seams, std::size_t n) {
  auto bytes = seams.random(n);
  // A short result is treated like a failure, so when this returns the caller has exactly n bytes.
  if (!bytes || bytes->size() != n) util::fatal("auth: the random source failed");
  return std::move(*bytes);
}

// n random bytes as base64url without padding.
std::string randomToken(const Seams& seams, std::size_t n) { return base64url(randomRaw(seams, n)); }

std::int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  // floor rounds toward negative infinity, so a time half a second before the epoch gives -1, not
  // 0.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// A decimal signed 64-bit integer with an optional sign and nothing else.
std::optional<std::int64_t> parseInt64(std::string_view text) {
  bool negative = false;
  // std::from_chars accepts a leading '-' but not '+', so the sign is taken off here and only '-'
  // is put back.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // A digit must follow the sign: "+-5", "--5" and a lone sign are refused here and never reach
  // from_chars.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  // Parse with the sign attached so that the most negative value fits.
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Trailing text such as "12a" leaves end short and fails; a value past the 64-bit range gives
  // result_out_of_range and fails too.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The file's bytes; the system error (with errno) when it cannot be read.
struct ReadError {
  int err;
  std::string message;
};
// Reads until read returns 0, retrying reads cut short by a signal. The descriptor is closed on
// every path after open succeeds, and errno is saved before close can change it.
std::expected<std::string, ReadError> readAll(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return std::unexpected(ReadError{err, "open " + path + ": " + util::errnoText(err)});
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(ReadError{err, "read " + path + ": " + util::errnoText(err)});
    }
    if (r == 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return out;
}

// A library exception's message without its "[json.exception.…] " tag.
std::string libraryMessage(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[")) {
    auto close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

// A fresh record for `user` and `password`: new salt, hash and session key.
util::Result<record> newRecord(const Seams& seams, std::string_view user, std::string_view password) {
  // The raw salt goes into the hash and only its base64 text is stored. The session key is the
  // base64url text of 32 random bytes, and that text itself is the HMAC key later.
  std::string salt = randomRaw(seams, kSaltBytes);
  auto hash = passwordHash(password, salt);
  if (!hash) return std::unexpected(hash.error());
  return record{std::string(user), base64(salt), base64(*hash), randomToken(seams, kSessionKeyBytes)};
}

}  // namespace

// ---- Pure parts ----

util::Result<record> parseRecord(std::string_view text) {
  // ordered_json keeps keys in text order, which the case-insensitive search below needs for its
  // last-match rule.
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return util::fail(libraryMessage(e));
  }
  // Text such as "[]" or "5" parses as JSON but is refused here.
  if (!doc.is_object()) return util::fail("not a JSON object");
  record rec;
  const std::array<std::pair<std::string_view, std::string*>, 4> fields{{
      {"user", &rec.User},
      {"salt", &rec.Salt},
      {"argon2id_hash", &rec.Hash},
      {"session_key", &rec.SessionKey},
  }};
  for (const auto& [name, field] : fields) {
    // An exact key wins over keys that differ only in case; among those,
    // the last one in the text counts.
    const nlohmann::ordered_json* value = nullptr;
    auto exact = doc.find(std::string(name));
    if (exact != doc.end()) {
      value = &*exact;
    } else {
      // Every case-insensitive match overwrites value, so with both "User" and "USER" present the
      // later one is used.
      for (auto it = doc.begin(); it != doc.end(); ++it)
        if (util::equalFold(it.key(), name)) value = &it.value();
    }
    // A missing or null key leaves the field empty: "{}" parses to four empty strings, and Valid
    // then refuses every cookie because the session key is empty.
    if (value == nullptr || value->is_null()) continue;
    if (!value->is_string()) return util::fail("\"" + std::string(name) + "\" is not a string");
    *field = value->get<std::string>();
  }
  return rec;
}

util::Result<std::string> renderRecord(const record& rec) {
  nlohmann::ordered_json doc;
  doc["user"] = rec.User;
  doc["salt"] = rec.Salt;
  doc["argon2id_hash"] = rec.Hash;
  doc["session_key"] = rec.SessionKey;
  try {
    // Indentation is one space per level, ensure_ascii is off so non-ASCII names stay UTF-8, and
    // the strict handler throws on invalid UTF-8, which becomes an error instead of a written
    // file.
    return doc.dump(1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return util::fail(libraryMessage(e));
  }
}

util::Result<std::string> passwordHash(std::string_view password, std::string_view salt) {
  constexpr uint32_t kTime = 3;
  // 65536 KiB is 64 MiB of memory per hash, spent while Login holds mu_.
  constexpr uint32_t kMemoryKiB = 65536;
  constexpr uint32_t kLanes = 4;
  std::string out(kHashBytes, '\0');
  int rc = argon2id_hash_raw(kTime, kMemoryKiB, kLanes, password.data(), password.size(), salt.data(), salt.size(),
                             out.data(), out.size());
  if (rc != ARGON2_OK) {
    std::string message = argon2_error_message(rc);
    // The first letter is lowercased so the library's message reads as a continuation of
    // "argon2id: ".
    if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z') message[0] = static_cast<char>(message[0] - 'A' + 'a');
    return util::fail("argon2id: " + message);
  }
  return out;
}

std::string mac(std::string_view key, std::string_view text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // For SHA-256, len comes back as 32, so the base64url result is 43 characters.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), out, &len);
  return base64url(std::string_view(reinterpret_cast<const char*>(out), len));
}

std::string sign(std::string_view key, std::int64_t expiry) {
  std::string text = std::to_string(expiry);
  // For expiry 1000 the value is "1000." followed by the 43-character mac of the text "1000".
  return text + "." + mac(key, text);
}

std::string clientKey(std::string_view remote_addr) {
  // "host:port" or "[host]:port"; anything else is used whole.
  if (remote_addr.starts_with('[')) {
    auto close = remote_addr.find(']');
    if (close == std::string_view::npos || close + 1 >= remote_addr.size() || remote_addr[close + 1] != ':')
      return std::string(remote_addr);
    std::string_view host = remote_addr.substr(1, close - 1);
    std::string_view port = remote_addr.substr(close + 2);
    if (port.find_first_of("[]:") != std::string_view::npos) return std::string(remote_addr);
    return std::string(host);
  }
  auto colon = remote_addr.rfind(':');
  if (colon == std::string_view::npos) return std::string(remote_addr);
  std::string_view host = remote_addr.substr(0, colon);
  // A bare IPv6 address has colons but no port.
  if (host.find_first_of("[]:") != std::string_view::npos) return std::string(remote_addr);
  return std::string(host);
}

// ---- Loading and seeding ----

util::Result<std::unique_ptr<Auth>> Load(const std::string& dir, Seams seams) {
  if (auto made = util::makeDirs(dir, kDirMode); !made) return std::unexpected(made.error());
  std::unique_ptr<Auth> a(new Auth(util::joinPath(dir, kFileName), std::move(seams)));
  auto text = readAll(a->path_);
  if (!text) {
    // Only a missing file means first boot. Any other read failure, such as a permission error, is
    // returned.
    if (text.error().err != ENOENT) return util::fail(text.error().message);
    // No lock is taken because the Auth is not yet shared with another thread.
    a->newSetupTokenLocked(kFirstBoot);
    return a;
  }
  auto rec = parseRecord(*text);
  // A file that exists but does not parse stops startup rather than opening setup.
  if (!rec) return util::fail(a->path_ + ": " + rec.error().message + " (delete it to reset)");
  a->rec_ = std::move(*rec);
  return a;
}

util::Result<void> Seed(const std::string& dir, std::string_view user, std::string_view password,
                        const Seams& seams) {
  if (auto made = util::makeDirs(dir, kDirMode); !made) return made;
  auto rec = newRecord(seams, user, password);
  if (!rec) return std::unexpected(rec.error());
  auto text = renderRecord(*rec);
  if (!text) return std::unexpected(text.error());
  return util::writeFileAtomic(util::joinPath(dir, kFileName), *text, kFileMode);
}

// ---- Auth ----

Auth::Auth(std::string path, Seams seams) : path_(std::move(path)), seams_(std::move(seams)) {}

void Auth::newSetupTokenLocked(std::string_view prefix) {
  // A new token replaces the old one, so a token printed earlier stops matching.
  setupToken_ = randomToken(seams_, kSetupTokenBytes);
  std::ostream& out = *seams_.out;
  out << prefix << setupToken_ << '\n';
  // Flushed at once so the token shows while the process waits for Setup.
  out.flush();
}

void Auth::syncLocked() {
  struct stat st{};
  // A stat failure other than a missing file leaves the state unchanged, so a passing error does
  // not drop the account.
  if (::stat(path_.c_str(), &st) != 0) {
    if (errno == ENOENT && rec_) {
      rec_.reset();
      newSetupTokenLocked(kRemoved);
    }
    return;
  }
  if (rec_) return;
  auto text = readAll(path_);
  // An unreadable or unparsable file while unconfigured is ignored: setup stays open with the
  // current token, and the next call tries again.
  if (!text) return;
  auto rec = parseRecord(*text);
  if (!rec) return;
  rec_ = std::move(*rec);
  // Clearing keeps setupToken_ empty whenever rec_ holds an account.
  setupToken_.clear();
}

bool Auth::NeedsSetup() {
  std::lock_guard lock(mu_);
  syncLocked();
  return !rec_;
}

util::Result<void> Auth::Setup(std::string_view token, std::string_view user, std::string_view password) {
  std::lock_guard lock(mu_);
  syncLocked();
  if (rec_) return util::fail("already configured");
  // An empty stored token never matches; the check on `token` is the same
  // guard for the caller's side.
  if (token.empty() || !constantTimeEqual(token, setupToken_))
    return util::fail("wrong setup token — it was printed to the dashboard's log on first boot");
  // password.size() counts bytes, so four two-byte characters pass just as eight ASCII letters do.
  if (user.empty() || password.size() < kMinPassword)
    return util::fail("username required; password must be at least 8 characters");
  auto rec = newRecord(seams_, user, password);
  if (!rec) return std::unexpected(rec.error());
  auto text = renderRecord(*rec);
  if (!text) return std::unexpected(text.error());
  // The file is written before rec_ is set. On a failed write nothing changes and the same token
  // works again.
  if (auto written = util::writeFileAtomic(path_, *text, kFileMode); !written) return written;
  rec_ = std::move(*rec);
  return {};
}

void Auth::pruneAttemptsLocked(Clock::time_point now) {
  for (auto it = attempts_.begin(); it != attempts_.end();) {
    auto& times = it->second;
    // An attempt exactly one window old is dropped: with the 60-second window, an attempt at t=0
    // no longer counts at t=60.
    std::erase_if(times, [&](Clock::time_point t) { return now - t >= kThrottleWindow; });
    // map::erase returns the next iterator, which keeps the loop valid while entries are removed.
    if (times.empty()) it = attempts_.erase(it);
    else ++it;
  }
}

util::Result<std::string> Auth::Login(std::string_view remote_addr, std::string_view user,
                                      std::string_view password) {
  std::lock_guard lock(mu_);
  const Clock::time_point now = seams_.now();
  // Sweeping every client here keeps the table to the clients of the last
  // minute; each admitted attempt costs a hash under this lock, so that set
  // stays small.
  pruneAttemptsLocked(now);
  const std::string key = clientKey(remote_addr);
  auto& times = attempts_[key];
  // Refused attempts are not recorded. Attempts at 0, 10, 20, 30 and 40 s block a sixth at 50 s;
  // at 60 s the first has expired and one more is admitted.
  if (times.size() >= kMaxAttempts) return util::fail("too many attempts — wait a minute");
  times.push_back(now);

  // The throttle runs before syncLocked and the configuration check, so successful logins and "not
  // configured" answers also use up attempts.
  syncLocked();
  if (!rec_) return util::fail("not configured");

  auto salt = unbase64(rec_->Salt);
  auto want = unbase64(rec_->Hash);
  bool user_ok = constantTimeEqual(user, rec_->User);
  // The hash is computed whatever the user name, so a wrong name costs the
  // same time as a wrong password.
  auto got = passwordHash(password, salt ? *salt : std::string(kSaltBytes, '\0'));
  // A hashing error is reported only when the stored record decodes. With a damaged record the
  // caller sees the ordinary wrong-credentials message.
  if (!got && salt && want) return std::unexpected(got.error());
  bool password_ok = got && salt && want && constantTimeEqual(*got, *want);
  if (!user_ok || !password_ok) return util::fail("wrong username or password");
  // The expiry is the login second plus 604800, signed with the session key text.
  return sign(rec_->SessionKey, unixSeconds(now + kSessionLifetime));
}

bool Auth::Valid(const std::optional<std::string>& cookie) {
  std::lock_guard lock(mu_);
  syncLocked();
  // An empty key would let anyone compute a valid signature.
  if (!rec_ || rec_->SessionKey.empty()) return false;
  if (!cookie) return false;
  std::string_view value = *cookie;
  auto dot = value.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view expiry_text = value.substr(0, dot);
  auto expiry = parseInt64(expiry_text);
  // An expiry equal to the current second is still accepted; one second older is not.
  if (!expiry || *expiry < unixSeconds(seams_.now())) return false;
  // The mac is computed over the expiry text exactly as sent. "01000" parses to the same number as
  // "1000", but only the text sign produced matches, and any dot after the first lands in the
  // compared mac and fails.
  return constantTimeEqual(mac(rec_->SessionKey, expiry_text), value.substr(dot + 1));
}

std::string Auth::SetCookie(std::string_view value, bool secure) {
  std::string out(kCookieName);
  out += "=";
  out += value;
  // Max-Age is 604800 seconds, the same lifetime sign puts into the value.
  out += "; Path=/; Max-Age=" + std::to_string(kSessionLifetime.count()) + "; HttpOnly";
  if (secure) out += "; Secure";
  out += "; SameSite=Lax";
  return out;
}

// Max-Age=0 with the same Path replaces the stored cookie with one that has already expired.
std::string Auth::ClearCookie() { return std::string(kCookieName) + "=; Path=/; Max-Age=0"; }

std::size_t Auth::throttledClients() {
  std::lock_guard lock(mu_);
  // There is no prune here, so clients whose attempts have expired still count until the next
  // Login sweeps them.
  return attempts_.size();
}

}  // namespace auth
