// Opening files: the DDR leader, its directory and the field definitions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "iso8211/iso8211.h"
#include "support/cpl_error_capture.h"
#include "support/iso8211_builder.h"

namespace {

using iso8211::Iso8211FieldDef;
using iso8211::Iso8211Module;
using marlune_test::CplErrorCapture;
using marlune_test::DdrOptions;
using marlune_test::FieldDefSpec;
using marlune_test::Iso8211Builder;
using marlune_test::VsiMemFile;

// The first two characters of the controls are the structure and type codes, as
// BadControlCodesReportAndDefaultToZero shows. In SmallDdr this is the second definition, after
// the record identifier "0001".
const FieldDefSpec kVrid{"VRID", "1600;&   ", "Vector record identifier field", "RCNM!RCID",
                         "(b11,b14)"};

// The options are set after Define and applied when Bytes serializes, so each damage applies to
// the whole record. Cases such as `outside` take their length from the undamaged result.
std::string SmallDdr(const DdrOptions& options = {}) {
  Iso8211Builder b;
  b.Define({"0001", "0500;&   ", "ISO/IEC 8211 Record Identifier", "", "(b12)"}).Define(kVrid);
  b.ddr() = options;
  return b.Bytes();
}

// Overwrites one byte of the serialized record at `offset`; each case below picks the leader byte
// its name refers to.
DdrOptions WithPatch(int offset, char c) {
  DdrOptions o;
  o.damage.patches.push_back({offset, c});
  return o;
}

// `number` and `errClass` must match the one CPL error raised. `staysOpen` is what IsOpen reports
// after the failed OpenFile. `message` is expanded with snprintf.
struct OpenCase {
  const char* name;
  std::string bytes;
  CPLErr errClass;
  int number;
  const char* message;  // %s is the path
  bool staysOpen;
};

TEST(Iso8211Open, DamagedLeadersAndDirectoriesAreRejected) {
  DdrOptions fieldControlZero, fieldControlNegative, shortBody, outside, cutEntry;
  fieldControlZero.fieldControlLength = 0;
  // Bytes 10 and 11 become "-1", so the leader states a field control length of -1.
  fieldControlNegative.damage.patches = {{10, '-'}, {11, '1'}};
  shortBody.damage.truncateTo = 40;
  // The last descriptor ends beyond the stated record length.
  outside.damage.statedLength = static_cast<int>(SmallDdr().size()) - 10;
  // Directory with one entry whose last byte lies beyond the stated length.
  cutEntry.damage.statedLength = 24 + 5;

  const char* notValid = "File `%s' does not appear to have\na valid ISO 8211 header.\n";
  // Leader faults fail with number 1 and leave the module closed. Faults found while reading the
  // record body and directory fail with number 3 yet leave IsOpen true. The seven-byte leader
  // fails with number 3 but closed.
  const std::vector<OpenCase> cases = {
      {"short leader", std::string("001234L"), CE_Failure, 3, "Leader is short on DDF file `%s'.", false},
      {"data leader", SmallDdr(WithPatch(6, 'D')), CE_Failure, 1, notValid, false},
      {"version 2", SmallDdr(WithPatch(8, '2')), CE_Failure, 1, notValid, false},
      {"level 4", SmallDdr(WithPatch(5, '4')), CE_Failure, 1, notValid, false},
      {"control byte", SmallDdr(WithPatch(17, '\t')), CE_Failure, 1, notValid, false},
      {"width blank", SmallDdr(WithPatch(21, ' ')), CE_Failure, 1, notValid, false},
      {"field control 0", SmallDdr(fieldControlZero), CE_Failure, 1, notValid, false},
      {"field control -1", SmallDdr(fieldControlNegative), CE_Failure, 1, notValid, false},
      {"short body", SmallDdr(shortBody), CE_Failure, 3, "Header record is short on DDF file `%s'.", true},
      {"entry outside", SmallDdr(outside), CE_Failure, 3, "Header record invalid on DDF file `%s'.", true},
      {"entry cut", SmallDdr(cutEntry), CE_Failure, 3, "Header record invalid on DDF file `%s'.", true},
  };
  // Each case uses a fresh module and error capture, so errors from one case never count in
  // another.
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    VsiMemFile f(c.bytes);
    Iso8211Module m;
    CplErrorCapture cap;
    EXPECT_FALSE(m.OpenFile(f.path()));
    EXPECT_EQ(m.IsOpen(), c.staysOpen);
    const auto errors = cap.errors();
    ASSERT_EQ(errors.size(), 1u);
    const auto& e = errors[0];
    EXPECT_EQ(e.errClass, c.errClass);
    EXPECT_EQ(e.number, c.number);
    // The message text, with the path substituted, must fit in 512 bytes, or the comparison fails
    // on a truncated string.
    char expected[512];
    std::snprintf(expected, sizeof expected, c.message, f.path().c_str());
    EXPECT_EQ(e.message, expected);
  }
}

