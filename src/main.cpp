/*
 * Runs the shell; its return value becomes the exit code.
 */
#include "shell/run.hpp"

int main() { return kelvoran::run(); }
