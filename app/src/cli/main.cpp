// main.cpp: the halyx process: the same hardening and library start-up as halyxdm, then the
// command line.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/program.h"
#include "core/crypto/init.h"
#include "core/http/global.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  halyx::hardenProcess();
  try {
    halyx::initCrypto();
    halyx::initHttpLibrary();
    return halyx::cli::runProgram(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}
