// Protocol Buffers wire format, as much of it as reading and writing ONNX
// model files needs: a reader over one message's bytes and writers that
// append fields to a string. No schema: callers name the field numbers.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vx::ocr::protobuf {

// Thrown on bytes that are not a well-formed message.
struct MalformedMessage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class WireType : std::uint8_t { Varint = 0, Fixed64 = 1, Bytes = 2, Fixed32 = 5 };

// One field of a message: its number and wire type, its value (a varint or
// fixed value widened to 64 bits, or the bytes of a length-delimited field),
// and the whole field as it stands in the message, key included.
struct Field {
  std::uint32_t number = 0;
  WireType type = WireType::Varint;
  std::uint64_t value = 0;
  std::string_view bytes;
  std::string_view encoded;
};

// Reads the fields of one message in order. Groups (wire types 3 and 4) and
// anything running past the end throw MalformedMessage.
class Reader {
 public:
  explicit Reader(std::string_view message) : rest_(message) {}

  // Reads the next field into `field`; false at the end of the message.
  bool next(Field& field) {
    if (rest_.empty()) return false;
    const char* start = rest_.data();
    const std::uint64_t key = varint();
    const std::uint64_t number = key >> 3;
    if (number == 0 || number > 0x1FFFFFFF) throw MalformedMessage("bad field number");
    field.number = static_cast<std::uint32_t>(number);
    field.bytes = {};
    switch (key & 7) {
      case 0:
        field.type = WireType::Varint;
        field.value = varint();
        break;
      case 1:
        field.type = WireType::Fixed64;
        field.value = fixed(8);
        break;
      case 2: {
        field.type = WireType::Bytes;
        const std::uint64_t length = varint();
        if (length > rest_.size()) throw MalformedMessage("field runs past the end");
        field.bytes = rest_.substr(0, static_cast<std::size_t>(length));
        rest_.remove_prefix(static_cast<std::size_t>(length));
        field.value = length;
        break;
      }
      case 5:
        field.type = WireType::Fixed32;
        field.value = fixed(4);
        break;
      default:
        throw MalformedMessage("unsupported wire type");
    }
    field.encoded = {start, static_cast<std::size_t>(rest_.data() - start)};
    return true;
  }

  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (rest_.empty()) throw MalformedMessage("varint runs past the end");
      const auto byte = static_cast<std::uint8_t>(rest_.front());
      rest_.remove_prefix(1);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    throw MalformedMessage("varint too long");
  }

  bool at_end() const { return rest_.empty(); }

 private:
  std::uint64_t fixed(std::size_t size) {
    if (rest_.size() < size) throw MalformedMessage("fixed field runs past the end");
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(rest_[i])) << (8 * i);
    }
    rest_.remove_prefix(size);
    return value;
  }

  std::string_view rest_;
};

inline float float_from_bits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline void write_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

inline void write_key(std::string& out, std::uint32_t number, WireType type) {
  write_varint(out, (static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint64_t>(type));
}

inline void write_varint_field(std::string& out, std::uint32_t number, std::uint64_t value) {
  write_key(out, number, WireType::Varint);
  write_varint(out, value);
}

inline void write_bytes_field(std::string& out, std::uint32_t number, std::string_view bytes) {
  write_key(out, number, WireType::Bytes);
  write_varint(out, bytes.size());
  out += bytes;
}

// A float's four bytes, least significant first (no key).
inline void write_fixed_float(std::string& out, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

inline void write_float_field(std::string& out, std::uint32_t number, float value) {
  write_key(out, number, WireType::Fixed32);
  write_fixed_float(out, value);
}

}  // namespace vx::ocr::protobuf
