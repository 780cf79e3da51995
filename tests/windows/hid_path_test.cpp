// Which HID interface path is taken for the supported device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hid_path.hpp"

namespace {

using qvx::platform::first_matching_path;
using qvx::platform::hid_path_matches;
using qvx::platform::HidMember;

const wchar_t kGuid[] = L"#{4d1e55b2-f16f-11cf-88cb-001111000030}";

std::wstring hid(const wchar_t *ids) { return std::wstring(L"\\\\?\\hid#") + ids + L"#7&1a2b3c&0&0000" + kGuid; }

TEST(HidPath, MatchesTheDeviceTextOnlyInItsCaseAndAfterTheFirstCharacter) {
  struct Case {
    std::wstring path;
    bool match;
  };
  const Case cases[] = {
      {hid(L"vid_1867&pid_1459"), true},
      {hid(L"vid_1867&pid_1459&mi_00"), true},
      {L"xvid_1867&pid_1459", true},                   // index 1 is enough
      {hid(L"VID_1867&PID_1459"), false},              // capital letters
      {hid(L"Vid_1867&pid_1459"), false},
      {L"vid_1867&pid_1459#rest", false},              // begins with the text
      {L"vid_1867&pid_1459#vid_1867&pid_1459", false}, // the first occurrence decides
      {hid(L"vid_1867&pid_1458"), false},
      {hid(L"vid_845e&pid_0001"), false},              // Wine's own devices
      {L"\\\\?\\hid#vid_1867&pid_145", false},         // cut short at the end
      {L"", false},
  };
  for (const Case &c : cases) EXPECT_EQ(hid_path_matches(c.path.c_str()), c.match) << c.path.size();
}

// A member as the enumeration reports it; an empty path stands for one
// whose detail call failed.
struct Member {
  std::wstring path;
  bool fails = false;
};

int winner(const std::vector<Member> &members) {
  const wchar_t *got = first_matching_path<wchar_t>([&](std::uint32_t index, const wchar_t *&path) {
    if (index >= members.size()) return HidMember::End;
    if (members[index].fails) return HidMember::Skip;
    path = members[index].path.c_str();
    return HidMember::Path;
  });
  for (std::size_t i = 0; i < members.size(); ++i)
    if (got == members[i].path.c_str()) return static_cast<int>(i);
  return got == nullptr ? -1 : -2;
}

TEST(HidPath, TakesTheFirstMatchingMemberInEnumerationOrder) {
  const std::wstring a = hid(L"vid_1867&pid_1459");
  const std::wstring b = hid(L"vid_1867&pid_1459&mi_01");
  const std::wstring other = hid(L"vid_845e&pid_0002");
  struct Case {
    const char *what;
    std::vector<Member> members;
    int want;  // index of the member taken, -1 for none
  };
  const Case cases[] = {
      {"no members", {}, -1},
      {"none matches", {{other}, {L"VID_1867&PID_1459"}}, -1},
      {"two matches: the lower index", {{other}, {a}, {b}}, 1},
      {"a failed detail call is passed over", {{a, true}, {b}}, 1},
      {"a path beginning with the text is passed over", {{L"vid_1867&pid_1459"}, {b}}, 1},
  };
  for (const Case &c : cases) EXPECT_EQ(winner(c.members), c.want) << c.what;
}

}  // namespace
