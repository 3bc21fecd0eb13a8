// Stands in for the service executable in the probe tests. Writes its arguments and working
// directory, one per line, to the file named by CAPSEL_PROBE_CHILD_RECORD (when set); then
// ends at once with status 0, or, when CAPSEL_PROBE_CHILD_MODE is "hang", never ends by itself.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

int main(int argc, char** argv) {
  if (const char* record = std::getenv("CAPSEL_PROBE_CHILD_RECORD")) {
    std::ofstream out(record, std::ios::trunc);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) out << cwd << '\n';
  }
  const char* mode = std::getenv("CAPSEL_PROBE_CHILD_MODE");
  if (mode && std::strcmp(mode, "hang") == 0)
    for (;;) ::pause();
  return 0;
}
