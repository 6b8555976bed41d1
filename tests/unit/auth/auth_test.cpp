/*
 * Unit tests for the account store. A fixture swaps in a settable clock, a random source fed from
 * a queue and a captured output stream, so files, tokens and cookies come out byte-exact. The
 * tests cover writing the account file, signing and checking session cookies, and the setup-token
 * flow, including a file deleted or written while running. They also cover the per-host login
 * throttle, parsing of client addresses and of the record, password hashing, cookie headers and
 * fatal start-up errors.
 */
#include "auth/auth.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <sstream>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// This is the starting time of the fixture clock, in seconds; cookie expiries in the tests are
// written relative to it.
constexpr std::int64_t kStart = 1'700'000'000;

// A known account, computed independently with the argon2 and openssl command
// line tools:
//   printf 'correct horse' | argon2 vyr-test-salt-16 -id -t 3 -k 65536 -p 4 -l 32 -r
constexpr std::string_view kSaltRaw = "vyr-test-salt-16";
constexpr std::string_view kPassword = "correct horse";
constexpr std::string_view kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";  // base64url of bytes 0..31
// These are the exact bytes Seed and Setup must produce when the queue hands them kSaltRaw and
// then counting(32); loadKnown writes them as a file from another writer.
constexpr std::string_view kKnownFile =
    "{\n"
    " \"user\": \"admin\",\n"
    " \"salt\": \"dnlyLXRlc3Qtc2FsdC0xNg==\",\n"
    " \"argon2id_hash\": \"aLhcNx/KzjosNlFQJAmDP/sYYHhvynt4VLb5i6F4RNQ=\",\n"
    " \"session_key\": \"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8\"\n"
    "}";

// Produces bytes 0, 1, ..., n-1, so a random draw of this string gives a predictable token or key.
std::string counting(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i);
  return s;
}

// Returns only the permission bits; a failed stat gives 0, which fails any mode check instead of
// aborting the test.
mode_t modeOf(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A temp data directory, a settable clock, a random source that hands out
// queued byte strings first, and a captured output stream.
class AuthTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_;
  // Neither dir_ nor file_ exists until the code under test or a test creates it.
  std::string dir_ = (tmp_.path() / "data").string();
  fs::path file_ = tmp_.path() / "data" / "auth.json";
  Clock::time_point now_ = Clock::time_point(std::chrono::seconds(kStart));
  std::deque<std::string> queued_;
  std::ostringstream out_;

  // Queued strings are handed out in order whatever size is asked for, so each test queues them in
  // the order the code requests random bytes; once the queue is empty, real random bytes are used.
  auth::Seams seams() {
    auth::Seams s;
    s.now = [this] { return now_; };
    s.random = [this](std::size_t n) -> util::Result<std::string> {
      if (queued_.empty()) return util::randomBytes(n);
      std::string b = queued_.front();
      queued_.pop_front();
      return b;
    };
    s.out = &out_;
    return s;
  }

  // A failed load is reported as a test failure and yields nullptr.
  std::unique_ptr<auth::Auth> load() {
    auto a = auth::Load(dir_, seams());
    EXPECT_TRUE(a) << a.error().message;
    return a ? std::move(*a) : nullptr;
  }

  std::unique_ptr<auth::Auth> loadKnown() {
    tmp_.write("data/auth.json", kKnownFile);
    return load();
  }

  // The token of the last line printed.
  std::string lastToken() const {
    std::string text = out_.str();
    if (text.empty()) return "";
    // The printed line ends in '\n', so end is its index and the token lies between the last ": "
    // and it: "...token: ABC\n" gives "ABC".
    auto end = text.size() - 1;
    auto start = text.rfind(": ", end);
    return text.substr(start + 2, end - start - 2);
  }

  // Moves the clock that every seam lambda reads, without touching the account store.
  void advance(std::chrono::seconds d) { now_ += d; }
};

