#pragma once
#include <cstdint>
#include <string>

// The settings, read once at start-up and only read afterwards.
struct Config {
  std::int64_t minClients = 4;
  bool useSessionID = false;
  std::string cipherText = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG";
  std::string cipherKey;
};
