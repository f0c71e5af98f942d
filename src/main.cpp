/*
 * Passes the command line and newly made app wiring to run.
 */
#include "platform/wiring.h"

int main(int argc, char** argv) { brivel::platform::run(argc, argv, brivel::platform::make_app_wiring()); }
