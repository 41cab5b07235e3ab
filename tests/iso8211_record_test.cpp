// Data records: reading, the tolerance rules for damaged files, and the
// repetition count of repeating fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iso8211/iso8211.h"
#include "support/cpl_error_capture.h"
#include "support/iso8211_builder.h"

namespace {

using iso8211::Iso8211Field;
using iso8211::Iso8211Module;
using iso8211::Iso8211Record;
using marlune_test::CplErrorCapture;
using marlune_test::FieldSpec;
using marlune_test::Iso8211Builder;
using marlune_test::RecordOptions;
using marlune_test::Subfields;
using marlune_test::VsiMemFile;

// A vector record with three coordinate pairs, and a feature record with
// two attributes.
std::vector<FieldSpec> VectorRecord(unsigned id) {
  // VRID's subfields take 1 + 4 + 2 + 1 = 8 bytes and SG2D's six b24 take 24. With the field
  // terminator the fields are 9 and 25 bytes long, as FieldsPointAtTheirBytes expects.
  return {{"0001", Subfields().b12(id)},
          {"VRID", Subfields().b11(110).b14(id).b12(1).b11(1)},
          {"SG2D", Subfields().b24(10).b24(-20).b24(30).b24(40).b24(50).b24(60)}};
}

// FRID takes 1 + 4 + 1 + 1 + 2 + 2 + 1 = 12 bytes; ATTF holds two pairs of code and text, so it
// repeats twice.
std::vector<FieldSpec> FeatureRecord(unsigned id) {
  return {{"0001", Subfields().b12(id)},
          {"FRID", Subfields().b11(100).b14(id).b11(3).b11(2).b12(42).b12(1).b11(1)},
          {"ATTF", Subfields().b12(116).A("Name").b12(87).A("12.5")}};
}

// Lets a table entry set its damage inline with a captureless lambda.
RecordOptions Damaged(void (*change)(RecordOptions&)) {
  RecordOptions o;
  change(o);
  return o;
}

struct ReadResult {
  std::vector<std::string> leading;  // tag of field 1 of each record read
  std::vector<marlune_test::CplReport> errors;
  std::vector<std::string> notes;
};

// Reads records until NextRecord returns null; a record with at most one field is logged as an
// empty tag. Errors and ISO8211 debug notes come from the capture made before OpenFile.
ReadResult ReadAll(const Iso8211Builder& b) {
  VsiMemFile f(b.Bytes());
  Iso8211Module m;
  ReadResult r;
  CplErrorCapture cap;
  if (!m.OpenFile(f.path())) ADD_FAILURE() << "DDR not opened";
  while (Iso8211Record* rec = m.NextRecord())
    r.leading.push_back(rec->FieldCount() > 1 ? rec->Field(1)->def->tag : "");
  // The true end of the file stays the end, silently.
  if (cap.errors().empty()) {
    EXPECT_EQ(m.NextRecord(), nullptr);
    EXPECT_TRUE(cap.errors().empty());
  }
  r.errors = cap.errors();
  r.notes = cap.debug("ISO8211");
  return r;
}

// Every test starts from the definitions DefineS57 writes, which the tests rely on for VRID, FRID,
// SG2D and ATTF.
Iso8211Builder S57File() {
  Iso8211Builder b;
  b.DefineS57();
  return b;
}

TEST(Iso8211Records, FieldsPointAtTheirBytes) {
  Iso8211Builder b = S57File();
  b.Record(VectorRecord(7)).Record(FeatureRecord(8));
  VsiMemFile f(b.Bytes());
  Iso8211Module m;
  CplErrorCapture cap;
  ASSERT_TRUE(m.OpenFile(f.path()));

  Iso8211Record* rec = m.NextRecord();
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(rec->FieldCount(), 3);
  const Iso8211Field* vrid = rec->Field(1);
  EXPECT_EQ(vrid->def->tag, "VRID");
  EXPECT_EQ(vrid->size, 9);  // 8 bytes and the field terminator
  EXPECT_EQ(vrid->data[8], 0x1E);
  // data + 1 skips VRID's one-byte first subfield, so Subfield(1), the b14, reads the id 7 from
  // the remaining 8 bytes.
  EXPECT_EQ(vrid->def->Subfield(1)->ReadInteger(vrid->data + 1, vrid->size - 1, nullptr), 7);
  const Iso8211Field* sg2d = rec->Field(2);
  // Six 4-byte coordinates plus the terminator. A group of two b24 is 8 bytes, so 24 / 8 = 3
  // repeats.
  EXPECT_EQ(sg2d->size, 25);
  EXPECT_EQ(sg2d->CountRepeats(), 3);
  // data + 4 skips the first b24, leaving 25 - 4 = 21 bytes, and the second coordinate reads -20.
  EXPECT_EQ(sg2d->def->Subfield(1)->ReadInteger(sg2d->data + 4, 21, nullptr), -20);

  rec = m.NextRecord();
  ASSERT_NE(rec, nullptr);
  const Iso8211Field* attf = rec->Field(2);
  EXPECT_EQ(attf->def->tag, "ATTF");
  EXPECT_EQ(attf->CountRepeats(), 2);
  int used = 0;
  // data + 2 skips the b12 attribute code; "Name" and its unit terminator make 5 bytes used.
  EXPECT_STREQ(attf->def->Subfield(1)->ReadText(attf->data + 2, attf->size - 2, &used), "Name");
  EXPECT_EQ(used, 5);

  EXPECT_EQ(m.NextRecord(), nullptr);
  EXPECT_TRUE(cap.reports().empty());
}

struct DamageCase {
  const char* name;
  Iso8211Builder file;  // one good record, then the damaged one
  CPLErr errClass;
  int number;
  std::string message;
};

// Each file holds one good vector record followed by a damaged one. Reading must return the good
// record, stop at the damaged one and issue exactly one report with the given class, number and
// text.
TEST(Iso8211Records, DamagedRecordsEndTheRecordsWithAReport) {
  const std::string corrupt =
      "Data record appears to be corrupt on DDF file.\n -- ensure that the files were "
      "uncompressed without modifying\ncarriage return/linefeeds (by default WINZIP does this).";
  auto then = [](const std::vector<FieldSpec>& fields, RecordOptions o) {
    Iso8211Builder b = S57File();
    b.Record(VectorRecord(1)).Record(fields, o);
    return b;
  };
  auto thenRaw = [](const std::string& bytes) {
    Iso8211Builder b = S57File();
    b.Record(VectorRecord(1)).Raw(bytes);
    return b;
  };
  // Dropping the last field's terminator leaves the record with no end before the end of the file.
  std::vector<FieldSpec> unterminated = FeatureRecord(2);
  unterminated.back().terminate = false;

  // Per ISO 8211, leader bytes 20, 21 and 23 give the digit counts of an entry's length, position
  // and tag, so patching them changes the width of every directory entry. A stated length of 0
  // selects the zero-length reading tested below.
  const std::vector<DamageCase> cases = {
      {"short leader", thenRaw("00050 D"), CE_Failure, 3, "Leader is short on DDF file."},
      {"width not a digit", then(FeatureRecord(2), Damaged([](RecordOptions& o) { o.damage.patches = {{20, 'x'}}; })),
       CE_Failure, 1, "ISO8211 record leader appears to be corrupt."},
      {"length 24", then(FeatureRecord(2), Damaged([](RecordOptions& o) { o.damage.statedLength = 24; })),
       CE_Failure, 3, corrupt},
      {"base below leader", then(FeatureRecord(2), Damaged([](RecordOptions& o) { o.damage.statedFieldAreaBase = 10; })),
       CE_Failure, 3, corrupt},
      {"body short", then(FeatureRecord(2), Damaged([](RecordOptions& o) { o.damage.truncateTo = 40; })),
       CE_Failure, 3, "Data record is short on DDF file."},
      {"no terminator before end of file", then(unterminated, {}), CE_Failure, 3,
       "Data record is short on DDF file."},
      {"undefined tag", then({{"0001", Subfields().b12(2)}, {"ZZZZ", "x"}}, {}), CE_Failure, 1,
       "Undefined field `ZZZZ' encountered in data record."},
      {"field outside", then(FeatureRecord(2), Damaged([](RecordOptions& o) {
         // Entries of 3 + 4 + 4 = 11 bytes: entry 1 starts at 24 + 11, and its position digits
         // come after its 4-byte tag and 3-digit length, 7 bytes in.
         o.map = {3, 4, 4};
         o.damage.patches = {{24 + 11 + 7, '9'}};  // position of entry 1: 9xxx
       })),
       CE_Failure, 1, "Not enough byte to initialize field `FRID'."},
      // More entries than the record can hold, each with a field of a byte.
      {"entry cut by the record end", then({{"0001", Subfields().b12(1)}}, Damaged([](RecordOptions& o) {
         o.map = {3, 4, 4};
         o.damage.patches = {{23, '9'}};  // 16-byte entries in a 15-byte record
       })),
       CE_Failure, 3, corrupt},
      {"entry width 0", then(FeatureRecord(2), Damaged([](RecordOptions& o) {
         // Zero digits for length, position and tag give an entry width of 0, which is rejected as
         // a corrupt leader.
         o.damage.patches = {{20, '0'}, {21, '0'}, {23, '0'}};
       })),
       CE_Failure, 1, "ISO8211 record leader appears to be corrupt."},
      {"zero length, entry width 0", then(FeatureRecord(2), Damaged([](RecordOptions& o) {
         // Even with a zero length, the zero entry width is reported as a corrupt leader, as
         // above.
         o.damage.statedLength = 0;
         o.damage.patches = {{20, '0'}, {21, '0'}, {23, '0'}};
       })),
       CE_Failure, 1, "ISO8211 record leader appears to be corrupt."},
      {"zero length, directory short", then(FeatureRecord(2), Damaged([](RecordOptions& o) {
         o.damage.statedLength = 0;
         // Cut to 30 bytes, the record ends inside its directory.
         o.damage.truncateTo = 30;
       })),
       CE_Failure, 3, "Data record is short on DDF file."},
      {"zero length, field short", then(FeatureRecord(2), Damaged([](RecordOptions& o) {
         o.damage.statedLength = 0;
         // Cut later, the zero-length reading must still report a short record.
         o.damage.truncateTo = 60;
       })),
       CE_Failure, 3, "Data record is short on DDF file."},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult r = ReadAll(c.file);
    // Only the good record before the damage is returned.
    EXPECT_EQ(r.leading, std::vector<std::string>{"VRID"});
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].errClass, c.errClass);
    EXPECT_EQ(r.errors[0].number, c.number);
    EXPECT_EQ(r.errors[0].message, c.message);
  }
}

