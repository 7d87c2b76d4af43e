// TKTSRV: the command line and the program it runs.
#include "app/cli.h"
#include "platform/file_version.h"
#ifdef _WIN32
#include "platform/win32/win32_system.h"
#else
#include "app/demo.h"
#endif

TKTSRV_EMBED_FILE_VERSION(TKTSRV_VERSION_TEXT);

int main(int argc, char** argv) {
#ifdef _WIN32
    // A windowed program has no console: messages of the command line go to
    // the console it was started from, when there is one. The demo site is
    // made of .mdb files read with libmdb, so it is not offered here.
    tktsrv::win32_attach_parent_console();
    return tktsrv::run_command_line(argc, argv);
#else
    return tktsrv::run_command_line(argc, argv, {tktsrv::add_demo_command});
#endif
}
