#include "fresh_state.hpp"
