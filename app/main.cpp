// The main program.
#include "app/startup/Startup.h"

int main(int argc, char** argv) { return app::RunProgram(argc, argv); }
