list(APPEND QUORVEX_SOURCES
  transactions/pdu.cpp
  transactions/read_cycle.cpp
  transactions/write_transaction.cpp
  transactions/typed_writes.cpp)
