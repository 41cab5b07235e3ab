// The stream of PostgreSQL's binary COPY (COPY ... FROM STDIN (FORMAT
// binary)), which the server stores without parsing text: a header, per row
// a 16-bit field count and per field a 32-bit length (-1: NULL) followed by
// the value in its type's binary form, big-endian; a 16-bit -1 ends it.
// Each value must be of the column's exact type (an int4 column takes 4
// bytes, an int8 one 8).
//
//   std::string out;
//   PgBinaryCopy copy(&out);
//   copy.Header();
//   copy.Row(3); copy.Int8(7); copy.Text("Nantucket"); copy.Null();
//   copy.Trailer();   // out is sent with PQputCopyData
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace db {

class PgBinaryCopy {
 public:
  explicit PgBinaryCopy(std::string* out) : out_(*out) {}

  void Header();
  void Trailer() { Int16(-1); }
  void Row(int fields) { Int16(static_cast<int16_t>(fields)); }

  void Null() { Int32(-1); }
  void Int4(int32_t value);
  void Int8(int64_t value);
  void Float8(double value);  // NaN and infinities as they are
  // A text value as UTF-8 the server takes: NUL bytes are left out and each
  // byte that starts no valid UTF-8 sequence becomes U+FFFD (the server
  // would refuse the whole COPY for one of them).
  void Text(const std::string& value);
  // A value already in its type's binary form (a geometry's EWKB).
  void Bytes(const void* data, size_t size);
  // A value the caller appends to the stream itself: Open() writes its
  // length's place, Close() fills it in.
  size_t Open();
  void Close(size_t opened);

 private:
  std::string& out_;
  void Int16(int16_t value);
  void Int32(int32_t value);
};

}  // namespace db
