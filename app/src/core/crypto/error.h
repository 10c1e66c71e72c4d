// error.h: the exception the crypto facade throws; it carries only the user-facing message.
#pragma once

#include <stdexcept>

namespace halyx {

class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace halyx