TEST(Iso8211Open, MissingFileAndReopen) {
  Iso8211Module m;
  {
    CplErrorCapture cap;
    // The error capture is scoped to this block, so the later successful opens are checked without
    // this error.
    EXPECT_FALSE(m.OpenFile("/vsimem/no/such.000"));
    ASSERT_EQ(cap.errors().size(), 1u);
    EXPECT_EQ(cap.errors()[0].errClass, CE_Failure);
    EXPECT_EQ(cap.errors()[0].number, 4);
    EXPECT_EQ(cap.errors()[0].message, "Unable to open DDF file `/vsimem/no/such.000'.");
  }
  // A blank version is accepted; opening again replaces the definitions.
  VsiMemFile f(SmallDdr(WithPatch(8, ' ')));
  ASSERT_TRUE(m.OpenFile(f.path()));
  // Opening the same file twice still gives 2 definitions, so a reopen replaces the definitions
  // rather than adding to them.
  ASSERT_TRUE(m.OpenFile(f.path()));
  EXPECT_EQ(m.FieldDefCount(), 2);
  // These values come from the leader the builder wrote: a field control length of 9, a tag width
  // of 4 and the extended character set " ! ".
  EXPECT_EQ(m.fieldControlLength, 9);
  EXPECT_EQ(m.tagFieldWidth, 4);
  EXPECT_EQ(std::string(m.extendedCharSet), " ! ");
  // CloseFile clears the definitions as well as the open state.
  m.CloseFile();
  EXPECT_FALSE(m.IsOpen());
  EXPECT_EQ(m.FieldDefCount(), 0);
  m.CloseFile();  // harmless when closed
}

TEST(Iso8211Open, EmptyDirectoryOpensWithoutDefinitions) {
  Iso8211Builder b;
  // A builder with no definitions still yields a record that opens. With no data records,
  // NextRecord returns null at once.
  VsiMemFile f(b.Bytes());
  Iso8211Module m;
  EXPECT_TRUE(m.OpenFile(f.path()));
  EXPECT_EQ(m.FieldDefCount(), 0);
  EXPECT_EQ(m.FieldDefByTag("VRID"), nullptr);
  EXPECT_EQ(m.NextRecord(), nullptr);
}

struct DescriptorCase {
  const char* controls;
  const char* arrayDescriptor;
  const char* formats;
  bool repeating;
  // Expected subfield labels in order. An empty list means the definition has no subfields.
  std::vector<std::string> labels;
};

