#pragma once
// Shared by the tests of kernel families: run a body once per instruction set
// this machine supports.

#include "core/isa.hpp"

// Runs `body` once per supported instruction set, portable first, then
// restores the set chosen at load.
template <class Body>
void for_each_isa(Body body) {
    const vesko::Isa chosen = vesko::active_isa();
    for (vesko::Isa isa : vesko::supported_isas()) {
        vesko::set_active_isa(isa);
        body(isa);
    }
    vesko::set_active_isa(chosen);
}