TEST_F(AuthTest, SeedAndSetupWriteTheSameKnownBytesAndModes) {
  // Seed: salt, then session key.
  queued_ = {std::string(kSaltRaw), counting(32)};
  ::umask(022);
  // Under umask 022 a default mode would be 0644 or 0755, so the 0600 and 0700 checks show that
  // the modes are set explicitly.
  ASSERT_TRUE(auth::Seed(dir_, "admin", kPassword, seams()));
  EXPECT_EQ(testsupport::readFile(file_), kKnownFile);
  EXPECT_EQ(modeOf(file_), 0600u);
  EXPECT_EQ(modeOf(dir_), 0700u);

  // Setup in a nested, missing directory: setup token, salt, session key.
  testsupport::TempDir other;
  const std::string nested = (other.path() / "a" / "b").string();
  // Load draws the 16-byte setup token first; Setup then draws the salt and the session key.
  queued_ = {counting(16), std::string(kSaltRaw), counting(32)};
  auto a = auth::Load(nested, seams());
  ASSERT_TRUE(a) << a.error().message;
  // The 16 queued bytes appear as a 22-character unpadded base64url token.
  EXPECT_EQ(out_.str(), "vyr-dashboard: first boot — create the account with setup token: AARBQzMONluMUJxQMD0THd\n");
  ASSERT_TRUE((*a)->Setup("AARBQzMONluMUJxQMD0THd", "admin", kPassword));
  EXPECT_EQ(testsupport::readFile(fs::path(nested) / "auth.json"), kKnownFile);
  EXPECT_EQ(modeOf(fs::path(nested) / "auth.json"), 0600u);
  EXPECT_EQ(modeOf(nested), 0700u);
  // The missing parent directory is created with mode 0700 as well.
  EXPECT_EQ(modeOf(other.path() / "a"), 0700u);
  // The temporary file is renamed into place, so none is left behind.
  EXPECT_FALSE(fs::exists(fs::path(nested) / ".auth.json.tmp"));
  EXPECT_FALSE((*a)->NeedsSetup());
}

TEST_F(AuthTest, FileFromAnotherWriterLogsInWithTheSignedCookie) {
  auto a = loadKnown();
  EXPECT_EQ(out_.str(), "");  // no token when configured
  EXPECT_FALSE(a->NeedsSetup());
  // The cookie expires 604800 seconds after now, the Max-Age of SetCookie: 1700000000 + 604800 =
  // 1700604800.
  auto cookie = a->Login("127.0.0.1:5000", "admin", kPassword);
  ASSERT_TRUE(cookie) << cookie.error().message;
  // printf 1700604800 | openssl dgst -sha256 -hmac <key> -binary | base64url
  EXPECT_EQ(*cookie, "1700604800." + auth::mac(kKey, "1700604800"));
  EXPECT_TRUE(a->Valid(*cookie));
  // The username must match case for case and the password byte for byte, trailing space included;
  // both failures give the same message.
  EXPECT_EQ(a->Login("127.0.0.1:5001", "Admin", kPassword).error().message, "wrong username or password");
  EXPECT_EQ(a->Login("127.0.0.1:5002", "admin", "correct horse ").error().message, "wrong username or password");
}

// sign is the expiry in decimal, a dot, then the mac of that same decimal text under the key.
TEST(AuthPure, MacMatchesOpenSslCommandLine) {
  // printf 1700000000 | openssl dgst -sha256 -hmac <kKey> -binary | base64 | tr '+/' '-_' | tr -d =
  EXPECT_EQ(auth::mac(kKey, "1700000000"), "enVxZ6BTdL9wm7KT8I_jejSPQyEVtmTLaKH5Fihc98k");
  EXPECT_EQ(auth::sign(kKey, 1700000000), "1700000000.enVxZ6BTdL9wm7KT8I_jejSPQyEVtmTLaKH5Fihc98k");
}

