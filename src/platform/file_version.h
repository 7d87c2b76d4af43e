// The dotted file version of an executable. Windows keeps it in the version
// resource; on POSIX each executable carries it as a marked text that the
// files port finds by scanning the file.
#pragma once

#define TKTSRV_FILE_VERSION_MARKER "TKTSRV-FILE-VERSION="

// Put once in each executable's main source file.
#define TKTSRV_EMBED_FILE_VERSION(version)                                     \
    extern "C" [[gnu::used]] const char tktsrv_file_version_marker[] =         \
        TKTSRV_FILE_VERSION_MARKER version "\n"
