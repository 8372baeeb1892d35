// How the stored names of ZIP entries become UTF-8: names flagged as UTF-8 (general purpose bit 11)
// must be UTF-8; unflagged names are taken as they are when they are UTF-8 (ASCII included), and
// are otherwise read as code page 437 (the DOS code page of older writers).
#pragma once

#include <string>
#include <string_view>

namespace zipnames {

// True when `bytes` is a UTF-8 name: lead bytes followed by their continuation bytes, and no
// control byte other than tab, CR and LF. An unflagged name that is not is read as code page 437.
bool IsUtf8Name(std::string_view bytes);
// The UTF-8 form of `bytes` read as code page 437, its control bytes as their graphic characters.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace zipnames