// A length one byte short of the terminator is extended by one byte, with a debug note and no
// error. A length one byte too long covers the stray X, so the record after it still starts right
// after it.
TEST(Iso8211Records, LengthOneShortOfTheTerminatorIsRepaired) {
  RecordOptions shortByOne;
  // EncodeRecord gives the record's bytes as written, so its size is the true record length.
  shortByOne.damage.statedLength = static_cast<int>(marlune_test::EncodeRecord(VectorRecord(1)).size()) - 1;
  RecordOptions strayByte;
  strayByte.damage.statedLength = static_cast<int>(marlune_test::EncodeRecord(FeatureRecord(2)).size()) + 1;
  strayByte.damage.append = "X";

  Iso8211Builder b = S57File();
  b.Record(VectorRecord(1), shortByOne).Record(FeatureRecord(2), strayByte).Record(VectorRecord(3));
  const ReadResult r = ReadAll(b);
  EXPECT_EQ(r.leading, (std::vector<std::string>{"VRID", "FRID", "VRID"}));
  EXPECT_TRUE(r.errors.empty());
  // Only the short record leaves a note.
  EXPECT_EQ(r.notes, std::vector<std::string>{"Didn't find field terminator, read one more byte."});
}

// Records 1 and 3 state length 0 and must be read entry by entry, and the record after each must
// still be found in place.
TEST(Iso8211Records, ZeroLengthRecordsAreReadEntryByEntry) {
  RecordOptions zero;
  zero.damage.statedLength = 0;
  Iso8211Builder b = S57File();
  b.Record(FeatureRecord(1), zero).Record(VectorRecord(2)).Record(VectorRecord(3), zero).Record(FeatureRecord(4));
  VsiMemFile f(b.Bytes());
  Iso8211Module m;
  CplErrorCapture cap;
  ASSERT_TRUE(m.OpenFile(f.path()));
  std::vector<int> ids;
  std::vector<int> repeats;
  while (Iso8211Record* rec = m.NextRecord()) {
    ASSERT_EQ(rec->FieldCount(), 3);
    const Iso8211Field* id = rec->Field(0);
    // 0001 holds the id as little-endian b12, low byte first.
    ids.push_back(id->data[0] | (id->data[1] << 8));
    repeats.push_back(rec->Field(2)->CountRepeats());
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4}));
  // ATTF repeats twice in the feature records and SG2D three times in the vector records.
  EXPECT_EQ(repeats, (std::vector<int>{2, 3, 3, 2}));
  EXPECT_TRUE(cap.errors().empty());
  // One debug note per zero-length record.
  EXPECT_EQ(cap.debug("ISO8211").size(), 2u);
  EXPECT_EQ(cap.debug("ISO8211")[0], "Record with zero length, use variant (C.1.5.1) logic.");
}

