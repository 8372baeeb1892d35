// ostrana-cli: runs Ostrana's jobs on machines without a desktop.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return 0;
}
