// UTF-8 to Windows-1252 for what other programs hand the printer in UTF-8
// (the simulated printer's fault file); the other way is vb::cp1252_to_utf8.
#pragma once

#include <string>
#include <string_view>

namespace tktsrv::cp1252 {

// Characters with no Windows-1252 code become '?'; malformed bytes too.
std::string from_utf8(std::string_view text);

}  // namespace tktsrv::cp1252