TEST_F(AuthTest, CookieTable) {
  auto a = loadKnown();
  const std::string later = std::to_string(kStart + 100);
  // This cookie stays valid for 100 more seconds of the fixture clock.
  const std::string good = auth::sign(kKey, kStart + 100);
  struct Case {
    const char* name;
    std::optional<std::string> cookie;
    bool valid;
  } cases[] = {
      {"valid", good, true},
      {"expiry equal to now", auth::sign(kKey, kStart), true},
      {"expired a second ago", auth::sign(kKey, kStart - 1), false},
      {"no cookie", std::nullopt, false},
      {"empty", "", false},
      {"no dot", later + auth::mac(kKey, later), false},
      {"two dots", good + ".x", false},
      {"dot inside signature", later + "." + auth::mac(kKey, later).insert(10, "."), false},
      {"forged with another key", later + "." + auth::mac("another key", later), false},
      {"truncated signature", good.substr(0, good.size() - 1), false},
      {"empty signature", later + ".", false},
      {"expiry changed after signing", std::to_string(kStart + 200) + "." + auth::mac(kKey, later), false},
      {"non-numeric expiry", "soon." + auth::mac(kKey, "soon"), false},
      {"expiry with a space", " " + later + "." + auth::mac(kKey, " " + later), false},
      {"expiry beyond 64 bits", "99999999999999999999." + auth::mac(kKey, "99999999999999999999"), false},
      {"garbage", "\xff\xfe;=,", false},
      {"whole Cookie header", "vyr_dash_session=" + good, false},
  };
  // A cookie whose expiry equals now is still valid. Anything that is not exactly digits, one dot
  // and the matching mac is refused, including the Cookie header form with its name.
  for (const auto& c : cases) EXPECT_EQ(a->Valid(c.cookie), c.valid) << c.name;

  // The cookie that expires now stops working one second later.
  const std::string now_cookie = auth::sign(kKey, kStart);
  // After one second the now-cookie's expiry is in the past, while good still has 99 seconds left.
  advance(1s);
  EXPECT_FALSE(a->Valid(now_cookie));
  EXPECT_TRUE(a->Valid(good));
}

TEST_F(AuthTest, EmptySessionKeyAcceptsNoCookie) {
  // A record without session_key leaves an empty key, and no cookie is accepted, not even one
  // signed with the empty key.
  tmp_.write("data/auth.json", R"({"user": "admin", "salt": "", "argon2id_hash": ""})");
  auto a = load();
  EXPECT_FALSE(a->NeedsSetup());
  EXPECT_FALSE(a->Valid(auth::sign("", kStart + 100)));
}

TEST_F(AuthTest, CookiesOfAnOldAccountFailAfterTheFileIsDeletedAndRecreated) {
  auto a = loadKnown();
  auto old_cookie = a->Login("10.0.0.1:1", "admin", kPassword);
  ASSERT_TRUE(old_cookie);
  ASSERT_TRUE(a->Valid(*old_cookie));

  // Valid notices the deleted file: the old cookie fails, and the store falls back to setup and
  // prints a new token.
  fs::remove(file_);
  EXPECT_FALSE(a->Valid(*old_cookie));
  EXPECT_TRUE(a->NeedsSetup());
  const std::string token = lastToken();
  EXPECT_EQ(out_.str(), "vyr-dashboard: auth file removed — create the account with setup token: " + token + "\n");
  // 22 characters matches a 16-byte token in unpadded base64url.
  EXPECT_EQ(token.size(), 22u);
  EXPECT_TRUE(a->NeedsSetup());  // noticed once, printed once
  // The only newline is the last character, so the second NeedsSetup call printed nothing.
  EXPECT_EQ(out_.str().find('\n'), out_.str().size() - 1);

  ASSERT_TRUE(a->Setup(token, "admin", kPassword));
  // Setup draws a new session key, so cookies signed under the previous key stay invalid.
  EXPECT_FALSE(a->Valid(*old_cookie));  // new session key
  auto new_cookie = a->Login("10.0.0.1:1", "admin", kPassword);
  ASSERT_TRUE(new_cookie);
  EXPECT_TRUE(a->Valid(*new_cookie));
  EXPECT_EQ(a->Setup(token, "admin", kPassword).error().message, "already configured");
}

TEST_F(AuthTest, FileWrittenWhileWaitingForSetupIsPickedUp) {
  auto a = load();
  ASSERT_TRUE(a->NeedsSetup());
  const std::string token = lastToken();
  ASSERT_EQ(token.size(), 22u);

  // A half-written or broken file is ignored; the token keeps working.
  tmp_.write("data/auth.json", "{\"user\": ");
  // A partial file does not count as configured, and the printed token stays usable.
  EXPECT_TRUE(a->NeedsSetup());

  tmp_.write("data/auth.json", kKnownFile);
  // Once a complete file appears, NeedsSetup reads it and that account and session key take over;
  // Setup is then refused.
  EXPECT_FALSE(a->NeedsSetup());
  EXPECT_EQ(a->Setup(token, "someone", "password1").error().message, "already configured");
  EXPECT_TRUE(a->Valid(auth::sign(kKey, kStart + 5)));
  EXPECT_EQ(out_.str().find('\n'), out_.str().size() - 1);  // only the first-boot line
}

