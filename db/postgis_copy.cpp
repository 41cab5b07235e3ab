/*
 * Builds PostgreSQL binary COPY data in the caller's string, writing integers big-endian and each
 * value after its 32-bit length. Text is copied as ASCII runs at once; NUL bytes are dropped and
 * bytes that start no valid UTF-8 sequence become U+FFFD. Open() reserves a length slot and
 * Close() fills it with the bytes appended since, so Close() needs the offset Open() returned.
 */
#include "db/postgis_copy.h"

#include <cstring>

namespace db {

namespace {

// Writes the low `bytes` bytes, most significant first: value 0x0102 with bytes 2 gives 01 02.
void BigEndian(std::string& out, uint64_t value, int bytes) {
  char b[8];
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<char>(value >> (8 * (bytes - 1 - i)));
  out.append(b, static_cast<size_t>(bytes));
}

// Length of the valid UTF-8 sequence at p (n bytes left); 0 when invalid.
size_t Utf8Length(const unsigned char* p, size_t n) {
  const unsigned char c = p[0];
  size_t len;
  unsigned min;
  if (c < 0x80) return 1;
  // Lead bytes C0 and C1 are left out because they can only start overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000;
  else return 0;
  if (n < len) return 0;
  // Keeps the lead byte's payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07 for four.
  unsigned code = c & (0x3F >> (len - 1));
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), code points above U+10FFFF and
  // surrogates.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

void PgBinaryCopy::Header() {
  // Signature, flags (no OIDs), header extension length.
  out_.append("PGCOPY\n\xff\r\n\0", 11);
  Int32(0);
  Int32(0);
}

void PgBinaryCopy::Int16(int16_t value) { BigEndian(out_, static_cast<uint16_t>(value), 2); }
void PgBinaryCopy::Int32(int32_t value) { BigEndian(out_, static_cast<uint32_t>(value), 4); }

void PgBinaryCopy::Int4(int32_t value) {
  Int32(4);
  Int32(value);
}

void PgBinaryCopy::Int8(int64_t value) {
  Int32(8);
  BigEndian(out_, static_cast<uint64_t>(value), 8);
}

void PgBinaryCopy::Float8(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  Int32(8);
  BigEndian(out_, bits, 8);
}

void PgBinaryCopy::Bytes(const void* data, size_t size) {
  Int32(static_cast<int32_t>(size));
  out_.append(static_cast<const char*>(data), size);
}

size_t PgBinaryCopy::Open() {
  const size_t at = out_.size();
  Int32(0);
  return at;
}

void PgBinaryCopy::Close(size_t opened) {
  // Counts only the bytes after the 4-byte slot: opened 10 with 19 bytes now gives 5.
  const uint32_t size = static_cast<uint32_t>(out_.size() - opened - 4);
  for (int i = 0; i < 4; ++i) out_[opened + i] = static_cast<char>(size >> (8 * (3 - i)));
}

void PgBinaryCopy::Text(const std::string& value) {
  const size_t opened = Open();
  const auto* p = reinterpret_cast<const unsigned char*>(value.data());
  const size_t n = value.size();
  for (size_t i = 0; i < n;) {
    // Runs of ASCII go at once: most texts are nothing else.
    size_t run = i;
    while (run < n && p[run] < 0x80 && p[run] != 0) ++run;
    out_.append(value, i, run - i);
    i = run;
    if (i == n) break;
    if (p[i] == 0) {  // no text value may hold one
      ++i;
      continue;
    }
    const size_t len = Utf8Length(p + i, n - i);
    // Only the lead byte is replaced; the bytes after it are tested again, so each invalid byte
    // gets its own U+FFFD.
    if (len == 0) {
      out_ += "\xEF\xBF\xBD";
      ++i;
    } else {
      out_.append(value, i, len);
      i += len;
    }
  }
  Close(opened);
}

}  // namespace db
