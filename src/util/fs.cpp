/*
 * Wraps POSIX calls for writing, creating and reading files, and reports failures as Error text
 * "<op> <path>: <lower-case system message>". writeFileAtomic fills a hidden temporary beside the
 * target and renames it over the target. makeDirs creates each missing prefix of a cleaned path.
 * readFilePrefix reads only regular files, and readFile is its unbounded form.
 */
#include "util/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/path.hpp"

namespace util {

std::string errnoText(int err) {
  char buf[256];
  std::string text(strerror_r(err, buf, sizeof buf));
  // System messages read like the rest of the product's: lower case.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

namespace {

Error osError(std::string_view op, const std::string& path, int err) {
  return Error{std::string(op) + " " + path + ": " + errnoText(err)};
}

}  // namespace

Result<void> writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode,
                             Durability durable) {
  // For "/srv/app/state.json" the temporary is "/srv/app/.state.json.tmp", in the same directory,
  // so rename replaces the target in one step.
  const std::string tmp = joinPath(parentDir(path), "." + baseName(path) + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(osError("open", tmp, errno));
  // errno is saved first because close and unlink can overwrite it. Every failure after open
  // removes the temporary.
  auto abandon = [&](std::string_view op) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(osError(op, tmp, err));
  };
  // open narrows the mode by the umask when it creates the file, and keeps the old bits when the
  // temporary already exists; fchmod sets exactly mode.
  if (::fchmod(fd, mode) != 0) return abandon("chmod");
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0) {
      // An interrupted write is retried, and a short write just advances off.
      if (errno == EINTR) continue;
      return abandon("write");
    }
    off += static_cast<std::size_t>(w);
  }
  if (durable == Durability::kSynced && ::fsync(fd) != 0) return abandon("sync");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(osError("close", tmp, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(osError("rename", path, err));
  }
  return {};
}

Result<void> makeDirs(const std::string& path, mode_t mode) {
  std::string clean = cleanPath(path);
  std::string prefix;
  std::size_t pos = 0;
  // Visits each prefix that ends at a separator, then the whole path: "/a/b" tries "/a" and then
  // "/a/b". The empty prefix before a leading "/" is skipped.
  while (pos <= clean.size()) {
    std::size_t next = clean.find('/', pos);
    if (next == std::string::npos) next = clean.size();
    prefix = clean.substr(0, next);
    pos = next + 1;
    if (prefix.empty()) continue;
    if (::mkdir(prefix.c_str(), mode) == 0) {
      // mkdir narrows the mode by the umask; the runtime relies on the exact
      // mode of directories made for it.
      if (::chmod(prefix.c_str(), mode) != 0) return std::unexpected(osError("chmod", prefix, errno));
    } else if (errno != EEXIST) {
      return std::unexpected(osError("mkdir", prefix, errno));
    }
  }
  // EEXIST is accepted even when the entry is a file, so the final element is checked here.
  struct stat st{};
  if (::stat(clean.c_str(), &st) != 0) return std::unexpected(osError("stat", clean, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(Error{"mkdir " + clean + ": not a directory"});
  return {};
}

std::optional<std::string> readFilePrefix(const std::string& path, std::size_t limit) {
  // O_NONBLOCK makes opening a FIFO return at once; the type check then
  // refuses it, so a FIFO left among the runtime's files never blocks a
  // reader. Regular files ignore the flag.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  // Each read asks for no more than the bytes still allowed, so out never exceeds limit; end of
  // file ends the loop with fewer.
  while (out.size() < limit) {
    ssize_t r = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (r < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (r == 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> readFile(const std::string& path) {
  // The largest size_t serves as no limit.
  return readFilePrefix(path, static_cast<std::size_t>(-1));
}

}  // namespace util
