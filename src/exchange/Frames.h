#ifndef MAXPQ_EXCHANGE_FRAMES_H_
#define MAXPQ_EXCHANGE_FRAMES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Exchange.h"

// How the exchange's messages travel: every message is a frame, a 32-bit
// size of what follows (the body), then the body: a 1-byte Message, a 32-bit
// session number, then the message's fields (Messages.h). Integers are the
// machine's own, as both ends run on one machine; a string is a 32-bit size
// and its bytes.
//
// Invariants:
//   - No body is longer than kLongestFrame: a reader that meets a longer one
//     stops reading the stream, as nothing that speaks the exchange sent it.
//   - A reader never reads past a body's end; a field that is not all there
//     fails the read.

namespace exchange {

constexpr std::size_t kSizeField = sizeof(std::uint32_t);  // Before every body.
// The message and the session that begin every body.
constexpr std::size_t kHeaderSize = sizeof(Message) + sizeof(std::uint32_t);

// Builds a frame field by field.
class FrameWriter {
 public:
  FrameWriter(Message message, std::uint32_t session) : bytes(kSizeField, '\0') {
    put(message);
    put(session);
  }

  // Adds one plain field.
  template <typename T>
  void put(T value) {
    static_assert(std::is_trivially_copyable<T>::value, "fields are plain values");
    const std::size_t at = bytes.size();
    bytes.resize(at + sizeof value);
    std::memcpy(&bytes[at], &value, sizeof value);
  }

  // Adds count plain fields of one type, from values.
  template <typename T>
  void putArray(const T* values, std::size_t count) {
    static_assert(std::is_trivially_copyable<T>::value, "fields are plain values");
    if (count > 0) {  // As in FrameReader::getArray.
      bytes.append(reinterpret_cast<const char*>(values), count * sizeof(T));
    }
  }

  // Makes room for size bytes more, so that the fields that follow are added
  // without moving those before them.
  void reserve(std::size_t size) { bytes.reserve(bytes.size() + size); }

  // Adds a string: its size, then its bytes.
  void putString(const std::string& text) {
    put(static_cast<std::uint32_t>(text.size()));
    bytes += text;
  }

  // The finished frame, its size field filled in.
  std::string finish() && {
    const auto size = static_cast<std::uint32_t>(bytes.size() - kSizeField);
    std::memcpy(&bytes[0], &size, sizeof size);
    return std::move(bytes);
  }

 private:
  std::string bytes;
};

// Reads the fields of one body, never past its end: a field that is not all
// there fails the read, and every later one.
class FrameReader {
 public:
  explicit FrameReader(std::string_view body) : at(body.data()), left(body.size()) {}

  // Reads one plain field; false when it is not all there.
  template <typename T>
  bool get(T& value) {
    static_assert(std::is_trivially_copyable<T>::value, "fields are plain values");
    if (!ok || left < sizeof value) {
      ok = false;
      return false;
    }
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    left -= sizeof value;
    return true;
  }

  // Reads count plain fields of one type into values; false when they are
  // not all there.
  template <typename T>
  bool getArray(T* values, std::size_t count) {
    static_assert(std::is_trivially_copyable<T>::value, "fields are plain values");
    if (!ok || left / sizeof(T) < count) {
      ok = false;
      return false;
    }
    if (count > 0) {  // An empty vector's values may be null, which memcpy may not take.
      std::memcpy(values, at, count * sizeof(T));
    }
    at += count * sizeof(T);
    left -= count * sizeof(T);
    return true;
  }

  // Reads a string of at most longest bytes; false for a longer one.
  bool getString(std::string& text, std::uint32_t longest) {
    std::uint32_t size = 0;
    if (!get(size) || size > longest || size > left) {
      ok = false;
      return false;
    }
    text.assign(at, size);
    at += size;
    left -= size;
    return true;
  }

  // True when every field was there and nothing is left over.
  bool finished() const { return ok && left == 0; }

 private:
  const char* at;
  std::size_t left;
  bool ok = true;
};

// Splits a stream of bytes, which may arrive in pieces, into bodies.
class FrameSplitter {
 public:
  // Adds the next bytes of the stream.
  void add(const char* bytes, std::size_t size) { pending.append(bytes, size); }

  // The next whole body, valid until the next call of add() or next(); empty
  // when none is whole yet, or once the stream is broken.
  std::optional<std::string_view> next() {
    std::uint32_t size = 0;
    if (!brokenStream && pending.size() - at >= kSizeField) {
      std::memcpy(&size, &pending[at], kSizeField);
      brokenStream = size > kLongestFrame;
    }
    if (brokenStream || pending.size() - at < kSizeField ||
        pending.size() - at - kSizeField < size) {
      // No whole frame: what was taken goes, so that a long stream is not
      // all kept.
      pending.erase(0, at);
      at = 0;
      return std::nullopt;
    }
    const std::string_view body(pending.data() + at + kSizeField, size);
    at += kSizeField + size;
    return body;
  }

  // True once a frame longer than kLongestFrame came.
  bool broken() const { return brokenStream; }

 private:
  std::string pending;
  std::size_t at = 0;  // Where the next frame begins in pending.
  bool brokenStream = false;
};

}  // namespace exchange

#endif  // MAXPQ_EXCHANGE_FRAMES_H_
