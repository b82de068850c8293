#include <gtest/gtest.h>

#include <csignal>

// Under the leak checker: what the sound server's client library keeps (SDL's
// pulseaudio driver opens it) is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
