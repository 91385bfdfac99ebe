/*
 * Builds the identity the kernel checks (effective uid, effective and supplementary gids).
 * Separately, it reads the membership that /etc/group and /etc/passwd record, so the two can be
 * compared. ModeAllows applies permission bits to an identity.
 */
#include "host/user_identity.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// Keeps empty fields, including a trailing one that getline drops: "a::b:" gives a, "", b, "". An
// empty line gives no fields.
std::vector<std::string> Fields(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, separator)) fields.push_back(field);
  if (!line.empty() && line.back() == separator) fields.emplace_back();
  return fields;
}

}  // namespace

TUserIdentity ThisProcessIdentity() {
  TUserIdentity user;
  user.uid = geteuid();
  if (const passwd* entry = getpwuid(user.uid)) user.name = entry->pw_name;
  // The effective gid goes first; getgroups may list it again, which std::find lookups tolerate.
  user.groups.push_back(getegid());
  // A call with 0 only asks for the count. The second call may return fewer if the set changed, so
  // only `got` entries are kept.
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> supplementary(static_cast<size_t>(count));
    const int got = getgroups(count, supplementary.data());
    if (got > 0) user.groups.insert(user.groups.end(), supplementary.begin(), supplementary.begin() + got);
  }
  return user;
}

CGroupDatabase::CGroupDatabase(const CSystemTree& tree) {
  std::ifstream groupFile(tree.At("/etc/group"));
  for (std::string line; std::getline(groupFile, line);) {
    const std::vector<std::string> f = Fields(line, ':');
    // A line with under three fields is skipped; a gid without digits reads as 0.
    if (f.size() < 3) continue;
    TGroup group{f[0], static_cast<gid_t>(std::strtoul(f[2].c_str(), nullptr, 10)), {}};
    if (f.size() > 3 && !f[3].empty()) group.members = Fields(f[3], ',');
    groups_.push_back(std::move(group));
  }
  std::ifstream passwdFile(tree.At("/etc/passwd"));
  for (std::string line; std::getline(passwdFile, line);) {
    const std::vector<std::string> f = Fields(line, ':');
    // Keeps only the user name and the fourth field, the primary gid.
    if (f.size() >= 4) primary_.emplace_back(f[0], static_cast<gid_t>(std::strtoul(f[3].c_str(), nullptr, 10)));
  }
}

std::string CGroupDatabase::Name(gid_t gid) const {
  for (const TGroup& group : groups_)
    if (group.gid == gid) return group.name;
  return std::to_string(gid);
}

bool CGroupDatabase::Lists(const std::string& user, gid_t gid) const {
  for (const auto& [name, primary] : primary_)
    if (name == user && primary == gid) return true;
  for (const TGroup& group : groups_)
    if (group.gid == gid && std::find(group.members.begin(), group.members.end(), user) != group.members.end())
      return true;
  return false;
}

bool ModeAllows(const TUserIdentity& user, uid_t owner, gid_t group, mode_t mode, mode_t wanted) {
  // uid 0 passes whatever the bits.
  if (user.uid == 0) return true;
  // Only one class of bits applies. With mode 0066 and wanted 06, the owner is denied even though
  // group and others may.
  if (user.uid == owner) return ((mode >> 6) & wanted) == wanted;
  if (std::find(user.groups.begin(), user.groups.end(), group) != user.groups.end()) return ((mode >> 3) & wanted) == wanted;
  return (mode & wanted) == wanted;
}
