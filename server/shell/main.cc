/*
 * Hands the command line to ProgramMain and returns its exit code unchanged.
 */
#include "server/shell/startup.h"

int main(int argc, char** argv) { return ProgramMain(argc, argv); }
