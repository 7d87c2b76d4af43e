// `TKTSRV explain FILE`: shows what a command file means line by line and the
// printer calls it would make, touching no printer and no folder.
#pragma once

#include <iosfwd>
#include <string>

#include "platform/files.h"
#include "platform/regional.h"

namespace tktsrv {

// Returns 0 when the file reads to the end of a document without error, 1
// when an error would end it, 2 when the file cannot be read.
int explain_command_file(Files& files, const std::string& path, const Regional& regional,
                         std::ostream& out);

}  // namespace tktsrv
