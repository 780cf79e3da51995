list(APPEND QUORVEX_SOURCES
  transactions/read_cycle.cpp
  transactions/write_transaction.cpp
  transactions/typed_writes.cpp)
