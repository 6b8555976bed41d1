/*
 * Tests the terminal frame format: a type byte, then a big-endian 16-bit payload length, then the
 * payload. encodeFrame builds frames and refuses payloads over 65535 bytes. FrameDecoder is fed
 * arbitrary chunks and buffers them. pop returns the next complete frame in order, or nothing
 * while a frame is incomplete. The tests check that chunk boundaries never change the frames and
 * that popped bytes are released.
 */
#include "term/frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using term::Frame;
using term::FrameDecoder;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  // Each int in 0..255 becomes one byte, so header bytes like 0xff can be written literally.
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string encoded(std::uint8_t type, std::string_view payload) {
  auto frame = term::encodeFrame(type, payload);
  EXPECT_TRUE(frame.has_value()) << frame.error().message;
  // On failure it records the error and returns an empty string so the calling test carries on.
  return frame.value_or("");
}

std::vector<Frame> popAll(FrameDecoder& decoder) {
  std::vector<Frame> frames;
  while (auto frame = decoder.pop()) frames.push_back(std::move(*frame));
  return frames;
}

TEST(EncodeFrame, HeaderCarriesTypeAndBigEndianLength) {
  struct Case {
    const char* name;
    std::uint8_t type;
    std::string payload;
    std::string header;
  };
  const Case cases[] = {
      {"empty binary message", term::kFrameData, "", bytes({0, 0, 0})},
      {"size message 120x40", term::kFrameText, R"({"cols":120,"rows":40})", bytes({1, 0, 22})},
      {"length above 255", term::kFrameData, std::string(0x1234, 'a'), bytes({0, 0x12, 0x34})},
      {"largest payload", term::kFrameData, std::string(65535, 'b'), bytes({0, 0xff, 0xff})},
      {"other type byte", 0xfe, "x", bytes({0xfe, 0, 1})},
  };
  for (const auto& c : cases) {
    const std::string frame = encoded(c.type, c.payload);
    ASSERT_EQ(frame.size(), 3 + c.payload.size()) << c.name;
    EXPECT_EQ(frame.substr(0, 3), c.header) << c.name;
    EXPECT_EQ(frame.substr(3), c.payload) << c.name;
  }
}

TEST(EncodeFrame, RefusesPayloadBeyondSixteenBits) {
  auto frame = term::encodeFrame(term::kFrameData, std::string(65536, 'x'));
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error().message, "frame payload of 65536 bytes exceeds 65535 bytes");
}

// A stream with every kind of frame: empty, text, a type the bridge drops,
// one long enough to need both length bytes, binary bytes including zeros.
std::vector<Frame> sampleFrames() {
  // The decoder still yields type 2 unchanged; only the bridge discards it.
  return {
      {term::kFrameData, ""},
      {term::kFrameText, R"({"cols":120,"rows":40})"},
      {2, "dropped by the bridge"},
      {term::kFrameData, std::string(300, 'y')},
      {term::kFrameData, bytes({0, 1, 2, 0xff, '\n'})},
  };
}

std::string sampleStream() {
  std::string stream;
  for (const auto& f : sampleFrames()) stream += encoded(f.type, f.payload);
  return stream;
}

TEST(FrameDecoder, WholeStreamYieldsEveryFrameInOrder) {
  FrameDecoder decoder;
  decoder.feed(sampleStream());
  EXPECT_EQ(popAll(decoder), sampleFrames());
  EXPECT_EQ(decoder.buffered(), 0u);
  EXPECT_FALSE(decoder.pop().has_value());
}

TEST(FrameDecoder, SplittingAtEveryByteBoundaryGivesTheSameFrames) {
  const std::string stream = sampleStream();
  // cut runs from 0 to the full size inclusive, so both an empty first feed and an empty second
  // feed are covered.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    FrameDecoder decoder;
    decoder.feed(std::string_view(stream).substr(0, cut));
    std::vector<Frame> frames = popAll(decoder);
    decoder.feed(std::string_view(stream).substr(cut));
    for (auto& f : popAll(decoder)) frames.push_back(std::move(f));
    EXPECT_EQ(frames, sampleFrames()) << "cut at " << cut;
    EXPECT_EQ(decoder.buffered(), 0u) << "cut at " << cut;
  }
}

TEST(FrameDecoder, OneByteAtATime) {
  const std::string stream = sampleStream();
  FrameDecoder decoder;
  std::vector<Frame> frames;
  for (char c : stream) {
    decoder.feed(std::string_view(&c, 1));
    for (auto& f : popAll(decoder)) frames.push_back(std::move(f));
  }
  EXPECT_EQ(frames, sampleFrames());
}

TEST(FrameDecoder, IncompleteFrameWaitsForTheRest) {
  FrameDecoder decoder;
  // The header announces 5 bytes but only 3 follow, so no frame is ready and all 6 bytes stay
  // buffered.
  decoder.feed(bytes({0, 0, 5}) + "abc");
  EXPECT_FALSE(decoder.pop().has_value());
  EXPECT_EQ(decoder.buffered(), 6u);
  // "de" completes the frame; the two extra bytes are a partial next header and remain buffered.
  decoder.feed("de" + bytes({0, 0}));
  EXPECT_EQ(decoder.pop(), (Frame{0, "abcde"}));
  EXPECT_FALSE(decoder.pop().has_value());
  EXPECT_EQ(decoder.buffered(), 2u);
}

TEST(FrameDecoder, LongStreamDoesNotAccumulatePoppedBytes) {
  FrameDecoder decoder;
  const std::string frame = encoded(term::kFrameData, std::string(1000, 'z'));
  // Each 1003-byte frame arrives split at byte 500. buffered returning 0 after every pop shows
  // consumed bytes are dropped, not kept.
  for (int i = 0; i < 1000; ++i) {
    decoder.feed(frame.substr(0, 500));
    decoder.feed(frame.substr(500));
    ASSERT_EQ(decoder.pop(), (Frame{0, std::string(1000, 'z')})) << "frame " << i;
    ASSERT_EQ(decoder.buffered(), 0u);
  }
}

}  // namespace
