/* Symbol visibility of the public interface. Everything else is hidden. */
#ifndef QUORVEX_EXPORT_H
#define QUORVEX_EXPORT_H

#if defined(_WIN32)
#  if defined(QUORVEX_BUILDING)
#    define QUORVEX_API __declspec(dllexport)
#  elif defined(QUORVEX_STATIC)
#    define QUORVEX_API
#  else
#    define QUORVEX_API __declspec(dllimport)
#  endif
#else
#  define QUORVEX_API __attribute__((visibility("default")))
#endif

#endif