TEST(Iso8211Open, ArrayDescriptorsGiveLabelsAndRepetition) {
  // The cases show the label rules. Only the labels after the last '*' count, and empty pieces
  // between "!!" are dropped. Trailing blanks are trimmed ("ABC  " gives "ABC"), but a label of
  // only a blank is kept. A blank structure code gives no subfields whatever the labels.
  const std::vector<DescriptorCase> cases = {
      {"2600;&   ", "*YCOO!XCOO", "(2b24)", true, {"YCOO", "XCOO"}},
      {"1600;&   ", "ATTL!ATVL", "(b12,A)", false, {"ATTL", "ATVL"}},
      {"2600;&   ", "A!B*C!D", "(2A)", true, {"C", "D"}},
      {"1600;&   ", "ABC  !!D", "(2A)", false, {"ABC", "D"}},
      {"1600;&   ", " ", "(A)", false, {" "}},
      {" 600;&   ", "RCNM!RCID", "(b11,b14)", false, {}},  // elementary despite labels
  };
  for (const DescriptorCase& c : cases) {
    SCOPED_TRACE(c.arrayDescriptor);
    Iso8211Builder b;
    b.Define({"TEST", c.controls, "name", c.arrayDescriptor, c.formats});
    VsiMemFile f(b.Bytes());
    Iso8211Module m;
    ASSERT_TRUE(m.OpenFile(f.path()));
    const Iso8211FieldDef* def = m.FieldDefByTag("TEST");
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->fieldName, "name");
    // The array descriptor is kept verbatim, '*' and blanks included; only the labels are parsed
    // from it.
    EXPECT_EQ(def->arrayDescriptor, c.arrayDescriptor);
    EXPECT_EQ(def->repeating, c.repeating);
    std::vector<std::string> labels;
    for (int i = 0; i < def->SubfieldCount(); ++i) labels.push_back(def->Subfield(i)->label);
    EXPECT_EQ(labels, c.labels);
  }
}

TEST(Iso8211Open, BadControlCodesReportAndDefaultToZero) {
  Iso8211Builder b;
  b.Define({"QQQQ", "Z600;&   ", "n", "A", "(A)"}).Define({"WWWW", "1Z00;&   ", "n", "A", "(A)"});
  VsiMemFile f(b.Bytes());
  Iso8211Module m;
  CplErrorCapture cap;
  ASSERT_TRUE(m.OpenFile(f.path()));
  // Each bad code is reported once, with CE_Failure and number 1, yet the file still opens.
  ASSERT_EQ(cap.errors().size(), 2u);
  EXPECT_EQ(cap.errors()[0].message,
            "Unrecognised data_struct_code value Z.\nField QQQQ initialization incorrect.");
  EXPECT_EQ(cap.errors()[1].message,
            "Unrecognised data_type_code value Z.\nField WWWW initialization incorrect.");
  for (const auto& e : cap.errors()) {
    EXPECT_EQ(e.errClass, CE_Failure);
    EXPECT_EQ(e.number, 1);
  }
  // An unrecognised structure code becomes 0, and with it the field gets no subfields. An
  // unrecognised type code also becomes 0, but WWWW keeps its one subfield.
  EXPECT_EQ(m.FieldDefByTag("QQQQ")->structureCode, 0);
  EXPECT_EQ(m.FieldDefByTag("QQQQ")->SubfieldCount(), 0);
  EXPECT_EQ(m.FieldDefByTag("WWWW")->typeCode, 0);
  EXPECT_EQ(m.FieldDefByTag("WWWW")->SubfieldCount(), 1);
}

TEST(Iso8211Open, RejectedFormatControlsDropOnlyTheirDefinition) {
  Iso8211Builder b;
  // BADF's formats lack the brackets. It is dropped with a CE_Warning, number 1301, while GOOD and
  // the open itself survive.
  b.Define({"GOOD", "1600;&   ", "n", "A!B", "(A,I)"}).Define({"BADF", "1600;&   ", "n", "A!B", "A,I"});
  VsiMemFile f(b.Bytes());
  Iso8211Module m;
  CplErrorCapture cap;
  ASSERT_TRUE(m.OpenFile(f.path()));
  EXPECT_EQ(m.FieldDefCount(), 1);
  EXPECT_EQ(m.FieldDefByTag("BADF"), nullptr);
  ASSERT_EQ(cap.errors().size(), 1u);
  EXPECT_EQ(cap.errors()[0].errClass, CE_Warning);
  EXPECT_EQ(cap.errors()[0].number, 1301);
  EXPECT_EQ(cap.errors()[0].message, "Format controls for `BADF' field missing brackets:A,I");
}

