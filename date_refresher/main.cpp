/*
 * Hands the arguments and the system's file system to stampwelMain, whose result is the exit
 * status.
 */
#include "stampwel_main.h"

int main(int argc, char** argv) {
  return stampwel::stampwelMain(argc, argv, support::systemFileSystem());
}
