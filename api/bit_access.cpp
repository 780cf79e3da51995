// The getters and setters of the bit image. An address past the image is
// refused: a getter returns 0, the setter changes nothing.
#include "api/ops.hpp"
#include "core/bit_image.hpp"

namespace qvx::op {

uint8_t GetCoil(MasterState &m, uint16_t n) { return image_bit(m.Img->MBBitsArea.coils, n); }
void SetCoil(MasterState &m, uint16_t n, uint8_t v) { set_image_bit(m.Img->MBBitsArea.coils, n, v); }
uint8_t GetInput(MasterState &m, uint16_t n) { return image_bit(m.Img->MBBitsArea.inputs, n); }

}  // namespace qvx::op
