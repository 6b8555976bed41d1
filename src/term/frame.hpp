// The frames spoken on a runtime terminal socket (docs/terminal-frames.md):
// one type byte, a two-byte big-endian payload length, then the payload.
// encodeFrame builds one frame; FrameDecoder takes the byte stream in chunks
// of any size and hands back whole frames in order.
//
// Pure code, no I/O. A FrameDecoder is a plain value: one owner, not shared
// between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace term {

// Terminal bytes: keystrokes towards the runtime, output towards the browser.
inline constexpr std::uint8_t kFrameData = 0;
// A text message from the browser (the size message {"cols":C,"rows":R}).
inline constexpr std::uint8_t kFrameText = 1;

inline constexpr std::size_t kFrameHeaderSize = 3;
inline constexpr std::size_t kMaxFramePayload = 65535;

struct Frame {
  std::uint8_t type = 0;
  std::string payload;

  bool operator==(const Frame&) const = default;
};

// The frame's bytes; an error when the payload does not fit the 16-bit
// length (it is never cut short).
util::Result<std::string> encodeFrame(std::uint8_t type, std::string_view payload);

class FrameDecoder {
 public:
  // Appends bytes from the stream.
  void feed(std::string_view bytes);
  // The next whole frame, or nothing until more bytes arrive.
  std::optional<Frame> pop();
  // Bytes held that do not yet form a whole frame (or not yet popped).
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;  // bytes before start_ have been popped already
};

}  // namespace term
