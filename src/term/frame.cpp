/*
 * Builds and splits the frames with a three-byte header. encodeFrame writes the header and then
 * the payload. FrameDecoder keeps received bytes in one string with a read offset, so pop hands
 * out frames in arrival order and feed compacts the string before it appends more.
 */
#include "term/frame.hpp"

#include <fmt/format.h>

namespace term {

util::Result<std::string> encodeFrame(std::uint8_t type, std::string_view payload) {
  if (payload.size() > kMaxFramePayload) {
    return util::fail(fmt::format("frame payload of {} bytes exceeds {} bytes", payload.size(),
                                  kMaxFramePayload));
  }
  std::string out;
  out.reserve(kFrameHeaderSize + payload.size());
  out.push_back(static_cast<char>(type));
  // The length goes high byte first: a 300-byte payload gives 0x01 then 0x2C.
  out.push_back(static_cast<char>((payload.size() >> 8) & 0xff));
  out.push_back(static_cast<char>(payload.size() & 0xff));
  out.append(payload);
  return out;
}

void FrameDecoder::feed(std::string_view bytes) {
  // Drop what has been popped before growing, so the buffer stays about one
  // frame plus one chunk long however long the stream runs.
  if (start_ > 0 && (start_ == buffer_.size() || start_ >= buffer_.size() / 2)) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<Frame> FrameDecoder::pop() {
  const std::size_t available = buffer_.size() - start_;
  if (available < kFrameHeaderSize) return std::nullopt;
  const auto* head = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
  const std::size_t length = (std::size_t{head[1]} << 8) | head[2];
  // When a header's payload has not fully arrived, start_ stays where it is, so the same header is
  // read again after the next feed.
  if (available < kFrameHeaderSize + length) return std::nullopt;
  Frame frame{head[0], buffer_.substr(start_ + kFrameHeaderSize, length)};
  start_ += kFrameHeaderSize + length;
  return frame;
}

}  // namespace term