TEST_F(AuthTest, LoadedAccountIsNotReReadWhenTheFileChanges) {
  auto a = loadKnown();
  // Seed replaces the file on disk, but the loaded store keeps the key it read at load time.
  ASSERT_TRUE(auth::Seed(dir_, "other", "another password"));
  EXPECT_FALSE(a->Valid(auth::sign("not the loaded key", kStart + 5)));
  EXPECT_TRUE(a->Valid(auth::sign(kKey, kStart + 5)));
}

TEST_F(AuthTest, SetupChecksTokenFirstThenFields) {
  // A queued 16-byte token makes the token known in advance for the table below.
  queued_ = {counting(16)};
  auto a = load();
  const std::string token = lastToken();
  struct Case {
    const char* name;
    std::string token, user, password;
    std::string error;  // empty: success
  } cases[] = {
      {"wrong token and short password", "x" + token.substr(1), "admin", "short",
       "wrong setup token — it was printed to the dashboard's log on first boot"},
      {"empty token", "", "admin", "long enough", "wrong setup token — it was printed to the dashboard's log on first boot"},
      {"token prefix", token.substr(0, 21), "admin", "long enough",
       "wrong setup token — it was printed to the dashboard's log on first boot"},
      {"seven bytes", token, "admin", "1234567", "username required; password must be at least 8 characters"},
      {"empty user", token, "", "long enough", "username required; password must be at least 8 characters"},
      {"four two-byte characters", token, "admin", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", ""},
  };
  // Cases run in order against one store, so every failing case must leave setup pending, and only
  // the last case succeeds. The first case shows the token is checked before the password length.
  // Four two-byte characters pass while seven bytes fail, so the length counts bytes: 8 of them.
  for (const auto& c : cases) {
    auto r = a->Setup(c.token, c.user, c.password);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
      EXPECT_TRUE(a->NeedsSetup()) << c.name;
    }
  }
  EXPECT_TRUE(a->Login("h:1", "admin", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"));
}

TEST_F(AuthTest, FailedWriteCreatesNoAccount) {
  auto a = load();
  const std::string token = lastToken();
  // A directory in the file's place makes the rename fail.
  fs::create_directories(file_ / "blocker");
  auto r = a->Setup(token, "admin", kPassword);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("rename"), std::string::npos) << r.error().message;
  EXPECT_TRUE(a->NeedsSetup());
  // A failed write leaves no account in memory either, so login reports not configured.
  EXPECT_EQ(a->Login("h:1", "admin", kPassword).error().message, "not configured");

  fs::remove_all(file_);
  // A failed setup does not use up the token.
  EXPECT_TRUE(a->Setup(token, "admin", kPassword));  // the same token still works
}

TEST_F(AuthTest, ThrottleAdmitsFivePerHostPerMinute) {
  auto a = loadKnown();
  const std::string too_many = "too many attempts — wait a minute";
  // Five admitted attempts, right or wrong, one second apart.
  EXPECT_TRUE(a->Login("192.0.2.7:40000", "admin", kPassword));
  for (int i = 1; i < 5; ++i) {
    advance(1s);
    EXPECT_EQ(a->Login("192.0.2.7:40000", "admin", "wrong").error().message, "wrong username or password") << i;
  }
  advance(10s);
  // Attempts at start and 1 to 4 seconds later make five, so the sixth, 14 seconds after start, is
  // refused whatever the password.
  EXPECT_EQ(a->Login("192.0.2.7:40000", "admin", kPassword).error().message, too_many);
  // The count is keyed by host, so another port of the same host is refused and another host is
  // not.
  EXPECT_EQ(a->Login("192.0.2.7:51234", "admin", kPassword).error().message, too_many) << "same host, other port";
  EXPECT_TRUE(a->Login("192.0.2.8:40000", "admin", kPassword)) << "other host";

  // The first attempt was at start; exactly 60 s later it no longer counts.
  now_ = Clock::time_point(std::chrono::seconds(kStart + 59));
  // At start + 59, the attempts from start through start + 4 all still count, five of them.
  EXPECT_EQ(a->Login("192.0.2.7:40000", "admin", kPassword).error().message, too_many);
  now_ = Clock::time_point(std::chrono::seconds(kStart + 60));
  // At start + 60 the first attempt drops out, leaving four, so this one is admitted; with it the
  // window holds five again, hence the refusal below.
  EXPECT_TRUE(a->Login("192.0.2.7:40000", "admin", kPassword));
  // Refused attempts were not recorded, the admitted one was.
  EXPECT_EQ(a->Login("192.0.2.7:40000", "admin", kPassword).error().message, too_many);
}

TEST_F(AuthTest, ThrottleTableForgetsQuietClients) {
  auto a = load();  // not configured: attempts are still counted, without hashing
  for (const char* peer : {"10.0.0.1:1", "10.0.0.2:1", "[2001:db8::1]:443"})
    EXPECT_EQ(a->Login(peer, "u", "p").error().message, "not configured");
  // Three clients, each with one attempt at the start.
  EXPECT_EQ(a->throttledClients(), 3u);
  advance(30s);
  EXPECT_EQ(a->Login("10.0.0.3:1", "u", "p").error().message, "not configured");
  EXPECT_EQ(a->throttledClients(), 4u);
  advance(30s);  // the first three are now 60 s old
  EXPECT_EQ(a->Login("10.0.0.4:1", "u", "p").error().message, "not configured");
  // At +60 s the first three have aged out and are dropped, leaving the clients from +30 s and +60
  // s.
  EXPECT_EQ(a->throttledClients(), 2u);
  advance(60s);
  for (int i = 0; i < 6; ++i) a->Login("10.0.0.5:1", "u", "p");
  // Another 60 s later both are gone, and six attempts from one host still take a single entry.
  EXPECT_EQ(a->throttledClients(), 1u);
}

TEST(AuthPure, ClientKeyIsTheHostPart) {
  struct Case {
    const char* addr;
    const char* key;
  } cases[] = {
      {"192.0.2.1:5000", "192.0.2.1"},
      {"[::1]:80", "::1"},
      {"[fe80::1%eth0]:443", "fe80::1%eth0"},
      {"localhost:", "localhost"},
      {"::1", "::1"},               // no port: whole text
      {"192.0.2.1", "192.0.2.1"},   // no port: whole text
      {"[::1]", "[::1]"},           // no port: whole text
      {"@", "@"},
      {"", ""},
  };
  // Brackets and port are removed only when a port follows. Text without a port, "[::1]" included,
  // is kept whole, and "localhost:" with an empty port still yields the host.
  for (const auto& c : cases) EXPECT_EQ(auth::clientKey(c.addr), c.key) << c.addr;
}

TEST_F(AuthTest, BrokenFileAtStartStopsLoad) {
  struct Case {
    const char* name;
    std::string text;
    std::string reason;  // the part between the path and the hint, when fixed
  } cases[] = {
      {"empty", "", ""},
      {"cut short", std::string(kKnownFile.substr(0, 40)), ""},
      {"trailing garbage", std::string(kKnownFile) + "x", ""},
      {"array", "[]", "not a JSON object"},
      {"number for user", R"({"user": 5})", "\"user\" is not a string"},
  };
  for (const auto& c : cases) {
    tmp_.write("data/auth.json", c.text);
    auto a = auth::Load(dir_, seams());
    ASSERT_FALSE(a) << c.name;
    const std::string& m = a.error().message;
    EXPECT_TRUE(m.starts_with(file_.string() + ": ")) << c.name << ": " << m;
    EXPECT_TRUE(m.ends_with(" (delete it to reset)")) << c.name << ": " << m;
    // The path, ": " (2 characters) and the 21-character " (delete it to reset)" alone would not
    // be longer, so a non-empty reason must sit between them.
    EXPECT_GT(m.size(), file_.string().size() + 2 + 21) << c.name << ": the parse error is missing";
    if (!c.reason.empty()) {
      EXPECT_EQ(m, file_.string() + ": " + c.reason + " (delete it to reset)") << c.name;
    }
  }
  // A broken file stops the load before any setup token is printed.
  EXPECT_EQ(out_.str(), "");
}

TEST_F(AuthTest, UnreadableFileOrDirectoryStopsLoad) {
  fs::create_directories(file_);
  auto a = auth::Load(dir_, seams());
  ASSERT_FALSE(a);
  // A directory at the file's path is a read error, not a request for setup.
  EXPECT_EQ(a.error().message, "read " + file_.string() + ": is a directory");

  tmp_.write("plain", "x");
  // A data directory under a regular file cannot be created.
  auto b = auth::Load((tmp_.path() / "plain" / "data").string(), seams());
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().message.find("not a directory"), std::string::npos) << b.error().message;
  EXPECT_EQ(out_.str(), "");
}

