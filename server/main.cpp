#include "server/Program.h"

int main(int argc, char** argv) { return varkolin::Program::EntryPoint(argc, argv); }
