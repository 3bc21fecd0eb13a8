#include "os/users.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace os {

uid_t effective_uid() { return ::geteuid(); }
uid_t real_uid() { return ::getuid(); }

namespace {
// Looks the record up; returns the errno of a failed lookup, 0 otherwise.
int lookup(uid_t uid, passwd& pw, std::vector<char>& buf, passwd*& out) {
  buf.resize(16384);
  return ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &out);
}
}  // namespace

zeb_common::Result<std::string> user_name(uid_t uid) {
  passwd pw{};
  passwd* out = nullptr;
  std::vector<char> buf;
  if (int rc = lookup(uid, pw, buf, out); rc != 0) return zeb_common::fail_errno(rc);
  if (out == nullptr || out->pw_name == nullptr) return zeb_common::fail("Null record");
  std::string name(out->pw_name);
  if (name.empty()) return zeb_common::fail("Empty record");
  return name;
}

zeb_common::Result<std::string> effective_user_name() { return user_name(effective_uid()); }

std::optional<std::string> user_home(uid_t uid) {
  passwd pw{};
  passwd* out = nullptr;
  std::vector<char> buf;
  if (lookup(uid, pw, buf, out) != 0 || out == nullptr || out->pw_dir == nullptr || out->pw_dir[0] == '\0')
    return std::nullopt;
  return std::string(out->pw_dir);
}

}  // namespace os
