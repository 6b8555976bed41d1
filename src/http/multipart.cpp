/*
 * Splits header values such as Content-Disposition into a lower-cased type and its parameters, and
 * walks a multipart/form-data body one delimiter at a time, collecting the non-file fields in
 * order. parseMultipartForm finds the first delimiter and learns from its line end whether the
 * body uses CRLF or bare LF. For each part it separates the header block from the content and
 * reads the part's Content-Disposition through parseMediaType. It keeps the content only for named
 * form-data parts that carry no file name. The helpers trim, isToken and cut work on string_views
 * and copy nothing.
 */
#include "http/multipart.hpp"
#include "util/text.hpp"

namespace http {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Accepts only a non-empty run of visible ASCII with no separator characters; parseMediaType drops
// any parameter whose name fails this test.
bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(ch) != std::string_view::npos)
      return false;
  }
  return true;
}

// Splits at the first sep. Without one, the whole text comes back as the first half and the second
// half is empty, which ends the callers' loops.
std::pair<std::string_view, std::string_view> cut(std::string_view text, char sep) {
  auto at = text.find(sep);
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

}  // namespace

// Example: form-data; name="a\"b"; filename=x gives type form-data with params name = a"b and
// filename = x.
std::optional<MediaType> parseMediaType(std::string_view value) {
  auto [type_text, rest] = cut(value, ';');
  MediaType out;
  out.type = util::toLower(trim(type_text));
  // A blank type makes the whole value unusable, even when parameters follow.
  if (out.type.empty()) return std::nullopt;
  while (!rest.empty()) {
    std::string_view text = trim(rest);
    auto eq = text.find('=');
    if (eq == std::string_view::npos || eq > text.find(';')) {  // stray text: skip to the next ";"
      rest = cut(rest, ';').second;
      continue;
    }
    std::string name = util::toLower(trim(text.substr(0, eq)));
    text = trim(text.substr(eq + 1));
    std::string param_value;
    if (!text.empty() && text.front() == '"') {
      std::size_t i = 1;
      bool closed = false;
      for (; i < text.size(); ++i) {
        // A backslash takes the next character literally; a lone backslash at the very end falls
        // to the else branch and is kept as itself.
        if (text[i] == '\\' && i + 1 < text.size()) {
          param_value.push_back(text[++i]);
        } else if (text[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          param_value.push_back(text[i]);
        }
      }
      // An unclosed quote stops parsing: the type and the parameters read so far are returned,
      // without this one.
      if (!closed) return out;
      rest = cut(text.substr(i), ';').second;
    } else {
      auto [plain, after] = cut(text, ';');
      param_value = std::string(trim(plain));
      rest = after;
    }
    // std::map::emplace leaves an existing key alone, so the first of repeated parameters wins.
    if (isToken(name)) out.params.emplace(std::move(name), std::move(param_value));
  }
  return out;
}

std::optional<Values> parseMultipartForm(std::string_view body, std::string_view boundary) {
  if (boundary.empty()) return std::nullopt;
  const std::string dash = "--" + std::string(boundary);
  // The first delimiter opens the body or follows the preamble's line end.
  std::size_t pos;
  // The body either opens with "--boundary", or the boundary is searched for after a newline, so
  // boundary text inside a preamble line is not taken.
  if (body.starts_with(dash)) {
    pos = 0;
  } else {
    pos = body.find("\n" + dash);
    if (pos == std::string_view::npos) return std::nullopt;
    // Moves pos past the "\n" to the dashes.
    pos += 1;
  }
  pos += dash.size();
  // Line ends are CRLF, or bare LF when the first delimiter line ends so.
  std::string_view rest = body.substr(pos);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  // Example: for boundary xyz and a body starting "--xyz\r\n", nl becomes "\r\n" and delimiter
  // becomes "\r\n--xyz"; blanks after the boundary are skipped first.
  const std::string nl = rest.starts_with("\r\n") ? "\r\n" : "\n";
  const std::string delimiter = nl + dash;

  Values out;
  for (;;) {
    // Anything after the closing delimiter is ignored.
    if (rest.starts_with("--")) return out;  // closing delimiter
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with(nl)) return std::nullopt;
    rest.remove_prefix(nl.size());

    // Part headers end at an empty line (or at once when there are none).
    std::string_view head;
    if (rest.starts_with(nl)) {
      rest.remove_prefix(nl.size());
    } else {
      auto end = rest.find(nl + nl);
      if (end == std::string_view::npos) return std::nullopt;
      head = rest.substr(0, end);
      // Skips the headers and the blank line, which together take two line ends.
      rest.remove_prefix(end + 2 * nl.size());
    }

    // The content runs to the next delimiter line.
    std::size_t search = 0, end;
    for (;;) {
      // The delimiter includes the line end before it, so the content excludes that line end: in
      // "1\r\n--xyz--" the content is "1".
      end = rest.find(delimiter, search);
      if (end == std::string_view::npos) return std::nullopt;
      // A delimiter line: the boundary, then "--" or padding and a line end.
      std::string_view after = rest.substr(end + delimiter.size());
      // A "--" right after the boundary marks the closing delimiter.
      if (after.starts_with("--")) break;
      while (!after.empty() && (after.front() == ' ' || after.front() == '\t')) after.remove_prefix(1);
      if (after.empty() || after.starts_with(nl)) break;
      search = end + 1;  // the boundary text is only a prefix of this line
    }
    std::string_view content = rest.substr(0, end);
    rest.remove_prefix(end + delimiter.size());

    std::optional<MediaType> disposition;
    while (!head.empty()) {
      auto line_end = head.find(nl);
      std::string_view line = head.substr(0, line_end);
      head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + nl.size());
      auto [name, value] = cut(line, ':');
      // Header names compare case-insensitively; when there are several Content-Disposition lines,
      // the last one wins.
      if (util::equalFold(trim(name), "Content-Disposition")) disposition = parseMediaType(value);
    }
    // The delimiter after this part is already consumed, so skipping a part here still lets
    // parsing continue with the next one.
    if (!disposition || disposition->type != "form-data") continue;
    auto name = disposition->params.find("name");
    if (name == disposition->params.end() || name->second.empty()) continue;
    auto filename = disposition->params.find("filename");
    if (filename != disposition->params.end() && !filename->second.empty()) continue;  // a file
    out.emplace_back(name->second, std::string(content));
  }
}

}  // namespace http
