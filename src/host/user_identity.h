#pragma once
// Who asks to open a port: the user and the groups this process runs with,
// against the groups the user database gives the user (a group added with
// usermod counts only after the next login).

#include <string>
#include <sys/types.h>
#include <vector>

#include "host/system_tree.h"

struct TUserIdentity {
  uid_t uid = 0;
  std::string name;
  std::vector<gid_t> groups;  // effective and supplementary groups of this process
};

// The identity of the running process.
TUserIdentity ThisProcessIdentity();

// Group names and members as /etc/group and /etc/passwd of a tree give them.
class CGroupDatabase {
 public:
  explicit CGroupDatabase(const CSystemTree& tree);
  // The group's name, or its number when the database does not know it.
  std::string Name(gid_t gid) const;
  // The user is a member in the database (listed, or the primary group).
  bool Lists(const std::string& user, gid_t gid) const;

 private:
  struct TGroup {
    std::string name;
    gid_t gid;
    std::vector<std::string> members;
  };
  std::vector<TGroup> groups_;
  std::vector<std::pair<std::string, gid_t>> primary_;  // user, primary group
};

// Permission bits as the kernel weighs them (no access lists): the owner's
// bits for the owner, the group's for a member, the others' for the rest.
// `wanted` is an rwx triple: 06 read and write, 03 write and search.
bool ModeAllows(const TUserIdentity& user, uid_t owner, gid_t group, mode_t mode, mode_t wanted);
