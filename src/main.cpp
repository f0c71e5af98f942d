#include "platform/shell/run.h"

int main(int argc, char** argv) { brivel::platform::run(argc, argv); }
