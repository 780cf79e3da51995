// Name lookups that cannot leave the machine: runs a function in a child
// process with a private mount namespace in which /etc/hosts is the test's
// own text, /etc/resolv.conf names 127.0.0.1 as the only name server (where
// nothing answers), hosts are looked up in files and DNS only, and no name
// cache daemon can be asked. A name that is not in that hosts file fails at
// once and no query goes anywhere else.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvx::test {

struct PrivateRun {
  bool ran = false;                  // the function ran and returned
  bool failed = false;               // the child crashed or hung: a fault, not a skip
  std::string why;                   // why it did not run
  std::vector<std::int64_t> values;  // what the function returned
};

// `fn` runs in the child and returns numbers for the test to check.
PrivateRun with_private_resolver(const std::string &hosts, const std::function<std::vector<std::int64_t>()> &fn);

}  // namespace qvx::test