// Lookup tries an exact tag first and falls back to the first case-insensitive match in definition
// order. "FrId" finds "frid" because it was defined before "FRID".
TEST(Iso8211Open, FieldDefByTagPrefersExactThenIgnoresCase) {
  Iso8211Builder b;
  b.Define({"VRID", "0000;&   ", "upper", "", ""}).Define({"frid", "0000;&   ", "lower", "", ""});
  b.Define({"FRID", "0000;&   ", "upper", "", ""});
  VsiMemFile f(b.Bytes());
  Iso8211Module m;
  ASSERT_TRUE(m.OpenFile(f.path()));
  EXPECT_EQ(m.FieldDefByTag("vrid")->fieldName, "upper");
  EXPECT_EQ(m.FieldDefByTag("FRID")->fieldName, "upper");
  EXPECT_EQ(m.FieldDefByTag("frid")->fieldName, "lower");
  EXPECT_EQ(m.FieldDefByTag("FrId")->fieldName, "lower");  // first in order
  EXPECT_EQ(m.FieldDefByTag("DSID"), nullptr);
}

// Descriptors shorter than their controls or parts: nothing is read past
// the stated length (ASan checks the exactly sized buffers).
TEST(Iso8211Open, ShortDescriptorsStayInsideTheirBytes) {
  // No file is opened. The field control length is set by hand so that InitFromDescriptor can
  // parse bare buffers, each sized exactly to its descriptor.
  Iso8211Module owner;
  owner.fieldControlLength = 9;
  const std::vector<std::string> descriptors = {"", "1", "16", "1600;&", "1600;&   AB", "2600;&   n\x1f*X"};
  for (const std::string& text : descriptors) {
    SCOPED_TRACE(text);
    std::vector<unsigned char> bytes(text.begin(), text.end());
    Iso8211FieldDef def;
    CplErrorCapture cap;
    def.InitFromDescriptor(&owner, "TEST", static_cast<int>(bytes.size()), bytes.data());
    // The name, array descriptor and formats together cannot exceed the descriptor's bytes; this
    // holds even when the controls alone are longer than the input.
    EXPECT_LE(def.fieldName.size() + def.arrayDescriptor.size() + def.formatControls.size(),
              bytes.size());
  }
}

TEST(Iso8211Open, S57DefinitionsFromTheBuilder) {
  Iso8211Builder b;
  // Defines the full S-57 set of fields. None of them may raise a CPL error, and each must yield
  // one definition.
  b.DefineS57();
  VsiMemFile f(b.Bytes());
  Iso8211Module m;
  CplErrorCapture cap;
  ASSERT_TRUE(m.OpenFile(f.path()));
  EXPECT_TRUE(cap.errors().empty());
  EXPECT_EQ(m.FieldDefCount(), static_cast<int>(marlune_test::S57FieldDefs().size()));
  EXPECT_EQ(m.FieldDefByTag("DSID")->SubfieldCount(), 16);
  // The ninth subfield of DSID, counting from 0 at index 8, keeps its width in its format text.
  EXPECT_EQ(m.FieldDefByTag("DSID")->Subfield(8)->formatText, "A(8)");
  EXPECT_EQ(m.FieldDefByTag("SG2D")->fixedWidth, 8);
  EXPECT_EQ(m.FieldDefByTag("VRPT")->fixedWidth, 9);
  // FFPT's fixedWidth of 0 sets it apart from the fixed-width SG2D (8) and VRPT (9).
  EXPECT_EQ(m.FieldDefByTag("FFPT")->fixedWidth, 0);
  EXPECT_TRUE(m.FieldDefByTag("ATTF")->repeating);
  EXPECT_EQ(m.FieldDefByTag("0001")->structureCode, 0);
}

}  // namespace
