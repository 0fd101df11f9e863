/*
 * Passes the result of redrivoMain on as the exit status.
 */
#include "redrivo_main.h"

int main(int argc, char** argv) { return redrivo::redrivoMain(argc, argv, support::systemFileSystem()); }
