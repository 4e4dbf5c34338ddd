// zvsim: the board simulator command (Sim.h).
#include <cstdio>
#include <string>
#include <vector>

#include "Sim.h"

int main(int argc, char **argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return zv::sim::Main(arguments, stdout, stderr);
}
