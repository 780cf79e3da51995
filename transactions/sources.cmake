list(APPEND QUORVEX_SOURCES
  transactions/read_cycle.cpp
  transactions/write_transaction.cpp
  transactions/typed_writes.cpp
  transactions/exchange.cpp
  transactions/bit_reads.cpp
  transactions/coil_writes.cpp
  transactions/register_exchanges.cpp
  transactions/device_id.cpp
  transactions/wait_any.cpp)
