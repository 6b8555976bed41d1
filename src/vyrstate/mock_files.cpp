/*
 * Writes the simulated host's files and renders the small texts it puts in them. putFile creates
 * the parent directories and replaces a file through util::writeFileAtomic without syncing, and
 * writeFile is the same call with its error dropped. appendFile opens, appends and closes on every
 * call, so no descriptor is held between calls. The render functions build insertion-ordered JSON
 * objects and print them compact through dump, while tomlString and parseCount convert single
 * values to and from text; none of them keep any state.
 */
#include "vyrstate/mock_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "util/fs.hpp"
#include "util/path.hpp"

namespace vyrstate {

namespace {

constexpr mode_t kDirMode = 0755;
constexpr mode_t kFileMode = 0644;

using Json = nlohmann::ordered_json;

// Compact JSON; invalid UTF-8 in a text (an app name taken from a directory
// entry, say) becomes U+FFFD instead of failing the write.
std::string dump(const Json& doc) { return doc.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

util::Result<void> putFile(const std::string& path, std::string_view bytes) {
  // A failure to create the directories is returned as is, and nothing is written.
  if (auto made = util::makeDirs(util::parentDir(path), kDirMode); !made) return made;
  // No flush: the counters alone are rewritten a dozen times every 2 s, and
  // the tree is thrown away at restart.
  return util::writeFileAtomic(path, bytes, kFileMode, util::Durability::kUnsynced);
}

void writeFile(const std::string& path, std::string_view bytes) { (void)putFile(path, bytes); }

void appendFile(const std::string& path, std::string_view bytes) {
  // Try to create first, so a new file gets exactly 0644 whatever the umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  // Only a file this call created gets the fchmod; an existing file keeps whatever mode it has.
  // Any open error other than EEXIST, such as a missing directory, ends the call silently.
  if (fd >= 0) {
    (void)::fchmod(fd, kFileMode);
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0) return;
  std::size_t off = 0;
  // write may take fewer bytes than asked, so the loop resumes at `off`. It retries on EINTR and
  // gives up on any other error or a zero return, leaving the bytes already written in place.
  while (off < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    off += static_cast<std::size_t>(w);
  }
  ::close(fd);
}

std::string stamp(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[16];
  // strftime returns 0 when the text does not fit, which would give an empty string; "%H:%M:%S"
  // needs eight characters, well under the 16 of buf.
  std::size_t n = std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return std::string(buf, n);
}

std::string renderStatus(bool ok, std::string_view detail, std::int64_t ts) {
  Json doc = Json::object();
  doc["ok"] = ok;
  doc["detail"] = detail;
  doc["ts"] = ts;
  return dump(doc);
}

std::string renderEventLine(const Event& event) {
  Json doc = Json::object();
  doc["ts"] = event.TS;
  doc["app"] = event.App;
  doc["event"] = event.Event;
  doc["detail"] = event.Detail;
  return dump(doc);
}

std::string renderCommandResult(const CommandResult& result) {
  Json doc = Json::object();
  doc["command"] = result.Command;
  doc["ok"] = result.OK;
  doc["detail"] = result.Detail;
  doc["ts"] = result.TS;
  return dump(doc);
}

std::string tomlString(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xf];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::optional<std::int64_t> parseCount(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  // Trims both ends: "  -42\n" becomes "-42". The text cannot be empty below, because an all-space
  // input has already returned.
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Digits only from here: from_chars would take a second sign.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative && magnitude > kMax) return std::nullopt;
  // A minus sign allows one more than the positive limit, so "-9223372036854775808" is accepted.
  // Negating in unsigned arithmetic and converting then gives the int64 minimum.
  if (negative && magnitude > kMax + 1) return std::nullopt;
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace vyrstate
