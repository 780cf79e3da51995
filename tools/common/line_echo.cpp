#include "line_echo.hpp"

namespace qvx::tools {

bool settle_line_echo(QuorvexNET::QuorvexMaster &q, std::uint8_t declared, std::uint8_t unit, bool coils,
                      std::uint16_t start, std::uint16_t count) {
  if (declared != 0) {
    q.SetLineEcho(declared);
    return true;
  }
  if (q.GetLineEcho() != 0) return true;
  auto read = [&] {
    if (coils) return q.RefreshCoils(unit, start, count);
    q.SetReadCmd(3);
    return q.RefreshRead(unit, start, count);
  };
  // A read on a serial link takes two calls: the first sends it.
  if (read() == 0) read();
  return q.GetLineEcho() != 0;
}

}  // namespace qvx::tools
