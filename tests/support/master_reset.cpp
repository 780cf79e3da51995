/*
 * Disconnects the shared master, rebuilds it in place and clears its data areas.
 */
#include "support/master_reset.hpp"

#include <algorithm>

#include "core/bit_image.hpp"
#include "core/master_state.hpp"
#include "core/register_image.hpp"

namespace qvx::internal {

void reset_master_state() {
  disconnect(master);
  // Saved before the destruction, so that the new master gets the same images.
  Images *const images = master.Img;
  std::destroy_at(&master);
  std::construct_at(&master, images);
  std::fill(std::begin(MBRegsArea), std::end(MBRegsArea), std::uint16_t{0});
  MBBitsArea = BitsArea{};
}

}  // namespace qvx::internal
