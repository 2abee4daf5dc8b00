#include <cstdio>

#include "server/app.h"

int main() {
  static App app{Config{}};
  std::fputs("Server started on :8080\n", stdout);
  std::fflush(stdout);
  return 0;
}
