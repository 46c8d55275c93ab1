#pragma once
// Pocket Brownian dynamics: the entry points the module calls.

#include "pocket/binding_free_energy.hpp"
#include "pocket/egress_time.hpp"
#include "pocket/escape_path.hpp"
#include "pocket/pocket_model.hpp"
#include "pocket/residence_time.hpp"