// A leader id of 'R' makes the first record's leader and directory hold for the records after it,
// so the file carries only field areas for records 2 and 3.
TEST(Iso8211Records, ReusedLeaderReadsOnlyFieldAreas) {
  RecordOptions reuse;
  reuse.leaderId = 'R';
  const std::string first = marlune_test::EncodeRecord(VectorRecord(1), reuse);
  const std::string second = marlune_test::EncodeRecord(VectorRecord(2));
  const std::string third = marlune_test::EncodeRecord(VectorRecord(3));
  // Same layout, so the field areas line up; only they follow the first record.
  const size_t base = static_cast<size_t>(std::stoi(first.substr(12, 5)));

  Iso8211Builder b = S57File();
  b.Raw(first).Raw(second.substr(base)).Raw(third.substr(base));
  {
    VsiMemFile f(b.Bytes());
    Iso8211Module m;
    CplErrorCapture cap;
    ASSERT_TRUE(m.OpenFile(f.path()));
    std::vector<int> ids;
    while (Iso8211Record* rec = m.NextRecord()) {
      EXPECT_TRUE(rec->reuseHeader);
      ids.push_back(rec->Field(0)->data[0]);
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(cap.reports().empty());
  }
  // A cut field area after three good ones ends reading with a short-record error, whose text here
  // ends in a newline.
  b.Raw(third.substr(base, 5));  // a cut field area at the end
  const ReadResult r = ReadAll(b);
  EXPECT_EQ(r.leading.size(), 3u);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].number, 3);
  EXPECT_EQ(r.errors[0].message, "Data record is short on DDF file.\n");
}

