// libFuzzer target for the request parsers that take outside input: percent
// decoding, query and form parsing (url-encoded and multipart), media types,
// cookies, HTTP dates and the route table's matching. Checks that escaping
// and decoding are inverse and that nothing crashes or reads out of bounds.
//
// Not part of the CMake build. Build and run from the tree's root (one
// command line each):
//   clang++ -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -Isrc fuzz/request_fuzz.cpp
//     src/http/message.cpp src/http/multipart.cpp src/http/router.cpp src/util/path.cpp
//     -o /tmp/request_fuzz
//   /tmp/request_fuzz -max_total_time=60 -max_len=4096
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "http/multipart.hpp"
#include "http/router.hpp"

namespace {

const http::Router& router() {
  static const http::Router table = [] {
    http::Router r;
    for (const char* pattern :
         {"GET /assets/", "GET /", "GET /app/{name}", "POST /app/{name}/scale", "POST /deploy/inspect",
          "POST /deploy/{name}/delete", "GET /deploy/new", "GET /deploy", "POST /deploy",
          "POST /deploy/draft/{id}/card/{i}", "GET /ws/term/{name}/{n}"})
      r.handle(pattern, [](http::Response&, const http::Request&) {});
    return r;
  }();
  return table;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line picks the content type and target; the rest is the body.
  const auto newline = input.find('\n');
  const std::string_view head = input.substr(0, newline);
  const std::string_view body = newline == std::string_view::npos ? "" : input.substr(newline + 1);

  check(http::percentDecode(http::queryEscape(input), true) == std::string(input));
  check(http::percentDecode(http::pathEscape(input), false) == std::string(input));
  (void)http::percentDecode(input, true);
  for (const auto& [key, value] : http::parseQuery(input)) (void)key.size(), (void)value.size();
  (void)http::parseMediaType(head);
  (void)http::parseHttpDate(head);
  (void)http::detectContentType(input);
  (void)http::parseMultipartForm(body, head);

  http::Request req = http::newRequest("POST", "/x?" + std::string(head), std::string(body));
  req.headers.emplace("Content-Type", "multipart/form-data; boundary=" + std::string(head.substr(0, 70)));
  req.headers.emplace("Cookie", std::string(head));
  (void)req.form();
  (void)req.cookie("vyr_dash_session");

  http::Request form = http::newRequest("POST", "/", std::string(input));
  form.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  (void)form.formValue("a");

  for (const char* method : {"GET", "POST", "HEAD"}) {
    http::Request routed = http::newRequest(method, "/" + std::string(head));
    auto m = router().match(routed.method, routed.raw_path, routed.raw_query);
    check(m.status == 200 || m.status == 301 || m.status == 400 || m.status == 404 || m.status == 405);
    check((m.route >= 0) == (m.status == 200));
  }
  return 0;
}
