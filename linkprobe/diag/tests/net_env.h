// Whether the private network of the socket tests exists (net_main.cpp).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace nettest {

// Empty when the tests run in their private network, else why they cannot.
extern std::string g_unavailable;

#define QM_REQUIRE_PRIVATE_NETWORK()                                       \
  do {                                                                     \
    if (!::nettest::g_unavailable.empty()) GTEST_SKIP() << ::nettest::g_unavailable; \
  } while (0)

}  // namespace nettest
