// The getters and setters of the bit image. An address past the image is
// refused: a getter returns 0, the setter changes nothing.
#include "core/bit_image.hpp"
#include "quorvex/quorvex.hpp"

using qvx::MBBitsArea;

namespace QuorvexNET {

uint8_t Quorvex::GetCoil(uint16_t n) noexcept { return qvx::image_bit(MBBitsArea.coils, n); }
void Quorvex::SetCoil(uint16_t n, uint8_t v) noexcept { qvx::set_image_bit(MBBitsArea.coils, n, v); }
uint8_t Quorvex::GetInput(uint16_t n) noexcept { return qvx::image_bit(MBBitsArea.inputs, n); }

}  // namespace QuorvexNET
