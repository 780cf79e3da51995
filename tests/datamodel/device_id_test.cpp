// Device identification over several replies: a stream followed to its
// end, the basic objects from a device that refuses the extended read, a
// stream that never ends, a text too long for the buffer, no reply.
#include "rig.hpp"
#include "support/reply_oracle.hpp"

namespace qvx::test {
namespace {

using DataModelDeviceId = OnEachWire;

std::string all_objects_text(std::uint8_t up_to) {
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> objects;
  for (const DeviceObject &o : device_objects())
    if (o.id <= up_to) objects.push_back({o.id, {o.value.begin(), o.value.end()}});
  return oracle::device_id_text(objects);
}

TEST_P(DataModelDeviceId, AStreamIsFollowedToItsEnd) {
  start([](const Bytes &pdu) { return device_reply(pdu, 2); });
  char buf[512];
  ASSERT_EQ(q.ReadDeviceId(1, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf), all_objects_text(0xFF));
  const std::vector<Bytes> want = {{43, 0x0E, 3, 0x00}, {43, 0x0E, 3, 0x02}, {43, 0x0E, 3, 0x05}};
  EXPECT_EQ(rig->requests(), want);
}

TEST_P(DataModelDeviceId, ADeviceThatRefusesTheExtendedReadGivesItsBasicObjects) {
  for (std::uint8_t code : {2, 3}) {
    SCOPED_TRACE(int{code});
    start([code](const Bytes &pdu) { return pdu[2] == 3 ? Bytes{0xAB, code} : device_reply(pdu); });
    char buf[512];
    ASSERT_EQ(q.ReadDeviceId(1, buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf), all_objects_text(2));
    EXPECT_EQ(rig->requests(), (std::vector<Bytes>{{43, 0x0E, 3, 0}, {43, 0x0E, 1, 0}}));
  }
  // Illegal function: the device has no identification at all; asked once.
  start([](const Bytes &) { return Bytes{0xAB, 0x01}; });
  char buf[64];
  EXPECT_EQ(q.ReadDeviceId(1, buf, sizeof buf), 1);
  EXPECT_EQ(rig->requests().size(), 1u);
}

TEST_P(DataModelDeviceId, AStreamThatDoesNotEndIsGivenUp) {
  // Always one more object, each the one asked for.
  start([](const Bytes &pdu) {
    const std::uint8_t id = pdu[3];
    return Bytes{43, 0x0E, 3, 0x83, 0xFF, static_cast<std::uint8_t>(id + 1), 1, id, 1, 'x'};
  });
  char buf[512];
  std::fill(std::begin(buf), std::end(buf), '#');
  EXPECT_EQ(q.ReadDeviceId(1, buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(rig->requests().size(), 8u);
}

TEST_P(DataModelDeviceId, TextLongerThanTheBufferGivesNothing) {
  start([](const Bytes &pdu) { return device_reply(pdu, 2); });
  const std::string whole = all_objects_text(0xFF);
  // Room for the first reply's lines, not for the second's.
  const auto size = static_cast<std::uint16_t>(std::string("VendorName=Acme Controls\nProductCode=AC-42\n").size() + 4);
  std::vector<char> buf(size, '#');
  EXPECT_EQ(q.ReadDeviceId(1, buf.data(), size), 1);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(rig->requests().size(), 2u);  // the second reply's lines did not fit
  std::vector<char> exact(whole.size() + 1);
  EXPECT_EQ(q.ReadDeviceId(1, exact.data(), static_cast<std::uint16_t>(exact.size())), 2);
  EXPECT_EQ(std::string(exact.data()), whole);
}

TEST_P(DataModelDeviceId, NoReplyIsOneWithinTheLinksWait) {
  start([](const Bytes &) { return Bytes{}; });
  char buf[64] = "stale";
  const std::int64_t t0 = mono_ms();
  EXPECT_EQ(q.ReadDeviceId(1, buf, sizeof buf), 1);
  EXPECT_LT(mono_ms() - t0, 6000);
  EXPECT_EQ(buf[0], '\0');
}

QVX_ON_EACH_WIRE(DataModelDeviceId);

}  // namespace
}  // namespace qvx::test