TEST(AuthPure, ParseRecordFollowsJsonDecodingRules) {
  auto r = auth::parseRecord(R"({"USER": "a", "user": "b", "Salt": "s", "argon2id_hash": null, "extra": [1],)"
                             R"( "SESSION_KEY": "k1", "session_KEY": "k2"})");
  ASSERT_TRUE(r) << r.error().message;
  // An exact key beats case-insensitive ones; otherwise the last case-insensitive match wins. Null
  // reads as empty, and unknown keys are ignored.
  EXPECT_EQ(r->User, "b");  // exact key wins
  EXPECT_EQ(r->Salt, "s");
  EXPECT_EQ(r->Hash, "");   // null
  EXPECT_EQ(r->SessionKey, "k2");  // last case-insensitive match
  EXPECT_EQ(auth::parseRecord(R"({"salt": true})").error().message, "\"salt\" is not a string");
  // Anything after the first object is refused.
  EXPECT_FALSE(auth::parseRecord("{} {}"));
}

TEST(AuthPure, RenderRefusesInvalidUtf8) {
  // Invalid UTF-8 in a field is refused, while non-ASCII text and quotes survive a render followed
  // by a parse.
  EXPECT_FALSE(auth::renderRecord({"ad\xffmin", "", "", ""}));
  auto ok = auth::renderRecord({"ädmin \"x\"", "s", "h", "k"});
  ASSERT_TRUE(ok);
  auto back = auth::parseRecord(*ok);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->User, "ädmin \"x\"");
}

