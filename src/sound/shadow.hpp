#pragma once
// High-level shadows of the cartridge's sound driver (MP2K, GAX and the
// game's in-house driver), for the bus that owns them.
//
// The bus holds each shadow as an optional owned box (none at construction;
// the engine arming installs them). The bus and the CPU step read only
// whether a shadow may run (`active`), whether it is attached to the running
// driver (`engaged`) and its pins, guest code addresses with bit 0 set for
// Thumb. Shadows only read guest memory, through an HleMemView, and never
// change guest state. Emulation thread only.
#include "sound/gax.hpp"
#include "sound/monitor.hpp"
#include "sound/mp2k.hpp"
#include "sound/rdrv.hpp"
