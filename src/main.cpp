#include "platform/shell/run.h"

// The stand-ins stay until the dispatcher, the recorder, the export state and the media
// scheme's logic are wired here.
int main(int argc, char** argv) { brivel::platform::run(argc, argv, {}); }
