// Built outside the tree against the installed library.
#include <quorvex/quorvex.hpp>

#include <cstdio>

int main() {
  QuorvexNET::Quorvex q;
  q.SetFloat(0, 2.5f);
  if (q.GetFloat(0) != 2.5f) return 1;
  std::puts("consumer: ok");
  return 0;
}
