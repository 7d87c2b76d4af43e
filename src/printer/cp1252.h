// Windows-1252 <-> UTF-8 for the printer's files that other programs read
// (journal, paper roll, fault file), which are UTF-8 unlike the suite's own.
#pragma once

#include <string>
#include <string_view>

namespace tktsrv::cp1252 {

std::string to_utf8(std::string_view text);
// Characters with no Windows-1252 code become '?'; malformed bytes too.
std::string from_utf8(std::string_view text);

}  // namespace tktsrv::cp1252
