// Stands in for the relaunch command: appends to the file RECORDER_OUT one line per start,
// "<monotonic ns> <socket present: 0 or 1> <argument count>", then each argument on a line of
// its own. RECORDER_SOCKET names the socket whose presence is noted.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* out = std::getenv("RECORDER_OUT");
  const char* socket = std::getenv("RECORDER_SOCKET");
  if (out == nullptr) return 2;
  struct stat st {};
  const bool present = socket != nullptr && ::lstat(socket, &st) == 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  FILE* f = std::fopen(out, "a");
  if (f == nullptr) return 3;
  std::fprintf(f, "%lld %d %d\n", static_cast<long long>(ns), present ? 1 : 0, argc - 1);
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fclose(f);
  return 0;
}
