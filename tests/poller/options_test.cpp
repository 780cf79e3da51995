// The poller's argument parser, called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "options.hpp"
#include "words.hpp"

namespace qvx::cli {
namespace {

using qvx::test::split;

// Each row is a complete command line holding one mistake. The parser has to answer with an error
// text, not just a failure, and the table pins two fragments of it: the argument at fault as the
// user typed it, and the range, form or reason that tells them how to put it right.
TEST(PollerArgs, BadArgumentsNameTheArgumentAndWhatItAccepts) {
  // Both names and accepts are searched for as substrings, so the wording around them may change
  // freely, but a new limit or a renamed argument has to be carried into the table.
  struct Row { const char *args, *names, *accepts; };
  // Several limits follow from register widths. A float takes 2 registers, so 63 of them need 126
  // and exceed the 125 one read may carry, while 62 fit; a double takes 4, so 32 need 128 and 31
  // is the most. The end of the address space counts too: two doubles from reference 65530 cover 8
  // registers, up to 65537, past the last reference 65535. With -0 the last reference is 65534, so
  // a float written there already runs one over.
  const Row rows[] = {
      {"", "missing target", "host"},
      {"-m rtu", "missing target", "serial device"},
      {"-m serial 127.0.0.1", "-m 'serial'", "tcp, rtu, usb, rtutcp, udp or tls"},
      {"-m tls --ca ca.pem --cert c.pem h", "-m tls", "--key FILE"},
      {"-m tls h", "-m tls", "needs --ca FILE"},
      {"--ca ca.pem h", "--ca", "-m tcp takes none"},
      {"-m rtu --key k.pem /dev/ttyS0", "--key", "-m rtu takes none"},
      {"-m tls --ca", "--ca", "needs a file"},
      {"-m rtutcp", "missing target", "host"},
      {"[::1]:1502", "target '[::1]:1502'", "-p 1502 ::1"},
      {"[fe80::1", "target '[fe80::1'", "lacks its ']'"},
      {"-m rtutcp -a 0 127.0.0.1", "-a '0'", "1 to 255 on RTU"},
      {"127.0.0.1:1502", "target '127.0.0.1:1502'", "-p 1502 127.0.0.1"},
      {"-a 256 127.0.0.1", "-a '256'", "0 to 255"},
      {"-m rtu -a 0 /dev/ttyS0", "-a '0'", "1 to 255 on RTU"},
      {"-a x 127.0.0.1", "-a 'x'", "list such as 1,3,5:7"},
      {"-a 5:3 127.0.0.1", "-a '5:3'", "list"},
      {"-a 1,,2 127.0.0.1", "-a '1,,2'", "list"},
      {"-a 1,2 127.0.0.1 5", "-a '1,2'", "a write goes to one slave"},
      {"-r 0 127.0.0.1", "-r '0'", "1 to 65535"},
      {"-0 -r 65535 127.0.0.1", "-r '65535'", "0 to 65534"},
      {"-r 1,10 127.0.0.1", "-r '1,10'", "lists are for -a"},
      {"-c 0 127.0.0.1", "-c '0'", "1 to 125"},
      {"-c 126 127.0.0.1", "-c '126'", "1 to 125"},
      {"-t 4:float -c 63 127.0.0.1", "-c '63'", "1 to 62 values of type float"},
      {"-t double -c 32 127.0.0.1", "-c '32'", "1 to 31"},
      {"-t real 127.0.0.1", "-t 'real'", "int16, uint16, hex, bits, int32, uint32, float or double"},
      {"-t 5 127.0.0.1", "-t '5'", "4 (holding), 3 (input)"},
      {"-t 4:dbl 127.0.0.1", "-t '4:dbl'", "hex, int, float"},
      {"-t 4float 127.0.0.1", "-t '4float'", "4:T or 3:T"},
      {"-t 0:hex 127.0.0.1", "-t '0:hex'", "0 (coils) or 1 (discrete inputs)"},
      {"-t bit 127.0.0.1", "-t 'bit'", "0 (coils) or 1 (discrete inputs)"},
      {"-m usb -t 0", "-t 0", "registers only"},
      {"-t 0 127.0.0.1 2", "write value '2'", "0 or 1"},
      {"-t 1 127.0.0.1 1", "write values", "read-only"},
      {"-t 0 -c 2001 127.0.0.1", "-c '2001'", "1 to 2000 coils"},
      {"-t 1 -c 0 127.0.0.1", "-c '0'", "1 to 2000 discrete inputs"},
      {"-t 0 -r 65535 -c 2 127.0.0.1", "-r/-c", "past the last coil"},
      {"--id 127.0.0.1 5", "--id", "no write values"},
      {"--id -a 1,2 127.0.0.1", "--id -a '1,2'", "one slave"},
      {"--id -t 0 127.0.0.1", "--id", "do not apply"},
      {"-m usb --id", "--id", "registers only"},
      {"--order64 ABCD 127.0.0.1", "--order64 'ABCD'", "ABCDEFGH, EFGHABCD, GHEFCDAB or HGFEDCBA"},
      {"--order64", "--order64", "needs an order"},
      {"-l 9 127.0.0.1", "-l '9'", "10 to 86400000 ms"},
      {"-o 0 127.0.0.1", "-o '0'", "0.01 to 10 seconds"},
      {"-o 10.5 127.0.0.1", "-o '10.5'", "0.01 to 10 seconds"},
      {"-o 1s 127.0.0.1", "-o '1s'", "0.01 to 10 seconds"},
      {"-p 0 127.0.0.1", "-p '0'", "1 to 65535"},
      {"-p 65536 127.0.0.1", "-p '65536'", "1 to 65535"},
      {"-m rtu -b 300 /dev/ttyS0", "-b '300'", "1200 to 921600"},
      {"-m rtu -P even /dev/ttyS0", "-P 'even'", "none only: the serial link is 8N1"},
      {"-m rtu -P odd /dev/ttyS0", "-P 'odd'", "8N1"},
      {"-m rtu -d 7 /dev/ttyS0", "-d '7'", "8 only"},
      {"-m rtu -s 2 /dev/ttyS0", "-s '2'", "1 only"},
      {"-u 127.0.0.1", "-u", "--id reads the device identification"},
      {"-R 127.0.0.1", "RS-485", "not supported"},
      {"127.0.0.1 -a", "-a after the target", "go before it"},
      {"127.0.0.1 -5", "unknown option -5", "after --"},
      {"-r 65530 -c 2 -t double 127.0.0.1", "-r/-c", "references 65530 to 65537"},
      {"-0 -r 65534 -t float 127.0.0.1 1", "-r/-c", "write covers references 65534 to 65535"},
      {"127.0.0.1 70000", "write value '70000'", "0 to 65535"},
      {"-t int16 127.0.0.1 -- -32769", "write value '-32769'", "-32768 to 32767"},
      {"-t uint32 127.0.0.1 -- -1", "write value '-1'", "0 to 4294967295"},
      {"-t hex 127.0.0.1 12345", "write value '12345'", "hex digits 0 to FFFF"},
      {"-t bits 127.0.0.1 102", "write value '102'", "binary digits"},
      {"-t float 127.0.0.1 1.5x", "write value '1.5x'", "decimal number"},
      {"-m usb 127.0.0.1", "write value '127.0.0.1'", "-m usb takes no target"},
      {"-c 2 127.0.0.1 5", "-c", "values given set the count"},
      // Lists of targets, and --fallback-input where it means nothing.
      {"a,,b", "target list 'a,,b'", "item 2 is empty"},
      {",a", "target list ',a'", "item 1 is empty"},
      {"a,", "target list 'a,'", "item 2 is empty"},
      {"a,b:0", "target 'b:0' in the list", "a port from 1 to 65535"},
      {"a,b:65536", "target 'b:65536' in the list", "a port from 1 to 65535"},
      {"a,b:x", "target 'b:x' in the list", "a port from 1 to 65535"},
      {"a,b:", "target 'b:' in the list", "a port from 1 to 65535"},
      {"a,[::1]:", "target '[::1]:' in the list", "a port from 1 to 65535"},
      {"a,[::1", "target '[::1' in the list", "lacks its ']'"},
      {"a,[]:5", "target '[]:5' in the list", "lacks its ']'"},
      {"a,[::1]5", "target '[::1]5' in the list", "only ':PORT'"},
      {"a,:502", "target ':502' in the list", "a host name or an IP address"},
      {"127.0.0.1,/dev/ttyUSB0", "target '/dev/ttyUSB0' in the list", "a serial device, not a host"},
      {"-m rtu /dev/ttyS0,/dev/ttyS1", "target '/dev/ttyS0,/dev/ttyS1'", "for -m tcp, rtutcp, udp and tls"},
      {"-m usb a,b", "write value 'a,b'", "-m usb takes no target"},
      {"a,b,a", "target 'a' in the list", "the same host and port as an earlier one"},
      {"-p 7 a:7,a", "target 'a' in the list", "the same host and port"},
      {"a,b 5", "write values: a write goes to one target", "'a,b' names 2 targets"},
      {"--id a,b", "--id: reads the identification of one device", "names 2 targets"},
      {"--fallback-input -t 3 h", "--fallback-input", "-t 3 reads them already"},
      {"--fallback-input -t 3:float h", "--fallback-input", "-t 3 reads them already"},
      {"--fallback-input -t 0 h", "--fallback-input", "coils and discrete inputs"},
      {"--fallback-input h 5", "--fallback-input", "a write goes to holding registers"},
      {"--fallback-input --id h", "--fallback-input", "--id reads the device identification"},
      {"-m usb --fallback-input", "--fallback-input", "name no table"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.args);
    const ParseResult p = parse_args(split(r.args));
    // Help and version requests take precedence over mistakes, so a row that set either flag would
    // no longer be testing its error.
    EXPECT_FALSE(p.help || p.version);
    // The whole message is printed on failure, because a missing fragment alone would not show
    // which other check answered first.
    EXPECT_NE(p.error.find(r.names), std::string::npos) << p.error;
    EXPECT_NE(p.error.find(r.accepts), std::string::npos) << p.error;
  }
  // An unknown option is named and nothing more: the poller adds the one
  // "Try 'quorvex --help'." line under every error.
  EXPECT_EQ(parse_args(split("-x 127.0.0.1")).error, "unknown option -x");
  // Compared for equality, unlike the rows above, so that a hint appended to the message would
  // fail here.
  EXPECT_EQ(parse_args(split("--verbose 127.0.0.1")).error, "unknown option --verbose");
  // One write may carry at most 123 registers, whatever the value type.
  std::vector<std::string> many{"-t", "float", "127.0.0.1"};
  // 62 floats are 124 registers, one more than fits in a write of 123. Taking one value away
  // leaves 61 floats, or 122 registers, which must parse without error, so the two checks hold the
  // limit from both sides.
  for (int i = 0; i < 62; ++i) many.push_back("1");
  EXPECT_NE(parse_args(many).error.find("at most 61 values of type float"), std::string::npos);
  many.pop_back();
  EXPECT_EQ(parse_args(many).error, "");
}

// What came before an option must keep its meaning: after the target no
// option may change what is read or written, and after the first write
// value a '-' with a digit is a value.
TEST(PollerArgs, NothingAfterTheTargetChangesWhatCameBefore) {
  // The -10 follows a write value, so it is a number and not the options -1 and -0 clustered. As
  // int16 it is stored in 16 bits of two's complement: 65536 - 10 = 65526, or 0xFFF6. Reference 10
  // becomes start 9 because references count from 1 by default.
  ParseResult p = parse_args(split("-t int16 -r 10 127.0.0.1 5 -10"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.start, 9);
  EXPECT_EQ(p.options.writes, (std::vector<ValueBits>{5, 0xFFF6}));

  // Values and options mix here: -2, -.5 and -1e3 are values although they begin with a dash, and
  // -p still takes 1502 as its own argument. That leaves 1.5, -2, -.5 and -1000, four writes, with
  // the port not counted among them.
  p = parse_args(split("-t float 127.0.0.1 1.5 -2 -.5 -p 1502 -1e3"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.writes.size(), 4u);
  EXPECT_EQ(p.options.tcp_port, 1502);  // options that address nothing may still follow

  // With no target word on USB, 7 opens the values and the -8 after it is a number: 65536 - 8 =
  // 65528, or 0xFFF8.
  p = parse_args(split("-m usb -t int16 -r 3 7 -8"));  // on USB the first word is already a value
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.writes, (std::vector<ValueBits>{7, 0xFFF8}));

  // No write value has been seen, so -1 after the target is the poll-once option and not the
  // number minus one.
  p = parse_args(split("127.0.0.1 -1 -l 250 -c 4 -q --json -o 2"));  // reading: the rest may follow
  ASSERT_EQ(p.error, "");
  EXPECT_TRUE(p.options.once && p.options.quiet && p.options.json);
  EXPECT_EQ(p.options.count, 4);
  // -o is given in seconds and kept in milliseconds, so 2 becomes 2000.
  EXPECT_EQ(p.options.timeout_ms, 2000u);

  // Without a write value before it, -10 is a cluster of -1 and -0, and -1B one of -1 and -B. The
  // -1 alone would be allowed after the target, but the other letter changes the addressing or the
  // word order, so the word is refused. The USB row shows that the first value closes the door
  // there, as the target does elsewhere.
  for (const char *late : {"127.0.0.1 -0", "127.0.0.1 -10", "127.0.0.1 -1B", "127.0.0.1 -r 5", "127.0.0.1 -a 2",
                           "127.0.0.1 -t float", "127.0.0.1 --order64 ABCDEFGH", "/dev/ttyS0 -m rtu",
                           "127.0.0.1 5 -r 2", "-m usb 5 -t int16"}) {
    SCOPED_TRACE(late);
    EXPECT_NE(parse_args(split(late)).error.find("go before it"), std::string::npos);
  }
}

// Only a target is given, so each field checked below holds what the parser falls back on. A
// changed default would silently alter what a short command line reads or writes.
TEST(PollerArgs, DefaultsAreMbpolls) {
  const ParseResult p = parse_args({"10.0.0.5"});
  ASSERT_EQ(p.error, "");
  const Options &o = p.options;
  EXPECT_EQ(o.mode, Mode::Tcp);
  EXPECT_EQ(o.target, "10.0.0.5");
  EXPECT_EQ(o.units, (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(o.start, 0);  // reference 1
  EXPECT_EQ(o.count, 1);
  EXPECT_EQ(o.type, ValueType::Uint16);
  EXPECT_EQ(o.table, Table::Holding);
  // The table is Holding either way; this flag is what separates a plain default from a table the
  // user asked for with -t 4.
  EXPECT_FALSE(o.table_given);
  // The letters name the bytes from the most significant, A, in the order the registers carry
  // them. Under CDAB the value 0x11223344 lies as 0x3344 and then 0x1122; the bytes inside a
  // register are not swapped.
  EXPECT_EQ(o.order32.name(), "CDAB");  // low word first
  // The same rule over four registers: the words come in reverse, lowest first, each with its own
  // bytes in order.
  EXPECT_EQ(o.order64.name(), "GHEFCDAB");
  EXPECT_EQ(o.interval_ms, 1000u);
  // Zero stands for no -o given. It cannot be mistaken for a user's choice, since the smallest
  // timeout -o accepts is 0.01 seconds, or 10 ms.
  EXPECT_EQ(o.timeout_ms, 0u);
  EXPECT_EQ(o.tcp_port, 502);
  EXPECT_EQ(o.baud, 19200u);
  EXPECT_FALSE(o.once || o.high_word_first || o.zero_based || o.json || o.quiet);
  EXPECT_TRUE(o.writes.empty());
}

// A leading digit selects the table and sets table_given; a type name on its own leaves the table
// at Holding and the flag clear. Note that int means 32 bits here, with int16 as the name for the
// narrow type, and that 4 or 3 without a type gives uint16.
TEST(PollerArgs, TablesAndTypesInMbpollsSyntaxAndByName) {
  struct Row { const char *t; ValueType type; Table table; bool given; };
  const Row rows[] = {
      {"4", ValueType::Uint16, Table::Holding, true},   {"3", ValueType::Uint16, Table::Input, true},
      {"4:hex", ValueType::Hex, Table::Holding, true},  {"3:hex", ValueType::Hex, Table::Input, true},
      {"4:int", ValueType::Int32, Table::Holding, true}, {"3:int", ValueType::Int32, Table::Input, true},
      {"4:float", ValueType::Float, Table::Holding, true}, {"3:float", ValueType::Float, Table::Input, true},
      {"3:double", ValueType::Double, Table::Input, true}, {"4:int16", ValueType::Int16, Table::Holding, true},
      {"float", ValueType::Float, Table::Holding, false}, {"uint32", ValueType::Uint32, Table::Holding, false},
      {"bits", ValueType::Bits, Table::Holding, false},
      {"0", ValueType::Bit, Table::Coils, true}, {"1", ValueType::Bit, Table::Inputs, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.t);
    // Each spelling is tried with the argument as a separate word and attached to its option, so
    // 4:hex is parsed from both "-t 4:hex" and "-t4:hex".
    for (const std::string &form : {std::string("-t ") + r.t, std::string("-t") + r.t}) {
      const ParseResult p = parse_args(split(form + " 127.0.0.1"));
      ASSERT_EQ(p.error, "");
      EXPECT_EQ(p.options.type, r.type);
      EXPECT_EQ(p.options.table, r.table);
      EXPECT_EQ(p.options.table_given, r.given);
    }
  }
}

// The result p is replaced as a whole by each parse, so no option carries over from one group of
// checks to the next.
TEST(PollerArgs, AcceptedForms) {
  // Options clustered, with attached values; references in both bases.
  ParseResult p = parse_args(split("-1B0q -a5 -r 0 -t 4:float -c 2 -l 250 -o 0.25 -p 1502 --json 127.0.0.1"));
  ASSERT_EQ(p.error, "");
  // Four of these flags come out of the single word -1B0q. The 0 in it is the zero-based option,
  // which is why -r 0 is a valid reference further along the same line.
  EXPECT_TRUE(p.options.once && p.options.high_word_first && p.options.zero_based && p.options.json &&
              p.options.quiet);
  EXPECT_EQ(p.options.order32.name(), "ABCD");
  EXPECT_EQ(p.options.order64.name(), "ABCDEFGH");  // -B: high word first for 64-bit values too
  EXPECT_EQ(p.options.units, (std::vector<std::uint8_t>{5}));
  EXPECT_EQ(p.options.start, 0);
  // reference() turns a start address back into the number the user would type: unchanged under
  // -0, one higher without it.
  EXPECT_EQ(p.options.reference(p.options.start), 0u);
  // Two floats of two registers each make 4 words.
  EXPECT_EQ(p.options.words(), 4u);
  EXPECT_EQ(p.options.interval_ms, 250u);
  // The interval and the timeout both come out as 250, but from different units: -l 250 is in
  // milliseconds, while -o 0.25 is in seconds and is multiplied by 1000.
  EXPECT_EQ(p.options.timeout_ms, 250u);
  EXPECT_EQ(p.options.tcp_port, 1502);

  p = parse_args(split("-B --order64=EFGHABCD -t double localhost"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.order64.name(), "EFGHABCD");
  // order() picks the order that belongs to the value type, so a double gets the 64-bit one. The
  // explicit --order64 prevails over the ABCDEFGH that -B alone would give.
  EXPECT_EQ(p.options.order().name(), "EFGHABCD");
  EXPECT_EQ(p.options.target, "localhost");  // names are resolved when connecting

  // IPv6 literals, bare or in brackets, on every network link.
  for (const char *args : {"::1", "[::1]", "-m rtutcp ::1", "-m udp [::1]"}) {
    p = parse_args(split(args));
    ASSERT_EQ(p.error, "") << args;
    // Brackets are only notation and are stripped, so both spellings store the same target.
    EXPECT_EQ(p.options.target, "::1") << args;
    EXPECT_TRUE(on_network(p.options.mode)) << args;
  }
  EXPECT_EQ(parse_args(split("-m rtutcp h")).options.mode, Mode::RtuOverTcp);
  EXPECT_EQ(parse_args(split("-m udp h")).options.mode, Mode::Udp);

  // Modbus/TCP Security: its three files, port 802 unless -p gives another.
  p = parse_args(split("-m tls --ca ca.pem --cert=me.pem --key me.key plc.example"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.mode, Mode::Tls);
  EXPECT_TRUE(on_network(p.options.mode));
  // The port default depends on the mode: 802 here, 502 for plain TCP. The parse after this one
  // shows that -p replaces it.
  EXPECT_EQ(p.options.tcp_port, 802);
  EXPECT_EQ(p.options.ca_file, "ca.pem");
  EXPECT_EQ(p.options.cert_file, "me.pem");
  EXPECT_EQ(p.options.key_file, "me.key");
  p = parse_args(split("-m tls -p 8802 --ca a --cert b --key c [::1]"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.tcp_port, 8802);
  EXPECT_EQ(p.options.target, "::1");

  p = parse_args(split("-a 1,3,5:7,9-10,3 -r 40001 plc.example"));
  ASSERT_EQ(p.error, "");
  // Ranges may be written with a colon or a dash and include both ends, so 5:7 gives 5, 6, 7 and
  // 9-10 gives 9, 10. The order typed is kept and the second 3 is not dropped, which makes eight
  // entries.
  EXPECT_EQ(p.options.units, (std::vector<std::uint8_t>{1, 3, 5, 6, 7, 9, 10, 3}));
  // 40001 is taken as a plain reference, giving address 40000. The leading 4 is not read as a
  // table prefix, so this is not the first holding register.
  EXPECT_EQ(p.options.start, 40000);

  // One register at 65535 ends exactly on the last reference, so only a longer read or a wider
  // type from here is refused.
  p = parse_args(split("-r 65535 127.0.0.1"));  // the last register on its own
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.start, 65534);

  p = parse_args(split("-m rtu -b 9600 -P none -d 8 -s 1 com12"));
  ASSERT_EQ(p.error, "");
  // A COM name is matched in either case and its number is kept apart; a device path leaves
  // com_port at 0, a number no accepted COM name can have.
  EXPECT_EQ(p.options.com_port, 12);
  EXPECT_EQ(p.options.baud, 9600u);
  p = parse_args(split("-m rtu /dev/ttyUSB0"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.com_port, 0);
  EXPECT_EQ(p.options.target, "/dev/ttyUSB0");

  // mbpoll's :hex only shows hex: its write values are numbers. -t hex takes hex digits.
  p = parse_args(split("-t 4:hex 127.0.0.1 12 0x1F"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.writes, (std::vector<ValueBits>{12, 0x1F}));
  p = parse_args(split("-t hex 127.0.0.1 12 1F"));
  ASSERT_EQ(p.error, "");
  // The same word 12 means 12 under 4:hex, but 0x12, or 18, under the plain hex type.
  EXPECT_EQ(p.options.writes, (std::vector<ValueBits>{0x12, 0x1F}));

  // The -- is needed because the first value is negative: without it, -1 straight after the target
  // would be the poll-once option.
  p = parse_args(split("-t int16 127.0.0.1 -- -1 -32768 5"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.writes, (std::vector<ValueBits>{0xFFFF, 0x8000, 5}));

  // Coils: reads of up to 2000, writes of 0 and 1; the identification of one slave.
  p = parse_args(split("-t 0 -c 2000 127.0.0.1"));
  ASSERT_EQ(p.error, "");
  // Coils have their own read limit of 2000, against 125 for registers.
  EXPECT_EQ(p.options.count, 2000);
  p = parse_args(split("-t 0 -r 5 127.0.0.1 1 0 1"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.start, 4);
  // Each value fills one coil, so these three cover references 5 to 7, addresses 4 to 6.
  EXPECT_EQ(p.options.writes, (std::vector<ValueBits>{1, 0, 1}));
  p = parse_args(split("--id -a 7 127.0.0.1"));
  ASSERT_EQ(p.error, "");
  EXPECT_TRUE(p.options.device_id);
  EXPECT_EQ(p.options.units, (std::vector<std::uint8_t>{7}));

  // -v is mbpoll's debug output; here it prints every frame, as --trace does.
  EXPECT_TRUE(parse_args(split("-1v 127.0.0.1")).options.trace);
  // Tracing changes nothing about what is read, so it may follow the target.
  EXPECT_TRUE(parse_args(split("127.0.0.1 --trace")).options.trace);
  EXPECT_FALSE(parse_args(split("127.0.0.1")).options.trace);
  EXPECT_TRUE(parse_args(split("--paced 127.0.0.1 5")).options.paced);
  EXPECT_FALSE(parse_args(split("127.0.0.1 5")).options.paced);

  // The unknown -x comes first, yet help is still given.
  EXPECT_TRUE(parse_args(split("-x --help")).help);  // help wins over other mistakes
  EXPECT_TRUE(parse_args(split("-h")).help);
  EXPECT_TRUE(parse_args(split("-V")).version);
  EXPECT_TRUE(parse_args(split("--version 127.0.0.1")).version);
}

// A list of targets: each item with its own port or -p's (given before or
// after the list), IPv6 literals bare or in brackets. --fallback-input on
// any read of holding registers.
TEST(PollerArgs, TargetListsAndTheFallback) {
  // Colons alone do not mark a port: fe80::2 is a bare IPv6 literal and takes 1502 from -p, while
  // a literal with its own port needs brackets. The address ::1 may appear twice because its
  // ports, 1504 and 1502, differ; only an equal host and port pair is a duplicate.
  ParseResult p = parse_args(split("-p 1502 -r 5 plc-1,10.0.0.7:1503,[::1]:1504,fe80::2,[::1]"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.target, "plc-1,10.0.0.7:1503,[::1]:1504,fe80::2,[::1]");
  EXPECT_EQ(p.options.targets, (std::vector<Target>{
                                   {"plc-1", 1502}, {"10.0.0.7", 1503}, {"::1", 1504}, {"fe80::2", 1502}, {"::1", 1502}}));
  EXPECT_EQ(p.options.start, 4);
  // for_target() gives the options for a single device: the item's host and port replace the
  // shared ones and the list is emptied, while the rest, such as the start address, stays as
  // parsed.
  const Options one = p.options.for_target(p.options.targets[2]);
  EXPECT_EQ(one.target, "::1");
  EXPECT_EQ(one.tcp_port, 1504);
  EXPECT_TRUE(one.targets.empty());
  EXPECT_EQ(one.start, 4);

  // The -p 9 arrives after the list, so items without a port can only be given one once the whole
  // line has been read. Item b keeps its own 7.
  p = parse_args(split("-m udp a,b:7 -p 9 -1"));  // -p may follow, as for one target
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.targets, (std::vector<Target>{{"a", 9}, {"b", 7}}));
  // A lone target leaves the list empty, so an empty list means that target and tcp_port apply
  // directly.
  EXPECT_TRUE(parse_args(split("127.0.0.1")).options.targets.empty());
  EXPECT_TRUE(parse_args(split("-m rtutcp -a 1,2 h1,h2")).error.empty());

  // The fallback is accepted with the table left to its default, with just a type, with table 4
  // written out, and on a serial line.
  for (const char *good : {"--fallback-input h", "--fallback-input -t float h", "--fallback-input -t 4:int -c 3 h",
                           "-m rtu --fallback-input /dev/ttyS0"}) {
    p = parse_args(split(good));
    EXPECT_EQ(p.error, "") << good;
    EXPECT_TRUE(p.options.fallback_input) << good;
  }
  EXPECT_FALSE(parse_args(split("-t float h")).options.fallback_input);
}

TEST(PollerArgs, SerialPortLookingTargets) {
  struct Row { const char *target; bool serial; };
  const Row rows[] = {
      {"/dev/ttyUSB0", true}, {"/dev/ttyS0", true}, {"COM3", true}, {"com12", true},
      {"\\\\.\\COM12", true}, {"localhost", false}, {"127.0.0.1", false}, {"::1", false},
      {"COM0", false}, {"COM256", false}, {"COMPUTER", false}, {"com3.plant.local", false},
      {"dev/ttyUSB0", false},
  };
  for (const Row &r : rows) EXPECT_EQ(looks_like_serial_port(r.target), r.serial) << r.target;
}

TEST(PollerArgs, HelpFitsOneScreen) {
  const std::string help = help_text();
  // At most 24 line breaks, and 80 columns below, keep the text within a classic 80 by 24
  // terminal. An option added to the help may need another line shortened.
  EXPECT_LE(std::count(help.begin(), help.end(), '\n'), 24);
  std::size_t start = 0;
  // A line runs from start up to, but not including, its newline. The step moves start past the
  // newline before searching again; for "ab\ncd\n" the breaks at 2 and 5 give lengths 2 - 0 and 5
  // - 3, both 2.
  for (std::size_t nl = help.find('\n'); nl != std::string::npos; start = nl + 1, nl = help.find('\n', start))
    EXPECT_LE(nl - start, 80u) << help.substr(start, nl - start);
  // Guards the other side of the size limit: these entries must survive when the text is shortened
  // to fit.
  for (const char *must : {"-t 4", "-t 3", "4:T", "-t 0", "-t 1", "--id", "-B", "--order64", "ABCDEFGH",
                           "EFGHABCD", "GHEFCDAB", "HGFEDCBA", "-a", "-o", "-P none", "-q", "-V", "--json",
                           "-v, --trace", "--paced", "Exit status: 0", "2 bad"})
    EXPECT_NE(help.find(must), std::string::npos) << must;
}

}  // namespace
}  // namespace qvx::cli
