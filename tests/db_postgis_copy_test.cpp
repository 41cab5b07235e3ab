// The binary COPY stream: what PgBinaryCopy writes decodes, by the layout
// PostgreSQL reads, to the values given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "db/postgis_copy.h"

using db::PgBinaryCopy;

namespace {

// A reader of the stream as the server reads it; each read fails the test
// past the end.
class Reader {
 public:
  explicit Reader(const std::string& data) : data_(data) {}
  uint64_t Unsigned(int bytes) {
    EXPECT_LE(at_ + bytes, data_.size());
    if (at_ + bytes > data_.size()) return 0;
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(data_[at_++]);
    return v;
  }
  int16_t Int16() { return static_cast<int16_t>(Unsigned(2)); }
  int32_t Int32() { return static_cast<int32_t>(Unsigned(4)); }
  std::string Bytes(size_t n) {
    EXPECT_LE(at_ + n, data_.size());
    const std::string out = data_.substr(at_, n);
    at_ += n;
    return out;
  }
  bool AtEnd() const { return at_ == data_.size(); }

 private:
  const std::string& data_;
  size_t at_ = 0;
};

struct Value {
  enum Kind { Null, Int4, Int8, Float8, Text } kind;
  int64_t i;
  double d;
  std::string text;
  Value(Kind k, int64_t integer = 0, double real = 0, std::string t = "")
      : kind(k), i(integer), d(real), text(std::move(t)) {}
};

void Encode(PgBinaryCopy& copy, const Value& v) {
  switch (v.kind) {
    case Value::Null: copy.Null(); break;
    case Value::Int4: copy.Int4(static_cast<int32_t>(v.i)); break;
    case Value::Int8: copy.Int8(v.i); break;
    case Value::Float8: copy.Float8(v.d); break;
    case Value::Text: copy.Text(v.text); break;
  }
}

// The field at the reader as a value of `kind`'s type, in the server's layout.
Value Decode(Reader& r, Value::Kind kind) {
  const int32_t length = r.Int32();
  if (length == -1) return {Value::Null};
  Value v{kind};
  switch (kind) {
    case Value::Null: ADD_FAILURE() << "a value where NULL was written"; break;
    case Value::Int4:
      EXPECT_EQ(length, 4);
      v.i = r.Int32();
      break;
    case Value::Int8:
      EXPECT_EQ(length, 8);
      v.i = static_cast<int64_t>(r.Unsigned(8));
      break;
    case Value::Float8: {
      EXPECT_EQ(length, 8);
      const uint64_t bits = r.Unsigned(8);
      std::memcpy(&v.d, &bits, sizeof v.d);
      break;
    }
    case Value::Text: v.text = r.Bytes(static_cast<size_t>(length)); break;
  }
  return v;
}

TEST(PgBinaryCopy, RowsOfEveryTypeDecodeToTheirValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Rows of different widths, as layer tables have.
  const std::vector<std::vector<Value>> rows = {
      {{Value::Int8, 1}, {Value::Int8, -1}, {Value::Int8, INT64_MIN}, {Value::Int8, INT64_MAX},
       {Value::Int8, (int64_t{1} << 40) + 3}},
      {{Value::Int4, -2}, {Value::Int4, INT32_MIN}, {Value::Int4, INT32_MAX}, {Value::Null}},
      {{Value::Float8, 0, 0.1}, {Value::Float8, 0, -0.0}, {Value::Float8, 0, -1e308},
       {Value::Float8, 0, 5e-324}, {Value::Float8, 0, nan}, {Value::Float8, 0, -inf}},
      {{Value::Text, 0, 0, ""}, {Value::Text, 0, 0, "Ærøskøbing 日本 ü 🌊"},
       {Value::Text, 0, 0, "tab\tline\nback\\slash \\N"}, {Value::Null}, {Value::Null}},
      {},
  };
  std::string out;
  PgBinaryCopy copy(&out);
  copy.Header();
  for (const auto& row : rows) {
    copy.Row(static_cast<int>(row.size()));
    for (const Value& v : row) Encode(copy, v);
  }
  copy.Trailer();

  Reader r(out);
  EXPECT_EQ(r.Bytes(11), std::string("PGCOPY\n\xff\r\n\0", 11));
  EXPECT_EQ(r.Int32(), 0);  // flags: no OIDs
  EXPECT_EQ(r.Int32(), 0);  // no header extension
  for (const auto& row : rows) {
    ASSERT_EQ(r.Int16(), static_cast<int16_t>(row.size()));
    for (size_t i = 0; i < row.size(); ++i) {
      const Value got = Decode(r, row[i].kind);
      ASSERT_EQ(got.kind, row[i].kind) << i;
      if (got.kind == Value::Float8 && std::isnan(row[i].d)) {
        EXPECT_TRUE(std::isnan(got.d));
      } else if (got.kind == Value::Float8) {
        EXPECT_EQ(std::memcmp(&got.d, &row[i].d, sizeof got.d), 0) << got.d << " vs " << row[i].d;
      } else {
        EXPECT_EQ(got.i, row[i].i) << i;
        EXPECT_EQ(got.text, row[i].text) << i;
      }
    }
  }
  EXPECT_EQ(r.Int16(), -1);
  EXPECT_TRUE(r.AtEnd());
}

TEST(PgBinaryCopy, TextIsValidUtf8AsTheTextFormatStoredIt) {
  struct Case {
    std::string in, stored;
  };
  // No escapes in binary: tab and backslash go as they are.
  const Case cases[] = {
      {"plain", "plain"},
      {"tab\there\r\n", "tab\there\r\n"},
      {"back\\slash \\N", "back\\slash \\N"},
      {"Ærøskøbing 日本 ü", "Ærøskøbing 日本 ü"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xC3", "cut \xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {std::string("\0", 1), ""},
  };
  for (const Case& c : cases) {
    std::string out;
    PgBinaryCopy(&out).Text(c.in);
    Reader r(out);
    const Value got = Decode(r, Value::Text);
    EXPECT_EQ(got.text, c.stored) << c.in;
    EXPECT_TRUE(r.AtEnd()) << c.in;
  }
}

TEST(PgBinaryCopy, AValueWrittenInPlaceGetsItsLength) {
  std::string out;
  PgBinaryCopy copy(&out);
  copy.Bytes("\x01\x02", 2);
  const size_t opened = copy.Open();
  out += std::string(300, 'x');
  copy.Close(opened);
  const size_t empty = copy.Open();
  copy.Close(empty);
  Reader r(out);
  EXPECT_EQ(Decode(r, Value::Text).text, "\x01\x02");
  EXPECT_EQ(Decode(r, Value::Text).text, std::string(300, 'x'));
  EXPECT_EQ(Decode(r, Value::Text).text, "");
  EXPECT_TRUE(r.AtEnd());
}

}  // namespace
