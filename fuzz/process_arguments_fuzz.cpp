// Parses arbitrary process-argument buffers and joins their quoted arguments, checking
// that parsing keeps every string free of NULs and that joining only regroups the
// arguments: the space-joined text before and after is the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "process_table/process_table.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string spaced(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i != 0) out.push_back(' ');
    out += v[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace libvantrel::process_table;
  const std::string_view buf(reinterpret_cast<const char*>(data), size);
  ProcessArguments p = parse_process_arguments(buf);
  check(p.exe_path.find('\0') == std::string::npos);
  size_t total = p.exe_path.size();
  for (const auto& a : p.args) {
    check(!a.empty() && a.find('\0') == std::string::npos);
    total += a.size();
  }
  for (const auto& e : p.env) {
    check(!e.empty() && e.find('\0') == std::string::npos);
    total += e.size();
  }
  check(total <= size);

  std::vector<std::string> joined = join_quoted_arguments(p.args);
  check(joined.size() <= p.args.size());
  check(spaced(joined) == spaced(p.args));
  (void)executable_name(p.exe_path);
  return 0;
}