TEST_F(AuthTest, SeedReplacesAnEarlierAccount) {
  ASSERT_TRUE(auth::Seed(dir_, "demo", "first password", seams()));
  const std::string first = testsupport::readFile(file_);
  // Loosening the mode to 0640 shows that the second Seed sets 0600 again.
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(auth::Seed(dir_, "demo", "second password", seams()));
  EXPECT_NE(testsupport::readFile(file_), first);
  EXPECT_EQ(modeOf(file_), 0600u);

  auto a = load();
  EXPECT_EQ(out_.str(), "");
  // Only the second password works, and loading the seeded file prints no token.
  EXPECT_EQ(a->Login("h:1", "demo", "first password").error().message, "wrong username or password");
  EXPECT_TRUE(a->Login("h:1", "demo", "second password"));
}

TEST(AuthPure, PasswordHashIsRfc9106Argon2id) {
  // printf 'éééé' | argon2 vyr-test-salt-16 -id -t 3 -k 65536 -p 4 -l 32 -r
  auto h = auth::passwordHash("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", kSaltRaw);
  ASSERT_TRUE(h);
  // The raw 32-byte hash is compared as hex.
  EXPECT_EQ(util::hexEncode(*h), "3d54fbc73317e32bf37925fe4de1cb2e9d8b73c1493fa95b621052a61d67feb9");
}

TEST(AuthPure, CookieHeaders) {
  EXPECT_EQ(auth::Auth::SetCookie("123.abc", false),
            "vyr_dash_session=123.abc; Path=/; Max-Age=604800; HttpOnly; SameSite=Lax");
  // Secure is added only when the flag is true.
  EXPECT_EQ(auth::Auth::SetCookie("123.abc", true),
            "vyr_dash_session=123.abc; Path=/; Max-Age=604800; HttpOnly; Secure; SameSite=Lax");
  // An empty value with Max-Age=0 clears the cookie.
  EXPECT_EQ(auth::Auth::ClearCookie(), "vyr_dash_session=; Path=/; Max-Age=0");
}

TEST_F(AuthTest, RandomSourceFailureIsFatal) {
  // The threadsafe style runs the death test in a freshly started copy of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto s = seams();
  s.random = [](std::size_t) -> util::Result<std::string> { return util::fail("entropy"); };
  // A failing random source during Load ends the process with exit code 1 and this message on
  // stderr.
  EXPECT_EXIT((void)auth::Load(dir_, s), ::testing::ExitedWithCode(1), "auth: the random source failed");
}

}  // namespace