// A reused leader whose field area base lies outside its own record would
// refill bytes outside the buffer, or nothing at all forever.
TEST(Iso8211Records, ReusedLeaderWithoutFieldAreaStops) {
  const std::string corrupt =
      "Data record appears to be corrupt on DDF file.\n -- ensure that the files were "
      "uncompressed without modifying\ncarriage return/linefeeds (by default WINZIP does this).";
  // None of the bases 0, 25 and 400 gives the reused record a usable field area, and each must
  // stop with one corrupt-record failure.
  for (int base : {0, 25, 400}) {
    SCOPED_TRACE(base);
    RecordOptions o;
    o.leaderId = 'R';
    o.damage.statedLength = 0;  // the variant takes the base unchecked
    o.damage.statedFieldAreaBase = base;
    Iso8211Builder b = S57File();
    // An empty field list gives a record with no fields; the 200 field terminators after it keep
    // the file from ending there.
    b.Record({}, o).Raw(std::string(200, '\x1e'));
    const ReadResult r = ReadAll(b);
    EXPECT_EQ(r.leading, std::vector<std::string>{""});  // the record without fields
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].errClass, CE_Failure);
    EXPECT_EQ(r.errors[0].number, 3);
    EXPECT_EQ(r.errors[0].message, corrupt);
  }
}

struct RepeatCase {
  const char* name;
  const char* tag;
  std::string bytes;
  int repeats;
};

// Three extra definitions cover groups the S-57 tags lack: one with no subfields, a zero-width b10
// group, and b11 with text. Each descriptor starts with *, marking a repeating field.
TEST(Iso8211Records, RepetitionCounts) {
  Iso8211Builder b = S57File();
  b.Define({"NOSF", "2600;&   ", "no subfields", "*", "()"});
  b.Define({"ZERO", "2600;&   ", "zero width", "*Z", "(b10)"});
  b.Define({"WIDE", "2600;&   ", "16-bit text", "*L!T", "(b11,A)"});
  VsiMemFile f(b.Bytes());
  Iso8211Module m;
  ASSERT_TRUE(m.OpenFile(f.path()));

  const std::string ft = "\x1e";
  // Fixed groups count whole groups only: SG2D's group is 8 bytes, so 24 bytes give 3 and 20 give
  // 2. A group with no subfields or zero width counts 0. The 16-bit case holds two groups whose
  // text ends in a unit terminator and NUL, and ends in a field terminator and NUL.
  const std::vector<RepeatCase> cases = {
      {"fixed width", "SG2D", std::string(24, 'c') + ft, 3},
      {"fixed width, partial group", "SG2D", std::string(20, 'c') + ft, 2},
      {"variable", "ATTF", Subfields().b12(1).A("ab").b12(2).A("").str() + ft, 2},
      {"variable, empty field", "ATTF", "", 0},
      {"not repeating", "FRID", "x" + ft, 1},
      {"no subfields", "NOSF", "abcdef" + ft, 0},
      {"zero-width group", "ZERO", "abcdef" + ft, 0},
      {"16-bit text", "WIDE", std::string("\x01" "A\0B\0\x1f\0" "\x02" "C\0\x1f\0" "\x1e\0", 14), 2},
  };
  for (const RepeatCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes(c.bytes.begin(), c.bytes.end());
    Iso8211Field field;
    field.def = m.FieldDefByTag(c.tag);
    ASSERT_NE(field.def, nullptr);
    // The field only points into bytes, which must stay alive until CountRepeats returns.
    field.size = static_cast<int>(bytes.size());
    field.data = bytes.data();
    EXPECT_EQ(field.CountRepeats(), c.repeats);
  }
}

}  // namespace
