#include "port_failure.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace qvx::cli {

std::string port_failure(const std::string &port, std::int32_t os_error, std::string_view rs485_asked,
                         const char *what) {
#if defined(_WIN32)
  constexpr std::int32_t kNoFile = 2, kNoPath = 3, kDenied = 5, kNotSupported = 50, kBadName = 123;
  switch (os_error) {
    case kNoFile:
    case kNoPath:
    case kBadName: return "no such device: " + port;
    case kDenied: return "permission denied: " + port + " (is another program using it?)";
    case kNotSupported:
      return "not supported by the port's driver: " + port +
             (rs485_asked.empty() ? std::string() : " (the RS-485 mode " + std::string(rs485_asked) + " asks for?)");
    case 0: return what + (" " + port);
    default: return what + (" " + port) + ": system error " + std::to_string(os_error);
  }
#else
  switch (os_error) {
    case EACCES:
    case EPERM: return "permission denied: " + port + " (add the user to the dialout group)";
    case ENOENT:
    case ENODEV:
    case ENXIO: return "no such device: " + port;
    case ENOTTY:
      return "not a serial port: " + port +
             (rs485_asked.empty() ? std::string() : " (or one without the RS-485 mode " + std::string(rs485_asked) + " asks for)");
    case EBUSY: return "device busy: " + port;
    case 0: return what + (" " + port);
    default: return what + (" " + port) + ": " + std::strerror(os_error);
  }
#endif
}

std::string connect_failure(const std::string &where, std::int32_t os_error) {
  const std::string what = "cannot connect to " + where;
#if defined(_WIN32)
  constexpr std::int32_t kNetUnreachable = 10051, kTimedOut = 10060, kRefused = 10061, kHostUnreachable = 10065;
  switch (os_error) {
    case 0: return what;
    case kRefused: return what + ": connection refused";
    case kTimedOut: return what + ": no answer within 2 s";
    case kHostUnreachable: return what + ": no route to host";
    case kNetUnreachable: return what + ": network is unreachable";
    default: return what + ": system error " + std::to_string(os_error);
  }
#else
  switch (os_error) {
    case 0: return what;
    case ETIMEDOUT: return what + ": no answer within 2 s";
    default: {
      std::string words = std::strerror(os_error);
      if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
      return what + ": " + words;
    }
  }
#endif
}

}  // namespace qvx::cli
