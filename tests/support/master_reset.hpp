// Test hook: puts the master state back to its load-time values. It lives
// with the tests, outside the library: a library user never needs it.
#pragma once

namespace qvx::internal {

// Closes what is held, then restores every field and clears the image.
void reset_master_state();

}  // namespace qvx::internal
