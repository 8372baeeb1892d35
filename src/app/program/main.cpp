/*
 * Hands the unchanged arguments to RunDesktopProgram and returns its exit code.
 */
#include "app/window/application.h"

int main(int argc, char** argv) { return RunDesktopProgram(argc, argv); }
