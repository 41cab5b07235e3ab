// Comma-separated S-57 list values ("1,11") as one-byte codes.
#pragma once

#include <string>

namespace portrayal {

constexpr int kCodeListCapacity = 1024;

// Fills `codes` with at most 1023 codes followed by a 0 byte and returns the
// count. Each code is the leading integer of its item truncated to a byte,
// so an empty item gives 0, which ends the list for ListContains. Prints
// "OVERFLOW --value in list lost!!\n" when more codes are given.
int ParseCodeList(const std::string& text, unsigned char (&codes)[kCodeListCapacity]);

// True when a byte before the first 0 equals `code`.
bool ListContains(const unsigned char (&codes)[kCodeListCapacity], int code);

}  // namespace portrayal
