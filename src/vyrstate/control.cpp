/*
 * Builds the paths of an app's control directory, writes request files into it and decodes the
 * runtime's "last-result" reply. ControlWritable, SubmitControl and LastResult reject an app name
 * that is not one plain path element before any path is joined or any file is touched. SubmitExec
 * reaches that check through SubmitControl. The functions share no state, so they can be called in
 * any order.
 */
#include "vyrstate/control.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "util/fs.hpp"
#include "util/path.hpp"
#include "util/strict_json.hpp"
#include "vyrstate/logs.hpp"

namespace vyrstate {

namespace {

constexpr mode_t kDirMode = 0755;
constexpr mode_t kRequestMode = 0644;

// One path element that stays inside its directory once joined.
bool plainName(std::string_view s) {
  // NUL is refused too, since the C calls given c_str() would stop at it and see a shorter name
  // than the one checked.
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

// Quotes a name for error messages, escaping quotes and backslashes with a backslash: a"b becomes
// "a\"b".
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string CommandResult::String() const {
  // For example, {"scale", true, "3 instances"} gives "scale: ok (3 instances)".
  return Command + ": " + (OK ? "ok" : "failed") + " (" + Detail + ")";
}

std::string controlDir(const std::string& app, const Paths& paths) {
  return util::joinPath(paths.Apps, app, "control");
}

bool ControlWritable(const std::string& app, const Paths& paths) {
  // The name check comes first, so no directory outside Apps is ever built or created.
  if (!plainName(app)) return false;
  if (!grantMounted(paths.Apps)) return false;
  const std::string dir = controlDir(app, paths);
  if (!util::makeDirs(dir, kDirMode)) return false;
  const std::string probe = util::joinPath(dir, ".probe");
  // O_TRUNC lets a probe left behind by another caller be reused; only the results of open and
  // close decide the answer.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kRequestMode);
  if (fd < 0) return false;
  bool closed = ::close(fd) == 0;
  // Another caller may have removed it already; that is fine.
  ::unlink(probe.c_str());
  return closed;
}

util::Result<void> SubmitControl(const std::string& app, const std::string& name,
                                 std::string_view content, const Paths& paths) {
  // Both names are checked before the directory is made, so a refused request leaves nothing on
  // disk.
  if (!plainName(app)) return util::fail("invalid app name " + quote(app));
  if (!plainName(name)) return util::fail("invalid request name " + quote(name));
  const std::string dir = controlDir(app, paths);
  // The failed Result from makeDirs is returned as it is, keeping its message.
  if (auto made = util::makeDirs(dir, kDirMode); !made) return made;
  return util::writeFileAtomic(util::joinPath(dir, name), content, kRequestMode);
}

std::string execRequest(std::uint32_t slot, const std::string& id) {
  // Slot 3 and id X give "3 X".
  return std::to_string(slot) + " " + id;
}

util::Result<void> SubmitExec(const std::string& app, std::uint32_t slot, const std::string& id,
                              const Paths& paths) {
  return SubmitControl(app, "exec", execRequest(slot, id), paths);
}

util::Result<CommandResult> parseCommandResult(std::string_view text) {
  auto doc = util::strict_json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return util::fail("last-result is not a json object");
  CommandResult r;
  util::strict_json::Reader reader(*doc);
  // The lookups are chained, and any failure among the four keys is reported once through result()
  // below.
  reader.get("command", r.Command).get("ok", r.OK).get("detail", r.Detail).get("ts", r.TS);
  if (auto ok = reader.result(); !ok) return std::unexpected(ok.error());
  return r;
}

std::optional<CommandResult> LastResult(const std::string& app, const Paths& paths) {
  if (!plainName(app)) return std::nullopt;
  auto text = util::readFile(util::joinPath(controlDir(app, paths), "last-result"));
  if (!text) return std::nullopt;
  auto r = parseCommandResult(*text);
  if (!r) return std::nullopt;
  return *r;
}

std::string TermSocket(const std::string& app, const std::string& id, const Paths& paths) {
  return util::joinPath(controlDir(app, paths), "term-" + id + ".sock");
}

bool validScaleCount(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  // The sign is stripped and remembered because from_chars parses into an unsigned type and would
  // not accept "-"; "-5" is therefore parsed as 5 and then refused by the flag.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Trailing bytes ("12x", "1e2") and values beyond uint64 fail here; so does "+-5", because the
  // second sign reaches from_chars.
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  // For example, "+7" and "100" give true, while "0", "-3" and "101" give false.
  return !negative && value >= 1 && value <= 100;
}

}  // namespace vyrstate
