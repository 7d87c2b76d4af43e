// TKTSRV: the command line and the program it runs.
#include "app/cli.h"
#include "demo/demo.h"
#include "platform/file_version.h"

TKTSRV_EMBED_FILE_VERSION(TKTSRV_VERSION_TEXT);

int main(int argc, char** argv) { return tktsrv::run_command_line(argc, argv, {tktsrv::add_demo_command}); }
