// The suite's reversible text scrambling, used for every value an
// installation keeps in MainMachine.ord, Root.ord and the registry.
//
// Form: a multiplier digit k (1 to 9), ",", then T[c] * k and "," for each
// byte c of the text, where T is the fixed substitution table below. The
// table is this program's own: values scrambled with another table cannot be
// read, so installers make them with `TKTSRV scramble TEXT`.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tktsrv {

extern const std::array<std::uint8_t, 256> kScrambleTable;

// Replaces the text by its scrambled form, with a multiplier drawn at random.
void SCRAMBLE_TEXT(std::string& text);
// Replaces a scrambled value by its plain text. Never fails: a value whose
// first character is not a digit 1 to 9 gives the empty text, and numbers
// that do not map to the table are dropped.
void UNSCRAMBLE_TEXT(std::string& text);

// The scrambled form with a given multiplier (1 to 9).
std::string scramble_with(const std::string& text, int k);

}  // namespace tktsrv
