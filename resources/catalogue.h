// The plug-in's 36 component registrations, declared once (catalogue.cpp).
// Every 'thng', entry-name ('dlle'), name and information string and
// 'thnr' reference of the plug-in's fork is derived from this table.
#pragma once
#include <cstdint>
#include <span>

#include "resources/registration.h"

namespace velumar::rsrc {

std::span<const Registration> catalogue();
// The registration of that id; BuildError when there is none.
const Registration& registration(int16_t id);

}  // namespace velumar::rsrc
