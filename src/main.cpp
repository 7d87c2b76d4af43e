#include "platform/file_version.h"

TKTSRV_EMBED_FILE_VERSION(TKTSRV_VERSION_TEXT);

int main() { return 0; }
