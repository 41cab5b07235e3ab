// Subfields of a field definition: format items, value kinds and the
// reading of one value.
#pragma once

#include <string>
#include <vector>

namespace iso8211 {

enum class Iso8211ValueKind { Integer = 0, Real = 1, Text = 2, BinaryText = 3 };

// Expands repeat counts and brackets of a format-control text, e.g.
// "(A,3I(2))" -> "A,I(2),I(2),I(2)". No side effects.
std::string ExpandFormatControls(const std::string& text);

// One subfield of a field definition, with its format and a scratch buffer
// that ReadText reuses.
class Iso8211SubfieldDef {
 public:
  explicit Iso8211SubfieldDef(std::string label);

  // Assigns one expanded format item ("A", "I(10)", "b12", "B(40)").
  // Reports and returns false for an unsupported or invalid item, a 'B('
  // width that is not whole bytes, and any negative width.
  bool SetFormatText(const std::string& item);

  // Length of the value at data, with at most maxBytes bytes left in the
  // field (negative counts as 0). consumed (may be null) receives the bytes
  // to advance by; for a variable value that runs to the end of the bytes
  // it is one more than maxBytes. Nothing at or past data + maxBytes is read.
  int MeasureValue(const unsigned char* data, int maxBytes, int* consumed) const;

  // Returns the value's bytes followed by a NUL. The buffer belongs to this
  // definition and stays valid until the next ReadText (or text-formatted
  // ReadReal / ReadInteger) through it. ReadReal and ReadInteger return 0
  // and leave consumed unchanged when a binary value does not fit.
  const char* ReadText(const unsigned char* data, int maxBytes, int* consumed);
  double ReadReal(const unsigned char* data, int maxBytes, int* consumed);
  int ReadInteger(const unsigned char* data, int maxBytes, int* consumed);

  std::string label;
  std::string formatText;
  Iso8211ValueKind valueKind = Iso8211ValueKind::Text;
  int binaryForm = 0;
  bool variableLength = true;
  char delimiter = 0x1F;
  int width = 0;

 private:
  std::vector<char> scratch_;
};

}  // namespace iso8211
